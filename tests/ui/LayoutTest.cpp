// How the window holds up to long texts and to the keyboard: long catalog texts
// never push a card's buttons out of the list, status lines show their start,
// the header keeps its height when Update All comes and goes, every control
// that takes focus shows it, every symbol-only button has a name, and the
// looks of the gate, header, cards and summary pill (shadows, hover
// animation, pill shape). Screenshots with long texts in three languages are
// saved to build/artifacts/screenshots.

#include "UiFixture.h"
#include "state/QuorViewModel.h"
#include "support/SleepingApp.h"
#include "support/TestSupport.h"
#include "ui/AppCard.h"
#include "ui/CatalogTexts.h"
#include "ui/CatalogView.h"
#include "ui/EULAGateView.h"
#include "ui/PlainText.h"
#include "ui/QuorMainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace Qt::Literals::StringLiterals;
using namespace uitest;

namespace {

// Tests take this key out of the defaults before showWindow() to get the gate, and later write the
// current kEULAVersion under it to move the running window on to the catalog.
const QString kAgreementKey = QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion);

// Words up to `length` characters, cut at a space: a text as a catalog
// writer would make it too long, not one unbroken token.
QString longText(const QString& words, int length)
{
    // Repeats the words with a space between copies until `length` is reached, then cuts. With 47
    // characters of words and a length of 120 the text grows 47, 95, 143 and is cut to 120. The
    // cut is by count and may fall inside a word; trimmed() drops a space left at the end, so the
    // result can be slightly shorter than `length`. `words` must not be empty, or the loop would
    // not end.
    QString text;
    while (text.size() < length) {
        text += (text.isEmpty() ? QString() : u" "_s) + words;
    }
    text.truncate(length);
    return text.trimmed();
}

// Holds a job inside the engine call until opened, after it reported `status`.
struct JobLatch
{
    // Guards both flags: the job's thread sets `arrived` and waits for `isOpen`, while the test
    // sets `isOpen` and polls `arrived`.
    std::mutex lock;
    std::condition_variable changed;
    bool isOpen = false;
    bool arrived = false;

    // The flag is set under the lock, so a job between its check and its wait cannot miss it. The
    // notification comes after the lock is given back, so a woken job need not wait for it again.
    // The latch stays open until rearm(): later jobs pass straight through.
    void open()
    {
        {
            std::lock_guard guard(lock);
            isOpen = true;
        }
        changed.notify_all();
    }
    void pass()
    {
        std::unique_lock guard(lock);
        arrived = true;
        // The predicate covers both a latch opened before the job got here, when the wait returns
        // at once, and a wake-up without a cause, when it goes on waiting.
        changed.wait(guard, [this] { return isOpen; });
    }
    bool hasArrived()
    {
        std::lock_guard guard(lock);
        return arrived;
    }
    // Ready for the next job.
    void rearm()
    {
        // Call this only once the previous job has ended. A job that was notified but has not
        // woken yet would find `isOpen` false again and stay held. Without rearming, the next job
        // would run through and hasArrived() would still answer for the last one.
        std::lock_guard guard(lock);
        isOpen = false;
        arrived = false;
    }
};

