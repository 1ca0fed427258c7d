// Silent updates against the real engine: the scheduler with shortened waits,
// the quit watch on real running tools (pidfd), the silent-update cycle, and
// the clean-up of job folders a killed run left behind.

#include "NotificationServer.h"
#include "StateTestSupport.h"
#include "platform/DiskImageLedger.h"
#include "platform/RunningApps.h"
#include "platform/ToolPaths.h"
#include "state/JobFolderCleanup.h"
#include "state/QuorViewModel.h"
#include "support/BundleBuilder.h"
#include "support/QStringPrinter.h"
#include "support/SleepingApp.h"
#include "support/TestServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace statetest;
using testsupport::SleepingApp;
using Clock = std::chrono::steady_clock;

// BlockedAttach walks this table to give its child the same environment with only TMPDIR changed.
extern char** environ;

namespace {

// SetUp leaves three updates waiting but creates no view model. Offers, defaults and latches that
// must affect the start-up refresh are therefore changed first, and start() is called after them.
// The probe then tells what the engine was asked to do, and versions() tells what came of it.
class SilentUpdatesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const Tool& t : tools) {
            installCopy(t, QStringLiteral("1.0"));
            offers.append(studio.offer(t, QStringLiteral("2.0")));
        }
        // The catalog has to be served before start(), which fails the test when the view model
        // comes up without a manifest.
        studio.publish(offers);
        useLanStudio(studio);
        acceptAgreement();
    }

    // The options come by value, so a test can shorten the waits in its own copy; the engine is
    // replaced here in any case. On a second call the new view model is built before the old one
    // is destroyed.
    void start(QuorStateOptions options = testOptions())
    {
        options.engine = probedEngine(probe);
        vm = makeViewModel(options);
        // The start-up refresh is over by now and is the first fetch in the probe's count. A
        // failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(vm->manifest().has_value()) << vm->verificationMessage().toStdString();
    }

    // Runs one cycle to its end.
    void cycle()
    {
        bool ended = false;
        // The call can return while the cycle is still at work, so its end is taken from the
        // callback.
        vm->runSilentUpdateCycle(SilentUpdateTrigger::schedule, [&ended] { ended = true; });
        ASSERT_TRUE(waitFor([&] { return ended; }));
    }

    // The tools whose install was begun, in order, whether or not it succeeded: a tool that fails
    // its update is listed here while versions() still shows 1.0 for it.
    QStringList installed()
    {
        // The guard lives until the return value has been copied, so the caller gets a list that
        // no longer changes.
        std::lock_guard guard(probe->lock);
        return probe->installedIDs;
    }
    // Follows the order of `tools`: { "1.0", "2.0", "2.0" } means that Alder is still old while
    // Birch and Cedar are updated.
    QStringList versions()
    {
        QStringList list;
        for (const Tool& t : tools) {
            list.append(installedVersion(t));
        }
        return list;
    }
    // Starts a process under the tool's bundle identifier, or under `identifier` when one is
    // given. The caller owns the process and ends it with stop().
    std::unique_ptr<SleepingApp> run(const Tool& t, const QString& identifier = {})
    {
        Tool copy = t;
        if (!identifier.isEmpty()) {
            copy.bundleID = identifier;
        }
        auto app = std::make_unique<SleepingApp>(makeBundle(copy, QStringLiteral("1.0")));
        // Without this wait a cycle could look before the process is visible, take the tool for
        // closed and update it. EXPECT is used because ASSERT cannot stand in a function that
        // returns a value.
        EXPECT_TRUE(waitFor([&] { return platform::RunningApps::isRunning(copy.bundleID); }));
        return app;
    }

    // The order matters: `offers` has the same indexes, and the tests that hold "the second
    // install" count on Birch being second.
    const QList<Tool> tools { tool(QStringLiteral("alder"), QStringLiteral("Alder")),
                              tool(QStringLiteral("birch"), QStringLiteral("Birch")),
                              tool(QStringLiteral("cedar"), QStringLiteral("Cedar")) };
    LanStudio studio;
    QList<CatalogApp> offers;
    // Shared with the engine that start() builds, so a test can read counts and set latches while
    // the engine runs.
    std::shared_ptr<EngineProbe> probe = std::make_shared<EngineProbe>();
    // Declared last and so destroyed first, while the studio server and the probe still exist.
    std::unique_ptr<QuorViewModel> vm;
};

qint64 millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    // The cast cuts off fractions: 269.9 ms becomes 269 and would miss a limit of 270.
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

} // namespace

// ---- Scheduler --------------------------------------------------------------------------------

