// The walk of update-all and the silent cycle on its own: real running tools
// (copies of /bin/sleep inside their bundles), a step that records what it was
// handed and ends on the next turn of the event loop, as a pipeline would.

#include "StateTestSupport.h"
#include "platform/RunningApps.h"
#include "state/QuorJobRunner.h"
#include "support/QStringPrinter.h"
#include "support/SleepingApp.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

using namespace statetest;
using testsupport::SleepingApp;

namespace {

// Keeps three parallel lists, so that one index means the same tool in tools, apps and bundles: 0
// is Ash, 1 Beech, 2 Cypress. The test tables name tools by these indices.
class JobRunnerTest : public ::testing::Test
{
protected:
    JobRunnerTest()
    {
        // The tools list has its initialiser at its declaration, so it is already filled when this
        // body runs.
        for (const Tool& t : tools) {
            CatalogApp app;
            app.id = t.id;
            app.name = t.name;
            app.bundleID = t.bundleID;
            apps.append(app);
            const QString bundle = testsupport::testRoot() + QStringLiteral("/runner/") + t.bundleName;
            testsupport::writeSleepingBundle(bundle, t.bundleID);
            bundles.append(bundle);
        }
    }

    // The caller keeps the returned handle for as long as the tool has to count as running.
    std::unique_ptr<SleepingApp> run(int index)
    {
        auto app = std::make_unique<SleepingApp>(bundles.at(index));
        // A started process is not seen at once. Without this wait the walk could reach the tool
        // too early and update it instead of skipping it.
        EXPECT_TRUE(waitFor([&] { return platform::RunningApps::isRunning(tools.at(index).bundleID); }));
        return app;
    }

    // Turns table indices into a set of IDs, the form in which the runner reports its waiting
    // list; order plays no part in the comparison.
    QSet<QString> ids(const QList<int>& indices) const
    {
        QSet<QString> set;
        for (int index : indices) {
            set.insert(tools.at(index).id);
        }
        return set;
    }

    const QList<Tool> tools { tool(QStringLiteral("ash"), QStringLiteral("Ash")),
                              tool(QStringLiteral("beech"), QStringLiteral("Beech")),
                              tool(QStringLiteral("cypress"), QStringLiteral("Cypress")) };
    QList<CatalogApp> apps;
    QStringList bundles;
};

} // namespace