// Each test gets its own served catalog, state object and window. Settings outlive a test, so
// SetUp() and TearDown() both put the language and the agreement back.
class LayoutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        acceptAgreement();
        resetUserState();
        L10n::shared().setLanguage(AppLanguage::en);
    }
    void TearDown() override
    {
        // Opened before anything else: a test that stopped at a failed ASSERT may have left a job
        // held, and the wait below would then last until its time limit.
        latch->open();
        // The window was built over a reference to the state object, so it has to go before `vm`
        // does.
        window.reset();
        if (vm) {
            // Lets a job or refresh end before its state object goes; what
            // the test checks was checked before.
            static_cast<void>(waitFor([&] { return !vm->isJobActive() && !vm->isRefreshing(); }));
        }
        vm.reset();
        L10n::shared().setLanguage(AppLanguage::en);
        // Tests for the gate remove the agreement key; this puts it back for whatever runs next.
        acceptAgreement();
    }

    // The window over the served catalog; `jobStatus`, when given, is what
    // every install reports before it waits for the latch.
    void showWindow(const QList<CatalogApp>& apps, const std::function<LocalizedText()>& jobStatus = {})
    {
        host->publish(apps);
        QuorStateOptions options = testsupport::quietOptions();
        if (jobStatus) {
            // The engine callback holds its own share of the latch and does not capture the
            // fixture, so the latch lives as long as a job may still use it.
            auto held = latch;
            options.engine.installOrUpdate
                = [held, jobStatus](const CatalogApp&, QuorChannel, const QString&, const QString&,
                                    const QString&, const std::shared_ptr<QuorJobController>&,
                                    const InstallerEngine::StatusCallback& onStatus,
                                    const InstallerEngine::ProgressCallback& onProgress,
                                    const InstallerEngine::TelemetryCallback&) {
                      // Progress and status are reported before the latch, so hasArrived() means
                      // that both calls were made. After the latch the callback simply returns
                      // without placing a bundle, so the same card can be asked to install again
                      // in the next language.
                      onProgress(0.7);
                      onStatus(jobStatus());
                      held->pass();
                  };
        }
        vm = std::make_unique<QuorViewModel>(std::move(options));
        window = std::make_unique<QuorMainWindow>(*vm);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Behind the gate there is no wait for the catalog. A test that then accepts the agreement
        // must itself wait for the manifest and the finished cards.
        if (!window->isGateShown()) {
            ASSERT_TRUE(waitFor([&] { return vm->manifest().has_value() && !vm->isRefreshing(); }));
            ASSERT_TRUE(waitFor([&] { return window->catalogView()->cardsComplete(); }));
        }
        settle(window.get());
    }
    AppCard* card(const QString& id) const { return window->catalogView()->card(id); }
    // The visible part of the scrolling list, without its scroll bars' space: the width that cards
    // and buttons must stay within.
    QWidget* viewport() const { return window->findChild<QScrollArea*>(u"cardsScroll"_s)->viewport(); }

    // Shared with the engine callback made in showWindow(), which may still be inside pass() when
    // the test ends.
    std::shared_ptr<JobLatch> latch = std::make_shared<JobLatch>();
    std::unique_ptr<CatalogHost> host = std::make_unique<CatalogHost>();
    std::unique_ptr<QuorViewModel> vm;
    // Declared after `vm`, so that even without TearDown() the window would be destroyed first.
    std::unique_ptr<QuorMainWindow> window;
};

// One card of each kind of right-hand column, each with one long text.
QList<CatalogApp> longTextCatalog()
{
    // The order of the returned list matters, because the ellipsis test picks its labels by index:
    // the changelog of the first entry, the name and changelog of the second, the name and
    // requirement of the third. For the fourth it checks the card's edge and its buttons, not the
    // summary label.
    CatalogApp update = entry(u"longchangelog"_s, u"2.0.0"_s);
    update.changelogEN = longText(u"Faster conform of long dubbing reels with stems"_s, 120);
    update.changelogRU = longText(u"Быстрее конформ длинных частей дубляжа со стемами"_s, 120);
    update.changelogKA = longText(u"უფრო სწრაფი კონფორმი გრძელი დუბლირების ნაწილებისთვის"_s, 120);
    // A copy at 1.0.0 under a catalog version of 2.0.0 makes this the entry with an update; the
    // next one has equal versions and so counts as current.
    installCopy(update, u"1.0.0"_s);

    CatalogApp installed = entry(u"longname"_s, u"1.0.0"_s);
    installed.name = longText(u"Verrowind Dialogue Alignment Suite"_s, 300);
    installed.changelogEN = longText(u"Loop groups tidy themselves after every pass"_s, 300);
    installed.changelogRU = longText(u"Группы лупов наводят порядок после каждого прохода"_s, 300);
    installed.changelogKA = longText(u"ლუპების ჯგუფები ყოველი გავლის შემდეგ ლაგდება"_s, 300);
    installCopy(installed, u"1.0.0"_s);

    CatalogApp available = entry(u"longrequirement"_s, u"1.0.0"_s);
    available.pageURL = u"https://example.org/tool"_s;
    available.externalRequirementEN
        = longText(u"Needs the studio licence dongle on every workstation"_s, 300);
    available.externalRequirementRU = longText(u"Нужен лицензионный ключ студии на каждой станции"_s, 300);
    available.externalRequirementKA = longText(u"საჭიროა სტუდიის სალიცენზიო გასაღები ყველა სადგურზე"_s, 120);
    available.name = longText(u"Paxtollen Loudness"_s, 120);

    CatalogApp soon = entry(u"longsummary"_s, u"1.0.0"_s);
    soon.sha256.clear();
    soon.summaryEN = longText(u"Stem exporter with naming presets for every broadcaster"_s, 300);
    soon.summaryRU = longText(u"Экспорт стемов с шаблонами имён для каждого вещателя"_s, 300);
    return { update, installed, available, soon };
}