TEST_F(SilentUpdatesTest, schedulerWaitsTheFirstTickThenThePeriodWithItsFloor)
{
    for (const Tool& t : tools) {
        installCopy(t, QStringLiteral("2.0")); // nothing to update: short cycles
    }
    // Interval 30 and a stored interval below 30 both give a 30-minute period.
    for (const qint64 interval : { 30, 5 }) {
        SCOPED_TRACE(interval);
        // A new probe for each interval, so that fetches and fetchTimes begin at zero and index 0
        // is again the start-up refresh.
        probe = std::make_shared<EngineProbe>();
        QuorStateOptions options = testOptions();
        options.timings.firstTick = std::chrono::milliseconds(300);
        options.timings.minute = std::chrono::milliseconds(30); // a period of 900 ms
        start(options);
        // Read before the assignment, so the measured gap can come out longer than the scheduler's
        // wait but not shorter.
        const Clock::time_point assigned = Clock::now();
        vm->setAutoUpdateIntervalMinutes(interval);
        // The start-up refresh, then two cycles.
        ASSERT_TRUE(waitFor([&] { return probe->fetches >= 3; }, 30000));
        std::lock_guard guard(probe->lock);
        // The limits lie a tenth below the waits, 270 for 300 ms and 810 for 900 ms, to allow for
        // a timer that fires a little early. There is no upper limit, as a loaded machine may be
        // late.
        EXPECT_GE(millisecondsBetween(assigned, probe->fetchTimes[1]), 270);
        EXPECT_GE(millisecondsBetween(probe->fetchTimes[1], probe->fetchTimes[2]), 810);
        // Once the first tick is over, the wait is the period: 30 minutes of 30 ms each, for the
        // interval 5 as well as for 30.
        EXPECT_EQ(vm->schedulerWait(), std::chrono::milliseconds(900));
    }
}

TEST_F(SilentUpdatesTest, thePeriodIsTheIntervalWithAThirtyMinuteFloor)
{
    for (const Tool& t : tools) {
        installCopy(t, QStringLiteral("2.0")); // nothing to update: short cycles
    }
    QuorStateOptions options = testOptions();
    options.timings.firstTick = std::chrono::milliseconds(50);
    options.timings.minute = std::chrono::milliseconds(1000); // no period ends during the test
    start(options);
    const struct
    {
        // 29 and 31 test both sides of the floor: 29 is raised to 30, while 31 stays as it is.
        qint64 interval;
        qint64 periodMinutes;
    } rows[] = { { 30, 30 }, { 5, 30 }, { 29, 30 }, { 31, 31 }, { 60, 60 }, { 1440, 1440 } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.interval);
        const int fetches = probe->fetches;
        vm->setAutoUpdateIntervalMinutes(row.interval);
        // Each assignment goes back to the first wait, whatever period the row before had reached.
        EXPECT_EQ(vm->schedulerWait(), std::chrono::milliseconds(50));
        ASSERT_TRUE(waitFor([&] { return probe->fetches > fetches; }, 30000));
        // The fetch comes while the cycle is still running; the wait that follows the cycle is
        // read once the view model is idle.
        ASSERT_TRUE(waitIdle(*vm));
        // A minute lasts 1000 ms here, so the interval 31 gives 31000 ms and the interval 5 gives
        // 30000 ms.
        EXPECT_EQ(vm->schedulerWait(), std::chrono::milliseconds(row.periodMinutes * 1000));
    }
}

TEST_F(SilentUpdatesTest, anEqualAssignmentOfTheIntervalStartsTheFirstWaitAgain)
{
    QuorStateOptions options = testOptions();
    options.timings.firstTick = std::chrono::milliseconds(600);
    start(options);
    vm->setAutoUpdateIntervalMinutes(60);
    // Half of the first wait passes before the second assignment. If an equal value were ignored,
    // the tick would come about 300 ms after it, well below the 540 ms asked for.
    spin(300);
    const Clock::time_point reassigned = Clock::now();
    vm->setAutoUpdateIntervalMinutes(60);
    ASSERT_TRUE(waitFor([&] { return probe->fetches >= 2; }, 30000));
    std::lock_guard guard(probe->lock);
    EXPECT_GE(millisecondsBetween(reassigned, probe->fetchTimes[1]), 540);
}

TEST_F(SilentUpdatesTest, noTicksWhileSilentUpdatesAreOffOrTheAgreementIsOpen)
{
    QuorStateOptions options = testOptions();
    options.timings.firstTick = std::chrono::milliseconds(50);
    options.timings.minute = std::chrono::milliseconds(1);
    // Off at the start, so that the start-up refresh is the one fetch counted
    // below: on a loaded machine that refresh outlasts the 50 ms first tick,
    // and a scheduler running meanwhile adds a cycle's fetch. Here it is held
    // past that tick every time.
    DefaultsStore().setBoolean(QString::fromLatin1(QuorSettingsKeys::autoUpdateEnabled), false);
    probe->fetchLatch = std::make_shared<Latch>();
    probe->holdFetch = 1;
    // Set before start(), which waits for the very refresh that this latch holds. The lambda keeps
    // its own reference to the latch.
    QTimer::singleShot(300, [latch = probe->fetchLatch] { latch->open(); });
    start(options);
    // Switched on, the scheduler begins its first wait; switched off before
    // that wait ends, it never ticks.
    vm->setAutoUpdateEnabled(true);
    vm->setAutoUpdateEnabled(false);
    spin(400);
    // Only the start-up refresh: the 400 ms before this are eight times the first wait, so a
    // scheduler still running would have fetched.
    EXPECT_EQ(probe->fetches, 1);
    // On again, but the agreement was reopened for review: ticks run no cycle.
    DefaultsStore().setString(QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion), QString());
    vm->setAutoUpdateEnabled(true);
    spin(400);
    EXPECT_EQ(probe->fetches, 1);
    // Accepting it again starts the cycles without a restart.
    acceptAgreement();
    // The acceptance is stored first and the view model told afterwards, so it finds the new value
    // when it looks.
    vm->onEULAAccepted();
    EXPECT_TRUE(waitFor([&] { return probe->fetches >= 2; }, 30000));
}

