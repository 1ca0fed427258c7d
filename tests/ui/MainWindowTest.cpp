// The window and its agreement gate: which of the two shows for each stored
// agreement value, the swap when the value is written, the gate's keys, link
// and language, and the sheets the window hosts.

#include "UiFixture.h"
#include "state/QuorHelpRouter.h"
#include "state/QuorViewModel.h"
#include "support/TestSupport.h"
#include "ui/CatalogView.h"
#include "ui/QuorMainWindow.h"
#include "ui/WrapCheck.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace uitest;

namespace {

// The direct reads and writes of the agreement below go through the settings constant, so they
// keep naming the same entry if its spelling changes.
const QString kKey = QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion);

// Each test starts with no agreement stored, so makeWindow() brings up the gate unless the test
// stores the current version first.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A version left by an earlier test would open the body where the tests expect the gate.
        DefaultsStore().remove(kKey);
        resetUserState();
        // The language belongs to a shared object that outlives the test, and most expected texts
        // are English.
        L10n::shared().setLanguage(AppLanguage::en);
    }

    // The state object reads the stored values as they are now.
    void makeWindow()
    {
        // The state object comes first because the window is handed a reference to it. On a second
        // call in one test the old window must already be gone, or this assignment destroys the
        // state under it.
        vm = std::make_unique<QuorViewModel>();
        window = std::make_unique<QuorMainWindow>(*vm);
        window->show();
        // A fatal assertion leaves only this helper. The calling test carries on after it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Looked up by object name on every call, because the page may not exist yet. The result can
    // be null, which visible() counts as not visible.
    QWidget* gate() const { return window->findChild<QWidget*>(u"gate"_s); }
    QWidget* body() const { return window->findChild<QWidget*>(u"body"_s); }
    // Each page is built when first shown.
    static bool visible(const QWidget* widget) { return widget && widget->isVisible(); }

    // Members are destroyed in reverse order, so the window goes before the state object it refers
    // to. Keep these two in this order.
    std::unique_ptr<QuorViewModel> vm;
    std::unique_ptr<QuorMainWindow> window;
};

} // namespace

TEST_F(MainWindowTest, isTheNamedWindowOfTheRightSizeWithAMenuBar)
{
    makeWindow();
    EXPECT_EQ(window->objectName(), u"main"_s);
    EXPECT_EQ(window->windowTitle(), u"Zarvelline Quor"_s);
    EXPECT_EQ(window->size(), QSize(940, 660));
    // No agreement is stored in this test, yet the window must already hand out its catalog view.
    EXPECT_NE(window->catalogView(), nullptr);
    // The menus go on a bar the window shows above its content.
    QMenuBar* bar = window->applicationMenuBar();
    ASSERT_NE(bar, nullptr);
    // The added menu gives the bar something to lay out, and processing events lets that layout
    // happen before any geometry is read.
    QAction* help = bar->addMenu(u"Help"_s)->menuAction();
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->window(), window.get());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->width(), window->width());
    // The view's position is mapped into window coordinates so that it can be compared with the
    // bar. QRect's bottom is top + height - 1: a bar 24 pixels high at 0 ends at 23, and content
    // starting at 24 passes.
    const QRect content(window->catalogView()->mapTo(window.get(), QPoint(0, 0)),
                        window->catalogView()->size());
    EXPECT_LE(bar->geometry().bottom(), content.top());
    EXPECT_FALSE(bar->actionGeometry(help).isEmpty());
}

// The stored text must equal the current version character for character. Nothing is trimmed, and
// an older date does not count.
TEST_F(MainWindowTest, gateOrBodyFollowsTheStoredAgreementVersionExactly)
{
    struct Row
    {
        const char* name;
        // No value means the key is removed, which is a different case from a stored empty string.
        std::optional<QString> stored;
        bool gateShown;
    };
    const Row rows[] = {
        { "current", u"2026-12-15"_s, false }, { "trailing space", u"2026-12-15 "_s, true },
        { "older", u"2025-06-01"_s, true },    { "empty", u""_s, true },
        { "absent", std::nullopt, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.stored) {
            DefaultsStore().setString(kKey, *row.stored);
        } else {
            // The row before may have left its value in the store, so absence has to be made.
            DefaultsStore().remove(kKey);
        }
        makeWindow();
        EXPECT_EQ(window->isGateShown(), row.gateShown);
        EXPECT_EQ(visible(gate()), row.gateShown);
        EXPECT_EQ(visible(body()), !row.gateShown);
        if (row.gateShown) {
            // The size is read only when the gate is expected, since otherwise the page may never
            // have been built and the pointer would be null.
            EXPECT_EQ(gate()->size(), QSize(720, 520));
        }
        // Window first, then state, so the next makeWindow() replaces nothing that is still in
        // use.
        window.reset();
        vm.reset();
    }
}

