/*
 * Drives the quick guide and the permissions assistant with clicks and keys on widgets found by
 * object name, and compares their texts, colours and sizes. Both sheets depend on process-wide
 * state, the help router and the language, so tests that change it have to put it back for the
 * next one. The assistant is fed by a probe setup whose folders, drives and login state the test
 * decides, and by a state object whose catalog fetch is replaced by a local function. Probes end
 * asynchronously, so a test lets the model settle before it reads the probed cards.
 */
#include "config/QuorBuildConfig.h"
#include "core/CatalogSecurity.h"
#include "platform/UserDefaults.h"
#include "state/QuorPermissionsModel.h"
#include "state/QuorViewModel.h"
#include "support/LanguageGuard.h"
#include "support/QStringPrinter.h"
#include "support/TestSupport.h"
#include "support/WidgetKit.h"
#include "ui/HelpViewParts.h"
#include "ui/Palette.h"
#include "ui/QuorGuideView.h"
#include "ui/QuorPermissionsView.h"
#include "ui/WrapCheck.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <future>
#include <gtest/gtest.h>

namespace {

using Section = QuorHelpRouter::GuideSection;
using testsupport::saveScreenshot;
using testsupport::waitFor;

// A state object that never goes to the network (below).
QuorStateOptions offlineState();

using LanguageScope = testsupport::LanguageGuard;

// A missing widget records a failure with its name and gives null. EXPECT is used because ASSERT
// can't return from a function that has a result, so the name is in the log before a caller uses
// the pointer.
template<typename T = QWidget> T* child(const QObject* root, const QString& name)
{
    T* found = root->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << "no widget named " << name.toStdString();
    return found;
}

// A missing label reads as an empty string, so the caller's comparison fails as well instead of
// dereferencing null.
QString text(const QObject* root, const QString& name)
{
    auto* found = child<QLabel>(root, name);
    return found != nullptr ? found->text() : QString();
}

// Whether a widget shows `color` somewhere (antialiased text keeps its
// colour in the middle of its strokes).
bool showsColour(QWidget* widget, QColor color)
{
    // Grabs the widget and counts the pixels whose red, green and blue differences add up to less
    // than 40. For a colour of (0, 128, 128) a pixel of (10, 140, 120) differs by 10 + 12 + 8 = 30
    // and counts; (20, 150, 128) differs by 42 and does not.
    const QImage image = widget->grab().toImage();
    int hits = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - color.red()) + std::abs(pixel.green() - color.green())
                    + std::abs(pixel.blue() - color.blue())
                < 40) {
                ++hits;
            }
        }
    }
    // Three matching pixels are asked for, so that one or two blended edge pixels are not taken
    // for the colour.
    return hits >= 3;
}

// Text that does not fit its label (clipped or cut off) in a shown view.
QStringList clippedLabels(QWidget* root)
{
    // Uses isVisible, not isVisibleTo, so the view must have been shown: on a hidden view each
    // label and button is skipped and the list comes back empty.
    QStringList clipped;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) {
            continue;
        }
        // A wrapped label can run out of height and a single-line one out of width, so each is
        // measured in its own direction. One pixel of slack is allowed: a wrapped text that needs
        // 41 at the label's width fits in a height of 40, but not in 39.
        const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height() + 1
                                            : label->sizeHint().width() <= label->width() + 1;
        if (!fits) {
            clipped.append(label->objectName() + QStringLiteral(": ") + label->text());
        }
    }
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && !button->text().isEmpty()
            && button->sizeHint().width() > button->width() + 1) {
            clipped.append(button->objectName() + QStringLiteral(": ") + button->text());
        }
    }
    return clipped;
}

// findChildren goes through the whole tree, shown or not, so the count is right only when the
// cards of the section before have already left the tree.
int cardCount(const QWidget* guide)
{
    return int(guide->findChildren<QWidget*>(QStringLiteral("guideCard")).size());
}

} // namespace

// ---- Quick guide ------------------------------------------------------------

class GuideView : public ::testing::Test
{
protected:
    // The router is one object for the whole process. Resetting it before each test and again in
    // TearDown keeps a section or an open flag from leaking into or out of this fixture.
    void SetUp() override
    {
        QuorHelpRouter::shared().setShowGuide(false);
        QuorHelpRouter::shared().setShowPermissions(false);
        QuorHelpRouter::shared().setGuideSection(Section::quickStart);
    }
    void TearDown() override { SetUp(); }
};

