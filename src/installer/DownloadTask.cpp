#include "installer/DownloadTask.h"

#include "core/Localization.h"
#include "core/QuorError.h"
#include "platform/Files.h"
#include "platform/PlatformError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::PlatformError;

namespace {

// curl hands the body over in pieces of at most 16 KiB; they are gathered
// into writes of this size.
constexpr std::size_t kWriteBufferSize = 1024 * 1024;

QuorError tooLargeError()
{
    return QuorError(
        LocalizedText(QStringLiteral("The server sent more data than the file's size, so the download was "
                                     "stopped"),
                      QStringLiteral("Сервер прислал больше данных, чем размер файла, поэтому загрузка "
                                     "остановлена")));
}

} // namespace

DownloadTask::DownloadTask(std::weak_ptr<platform::http::StreamSession> session,
                           std::shared_ptr<DownloadTaskOwner> owner, DownloadTarget target,
                           std::optional<ResumeData> resume)
    : m_session(std::move(session))
    , m_owner(std::move(owner))
    , m_target(std::move(target))
    , m_resume(std::move(resume))
{
}

DownloadTask::~DownloadTask()
{
    closeFile();
}

template<typename Work> void DownloadTask::post(Work work)
{
    if (const auto session = m_session.lock()) {
        session->post([self = shared_from_this(), work = std::move(work)] { work(*self); });
    }
}

void DownloadTask::resume()
{
    post([](DownloadTask& task) { task.begin(); });
}

void DownloadTask::cancel()
{
    post([](DownloadTask& task) { task.abort(false, {}); });
}

void DownloadTask::cancelByProducingResumeData(ResumeHandler handler)
{
    post([handler = std::move(handler)](DownloadTask& task) { task.abort(true, handler); });
}

void DownloadTask::abandon()
{
    m_transfer.reset();
    closeFile();
    m_state = State::completed;
}

void DownloadTask::closeFile()
{
    m_hash.reset();
    m_fd.reset();
}

void DownloadTask::begin()
{
    if (m_state != State::created) {
        return;
    }
    m_state = State::running;
    try {
        const QByteArray path = m_target.partialPath.toLocal8Bit();
        m_fd.reset(::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!m_fd.isValid()) {
            platform::throwErrno(QStringLiteral("Could not create"), m_target.partialPath, errno);
        }
        std::optional<ResumeData> resume = m_resume;
        struct stat info = {};
        if (resume && (::fstat(m_fd.get(), &info) != 0 || info.st_size != resume->length)) {
            // The partial file is not what the pause left: start again.
            resume.reset();
        }
        m_requestedOffset = resume ? resume->length : 0;
        m_pending.resize(kWriteBufferSize);
        if (!resume && ::ftruncate(m_fd.get(), 0) != 0) {
            platform::throwErrno(QStringLiteral("Could not write"), m_target.partialPath, errno);
        }
        if (m_target.takeChecksum) {
            try {
                m_hash = std::make_unique<platform::TrailingFileHash>(m_target.partialPath);
            } catch (const std::exception&) {
                // Without it the file is hashed once it is complete.
                m_hash.reset();
            }
        }

        platform::http::Policy policy = m_target.request.policy;
        if (resume) {
            policy.headers.append({ QByteArrayLiteral("If-Range"), resume->validator });
        }
        platform::http::StreamTransfer::Callbacks callbacks;
        callbacks.onHeaderLine = [this](const QByteArray& line) { onHeaderLine(line); };
        callbacks.onBody = [this](const char* data, std::size_t length) { return onBody(data, length); };
        m_transfer = std::make_unique<platform::http::StreamTransfer>(
            m_target.request.url, std::move(policy), resume ? m_requestedOffset : 0, std::move(callbacks));
        const auto session = m_session.lock();
        if (!session) {
            throw PlatformError(QStringLiteral("The download session has ended"));
        }
        session->add(shared_from_this(), *m_transfer);
    } catch (...) {
        fail(std::current_exception());
    }
}