// The widget's rectangle in the list's viewport.
QRect inViewport(const QWidget* widget, const QWidget* viewport)
{
    // `viewport` must be an ancestor of the widget for mapTo(). QRect::right() is the last pixel
    // inside, hence the limit of width - 1 in the checks: in a list 800 wide, a button 100 wide at
    // x = 700 ends at 799 and fits, while at x = 701 it does not.
    return QRect(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
}

} // namespace

// Runs the same checks in each language over one window, since the translated texts and button
// captions have different widths. Buttons must keep their full size inside the list; the long
// labels give way instead.
TEST_F(LayoutTest, longCatalogTextsEllipsizeAndNeverPushTheButtonsOutOfTheList)
{
    const QList<CatalogApp> apps = longTextCatalog();
    showWindow(apps);
    for (AppLanguage language : AppLanguages::allCases) {
        const QString lang = AppLanguages::rawValue(language);
        SCOPED_TRACE(lang.toStdString());
        LanguageScope scope(language);
        settle(window.get());
        QWidget* list = viewport();
        // The cards take the new language's texts and then lay out again; when
        // they never do, the expectations below name the button.
        (void)waitFor([&] {
            for (const CatalogApp& app : apps) {
                const AppCard* c = card(app.id);
                // A card that is not there counts as settled here, so the wait does not run to its
                // limit for it; the ASSERT_NE below reports it.
                for (const QAbstractButton* button :
                     c ? c->findChildren<QAbstractButton*>() : QList<QAbstractButton*> {}) {
                    // Narrower than its size hint means the layout is still squeezing the button.
                    // Hidden buttons are left out, as the layout gives them no current size.
                    if (button->isVisibleTo(c) && button->width() < button->sizeHint().width()) {
                        return false;
                    }
                }
            }
            return true;
        });
        for (const CatalogApp& app : apps) {
            SCOPED_TRACE(app.id.toStdString());
            AppCard* c = card(app.id);
            ASSERT_NE(c, nullptr);
            EXPECT_LE(inViewport(c, list).right(), list->width() - 1);
            // Every button the card shows lies inside the list.
            int buttons = 0;
            for (QAbstractButton* button : c->findChildren<QAbstractButton*>()) {
                if (!button->isVisibleTo(c)) {
                    continue;
                }
                ++buttons;
                const QRect r = inViewport(button, list);
                EXPECT_GE(r.left(), 0) << button->objectName().toStdString();
                EXPECT_LE(r.right(), list->width() - 1) << button->objectName().toStdString();
                EXPECT_GE(r.width(), button->sizeHint().width()) << button->objectName().toStdString();
            }
            // Without this, a card that shows no button would pass, since the loop above would
            // have checked nothing.
            EXPECT_GE(buttons, 1);
        }
        // Each long single-line text is shortened at its end, whole in its tooltip.
        struct Long
        {
            QString card;
            QString label;
            QString text;
        };
        // Changelogs and requirements are chosen by language in the same way as on the card. Names
        // have one form, so the same text is expected in each round.
        const Long longs[] = {
            { apps[0].id, u"metaChangelog"_s,
              CatalogTexts::catalogText(language, apps[0].changelogEN, apps[0].changelogRU,
                                        apps[0].changelogKA) },
            { apps[1].id, u"name"_s, apps[1].name },
            { apps[1].id, u"metaChangelog"_s,
              CatalogTexts::catalogText(language, apps[1].changelogEN, apps[1].changelogRU,
                                        apps[1].changelogKA) },
            { apps[2].id, u"name"_s, apps[2].name },
            { apps[2].id, u"requirement"_s,
              CatalogTexts::catalogText(language, apps[2].externalRequirementEN,
                                        apps[2].externalRequirementRU, apps[2].externalRequirementKA) },
        };
        for (const Long& row : longs) {
            SCOPED_TRACE((row.card + u" "_s + row.label).toStdString());
            auto* label = card(row.card)->findChild<QLabel*>(row.label);
            ASSERT_NE(label, nullptr);
            // The label keeps the whole text in text(), while its `shownText` property holds what
            // is drawn. Both are checked, because text() alone would not reveal a shortening.
            EXPECT_EQ(label->text(), row.text);
            const QString shown = label->property("shownText").toString();
            EXPECT_TRUE(shown.endsWith(u"…"_s)) << shown.toStdString();
            // chopped(1) takes off the ellipsis, which is a single character; what remains must be
            // the beginning of the full text. A text shortened in the middle or at its start would
            // fail here.
            EXPECT_TRUE(row.text.startsWith(shown.chopped(1))) << shown.toStdString();
            EXPECT_LE(inViewport(label, viewport()).right(), viewport()->width() - 1);
            EXPECT_EQ(label->toolTip(), PlainText::plainToolTip(row.text));
        }
        saveScreenshot(window.get(), u"window-long-texts-"_s + lang);
    }
    // A text that fits is shown whole, with no tooltip of its own.
    CatalogApp plain = entry(u"plain"_s, u"1.0.0"_s);
    // A card of its own outside the window, 820 wide, so that the short name has room. It shows
    // the opposite case: no ellipsis, and an empty tooltip instead of a repeated text.
    AppCard fits(plain, *vm, AppLanguage::en);
    fits.resize(820, 140);
    fits.show();
    QCoreApplication::processEvents();
    auto* name = fits.findChild<QLabel*>(u"name"_s);
    EXPECT_EQ(name->property("shownText").toString(), plain.name);
    EXPECT_EQ(name->toolTip(), QString());
}