// Clicks through the sidebar and checks that the router, the header, the number of cards and the
// selected row all follow the same click.
TEST_F(GuideView, sidebarRowsShowTheirSection)
{
    QuorGuideView guide;
    guide.show();
    EXPECT_EQ(guide.size(), QSize(820, 560));
    EXPECT_EQ(child(&guide, QStringLiteral("guideSidebar"))->width(), 230);

    struct Row
    {
        Section section;
        int cards;
    };
    // The guide opens on quickStart, so that row comes last: each click then really changes the
    // section, and quickStart is left selected for the colour check after the loop.
    const Row rows[] = { { Section::security, 2 },
                         { Section::catalogSources, 3 },
                         { Section::deltaAndRollback, 2 },
                         { Section::permissionsFaq, 2 },
                         { Section::quickStart, 2 } };
    for (const Row& row : rows) {
        const QString name = QuorHelpRouter::rawValue(row.section);
        QTest::mouseClick(child<QAbstractButton>(&guide, QStringLiteral("section_") + name), Qt::LeftButton);
        EXPECT_EQ(QuorHelpRouter::shared().guideSection(), row.section) << name.toStdString();
        EXPECT_EQ(child(&guide, QStringLiteral("sectionHeader"))->property("section").toString(), name);
        EXPECT_EQ(text(&guide, QStringLiteral("sectionHeaderTitle")),
                  QuorHelpRouter::title(row.section, AppLanguage::en));
        EXPECT_EQ(cardCount(&guide), row.cards) << name.toStdString();
        // All rows are looked at, not just the clicked one, so a former row that keeps its
        // selected state is caught.
        for (Section other : QuorHelpRouter::allSections) {
            auto* button = child(&guide, QStringLiteral("section_") + QuorHelpRouter::rawValue(other));
            EXPECT_EQ(button->property("selected").toBool(), other == row.section);
        }
    }
    // The selected row is drawn on the accent colour with white text.
    auto* selected = child(&guide, QStringLiteral("section_quickStart"));
    EXPECT_TRUE(showsColour(selected, HelpViews::color(QuorTint::blue)));
}

// Leaves one guide on the security section, then opens the guide again through the router. The
// section survives the closing, so the quickStart seen by the second guide has to come from
// openGuide.
TEST_F(GuideView, everyOpenerShowsTheFirstSection)
{
    QuorHelpRouter& router = QuorHelpRouter::shared();
    {
        QuorGuideView guide;
        guide.show();
        QTest::mouseClick(child<QAbstractButton>(&guide, QStringLiteral("section_security")), Qt::LeftButton);
        guide.accept();
    }
    EXPECT_EQ(router.guideSection(), Section::security) << "the router keeps the last section while closed";

    router.openGuide();
    EXPECT_TRUE(router.showGuide());
    QuorGuideView guide;
    guide.show();
    EXPECT_EQ(child(&guide, QStringLiteral("sectionHeader"))->property("section").toString(),
              QStringLiteral("quickStart"));
    EXPECT_TRUE(child(&guide, QStringLiteral("section_quickStart"))->property("selected").toBool());
    guide.accept();
    EXPECT_FALSE(router.showGuide()) << "closing the guide clears its flag";
}

// Switches the language with the guide's own picker and looks for the effect in four places: the
// shared language object, the stored setting, the guide itself and another sheet that was built
// before the click.
TEST_F(GuideView, pickerSwitchesTheWholeApplication)
{
    LanguageScope english(AppLanguage::en);
    QuorGuideView guide;
    guide.show();
    QuorViewModel vm(offlineState());
    QuorPermissionsModel model;
    // This sheet is built in English and not shown, so its Russian title later proves that it
    // renews its texts on a language change, even while hidden.
    QuorPermissionsView permissions(model, vm);

    QTest::mouseClick(child<QAbstractButton>(&guide, QStringLiteral("languageRU")), Qt::LeftButton);
    EXPECT_EQ(L10n::shared().language(), AppLanguage::ru);
    // The settings are opened anew for the reading, so the check sees what was stored and not just
    // the language object's own copy.
    EXPECT_EQ(platform::readString(*platform::openUserDefaults(), QString::fromLatin1(L10n::settingsKey)),
              QStringLiteral("ru"));
    EXPECT_EQ(text(&guide, QStringLiteral("guideTitle")), QStringLiteral("Гайд по Zarvelline Quor"));
    EXPECT_EQ(text(&guide, QStringLiteral("sectionHeaderTitle")), QStringLiteral("1. Старт за 30 сек"));
    EXPECT_EQ(child<QPushButton>(&guide, QStringLiteral("guideDoneButton"))->text(),
              QStringLiteral("Закрыть"));
    // Not only the guide: the other sheet and every picker follow.
    EXPECT_EQ(text(&permissions, QStringLiteral("permissionsTitle")),
              QStringLiteral("Разрешения macOS — простой мастер"));
    EXPECT_TRUE(child<QAbstractButton>(&permissions, QStringLiteral("languageRU"))->isChecked());

    QTest::mouseClick(child<QAbstractButton>(&guide, QStringLiteral("languageKA")), Qt::LeftButton);
    EXPECT_EQ(L10n::shared().language(), AppLanguage::ka);
    EXPECT_EQ(text(&guide, QStringLiteral("guideTitle")), QStringLiteral("Zarvelline Quor გზამკვლევი"));
    EXPECT_EQ(child<QPushButton>(&guide, QStringLiteral("guidePermissionsButton"))->text(),
              QStringLiteral("macOS ნებართვები…"));
    // The titles are collected in child order and compared as a whole list, so a changed order or
    // an extra card fails as well.
    const QStringList cardTitles = [&] {
        QStringList titles;
        for (QLabel* label : guide.findChildren<QLabel*>(QStringLiteral("cardTitle"))) {
            titles.append(label->text());
        }
        return titles;
    }();
    EXPECT_EQ(cardTitles,
              (QStringList { QStringLiteral("4 პროგრამის დაყენება ერთი დაჭერით — ადმინის პაროლის გარეშე"),
                             QStringLiteral("გაშვება Quor-იდან ან ზედა მენიუს ზოლიდან") }));
}

