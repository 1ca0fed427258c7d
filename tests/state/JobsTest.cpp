// The user's jobs against the real engine: fixture tools installed from a
// signed catalog on a studio LAN server on 127.0.0.1, real running tools, and
// a latch only where a job must be held at a chosen point.

#include "StateTestSupport.h"
#include "core/LocalizationKA.h"
#include "platform/RunningApps.h"
#include "state/QuorViewModel.h"
#include "support/QStringPrinter.h"
#include "support/SleepingApp.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <thread>

using namespace statetest;
using testsupport::SleepingApp;

namespace {

// Spells out the English banner in full; several names are passed in already joined with a comma
// and a space.
QString skippedMessage(const QString& names)
{
    return QStringLiteral("Skipped running app(s): ") + names
        + QStringLiteral(". Close them and Quor will update automatically.");
}

// Each test begins with three tools installed at 1.0 and offered at 2.0, so all of them can be
// updated. The view model is not made in SetUp() but in start(), which lets a test first change
// the disk, the catalog or the agreement. The probe records what the engine was asked to do.
class JobsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const Tool& t : tools) {
            installCopy(t, QStringLiteral("1.0"));
            offers.append(studio.offer(t, QStringLiteral("2.0")));
        }
        // Published once all three offers exist, and before any view model loads the catalog.
        studio.publish(offers);
        useLanStudio(studio);
    }

    void start(QuorStateOptions options = testOptions())
    {
        // Replaces whatever engine the options carried. A test that needs an engine of its own
        // therefore calls makeViewModel() directly.
        options.engine = probedEngine(probe);
        vm = makeViewModel(options);
        ASSERT_TRUE(vm->manifest().has_value()) << vm->verificationMessage().toStdString();
        // Keeps only the IDs of tools that became active; the change back to no active tool is
        // left out. The connection ends with the view model that sends the signal.
        QObject::connect(vm.get(), &QuorViewModel::activeAppIDChanged, [this] {
            if (vm->activeAppID()) {
                activeHistory.append(*vm->activeAppID());
            }
        });
    }

    // Returns a copy made under the probe's lock, because the pipeline works on another thread
    // than the test.
    QStringList installed()
    {
        std::lock_guard guard(probe->lock);
        return probe->installedIDs;
    }
    // Read from the installed bundles, not from the view model, and always in the order Alder,
    // Birch, Cedar.
    QStringList versions()
    {
        QStringList list;
        for (const Tool& t : tools) {
            list.append(installedVersion(t));
        }
        return list;
    }
    // The tool running from a copy of its own, as a user would have it open.
    std::unique_ptr<SleepingApp> run(const Tool& t)
    {
        // This is a separate bundle with the same bundle ID as the installed one. Running tools
        // are looked up by that ID, so the copy is enough to make an update of the tool be refused
        // or skipped.
        auto app = std::make_unique<SleepingApp>(makeBundle(t, QStringLiteral("1.0")));
        EXPECT_TRUE(waitFor([&] { return platform::RunningApps::isRunning(t.bundleID); }));
        return app;
    }

    const QList<Tool> tools { tool(QStringLiteral("alder"), QStringLiteral("Alder")),
                              tool(QStringLiteral("birch"), QStringLiteral("Birch")),
                              tool(QStringLiteral("cedar"), QStringLiteral("Cedar")) };
    LanStudio studio;
    QList<CatalogApp> offers;
    std::shared_ptr<EngineProbe> probe = std::make_shared<EngineProbe>();
    std::unique_ptr<QuorViewModel> vm;
    QStringList activeHistory;
};

} // namespace

TEST_F(JobsTest, installPutsTheToolInPlaceAndClearsTheJob)
{
    start();
    QStringList statuses;
    QObject::connect(vm.get(), &QuorViewModel::activeStatusChanged,
                     [&] { statuses.append(vm->activeStatus()); });
    const qint64 tick = vm->installedTick();
    vm->install(offers[0]);
    // No event loop has run since the call, so install() itself takes the job slot. That is what
    // allows a second start to be refused straight away.
    EXPECT_EQ(vm->activeAppID(), QStringLiteral("alder"));
    EXPECT_TRUE(vm->isJobActive());
    ASSERT_TRUE(waitIdle(*vm));
    EXPECT_EQ(versions(), QStringList({ "2.0", "1.0", "1.0" }));
    // Once the job is over, each field that described it is back at its idle value, while the tick
    // has moved by one so that views can read the installed versions again.
    EXPECT_EQ(vm->activeAppID(), std::nullopt);
    EXPECT_EQ(vm->activeStatus(), QString());
    EXPECT_EQ(vm->activeProgress(), 0.0);
    EXPECT_EQ(vm->activeTelemetry(), std::nullopt);
    EXPECT_FALSE(vm->isPaused());
    EXPECT_EQ(vm->errorText(), std::nullopt);
    EXPECT_EQ(vm->installedTick(), tick + 1);
    // The pipeline's own status lines reached the status field on the way.
    EXPECT_TRUE(statuses.contains(QStringLiteral("Verifying SHA-256 checksum…")))
        << statuses.join('|').toStdString();
}