TEST_F(MainWindowTest, writingAnEmptyVersionBringsTheGateBackUnticked)
{
    // Stored before the window exists, so the window opens on the body and the gate is first
    // needed later, by the write below.
    acceptAgreement();
    makeWindow();
    ASSERT_FALSE(window->isGateShown());
    // Connected after the window has settled, so the count of one covers only the swap caused by
    // the write.
    QSignalSpy gateSignal(window.get(), &QuorMainWindow::gateShownChanged);

    // What the security sheet's review button does.
    vm->defaults().setString(kKey, QString());
    // No events are processed between the write and this check: the swap has to happen inside the
    // setString() call.
    EXPECT_TRUE(window->isGateShown());
    EXPECT_TRUE(visible(gate()));
    EXPECT_FALSE(visible(body()));
    EXPECT_EQ(gateSignal.count(), 1);
    // Coming back must not carry over an earlier consent. The user has to tick the box again
    // before the button works.
    EXPECT_FALSE(find<QCheckBox>(window.get(), u"agreeToggle"_s)->isChecked());
    EXPECT_FALSE(find<QPushButton>(window.get(), u"accept"_s)->isEnabled());
}

TEST_F(MainWindowTest, returnAcceptsOnlyOnceTheToggleIsTicked)
{
    makeWindow();
    auto* toggle = find<QCheckBox>(window.get(), u"agreeToggle"_s);
    auto* accept = find<QPushButton>(window.get(), u"accept"_s);
    ASSERT_TRUE(toggle && accept);
    EXPECT_TRUE(accept->isDefault());

    // With the focus on the gate itself, the key reaches the gate's own handling and not that of a
    // focused button.
    gate()->setFocus();
    QTest::keyClick(gate(), Qt::Key_Return);
    EXPECT_TRUE(window->isGateShown());
    // A refused Return must leave the key absent, not merely keep the gate on screen.
    EXPECT_FALSE(vm->defaults().string(kKey).has_value());

    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(toggle->isChecked());
    EXPECT_TRUE(accept->isEnabled());
    // A modifier makes it another key.
    QTest::keyClick(toggle, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(window->isGateShown());

    // Now the plain key counts, although the focus is on the checkbox and not on the button.
    QTest::keyClick(toggle, Qt::Key_Return);
    EXPECT_FALSE(window->isGateShown());
    EXPECT_TRUE(visible(body()));
    // The value written is the same version that the table test expects to open the body. If the
    // two differed, the gate would return at the next start.
    EXPECT_EQ(vm->defaults().string(kKey), u"2026-12-15"_s);
    EXPECT_TRUE(vm->isEULAAccepted());
}

TEST_F(MainWindowTest, theToggleTextTicksTheBoxAndUntickingDisablesAccept)
{
    makeWindow();
    auto* toggle = find<QCheckBox>(window.get(), u"agreeToggle"_s);
    auto* text = find<QLabel>(window.get(), u"agreeText"_s);
    auto* accept = find<QPushButton>(window.get(), u"accept"_s);
    EXPECT_EQ(text->text(),
              u"I accept the terms of the Zarvelline freeware licence (EULA, version 2026-12-15) and the "
              u"security rules"_s);
    // A plain label does nothing when clicked, so this proves that the text passes its click on to
    // the checkbox.
    QTest::mouseClick(text, Qt::LeftButton);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(accept->isEnabled());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(accept->isEnabled());
    // Qt delivers no click to a disabled button, so the gate must still be there afterwards.
    QTest::mouseClick(accept, Qt::LeftButton);
    EXPECT_TRUE(window->isGateShown());
}

TEST_F(MainWindowTest, gateTextsLinkAndLanguageFollowThePicker)
{
    // Collects the addresses the link opens, so that each row can compare them. It has to exist
    // before the first click on the link.
    UrlRecorder recorder;
    makeWindow();
    struct Row
    {
        AppLanguage language;
        QString url;
        // This is the raw button text. Qt reads a single ampersand as a shortcut mark, so the
        // doubled one in the English row is displayed as one.
        QString accept;
        QString clauseStart;
        QString title;
    };
    // The host comes from the build settings. English uses the bare path, while the other two
    // languages put their code before it.
    const QString host = QString::fromUtf8(quor::build::kCatalogHost);
    const Row rows[] = {
        // Outside an app bundle the version is the fallback, 1.3.1.
        { AppLanguage::en, u"https://"_s + host + u"/eula"_s, u"Accept && Continue"_s, u"1. Independent"_s,
          u"Zarvelline Quor 1.3.1 — License & Security Agreement (EULA)"_s },
        { AppLanguage::ru, u"https://"_s + host + u"/ru/eula"_s, u"Принять и продолжить"_s,
          u"1. Независимый бесплатный проект: "_s,
          u"Zarvelline Quor 1.3.1 — Лицензионное соглашение и безопасность (EULA)"_s },
        { AppLanguage::ka, u"https://"_s + host + u"/ka/eula"_s, u"მიღება და გაგრძელება"_s,
          u"1. დამოუკიდებელი უფასო პროექტი"_s,
          u"Zarvelline Quor 1.3.1 — სალიცენზიო და უსაფრთხოების შეთანხმება (EULA)"_s },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(AppLanguages::rawValue(row.language).toStdString());
        // The choice is made by clicking the picker's own segment, so the path from click to
        // shared language to relabelled gate is covered in one window.
        auto* segment = find<QToolButton>(gate(), u"lang-"_s + AppLanguages::rawValue(row.language));
        QTest::mouseClick(segment, Qt::LeftButton);
        EXPECT_EQ(L10n::shared().language(), row.language);
        EXPECT_EQ(find<QPushButton>(window.get(), u"accept"_s)->text(), row.accept);
        EXPECT_TRUE(find<QLabel>(window.get(), u"clause1"_s)->text().startsWith(row.clauseStart));
        EXPECT_EQ(find<QLabel>(window.get(), u"gateTitle"_s)->text(), row.title);
        // Only the first clause has an expected beginning, so this at least catches a clause left
        // without text in some language.
        for (int i = 1; i <= 4; ++i) {
            EXPECT_FALSE(find<QLabel>(window.get(), u"clause%1"_s.arg(i))->text().isEmpty()) << i;
        }
        // Emptied for each row, so that a size of one means exactly this row's click.
        recorder.opened.clear();
        QTest::mouseClick(find<QPushButton>(window.get(), u"eulaLink"_s), Qt::LeftButton);
        ASSERT_EQ(recorder.opened.size(), 1);
        EXPECT_EQ(recorder.opened.first(), QUrl(row.url));
    }
    // The Georgian toggle comes from the English sentence through the table.
    EXPECT_TRUE(find<QLabel>(window.get(), u"agreeText"_s)->text().startsWith(u"ვეთანხმები"_s));
    // The loop ends on Georgian, and the language is shared, so it is put back for whatever runs
    // next.
    L10n::shared().setLanguage(AppLanguage::en);
}

TEST_F(MainWindowTest, gatePathNeverBreaksInsideItself)
{
    makeWindow();
    const QString path = u"~/Applications/Zarvelline/"_s;
    for (const AppLanguage language : AppLanguages::allCases) {
        SCOPED_TRACE(AppLanguages::rawValue(language).toStdString());
        L10n::shared().setLanguage(language);
        const QLabel* clause = find<QLabel>(window.get(), u"clause2"_s);
        ASSERT_TRUE(clause->wordWrap());
        // Tries widths from 240 up to the label's own width, but at least up to 600: a label 560
        // wide is tested to 600, one 700 wide to 700.
        const auto finding = wrapcheck::checkTerms(clause->text(), clause->font(), { path }, 240,
                                                   std::max(clause->width(), 600));
        // A path that is missing from the text could never be reported as split, so its presence
        // is checked as well.
        EXPECT_EQ(finding.missing, QStringList {});
        // Only the first five splits are compared, which keeps a failure message short. An empty
        // result still means there were none.
        EXPECT_EQ(finding.splits.mid(0, 5), QStringList {});
    }
    L10n::shared().setLanguage(AppLanguage::en);
}

TEST_F(MainWindowTest, quitOnTheGateAsksTheShellAndStoresNothing)
{
    makeWindow();
    // The window only emits a request. Ending the program is left to whoever listens.
    QSignalSpy quit(window.get(), &QuorMainWindow::quitRequested);
    QTest::mouseClick(find<QPushButton>(window.get(), u"quit"_s), Qt::LeftButton);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(vm->defaults().contains(kKey));
}

TEST_F(MainWindowTest, sheetsAreWindowModalOneAtATimeAndNeverOverTheGate)
{
    makeWindow();
    // Gate shown: nothing is presented, from a header button or a menu command.
    window->presentSettings();
    window->presentGuide();
    window->presentPermissions();
    window->presentSecurity();
    EXPECT_EQ(window->currentSheet(), nullptr);

    // Writing the current version swaps in the body, and from here sheets may be presented.
    vm->defaults().setString(kKey, u"2026-12-15"_s);
    ASSERT_FALSE(window->isGateShown());

    QTest::mouseClick(find<QToolButton>(window.get(), u"settingsButton"_s), Qt::LeftButton);
    // A QPointer turns null when the dialog is deleted, which is how the checks below see that a
    // sheet is really gone.
    QPointer<QDialog> settings = window->currentSheet();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->objectName(), u"settings"_s);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->windowModality(), Qt::WindowModal);
    EXPECT_EQ(settings->parentWidget(), window.get());

    QTest::mouseClick(find<QPushButton>(window.get(), u"verificationPill"_s), Qt::LeftButton);
    // A second sheet replaces the first.
    EXPECT_TRUE(waitFor([&] { return settings.isNull(); }, 5000));
    ASSERT_TRUE(window->currentSheet());
    EXPECT_EQ(window->currentSheet()->objectName(), u"security"_s);

    // The guide and the assistant follow the help router, as the menus use it.
    QuorHelpRouter& router = QuorHelpRouter::shared();
    QTest::mouseClick(find<QToolButton>(window.get(), u"guideButton"_s), Qt::LeftButton);
    ASSERT_TRUE(window->currentSheet());
    EXPECT_EQ(window->currentSheet()->objectName(), u"guide"_s);
    EXPECT_EQ(window->currentSheet()->windowModality(), Qt::WindowModal);
    // The router's flag has to match what is on screen: set while the guide is open and cleared
    // once it is dismissed.
    EXPECT_TRUE(router.showGuide());
    QPointer<QDialog> guide = window->currentSheet();
    guide->reject();
    EXPECT_TRUE(waitFor([&] { return guide.isNull(); }, 5000));
    EXPECT_FALSE(router.showGuide());
    // The request goes to the router alone, and the window has to present the sheet in answer to
    // it at once.
    router.openPermissions();
    ASSERT_TRUE(window->currentSheet());
    EXPECT_EQ(window->currentSheet()->objectName(), u"permissions"_s);

    // The gate coming back ends the sheet.
    QPointer<QDialog> open = window->currentSheet();
    vm->defaults().setString(kKey, QString());
    EXPECT_EQ(window->currentSheet(), nullptr);
    // The window lets go of the sheet immediately, but the dialog object may live a little longer,
    // so hidden is accepted as well as deleted.
    EXPECT_TRUE(waitFor([&] { return open.isNull() || !open->isVisible(); }, 5000));

    // A menu command while the gate is shown leaves nothing to pop up later.
    router.openGuide();
    EXPECT_EQ(window->currentSheet(), nullptr);
    // The request is dropped, not queued. A flag left set would bring the guide up when the gate
    // goes away, which the next check rules out.
    EXPECT_FALSE(router.showGuide());

    vm->defaults().setString(kKey, u"2026-12-15"_s);
    EXPECT_EQ(window->currentSheet(), nullptr);
    window->presentSecurity();
    ASSERT_TRUE(window->currentSheet());
    window->endSheets();
    EXPECT_EQ(window->currentSheet(), nullptr);
}

TEST_F(MainWindowTest, theShellsCloseHandlerDecidesWhetherTheWindowCloses)
{
    makeWindow();
    int asked = 0;
    // The handler's result is the decision: false keeps the window open, true lets it close. The
    // counter shows that it is asked once per attempt.
    window->setCloseHandler([&](QCloseEvent*) {
        ++asked;
        return false;
    });
    window->close();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window->isVisible());
    window->setCloseHandler([&](QCloseEvent*) {
        ++asked;
        return true;
    });
    window->close();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(window->isVisible());
}