TEST_F(GuideView, returnPressesDone)
{
    QuorHelpRouter::shared().openGuide();
    QuorGuideView guide;
    guide.show();
    QApplication::setActiveWindow(&guide);
    // The key goes to the dialog and not to a button, so it is the dialog's default button that
    // answers. An accepted result with the permissions flag still off shows that this is Done and
    // not the permissions button next to it.
    QTest::keyClick(&guide, Qt::Key_Return);
    EXPECT_FALSE(guide.isVisible());
    EXPECT_EQ(guide.result(), QDialog::Accepted);
    EXPECT_FALSE(QuorHelpRouter::shared().showGuide());
    EXPECT_FALSE(QuorHelpRouter::shared().showPermissions());
}

// The permissions button closes the guide first and raises the other sheet after a delay. Right
// after the click both flags must be off; the permissions flag follows later, together with one
// request to bring the application forward.
TEST_F(GuideView, permissionsButtonHandsOverOnceTheGuideIsGone)
{
    QuorHelpRouter& router = QuorHelpRouter::shared();
    router.openGuide();
    auto* guide = new QuorGuideView();
    // The guide deletes itself on closing, hence the plain new. The hand-over has to outlive it,
    // and the pointer must not be used after the click.
    guide->setAttribute(Qt::WA_DeleteOnClose);
    guide->show();
    // Both spies are set up before the click so that no signal is missed.
    QSignalSpy activation(&router, &QuorHelpRouter::activationRequested);
    QSignalSpy opened(&router, &QuorHelpRouter::showPermissionsChanged);

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(child<QAbstractButton>(guide, QStringLiteral("guidePermissionsButton")),
                      Qt::LeftButton);
    EXPECT_FALSE(router.showGuide()) << "the guide closes first";
    EXPECT_FALSE(router.showPermissions());

    ASSERT_TRUE(opened.wait(10000));
    // Qt's coarse timers may fire slightly early, so 10 ms less than the full delay is accepted.
    EXPECT_GE(clock.elapsed(), QuorGuideView::handOverDelayMs - 10);
    EXPECT_TRUE(router.showPermissions());
    EXPECT_FALSE(router.showGuide());
    EXPECT_EQ(activation.count(), 1) << "the application is brought to the front";
}

// ---- Permissions assistant --------------------------------------------------

namespace {

// A home with the three user folders and a volume root; the listing check
// refuses what the test names (the test process runs as root in CI, which
// no permission bit stops).
struct Probes
{
    QString home = testsupport::homeDir();
    QStringList folders { home + QStringLiteral("/Downloads"), home + QStringLiteral("/Documents"),
                          home + QStringLiteral("/Desktop") };
    QString volumes = testsupport::testRoot() + QStringLiteral("/volumes");
    // The lists are shared with the functions that setup() returns, so a test can change the
    // refusals or read the reveals after the model has taken its copy. The listing check may run
    // on another thread, so change the refusals while no probe is running, for example right after
    // settle().
    std::shared_ptr<QStringList> refused = std::make_shared<QStringList>();
    std::shared_ptr<QStringList> reveals = std::make_shared<QStringList>();
    // Unlike the lists, this value is copied by setup(): set it before that call, as a later
    // change does not reach the model.
    LoginItemStatus login = LoginItemStatus::unavailable;

    // The drives the cases plug in are mount points.
    QString mountTable = testsupport::testRoot() + QStringLiteral("/mountinfo");

    Probes()
    {
        for (const QString& folder : folders) {
            QDir().mkpath(folder);
        }
        QDir().mkpath(volumes);
        QStringList drives;
        // All three mounts are in the table from the start, but only the directories a case
        // creates count as drives: with USB alone the card says "Allowed (1)", and with none it
        // says that no drives are connected.
        for (const char* name : { "USB", "Good", "Locked" }) {
            drives.append(volumes + QLatin1Char('/') + QLatin1String(name));
        }
        testsupport::writeMountTable(mountTable, drives);
    }

    QuorPermissionProbeSetup setup() const
    {
        QuorPermissionProbeSetup result;
        result.userFolders = folders;
        result.volumeRoots = { volumes };
        result.mountTable = mountTable;
        // Captures the shared pointer rather than this, so the function stays valid if it outlives
        // the Probes object.
        result.canList = [refused = refused](const QString& folder) { return !refused->contains(folder); };
        result.loginItemStatus = [login = login] { return login; };
        result.reveal = [reveals = reveals](const QString& path) { reveals->append(path); };
        return result;
    }
};

// A state object that never goes to the network: its catalog check fails.
QuorStateOptions offlineState()
{
    // The fetch throws in place of a download, so a refresh takes the ordinary failure path and
    // the catalog stays unverified, whatever the machine's network does.
    QuorStateOptions options = testsupport::quietOptions();
    options.engine.fetchVerifiedManifest
        = [](QuorChannel, const QString&, const QString&, const QString&) -> CatalogManifest {
        throw QuorError(QStringLiteral("No catalog here"));
    };
    return options;
}

// A state object whose catalog check succeeds without the network.
QuorStateOptions verifiedState()
{
    // The manifest lists no apps. It carries the team ID of this build, which is the one the
    // catalog card is expected to show.
    QuorStateOptions options = testsupport::quietOptions();
    options.engine.fetchVerifiedManifest
        = [](QuorChannel, const QString&, const QString&, const QString&) -> CatalogManifest {
        CatalogManifest manifest;
        manifest.schemaVersion = 1;
        manifest.teamID = QString::fromUtf8(quor::build::kTeamID);
        manifest.channel = QStringLiteral("public");
        return manifest;
    };
    return options;
}

QWidget* card(const QWidget* view, const QString& key)
{
    return child(view, QStringLiteral("permCard_") + key);
}

// The same label names are used in each card, so the search starts at the card; from the view it
// could find another card's label.
QLabel* stateLabel(const QWidget* view, const QString& key)
{
    return child<QLabel>(card(view, key), QStringLiteral("permCardState"));
}

// Runs the event loop until no probe is under way. It is a function of its own because ASSERT
// needs a void function, which a constructor or a helper with a result is not. A timeout leaves
// only this function; the test records the failure and goes on.
void settle(QuorPermissionsModel& model)
{
    ASSERT_TRUE(waitFor([&] { return !model.isProbing(); }));
}

// The assistant shown over a probe that finds the Documents folder refused.
struct FolderRefusedAssistant
{
    // The order of the members matters: the model's initializer uses probes, and the view refers
    // to the model and to vm. They are destroyed in reverse, so the view goes before what it
    // refers to.
    Probes probes;
    QuorViewModel vm { offlineState() };
    QuorPermissionsModel model { [this] {
        // The refusal is entered before the model exists, so even its first probe finds Documents
        // refused and the card reads 2 of 3.
        probes.refused->append(probes.folders[1]);
        return probes.setup();
    }() };
    QuorPermissionsView view { model, vm };