TEST_F(JobsTest, failedAndCancelledInstalls)
{
    // A failure shows the pipeline's text; a running tool is refused by it;
    // a cancellation shows nothing.
    offers[1].sha256 = QString(64, QLatin1Char('0'));
    studio.publish(offers);
    start();
    const qint64 tick = vm->installedTick();

    vm->install(offers[1]);
    ASSERT_TRUE(waitIdle(*vm));
    ASSERT_TRUE(vm->errorText().has_value());
    EXPECT_TRUE(vm->errorText()->startsWith(QStringLiteral("SHA-256 mismatch!")))
        << vm->errorText()->toStdString();
    // A failed single install leaves the tick alone. An update-all run differs: it moves the tick
    // by one even when a tool failed.
    EXPECT_EQ(vm->installedTick(), tick);

    auto running = run(tools[0]);
    vm->install(offers[0]);
    ASSERT_TRUE(waitIdle(*vm));
    EXPECT_EQ(vm->errorText(), QStringLiteral("Please close Alder before updating."));
    // An install never puts a tool on the waiting list.
    EXPECT_TRUE(vm->waitingForQuitAppIDs().isEmpty());
    // Ends the running copy before the next case.
    running.reset();

    probe->installLatch = std::make_shared<Latch>();
    vm->install(offers[2]);
    // Starting a job clears the banner of the one before at once, here the request to close Alder.
    EXPECT_EQ(vm->errorText(), std::nullopt);
    // Waits until the job is really inside the engine, so the cancellation meets a running
    // pipeline and not one about to begin. The latch opens only after the cancel, so the pipeline
    // finds the request when it goes on.
    ASSERT_TRUE(probe->installLatch->waitForArrivals(1));
    vm->cancelActiveJob();
    probe->installLatch->open();
    ASSERT_TRUE(waitIdle(*vm));
    EXPECT_EQ(vm->errorText(), std::nullopt);
    EXPECT_EQ(versions(), QStringList({ "1.0", "1.0", "1.0" }));
    EXPECT_EQ(vm->installedTick(), tick);
}

TEST_F(JobsTest, aJobIsRefusedSilentlyWhileAnotherHoldsTheSlot)
{
    start();
    probe->installLatch = std::make_shared<Latch>();
    vm->install(offers[0]);
    ASSERT_TRUE(probe->installLatch->waitForArrivals(1));
    // The banner of a rollback (which ignores the active job) must survive the refusals.
    vm->rollback(offers[1]);
    ASSERT_EQ(vm->errorText(), QStringLiteral("No rollback backup found."));
    vm->install(offers[1]);
    vm->updateAll();
    // With the agreement accepted, its absence cannot be why the cycle below does not run; the
    // occupied slot is.
    acceptAgreement();
    bool cycleEnded = false;
    vm->runSilentUpdateCycle(SilentUpdateTrigger::schedule, [&] { cycleEnded = true; });
    // A refused cycle calls its completion before it returns, so a caller waiting for the end is
    // not left hanging.
    EXPECT_TRUE(cycleEnded);
    EXPECT_FALSE(vm->isSilentUpdating());
    EXPECT_EQ(vm->activeAppID(), QStringLiteral("alder"));
    EXPECT_EQ(vm->errorText(), QStringLiteral("No rollback backup found."));
    probe->installLatch->open();
    ASSERT_TRUE(waitIdle(*vm));
    // Only the first install reached the engine: the refused jobs were dropped, not queued for
    // later.
    EXPECT_EQ(installed(), QStringList { "alder" });
    EXPECT_EQ(probe->mostRunning, 1);
}

