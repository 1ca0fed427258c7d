// The window's body against the real state object over the real engine and a
// signed catalog on 127.0.0.1: placeholders, filter, summary pill, check time,
// banner, header and footer.

#include "ui/CatalogView.h"

#include "UiFixture.h"
#include "state/QuorViewModel.h"
#include "support/SleepingApp.h"
#include "support/TestSupport.h"
#include "ui/AppCard.h"
#include "ui/QuorMainWindow.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace Qt::Literals::StringLiterals;
using namespace uitest;

namespace {

// Holds the catalog fetch until opened, so a test sees the window while a
// refresh (or a silent cycle's check) runs.
struct FetchLatch
{
    // Guards both fields below, which are shared by the test and the thread that fetches.
    std::mutex lock;
    std::condition_variable opened;
    // Open from the start, so tests that never close the latch are not held up.
    bool isOpen = true;
    // How many fetches are held right now; a test reads it to know that a refresh has reached the
    // fetch.
    int waiting = 0;

    // Holds only fetches that arrive from now on. One that has already passed runs to its end.
    void close()
    {
        std::lock_guard guard(lock);
        isOpen = false;
    }
    // Changes the flag under the lock but notifies after releasing it, so a woken thread does not
    // run into a lock still held here.
    void open()
    {
        {
            std::lock_guard guard(lock);
            isOpen = true;
        }
        opened.notify_all();
    }
    // Called by the fetch before it does anything. The count goes up before the wait, so a test
    // can see the held fetch, and the wait gives up the lock while it sleeps, so the other methods
    // still work. With the latch open it returns at once. It must not run on the test's own
    // thread, which is the one that opens the latch.
    void pass()
    {
        std::unique_lock guard(lock);
        ++waiting;
        opened.wait(guard, [this] { return isOpen; });
        --waiting;
    }
    int waiters()
    {
        std::lock_guard guard(lock);
        return waiting;
    }
};

// Runs the whole window over a served catalog, with a latch in front of the fetch. A test
// publishes entries or none, closes the latch if it wants to look at a running check, and then
// calls makeWindow().
class CatalogViewTest : public ::testing::Test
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
        // Opened first, so that no fetch is still held while the window and then the state object
        // go.
        latch->open();
        window.reset();
        vm.reset();
    }

    void makeWindow()
    {
        // The scheduler never ticks by itself during a test.
        QuorStateOptions options = testsupport::quietOptions();
        // The real function is kept before it is replaced. The wrapper holds its own copy of it
        // and a share of the latch, so both last as long as the wrapper does, even though the
        // options are moved away.
        auto real = options.engine.fetchVerifiedManifest;
        auto held = latch;
        options.engine.fetchVerifiedManifest = [real, held](QuorChannel channel, const QString& key,
                                                            const QString& folder, const QString& lan) {
            // The latch comes before the real fetch, so the fetch sees what the server offers when
            // the latch opens, not when the refresh began.
            held->pass();
            return real(channel, key, folder, lan);
        };
        vm = std::make_unique<QuorViewModel>(std::move(options));
        window = std::make_unique<QuorMainWindow>(*vm);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Needs a window and a published catalog: a failed check ends the refresh but leaves no
    // manifest, and the wait would then run out.
    void waitForCatalog()
    {
        ASSERT_TRUE(waitFor([&] { return !vm->isRefreshing() && vm->manifest().has_value(); }));
        ASSERT_TRUE(waitFor([&] { return content()->cardsComplete(); }));
        settle(window.get());
    }

    CatalogView* content() const { return window->catalogView(); }
    // A missing name is recorded as a failure that names it, and null is returned. The short forms
    // below use the result directly, so the names they are given must exist in the window.
    template<typename T> T* widget(const QString& name) const
    {
        T* found = window->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QString text(const QString& name) const { return widget<QLabel>(name)->text(); }
    // True only if the widget and everything around it is visible, so a part of a hidden page
    // counts as not shown.
    bool shown(const QString& name) const { return widget<QWidget>(name)->isVisible(); }

    std::shared_ptr<FetchLatch> latch = std::make_shared<FetchLatch>();
    std::unique_ptr<CatalogHost> host = std::make_unique<CatalogHost>();
    std::unique_ptr<QuorViewModel> vm;
    std::unique_ptr<QuorMainWindow> window;
};

} // namespace