// ---- Quit watch ---------------------------------------------------------------------------------

TEST_F(SilentUpdatesTest, theQuitOfAWaitingToolStartsACycleThatUpdatesIt)
{
    start();
    auto first = run(tools[0]);
    auto second = run(tools[0]);
    cycle();
    // Alder is running and is passed over; the same cycle still updates the other two.
    EXPECT_EQ(versions(), QStringList({ "1.0", "2.0", "2.0" }));
    EXPECT_EQ(vm->waitingForQuitAppIDs(), QSet<QString> { "alder" });

    // An app whose identifier matches only without regard to case is another app.
    auto lookalike = run(tools[0], tools[0].bundleID.toUpper());
    const int fetches = probe->fetches;
    lookalike->stop();
    // The view model is also told of the quit directly, so the comparison of identifiers is tested
    // even if the watch itself ignores the lookalike.
    vm->applicationDidTerminate(tools[0].bundleID.toUpper());
    // One of two instances quits: the tool still runs.
    first->stop();
    // Long enough for a cycle started by mistake to reach its fetch, which the count below would
    // show.
    spin(500);
    EXPECT_EQ(probe->fetches, fetches);

    second->stop();
    ASSERT_TRUE(waitFor([&] { return installedVersion(tools[0]) == QLatin1String("2.0"); }, 30000));
    ASSERT_TRUE(waitIdle(*vm));
    // The last instance's quit gave one cycle; the two quits before it gave none.
    EXPECT_EQ(probe->fetches, fetches + 1);
    EXPECT_TRUE(vm->waitingForQuitAppIDs().isEmpty());
}

TEST_F(SilentUpdatesTest, twoToolsQuittingTogetherGiveOneCycle)
{
    start();
    auto alder = run(tools[0]);
    auto birch = run(tools[1]);
    cycle();
    EXPECT_EQ(vm->waitingForQuitAppIDs(), QSet<QString>({ "alder", "birch" }));
    probe->fetchLatch = std::make_shared<Latch>();
    // Fetches are numbered from 1, so this holds the next one: after the start-up refresh and one
    // cycle, the third. It must be set before either tool stops.
    probe->holdFetch = probe->fetches + 1;
    const int fetches = probe->fetches;
    alder->stop();
    birch->stop();
    ASSERT_TRUE(probe->fetchLatch->waitForArrivals(1, 30000));
    // The second quit's cycle comes while the first one runs, and is dropped.
    spin(400);
    probe->fetchLatch->open();
    ASSERT_TRUE(waitFor([&] { return versions() == QStringList({ "2.0", "2.0", "2.0" }); }, 30000));
    ASSERT_TRUE(waitIdle(*vm));
    // A second quit that was queued instead of dropped would have added another fetch by the time
    // the view model is idle.
    EXPECT_EQ(probe->fetches, fetches + 1);
}

TEST_F(SilentUpdatesTest, switchingSilentUpdatesOffEmptiesTheWaitingList)
{
    start();
    auto alder = run(tools[0]);
    cycle();
    ASSERT_EQ(vm->waitingForQuitAppIDs(), QSet<QString> { "alder" });
    vm->setAutoUpdateEnabled(false);
    EXPECT_TRUE(vm->waitingForQuitAppIDs().isEmpty());
    // Counted after the switch-off, so that only a fetch caused by Alder's quit could change it.
    const int fetches = probe->fetches;
    alder->stop();
    spin(400);
    EXPECT_EQ(probe->fetches, fetches);
}

// ---- The cycle ----------------------------------------------------------------------------------

TEST_F(SilentUpdatesTest, aFailedCatalogCheckEndsTheCycleWithoutATrace)
{
    start();
    // What the start-up refresh left on show is saved here, since the failed check must change
    // neither the message nor the date.
    const QString badge = vm->verificationMessage();
    const auto checked = vm->lastCheckDate();
    studio.server().setStatus(QStringLiteral("/share/catalog.json"), 404);
    cycle();
    EXPECT_TRUE(installed().isEmpty());
    EXPECT_EQ(vm->errorText(), std::nullopt);
    EXPECT_EQ(vm->verificationMessage(), badge);
    EXPECT_TRUE(vm->verifiedEd25519());
    EXPECT_EQ(vm->lastCheckDate(), checked);
    EXPECT_FALSE(vm->isSilentUpdating());
}