TEST_F(JobsTest, updateAllWithNothingToUpdateDoesNothing)
{
    // Raises the installed copies to the offered version, so the catalog has no update for any of
    // them.
    for (const Tool& t : tools) {
        installCopy(t, QStringLiteral("2.0"));
    }
    start();
    // Used only to put up a banner. If it survives updateAll(), the empty run returned before
    // clearing the error as a real job does.
    vm->rollback(offers[0]);
    const auto banner = vm->errorText();
    ASSERT_TRUE(banner.has_value());
    const qint64 tick = vm->installedTick();
    vm->updateAll();
    EXPECT_FALSE(vm->isJobActive());
    EXPECT_EQ(vm->errorText(), banner);
    EXPECT_EQ(vm->installedTick(), tick);
}

TEST_F(JobsTest, updateAllSkipsRunningToolsAndNamesThem)
{
    // In the row with a failure after a skip, Alder is running and waits, Birch is handed to the
    // engine and fails its checksum, and that ends the walk before Cedar. So installs names Birch
    // alone although all versions stay at 1.0. The empty banner tells the checks below to expect
    // the failure text, which takes the place of the skip message.
    const struct
    {
        const char* name;
        QList<int> running;
        int brokenTool; // -1: none
        QStringList installs;
        QStringList versions;
        QSet<QString> waiting;
        QString banner;
    } rows[] = {
        { "second running",
          { 1 },
          -1,
          { "alder", "cedar" },
          { "2.0", "1.0", "2.0" },
          { "birch" },
          skippedMessage(QStringLiteral("Birch")) },
        { "two running",
          { 0, 2 },
          -1,
          { "birch" },
          { "1.0", "2.0", "1.0" },
          { "alder", "cedar" },
          skippedMessage(QStringLiteral("Alder, Cedar")) },
        { "a failure after a skip", { 0 }, 1, { "birch" }, { "1.0", "1.0", "1.0" }, { "alder" }, QString() },
        { "all running",
          { 0, 1, 2 },
          -1,
          {},
          { "1.0", "1.0", "1.0" },
          { "alder", "birch", "cedar" },
          skippedMessage(QStringLiteral("Alder, Birch, Cedar")) },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The row before may have updated some tools; each row has to start from 1.0 again.
        for (const Tool& t : tools) {
            installCopy(t, QStringLiteral("1.0"));
        }
        // A copy, so the broken checksum does not carry over into the next row.
        QList<CatalogApp> catalog = offers;
        if (row.brokenTool >= 0) {
            catalog[row.brokenTool].sha256 = QString(64, QLatin1Char('0'));
        }
        studio.publish(catalog);
        // A new probe starts its counts and lists afresh. It has to be in place before start(),
        // which builds the engine around it.
        probe = std::make_shared<EngineProbe>();
        activeHistory.clear();
        // Also brings a new view model, so no tool is left waiting from the row before and the
        // catalog just published is the one loaded.
        start();
        std::vector<std::unique_ptr<SleepingApp>> running;
        for (int index : row.running) {
            running.push_back(run(tools[index]));
        }
        const qint64 tick = vm->installedTick();
        vm->updateAll();
        ASSERT_TRUE(waitIdle(*vm));
        EXPECT_EQ(installed(), row.installs);
        EXPECT_EQ(versions(), row.versions);
        EXPECT_EQ(vm->waitingForQuitAppIDs(), row.waiting);
        if (row.banner.isEmpty()) {
            ASSERT_TRUE(vm->errorText().has_value());
            EXPECT_TRUE(vm->errorText()->startsWith(QStringLiteral("SHA-256 mismatch!")));
        } else {
            EXPECT_EQ(vm->errorText(), row.banner);
        }
        // Moves once per run, not once per tool: by one after two installs, after a failure, and
        // even when every tool was skipped.
        EXPECT_EQ(vm->installedTick(), tick + 1);
        EXPECT_EQ(vm->activeAppID(), std::nullopt);
        // A skipped tool is not shown as the active one, not even briefly; with all three running
        // the history stays empty.
        if (row.installs.isEmpty()) {
            EXPECT_TRUE(activeHistory.isEmpty()) << activeHistory.join(',').toStdString();
        }
        EXPECT_EQ(probe->mostRunning, row.installs.isEmpty() ? 0 : 1);
    }
}