    FolderRefusedAssistant()
    {
        view.show();
        settle(model);
    }
};

} // namespace

class PermissionsView : public ::testing::Test
{
protected:
    void TearDown() override { QuorHelpRouter::shared().setShowPermissions(false); }
};

// Each row arranges a home, probes it and compares the state text and its drawn colour card by
// card, then the shield in the header. A row lists just the cards it is about.
TEST_F(PermissionsView, cardsShowTheProbedStates)
{
    struct Expected
    {
        QString key;
        QString text;
        QuorTint tint;
    };
    struct Row
    {
        const char* name;
        std::function<void(Probes&)> arrange;
        QList<Expected> cards;
        QString shield;
        QuorTint shieldTint;
    };
    // The expected counts follow from the arrangement. One refused folder of three gives 2/3, and
    // one refused drive of two gives 1/2. The shield sums up the sheet: it stays green with an
    // unverified catalog in the first row, and is orange in the second although the volumes card
    // is red.
    const QList<Row> rows = {
        { "all in order",
          [](Probes& probes) { QDir().mkpath(probes.volumes + QStringLiteral("/USB")); },
          { { "install", "✓ Writable (no admin)", QuorTint::green },
            { "folders", "✓ Allowed (3/3)", QuorTint::green },
            { "volumes", "✓ Allowed (1)", QuorTint::green },
            { "login", "Optional (Off)", QuorTint::secondary },
            { "catalog", "Open catalog or click Refresh", QuorTint::orange } },
          "checkmark.shield.fill",
          QuorTint::green },
        { "a folder and a drive refused",
          [](Probes& probes) {
              QDir().mkpath(probes.volumes + QStringLiteral("/Good"));
              QDir().mkpath(probes.volumes + QStringLiteral("/Locked"));
              probes.refused->append({ probes.folders[2], probes.volumes + QStringLiteral("/Locked") });
              probes.login = LoginItemStatus::requiresApproval;
          },
          { { "folders", "⚠ Partial (2/3)", QuorTint::orange },
            { "volumes", "⚠ Partial (1/2)", QuorTint::red },
            { "login", "⚠ Needs Approval", QuorTint::orange } },
          "exclamationmark.shield.fill",
          QuorTint::orange },
        { "no drives, login item on",
          [](Probes& probes) { probes.login = LoginItemStatus::enabled; },
          { { "volumes", "No external drives connected", QuorTint::secondary },
            { "login", "✓ Enabled", QuorTint::green } },
          "checkmark.shield.fill",
          QuorTint::green },
    };

    QuorViewModel vm(offlineState());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Drives of the row before must go first, or they would be counted again. The Probes
        // constructor on the next line then creates the empty volume root anew.
        QDir(testsupport::testRoot() + QStringLiteral("/volumes")).removeRecursively();
        Probes probes;
        // Arranging comes before setup(), which copies the login state.
        row.arrange(probes);
        QuorPermissionsModel model(probes.setup());
        QuorPermissionsView view(model, vm);
        view.show();
        settle(model);
        EXPECT_EQ(view.size(), QSize(780, 640));
        for (const Expected& expected : row.cards) {
            QLabel* state = stateLabel(&view, expected.key);
            EXPECT_EQ(state->text(), expected.text) << expected.key.toStdString();
            EXPECT_TRUE(showsColour(state, HelpViews::color(expected.tint)))
                << expected.key.toStdString() << " is not drawn in its state's colour";
        }
        auto* shield = child(&view, QStringLiteral("permissionsSymbol"));
        EXPECT_EQ(shield->property("symbol").toString(), row.shield);
        EXPECT_TRUE(showsColour(shield, HelpViews::color(row.shieldTint)));
    }
}