// The limit lies between 59 and 60 seconds. From then on the text gives the time of the check, not
// its age: two hours later it still names 14:05.
TEST(CheckTime, justNowBelowSixtySecondsThenTheShortTime)
{
    const QDateTime checked(QDate(2026, 12, 20), QTime(14, 5, 0));
    // Formatted with the system locale, since the short form of a time differs from one machine to
    // another.
    const QString shortTime = QLocale::system().toString(QTime(14, 5, 0), QLocale::ShortFormat);
    struct Row
    {
        int secondsLater;
        AppLanguage language;
        QString expected;
    };
    const Row rows[] = {
        { 0, AppLanguage::en, u"· Checked just now"_s },
        { 59, AppLanguage::en, u"· Checked just now"_s },
        { 60, AppLanguage::en, u"· Checked at "_s + shortTime },
        { 7200, AppLanguage::en, u"· Checked at "_s + shortTime },
        { 59, AppLanguage::ru, u"· Проверено только что"_s },
        { 60, AppLanguage::ru, u"· Проверено в "_s + shortTime },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.secondsLater);
        EXPECT_EQ(CatalogView::formattedCheckTime(checked, checked.addSecs(row.secondsLater), row.language),
                  row.expected);
    }
    // Georgian comes from the whole English text.
    const auto georgian = CatalogView::formattedCheckTime(checked, checked.addSecs(60), AppLanguage::ka);
    ASSERT_TRUE(georgian);
    // The Georgian wording is left open. It must not be the English text and has to end with the
    // same time.
    EXPECT_NE(*georgian, u"· Checked at "_s + shortTime);
    EXPECT_TRUE(georgian->endsWith(shortTime));
    // Without a finished check there is no text at all.
    EXPECT_FALSE(CatalogView::formattedCheckTime(std::nullopt, checked, AppLanguage::en));
}

// Walks the body of the window through its three states: a check that runs, a check that failed
// with no catalog held, and a catalog with cards.
TEST_F(CatalogViewTest, placeholderWhileLoadingThenTheRefreshPromptThenCards)
{
    CatalogApp app = entry(u"verrowind"_s, u"2.0.0"_s);
    // Closed before the window is made, because the first check starts without a call from the
    // test.
    latch->close();
    makeWindow();
    // From here on the refresh is known to be held inside the fetch, so the loading state cannot
    // end while it is looked at.
    ASSERT_TRUE(waitFor([&] { return latch->waiters() == 1; }));
    settle(window.get());
    EXPECT_TRUE(shown(u"catalogPlaceholder"_s));
    EXPECT_TRUE(shown(u"loadingText"_s));
    EXPECT_EQ(text(u"loadingText"_s),
              u"Loading verified catalog from "_s + QString::fromUtf8(quor::build::kCatalogHost) + u"…"_s);
    EXPECT_FALSE(shown(u"refreshCatalog"_s));
    // While a check runs, the spinner stands in for the refresh button.
    EXPECT_FALSE(widget<QToolButton>(u"refreshButton"_s)->isVisible());
    EXPECT_TRUE(shown(u"refreshSpinner"_s));

    // Nothing published yet: the check fails, no catalog.
    latch->open();
    ASSERT_TRUE(waitFor([&] { return !vm->isRefreshing(); }));
    settle(window.get());
    EXPECT_TRUE(shown(u"lockIcon"_s));
    EXPECT_EQ(text(u"refreshPrompt"_s), u"Click Refresh to load the verified Zarvelline catalog"_s);
    EXPECT_TRUE(shown(u"refreshCatalog"_s));
    EXPECT_FALSE(shown(u"loadingText"_s));
    EXPECT_TRUE(widget<QToolButton>(u"refreshButton"_s)->isEnabled());
    // The failure is in the banner and the pill says so.
    EXPECT_TRUE(shown(u"errorBanner"_s));
    EXPECT_FALSE(text(u"errorText"_s).isEmpty());
    // The message can carry text from outside, so it must not be read as markup.
    EXPECT_EQ(widget<QLabel>(u"errorText"_s)->textFormat(), Qt::PlainText);
    EXPECT_EQ(widget<QPushButton>(u"verificationPill"_s)->text(), u"Unverified"_s);

    // Published only after the failure was checked, so the click on the prompt is what brings the
    // catalog in.
    host->publish({ app });
    QTest::mouseClick(widget<QPushButton>(u"refreshCatalog"_s), Qt::LeftButton);
    waitForCatalog();
    EXPECT_TRUE(shown(u"cardsScroll"_s));
    ASSERT_NE(content()->card(u"verrowind"_s), nullptr);
    EXPECT_TRUE(content()->card(u"verrowind"_s)->isVisible());
    EXPECT_FALSE(shown(u"errorBanner"_s));
    auto* pill = widget<QPushButton>(u"verificationPill"_s);
    EXPECT_EQ(pill->text(), u"Verified"_s);
    EXPECT_TRUE(pill->toolTip().contains(u"Ed25519 Verified ✓ · Team ID "_s));
}