TEST_F(JobsTest, skippedMessageInEachLanguage)
{
    start();
    auto running = run(tools[1]);
    const QString english = skippedMessage(QStringLiteral("Birch"));
    const struct
    {
        AppLanguage language;
        QString banner;
    } rows[] = {
        { AppLanguage::ru,
          QStringLiteral("Пропущены запущенные утилиты: Birch. Закройте их — Quor обновит их "
                         "автоматически.") },
        { AppLanguage::ka, LocalizationKA::translate(english) },
    };
    // The Georgian banner is expected to be the translation of the complete English sentence,
    // names included, whereas the Russian one has a wording of its own.
    for (const auto& row : rows) {
        // Puts back the tools that the first language's run updated, so both languages go through
        // the same run.
        for (const Tool& t : tools) {
            installCopy(t, QStringLiteral("1.0"));
        }
        LanguageGuard language(row.language);
        vm->updateAll();
        ASSERT_TRUE(waitIdle(*vm));
        EXPECT_EQ(vm->errorText(), row.banner);
    }
    // Were the translation to hand back its input, the Georgian row above would pass with an
    // English banner; this rules that out.
    EXPECT_NE(LocalizationKA::translate(english), english);
}

TEST_F(JobsTest, cancelDuringTheSecondOfThreeStopsTheRun)
{
    start();
    probe->installLatch = std::make_shared<Latch>();
    // Lets the first install through and holds the second, so Alder is finished and Birch is under
    // way when the cancel comes.
    probe->holdInstall = 2;
    const qint64 tick = vm->installedTick();
    vm->updateAll();
    ASSERT_TRUE(probe->installLatch->waitForArrivals(1));
    EXPECT_EQ(vm->activeAppID(), QStringLiteral("birch"));
    vm->cancelActiveJob();
    probe->installLatch->open();
    ASSERT_TRUE(waitIdle(*vm));
    // Birch reached the engine but keeps version 1.0, and Cedar is not tried at all. Alder's
    // finished update stays in place: cancelling a run undoes nothing.
    EXPECT_EQ(installed(), QStringList({ "alder", "birch" }));
    EXPECT_EQ(versions(), QStringList({ "2.0", "1.0", "1.0" }));
    EXPECT_EQ(vm->errorText(), std::nullopt);
    EXPECT_EQ(vm->installedTick(), tick + 1);
}

TEST_F(JobsTest, onlyOnePipelineRunsWhateverIsStartedDuringAnotherJob)
{
    acceptAgreement();
    start();
    // Each row starts one kind of job and holds it halfway; the loop then tries to start the other
    // kinds on top of it.
    const struct
    {
        const char* name;
        std::function<void()> begin;
        // Held: the fetch of a silent cycle, else the first install.
        bool holdFetch;
    } rows[] = {
        { "a silent cycle awaiting its catalog",
          [this] { vm->runSilentUpdateCycle(SilentUpdateTrigger::schedule); }, true },
        { "an update-all run", [this] { vm->updateAll(); }, false },
        { "a card install", [this] { vm->install(offers[0]); }, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const Tool& t : tools) {
            installCopy(t, QStringLiteral("1.0"));
        }
        auto latch = std::make_shared<Latch>();
        probe->fetchLatch = row.holdFetch ? latch : nullptr;
        probe->holdFetch = row.holdFetch ? 0 : -1;
        probe->installLatch = row.holdFetch ? nullptr : latch;
        // The probe goes on counting from row to row, so the call to hold is given relative to the
        // present count. If three installs have been made so far, call 4 is the one held.
        probe->holdInstall = row.holdFetch ? -1 : probe->installs + 1;
        // Taken before the job begins, as the checks below look at what this row added and not at
        // the running totals.
        const int installsBefore = probe->installs;
        const int fetchesBefore = probe->fetches;
        row.begin();
        ASSERT_TRUE(latch->waitForArrivals(1));
        const auto fieldsBefore = vm->activeAppID();
        // Everything a user or a trigger could start meanwhile.
        vm->install(offers[2]);
        vm->updateAll();
        vm->runSilentUpdateCycle(SilentUpdateTrigger::appQuit);
        // The refused starts may not touch what the held job shows, whether or not it has a tool
        // active yet.
        EXPECT_EQ(vm->activeAppID(), fieldsBefore);
        EXPECT_TRUE(vm->isJobActive());
        latch->open();
        ASSERT_TRUE(waitIdle(*vm));
        EXPECT_EQ(probe->mostRunning, 1);
        // Only the silent cycle fetches a catalog. The cycle tried during the hold would show up
        // here as one fetch more.
        EXPECT_EQ(probe->fetches - fetchesBefore, row.holdFetch ? 1 : 0);
        // A card install handles its one tool, while the two other jobs go on through all three.
        // The name is compared as a std::string so that the text counts, not the pointer.
        const int expectedInstalls = row.name == std::string("a card install") ? 1 : 3;
        EXPECT_EQ(probe->installs - installsBefore, expectedInstalls);
        probe->fetchLatch.reset();
        probe->installLatch.reset();
    }
}