void DownloadTask::fail(std::exception_ptr error)
{
    stopTransfer();
    closeFile();
    m_state = State::completed;
    m_owner->didComplete(shared_from_this(), DownloadTaskOwner::TaskEnd::failed, std::move(error));
}

void DownloadTask::stopTransfer()
{
    if (!m_transfer) {
        return;
    }
    if (const auto session = m_session.lock()) {
        session->remove(*m_transfer);
    }
    m_transfer.reset();
}

void DownloadTask::abort(bool forPause, const ResumeHandler& handler)
{
    if (m_state == State::completed) {
        // Nothing left to stop: the pause produces no resume data.
        if (handler) {
            handler(std::nullopt);
        }
        return;
    }
    std::optional<QByteArray> data;
    if (forPause && m_state == State::running && flushPending()) {
        data = resumeDataNow();
    }
    stopTransfer();
    closeFile();
    m_state = State::completed;
    if (handler) {
        handler(std::move(data));
    }
    m_owner->didComplete(
        shared_from_this(),
        forPause ? DownloadTaskOwner::TaskEnd::cancelledForPause : DownloadTaskOwner::TaskEnd::cancelled,
        std::make_exception_ptr(PlatformError(QStringLiteral("The transfer was cancelled"))));
}

std::optional<QByteArray> DownloadTask::resumeDataNow() const
{
    if (!m_bodyPrepared || m_httpErrorStatus != 0 || m_failure) {
        return std::nullopt;
    }
    const long status = m_transfer ? m_transfer->status() : 0;
    const bool ranges = m_acceptRanges || status == 206;
    // Only a strong entity tag or a modification date can prove on resume
    // that the bytes kept still belong to the same file.
    QByteArray validator;
    if (!m_etag.isEmpty() && !m_etag.startsWith("W/")) {
        validator = m_etag;
    } else if (!m_lastModified.isEmpty()) {
        validator = m_lastModified;
    } else if (status == 206 && m_resume) {
        validator = m_resume->validator;
    }
    const std::int64_t length = m_base + m_received;
    if (!ranges || validator.isEmpty() || length <= 0) {
        return std::nullopt;
    }
    ResumeData data;
    data.path = m_target.partialPath;
    data.length = length;
    data.validator = validator;
    data.url = m_target.request.url;
    return data.encode();
}

void DownloadTask::onHeaderLine(const QByteArray& raw)
{
    const QByteArray line = raw.trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer (a redirect hop or an interim answer): forget the last.
        m_acceptRanges = false;
        m_etag.clear();
        m_lastModified.clear();
        m_contentRange.clear();
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) {
        return;
    }
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "accept-ranges") {
        m_acceptRanges = value.toLower().split(',').contains(QByteArrayLiteral("bytes"));
    } else if (name == "etag") {
        m_etag = value;
    } else if (name == "last-modified") {
        m_lastModified = value;
    } else if (name == "content-range") {
        m_contentRange = value;
    }
}

// Decides, once the final answer's headers are in, what its body means for
// the partial file. False stops the transfer.
bool DownloadTask::prepareBody()
{
    m_bodyPrepared = true;
    const long status = m_transfer->status();
    if (status < 200 || status > 299) {
        // The body of an error answer is never kept.
        m_httpErrorStatus = status;
        return false;
    }
    const std::int64_t contentLength = m_transfer->contentLength();
    const QString& path = m_target.partialPath;
    try {
        if (status == 206) {
            std::int64_t start = 0;
            std::int64_t total = -1;
            if (!parseContentRange(m_contentRange, start, total) || start != m_requestedOffset) {
                throw PlatformError(
                    QStringLiteral("The server answered with a part of %1 that was not asked for")
                        .arg(m_target.request.url.toString()));
            }
            m_base = start;
            m_announced = total >= 1 ? total : (contentLength >= 0 ? start + contentLength : -1);
        } else {
            // A whole answer, also to a Range request: start again from byte 0.
            m_base = 0;
            m_announced = contentLength >= 0 ? contentLength : -1;
        }
        if (::ftruncate(m_fd.get(), m_base) != 0 || ::lseek(m_fd.get(), m_base, SEEK_SET) < 0) {
            platform::throwErrno(QStringLiteral("Could not write"), path, errno);
        }
        if (m_hash) {
            // The kept part of a resume is hashed first; a whole answer
            // starts from an empty file.
            m_hash->advance(m_base);
        }
    } catch (...) {
        m_failure = std::current_exception();
        return false;
    }
    return true;
}

