/*
 * Checks how the job controller passes pause, resume and cancel on to a download and to a running
 * tool. A counting download records what reaches it, and its hooks let a test look at the
 * controller in the middle of a call; the tool is a real sleep process that ends early only if it
 * is signalled. Together the tests fix the rules that a repeated request is not passed on twice,
 * that cancel is final, and that the controller does not own the download, so each test has to
 * keep its own reference.
 */
#include "ToolRunProbe.h"
#include "core/QuorJobController.h"
#include "platform/Process.h"
#include "platform/RunningApps.h"
#include "support/QStringPrinter.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The download interface itself, counting what reaches it.
class CountingDownload : public QuorActiveDownload
{
public:
    // The hook runs inside the controller's call, after counting, so a test can call back into the
    // controller at that very moment.
    void pauseDownload() override
    {
        ++pauses;
        if (onPause) {
            onPause();
        }
    }
    void resumeDownload() override { ++resumes; }
    void cancelDownload() override
    {
        ++cancels;
        if (onCancel) {
            onCancel();
        }
    }

    int pauses = 0;
    int resumes = 0;
    int cancels = 0;
    // Both hooks are optional. An empty std::function throws when called, which is why each use
    // tests it first.
    std::function<void()> onPause;
    std::function<void()> onCancel;
};

// Gives the three requests a value, so a table row can hold a whole sequence of them as data.
enum class Op
{
    pause,
    resume,
    cancel
};

void apply(QuorJobController& controller, Op op)
{
    switch (op) {
    case Op::pause:
        controller.pause();
        break;
    case Op::resume:
        controller.resume();
        break;
    case Op::cancel:
        controller.cancel();
        break;
    }
}

} // namespace

// Each row plays a sequence on a new controller, then checks both the final flags and how many
// calls got through to the download.
TEST(JobController, stateTable)
{
    struct Row
    {
        const char* name;
        std::vector<Op> ops;
        bool paused;
        bool cancelled;
        int pauses;
        int resumes;
        int cancels;
    };
    using enum Op;
    // Only a real change of state is passed on: a second pause or a resume while running leaves
    // the counts alone. Cancel clears the paused flag and ends everything, so with cancel, pause,
    // resume the download sees one cancel and nothing else, and the job does not become paused.
    const Row rows[] = {
        { "fresh", {}, false, false, 0, 0, 0 },
        { "pause", { pause }, true, false, 1, 0, 0 },
        { "pause while paused", { pause, pause }, true, false, 1, 0, 0 },
        { "resume while running", { resume }, false, false, 0, 0, 0 },
        { "pause, resume", { pause, resume }, false, false, 1, 1, 0 },
        { "resume twice", { pause, resume, resume }, false, false, 1, 1, 0 },
        { "pause again", { pause, resume, pause }, true, false, 2, 1, 0 },
        { "cancel", { cancel }, false, true, 0, 0, 1 },
        { "cancel twice", { cancel, cancel }, false, true, 0, 0, 1 },
        { "cancel while paused", { pause, cancel }, false, true, 1, 0, 1 },
        { "pause and resume after cancel", { cancel, pause, resume }, false, true, 0, 0, 1 },
        { "resume after paused cancel", { pause, cancel, resume }, false, true, 1, 0, 1 },
    };
    for (const Row& row : rows) {
        QuorJobController controller;
        // This local pointer keeps the download alive for the whole row; the controller's own
        // reference would not.
        auto download = std::make_shared<CountingDownload>();
        controller.setDelegate(download);
        for (Op op : row.ops) {
            apply(controller, op);
        }
        EXPECT_EQ(controller.isPaused(), row.paused) << row.name;
        EXPECT_EQ(controller.isCancelled(), row.cancelled) << row.name;
        EXPECT_EQ(download->pauses, row.pauses) << row.name;
        EXPECT_EQ(download->resumes, row.resumes) << row.name;
        EXPECT_EQ(download->cancels, row.cancels) << row.name;
    }
}

// The flags belong to the controller, so they must change even when no download has been set yet.
TEST(JobController, flagsChangeWithoutADownload)
{
    QuorJobController controller;
    controller.pause();
    EXPECT_TRUE(controller.isPaused());
    controller.resume();
    EXPECT_FALSE(controller.isPaused());
    controller.cancel();
    EXPECT_TRUE(controller.isCancelled());
}

// Resume data is handed out at most once, so the same partial download cannot be continued twice.
TEST(JobController, resumeDataIsTakenOnceAndDroppedByCancel)
{
    QuorJobController controller;
    EXPECT_EQ(controller.takeResumeData(), std::nullopt);
    controller.storeResumeData(QByteArray("partial"));
    EXPECT_EQ(controller.takeResumeData(), QByteArray("partial"));
    EXPECT_EQ(controller.takeResumeData(), std::nullopt);

    controller.storeResumeData(QByteArray("first"));
    controller.storeResumeData(QByteArray("second"));
    // Storing replaces what was there, and storing nothing clears it. Neither "first" nor "second"
    // may come back afterwards.
    controller.storeResumeData(std::nullopt);
    EXPECT_EQ(controller.takeResumeData(), std::nullopt);

    // Cancelling a paused job must also discard its resume data, otherwise a cancelled download
    // could be picked up again.
    controller.pause();
    controller.storeResumeData(QByteArray("kept by the pause"));
    controller.cancel();
    EXPECT_FALSE(controller.isPaused());
    EXPECT_EQ(controller.takeResumeData(), std::nullopt);
}