TEST_F(JobsTest, callbacksOfAnEndedJobNeverWriteTheNextOne)
{
    // The first job's pipeline keeps its callbacks and calls them after it
    // has ended, while the second job runs: a stale progress, status or sample.
    InstallerEngine::StatusCallback staleStatus;
    InstallerEngine::ProgressCallback staleProgress;
    InstallerEngine::TelemetryCallback staleTelemetry;
    auto latch = std::make_shared<Latch>();
    QuorStateOptions options = testOptions();
    start(options);
    QuorEngineCalls calls = probedEngine(probe);
    int call = 0;
    // Only the catalog fetch is taken from the probed engine; the install is replaced by the
    // function below, which decides when a job ends and who keeps its callbacks.
    options.engine.fetchVerifiedManifest = calls.fetchVerifiedManifest;
    options.engine.installOrUpdate =
        [&, latch](const CatalogApp&, QuorChannel, const QString&, const QString&, const QString&,
                   const std::shared_ptr<QuorJobController>&, const InstallerEngine::StatusCallback& onStatus,
                   const InstallerEngine::ProgressCallback& onProgress,
                   const InstallerEngine::TelemetryCallback& onTelemetry) {
            // The first job returns at once, so it ends as a success although nothing was
            // installed, and leaves its three callbacks behind. The second one stays in the latch
            // and reports nothing.
            if (++call == 1) {
                staleStatus = onStatus;
                staleProgress = onProgress;
                staleTelemetry = onTelemetry;
                return;
            }
            latch->wait();
        };
    // The model made by start() is bound to the probed engine, so it is dropped and a new one is
    // made with the replaced calls.
    vm.reset();
    vm = makeViewModel(options);
    vm->install(offers[0]);
    ASSERT_TRUE(waitIdle(*vm));
    vm->install(offers[1]);
    ASSERT_TRUE(latch->waitForArrivals(1));
    // Called from a thread other than the main one, as a pipeline would do.
    std::thread late([&] {
        staleStatus(LocalizedText(QStringLiteral("Installing Alder…")));
        staleProgress(0.9);
        DownloadTelemetry sample;
        sample.isPaused = true;
        staleTelemetry(sample);
    });
    late.join();
    // After the join the calls have been made, but what they pass to the main thread may still be
    // queued. Turning the loop delivers it, so a stale value would have shown by now.
    spin(200);
    EXPECT_EQ(vm->activeAppID(), QStringLiteral("birch"));
    // These are the values a job starts with. The second job has reported nothing, so anything
    // else here would come from the first one.
    EXPECT_EQ(vm->activeStatus(), QString());
    EXPECT_EQ(vm->activeProgress(), 0.0);
    EXPECT_EQ(vm->activeTelemetry(), std::nullopt);
    EXPECT_FALSE(vm->isPaused());
    latch->open();
    ASSERT_TRUE(waitIdle(*vm));
}

