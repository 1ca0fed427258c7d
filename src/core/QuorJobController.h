#pragma once

#include <QByteArray>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {
class Process;
}

// The job controller's view of the download running for a job.
class QuorActiveDownload
{
public:
    virtual ~QuorActiveDownload() = default;
    virtual void pauseDownload() = 0;
    virtual void resumeDownload() = 0;
    virtual void cancelDownload() = 0;
};

// The handle of one running install or update job: pause and cancel flags,
// resume data, the running external tool and the active download. Every field
// is guarded by one lock that is never held while calling out.
class QuorJobController
{
public:
    QuorJobController() = default;
    QuorJobController(const QuorJobController&) = delete;
    QuorJobController& operator=(const QuorJobController&) = delete;

    bool isCancelled() const;
    bool isPaused() const;
    void attachProcess(std::shared_ptr<platform::Process> process);
    void cancel();
    void pause();
    void resume();
    // The download links itself weakly: the controller never keeps it alive.
    void setDelegate(std::weak_ptr<QuorActiveDownload> download);
    void storeResumeData(std::optional<QByteArray> data);
    std::optional<QByteArray> takeResumeData();

private:
    mutable std::mutex m_lock;
    bool m_isPaused = false;
    bool m_isCancelled = false;
    std::optional<QByteArray> m_resumeData;
    std::shared_ptr<platform::Process> m_process;
    std::weak_ptr<QuorActiveDownload> m_delegate;
};
