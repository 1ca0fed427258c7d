#pragma once

// Helpers for tests that run a real tool on another thread and look at what
// reached it.

#include "core/CatalogSecurity.h"
#include "platform/Process.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace toolprobe {

// True when a terminating signal has been sent to `pid`: the process is gone
// or a zombie, or SIGTERM or SIGKILL is pending for it. A process that sleeps
// undisturbed shows none of these.
inline bool signalSent(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("State:") && (line.contains("Z (") || line.contains("X ("))) {
            return true;
        }
        if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) {
            const quint64 mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
            if (mask & ((quint64(1) << (SIGTERM - 1)) | (quint64(1) << (SIGKILL - 1)))) {
                return true;
            }
        }
    }
    return false;
}

// Runs a tool through CatalogSecurity::runTool on its own thread and hands the
// running process to the test (and to `onProcess`, e.g. a job controller).
class BackgroundTool
{
public:
    BackgroundTool(const QString& tool, const QStringList& args,
                   CatalogSecurity::ProcessHandOver onProcess = {})
        : m_thread([this, tool, args, onProcess] {
            try {
                m_result = CatalogSecurity::runTool(tool, args, [this, onProcess](auto process) {
                    if (onProcess) {
                        onProcess(process);
                    }
                    if (process) {
                        std::lock_guard guard(m_lock);
                        m_process = process;
                        m_changed.notify_all();
                    }
                });
            } catch (...) {
                m_failed = true;
            }
            std::lock_guard guard(m_lock);
            m_finished = true;
            m_changed.notify_all();
        })
    {
    }

    ~BackgroundTool()
    {
        if (auto process = this->process()) {
            process->terminate();
        }
        m_thread.join();
    }

    // The running process; nullptr when the launch failed.
    std::shared_ptr<platform::Process> process()
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_process || m_finished; });
        return m_process;
    }

    // Waits for runTool to return.
    const CatalogSecurity::ToolResult& result()
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_finished; });
        return m_result;
    }

    bool failed()
    {
        result();
        return m_failed;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::shared_ptr<platform::Process> m_process;
    bool m_finished = false;
    bool m_failed = false;
    CatalogSecurity::ToolResult m_result;
    std::thread m_thread;
};

} // namespace toolprobe