// With nothing published the first check fails, which is what puts the banner up. Dismissing it
// also clears the error in the state object, so it is not merely hidden.
TEST_F(CatalogViewTest, dismissHidesTheBanner)
{
    makeWindow();
    ASSERT_TRUE(waitFor([&] { return !vm->isRefreshing(); }));
    settle(window.get());
    ASSERT_TRUE(shown(u"errorBanner"_s));
    QTest::mouseClick(widget<QPushButton>(u"dismiss"_s), Qt::LeftButton);
    settle(window.get());
    EXPECT_FALSE(shown(u"errorBanner"_s));
    EXPECT_FALSE(vm->errorText().has_value());
}

// Uses one tool in each state: not installed, current, outdated and coming soon. The outdated one
// belongs to both filters, being installed and having something to offer.
TEST_F(CatalogViewTest, filtersKeepCatalogOrderAndShowAllReturns)
{
    CatalogApp fresh = entry(u"aaa"_s, u"1.0.0"_s);
    CatalogApp current = entry(u"bbb"_s, u"1.0.0"_s);
    CatalogApp outdated = entry(u"ccc"_s, u"2.0.0"_s);
    CatalogApp soon = entry(u"ddd"_s, u"1.0.0"_s);
    soon.sha256.clear();
    installCopy(current, u"1.0.0"_s);
    installCopy(outdated, u"1.5.0"_s);
    host->publish({ fresh, current, outdated, soon });
    makeWindow();
    waitForCatalog();

    // Tells which of the four cards are visible, in the order of this list. A card that does not
    // exist counts as not visible.
    const auto visibleIDs = [&] {
        QStringList ids;
        for (const QString& id : { u"aaa"_s, u"bbb"_s, u"ccc"_s, u"ddd"_s }) {
            if (content()->card(id) && content()->card(id)->isVisible()) {
                ids.append(id);
            }
        }
        return ids;
    };
    EXPECT_EQ(visibleIDs(), QStringList({ u"aaa"_s, u"bbb"_s, u"ccc"_s, u"ddd"_s }));
    QTest::mouseClick(widget<QToolButton>(u"filter-installed"_s), Qt::LeftButton);
    settle(window.get());
    EXPECT_EQ(visibleIDs(), QStringList({ u"bbb"_s, u"ccc"_s }));
    QTest::mouseClick(widget<QToolButton>(u"filter-available"_s), Qt::LeftButton);
    settle(window.get());
    // Available covers new tools, updates and coming-soon entries; only the tool that is installed
    // and current drops out.
    EXPECT_EQ(visibleIDs(), QStringList({ u"aaa"_s, u"ccc"_s, u"ddd"_s }));
    EXPECT_EQ(widget<QToolButton>(u"filter-available"_s)->text(), u"Available"_s);

    // Once everything is installed and current, Available matches nothing.
    installCopy(fresh, u"1.0.0"_s);
    // Moves the installed copy from 1.5.0 to the offered 2.0.0, which takes this tool out of the
    // Available filter.
    installCopy(outdated, u"2.0.0"_s);
    installCopy(soon, u"1.0.0"_s);
    // The copies were changed behind the program's back, so a refresh is needed to make it look at
    // them again.
    vm->refresh();
    ASSERT_TRUE(waitFor([&] { return !vm->isRefreshing(); }));
    settle(window.get());
    EXPECT_TRUE(shown(u"emptyFilter"_s));
    EXPECT_EQ(text(u"emptyFilterText"_s), u"No tools match this filter yet."_s);
    QTest::mouseClick(widget<QPushButton>(u"showAll"_s), Qt::LeftButton);
    settle(window.get());
    // The button resets the filter itself, so all four cards return and not just the page that
    // holds them.
    EXPECT_EQ(content()->filter(), AppFilter::all);
    EXPECT_TRUE(shown(u"cardsScroll"_s));
    EXPECT_EQ(visibleIDs().size(), 4);
}