// The catalog card takes its text from the state object and not from a probe, so its first checks
// need no settling. The language is set before the view is built, so the expected state text is
// the Russian one.
TEST_F(PermissionsView, catalogCardFollowsTheStateObject)
{
    LanguageScope russian(AppLanguage::ru);
    QuorViewModel vm(offlineState());
    Probes probes;
    QuorPermissionsModel model(probes.setup());
    QuorPermissionsView view(model, vm);
    view.show();

    auto* why = child<QLabel>(card(&view, QStringLiteral("catalog")), QStringLiteral("permCardWhy"));
    EXPECT_EQ(why->text(), vm.verificationMessage()) << "the state object's message, in every language";
    // The message comes from outside the view; as plain text, any markup in it is shown as it
    // stands and not interpreted.
    EXPECT_EQ(why->textFormat(), Qt::PlainText);
    EXPECT_EQ(stateLabel(&view, QStringLiteral("catalog"))->text(), QStringLiteral("Загрузите каталог"));
    // Every probe in order: the unverified catalog alone never counts towards
    // the header's attention mark.
    settle(model);
    ASSERT_FALSE(vm.verifiedEd25519());
    EXPECT_EQ(child(&view, QStringLiteral("permissionsSymbol"))->property("symbol").toString(),
              QStringLiteral("checkmark.shield.fill"));

    // The card's button asks the state object for a catalog check.
    QSignalSpy refreshing(&vm, &QuorViewModel::isRefreshingChanged);
    QTest::mouseClick(
        child<QAbstractButton>(card(&view, QStringLiteral("catalog")), QStringLiteral("permCardAction")),
        Qt::LeftButton);
    // It is enough that a refresh starts. The fetch of offlineState() throws, so no verified
    // catalog is expected here.
    EXPECT_TRUE(waitFor([&] { return refreshing.count() > 0; }, 10000));
}

// The opposite of the offline case: with a fetch that succeeds, the card turns green and names the
// team. Verification ends asynchronously, so the test waits for the flag before it reads the card.
TEST_F(PermissionsView, verifiedCatalogShowsTheTeam)
{
    QuorViewModel vm(verifiedState());
    Probes probes;
    QuorPermissionsModel model(probes.setup());
    QuorPermissionsView view(model, vm);
    view.show();
    ASSERT_TRUE(waitFor([&] { return vm.verifiedEd25519(); }));

    QLabel* state = stateLabel(&view, QStringLiteral("catalog"));
    EXPECT_EQ(state->text(),
              QStringLiteral("✓ Verified (Team ID ") + QString::fromUtf8(quor::build::kTeamID)
                  + QStringLiteral(")"));
    EXPECT_TRUE(showsColour(state, HelpViews::color(QuorTint::green)));
    EXPECT_TRUE(showsColour(child(card(&view, QStringLiteral("catalog")), QStringLiteral("permCardSymbol")),
                            HelpViews::color(QuorTint::green)));
    EXPECT_EQ(child<QLabel>(card(&view, QStringLiteral("catalog")), QStringLiteral("permCardWhy"))->text(),
              vm.verificationMessage());
    EXPECT_FALSE(vm.verificationMessage().isEmpty());
}

// Follows one request from start to end: the click reveals the refused folder and marks the card
// as waiting, and a later poll finds the access granted and clears the mark. The other reveal
// buttons are then checked through the same recorded list.
TEST_F(PermissionsView, requestMarksTheFolderAndShowsIt)
{
    FolderRefusedAssistant assistant;
    Probes& probes = assistant.probes;
    QuorPermissionsModel& model = assistant.model;
    QuorPermissionsView& view = assistant.view;
    QLabel* state = stateLabel(&view, QStringLiteral("folders"));
    EXPECT_EQ(state->text(), QStringLiteral("⚠ Partial (2/3)"));

    QTest::mouseClick(
        child<QAbstractButton>(card(&view, QStringLiteral("folders")), QStringLiteral("permCardAction")),
        Qt::LeftButton);
    settle(model);
    EXPECT_EQ(state->text(), QStringLiteral("⏳ Waiting for access…"));
    EXPECT_TRUE(showsColour(state, HelpViews::color(QuorTint::orange)));
    // Only the refused folder is revealed; the two that can be listed are left alone.
    EXPECT_EQ(*probes.reveals, QStringList { probes.folders[1] });

    // Access granted elsewhere: the next poll shows it.
    probes.refused->clear();
    // Nothing is clicked here, so the change has to come from the view's own timer, which runs
    // every 1500 ms. The wait has to be longer than that.
    EXPECT_TRUE(waitFor([&] { return state->text() == QStringLiteral("✓ Allowed (3/3)"); }));
    EXPECT_TRUE(model.pendingKeys().isEmpty());

    // The footer's reveal shows the program itself (no bundle here: the executable).
    QTest::mouseClick(child<QAbstractButton>(&view, QStringLiteral("revealButton")), Qt::LeftButton);
    EXPECT_EQ(probes.reveals->last(), QCoreApplication::applicationFilePath());
    QTest::mouseClick(
        child<QAbstractButton>(card(&view, QStringLiteral("install")), QStringLiteral("permCardAction")),
        Qt::LeftButton);
    EXPECT_EQ(probes.reveals->last(), InstallerEngine::installRootDirectory());

    // Login items are the autostart folder's entries (the program outside a
    // bundle has none of its own).
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // The autostart folder is created first, so that there is something to reveal when the button
    // is clicked.
    QDir().mkpath(config + QStringLiteral("/autostart"));
    QTest::mouseClick(
        child<QAbstractButton>(card(&view, QStringLiteral("login")), QStringLiteral("permCardAction")),
        Qt::LeftButton);
    EXPECT_EQ(probes.reveals->last(), config + QStringLiteral("/autostart"));
}