TEST_F(LayoutTest, statusLinesShowTheirStart)
{
    CatalogApp tool = entry(u"verifying"_s, u"1.0.0"_s);
    const QString en = u"Checking Apple Notarization & Zero-Daemon policy…"_s;
    const QString ru = u"Проверка нотаризации Apple и отсутствия демонов…"_s;
    // Without a Georgian text of its own, the status gets its Georgian form from
    // L10nText::choose(), and the expected text below is made by the same call.
    showWindow({ tool }, [en, ru] { return LocalizedText(en, ru); });
    for (AppLanguage language : AppLanguages::allCases) {
        const QString lang = AppLanguages::rawValue(language);
        SCOPED_TRACE(lang.toStdString());
        LanguageScope scope(language);
        // The latch was left open by the round before. It must be closed before the click, or the
        // job would finish before its status line could be looked at.
        latch->rearm();
        QTest::mouseClick(card(tool.id)->findChild<QPushButton*>(u"install"_s), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return latch->hasArrived(); }));
        const QString status = L10nText::choose(language, en, ru);
        // The latch shows that the engine reported its status, not that the state object has
        // published it yet, so that is waited for separately.
        ASSERT_TRUE(waitFor([&] { return vm->activeStatus() == status; }));
        settle(window.get());
        auto* line = card(tool.id)->findChild<QLabel*>(u"statusLine"_s);
        ASSERT_TRUE(line->isVisible());
        EXPECT_EQ(line->text(), status);
        // The whole text, on as many lines as it needs.
        EXPECT_TRUE(line->wordWrap());
        // heightForWidth() is the height the wrapped text needs at the label's present width. If
        // it wraps to two lines of 16 pixels, the label must be at least 32 high, or the second
        // line would be cut.
        EXPECT_GE(line->height(), line->heightForWidth(line->width()));
        EXPECT_LE(inViewport(line, viewport()).right(), viewport()->width() - 1);
        saveScreenshot(card(tool.id), u"card-status-line-"_s + lang);
        latch->open();
        // The next round clicks Install on the same card, so this job has to be over and its app
        // no longer the active one.
        ASSERT_TRUE(waitFor([&] { return !vm->isJobActive() && !vm->activeAppID(); }));
        settle(window.get());
    }
}