// Leads the pill through its states in rising order of precedence: updates ready, tools waiting
// for their application to quit, and a silent cycle at work.
TEST_F(CatalogViewTest, summaryPillPrecedenceAndTheUpdateAllButton)
{
    CatalogApp outdated = entry(u"paxtollen"_s, u"2.0.0"_s);
    installCopy(outdated, u"1.0.0"_s);
    CatalogApp current = entry(u"meridosk"_s, u"1.0.0"_s);
    installCopy(current, u"1.0.0"_s);
    host->publish({ outdated, current });
    makeWindow();
    waitForCatalog();

    // Updates ready.
    EXPECT_EQ(widget<QWidget>(u"summaryPill"_s)->property("state").toString(), u"updates"_s);
    // Only the tool at 1.0.0 with 2.0.0 on offer counts; the current one does not. The same number
    // appears on the button.
    EXPECT_EQ(text(u"summaryText"_s), u"1 update(s) ready"_s);
    EXPECT_EQ(widget<QLabel>(u"autoUpdateBadge"_s)->text(), u"Auto-update: On"_s);
    EXPECT_EQ(text(u"checkTime"_s), u"· Checked just now"_s);
    auto* updateAll = widget<QPushButton>(u"updateAll"_s);
    EXPECT_TRUE(updateAll->isVisible());
    EXPECT_TRUE(updateAll->isEnabled());
    EXPECT_EQ(updateAll->text(), u"Update All (1)"_s);

    // Its application runs: Update All skips it and puts it on the waiting list.
    testsupport::writeSleepingBundle(installedPath(outdated), outdated.bundleID);
    // Written after the sleeping bundle, so that the installed version reads 1.0.0 and the update
    // to 2.0.0 stays due.
    testsupport::writeFile(installedPath(outdated) + u"/Contents/Info.plist"_s,
                           testsupport::infoPlistXML(outdated.bundleID, u"1.0.0"_s));
    // The program has to be running before the click, as that is what makes Update All skip it.
    testsupport::SleepingApp running(installedPath(outdated));
    QTest::mouseClick(updateAll, Qt::LeftButton);
    // Both conditions matter: the tool is on the waiting list, and the job that put it there has
    // ended, so the pill no longer changes.
    ASSERT_TRUE(
        waitFor([&] { return vm->waitingForQuitAppIDs().contains(u"paxtollen"_s) && !vm->isJobActive(); }));
    settle(window.get());
    EXPECT_EQ(widget<QWidget>(u"summaryPill"_s)->property("state").toString(), u"waiting"_s);
    EXPECT_TRUE(text(u"summaryText"_s).startsWith(u"Updates will install automatically"_s));
    EXPECT_FALSE(shown(u"autoUpdateBadge"_s));
    EXPECT_EQ(content()->card(u"paxtollen"_s)->findChild<QLabel*>(u"badge"_s)->text(),
              u"Updates after quit"_s);

    // A silent cycle outranks the waiting tools.
    latch->close();
    // The closed latch holds the cycle in its check, so the silent state lasts long enough to be
    // read.
    vm->runSilentUpdateCycle(SilentUpdateTrigger::schedule);
    ASSERT_TRUE(waitFor([&] { return vm->isSilentUpdating(); }));
    settle(window.get());
    EXPECT_EQ(widget<QWidget>(u"summaryPill"_s)->property("state").toString(), u"silent"_s);
    EXPECT_EQ(text(u"summaryText"_s), u"Updating tools quietly in background…"_s);
    latch->open();
    ASSERT_TRUE(waitFor([&] { return !vm->isSilentUpdating() && !vm->isJobActive(); }));
    // Stopped only after the cycle has ended, so the tool counts as running through all of it.
    running.stop();
}