// A refresh that answers while a cycle's own check is still on its way (the
// user pressed Refresh, or closed the settings): the cycle does not publish its
// older catalog, but still updates what the catalog now held offers, whether a
// tick or a waiting tool's quit started it.
TEST_F(SilentUpdatesTest, aCycleOvertakenByANewerRefreshStillUpdates)
{
    start();
    auto alder = run(tools[0]);
    cycle();
    ASSERT_EQ(versions(), QStringList({ "1.0", "2.0", "2.0" }));
    ASSERT_EQ(vm->waitingForQuitAppIDs(), QSet<QString> { "alder" });
    // Gives the next cycle work to do: the catalog still offers 2.0 for Birch, and Alder cannot be
    // updated while it runs.
    installCopy(tools[1], QStringLiteral("1.0"));

    const QString catalogPath = QStringLiteral("/share/catalog.json");
    const QByteArray catalog = catalogJSON(offers);
    // Counted at the server, because the test has to know when the cycle's request has arrived
    // there.
    const auto catalogRequests = [&] { return studio.server().requestedPaths().count(catalogPath); };
    // Starts a cycle whose catalog request is held at the server, answers a
    // refresh meanwhile, and lets the cycle run to its end.
    const auto overtake = [&](const std::function<void()>& startCycle) {
        testsupport::Route held;
        held.body = catalog;
        // Must outlast the refresh made below, or the cycle would answer first and the case would
        // not arise.
        held.stallMilliseconds = 4000;
        studio.server().setRoute(catalogPath, held);
        const qsizetype before = catalogRequests();
        startCycle();
        // The route may change only once the cycle's request is in; changed earlier, the cycle
        // would get the quick answer meant for the refresh.
        ASSERT_TRUE(waitFor([&] { return catalogRequests() == before + 1; }, 30000));
        ASSERT_TRUE(vm->isSilentUpdating());
        studio.server().setRoute(catalogPath, testsupport::Route { 200, catalog });
        bool refreshed = false;
        vm->refresh([&refreshed] { refreshed = true; });
        ASSERT_TRUE(waitFor([&] { return refreshed; }, 30000));
        // The refresh answered first: the cycle's check is still held.
        ASSERT_TRUE(vm->isSilentUpdating());
        // Created after the refresh has published its catalog, so any signal counted here would
        // come from the cycle.
        QSignalSpy published(vm.get(), &QuorViewModel::manifestChanged);
        ASSERT_TRUE(waitFor([&] { return !vm->isSilentUpdating(); }, 30000));
        EXPECT_EQ(published.count(), 0);
    };

    // A tick: Birch is updatable again.
    overtake([&] { vm->runSilentUpdateCycle(SilentUpdateTrigger::schedule); });
    EXPECT_EQ(versions(), QStringList({ "1.0", "2.0", "2.0" }));
    // The quit of the waiting Alder.
    overtake([&] { alder->stop(); });
    // Alder's quit started this cycle, and the update went through although the cycle's own
    // catalog was not published.
    EXPECT_EQ(versions(), QStringList({ "2.0", "2.0", "2.0" }));
    EXPECT_TRUE(vm->waitingForQuitAppIDs().isEmpty());
}

TEST_F(SilentUpdatesTest, aFailingToolIsDroppedAndTheNextOneUpdated)
{
    // Only Birch's entry changes. It has to be published again before start(), because SetUp
    // already published the list as it was.
    offers[1].sha256 = QString(64, QLatin1Char('0'));
    studio.publish(offers);
    start();
    vm->rollback(offers[0]); // a banner of the user's own, which the cycle leaves alone
    const auto banner = vm->errorText();
    const auto checked = vm->lastCheckDate();
    // Lets the clock move on, so that the cycle's check date differs from the one just saved.
    spin(20);
    cycle();
    // Birch was tried and failed, and Cedar still had its turn.
    EXPECT_EQ(installed(), QStringList({ "alder", "birch", "cedar" }));
    EXPECT_EQ(versions(), QStringList({ "2.0", "1.0", "2.0" }));
    EXPECT_EQ(vm->errorText(), banner);
    EXPECT_EQ(vm->lastSilentUpdateMessage(), QStringLiteral("Updated Cedar to v2.0"));
    // Here the catalog check itself succeeded, so the date moves, unlike in a cycle whose check
    // fails.
    EXPECT_NE(vm->lastCheckDate(), checked);
    EXPECT_FALSE(vm->isRefreshing());
}

