/*
 * Passes cancel, pause and resume requests on to a job's process and download. Each request
 * changes the flags under m_lock, copies the pointers it needs and calls out after unlocking, so a
 * callee may call back into the controller without deadlock. Cancellation is final: nothing clears
 * its flag, and pause() and resume() then return early.
 */
#include "core/QuorJobController.h"

#include "platform/Process.h"

bool QuorJobController::isCancelled() const
{
    std::lock_guard guard(m_lock);
    return m_isCancelled;
}

bool QuorJobController::isPaused() const
{
    std::lock_guard guard(m_lock);
    return m_isPaused;
}

void QuorJobController::attachProcess(std::shared_ptr<platform::Process> process)
{
    bool cancelled = false;
    {
        // Storing the process and reading the flag under one lock closes the race with cancel():
        // whichever locks second sees both the process and the cancellation.
        std::lock_guard guard(m_lock);
        m_process = process;
        cancelled = m_isCancelled;
    }
    // A tool that starts after the cancellation is stopped at once.
    if (process && cancelled && process->isRunning()) {
        process->terminate();
    }
}

void QuorJobController::cancel()
{
    std::shared_ptr<platform::Process> process;
    std::shared_ptr<QuorActiveDownload> download;
    {
        std::lock_guard guard(m_lock);
        if (m_isCancelled) {
            return;
        }
        m_isPaused = false;
        m_isCancelled = true;
        m_resumeData.reset();
        process = m_process;
        download = m_delegate.lock();
    }
    // The order is fixed: the process first, then the download.
    if (process && process->isRunning()) {
        process->terminate();
    }
    if (download) {
        download->cancelDownload();
    }
}

void QuorJobController::pause()
{
    std::shared_ptr<QuorActiveDownload> download;
    {
        std::lock_guard guard(m_lock);
        if (m_isCancelled || m_isPaused) {
            return;
        }
        m_isPaused = true;
        // Null once the download is gone; otherwise this strong pointer keeps it alive through the
        // call below.
        download = m_delegate.lock();
    }
    if (download) {
        download->pauseDownload();
    }
}

void QuorJobController::resume()
{
    std::shared_ptr<QuorActiveDownload> download;
    {
        std::lock_guard guard(m_lock);
        if (m_isCancelled || !m_isPaused) {
            return;
        }
        m_isPaused = false;
        download = m_delegate.lock();
    }
    if (download) {
        download->resumeDownload();
    }
}

void QuorJobController::setDelegate(std::weak_ptr<QuorActiveDownload> download)
{
    std::lock_guard guard(m_lock);
    m_delegate = std::move(download);
}

void QuorJobController::storeResumeData(std::optional<QByteArray> data)
{
    std::lock_guard guard(m_lock);
    m_resumeData = std::move(data);
}

std::optional<QByteArray> QuorJobController::takeResumeData()
{
    std::lock_guard guard(m_lock);
    auto data = std::move(m_resumeData);
    // A moved-from optional still holds a value, so without the reset the next call would return a
    // moved-from array instead of nullopt.
    m_resumeData.reset();
    return data;
}