TEST_F(JobsTest, pauseAndResumeShowWhatTheControllerDid)
{
    // A package that trickles in, so the job is still downloading when paused.
    const QString path = QStringLiteral("/share/downloads/Alder-2.0.zip");
    testsupport::Route slow;
    slow.body = testsupport::readFile(testsupport::testRoot() + QStringLiteral("/fixtures/lan1") + path);
    ASSERT_FALSE(slow.body.isEmpty());
    // At 2048 bytes every 30 milliseconds the package comes at no more than about 68 KB a second,
    // which leaves time to pause in the middle.
    slow.chunkBytes = 2048;
    slow.chunkDelayMilliseconds = 30;
    // Range support together with a stable ETag lets a resumed download ask for the remaining
    // bytes of the same file.
    slow.ranges = true;
    slow.headers = { { "ETag", "\"alder-2.0\"" } };
    studio.server().setRoute(path, slow);
    start();

    vm->pauseActiveJob(); // no job: nothing
    EXPECT_FALSE(vm->isPaused());
    vm->install(offers[0]);
    // The first sample shows that the download is under way, and only then is the job expected to
    // be pausable.
    ASSERT_TRUE(waitFor([&] { return vm->activeTelemetry().has_value(); }));
    EXPECT_TRUE(vm->canPauseActiveJob());
    vm->pauseActiveJob();
    EXPECT_TRUE(vm->isPaused());
    // The flag above is set within the call, while the sample that confirms the pause comes later
    // from the pipeline and has to be waited for.
    ASSERT_TRUE(waitFor([&] { return vm->activeTelemetry() && vm->activeTelemetry()->isPaused; }));
    vm->togglePauseActiveJob();
    EXPECT_FALSE(vm->isPaused());
    // A cancelled job ignores a pause: it is not shown as paused.
    vm->cancelActiveJob();
    vm->pauseActiveJob();
    EXPECT_FALSE(vm->isPaused());
    ASSERT_TRUE(waitIdle(*vm));
    EXPECT_EQ(vm->errorText(), std::nullopt);
    EXPECT_EQ(versions(), QStringList({ "1.0", "1.0", "1.0" }));
}

TEST_F(JobsTest, theStudioKeyGoesToThePipelineOnlyOnTheStudioChannel)
{
    start();
    vm->setStudioKey(QStringLiteral("studio-key"));
    // The key is already set, yet on the LAN channel the engine is handed an empty one; only after
    // the switch to the studio channel does it get the real one.
    vm->install(offers[0]);
    ASSERT_TRUE(waitIdle(*vm));
    vm->setChannel(QuorChannel::studioPrivate);
    vm->install(offers[1]);
    ASSERT_TRUE(waitIdle(*vm));
    std::lock_guard guard(probe->lock);
    EXPECT_EQ(probe->studioKeys, QStringList({ "", "studio-key" }));
}

TEST_F(JobsTest, rollbackSwapsBackAndReportsAMissingCopy)
{
    start();
    vm->rollback(offers[0]);
    EXPECT_EQ(vm->errorText(), QStringLiteral("No rollback backup found."));
    {
        // Limited to this block, so the rest of the test does not run in Russian.
        LanguageGuard russian(AppLanguage::ru);
        vm->rollback(offers[0]);
        EXPECT_EQ(vm->errorText(), QStringLiteral("Резервная копия для отката не найдена."));
    }
    // The update keeps the replaced 1.0 as the rollback copy that the checks below depend on.
    vm->install(offers[0]);
    ASSERT_TRUE(waitIdle(*vm));
    EXPECT_TRUE(QuorViewModel::hasRollback(offers[0]));
    // Birch has no copy to go back to, so this puts up a banner again. The rollback of Alder that
    // follows must then clear it.
    vm->rollback(offers[1]);
    ASSERT_TRUE(vm->errorText().has_value());
    const qint64 tick = vm->installedTick();
    vm->rollback(offers[0]);
    // No wait is needed: a rollback does its work within the call, so the banner, the version on
    // disk and the tick are settled here.
    EXPECT_EQ(vm->errorText(), std::nullopt);
    EXPECT_EQ(installedVersion(tools[0]), QStringLiteral("1.0"));
    EXPECT_EQ(vm->installedTick(), tick + 1);
}