// The pill never claims a check that did not pass: before any check, after a
// failed one with no catalog, and after a refused one over an earlier catalog.
TEST_F(CatalogViewTest, summaryTellsThatTheCheckHasNotRunOrFailed)
{
    // The expected texts for one language. The helper below picks one of them through a pointer to
    // member, so the same loop serves all three situations.
    struct Row
    {
        AppLanguage language;
        QString notChecked;
        QString failed;
        QString lastFailed;
    };
    const Row rows[] = {
        { AppLanguage::en, u"Not checked for updates yet"_s, u"Update check failed"_s,
          u"· Last check failed"_s },
        { AppLanguage::ru, u"Обновления ещё не проверялись"_s, u"Проверка обновлений не удалась"_s,
          u"· Последняя проверка не удалась"_s },
        { AppLanguage::ka, u"განახლებები ჯერ არ შემოწმებულა"_s, u"განახლებების შემოწმება ვერ მოხერხდა"_s,
          u"· ბოლო შემოწმება ვერ მოხერხდა"_s },
    };
    const auto state = [&] { return widget<QWidget>(u"summaryPill"_s)->property("state").toString(); };
    // The summary text (or, with `checkTime`, the check time) in each language.
    const auto expectInEveryLanguage = [&](QString Row::*expected, bool checkTime) {
        for (const Row& row : rows) {
            // Lasts for one pass of the loop, so each language is in force only while its own
            // texts are compared.
            LanguageScope language(row.language);
            settle(window.get());
            EXPECT_EQ(shown(u"checkTime"_s), checkTime);
            EXPECT_EQ(text(checkTime ? u"checkTime"_s : u"summaryText"_s), row.*expected);
        }
    };

    // The first check still runs: nothing is known yet.
    latch->close();
    makeWindow();
    ASSERT_TRUE(waitFor([&] { return latch->waiters() == 1; }));
    settle(window.get());
    EXPECT_EQ(state(), u"notChecked"_s);
    // The check time must be hidden here: no check has finished, so there is no time to show.
    expectInEveryLanguage(&Row::notChecked, false);

    // Nothing is published: the check fails and no catalog is held.
    latch->open();
    ASSERT_TRUE(waitFor([&] { return !vm->isRefreshing(); }));
    settle(window.get());
    // Having no catalog is what separates this failure from the later one, where the earlier
    // catalog is still held.
    ASSERT_FALSE(vm->manifest().has_value());
    EXPECT_EQ(state(), u"checkFailed"_s);
    expectInEveryLanguage(&Row::failed, false);

    // A verified catalog, then one whose signature is refused: the tools of the
    // earlier catalog stay, but the check time no longer says it passed.
    CatalogApp current = entry(u"tallowmere"_s, u"1.0.0"_s);
    installCopy(current, u"1.0.0"_s);
    host->publish({ current });
    vm->refresh();
    waitForCatalog();
    EXPECT_EQ(state(), u"upToDate"_s);
    EXPECT_EQ(text(u"checkTime"_s), u"· Checked just now"_s);
    // The catalog stays as it was and only its signature changes to one made for other content, so
    // the signature alone can be the reason for the refusal.
    host->server().setFile(u"/catalog.json.sig"_s, catalogSignature("another catalog"));
    vm->refresh();
    // Relies on refresh() counting as running by the time it returns; otherwise this wait could
    // hold before the new check had begun.
    ASSERT_TRUE(waitFor([&] { return !vm->isRefreshing(); }));
    settle(window.get());
    ASSERT_FALSE(vm->verifiedEd25519());
    // The pill still describes the tools by the catalog held before. Only the check time tells
    // that the latest check failed.
    EXPECT_EQ(state(), u"upToDate"_s);
    expectInEveryLanguage(&Row::lastFailed, true);
}

