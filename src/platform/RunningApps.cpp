/*
 * Finds running app processes by following each /proc/PID/exe link to a bundle path and looking up
 * that bundle's identifier, and waits for a single process to exit through a pidfd. The lookups by
 * identifier filter the full scan, so their answers describe the moment of the call and a listed
 * process may have ended since. ProcessExitWatch owns its descriptor until it is destroyed or
 * moved from, and closes it exactly once.
 */
#include "platform/RunningApps.h"

#include "platform/Bundle.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The bundle a process runs from, read from /proc/PID/exe; empty when the
// process is gone, is not ours to inspect, or lies in no app bundle.
QString bundleOfProcess(pid_t pid)
{
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(link.constData(), target.data(), size_t(target.size()));
    // readlink() adds no terminator and cuts a long path silently, so a result that fills the
    // buffer is treated as unknown.
    if (n <= 0 || n >= target.size()) {
        return {};
    }
    target.truncate(n);
    QString exe = QFile::decodeName(target);
    // An executable that was replaced on disk keeps running from its old file.
    static const QString kDeleted = QStringLiteral(" (deleted)");
    if (exe.endsWith(kDeleted)) {
        exe.chop(kDeleted.size());
    }
    static const QString kMarker = QStringLiteral(".app/Contents/MacOS/");
    // The last marker wins, so an app nested in another bundle counts as itself. For
    // /opt/Foo.app/Contents/MacOS/Foo the marker is at 8 and the first 12 characters,
    // /opt/Foo.app, are returned. A slash right before the marker means a bundle without a name.
    const qsizetype at = exe.lastIndexOf(kMarker);
    if (at <= 0 || exe.at(at - 1) == QLatin1Char('/')) {
        return {};
    }
    return exe.left(at + 4);
}

} // namespace

namespace RunningApps {

QList<RunningApp> all()
{
    QList<RunningApp> apps;
    // Each bundle's Info.plist is read once per scan.
    QHash<QString, QString> identifiers;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        if (!isPid || pid <= 0) {
            continue;
        }
        const QString bundle = bundleOfProcess(pid);
        if (bundle.isEmpty()) {
            continue;
        }
        // An empty identifier is cached too, so a bundle whose Info.plist gives none is not read
        // again for its next process.
        auto it = identifiers.find(bundle);
        if (it == identifiers.end()) {
            const auto info = readInfoPlist(bundle);
            const auto identifier = info ? info->string(QStringLiteral("CFBundleIdentifier")) : std::nullopt;
            it = identifiers.insert(bundle, identifier.value_or(QString()));
        }
        if (!it->isEmpty()) {
            apps.append(RunningApp { pid, bundle, *it });
        }
    }
    std::sort(apps.begin(), apps.end(),
              [](const RunningApp& a, const RunningApp& b) { return a.pid < b.pid; });
    return apps;
}

QList<RunningApp> withBundleIdentifier(const QString& bundleIdentifier)
{
    QList<RunningApp> matches;
    for (const RunningApp& app : all()) {
        if (app.bundleIdentifier == bundleIdentifier) {
            matches.append(app);
        }
    }
    return matches;
}

bool isRunning(const QString& bundleIdentifier)
{
    return !withBundleIdentifier(bundleIdentifier).isEmpty();
}

} // namespace RunningApps

ProcessExitWatch::ProcessExitWatch(pid_t pid)
    : m_pid(pid)
    , m_pidfd(pid > 0 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1)
{
}

ProcessExitWatch::~ProcessExitWatch()
{
    if (m_pidfd >= 0) {
        ::close(m_pidfd);
    }
}

ProcessExitWatch::ProcessExitWatch(ProcessExitWatch&& other) noexcept
    : m_pid(other.m_pid)
    , m_pidfd(other.m_pidfd)
{
    other.m_pidfd = -1;
}

ProcessExitWatch& ProcessExitWatch::operator=(ProcessExitWatch&& other) noexcept
{
    // Without this test a self-move would close the descriptor it means to keep.
    if (this != &other) {
        if (m_pidfd >= 0) {
            ::close(m_pidfd);
        }
        m_pid = other.m_pid;
        m_pidfd = other.m_pidfd;
        other.m_pidfd = -1;
    }
    return *this;
}

bool ProcessExitWatch::waitForExit(int timeoutMs) const
{
    if (m_pidfd < 0) {
        return true;
    }
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a signal 200 ms into a 500 ms wait leaves about 300 ms for
    // the next poll() instead of a new 500.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        int wait = timeoutMs;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = int(std::max<long long>(left.count(), 0));
        }
        pollfd entry { m_pidfd, POLLIN, 0 };
        const int rc = ::poll(&entry, 1, wait);
        if (rc > 0) {
            return true;
        }
        if (rc == 0) {
            return false;
        }
        // Only an interrupted poll() is tried again; another error, like a timeout, reports that
        // no exit was seen.
        if (errno != EINTR) {
            return false;
        }
    }
}

} // namespace platform