bool DownloadTask::onBody(const char* data, std::size_t length)
{
    if (!m_bodyPrepared && !prepareBody()) {
        return false;
    }
    if (m_httpErrorStatus != 0 || m_failure) {
        return false;
    }
    // Never more than the larger of the announced and the catalog size. A
    // size below 1 is no size at all (a catalog entry without one, a server
    // without a length): with neither known there is nothing to hold the body
    // to, and the checksum still judges the file.
    const std::int64_t limit = std::max(m_announced, m_target.expectedTotalBytes);
    if (limit >= 1 && m_base + m_received + std::int64_t(length) > limit) {
        m_failure = std::make_exception_ptr(tooLargeError());
        return false;
    }
    if (length > m_pending.size() - m_pendingBytes && !flushPending()) {
        return false;
    }
    if (length > m_pending.size()) {
        m_pending.resize(length);
    }
    std::memcpy(m_pending.data() + m_pendingBytes, data, length);
    m_pendingBytes += length;
    m_received += std::int64_t(length);
    m_owner->didWriteData(m_base + m_received, m_announced);
    return true;
}

// Writes the gathered body bytes; false (with the failure kept) when the
// file refuses them.
bool DownloadTask::flushPending()
{
    std::size_t done = 0;
    while (done < m_pendingBytes) {
        const ssize_t written = ::write(m_fd.get(), m_pending.data() + done, m_pendingBytes - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            m_failure = std::make_exception_ptr(
                platform::errnoError(QStringLiteral("Could not write"), m_target.partialPath, errno));
            m_pendingBytes = 0;
            return false;
        }
        done += std::size_t(written);
    }
    m_pendingBytes = 0;
    if (m_hash) {
        m_hash->advance(m_base + m_received);
    }
    return true;
}

void DownloadTask::transferDone(bool answered)
{
    m_state = State::completed;
    if (answered && !m_bodyPrepared) {
        // An answer without a body (204, or an empty file).
        prepareBody();
    }
    std::exception_ptr error = m_failure;
    const long httpErrorStatus = m_httpErrorStatus;
    if (!error && httpErrorStatus == 0 && !answered) {
        try {
            m_transfer->throwFailure();
        } catch (...) {
            error = std::current_exception();
        }
    }
    const long status = httpErrorStatus != 0 ? httpErrorStatus : m_transfer->status();
    m_transfer.reset();
    if (!error && httpErrorStatus == 0 && m_fd.isValid() && !flushPending()) {
        error = m_failure;
    }
    if (!error && httpErrorStatus == 0 && m_fd.isValid()) {
        // Closed here, not by the owner, so that a failed close is an error.
        const int fd = m_fd.release();
        if (::close(fd) != 0) {
            error = std::make_exception_ptr(
                platform::errnoError(QStringLiteral("Could not write"), m_target.partialPath, errno));
        }
    }
    if (!error && httpErrorStatus == 0 && m_hash) {
        try {
            m_sha256 = m_hash->finish(m_base + m_received);
        } catch (const std::exception&) {
            // The checksum step then reads the file itself.
            m_sha256.reset();
        }
    }
    closeFile();
    if (error && httpErrorStatus == 0) {
        m_owner->didComplete(shared_from_this(), DownloadTaskOwner::TaskEnd::failed, error);
    } else {
        m_owner->didFinishDownloading(shared_from_this(), status);
    }
}