// The button must stay in its place while a job runs, so that the layout does not jump and its
// count stays readable.
TEST_F(CatalogViewTest, updateAllIsDisabledNotHiddenWhileAJobRuns)
{
    CatalogApp busy = entry(u"paxtollen"_s, u"2.0.0"_s);
    host->publishPackage(busy, u"2.0.0"_s, 4 * 1024 * 1024);
    // Slowed down so that the update is still downloading when the button is looked at and the job
    // cancelled.
    host->throttle(busy, 32 * 1024, 40);
    installCopy(busy, u"1.0.0"_s);
    CatalogApp other = entry(u"meridosk"_s, u"2.0.0"_s);
    installCopy(other, u"1.0.0"_s);
    host->publish({ busy, other });
    makeWindow();
    waitForCatalog();
    auto* updateAll = widget<QPushButton>(u"updateAll"_s);
    ASSERT_TRUE(updateAll->isEnabled());

    QTest::mouseClick(content()->card(u"paxtollen"_s)->findChild<QPushButton*>(u"update"_s), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return vm->activeAppID().has_value(); }));
    settle(window.get());
    EXPECT_TRUE(updateAll->isVisible());
    EXPECT_FALSE(updateAll->isEnabled());
    // The tool being updated is still counted: its installed copy remains at 1.0.0 until the job
    // succeeds.
    EXPECT_EQ(updateAll->text(), u"Update All (2)"_s);

    // The job ends: the button takes clicks again.
    QTest::mouseClick(content()->card(u"paxtollen"_s)->findChild<QToolButton*>(u"cancel"_s), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !vm->isJobActive(); }));
    settle(window.get());
    // The cancelled update was not installed, so updates are still due and the button stays.
    EXPECT_TRUE(updateAll->isVisible());
    EXPECT_TRUE(updateAll->isEnabled());
}

// Changes one setting at a time and checks that the footer follows without a new check. It depends
// on three things: whether closing keeps the program running, whether there is a tray, and whether
// automatic updates are on.
TEST_F(CatalogViewTest, upToDateSummaryAndFooterFollowTheSettings)
{
    CatalogApp current = entry(u"fennagrove"_s, u"1.0.0"_s);
    installCopy(current, u"1.0.0"_s);
    host->publish({ current });
    makeWindow();
    // A desktop with a tray (the offscreen one has none).
    content()->setTrayAvailabilityProbe([] { return true; });
    waitForCatalog();
    settle(window.get());
    EXPECT_EQ(widget<QWidget>(u"summaryPill"_s)->property("state").toString(), u"upToDate"_s);
    EXPECT_EQ(text(u"summaryText"_s), u"All installed tools are up to date"_s);
    // With nothing to update the button is hidden, unlike during a job, when it is only disabled.
    EXPECT_FALSE(widget<QPushButton>(u"updateAll"_s)->isVisible());
    EXPECT_EQ(text(u"footerText"_s), u"Minimizes to menu bar on close · Silent updates active"_s);

    vm->setAutoUpdateEnabled(false);
    settle(window.get());
    EXPECT_EQ(widget<QLabel>(u"autoUpdateBadge"_s)->text(), u"Auto-update: Off"_s);
    EXPECT_EQ(text(u"footerText"_s), u"Minimizes to menu bar on close · Auto-updates paused"_s);
    // No tray: closing minimizes the window, and the footer says so.
    content()->setTrayAvailabilityProbe([] { return false; });
    // Replacing the probe is enough to bring the footer up to date; no other setting changes in
    // between.
    settle(window.get());
    EXPECT_EQ(text(u"footerText"_s), u"Minimizes the window on close · Auto-updates paused"_s);
    vm->setAutoUpdateEnabled(true);
    settle(window.get());
    EXPECT_EQ(text(u"footerText"_s), u"Minimizes the window on close · Silent updates active"_s);
    vm->setMinimizeToTrayOnClose(false);
    settle(window.get());
    // When closing quits the program, the footer drops the part about automatic updates, although
    // they are switched on again.
    EXPECT_EQ(text(u"footerText"_s), u"Quits when window closes"_s);

    // The check time turns from "just now" into the time at the minute.
    const QDateTime checked = *vm->lastCheckDate();
    // Replaces the window's clock, so the minute passes without waiting for it. The time of the
    // check is copied into the function, and one second, from 59 to 60, turns the text.
    content()->setClock([checked] { return checked.addSecs(59); });
    settle(window.get());
    EXPECT_EQ(text(u"checkTime"_s), u"· Checked just now"_s);
    content()->setClock([checked] { return checked.addSecs(60); });
    settle(window.get());
    EXPECT_TRUE(text(u"checkTime"_s).startsWith(u"· Checked at "_s));

    // Everything follows the language at once.
    LanguageScope russian(AppLanguage::ru);
    settle(window.get());
    EXPECT_EQ(text(u"summaryText"_s), u"Все установленные утилиты актуальны"_s);
    // The setting from before still holds: this is the Russian text for a window whose closing
    // quits the program.
    EXPECT_EQ(text(u"footerText"_s), u"Завершается при закрытии окна"_s);
    EXPECT_EQ(widget<QToolButton>(u"filter-installed"_s)->text(), u"Установленные"_s);
}