TEST_F(SilentUpdatesTest, cancelDuringTheSecondOfThreeEndsTheCycle)
{
    start();
    probe->installLatch = std::make_shared<Latch>();
    // The second install is Birch's. Once it arrives at the latch, Alder's update is complete and
    // Cedar's has not begun.
    probe->holdInstall = 2;
    vm->runSilentUpdateCycle(SilentUpdateTrigger::schedule);
    ASSERT_TRUE(probe->installLatch->waitForArrivals(1));
    EXPECT_EQ(vm->activeAppID(), QStringLiteral("birch"));
    EXPECT_TRUE(vm->isSilentUpdating());
    // Cancelled while the install is held, so the request is already in place when the latch
    // opens; the other order would let Birch finish first.
    vm->cancelActiveJob();
    probe->installLatch->open();
    ASSERT_TRUE(waitIdle(*vm));
    // Cedar is missing: the cancel ends the whole cycle, not just the tool at work.
    EXPECT_EQ(installed(), QStringList({ "alder", "birch" }));
    EXPECT_EQ(versions(), QStringList({ "2.0", "1.0", "1.0" }));
    EXPECT_FALSE(vm->isSilentUpdating());
    EXPECT_EQ(vm->errorText(), std::nullopt);
    EXPECT_EQ(vm->lastSilentUpdateMessage(), QStringLiteral("Updated Alder to v2.0"));
}

TEST_F(SilentUpdatesTest, reopeningTheAgreementStopsARunningCycle)
{
    start();
    probe->installLatch = std::make_shared<Latch>();
    probe->holdInstall = 1;
    vm->runSilentUpdateCycle(SilentUpdateTrigger::schedule);
    ASSERT_TRUE(probe->installLatch->waitForArrivals(1));
    // The cycle's own status line until the pipeline's replace it.
    EXPECT_EQ(vm->activeStatus(), QStringLiteral("Updating Alder…"));
    // Only the stored value changes and the view model is not told, so the cycle has to read the
    // setting again by itself.
    vm->defaults().setString(QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion), QString());
    probe->installLatch->open();
    ASSERT_TRUE(waitIdle(*vm));
    // The update already begun runs to its end; the setting takes effect before the next tool.
    EXPECT_EQ(installed(), QStringList { "alder" });
    EXPECT_EQ(versions(), QStringList({ "2.0", "1.0", "1.0" }));
}

TEST_F(SilentUpdatesTest, eachUpdateIsNotifiedOnlyWhileNotificationsAreOn)
{
    NotificationServer server({ QStringLiteral("body") });
    ASSERT_TRUE(server.isRegistered());
    QuorStateOptions options = testOptions();
    const QString bundle = testsupport::testRoot() + QStringLiteral("/fixtures/Portal.app");
    testsupport::writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                           testsupport::infoPlistXML(QStringLiteral("com.zarvelline.quor.test")));
    options.appBundlePath = bundle;
    start(options);
    vm->setNotifyOnSilentUpdate(false);
    probe->installLatch = std::make_shared<Latch>();
    // Holding Birch's install gives a fixed point between two updates: Alder's is reported,
    // Birch's is not, and the switch can be turned in between.
    probe->holdInstall = 2;
    vm->runSilentUpdateCycle(SilentUpdateTrigger::schedule);
    ASSERT_TRUE(probe->installLatch->waitForArrivals(1));
    // Off for the first tool: no notification, but the message is set.
    EXPECT_EQ(vm->lastSilentUpdateMessage(), QStringLiteral("Updated Alder to v2.0"));
    vm->setNotifyOnSilentUpdate(true);
    probe->installLatch->open();
    ASSERT_TRUE(waitIdle(*vm));
    ASSERT_TRUE(waitFor([&] { return server.notifications.size() >= 2; }, 10000));
    // Time for a third notification, such as a late one for Alder, to arrive before the count is
    // checked.
    spin(100);
    ASSERT_EQ(server.notifications.size(), 2);
    EXPECT_EQ(server.notifications[0].body, QStringLiteral("Updated Birch to v2.0"));
    EXPECT_EQ(server.notifications[1].body, QStringLiteral("Updated Cedar to v2.0"));
    EXPECT_EQ(vm->lastSilentUpdateMessage(), QStringLiteral("Updated Cedar to v2.0"));
}

