/*
 * Runs the file hash and the tool runner of CatalogSecurity against real files, child processes
 * and kernel state, and checks what they return, throw and leave behind. The hash tests count the
 * calls of a probe, so they fix both the digest and the points where a cancellation takes effect.
 * The runner tests pass a callback that receives the running process and later a null, which is
 * how a job controller learns what it can terminate. The last test keeps such a handle after its
 * process has ended and gives the same pid to another process, which must survive.
 */
#include "ToolRunProbe.h"
#include "core/CatalogSecurity.h"
#include "core/QuorJobController.h"
#include "platform/Files.h"
#include "platform/PlatformError.h"
#include "platform/Process.h"
#include "support/QStringPrinter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using CatalogSecurity::runTool;
using CatalogSecurity::sha256Hex;

namespace {

const QString kShell = QStringLiteral("/bin/sh");

// Reading the folder needs a descriptor of its own, which may be part of the count, so a single
// number means little. Two calls differ when the code between them leaves a file open.
int openDescriptorCount()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

QString fileOfSize(const QString& name, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        // The factor 7 shares no divisor with 251, so the bytes take 251 different values before
        // they repeat, and i / 4093 shifts that run along the file. Byte 0 is 0, while byte
        // 1048576 is (7340032 + 256) % 251 = 44. A block that is skipped, repeated or taken out of
        // order therefore shows in the digest.
        bytes[i] = char((i * 7 + i / 4093) % 251);
    }
    const QString path = platform::temporaryDirectory() + QLatin1Char('/') + name;
    testsupport::writeFile(path, bytes);
    return path;
}

// The reference checksum from coreutils.
QString referenceChecksum(const QString& path)
{
    // sha256sum prints the 64 hex digits before the file name, so the cut leaves the bare digest.
    // If the tool fails, the text is shorter and the comparison in the test fails with it.
    const auto result = testsupport::run(QStringLiteral("/usr/bin/sha256sum"), { path });
    return QString::fromLatin1(result.out.left(64));
}

} // namespace

// ---- sha256Hex ----------------------------------------------------------------

TEST(Sha256Hex, probesBeforeEveryReadIncludingTheOneThatMeetsTheEnd)
{
    struct Row
    {
        qsizetype size;
        int probes;
    };
    // A read takes up to 1 MiB, so the expected count is the size in MiB rounded up, plus one for
    // the read that finds the end. 1048577 bytes need two reads with data and one without, which
    // makes 3; an empty file needs 1.
    const Row rows[] = { { 0, 1 }, { 1048576, 2 }, { 1048577, 3 }, { 3 * 1048576 + 5, 5 } };
    for (const Row& row : rows) {
        const QString path = fileOfSize(QStringLiteral("sized-%1.bin").arg(row.size), row.size);
        int probes = 0;
        const QString hex = sha256Hex(path, [&] {
            ++probes;
            return false;
        });
        EXPECT_EQ(probes, row.probes) << row.size;
        EXPECT_EQ(hex, referenceChecksum(path)) << row.size;
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(hex).hasMatch())
            << hex.toStdString();
    }
}