// Probing is tied to the sheet being shown: the timer starts with show() and ends with Done, and
// an activation of the application probes only in between.
TEST_F(PermissionsView, pollsOnlyWhileShown)
{
    Probes probes;
    QuorViewModel vm(offlineState());
    QuorPermissionsModel model(probes.setup());
    // A probe started by the model itself is over before the spy exists, so the spy counts just
    // what the view causes.
    settle(model);
    QuorPermissionsView view(model, vm);
    QSignalSpy probed(&model, &QuorPermissionsModel::refreshed);
    EXPECT_FALSE(view.isPolling());

    view.show();
    EXPECT_TRUE(view.isPolling());
    EXPECT_EQ(child<QTimer>(&view, QStringLiteral("permissionsPoll"))->interval(), 1500);
    // The first probe when shown, then the poll's.
    EXPECT_TRUE(waitFor([&] { return probed.count() >= 3; }));

    // Coming back to the application probes at once.
    settle(model);
    const int before = int(probed.count());
    // The signal is emitted by hand, as no real switch between applications happens in a test. The
    // model is idle at this point, so isProbing turning true at once can only come from this
    // signal and not from a poll still running.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(model.isProbing());
    settle(model);
    EXPECT_GT(probed.count(), before);

    QTest::mouseClick(child<QAbstractButton>(&view, QStringLiteral("permissionsDoneButton")), Qt::LeftButton);
    EXPECT_FALSE(view.isVisible());
    EXPECT_FALSE(view.isPolling());
    settle(model);
    // The same signal again, now with the sheet closed: the handler must check that the view is
    // shown.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(model.isProbing()) << "a closed assistant does not probe";
}

// One folder check blocks until the test releases it. The sheet must still take clicks, and the
// probe must end by its timeout and count that folder as not accessible.
TEST_F(PermissionsView, hangingProbeLeavesTheSheetAnswering)
{
    Probes probes;
    std::promise<void> release;
    // A shared_future can be copied, which the listing function needs, since the setup that holds
    // it is itself copied.
    std::shared_future<void> released = release.get_future().share();
    QuorPermissionProbeSetup setup = probes.setup();
    const QString stuck = probes.folders[0];
    setup.canList = [stuck, released](const QString& folder) {
        if (folder == stuck) {
            released.wait();
        }
        return true;
    };
    // This timeout and the 1500 ms limit on the clicks belong together: a click that waited for
    // the stuck check would take about 2000 ms and fail the limit. Keep the limit below the
    // timeout.
    setup.checkTimeout = std::chrono::milliseconds(2000);
    QuorViewModel vm(offlineState());
    QuorPermissionsModel model(setup);
    QuorPermissionsView view(model, vm);
    view.show();
    EXPECT_TRUE(model.isProbing());

    // The sheet answers while the folder hangs: a click closes it at once.
    QElapsedTimer clock;
    clock.start();
    // A recheck asked for while a probe is still running must not block either.
    QTest::mouseClick(child<QAbstractButton>(&view, QStringLiteral("recheckButton")), Qt::LeftButton);
    QTest::mouseClick(child<QAbstractButton>(&view, QStringLiteral("permissionsDoneButton")), Qt::LeftButton);
    EXPECT_FALSE(view.isVisible());
    EXPECT_LT(clock.elapsed(), 1500) << "a click waited for the probe";

    settle(model);
    // The stuck folder ran into the timeout and the other two were listed, hence 2 of 3. The card
    // is updated although the sheet is already closed.
    EXPECT_EQ(stateLabel(&view, QStringLiteral("folders"))->text(), QStringLiteral("⚠ Partial (2/3)"));
    // Released only after the last check, as an earlier release would let the folder count as
    // listed. The blocked check needs it to come to its end.
    release.set_value();
}

// ---- Texts for this desktop ---------------------------------------------------

namespace {

// Every text a view shows: labels, buttons and tooltips.
QStringList shownTexts(const QWidget* root)
{
    // Reads the widgets whether they are visible or not, so it also works for the guides below
    // that are built but not shown.
    QStringList texts;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        texts.append(wrapcheck::plain(label->text()));
        texts.append(label->toolTip());
    }
    for (const QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        texts.append(button->text());
        texts.append(button->toolTip());
    }
    texts.removeAll(QString());
    return texts;
}

bool hasLatinLetter(const QString& text)
{
    return text.contains(QRegularExpression(QStringLiteral("[A-Za-z]")));
}

} // namespace