TEST_F(SilentUpdatesTest, theStudioKeyIsSentOnlyOnTheStudioChannel)
{
    start();
    vm->setStudioKey(QStringLiteral("studio-key"));
    cycle();
    {
        std::lock_guard guard(probe->lock);
        // The start-up refresh passes the key on every channel; the cycle does not.
        EXPECT_EQ(probe->fetchKeys.last(), QString());
        // One entry for each of the three updates, so the key is checked at the downloads as well
        // as at the catalog fetch.
        EXPECT_EQ(probe->studioKeys, QStringList({ "", "", "" }));
    }

    // The studio channel on the maker's host.
    testsupport::TestServer host(testsupport::TestServer::Tls::localhost);
    // Sends catalog requests for the maker's host to the local TLS server's port.
    testsupport::hooks().catalogHostPort = host.port();
    // The first cycle brought Alder to 2.0; put back to 1.0, it gives the studio channel something
    // to download.
    installCopy(tools[0], QStringLiteral("1.0"));
    CatalogApp entry = offers[0];
    entry.downloadURL = QStringLiteral("https://localhost/packages/Alder-2.0.zip");
    // The same bytes are served and signed; building the JSON a second time for the signature
    // could give a different text.
    const QByteArray catalog = catalogJSON({ entry });
    host.setFile(QStringLiteral("/studio/catalog.json"), catalog);
    host.setFile(QStringLiteral("/studio/catalog.json.sig"), signatureOf(catalog));
    vm->setChannel(QuorChannel::studioPrivate);
    cycle();
    std::lock_guard guard(probe->lock);
    EXPECT_EQ(probe->fetchKeys.last(), QStringLiteral("studio-key"));
    EXPECT_EQ(probe->studioKeys.last(), QStringLiteral("studio-key"));
    // The hooks do not belong to the fixture, so the port is put back by hand.
    testsupport::hooks().catalogHostPort = 0;
}

// ---- Left-over job folders ------------------------------------------------------------------------

namespace {

void setModificationTime(const QString& path, time_t when)
{
    // lutimes acts on a link itself, where utimes would change the folder it points to. Both
    // access and modification time are set.
    const struct timeval times[2] = { { when, 0 }, { when, 0 } };
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), times), 0) << path.toStdString();
}

} // namespace

TEST(LeftOverJobFolders, onlyThisProductsOwnOldFoldersGo)
{
    const QString folder = testsupport::testRoot() + QStringLiteral("/scratch");
    const QString outside = testsupport::testRoot() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    testsupport::writeFile(outside + QStringLiteral("/keep.txt"), "keep");
    const time_t started = ::time(nullptr);
    const time_t old = started - 3600;
    const struct
    {
        // A name matches with one of five prefixes, an underscore and exactly eight upper-case
        // hexadecimal digits. The rows with lower-case letters, seven digits, nine digits or
        // another prefix each miss this by one point and stay.
        QString name;
        // The struct has no name, so the rows reach these constants through the array itself, as
        // rows->folderKind.
        enum
        {
            folderKind,
            fileKind,
            linkKind
        } kind;
        // False puts the payload's time after `started` while its folders look an hour old: such a
        // folder stays, so a sweep cannot go by the outer folder's time alone.
        bool oldContent;
        bool otherOwner;
        bool removed;
    } rows[] = {
        { QStringLiteral("ZarvellineQuor_1A2B3C4D"), rows->folderKind, true, false, true },
        { QStringLiteral("QuorDeltaMake_ABCDEF12"), rows->folderKind, true, false, true },
        { QStringLiteral("QuorDeltaApply_00000000"), rows->folderKind, true, false, true },
        { QStringLiteral("quor_delta_test_DEADBEEF"), rows->folderKind, true, false, true },
        { QStringLiteral("QuorHdiutil_0A1B2C3D"), rows->folderKind, true, false, true },
        { QStringLiteral("ZarvellineQuor_1a2b3c4d"), rows->folderKind, true, false, false },
        { QStringLiteral("ZarvellineQuor_1A2B3C4"), rows->folderKind, true, false, false },
        { QStringLiteral("ZarvellineQuor_1A2B3C4D5"), rows->folderKind, true, false, false },
        { QStringLiteral("Zarvelline_1A2B3C4D"), rows->folderKind, true, false, false },
        { QStringLiteral("ZarvellineQuor_BBBBBBBB"), rows->fileKind, true, false, false },
        { QStringLiteral("ZarvellineQuor_CCCCCCCC"), rows->linkKind, true, false, false },
        { QStringLiteral("ZarvellineQuor_DDDDDDDD"), rows->folderKind, true, true, false },
        { QStringLiteral("ZarvellineQuor_EEEEEEEE"), rows->folderKind, false, false, false },
    };
    bool otherOwnerUnavailable = false;
    for (const auto& row : rows) {
        const QString path = folder + QLatin1Char('/') + row.name;
        switch (row.kind) {
        case rows->folderKind:
            // The files are written before any time is set, because creating an entry renews the
            // modification time of the folder that holds it.
            testsupport::writeFile(path + QStringLiteral("/package/payload.bin"), "data");
            setModificationTime(path + QStringLiteral("/package/payload.bin"),
                                row.oldContent ? old : started + 60);
            setModificationTime(path + QStringLiteral("/package"), old);
            setModificationTime(path, old);
            if (row.otherOwner && ::lchown(QFile::encodeName(path).constData(), 4242, 4242) != 0) {
                // Only root can give a folder away; without that the row has
                // nothing to show, so it stands for an old folder of ours.
                otherOwnerUnavailable = true;
            }
            break;
        case rows->fileKind:
            testsupport::writeFile(path, "a file");
            setModificationTime(path, old);
            break;
        case rows->linkKind:
            QDir().mkpath(folder);
            // The link leads to a folder with a file in it; a sweep that followed the link would
            // delete keep.txt, which is looked for at the end.
            ASSERT_TRUE(QFile::link(outside, path));
            setModificationTime(path, old);
            break;
        }
    }
    QStringList expected;
    for (const auto& row : rows) {
        if (row.removed || (row.otherOwner && otherOwnerUnavailable)) {
            expected.append(row.name);
        }
    }
    QStringList removed = JobFolderCleanup::removeLeftOvers(folder, started);
    removed.sort();
    // Both lists are sorted, since the order in which the sweep meets the folders is not part of
    // the test.
    expected.sort();
    EXPECT_EQ(removed, expected);
    for (const auto& row : rows) {
        if (row.otherOwner && otherOwnerUnavailable) {
            continue;
        }
        // exists() follows a link and would report one with a missing target as gone; isSymLink()
        // looks at the link itself.
        EXPECT_EQ(QFileInfo::exists(folder + QLatin1Char('/') + row.name)
                      || QFileInfo(folder + QLatin1Char('/') + row.name).isSymLink(),
                  !row.removed)
            << row.name.toStdString();
    }
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/keep.txt")));

    const time_t start = JobFolderCleanup::processStartTime();
    // The exact start is not known here, so only a plausible range is checked: not in the future
    // and less than a day ago.
    EXPECT_LE(start, ::time(nullptr));
    EXPECT_GT(start, ::time(nullptr) - 24 * 3600);
}