TEST_F(LayoutTest, theHeaderKeepsItsHeightWithAndWithoutUpdatesInEveryLanguage)
{
    CatalogApp outdated = entry(u"outdated"_s, u"2.0.0"_s);
    installCopy(outdated, u"1.0.0"_s);
    CatalogApp current = entry(u"current"_s, u"1.0.0"_s);
    installCopy(current, u"1.0.0"_s);
    showWindow({ outdated, current });
    auto* header = window->findChild<QWidget*>(u"header"_s);
    // Measured once, in the first round, which has an update. Later rounds compare with that one,
    // so a shift between languages is caught as well as one between the two update states.
    std::optional<int> height;
    std::optional<int> firstCardY;
    for (AppLanguage language : AppLanguages::allCases) {
        SCOPED_TRACE(AppLanguages::rawValue(language).toStdString());
        LanguageScope scope(language);
        for (bool updates : { true, false }) {
            SCOPED_TRACE(updates ? "with updates" : "without updates");
            // Moves the installed copy between 1.0.0, older than the catalog's 2.0.0, and 2.0.0,
            // equal to it. The refresh that follows makes the state object look at the installed
            // version again.
            installCopy(outdated, updates ? u"1.0.0"_s : u"2.0.0"_s);
            vm->refresh();
            ASSERT_TRUE(waitFor([&] { return !vm->isRefreshing(); }));
            settle(window.get());
            // Makes sure that Update All really came or went; otherwise equal heights would prove
            // nothing.
            ASSERT_EQ(window->findChild<QWidget*>(u"updateAll"_s)->isVisible(), updates);
            if (!height) {
                height = header->height();
                firstCardY = card(outdated.id)->mapTo(window.get(), QPoint(0, 0)).y();
            }
            EXPECT_EQ(header->height(), *height);
            // The card's position is taken in window coordinates, so anything that grows between
            // the header and the list shows up too.
            EXPECT_EQ(card(outdated.id)->mapTo(window.get(), QPoint(0, 0)).y(), *firstCardY);
            // The subtitle is whole or shortened at its end, never cut.
            auto* subtitle = header->findChild<QLabel*>(u"subtitle"_s);
            EXPECT_GE(subtitle->height(), subtitle->sizeHint().height());
        }
    }
}

namespace {

// Pixels that differ between two pictures inside `area`.
int differingPixels(const QImage& a, const QImage& b, const QRect& area)
{
    int count = 0;
    // Clipped to both pictures, so pixel() is not asked for a point outside either. An area wholly
    // outside them gives an empty rectangle and a count of 0, which the caller reads as no sign of
    // focus.
    const QRect r = area.intersected(a.rect()).intersected(b.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return count;
}

// Goes round the Tab chain of `root` from no focus at all, and returns the
// controls whose picture with focus does not differ from the one without,
// around the control (focus may be drawn on the box around a scrolling text).
QStringList focusWithoutSign(QWidget* window, QWidget* root)
{
    // The window must be active, or Tab would not move the focus. Let the window settle before
    // calling: one resting picture serves for the whole round, and any later change near a control
    // would pass for its focus sign.
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    // A control that already had the focus would be drawn with it in the resting picture and then
    // seem to show no difference.
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    QCoreApplication::processEvents();
    const QImage resting = root->grab().toImage();
    QStringList silent;
    QList<QWidget*> seen;
    // Ends when the focus is lost or returns to a control already seen, which closes the circle.
    // The limit of 80 steps is for a chain that does neither.
    for (int step = 0; step < 80; ++step) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        if (!focused || seen.contains(focused)) {
            break;
        }
        seen.append(focused);
        // Tab also reaches controls outside `root`. They count as seen, so that the circle can
        // close, but `root`'s picture cannot show them.
        if (!root->isAncestorOf(focused)) {
            continue;
        }
        QCoreApplication::processEvents();
        const QImage shown = root->grab().toImage();
        const QRect area(focused->mapTo(root, QPoint(0, 0)), focused->size());
        if (focused->objectName() == u"gateText"_s || focused->objectName() == u"lang-en"_s) {
            saveScreenshot(root, u"focus-"_s + focused->objectName());
        }
        // The area is widened by 12 pixels on each side to take in a ring drawn outside the
        // control: one of 100 by 30 is compared over 124 by 54. Changes farther away do not count
        // as its focus sign.
        if (differingPixels(resting, shown, area.adjusted(-12, -12, 12, 12)) == 0) {
            silent << focused->objectName() + u" ("_s
                    + QString::fromLatin1(focused->metaObject()->className()) + u")"_s;
        }
    }
    // A broken Tab chain would end the loop at once and return an empty list, which callers take
    // as success.
    EXPECT_GE(seen.size(), 4);
    return silent;
}

} // namespace

