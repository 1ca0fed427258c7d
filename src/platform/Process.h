#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>

namespace platform {

// A launched child process. It is signalled through a pidfd, so a terminate
// request can never reach a pid that has been reaped and reused.
class Process
{
public:
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return m_pid; }
    // True until the child has been reaped.
    bool isRunning() const;
    // Sends SIGTERM while the child has not been reaped; otherwise nothing.
    void terminate();

private:
    friend struct ProcessLauncher;
    Process(pid_t pid, int pidfd);

    mutable std::mutex m_lock;
    pid_t m_pid = -1;
    int m_pidfd = -1;
    bool m_reaped = false;
};

struct ProcessOutcome
{
    // The termination status as the platform reports it: the exit code, or
    // the signal number for a child that was killed by a signal.
    int status = 0;
    bool signalled = false;
    QByteArray output;
};

// Launches `executable` (an absolute path, no shell) with `args`, standard
// output and standard error joined in one pipe that is drained while the child
// runs; every other descriptor is closed in the child. `onProcess` is called
// with the running process after launch and with nullptr after it exited.
// Throws PlatformError when the launch fails (and then never calls onProcess),
// and when the child's status cannot be collected (after onProcess(nullptr)).
ProcessOutcome runProcess(const QString& executable, const QStringList& args,
                          const QString& workingDirectory = {},
                          const std::function<void(std::shared_ptr<Process>)>& onProcess = {});

} // namespace platform