// ---- A disk-image attach killed at its end ---------------------------------------------------------

namespace {

QStringList workFoldersIn(const QString& folder)
{
    // The filters also take hidden entries, plain files and broken links, so nothing with this
    // prefix goes unnoticed. The result holds names, not paths.
    return QDir(folder).entryList({ QStringLiteral("QuorHdiutil_*") },
                                  QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool ledgerLists(const QString& mountPoint)
{
    return platform::DiskImageLedger::find(mountPoint).has_value();
}

// The stand-in hdiutil attaching `image` at `mountPoint`, with `tmp` as its
// temporary folder and its output into a pipe that is already full: its last
// step, the line that names the attached volume, then blocks until the
// process is killed, after its image went into the ledger.
class BlockedAttach
{
public:
    BlockedAttach(const QString& image, const QString& mountPoint, const QString& tmp)
    {
        int fds[2];
        // O_CLOEXEC keeps both ends out of other programs the test starts; the copy made for the
        // child's standard output does not inherit the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            // ASSERT cannot be used in a constructor. m_pid stays -1, so waitUntilRecorded()
            // returns false at once and the test stops there.
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        // Kept open for the object's whole life: with no reader left, the child's write would fail
        // instead of blocking.
        m_readEnd = fds[0];
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        // The write end is non-blocking only while it is being filled, so the loop ends at the
        // first write that finds no room. With Linux's usual 65536 bytes, sixteen blocks fit and
        // the seventeenth fails. The flag is shared with the child's copy, so it is cleared again;
        // otherwise the child's write would fail at once.
        const std::vector<char> filler(4096, 'x');
        while (::write(fds[1], filler.data(), filler.size()) > 0) { }
        ::fcntl(fds[1], F_SETFL, 0);

        // envp holds pointers into this string and argv holds pointers into `args`, so both must
        // stay unchanged until the spawn.
        std::string tmpSetting = "TMPDIR=" + tmp.toStdString();
        std::vector<char*> envp;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            // An inherited TMPDIR is left out: with two entries of that name, the child could read
            // the old one.
            if (std::strncmp(*entry, "TMPDIR=", 7) != 0) {
                envp.push_back(*entry);
            }
        }
        envp.push_back(tmpSetting.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = { platform::toolPath(platform::Tool::hdiutil).toStdString(),
                                          "attach",
                                          image.toStdString(),
                                          "-nobrowse",
                                          "-readonly",
                                          "-noverify",
                                          "-mountpoint",
                                          mountPoint.toStdString() };
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // From here the child's standard output is the full pipe. The parent closes its own write
        // end after the spawn and keeps only the read end.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns the error number itself and does not report through errno, hence
        // strerror(spawned) below.
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            // After a failed spawn the value of m_pid is not defined, and kill() must not signal a
            // process that is not ours.
            m_pid = -1;
            ADD_FAILURE() << "could not start hdiutil: " << std::strerror(spawned);
        }
    }
    ~BlockedAttach()
    {
        // Killed before the read end closes, as closing it would release the blocked write and let
        // the attach go on.
        kill();
        if (m_readEnd >= 0) {
            ::close(m_readEnd);
        }
    }
    // A copy would signal the same process and close the same descriptor a second time.
    BlockedAttach(const BlockedAttach&) = delete;
    BlockedAttach& operator=(const BlockedAttach&) = delete;

    // Waits until the image is in the ledger; false when the attach ended first.
    bool waitUntilRecorded(const QString& mountPoint)
    {
        // Ends when the ledger line appears or the process does; it has no time limit of its own.
        while (m_pid > 0) {
            if (ledgerLists(mountPoint)) {
                return true;
            }
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // waitpid has collected the process, and its number may be given to another, so
                // kill() must no longer use it.
                m_pid = -1;
                return false;
            }
            ::usleep(20 * 1000);
        }
        return false;
    }

    // Can be called repeatedly: the test calls it first and the destructor again, which then finds
    // m_pid at -1 and does nothing.
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            // SIGKILL gives the tool no chance to tidy up. Waiting for it here means the process
            // is really gone when the next sweep looks.
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    // -1 means there is no child to wait for or to kill.
    pid_t m_pid = -1;
    int m_readEnd = -1;
};

} // namespace

