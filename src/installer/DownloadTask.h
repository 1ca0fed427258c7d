#pragma once

// One transfer of a download into its partial file, over the platform's
// streamed transport, and what it tells the download it belongs to.

#include "installer/DownloadResume.h"
#include "platform/HttpPolicy.h"
#include "platform/HttpStream.h"
#include "platform/Sha256.h"
#include "platform/UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What one download fetches: the address and the request policy (address rule,
// headers, time-outs, proxy) it is sent with, unchanged.
struct DownloadRequest
{
    QUrl url;
    platform::http::Policy policy;
};

class DownloadTask;

// The download a task belongs to, told on the session's worker.
class DownloadTaskOwner
{
public:
    enum class TaskEnd
    {
        failed,
        cancelled,
        cancelledForPause
    };

    virtual ~DownloadTaskOwner() = default;
    // Bytes written so far (of the whole file) and the total the server
    // announced (below 1 when it gave none).
    virtual void didWriteData(std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) = 0;
    // The task's end with the whole body in the partial file, or with an
    // answer outside 2xx; `httpStatus` is the final answer's status.
    virtual void didFinishDownloading(const std::shared_ptr<DownloadTask>& task, long httpStatus) = 0;
    // The task's end without a finished body.
    virtual void didComplete(const std::shared_ptr<DownloadTask>& task, TaskEnd end, std::exception_ptr error)
        = 0;
};

// Where a task writes and what bounds it.
struct DownloadTarget
{
    QString partialPath;
    DownloadRequest request;
    std::int64_t expectedTotalBytes = 0;
    // Also take the file's SHA-256 as its bytes are written.
    bool takeChecksum = false;
};

// One transfer of the download. Made on any thread; everything after resume()
// runs on the session's worker. A task runs at most once: created, running,
// completed.
class DownloadTask : public platform::http::StreamClient, public std::enable_shared_from_this<DownloadTask>
{
public:
    using ResumeHandler = std::function<void(std::optional<QByteArray>)>;

    // `resume`: what a pause of this download kept, for a Range request.
    DownloadTask(std::weak_ptr<platform::http::StreamSession> session,
                 std::shared_ptr<DownloadTaskOwner> owner, DownloadTarget target,
                 std::optional<ResumeData> resume);
    ~DownloadTask() override;
    DownloadTask(const DownloadTask&) = delete;
    DownloadTask& operator=(const DownloadTask&) = delete;

    // Starts the transfer.
    void resume();
    // Ends the transfer; its completion reports a cancellation.
    void cancel();
    // Ends the transfer and hands what a resume needs (or nothing) to
    // `handler`, on the worker; the completion then reports the pause's
    // cancellation.
    void cancelByProducingResumeData(ResumeHandler handler);

    // The SHA-256 of the whole file, taken while it was written; nullopt
    // unless the transfer finished with its body in the partial file (or the
    // digest could not be taken). Read it once the task has completed.
    const std::optional<QString>& sha256Hex() const { return m_sha256; }

    // StreamClient, worker only.
    void transferDone(bool answered) override;
    void abandon() override;

private:
    enum class State
    {
        created,
        running,
        completed
    };

    template<typename Work> void post(Work work);

    void begin();
    void abort(bool forPause, const ResumeHandler& handler);
    void fail(std::exception_ptr error);
    bool prepareBody();
    bool flushPending();
    std::optional<QByteArray> resumeDataNow() const;
    void stopTransfer();
    void closeFile();
    void onHeaderLine(const QByteArray& raw);
    bool onBody(const char* data, std::size_t length);

    const std::weak_ptr<platform::http::StreamSession> m_session;
    // The task keeps its download alive until the session lets it go.
    const std::shared_ptr<DownloadTaskOwner> m_owner;
    const DownloadTarget m_target;
    const std::optional<ResumeData> m_resume;

    // Worker only from here on.
    State m_state = State::created;
    std::unique_ptr<platform::http::StreamTransfer> m_transfer;
    platform::UniqueFd m_fd;
    std::vector<char> m_pending; // body bytes not yet written to m_fd
    std::size_t m_pendingBytes = 0;
    std::int64_t m_requestedOffset = 0; // the byte a Range asked for; 0 without
    bool m_bodyPrepared = false;
    std::int64_t m_base = 0; // where the answer's body starts in the file
    std::int64_t m_received = 0; // body bytes written
    std::int64_t m_announced = -1; // the whole file's size as announced
    long m_httpErrorStatus = 0; // a final answer outside 2xx
    std::exception_ptr m_failure; // why a callback of ours stopped the transfer
    // Follows the partial file from its first byte, the kept part of a resume
    // included, as the body is written.
    std::unique_ptr<platform::TrailingFileHash> m_hash;
    std::optional<QString> m_sha256;

    // Headers of the final answer.
    bool m_acceptRanges = false;
    QByteArray m_etag;
    QByteArray m_lastModified;
    QByteArray m_contentRange;
};
