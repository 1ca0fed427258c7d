#pragma once

// The download delegate: one QuorDownloadDelegate per download attempt. It
// owns the download's course (start, pause, resume, cancel, the ending) and
// its telemetry; each transfer of it is a DownloadTask (installer/DownloadTask.h)
// over the platform's streamed transport.

#include "core/QuorJobController.h"
#include "installer/DownloadTask.h"
#include "installer/DownloadTelemetry.h"

#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

// One running download, the job controller's active download while it runs.
//
// A worker thread of its own (the session) runs the transfers and every
// transfer callback one after the other. The body goes to a partial file
// beside the destination, which is renamed into place when the transfer
// finishes; every ending other than a pause deletes it. A pause ends the
// transfer and keeps the partial file; when the server announced byte ranges
// and a strong validator, the controller keeps resume data for it, and the
// resume asks for the rest with Range + If-Range.
//
// Locks: the delegate's own lock guards the fields below it; where both are
// needed it is taken before the controller's, never the other way round.
class QuorDownloadDelegate : public QuorActiveDownload,
                             private DownloadTaskOwner,
                             public std::enable_shared_from_this<QuorDownloadDelegate>
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using TelemetryCallback = std::function<void(const DownloadTelemetry&)>;

    // Starts nothing. `clock` defaults to the steady clock.
    static std::shared_ptr<QuorDownloadDelegate> create(QString destURL, DownloadRequest request,
                                                        std::int64_t expectedTotalBytes,
                                                        std::shared_ptr<QuorJobController> controller,
                                                        TelemetryCallback onTelemetry, Clock clock = {});
    ~QuorDownloadDelegate() override;

    // Runs the download and blocks until it ends; returns `destURL` once the
    // file is there. Call once. Throws QuorError::cancelled() after a cancel,
    // QuorError "HTTP <code> downloading package" for a status outside 2xx,
    // QuorError for an answer larger than announced, and the platform's error
    // for a transport or file failure. A download that starts while its job is
    // paused waits, not started, for the job to resume.
    QString download();

    // Called by the job controller, from any thread; they return promptly.
    void pauseDownload() override;
    void resumeDownload() override;
    void cancelDownload() override;

    // The transfer's progress: bytes written so far (of the whole file) and
    // the total the server announced (below 1 when it gave none). Emits a
    // sample at most every 0.25 seconds, the first one always.
    void didWriteData(std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) override;

    const QString& destURL() const { return m_destURL; }
    // Asks the download to take the file's SHA-256 while its bytes are
    // written (a resume hashes the kept part first); call before download().
    void takeChecksum();
    // That SHA-256, once the download has finished; nullopt when it was not
    // asked for or could not be taken.
    std::optional<QString> sha256Hex() const;
    // The file the body is written to before it is moved into place.
    const QString& partialFilePath() const { return m_partialPath; }

private:
    QuorDownloadDelegate(QString destURL, DownloadRequest request, std::int64_t expectedTotalBytes,
                         std::shared_ptr<QuorJobController> controller, TelemetryCallback onTelemetry,
                         Clock clock);

    // The task's end with the whole body in the partial file; `httpStatus` is
    // the final answer's status.
    void didFinishDownloading(const std::shared_ptr<DownloadTask>& task, long httpStatus) override;
    // The task's end without a finished body.
    void didComplete(const std::shared_ptr<DownloadTask>& task, TaskEnd end,
                     std::exception_ptr error) override;
    void pauseCompleted(const std::shared_ptr<DownloadTask>& task, std::optional<QByteArray> resumeData,
                        std::int64_t downloaded, std::int64_t total);

    DownloadTelemetry sample(std::int64_t downloaded, std::int64_t total, double speed,
                             std::optional<double> eta, bool paused) const;
    std::shared_ptr<DownloadTask> makeTask(std::optional<QByteArray> resumeData);
    bool isActiveTask(const std::shared_ptr<DownloadTask>& task);
    // What the ending of the active task takes over: the waiting caller and the
    // session. Empty for a task this download has already left behind, or once
    // the download has ended; the controller's link is then left alone.
    struct Ending
    {
        std::optional<std::promise<QString>> continuation;
        std::shared_ptr<platform::http::StreamSession> session;
    };
    std::optional<Ending> takeEnding(const std::shared_ptr<DownloadTask>& task);
    void finishWith(std::optional<std::promise<QString>>& continuation, std::exception_ptr error);

    const QString m_destURL;
    const DownloadRequest m_request;
    const std::int64_t m_expectedTotalBytes;
    const std::shared_ptr<QuorJobController> m_controller;
    const TelemetryCallback m_onTelemetry;
    const Clock m_clock;
    const QString m_partialPath;

    mutable std::mutex m_lock; // guards every field below
    bool m_started = false;
    std::optional<std::promise<QString>> m_continuation;
    std::shared_ptr<platform::http::StreamSession> m_session;
    std::shared_ptr<DownloadTask> m_activeTask;
    // The active task moves no data: not started yet, or stopped by a pause.
    // Only then does a resume make a new task, so a resume that crosses the
    // start of the download never runs a second transfer beside the first.
    bool m_activeTaskIdle = true;
    std::chrono::steady_clock::time_point m_lastSampleTime;
    std::int64_t m_lastSampleBytes = 0; // 0: no sample yet
    double m_emaSpeed = 0;
    std::int64_t m_lastDownloaded = 0;
    std::int64_t m_lastTotal = 0;
    bool m_takeChecksum = false;
    std::optional<QString> m_sha256;
};
