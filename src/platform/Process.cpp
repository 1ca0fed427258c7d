#include "platform/Process.h"

#include "platform/PlatformError.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {

int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int pidfd, int sig)
{
    return int(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

struct Pipe
{
    int fds[2] = { -1, -1 };
    ~Pipe()
    {
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
};

} // namespace

Process::Process(pid_t pid, int pidfd)
    : m_pid(pid)
    , m_pidfd(pidfd)
{
}

Process::~Process()
{
    if (m_pidfd >= 0) {
        ::close(m_pidfd);
    }
}

bool Process::isRunning() const
{
    std::lock_guard guard(m_lock);
    return !m_reaped;
}

void Process::terminate()
{
    std::lock_guard guard(m_lock);
    if (m_reaped) {
        return;
    }
    if (m_pidfd >= 0) {
        pidfdSendSignal(m_pidfd, SIGTERM);
    } else {
        // No pidfd on this kernel: the reaped flag under the lock still keeps
        // us from signalling a recycled pid, since reaping takes the same lock.
        ::kill(m_pid, SIGTERM);
    }
}

struct ProcessLauncher
{
    // Kills and reaps a child whose run is left by an exception.
    struct ReapGuard
    {
        Process& process;
        bool done = false;
        ~ReapGuard()
        {
            if (done) {
                return;
            }
            {
                std::lock_guard lock(process.m_lock);
                if (process.m_pidfd >= 0) {
                    pidfdSendSignal(process.m_pidfd, SIGKILL);
                } else {
                    ::kill(process.m_pid, SIGKILL);
                }
            }
            int status = 0;
            reap(process, status);
        }
    };

    static std::shared_ptr<Process> make(pid_t pid, int pidfd)
    {
        return std::shared_ptr<Process>(new Process(pid, pidfd));
    }
    // Reaps the child while holding the process lock, so terminate() can never
    // run between the reap and the flag. Returns 0 with the wait status, or
    // the errno of a wait that failed (the child is then beyond our reach, and
    // its status unknown).
    static int reap(Process& process, int& status)
    {
        status = 0;
        for (;;) {
            // Wait without reaping first, then reap under the lock.
            siginfo_t info {};
            if (::waitid(P_PID, id_t(process.m_pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
                continue;
            }
            std::lock_guard guard(process.m_lock);
            pid_t r;
            do {
                r = ::waitpid(process.m_pid, &status, 0);
            } while (r < 0 && errno == EINTR);
            process.m_reaped = true;
            return r < 0 ? errno : 0;
        }
    }
};

ProcessOutcome runProcess(const QString& executable, const QStringList& args, const QString& workingDirectory,
                          const std::function<void(std::shared_ptr<Process>)>& onProcess)
{
    const QByteArray path = QFile::encodeName(executable);
    std::vector<QByteArray> storage;
    storage.reserve(size_t(args.size()) + 1);
    storage.push_back(path);
    for (const QString& arg : args) {
        storage.push_back(arg.toUtf8());
    }
    std::vector<char*> argv;
    for (QByteArray& item : storage) {
        argv.push_back(item.data());
    }
    argv.push_back(nullptr);

    Pipe pipe;
    if (::pipe2(pipe.fds, O_CLOEXEC) != 0) {
        throwErrno(QStringLiteral("Could not create a pipe for"), executable, errno);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe.fds[1], STDERR_FILENO);
    // Nothing else of ours reaches the tool, not even a descriptor that some
    // library opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const QByteArray cwd = QFile::encodeName(workingDirectory);
    if (!workingDirectory.isEmpty()) {
        posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling and an empty mask.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        throwErrno(QStringLiteral("Could not launch"), executable, rc);
    }
    ::close(pipe.fds[1]);
    pipe.fds[1] = -1;

    auto process = ProcessLauncher::make(pid, pidfdOpen(pid));
    // Should anything below throw, the child is stopped and reaped rather
    // than left running unwatched.
    ProcessLauncher::ReapGuard guard { *process };
    if (onProcess) {
        onProcess(process);
    }

    ProcessOutcome outcome;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(pipe.fds[0], buffer, sizeof buffer);
        if (n > 0) {
            outcome.output.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break; // end of file: every writer has closed the pipe
    }
    int status = 0;
    const int waitError = ProcessLauncher::reap(*process, status);
    guard.done = true;
    if (waitError != 0) {
        // A status we never received must not read as a success.
        if (onProcess) {
            onProcess(nullptr);
        }
        throwErrno(QStringLiteral("Could not wait for"), executable, waitError);
    }
    if (WIFEXITED(status)) {
        outcome.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.status = WTERMSIG(status);
        outcome.signalled = true;
    }
    if (onProcess) {
        onProcess(nullptr);
    }
    return outcome;
}

} // namespace platform