TEST(OpenApp, runsTheInstalledExecutableOnly)
{
    const Tool t = tool(QStringLiteral("opener"), QStringLiteral("Opener"));
    CatalogApp app;
    app.id = t.id;
    app.name = t.name;
    app.bundleID = t.bundleID;
    app.appBundleName = t.bundleName;
    const QString marker = testsupport::testRoot() + QStringLiteral("/opened");
    // The executable is the same in both cases; only the name written into Info.plist differs. The
    // script writes its own path into the marker, so the marker's existence proves that it ran.
    const auto writeBundle = [&](const QString& executableName) {
        testsupport::writeFile(installedPath(t) + QStringLiteral("/Contents/Info.plist"),
                               testsupport::infoPlistXML(t.bundleID, QStringLiteral("1.0"), executableName));
        const QString exe = installedPath(t) + QStringLiteral("/Contents/MacOS/Opener");
        testsupport::writeFile(exe, "#!/bin/sh\necho \"$0\" >" + marker.toUtf8() + "\n");
        // Without the execute permission the script could not be started, and the first half of
        // the test would pass for the wrong reason.
        QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    auto vm = makeViewModel();

    vm->openApp(app); // not installed: nothing
    // The path leads back to the very executable that exists, so if it were followed, the marker
    // would appear.
    writeBundle(QStringLiteral("../MacOS/Opener")); // an executable name that is a path: refused
    vm->openApp(app);
    // A process starts on its own time, so the absence of the marker says something only after a
    // pause.
    spin(300);
    EXPECT_FALSE(QFile::exists(marker));

    writeBundle(QStringLiteral("Opener"));
    vm->openApp(app);
    EXPECT_TRUE(waitFor([&] { return QFile::exists(marker); }, 10000));
}

TEST_F(JobsTest, aJobThatOutlivesTheStateObjectEndsQuietly)
{
    // Quitting neither waits for a running job nor cancels it; its late
    // callbacks and result must not reach the object that is gone.
    start();
    probe->installLatch = std::make_shared<Latch>();
    vm->install(offers[0]);
    ASSERT_TRUE(probe->installLatch->waitForArrivals(1));
    // Destroys the view model while its job is held inside the engine, so whatever the job reports
    // from here on finds no receiver.
    vm.reset();
    probe->installLatch->open();
    // With no view model left to ask, the probe has to tell when the engine call is over.
    ASSERT_TRUE(waitFor([&] { return probe->running == 0; }));
    spin(200);
    // The work itself is not lost: the update is completed on disk although nobody is there to
    // hear of it.
    EXPECT_EQ(installedVersion(tools[0]), QStringLiteral("2.0"));
}

TEST_F(JobsTest, aSuccessfulInstallTakesTheToolOffTheWaitingList)
{
    start();
    auto running = run(tools[1]);
    // Puts Birch on the waiting list, the state that the single install below has to clear.
    vm->updateAll();
    ASSERT_TRUE(waitIdle(*vm));
    ASSERT_EQ(vm->waitingForQuitAppIDs(), QSet<QString> { "birch" });
    // The copy has to end first; while it runs, the install would be refused with the request to
    // close the tool.
    running.reset();
    vm->install(offers[1]);
    ASSERT_TRUE(waitIdle(*vm));
    EXPECT_TRUE(vm->waitingForQuitAppIDs().isEmpty());
    EXPECT_EQ(installedVersion(tools[1]), QStringLiteral("2.0"));
}

TEST_F(JobsTest, samplesSetThePauseFlagAndAbsentOnesKeepIt)
{
    // The pipeline reports from its own thread; held here so the test decides what it says.
    auto latch = std::make_shared<Latch>();
    auto reported = std::make_shared<Latch>();
    // start() is not used in this test, as it would replace the engine set here.
    QuorStateOptions options = testOptions();
    options.engine.installOrUpdate
        = [latch, reported](const CatalogApp&, QuorChannel, const QString&, const QString&, const QString&,
                            const std::shared_ptr<QuorJobController>&,
                            const InstallerEngine::StatusCallback& onStatus,
                            const InstallerEngine::ProgressCallback& onProgress,
                            const InstallerEngine::TelemetryCallback& onTelemetry) {
              DownloadTelemetry sample;
              sample.isPaused = true;
              sample.downloadedBytes = 1000;
              onProgress(0.3);
              onTelemetry(sample);
              // An absent sample removes the figures but says nothing about a pause, so the flag
              // from the sample before stays set.
              onTelemetry(std::nullopt);
              // Sent last on purpose: once this text shows, the progress and the samples sent
              // before it have been delivered too.
              onStatus(LocalizedText(QStringLiteral("Verifying SHA-256 checksum…")));
              reported->open();
              latch->wait();
          };
    vm = makeViewModel(options);
    vm->install(offers[0]);
    // Blocks the main thread without turning its loop, so the callbacks have to return without
    // waiting for that thread; their values arrive in the wait that follows.
    reported->wait();
    ASSERT_TRUE(waitFor([&] { return vm->activeStatus() == QStringLiteral("Verifying SHA-256 checksum…"); }));
    EXPECT_TRUE(vm->isPaused());
    EXPECT_EQ(vm->activeTelemetry(), std::nullopt);
    EXPECT_EQ(vm->activeProgress(), 0.3);
    // Without a sample there is no download to pause, even though the job is still active.
    EXPECT_FALSE(vm->canPauseActiveJob());
    latch->open();
    ASSERT_TRUE(waitIdle(*vm));
    // The end of the job clears the flag, so the next one does not begin as paused.
    EXPECT_FALSE(vm->isPaused());
}