TEST(Sha256Hex, emptyFileAndNoProbe)
{
    const QString path = fileOfSize(QStringLiteral("empty.bin"), 0);
    // The digests in this test are written out, so it does not depend on the sha256sum tool.
    // Without a probe there is nobody to ask, and the hash must simply run to the end.
    EXPECT_EQ(sha256Hex(path),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    const QString abc = platform::temporaryDirectory() + QStringLiteral("/abc.txt");
    testsupport::writeFile(abc, "abc");
    EXPECT_EQ(sha256Hex(abc),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(Sha256Hex, cancellationStopsAtTheAnsweringPollAndClosesTheFile)
{
    // Two full blocks and 10 bytes mean three reads with data, so polls 1, 2 and 3 each come while
    // part of the file is still unread.
    const QString path = fileOfSize(QStringLiteral("cancel.bin"), 2 * 1048576 + 10);
    for (int cancelAt : { 1, 2, 3 }) {
        const int descriptors = openDescriptorCount();
        int probes = 0;
        try {
            // The probe says yes at one call only. Code that ignored the answer would go on
            // polling, and probes would end above cancelAt.
            sha256Hex(path, [&] { return ++probes == cancelAt; });
            ADD_FAILURE() << "no cancellation at poll " << cancelAt;
        } catch (const QuorError& error) {
            EXPECT_TRUE(error.isCancellation());
            EXPECT_EQ(error.message(), QStringLiteral("Cancelled by user"));
        }
        EXPECT_EQ(probes, cancelAt);
        // Counted after the catch block, when unwinding has destroyed the locals of sha256Hex. The
        // handle has to be closed by then without help from the caller.
        EXPECT_EQ(openDescriptorCount(), descriptors) << "file handle left open, poll " << cancelAt;
    }
}

TEST(Sha256Hex, platformErrorsPassThroughAndLeaveNoHandle)
{
    const int descriptors = openDescriptorCount();
    // Missing file: the open fails.
    EXPECT_THROW(sha256Hex(platform::temporaryDirectory() + QStringLiteral("/missing.bin")),
                 platform::PlatformError);
    // A folder opens but cannot be read.
    try {
        sha256Hex(platform::temporaryDirectory());
        ADD_FAILURE() << "a folder was hashed";
    } catch (const platform::PlatformError& error) {
        // The word sets a failed read apart from a failed open, which the missing file above
        // covers.
        EXPECT_TRUE(error.message().contains(QStringLiteral("read"))) << error.what();
    }
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

// ---- runTool --------------------------------------------------------------------

TEST(RunTool, returnsStatusAndJoinedOutputUnjudged)
{
    struct Row
    {
        const char* name;
        const char* script;
        int status;
        QString output;
    };
    // The scripts write bytes as octal escapes, which the printf of a POSIX shell understands: 320
    // 224 is D0 94, the letter U+0414. In the overlong row, C0 AF and E0 80 AF hold no byte that
    // fits a valid character, so five bytes give five replacement characters. ED A0 80 would be
    // U+D800 and F4 90 80 80 would be U+110000, so these break up byte by byte as well.
    const Row rows[] = {
        { "stdout", "printf 'hello\\n'", 0, QStringLiteral("hello\n") },
        { "stderr only", "printf 'oops\\n' >&2", 0, QStringLiteral("oops\n") },
        { "both in order", "printf a; printf b >&2; printf c", 0, QStringLiteral("abc") },
        { "non-zero exit", "printf 'failed\\n' >&2; exit 7", 7, QStringLiteral("failed\n") },
        { "not trimmed", "printf '  x \\n\\n'", 0, QStringLiteral("  x \n\n") },
        { "invalid UTF-8", "printf 'a\\377b\\303'", 0, QStringLiteral("a\uFFFDb\uFFFD") },
        { "valid UTF-8", "printf '\\320\\224\\n'", 0, QStringLiteral("Д\n") },
        { "byte-order mark kept", "printf '\\357\\273\\277x'", 0, QStringLiteral("\uFEFFx") },
        // One replacement character for each ill-formed sequence: a sequence
        // cut short counts once, a byte that starts none counts alone.
        { "cut-off sequence at the end", "printf 'ok\\360\\237'", 0, QStringLiteral("ok\uFFFD") },
        { "cut-off sequence inside", "printf 'a\\342\\202b\\360\\237\\230c'", 0,
          QStringLiteral("a\uFFFDb\uFFFDc") },
        { "stray continuation bytes", "printf '\\200\\277x'", 0, QStringLiteral("\uFFFD\uFFFDx") },
        { "overlong form", "printf '\\300\\257\\340\\200\\257'", 0,
          QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD") },
        { "encoded surrogate", "printf '\\355\\240\\200'", 0, QStringLiteral("\uFFFD\uFFFD\uFFFD") },
        { "beyond U+10FFFF", "printf '\\364\\220\\200\\200'", 0, QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD") },
        { "four-byte character", "printf '\\360\\237\\230\\200!'", 0, QStringLiteral("\U0001F600!") },
        { "silent", "true", 0, QString() },
    };
    for (const Row& row : rows) {
        const auto result = runTool(kShell, { QStringLiteral("-c"), QString::fromUtf8(row.script) });
        // A failing exit such as 7 is returned together with its output and not thrown, so judging
        // the status stays with the caller.
        EXPECT_EQ(result.status, row.status) << row.name;
        EXPECT_EQ(result.output, row.output) << row.name;
    }
}

TEST(RunTool, argumentsArePassedAsTheyAreWithNoShell)
{
    const QStringList args = { QStringLiteral("$HOME"), QStringLiteral("a b"), QStringLiteral("'q'"),
                               QStringLiteral("; echo no") };
    // printf repeats its format for the remaining arguments, so "[%s]" puts brackets around each
    // one and shows where it begins and ends. A shell in between would expand $HOME, split "a b"
    // and drop the quotes.
    const auto result
        = runTool(QStringLiteral("/usr/bin/printf"), QStringList { QStringLiteral("[%s]") } + args);
    EXPECT_EQ(result.output, QStringLiteral("[$HOME][a b]['q'][; echo no]"));
}

TEST(RunTool, drainsLargeOutputWhileTheToolRuns)
{
    // Far more than a pipe buffers: the tool would block forever on a full pipe.
    const auto result
        = runTool(kShell, { QStringLiteral("-c"), QStringLiteral("yes 0123456789 | head -c 500000") });
    // A shell reports the status of the last command of a pipeline, here head. That yes is cut off
    // when head closes the pipe does not show.
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.output.size(), 500000);
    EXPECT_TRUE(result.output.startsWith(QStringLiteral("0123456789\n0123456789\n")));
    // A line is 10 digits and a newline, 11 bytes. 500000 / 11 gives 45454 whole lines, and the
    // remaining 6 bytes are the start of a line without its newline.
    EXPECT_EQ(result.output.count(QLatin1Char('\n')), 500000 / 11);
}

TEST(RunTool, launchFailureThrowsThePlatformErrorWithoutHandOver)
{
    const QString notExecutable = platform::temporaryDirectory() + QStringLiteral("/plain.txt");
    testsupport::writeFile(notExecutable, "#!/bin/sh\necho hi\n");
    for (const QString& tool : { QStringLiteral("/nonexistent/tool"), notExecutable }) {
        int handOvers = 0;
        try {
            // Counts the closing null call too, so a tool that did not start must cause no call at
            // all.
            runTool(tool, {}, [&](auto) { ++handOvers; });
            ADD_FAILURE() << "launched " << tool.toStdString();
        } catch (const platform::PlatformError& error) {
            EXPECT_TRUE(error.message().contains(tool)) << error.what();
        }
        EXPECT_EQ(handOvers, 0) << tool.toStdString();
    }
}

TEST(RunTool, handsOverTheRunningProcessThenNothing)
{
    std::vector<std::shared_ptr<platform::Process>> calls;
    std::vector<bool> runningAtCall;
    const auto result
        = runTool(kShell, { QStringLiteral("-c"), QStringLiteral("exit 3") }, [&](auto process) {
              calls.push_back(process);
              // The state is stored during the call, because the process has ended by the time the
              // checks run. The null test covers the second call, which brings no process.
              runningAtCall.push_back(process && process->isRunning());
          });
    EXPECT_EQ(result.status, 3);
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_NE(calls[0], nullptr);
    EXPECT_TRUE(runningAtCall[0]);
    EXPECT_GT(calls[0]->pid(), 0);
    EXPECT_EQ(calls[1], nullptr);
    // After the exit the handle knows it was reaped.
    EXPECT_FALSE(calls[0]->isRunning());
}

TEST(RunTool, terminationFromAnotherThreadThroughTheJobController)
{
    // Declared before the tool, so it is destroyed after it; the callback holds a reference to the
    // controller.
    QuorJobController controller;
    toolprobe::BackgroundTool tool(QStringLiteral("/bin/sleep"), { QStringLiteral("60") },
                                   [&](auto process) { controller.attachProcess(process); });
    ASSERT_NE(tool.process(), nullptr);
    controller.cancel();
    const auto& result = tool.result();
    EXPECT_FALSE(tool.failed());
    // A tool ended by a signal reports the bare signal number, 15 for SIGTERM, and not 128 + 15 as
    // a shell would.
    EXPECT_EQ(result.status, SIGTERM);
    EXPECT_TRUE(controller.isCancelled());
}

TEST(RunTool, aStatusThatCannotBeCollectedIsAnErrorNotASuccess)
{
    // With SIGCHLD ignored the kernel reaps the child itself, so its exit
    // status never reaches us; "exit 9" must not come back as status 0.
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous
    {
    };
    // The disposition belongs to the whole process, so the old one is kept and put back below.
    // Otherwise later tests in this executable could not collect the status of their children
    // either.
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    std::vector<bool> handOvers;
    try {
        const auto result = runTool(kShell, { QStringLiteral("-c"), QStringLiteral("exit 9") },
                                    [&](auto process) { handOvers.push_back(process != nullptr); });
        // ADD_FAILURE records the failure and does not leave the function, so the disposition is
        // restored on this path too.
        ADD_FAILURE() << "returned status " << result.status;
    } catch (const platform::PlatformError& error) {
        EXPECT_TRUE(error.message().contains(kShell)) << error.what();
    }
    ::sigaction(SIGCHLD, &previous, nullptr);
    // The controller is still told that the process is gone.
    EXPECT_EQ(handOvers, (std::vector<bool> { true, false }));
}

TEST(RunTool, toolInheritsNoOtherDescriptor)
{
    // Opened without close-on-exec on purpose.
    const int fd = ::open("/dev/null", O_RDONLY);
    // Covers a failed open, which gives -1, and also 0 to 2, the standard streams, which a tool
    // may well have open itself.
    ASSERT_GE(fd, 3);
    const auto result = runTool(
        kShell,
        { QStringLiteral("-c"),
          QStringLiteral("if [ -e /proc/self/fd/%1 ]; then echo open; else echo closed; fi").arg(fd) });
    ::close(fd);
    EXPECT_EQ(result.output, QStringLiteral("closed\n"));
}

namespace {

// Starts a process that takes the given pid (clone3 with set_tid; needs
// CAP_SYS_ADMIN) and only sleeps. Returns -1 when the system refuses.
pid_t startProcessWithPid(pid_t wanted)
{
    clone_args args {};
    // Without an exit signal of SIGCHLD a plain waitpid would not see this child, and the test
    // could not collect how it ended.
    args.exit_signal = SIGCHLD;
    // The kernel takes the address of an array of pids as a 64-bit number. One element chooses the
    // pid in the current pid namespace.
    args.set_tid = quint64(quintptr(&wanted));
    args.set_tid_size = 1;
    const long pid = ::syscall(SYS_clone3, &args, sizeof args);
    // With no clone flags the child is a copy of the test process, as after fork. It must not
    // return from here, or a second copy of the test run would go on. The loop is needed because
    // pause returns after a handled signal.
    if (pid == 0) {
        for (;;) {
            ::pause();
        }
    }
    return pid_t(pid);
}

} // namespace

TEST(ProcessHandle, neverSignalsAPidThatWasReapedAndReused)
{
    std::shared_ptr<platform::Process> handle;
    runTool(QStringLiteral("/bin/true"), {}, [&](auto process) {
        if (process) {
            handle = process;
        }
    });
    ASSERT_NE(handle, nullptr);
    // The pid can be given out again only after the first process has been reaped, so this has to
    // hold before the next step.
    ASSERT_FALSE(handle->isRunning());

    // Another process now holds the same pid.
    const pid_t stranger = startProcessWithPid(handle->pid());
    if (stranger < 0) {
        GTEST_SKIP() << "cannot choose a pid here: " << std::strerror(errno);
    }
    ASSERT_EQ(stranger, handle->pid());
    // The stale handle is tried by both routes, directly and through the cancellation of a
    // controller.
    handle->terminate();
    QuorJobController controller;
    controller.attachProcess(handle);
    controller.cancel();

    // A SIGTERM, had it been sent, would be what ended the stranger.
    ::kill(stranger, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(stranger, &status, 0), stranger);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}