TEST(LeftOverJobFolders, aKilledDiskImageAttachLeavesNoWorkFolderAndNoStaleLedgerLine)
{
    const QString tool = testsupport::BundleBuilder::build(
        testsupport::BundleBuilder::trustedLayout(QStringLiteral("Paxtollen.app"),
                                                  QStringLiteral("com.zarvelline.paxtollen"),
                                                  QStringLiteral("1.0")),
        testsupport::testRoot() + QStringLiteral("/tool"));
    const QString image = testsupport::BundleBuilder::packDiskImage(
        testsupport::testRoot() + QStringLiteral("/package.dmg"), { tool });
    const QString root = QFileInfo(testsupport::testRoot()).canonicalFilePath();
    const struct
    {
        const char* name;
        QString tmp;
        QString mountPoint;
        bool mountPointStays; // else the sweep removes it with its job folder
    } rows[] = {
        { "mount point in a job folder that the kill left behind", root + QStringLiteral("/tmp1"),
          root + QStringLiteral("/tmp1/ZarvellineQuor_0A1B2C3D/mnt"), false },
        { "mount point outside the temporary folder", root + QStringLiteral("/tmp2"),
          root + QStringLiteral("/volumes/mnt"), true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir().mkpath(row.tmp);
        // Creates the parent only. In the first row that is itself a job folder, whose name the
        // sweep recognises.
        QDir().mkpath(QFileInfo(row.mountPoint).absolutePath());
        const time_t started = ::time(nullptr);
        BlockedAttach attach(image, row.mountPoint, row.tmp);
        ASSERT_TRUE(attach.waitUntilRecorded(row.mountPoint));
        const QStringList work = workFoldersIn(row.tmp);
        // Exactly one folder, so work.first() is certain to be the one this attach made.
        ASSERT_EQ(work.size(), 1) << work.join(QLatin1Char(' ')).toStdString();
        const QString workFolder = row.tmp + QLatin1Char('/') + work.first();

        // While the attach lives, its folder stays, however old it looks.
        setModificationTime(workFolder + QStringLiteral("/image"), started - 3600);
        setModificationTime(workFolder, started - 3600);
        // The folder and its image now look an hour older than `started`, so only the living
        // process can keep them from being removed.
        JobFolderCleanup::removeLeftOvers(row.tmp, started);
        EXPECT_EQ(workFoldersIn(row.tmp), work);
        EXPECT_TRUE(ledgerLists(row.mountPoint));

        attach.kill();
        // The kill alone removes neither the folder nor the ledger line, so their absence later is
        // the work of the sweep.
        ASSERT_TRUE(QFileInfo::exists(workFolder));
        ASSERT_TRUE(ledgerLists(row.mountPoint));

        // The start-up sweep after the kill.
        JobFolderCleanup::removeLeftOvers(row.tmp, ::time(nullptr) + 60);
        // The sweep was given a start time a minute ahead, which makes everything in the folder
        // count as old, including what was created a moment ago.
        EXPECT_EQ(workFoldersIn(row.tmp), QStringList());
        // The image lies outside the swept folder and serves the second row too.
        EXPECT_TRUE(QFileInfo::exists(image));
        EXPECT_EQ(QFileInfo::exists(row.mountPoint), row.mountPointStays);
        // The ledger keeps an image a detach can still take away, and only that.
        EXPECT_EQ(ledgerLists(row.mountPoint), row.mountPointStays);
        if (row.mountPointStays) {
            // In the second row the volume outlives both the kill and the sweep; detaching it by
            // its mount point shows that the kept ledger line is still usable.
            EXPECT_EQ(testsupport::run(platform::toolPath(platform::Tool::hdiutil),
                                       { QStringLiteral("detach"), row.mountPoint, QStringLiteral("-force") })
                          .exitCode,
                      0);
            EXPECT_FALSE(QFileInfo::exists(row.mountPoint));
        }
        // Holds for both rows, by the sweep in the first and by the detach in the second, so each
        // row begins with an empty ledger.
        EXPECT_TRUE(platform::DiskImageLedger::attachments().empty());
        EXPECT_EQ(QDir(platform::DiskImageLedger::directory()).entryList({ QStringLiteral("*.modes") }),
                  QStringList());
    }
}