TEST_F(LayoutTest, everyTabStopOfTheGateAndTheWindowShowsFocus)
{
    // Removed before the state object and window exist, so that the window opens on the gate.
    DefaultsStore().remove(kAgreementKey);
    CatalogApp outdated = entry(u"outdated"_s, u"2.0.0"_s);
    installCopy(outdated, u"1.0.0"_s);
    CatalogApp available = entry(u"available"_s, u"1.0.0"_s);
    available.pageURL = u"https://example.org/tool"_s;
    showWindow({ outdated, available });
    ASSERT_TRUE(window->isGateShown());
    // Compared with an empty list rather than by size, so that a failure prints the names of the
    // controls that show no focus.
    EXPECT_EQ(focusWithoutSign(window.get(), window->findChild<QWidget*>(u"gate"_s)), QStringList());

    // Accepting in the running window replaces the gate with the catalog. The waits that
    // showWindow() left out follow here.
    vm->defaults().setString(kAgreementKey, QString::fromUtf8(quor::build::kEULAVersion));
    ASSERT_TRUE(waitFor([&] { return !window->isGateShown() && window->catalogView()->cardsComplete(); }));
    ASSERT_TRUE(waitFor([&] { return vm->manifest().has_value() && !vm->isRefreshing(); }));
    settle(window.get());
    EXPECT_EQ(focusWithoutSign(window.get(), window->findChild<QWidget*>(u"body"_s)), QStringList());
}

// Takes one window through failure and success in each language, so a note left over from one
// round would be seen in the next.
TEST_F(LayoutTest, theAgreementLinkSaysWhereToGoWhenNoBrowserOpens)
{
    DefaultsStore().remove(kAgreementKey);
    showWindow({});
    ASSERT_TRUE(window->isGateShown());
    auto* link = window->findChild<QPushButton*>(u"eulaLink"_s);
    auto* note = window->findChild<QLabel*>(u"eulaLinkFailed"_s);
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isVisibleTo(window.get()));
    for (AppLanguage language : AppLanguages::allCases) {
        SCOPED_TRACE(AppLanguages::rawValue(language).toStdString());
        LanguageScope scope(language);
        const QString address = EULAGateView::agreementPageURL(language);
        // An https opener that cannot open anything: the desktop reports failure.
        QObject refuses;
        // The receiver has no slot of that name, so Qt cannot deliver the address and openUrl()
        // returns false, without a browser being started.
        QDesktopServices::setUrlHandler(u"https"_s, &refuses, "noSuchSlot");
        link->setFocus(Qt::TabFocusReason);
        QTest::keyClick(link, Qt::Key_Space);
        // Taken away after one key press, while its receiver still exists and before the working
        // opener below is used.
        QDesktopServices::unsetUrlHandler(u"https"_s);
        EXPECT_TRUE(note->isVisibleTo(window.get()));
        EXPECT_TRUE(note->text().contains(address)) << note->text().toStdString();
        // The user has to be able to select the address to carry it to a browser by hand, and
        // plain text shows it exactly as written.
        EXPECT_TRUE(note->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_EQ(note->textFormat(), Qt::PlainText);

        // An opener that works: the note goes.
        UrlRecorder recorder;
        QTest::keyClick(link, Qt::Key_Space);
        // The recorder is new in each round, so the list must hold exactly this language's
        // address, opened once.
        EXPECT_EQ(recorder.opened, QList<QUrl>({ QUrl(address) }));
        EXPECT_FALSE(note->isVisibleTo(window.get()));
    }
}