TEST_F(JobRunnerTest, walksSkipsRunningToolsAndStops)
{
    // Fields left out of a row keep their defaults: an empty list expects nothing, and -1 matches
    // no tool index. Designated initialisers must follow the order of declaration, so a new field
    // has to go in the same place in both. Note that started holds IDs and skipped holds display
    // names.
    struct Row
    {
        const char* name;
        QList<int> running;
        QList<int> waitingBefore;
        // The step of this tool asks for a stop (the cancel button during its update).
        int stopDuring = -1;
        // The step of this tool ends the walk (a failed update-all tool).
        int endAfter = -1;
        // The walk's own test allows this many tools (-1: no test).
        int mayGoOnFor = -1;
        bool stopBefore = false;
        QStringList started;
        QStringList skipped;
        QList<int> waitingAfter;
        // Each started tool's waiting list at the moment its step began.
        QList<QList<int>> waitingAtStart;
    };
    // Take the row where a waiting tool still runs: Ash and Cypress wait and Ash is running. Ash
    // is skipped and stays on the list, Beech starts with { 0, 2 } waiting, and Cypress leaves the
    // list before its own step begins, which therefore sees { 0 }.
    const QList<Row> rows {
        { .name = "every tool updated in order",
          .started = { "ash", "beech", "cypress" },
          .waitingAtStart = { {}, {}, {} } },
        { .name = "a running tool is skipped and waits",
          .running = { 1 },
          .started = { "ash", "cypress" },
          .skipped = { "Beech" },
          .waitingAfter = { 1 },
          .waitingAtStart = { {}, { 1 } } },
        { .name = "every tool running",
          .running = { 0, 1, 2 },
          .skipped = { "Ash", "Beech", "Cypress" },
          .waitingAfter = { 0, 1, 2 } },
        { .name = "a tool leaves the waiting list as its update starts",
          .waitingBefore = { 0, 2 },
          .started = { "ash", "beech", "cypress" },
          .waitingAtStart = { { 2 }, { 2 }, {} } },
        { .name = "a waiting tool still running stays waiting",
          .running = { 0 },
          .waitingBefore = { 0, 2 },
          .started = { "beech", "cypress" },
          .skipped = { "Ash" },
          .waitingAfter = { 0 },
          .waitingAtStart = { { 0, 2 }, { 0 } } },
        { .name = "a stop during the second tool ends the walk after it",
          .waitingBefore = { 2 },
          .stopDuring = 1,
          .started = { "ash", "beech" },
          .waitingAfter = { 2 },
          .waitingAtStart = { { 2 }, { 2 } } },
        { .name = "a stop during the tool after a skipped one",
          .running = { 0 },
          .stopDuring = 1,
          .started = { "beech" },
          .skipped = { "Ash" },
          .waitingAfter = { 0 },
          .waitingAtStart = { { 0 } } },
        { .name = "a stop before the walk starts nothing", .running = { 1 }, .stopBefore = true },
        { .name = "a step that ends the walk",
          .waitingBefore = { 1, 2 },
          .endAfter = 0,
          .started = { "ash" },
          .waitingAfter = { 1, 2 },
          .waitingAtStart = { { 1, 2 } } },
        { .name = "the walk's own test ends it",
          .running = { 0 },
          .mayGoOnFor = 2,
          .started = { "beech" },
          .skipped = { "Ash" },
          .waitingAfter = { 0 },
          .waitingAtStart = { { 0 } } },
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared inside the loop, so the processes of one row are let go before the next row
        // starts its own.
        std::vector<std::unique_ptr<SleepingApp>> running;
        for (int index : row.running) {
            running.push_back(run(index));
        }

        QuorJobRunner runner;
        // Done before the spy exists, so these edits do not count towards the total checked at the
        // end of the row.
        for (int index : row.waitingBefore) {
            runner.setWaiting(tools.at(index).id, true);
        }
        QSignalSpy waitingChanged(&runner, &QuorJobRunner::waitingChanged);
        // A stop requested before the walk must still hold once it begins. That row has Beech
        // running, yet expects it neither skipped nor put on the waiting list, so the stop is
        // looked at before the tool is.
        if (row.stopBefore) {
            runner.requestStop();
        }

        QStringList started;
        QList<QSet<QString>> waitingAtStart;
        int asked = 0;
        int ends = 0;
        QStringList skipped;
        const auto step = [&](const CatalogApp& app, const QuorJobRunner::StepEnded& ended) {
            const int index = int(apps.indexOf(app));
            started.append(app.id);
            // Recorded as the step begins, which shows that the runner takes the tool off the list
            // before it hands it over.
            waitingAtStart.append(runner.waitingAppIDs());
            // The step still ends normally with nextTool, so it is the stop request alone that
            // keeps the following tool from starting.
            if (index == row.stopDuring) {
                runner.requestStop();
            }
            const auto after = index == row.endAfter ? QuorJobRunner::AfterStep::endWalk
                                                     : QuorJobRunner::AfterStep::nextTool;
            // Ending on a later turn of the loop means the step has returned by then, so the
            // callback and the outcome are captured by value. With the runner as context object,
            // the timer does nothing once the runner is gone.
            QTimer::singleShot(0, &runner, [ended, after] { ended(after); });
        };
        std::function<bool()> mayGoOn;
        if (row.mayGoOnFor >= 0) {
            // Asked once for each tool reached, skipped ones included. With a limit of 2 and Ash
            // running, Ash uses the first yes and Beech the second; the third question gets a no,
            // so Cypress is not started.
            mayGoOn = [&] { return asked++ < row.mayGoOnFor; };
        }
        runner.walk(
            apps, step,
            [&](const QStringList& names) {
                ++ends;
                skipped = names;
            },
            mayGoOn);
        ASSERT_TRUE(waitFor([&] { return ends > 0; }));
        // Gives a wrongly repeated end callback time to arrive, so that the count of exactly one
        // means something.
        spin(50);

        EXPECT_EQ(ends, 1);
        EXPECT_EQ(started, row.started);
        EXPECT_EQ(skipped, row.skipped);
        EXPECT_EQ(runner.waitingAppIDs(), ids(row.waitingAfter));
        // Asserted rather than expected, because the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(waitingAtStart.size(), row.waitingAtStart.size());
        for (qsizetype i = 0; i < waitingAtStart.size(); ++i) {
            EXPECT_EQ(waitingAtStart.at(i), ids(row.waitingAtStart.at(i))) << "step " << i;
        }
        // Every tool reached edits the list once and publishes it, also when
        // the edit leaves the list as it was.
        EXPECT_EQ(waitingChanged.count(), started.size() + skipped.size());
    }
}

TEST_F(JobRunnerTest, waitingListEditsArePublishedEachTime)
{
    QuorJobRunner runner;
    QSignalSpy waitingChanged(&runner, &QuorJobRunner::waitingChanged);

    // Six calls follow in this test and six signals are expected. The second adding of Beech and
    // the removal of Cypress, which is not on the list, leave it unchanged but are published as
    // well.
    runner.setWaiting(QStringLiteral("ash"), true);
    runner.setWaiting(QStringLiteral("beech"), true);
    runner.setWaiting(QStringLiteral("beech"), true);
    EXPECT_EQ(runner.waitingAppIDs(), ids({ 0, 1 }));

    // A catalog check keeps only the waiting tools that are still updatable.
    runner.keepWaitingAmong({ apps.at(1), apps.at(2) });
    // Filtering only takes away: Ash goes, Beech stays, and Cypress is not added although it was
    // among the tools allowed.
    EXPECT_EQ(runner.waitingAppIDs(), ids({ 1 }));

    runner.setWaiting(QStringLiteral("cypress"), false);
    EXPECT_EQ(runner.waitingAppIDs(), ids({ 1 }));

    runner.clearWaiting();
    EXPECT_TRUE(runner.waitingAppIDs().isEmpty());
    EXPECT_EQ(waitingChanged.count(), 6);
}
