#pragma once

#include <QList>
#include <QString>
#include <sys/types.h>

namespace platform {

// One running application: a process whose executable lies inside
// X.app/Contents/MacOS/, with the identifier from X.app's Info.plist.
struct RunningApp
{
    pid_t pid = -1;
    QString bundlePath;
    QString bundleIdentifier;
};

// The running-applications lookup. Every call scans /proc afresh.
namespace RunningApps {

// Every running process of an app bundle that carries an identifier, sorted by pid.
QList<RunningApp> all();
// The running processes whose bundle carries exactly this identifier.
QList<RunningApp> withBundleIdentifier(const QString& bundleIdentifier);
bool isRunning(const QString& bundleIdentifier);

} // namespace RunningApps

// Watches one process for its exit through a pidfd, so a recycled pid can
// never be mistaken for the process it watches.
class ProcessExitWatch
{
public:
    // Opens the watch; isValid() is false when the process is already gone
    // (or cannot be watched).
    explicit ProcessExitWatch(pid_t pid);
    ~ProcessExitWatch();
    ProcessExitWatch(ProcessExitWatch&& other) noexcept;
    ProcessExitWatch& operator=(ProcessExitWatch&& other) noexcept;
    ProcessExitWatch(const ProcessExitWatch&) = delete;
    ProcessExitWatch& operator=(const ProcessExitWatch&) = delete;

    bool isValid() const { return m_pidfd >= 0; }
    pid_t pid() const { return m_pid; }
    // Readable once the process has exited: for a socket notifier or poll().
    int fileDescriptor() const { return m_pidfd; }
    // Waits up to `timeoutMs` (negative: no limit) and tells whether the
    // process has exited. An invalid watch reports an exit at once.
    bool waitForExit(int timeoutMs) const;

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
};

} // namespace platform