TEST_F(LayoutTest, everySymbolOnlyButtonHasANameInEveryLanguage)
{
    CatalogApp outdated = entry(u"outdated"_s, u"2.0.0"_s);
    installCopy(outdated, u"1.0.0"_s);
    CatalogApp available = entry(u"available"_s, u"1.0.0"_s);
    available.pageURL = u"https://example.org/tool"_s;
    CatalogApp busy = entry(u"busy"_s, u"1.0.0"_s);
    showWindow({ outdated, available, busy }, [] { return LocalizedText(u"Downloading…"_s); });
    // One card with its job running shows pause and cancel.
    QTest::mouseClick(card(busy.id)->findChild<QPushButton*>(u"install"_s), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return latch->hasArrived(); }));
    settle(window.get());
    QMap<QString, QString> english;
    // The comparison with English needs the English round to come first. Until then
    // english.value() gives an empty string, and any name would count as different.
    for (AppLanguage language : AppLanguages::allCases) {
        SCOPED_TRACE(AppLanguages::rawValue(language).toStdString());
        LanguageScope scope(language);
        settle(window.get());
        int symbolOnly = 0;
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (!button->text().isEmpty()) {
                continue;
            }
            ++symbolOnly;
            // Parent and own name together identify the button in messages and in the map. Buttons
            // that share both also share one entry, in which the last name stored stays.
            const QString where = button->parentWidget()->objectName() + u"/"_s + button->objectName();
            EXPECT_FALSE(button->accessibleName().isEmpty()) << where.toStdString();
            if (language == AppLanguage::en) {
                english.insert(where, button->accessibleName());
            } else if (!button->accessibleName().isEmpty()
                       && !button->accessibleName().startsWith(u"Zarvelline"_s)) {
                EXPECT_NE(button->accessibleName(), english.value(where)) << where.toStdString();
            }
        }
        EXPECT_GE(symbolOnly, 8);
    }
}