// Collects the texts of the assistant and of each guide section in all three languages and looks
// for words that must not occur. The assistant is first brought into its waiting state, so that
// the text of that state is among those searched.
TEST_F(PermissionsView, textsGiveNoInstructionThatCannotBeFollowedHere)
{
    // There is no privacy pane, no system password prompt and no Command key
    // on this desktop: the assistant says what to check on a refused folder.
    const QStringList absent {
        QStringLiteral("⌘"),
        QStringLiteral("Touch ID"),
        QStringLiteral("System Settings"),
        QStringLiteral("Системные настройки"),
        QStringLiteral("სისტემის პარამეტრ"),
        QStringLiteral("Waiting for macOS"),
        QStringLiteral("Mac password"),
        QStringLiteral("паролем Mac"),
        QStringLiteral("Mac-ის პაროლ"),
        QStringLiteral("drag Zarvelline"),
        QStringLiteral("перетащите"),
        QStringLiteral("გადაიტანეთ"),
        QStringLiteral("Flip the switch"),
        QStringLiteral("переключател"),
        QStringLiteral("გადამრთველ"),
    };
    const struct
    {
        AppLanguage language;
        QStringList says; // what the steps name: the owner and mode, the mount
    } rows[] = {
        { AppLanguage::en, { QStringLiteral("owner"), QStringLiteral("mode"), QStringLiteral("mounted") } },
        { AppLanguage::ru,
          { QStringLiteral("владельца"), QStringLiteral("права"), QStringLiteral("подключены") } },
        { AppLanguage::ka,
          { QStringLiteral("მფლობელი"), QStringLiteral("უფლებები"), QStringLiteral("მიერთებულია") } },
    };
    FolderRefusedAssistant assistant;
    Probes& probes = assistant.probes;
    QuorPermissionsModel& model = assistant.model;
    QuorPermissionsView& view = assistant.view;
    // Asked for: the card waits for the access, and the folder is shown.
    QTest::mouseClick(
        child<QAbstractButton>(card(&view, QStringLiteral("folders")), QStringLiteral("permCardAction")),
        Qt::LeftButton);
    settle(model);
    EXPECT_EQ(*probes.reveals, QStringList { probes.folders[1] });
    for (const auto& row : rows) {
        LanguageScope scope(row.language);
        SCOPED_TRACE(AppLanguages::rawValue(row.language).toStdString());
        QStringList texts = shownTexts(&view);
        // A guide shows one section at a time, so a new one is built for each section after the
        // router has been set.
        for (const Section section : QuorHelpRouter::allSections) {
            QuorHelpRouter::shared().setGuideSection(section);
            QuorGuideView guide;
            texts += shownTexts(&guide);
        }
        for (const QString& text : texts) {
            for (const QString& word : absent) {
                EXPECT_FALSE(text.contains(word)) << text.toStdString();
            }
        }
        // The words that must occur are searched in the steps card alone; elsewhere in the sheet
        // they would not help a reader who follows the steps.
        const QString steps = shownTexts(child(&view, QStringLiteral("beginnerCard"))).join(QLatin1Char(' '));
        for (const QString& word : row.says) {
            EXPECT_TRUE(steps.contains(word)) << word.toStdString() << " in " << steps.toStdString();
        }
    }
    // This fixture's TearDown does not touch the guide section, so the test puts it back itself.
    QuorHelpRouter::shared().setGuideSection(Section::quickStart);
}

// The language changes after the view is built, so this also checks that the title and the button
// are renewed and not left in the former language.
TEST_F(PermissionsView, georgianTitlesAndActionsAreGeorgian)
{
    Probes probes;
    QuorViewModel vm(offlineState());
    QuorPermissionsModel model(probes.setup());
    QuorPermissionsView view(model, vm);
    LanguageScope scope(AppLanguage::ka);
    const QString foldersTitle = wrapcheck::plain(
        child<QLabel>(card(&view, QStringLiteral("folders")), QStringLiteral("permCardTitle"))->text());
    const QString loginAction
        = child<QAbstractButton>(card(&view, QStringLiteral("login")), QStringLiteral("permCardAction"))
              ->text();
    for (const QString& text : { foldersTitle, loginAction }) {
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(hasLatinLetter(text)) << text.toStdString();
    }
}

// A path broken across two lines is hard to read and to copy, so the labels that name one are
// checked at different widths, in each language and with the label's own font.
TEST_F(PermissionsView, pathsInTheSheetsNeverBreakInsideThemselves)
{
    Probes probes;
    QuorViewModel vm(offlineState());
    QuorPermissionsModel model(probes.setup());
    const QStringList terms { QStringLiteral("~/Applications/Zarvelline/"),
                              QStringLiteral("~/Library/Logs/Zarvelline Quor/audit.log") };
    for (const AppLanguage language : AppLanguages::allCases) {
        LanguageScope scope(language);
        SCOPED_TRACE(AppLanguages::rawValue(language).toStdString());
        QuorPermissionsView view(model, vm);
        const QLabel* title
            = child<QLabel>(card(&view, QStringLiteral("install")), QStringLiteral("permCardTitle"));
        auto finding = wrapcheck::checkTerms(title->text(), title->font(), { terms[0] }, 200, 520);
        EXPECT_EQ(finding.missing, QStringList {});
        // The list is cut to five entries to keep a failure readable; an empty cut still means
        // that there are no splits at all.
        EXPECT_EQ(finding.splits.mid(0, 5), QStringList {});
        // The guide's first card names the install folder, the security
        // section's second the audit log.
        for (const auto& [section, term] :
             { std::pair { Section::quickStart, terms[0] }, std::pair { Section::security, terms[1] } }) {
            QuorHelpRouter::shared().setGuideSection(section);
            QuorGuideView guide;
            QStringList bodies;
            for (const QLabel* body : guide.findChildren<QLabel*>(QStringLiteral("cardBody"))) {
                // Cards that do not name the path are passed over. The count after the loop then
                // demands exactly one that does, so a path that vanished from the text fails
                // instead of being skipped silently.
                if (wrapcheck::spans(body->text(), term).isEmpty()) {
                    continue;
                }
                bodies.append(body->text());
                finding = wrapcheck::checkTerms(body->text(), body->font(), { term }, 300, 560);
                EXPECT_EQ(finding.splits.mid(0, 5), QStringList {});
            }
            EXPECT_EQ(bodies.size(), 1) << term.toStdString();
        }
    }
    QuorHelpRouter::shared().setGuideSection(Section::quickStart);
}