TEST(JobController, holdsTheDownloadWeakly)
{
    QuorJobController controller;
    auto download = std::make_shared<CountingDownload>();
    std::weak_ptr<CountingDownload> watch = download;
    controller.setDelegate(download);
    download.reset();
    // The local pointer was the only owner, so the watch expires at once unless the controller
    // holds a strong reference.
    EXPECT_TRUE(watch.expired()) << "the controller kept the download alive";
    // Nothing is reached, and nothing crashes.
    controller.pause();
    controller.resume();
    controller.cancel();
    EXPECT_TRUE(controller.isCancelled());
}

TEST(JobController, clearedDelegateIsNotReached)
{
    QuorJobController controller;
    auto download = std::make_shared<CountingDownload>();
    controller.setDelegate(download);
    // An empty pointer removes the download. It is still alive here, so the zero counts show that
    // it was detached and not merely gone.
    controller.setDelegate({});
    controller.pause();
    controller.cancel();
    EXPECT_EQ(download->pauses, 0);
    EXPECT_EQ(download->cancels, 0);
}

TEST(JobController, callsOutWithoutHoldingItsLock)
{
    // A download that calls back into the controller from inside the call
    // would deadlock if the lock were held.
    QuorJobController controller;
    auto download = std::make_shared<CountingDownload>();
    bool pausedSeen = false;
    bool cancelledSeen = false;
    download->onPause = [&] {
        // Reading true here shows that the flag is set before the download is called, so a
        // callback sees the new state.
        pausedSeen = controller.isPaused();
        controller.storeResumeData(QByteArray("r"));
    };
    download->onCancel = [&] {
        cancelledSeen = controller.isCancelled();
        // Removes the download while its own cancel call is still running. The local pointer keeps
        // the object alive until that call returns.
        controller.setDelegate({});
    };
    controller.setDelegate(download);
    controller.pause();
    EXPECT_TRUE(pausedSeen);
    controller.cancel();
    EXPECT_TRUE(cancelledSeen);
}

// The order matters when a tool and a download are both active: the process must be told to stop
// before the download's cancel is called.
TEST(JobController, cancelTerminatesTheProcessBeforeCancellingTheDownload)
{
    QuorJobController controller;
    // The callback attaches the process to the controller, so the later cancel has something to
    // terminate. Sleeping for 60 seconds leaves ample time for the checks.
    toolprobe::BackgroundTool tool(QStringLiteral("/bin/sleep"), { QStringLiteral("60") },
                                   [&](auto process) { controller.attachProcess(process); });
    const auto process = tool.process();
    ASSERT_NE(process, nullptr);
    auto download = std::make_shared<CountingDownload>();
    bool processEndedFirst = false;
    // Had the download been cancelled first, the tool would still sleep here.
    download->onCancel
        = [&] { processEndedFirst = platform::ProcessExitWatch(process->pid()).waitForExit(20000); };
    controller.setDelegate(download);

    controller.cancel();
    // The second cancel must have no further effect, which the count of one below confirms.
    controller.cancel();
    EXPECT_EQ(download->cancels, 1);
    EXPECT_TRUE(processEndedFirst);
    // The status is the number of the signal that ended the process, so this proves it was
    // terminated and did not finish by itself.
    EXPECT_EQ(tool.result().status, SIGTERM);
}

// Pause applies to the download only; a tool that is already running carries on and must receive
// no signal.
TEST(JobController, pauseLeavesARunningToolAlone)
{
    QuorJobController controller;
    toolprobe::BackgroundTool tool(QStringLiteral("/bin/sleep"), { QStringLiteral("60") },
                                   [&](auto process) { controller.attachProcess(process); });
    const auto process = tool.process();
    ASSERT_NE(process, nullptr);
    controller.pause();
    EXPECT_TRUE(controller.isPaused());
    EXPECT_TRUE(process->isRunning());
    EXPECT_FALSE(toolprobe::signalSent(process->pid()));
    // Ends the sleeping tool, and shows that cancel still works on a process after a pause.
    controller.cancel();
    EXPECT_EQ(tool.result().status, SIGTERM);
}

TEST(JobController, detachedProcessIsNotTerminatedByCancel)
{
    QuorJobController controller;
    toolprobe::BackgroundTool tool(QStringLiteral("/bin/sleep"), { QStringLiteral("60") });
    const auto process = tool.process();
    ASSERT_NE(process, nullptr);
    controller.attachProcess(process);
    // Attaching a null pointer detaches the process, so the cancel that follows has nothing to
    // terminate.
    controller.attachProcess(nullptr);
    controller.cancel();
    EXPECT_FALSE(toolprobe::signalSent(process->pid()));
    // The controller no longer reaches the process, so the test ends it directly instead of
    // waiting for the sleep to run out.
    process->terminate();
    EXPECT_EQ(tool.result().status, SIGTERM);
}

// Covers a cancel that arrives before the tool has started. If the controller only acted on a
// process known at the time of the cancel, the sleep would run to its end and exit with status 0
// instead.
TEST(JobController, attachingToACancelledJobTerminatesAtOnce)
{
    QuorJobController controller;
    controller.cancel();
    toolprobe::BackgroundTool tool(QStringLiteral("/bin/sleep"), { QStringLiteral("60") },
                                   [&](auto process) { controller.attachProcess(process); });
    EXPECT_EQ(tool.result().status, SIGTERM);
}
