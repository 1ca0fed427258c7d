/*
 * Starts real sleeping processes from small bundles written under the temporary directory and
 * compares what the running-app lookup and the exit watch report with the pids the helpers hold. A
 * test writes its bundle, starts SleepingApp objects on it, then asks by identifier or pid; stop()
 * or the end of the object's scope ends the process. Checks that a live process is left out of the
 * results come after an assertion that its pid is positive, since a failed start would let them
 * pass without proving anything.
 */
#include "platform/RunningApps.h"

#include "platform/Files.h"
#include "support/QStringPrinter.h"
#include "support/SleepingApp.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::RunningApps::isRunning;
using platform::RunningApps::withBundleIdentifier;

namespace {

// Running processes are seen machine-wide: identifiers unique to this test
// process keep parallel tests apart.
QString uniqueID(const char* stem)
{
    // The pid is constant for the run, so two calls with one stem give the same identifier, and
    // tests rebuild it that way for a lookup. With pid 4321, com.example.gone becomes
    // com.example.gone.test4321.
    return QString::fromLatin1(stem) + QStringLiteral(".test%1").arg(::getpid());
}

QString bundleIn(const QString& name, const QString& bundleID)
{
    const QString path = platform::temporaryDirectory() + QLatin1Char('/') + name;
    testsupport::writeSleepingBundle(path, bundleID);
    // Canonical, so that it equals the path the lookup reports even if the temporary directory is
    // reached through a symlink. Qt returns an empty string for a path that does not exist, so the
    // bundle must be written first.
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

TEST(RunningApps, findsARunningBundleByItsExactIdentifier)
{
    const QString id = uniqueID("com.example.Sleeper");
    const QString bundle = bundleIn(QStringLiteral("Sleeper.app"), id);
    EXPECT_FALSE(isRunning(id));

    testsupport::SleepingApp first(bundle);
    testsupport::SleepingApp second(bundle);
    ASSERT_GT(first.pid(), 0);
    ASSERT_GT(second.pid(), 0);
    EXPECT_TRUE(isRunning(id));
    const auto found = withBundleIdentifier(id);
    ASSERT_EQ(found.size(), 2);
    // Results are expected in ascending pid order, which start order does not guarantee because
    // pids wrap around.
    EXPECT_EQ(found[0].pid, std::min(first.pid(), second.pid()));
    EXPECT_EQ(found[0].bundlePath, bundle);
    EXPECT_EQ(found[1].bundleIdentifier, id);
    // The identifier is matched exactly.
    for (const QString& other : { id.toLower(), id + QLatin1Char('2'), id.chopped(1), QString() }) {
        EXPECT_FALSE(isRunning(other)) << other.toStdString();
    }

    first.stop();
    // Asked without a wait: the process has to be gone from the lookup by the time stop() returns.
    EXPECT_EQ(withBundleIdentifier(id).size(), 1);
    second.stop();
    EXPECT_FALSE(isRunning(id));
}

TEST(RunningApps, processesOutsideBundlesOrWithoutIdentifierAreNotApps)
{
    // The same executable, outside any bundle.
    testsupport::writeSleepingBundle(platform::temporaryDirectory() + QStringLiteral("/Loose"),
                                     uniqueID("com.example.loose"));
    testsupport::SleepingApp looseProcess(platform::temporaryDirectory() + QStringLiteral("/Loose"));
    // A bundle whose Info.plist has no identifier.
    const QString anonymous = platform::temporaryDirectory() + QStringLiteral("/Anonymous.app");
    testsupport::writeSleepingBundle(anonymous, QString());
    testsupport::SleepingApp anonymousProcess(anonymous);
    ASSERT_GT(looseProcess.pid(), 0);
    ASSERT_GT(anonymousProcess.pid(), 0);

    EXPECT_FALSE(isRunning(uniqueID("com.example.loose")));
    // Other apps may run on the machine, so the list is searched for the two pids instead of being
    // expected empty.
    for (const platform::RunningApp& app : platform::RunningApps::all()) {
        EXPECT_NE(app.pid, looseProcess.pid());
        EXPECT_NE(app.pid, anonymousProcess.pid());
        EXPECT_FALSE(app.bundleIdentifier.isEmpty());
    }
}

TEST(ProcessExitWatch, seesTheExitOfAProcessItDidNotStart)
{
    const QString bundle = bundleIn(QStringLiteral("Watched.app"), uniqueID("com.example.watched"));
    testsupport::SleepingApp app(bundle);
    ASSERT_GT(app.pid(), 0);
    const auto running = withBundleIdentifier(uniqueID("com.example.watched"));
    ASSERT_EQ(running.size(), 1);

    platform::ProcessExitWatch watch(running[0].pid);
    ASSERT_TRUE(watch.isValid());
    EXPECT_GE(watch.fileDescriptor(), 0);
    EXPECT_FALSE(watch.waitForExit(0));
    // Moving keeps one open descriptor with the watch.
    platform::ProcessExitWatch moved(std::move(watch));
    EXPECT_FALSE(watch.isValid());
    ASSERT_TRUE(moved.isValid());

    ::kill(app.pid(), SIGTERM);
    // kill() can return before the process has ended, so this call has to wait; the later call
    // with 0 shows that the exit stays reported.
    EXPECT_TRUE(moved.waitForExit(-1));
    app.stop();
    EXPECT_TRUE(moved.waitForExit(0));
}

TEST(ProcessExitWatch, aProcessAlreadyGoneReportsItsExit)
{
    const QString bundle = bundleIn(QStringLiteral("Gone.app"), uniqueID("com.example.gone"));
    pid_t pid = -1;
    {
        testsupport::SleepingApp app(bundle);
        pid = app.pid();
    }
    platform::ProcessExitWatch watch(pid);
    EXPECT_FALSE(watch.isValid());
    // An invalid watch counts as an exit, so waiting for a process that is gone gives true, not a
    // timeout.
    EXPECT_TRUE(watch.waitForExit(1000));
}

// One local process whose bundle's Info.plist holds a NUL inside a string
// must not take the lookup down (it runs before every install): that process
// is skipped, the others are still found.
TEST(RunningApps, aProcessWhoseInfoPlistHoldsANulByteIsSkipped)
{
    const QString id = uniqueID("com.example.NulPlist");
    const QString broken = bundleIn(QStringLiteral("NulPlist.app"), id);
    // Replaces the plist bundleIn wrote. The NUL is added as a one-byte QByteArray because inside
    // a C string literal it would end the text early.
    testsupport::writeFile(
        broken + QStringLiteral("/Contents/Info.plist"),
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
        "<string>"
            + id.toUtf8() + QByteArray(1, '\0') + "tail</string></dict></plist>\n");
    const QString fineID = uniqueID("com.example.Fine");
    const QString fine = bundleIn(QStringLiteral("Fine.app"), fineID);
    testsupport::SleepingApp brokenProcess(broken);
    testsupport::SleepingApp fineProcess(fine);
    ASSERT_GT(brokenProcess.pid(), 0);
    ASSERT_GT(fineProcess.pid(), 0);

    // A reader that cut the string at the NUL would find exactly this identifier and report the
    // process.
    EXPECT_FALSE(isRunning(id));
    EXPECT_TRUE(isRunning(fineID));
    for (const platform::RunningApp& app : platform::RunningApps::all()) {
        EXPECT_NE(app.pid, brokenProcess.pid());
    }
}