TEST_F(LayoutTest, shadowsHoverAnimationAndThePillsShape)
{
    DefaultsStore().remove(kAgreementKey);
    CatalogApp tool = entry(u"tool"_s, u"1.0.0"_s);
    showWindow({ tool });
    struct Shadow
    {
        QString icon;
        double opacity;
        qreal radius;
        QPointF offset;
    };
    const auto expectShadow = [&](const Shadow& row) {
        SCOPED_TRACE(row.icon.toStdString());
        auto* icon = window->findChild<QWidget*>(row.icon);
        ASSERT_NE(icon, nullptr);
        // The cast gives null both for a widget without an effect and for an effect of another
        // kind, and the check below reports either.
        auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(icon->graphicsEffect());
        ASSERT_NE(shadow, nullptr);
        EXPECT_EQ(shadow->color(), QColor::fromRgbF(0, 0, 0, float(row.opacity)));
        EXPECT_EQ(shadow->blurRadius(), row.radius);
        EXPECT_EQ(shadow->offset(), row.offset);
    };
    ASSERT_TRUE(window->isGateShown());
    expectShadow({ u"gateIcon"_s, 0.12, 3, QPointF(0, 1) });
    vm->defaults().setString(kAgreementKey, QString::fromUtf8(quor::build::kEULAVersion));
    ASSERT_TRUE(waitFor([&] { return !window->isGateShown(); }));
    ASSERT_TRUE(waitFor([&] { return vm->manifest().has_value() && !vm->isRefreshing(); }));
    ASSERT_TRUE(waitFor([&] { return window->catalogView()->cardsComplete(); }));
    settle(window.get());
    expectShadow({ u"appIcon"_s, 0.14, 4, QPointF(0, 2) });
    {
        // Looked up under its own card: the helper above searches the whole window and would take
        // the first widget named `icon` that it finds.
        auto* icon = card(tool.id)->findChild<QWidget*>(u"icon"_s);
        auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(icon->graphicsEffect());
        ASSERT_NE(shadow, nullptr);
        EXPECT_EQ(shadow->color(), QColor::fromRgbF(0, 0, 0, 0.12f));
        EXPECT_EQ(shadow->blurRadius(), 4);
        EXPECT_EQ(shadow->offset(), QPointF(0, 2));
    }

    // The outline eases to its hover strength over 0.14 s, and back.
    AppCard* c = card(tool.id);
    auto* animation = c->findChild<QVariantAnimation*>(u"hoverAnimation"_s);
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), 140);
    EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::InOutQuad);
    // The event is sent straight to the card, so the test does not depend on where the pointer is.
    // sendEvent() returns after the card has handled it, which is why the animation must already
    // be running on the next line.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), c->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(c, &enter);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation->endValue().toDouble(), 0.16);
    ASSERT_TRUE(waitFor([&] { return animation->state() == QAbstractAnimation::Stopped; }));
    // The final value is read from the card itself: an animation that ran to its end without
    // changing the outline would fail here.
    EXPECT_DOUBLE_EQ(c->property("outlineOpacity").toDouble(), 0.16);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(c, &leave);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    ASSERT_TRUE(waitFor([&] { return animation->state() == QAbstractAnimation::Stopped; }));
    EXPECT_DOUBLE_EQ(c->property("outlineOpacity").toDouble(), 0.07);

    // The summary: its own size, clear of the filter picker; the waiting
    // state on a rounded rectangle of radius 10, the silent one on a capsule.
    auto* pill = window->findChild<QWidget*>(u"summaryPill"_s);
    auto* picker = window->findChild<QWidget*>(u"filterPicker"_s);
    // geometry() is relative to the parent, so this works while both share one. As right() is the
    // last pixel inside, a pill ending at 300 needs the picker to start at 313 or later, leaving
    // at least 12 free pixels.
    EXPECT_LT(pill->geometry().right() + 12, picker->geometry().left());
    EXPECT_EQ(pill->height(), pill->sizeHint().height());
    EXPECT_NE(pill->height(), picker->height());

    // A running tool that waits for its quit: the rounded rectangle.
    CatalogApp outdated = entry(u"outdated"_s, u"2.0.0"_s);
    testsupport::writeSleepingBundle(installedPath(outdated), outdated.bundleID);
    // Written after the bundle, so that this Info.plist is the one in place. Its 1.0.0 is older
    // than the catalog's 2.0.0, which makes the tool the one app to update; the other entry has no
    // installed copy.
    testsupport::writeFile(installedPath(outdated) + u"/Contents/Info.plist"_s,
                           testsupport::infoPlistXML(outdated.bundleID, u"1.0.0"_s));
    // Has to be running before updateAll(), so that the update finds the tool open and waits for
    // it to quit.
    testsupport::SleepingApp running(installedPath(outdated));
    host->publish({ tool, outdated });
    vm->refresh();
    ASSERT_TRUE(waitFor([&] { return !vm->isRefreshing() && vm->updatableApps().size() == 1; }));
    vm->updateAll();
    // Being in the waiting list is not enough: while a job is active the pill may still show that
    // job, so both conditions are needed before its state is read.
    ASSERT_TRUE(
        waitFor([&] { return vm->waitingForQuitAppIDs().contains(outdated.id) && !vm->isJobActive(); }));
    settle(window.get());
    EXPECT_EQ(pill->property("state").toString(), u"waiting"_s);
    EXPECT_EQ(pill->property("radius").toDouble(), 10);
    EXPECT_LT(pill->geometry().right(), picker->geometry().left());
    saveScreenshot(window.get(), u"window-waiting-pill"_s);
    // Stopped only after the checks and the picture, which need the tool to be still open.
    running.stop();
}