// ---- Screenshots ------------------------------------------------------------

TEST(HelpScreenshots, bothSheetsInThreeLanguages)
{
    // One refused folder next to granted ones gives the pictures a warning state as well as the
    // green ones.
    Probes probes;
    QDir().mkpath(probes.volumes + QStringLiteral("/USB"));
    QDir().mkpath(probes.volumes + QStringLiteral("/Share"));
    probes.refused->append({ probes.folders[1], probes.volumes + QStringLiteral("/Share") });
    QuorViewModel vm(verifiedState());
    // Verification is finished before the first picture, so the catalog card looks the same in all
    // three languages.
    ASSERT_TRUE(waitFor([&] { return vm.verifiedEd25519(); }));
    QuorPermissionsModel model(probes.setup());
    settle(model);

    for (AppLanguage language : AppLanguages::allCases) {
        LanguageScope scope(language);
        const QString code = AppLanguages::rawValue(language);
        {
            QuorHelpRouter::shared().setGuideSection(Section::catalogSources);
            QuorGuideView guide;
            guide.show();
            // A short turn of the event loop lets the layout settle before it is measured and
            // saved.
            QTest::qWait(20);
            EXPECT_EQ(clippedLabels(&guide), QStringList {}) << code.toStdString();
            saveScreenshot(&guide, QStringLiteral("guide-") + code);
            // The section changes while the guide is open, so the second picture also shows a
            // sheet that has switched its content.
            QuorHelpRouter::shared().setGuideSection(Section::security);
            saveScreenshot(&guide, QStringLiteral("guide-security-") + code);
            EXPECT_EQ(clippedLabels(&guide), QStringList {}) << code.toStdString();
            guide.accept();
        }
        {
            QuorPermissionsView view(model, vm);
            view.show();
            settle(model);
            QTest::qWait(20);
            EXPECT_EQ(clippedLabels(&view), QStringList {}) << code.toStdString();
            saveScreenshot(&view, QStringLiteral("permissions-") + code);
            auto* scroll = child<QScrollArea>(&view, QStringLiteral("permissionsScroll"));
            // The sheet's content scrolls, so a second picture is taken at the lower end to show
            // the cards that the first may leave out.
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            saveScreenshot(&view, QStringLiteral("permissions-bottom-") + code);
            view.accept();
        }
    }
    QuorHelpRouter::shared().setGuideSection(Section::quickStart);
}

// ---- One palette --------------------------------------------------------------

// The help sheets paint themselves like the rest of the window: no style
// sheet anywhere (each one re-polishes a whole subtree), and their teal, the
// sheets' teal and the tray's teal are the palette's one teal.
TEST(OnePalette, helpSheetsUseNoStyleSheetsAndTheTrayDrawsThePalettesTeal)
{
    Probes probes;
    QuorViewModel vm(offlineState());
    QuorPermissionsModel model(probes.setup());
    QuorGuideView guide;
    guide.show();
    QuorPermissionsView permissions(model, vm);
    permissions.show();
    settle(model);
    for (QWidget* sheet : { static_cast<QWidget*>(&guide), static_cast<QWidget*>(&permissions) }) {
        QStringList styled;
        // findChildren does not include the sheet itself, which is why the sheet is checked on its
        // own after the loop. The names of the widgets found go into the failure message.
        for (QWidget* widget : sheet->findChildren<QWidget*>()) {
            if (!widget->styleSheet().isEmpty()) {
                styled.append(widget->objectName());
            }
        }
        if (!sheet->styleSheet().isEmpty()) {
            styled.append(sheet->objectName());
        }
        EXPECT_EQ(styled, QStringList {}) << sheet->objectName().toStdString();
    }

    // The helper's teal is compared exactly, while drawn widgets are compared through showsColour,
    // which allows for antialiasing.
    EXPECT_EQ(HelpViews::color(QuorTint::teal), QuorColors::teal());
    EXPECT_TRUE(showsColour(child(&guide, QStringLiteral("guideSymbol")), QuorColors::teal()));
    EXPECT_TRUE(showsColour(child(&permissions, QStringLiteral("stepNumber")), QuorColors::teal()));

    struct TrayCase
    {
        const char* file;
        bool teal;
    };
    // The idle icon is the counterexample: it must have no teal, which shows that the colour check
    // can also say no.
    const TrayCase trayCases[] = {
        { ":/tray/updates-22.png", true },
        { ":/tray/job-active-22.png", true },
        { ":/tray/idle-22.png", false },
    };
    for (const TrayCase& row : trayCases) {
        QLabel icon;
        // The icon is put into a label so that showsColour, which grabs a widget, can look at it
        // like at the rest.
        icon.setPixmap(QPixmap(QString::fromLatin1(row.file)));
        icon.adjustSize();
        // A resource that can't be loaded gives a null pixmap. Without this check the idle row
        // would pass with no icon at all, since an empty label shows no teal either.
        ASSERT_FALSE(icon.pixmap().isNull()) << row.file;
        EXPECT_EQ(showsColour(&icon, QuorColors::teal()), row.teal) << row.file;
    }
}
