#include "installer/InstallerEngineDownload.h"

#include "core/CatalogSecurity.h"
#include "platform/Files.h"
#include "platform/PlatformError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <deque>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::PlatformError;

namespace {

// Large reads keep the per-read cost small.
constexpr long kReceiveBufferSize = 512 * 1024;
// curl hands the body over in pieces of at most 16 KiB; they are gathered
// into writes of this size.
constexpr std::size_t kWriteBufferSize = 1024 * 1024;
// How long the worker sleeps when nothing happens; any posted work wakes it.
constexpr int kIdleWaitMilliseconds = 1000;

void curlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QByteArray numberText(std::int64_t value)
{
    return QByteArray::number(qlonglong(value));
}

// What a pause leaves behind for a resume: the partial file, how much of it is
// valid, the validator that must still match, and the address it came from.
struct ResumeData
{
    QString path;
    std::int64_t length = 0;
    QByteArray validator;
    QUrl url;

    QByteArray encode() const
    {
        QJsonObject object;
        object.insert(QStringLiteral("path"), path);
        object.insert(QStringLiteral("length"), QString::fromLatin1(numberText(length)));
        object.insert(QStringLiteral("validator"), QString::fromLatin1(validator));
        object.insert(QStringLiteral("url"), QString::fromUtf8(url.toEncoded()));
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    static std::optional<ResumeData> decode(const QByteArray& bytes)
    {
        const QJsonObject object = QJsonDocument::fromJson(bytes).object();
        ResumeData data;
        bool ok = false;
        data.path = object.value(QStringLiteral("path")).toString();
        data.length = object.value(QStringLiteral("length")).toString().toLongLong(&ok);
        data.validator = object.value(QStringLiteral("validator")).toString().toLatin1();
        data.url
            = QUrl::fromEncoded(object.value(QStringLiteral("url")).toString().toUtf8(), QUrl::StrictMode);
        if (!ok || data.length <= 0 || data.path.isEmpty() || data.validator.isEmpty()
            || !data.url.isValid()) {
            return std::nullopt;
        }
        return data;
    }
};

// "bytes START-END/TOTAL" (TOTAL may be "*"): START, and TOTAL when given.
bool parseContentRange(const QByteArray& value, std::int64_t& start, std::int64_t& total)
{
    QByteArray text = value.trimmed();
    if (!text.toLower().startsWith("bytes ")) {
        return false;
    }
    text = text.mid(6).trimmed();
    const qsizetype dash = text.indexOf('-');
    const qsizetype slash = text.indexOf('/');
    if (dash <= 0 || slash <= dash) {
        return false;
    }
    bool ok = false;
    start = text.left(dash).toLongLong(&ok);
    if (!ok || start < 0) {
        return false;
    }
    const QByteArray totalText = text.mid(slash + 1);
    total = -1;
    if (totalText != "*") {
        total = totalText.toLongLong(&ok);
        if (!ok) {
            total = -1;
        }
    }
    return true;
}

QuorError tooLargeError()
{
    return QuorError(
        localized(QStringLiteral("The server sent more data than the file's size, so the download was "
                                 "stopped"),
                  QStringLiteral("Сервер прислал больше данных, чем размер файла, поэтому загрузка "
                                 "остановлена")));
}

} // namespace

// ---- Session: the worker thread that plays the delegate queue ----------------

// One worker thread with one curl multi handle. Work posted from any thread
// runs on it in order; between the posted work it drives the running
// transfers, whose callbacks therefore also run on it. Invalidation stops the
// thread after the work at hand and drops every outstanding transfer.
class DownloadSession
{
public:
    DownloadSession()
    {
        curlGlobalInit();
        m_multi.reset(curl_multi_init());
        if (!m_multi) {
            throw PlatformError(QStringLiteral("Could not create an HTTP session"));
        }
        m_thread = std::thread([this] { run(); });
    }

    ~DownloadSession()
    {
        invalidateAndCancel();
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id()) {
                m_thread.detach();
            } else {
                m_thread.join();
            }
        }
    }

    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    void post(std::function<void()> work)
    {
        {
            std::lock_guard guard(m_mutex);
            if (m_invalidated) {
                return;
            }
            m_queue.push_back(std::move(work));
        }
        curl_multi_wakeup(m_multi.get());
    }

    void invalidateAndCancel()
    {
        {
            std::lock_guard guard(m_mutex);
            m_invalidated = true;
        }
        curl_multi_wakeup(m_multi.get());
    }

    // Waits for the worker to stop; never from the worker itself.
    void waitUntilFinished()
    {
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
            m_thread.join();
        }
    }

    // Worker only.
    void add(const std::shared_ptr<DownloadTask>& task, CURL* handle)
    {
        const CURLMcode code = curl_multi_add_handle(m_multi.get(), handle);
        if (code != CURLM_OK) {
            throw PlatformError(QStringLiteral("Could not start the download: %1")
                                    .arg(QString::fromUtf8(curl_multi_strerror(code))));
        }
        m_running.emplace(handle, task);
    }

    // Worker only. Harmless for a handle that is not running.
    void remove(CURL* handle)
    {
        const auto it = m_running.find(handle);
        if (it == m_running.end()) {
            return;
        }
        // The caller holds the task; erasing never destroys it mid-call.
        curl_multi_remove_handle(m_multi.get(), handle);
        m_running.erase(it);
    }

private:
    bool isInvalidated()
    {
        std::lock_guard guard(m_mutex);
        return m_invalidated;
    }

    void run();

    struct MultiDeleter
    {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };

    std::unique_ptr<CURLM, MultiDeleter> m_multi;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue; // guarded by m_mutex
    bool m_invalidated = false; // guarded by m_mutex
    std::map<CURL*, std::shared_ptr<DownloadTask>> m_running; // worker only
    std::thread m_thread;
};

// ---- Task: one transfer into the partial file --------------------------------

// One transfer of the download. Made on any thread; everything after resume()
// runs on the session's worker. A task runs at most once: created, running,
// completed.
class DownloadTask : public std::enable_shared_from_this<DownloadTask>
{
public:
    using ResumeHandler = std::function<void(std::optional<QByteArray>)>;

    DownloadTask(std::weak_ptr<DownloadSession> session, std::shared_ptr<QuorDownloadDelegate> delegate,
                 std::optional<ResumeData> resume)
        : m_session(std::move(session))
        , m_delegate(std::move(delegate))
        , m_resume(std::move(resume))
    {
    }

    ~DownloadTask() { closeFile(); }

    DownloadTask(const DownloadTask&) = delete;
    DownloadTask& operator=(const DownloadTask&) = delete;

    // Starts the transfer.
    void resume()
    {
        post([](DownloadTask& task) { task.begin(); });
    }

    // Ends the transfer; its completion reports a cancellation.
    void cancel()
    {
        post([](DownloadTask& task) { task.abort(false, {}); });
    }

    // Ends the transfer and hands what a resume needs (or nothing) to
    // `handler`, on the worker; the completion then reports the pause's
    // cancellation.
    void cancelByProducingResumeData(ResumeHandler handler)
    {
        post([handler = std::move(handler)](DownloadTask& task) { task.abort(true, handler); });
    }

    // Worker only: the multi handle reports this transfer done.
    void transferDone(CURLcode code);
    // Worker only: the session is going away; stop without any callback.
    void abandon()
    {
        m_transfer.reset();
        closeFile();
        m_state = State::completed;
    }

private:
    enum class State
    {
        created,
        running,
        completed
    };

    template<typename Work> void post(Work work)
    {
        if (const auto session = m_session.lock()) {
            session->post([self = shared_from_this(), work = std::move(work)] { work(*self); });
        }
    }

    void begin();
    void abort(bool forPause, const ResumeHandler& handler);
    void fail(std::exception_ptr error);
    bool prepareBody();
    bool flushPending();
    std::optional<QByteArray> resumeDataNow() const;
    void stopTransfer();
    void closeFile()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    static size_t onWrite(char* data, size_t size, size_t count, void* user);

    const std::weak_ptr<DownloadSession> m_session;
    // The task keeps its delegate alive until the session lets it go.
    const std::shared_ptr<QuorDownloadDelegate> m_delegate;
    const std::optional<ResumeData> m_resume;

    // Worker only from here on.
    State m_state = State::created;
    std::unique_ptr<platform::http::Transfer> m_transfer;
    int m_fd = -1;
    std::vector<char> m_pending; // body bytes not yet written to m_fd
    std::size_t m_pendingBytes = 0;
    std::int64_t m_requestedOffset = 0; // the byte a Range asked for; 0 without
    bool m_bodyPrepared = false;
    std::int64_t m_base = 0; // where the answer's body starts in the file
    std::int64_t m_received = 0; // body bytes written
    std::int64_t m_announced = -1; // the whole file's size as announced
    long m_httpErrorStatus = 0; // a final answer outside 2xx
    std::exception_ptr m_failure; // why a callback of ours stopped the transfer

    // Headers of the final answer.
    bool m_acceptRanges = false;
    QByteArray m_etag;
    QByteArray m_lastModified;
    QByteArray m_contentRange;
};

void DownloadSession::run()
{
    for (;;) {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard guard(m_mutex);
            if (m_invalidated) {
                break;
            }
            work.swap(m_queue);
        }
        for (auto& item : work) {
            if (isInvalidated()) {
                break;
            }
            item();
        }
        work.clear();
        if (isInvalidated()) {
            break;
        }
        if (!m_running.empty()) {
            int stillRunning = 0;
            curl_multi_perform(m_multi.get(), &stillRunning);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &left)) {
                if (message->msg != CURLMSG_DONE) {
                    continue;
                }
                CURL* const handle = message->easy_handle;
                const CURLcode result = message->data.result;
                const auto it = m_running.find(handle);
                if (it == m_running.end()) {
                    continue;
                }
                const std::shared_ptr<DownloadTask> task = it->second;
                remove(handle);
                task->transferDone(result);
                if (isInvalidated()) {
                    break;
                }
            }
        }
        if (isInvalidated()) {
            break;
        }
        curl_multi_poll(m_multi.get(), nullptr, 0, kIdleWaitMilliseconds, nullptr);
    }

    // Invalidated: outstanding transfers are dropped without callbacks (the
    // download has ended), and so is work nobody will run any more.
    for (auto& [handle, task] : m_running) {
        curl_multi_remove_handle(m_multi.get(), handle);
        task->abandon();
    }
    m_running.clear();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(m_mutex);
        dropped.swap(m_queue);
    }
}

void DownloadTask::begin()
{
    if (m_state != State::created) {
        return;
    }
    m_state = State::running;
    const QuorDownloadDelegate& delegate = *m_delegate;
    try {
        const QByteArray path = delegate.m_partialPath.toLocal8Bit();
        m_fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (m_fd < 0) {
            platform::throwErrno(QStringLiteral("Could not create"), delegate.m_partialPath, errno);
        }
        std::optional<ResumeData> resume = m_resume;
        struct stat info = {};
        if (resume && (::fstat(m_fd, &info) != 0 || info.st_size != resume->length)) {
            // The partial file is not what the pause left: start again.
            resume.reset();
        }
        m_requestedOffset = resume ? resume->length : 0;
        m_pending.resize(kWriteBufferSize);
        if (!resume && ::ftruncate(m_fd, 0) != 0) {
            platform::throwErrno(QStringLiteral("Could not write"), delegate.m_partialPath, errno);
        }

        platform::http::Policy policy = delegate.m_request.policy;
        if (resume) {
            policy.headers.append({ QByteArrayLiteral("If-Range"), resume->validator });
        }
        m_transfer = std::make_unique<platform::http::Transfer>(delegate.m_request.url, std::move(policy));
        CURL* handle = m_transfer->handle();
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &DownloadTask::onHeader);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &DownloadTask::onWrite);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
        const QByteArray range = numberText(m_requestedOffset) + '-';
        if (resume) {
            curl_easy_setopt(handle, CURLOPT_RANGE, range.constData()); // copied by curl
        }
        const auto session = m_session.lock();
        if (!session) {
            throw PlatformError(QStringLiteral("The download session has ended"));
        }
        session->add(shared_from_this(), handle);
    } catch (...) {
        fail(std::current_exception());
    }
}

void DownloadTask::fail(std::exception_ptr error)
{
    stopTransfer();
    closeFile();
    m_state = State::completed;
    m_delegate->didComplete(shared_from_this(), QuorDownloadDelegate::TaskEnd::failed, std::move(error));
}

void DownloadTask::stopTransfer()
{
    if (!m_transfer) {
        return;
    }
    if (const auto session = m_session.lock()) {
        session->remove(m_transfer->handle());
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
    m_delegate->didComplete(
        shared_from_this(),
        forPause ? QuorDownloadDelegate::TaskEnd::cancelledForPause
                 : QuorDownloadDelegate::TaskEnd::cancelled,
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
    data.path = m_delegate->m_partialPath;
    data.length = length;
    data.validator = validator;
    data.url = m_delegate->m_request.url;
    return data.encode();
}

size_t DownloadTask::onHeader(char* data, size_t size, size_t count, void* user)
{
    auto& task = *static_cast<DownloadTask*>(user);
    const size_t length = size * count;
    const QByteArray line = QByteArray(data, qsizetype(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer (a redirect hop or an interim answer): forget the last.
        task.m_acceptRanges = false;
        task.m_etag.clear();
        task.m_lastModified.clear();
        task.m_contentRange.clear();
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) {
        return length;
    }
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "accept-ranges") {
        task.m_acceptRanges = value.toLower().split(',').contains(QByteArrayLiteral("bytes"));
    } else if (name == "etag") {
        task.m_etag = value;
    } else if (name == "last-modified") {
        task.m_lastModified = value;
    } else if (name == "content-range") {
        task.m_contentRange = value;
    }
    return length;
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
    curl_off_t contentLength = -1;
    curl_easy_getinfo(m_transfer->handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
    const QString& path = m_delegate->m_partialPath;
    try {
        if (status == 206) {
            std::int64_t start = 0;
            std::int64_t total = -1;
            if (!parseContentRange(m_contentRange, start, total) || start != m_requestedOffset) {
                throw PlatformError(
                    QStringLiteral("The server answered with a part of %1 that was not asked for")
                        .arg(m_delegate->m_request.url.toString()));
            }
            m_base = start;
            m_announced = total >= 1 ? total : (contentLength >= 0 ? start + contentLength : -1);
        } else {
            // A whole answer, also to a Range request: start again from byte 0.
            m_base = 0;
            m_announced = contentLength >= 0 ? contentLength : -1;
        }
        if (::ftruncate(m_fd, m_base) != 0 || ::lseek(m_fd, m_base, SEEK_SET) < 0) {
            platform::throwErrno(QStringLiteral("Could not write"), path, errno);
        }
    } catch (...) {
        m_failure = std::current_exception();
        return false;
    }
    return true;
}

size_t DownloadTask::onWrite(char* data, size_t size, size_t count, void* user)
{
    auto& task = *static_cast<DownloadTask*>(user);
    const size_t length = size * count;
    if (!task.m_bodyPrepared && !task.prepareBody()) {
        return 0;
    }
    if (task.m_httpErrorStatus != 0 || task.m_failure) {
        return 0;
    }
    // Never more than the larger of the announced and the catalog size. A
    // size below 1 is no size at all (a catalog entry without one, a server
    // without a length): with neither known there is nothing to hold the body
    // to, and the checksum still judges the file.
    const std::int64_t limit = std::max(task.m_announced, task.m_delegate->m_expectedTotalBytes);
    if (limit >= 1 && task.m_base + task.m_received + std::int64_t(length) > limit) {
        task.m_failure = std::make_exception_ptr(tooLargeError());
        return 0;
    }
    if (length > task.m_pending.size() - task.m_pendingBytes && !task.flushPending()) {
        return 0;
    }
    if (length > task.m_pending.size()) {
        task.m_pending.resize(length);
    }
    std::memcpy(task.m_pending.data() + task.m_pendingBytes, data, length);
    task.m_pendingBytes += length;
    task.m_received += std::int64_t(length);
    task.m_delegate->didWriteData(task.m_base + task.m_received, task.m_announced);
    return length;
}

// Writes the gathered body bytes; false (with the failure kept) when the
// file refuses them.
bool DownloadTask::flushPending()
{
    std::size_t done = 0;
    while (done < m_pendingBytes) {
        const ssize_t written = ::write(m_fd, m_pending.data() + done, m_pendingBytes - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            try {
                platform::throwErrno(QStringLiteral("Could not write"), m_delegate->m_partialPath, errno);
            } catch (...) {
                m_failure = std::current_exception();
            }
            m_pendingBytes = 0;
            return false;
        }
        done += std::size_t(written);
    }
    m_pendingBytes = 0;
    return true;
}

void DownloadTask::transferDone(CURLcode code)
{
    m_state = State::completed;
    if (code == CURLE_OK && !m_bodyPrepared) {
        // An answer without a body (204, or an empty file).
        prepareBody();
    }
    std::exception_ptr error = m_failure;
    const long httpErrorStatus = m_httpErrorStatus;
    if (!error && httpErrorStatus == 0 && code != CURLE_OK) {
        try {
            // A refusal of the request policy is thrown as the rule threw it;
            // anything else is curl's transport error.
            m_transfer->completed(code);
            m_transfer->throwTransportError(code);
        } catch (...) {
            error = std::current_exception();
        }
    }
    const long status = httpErrorStatus != 0 ? httpErrorStatus : m_transfer->status();
    m_transfer.reset();
    if (!error && httpErrorStatus == 0 && m_fd >= 0 && !flushPending()) {
        error = m_failure;
    }
    if (!error && httpErrorStatus == 0 && m_fd >= 0) {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) {
            try {
                platform::throwErrno(QStringLiteral("Could not write"), m_delegate->m_partialPath, errno);
            } catch (...) {
                error = std::current_exception();
            }
        }
    }
    closeFile();
    if (error && httpErrorStatus == 0) {
        m_delegate->didComplete(shared_from_this(), QuorDownloadDelegate::TaskEnd::failed, error);
    } else {
        m_delegate->didFinishDownloading(shared_from_this(), status);
    }
}

// ---- The delegate ------------------------------------------------------------

std::shared_ptr<QuorDownloadDelegate>
QuorDownloadDelegate::create(QString destURL, DownloadRequest request, std::int64_t expectedTotalBytes,
                             std::shared_ptr<QuorJobController> controller, TelemetryCallback onTelemetry,
                             Clock clock)
{
    return std::shared_ptr<QuorDownloadDelegate>(
        new QuorDownloadDelegate(std::move(destURL), std::move(request), expectedTotalBytes,
                                 std::move(controller), std::move(onTelemetry), std::move(clock)));
}

QuorDownloadDelegate::QuorDownloadDelegate(QString destURL, DownloadRequest request,
                                           std::int64_t expectedTotalBytes,
                                           std::shared_ptr<QuorJobController> controller,
                                           TelemetryCallback onTelemetry, Clock clock)
    : m_destURL(std::move(destURL))
    , m_request(std::move(request))
    , m_expectedTotalBytes(expectedTotalBytes)
    , m_controller(std::move(controller))
    , m_onTelemetry(std::move(onTelemetry))
    , m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
    , m_partialPath(m_destURL + QStringLiteral(".partial"))
    , m_lastSampleTime(m_clock())
    , m_lastTotal(expectedTotalBytes)
{
}

QuorDownloadDelegate::~QuorDownloadDelegate() = default;

DownloadTelemetry QuorDownloadDelegate::sample(std::int64_t downloaded, std::int64_t total, double speed,
                                               std::optional<double> eta, bool paused) const
{
    DownloadTelemetry telemetry;
    telemetry.fraction = total < 1 ? 0.0 : std::min(double(downloaded) / double(total), 1.0);
    telemetry.downloadedBytes = downloaded;
    telemetry.totalBytes = total;
    telemetry.bytesPerSecond = speed;
    telemetry.etaSeconds = eta;
    telemetry.isPaused = paused;
    return telemetry;
}

std::shared_ptr<DownloadTask> QuorDownloadDelegate::makeTask(std::optional<QByteArray> resumeData)
{
    std::optional<ResumeData> resume;
    if (resumeData) {
        resume = ResumeData::decode(*resumeData);
        // Only what this download's own pause kept is used.
        if (resume && (resume->path != m_partialPath || resume->url != m_request.url)) {
            resume.reset();
        }
    }
    return std::make_shared<DownloadTask>(m_session, shared_from_this(), std::move(resume));
}

bool QuorDownloadDelegate::isActiveTask(const std::shared_ptr<DownloadTask>& task)
{
    std::lock_guard guard(m_lock);
    return task && task == m_activeTask;
}

QString QuorDownloadDelegate::download()
{
    std::promise<QString> promise;
    std::future<QString> result = promise.get_future();
    std::shared_ptr<DownloadSession> session;
    std::shared_ptr<DownloadTask> task;
    {
        std::lock_guard guard(m_lock);
        if (m_started) {
            throw std::logic_error("QuorDownloadDelegate::download() runs once");
        }
        m_started = true;
        m_continuation = std::move(promise);
        session = std::make_shared<DownloadSession>();
        m_session = session;
        task = makeTask(std::nullopt);
        m_activeTask = task;
        m_lastSampleTime = m_clock();
        m_lastSampleBytes = 0;
    }
    m_controller->setDelegate(weak_from_this());
    if (m_controller->isCancelled()) {
        cancelDownload();
    } else if (m_controller->isPaused()) {
        // Paused before this download began (between two downloads of the
        // job): wait, not started, until the job resumes, so that the resume
        // never starts a second transfer beside this one.
        if (m_onTelemetry) {
            m_onTelemetry(sample(0, std::max<std::int64_t>(m_expectedTotalBytes, 0), 0, std::nullopt, true));
        }
    } else {
        // A resume from another thread may have replaced the task already.
        bool startNow = false;
        {
            std::lock_guard guard(m_lock);
            startNow = m_activeTaskIdle && m_activeTask == task;
            if (startNow) {
                m_activeTaskIdle = false;
            }
        }
        if (startNow) {
            task->resume();
        }
    }
    task.reset();

    result.wait();
    // The download has ended: stop the worker, then nothing writes the partial
    // file any more. It is gone after a success (moved into place) and
    // deleted after every other ending.
    session->invalidateAndCancel();
    session->waitUntilFinished();
    ::unlink(m_partialPath.toLocal8Bit().constData());
    return result.get();
}

void QuorDownloadDelegate::didWriteData(std::int64_t totalBytesWritten,
                                        std::int64_t totalBytesExpectedToWrite)
{
    if (m_controller->isCancelled() || m_controller->isPaused()) {
        return;
    }
    const auto now = m_clock();
    DownloadTelemetry telemetry;
    {
        std::lock_guard guard(m_lock);
        const std::int64_t total = totalBytesExpectedToWrite >= 1
            ? totalBytesExpectedToWrite
            : std::max(m_expectedTotalBytes, m_lastTotal);
        m_lastDownloaded = totalBytesWritten;
        m_lastTotal = total;
        const double dt = std::chrono::duration<double>(now - m_lastSampleTime).count();
        if (dt < 0.25 && m_lastSampleBytes != 0) {
            return;
        }
        if (dt > 0.01) {
            const double instant
                = double(std::max<std::int64_t>(totalBytesWritten - m_lastSampleBytes, 0)) / dt;
            if (instant > 0) {
                m_emaSpeed = m_emaSpeed > 0 ? 0.28 * instant + 0.72 * m_emaSpeed : instant;
            }
        }
        m_lastSampleTime = now;
        m_lastSampleBytes = totalBytesWritten;
        std::optional<double> eta;
        if (m_emaSpeed > 1024 && totalBytesWritten < total) {
            eta = double(total - totalBytesWritten) / m_emaSpeed;
        }
        telemetry = sample(totalBytesWritten, total, m_emaSpeed, eta, false);
    }
    if (m_onTelemetry) {
        m_onTelemetry(telemetry);
    }
}

void QuorDownloadDelegate::pauseDownload()
{
    std::shared_ptr<DownloadTask> task;
    std::int64_t downloaded = 0;
    std::int64_t total = 0;
    {
        std::lock_guard guard(m_lock);
        task = m_activeTask;
        downloaded = m_lastDownloaded;
        total = std::max(m_lastTotal, m_expectedTotalBytes);
        if (task) {
            m_activeTaskIdle = true;
        }
    }
    if (!task) {
        return;
    }
    std::weak_ptr<QuorDownloadDelegate> weakSelf = weak_from_this();
    std::weak_ptr<DownloadTask> weakTask = task;
    task->cancelByProducingResumeData(
        [weakSelf, weakTask, downloaded, total](std::optional<QByteArray> data) {
            if (const auto self = weakSelf.lock()) {
                self->pauseCompleted(weakTask.lock(), std::move(data), downloaded, total);
            }
        });
}

void QuorDownloadDelegate::pauseCompleted(const std::shared_ptr<DownloadTask>& task,
                                          std::optional<QByteArray> resumeData, std::int64_t downloaded,
                                          std::int64_t total)
{
    {
        // Checked and stored under the delegate lock, so a resume either
        // takes this data or has already replaced the task (and this data is
        // dropped). A pause that no longer holds (the job was resumed or
        // cancelled, or the download ended) has no effect.
        std::lock_guard guard(m_lock);
        if (!task || task != m_activeTask || !m_controller->isPaused()) {
            return;
        }
        m_controller->storeResumeData(std::move(resumeData));
    }
    if (m_onTelemetry) {
        m_onTelemetry(sample(downloaded, total, 0, std::nullopt, true));
    }
}

void QuorDownloadDelegate::resumeDownload()
{
    if (m_controller->isCancelled()) {
        return;
    }
    std::shared_ptr<DownloadTask> task;
    DownloadTelemetry telemetry;
    {
        std::lock_guard guard(m_lock);
        // Nothing to resume once the download has ended, or while its task
        // runs (the download started after all, unpaused).
        if (!m_session || !m_activeTaskIdle) {
            return;
        }
        m_activeTaskIdle = false;
        // The one place that holds both locks: the delegate's, then the
        // controller's.
        task = makeTask(m_controller->takeResumeData());
        m_activeTask = task;
        m_lastSampleTime = m_clock();
        m_emaSpeed = 0;
        telemetry
            = sample(m_lastDownloaded, std::max(m_lastTotal, m_expectedTotalBytes), 0, std::nullopt, false);
    }
    if (m_onTelemetry) {
        m_onTelemetry(telemetry);
    }
    task->resume();
}

void QuorDownloadDelegate::cancelDownload()
{
    std::shared_ptr<DownloadTask> task;
    std::optional<std::promise<QString>> continuation;
    std::shared_ptr<DownloadSession> session;
    {
        std::lock_guard guard(m_lock);
        task = std::move(m_activeTask);
        m_activeTask.reset();
        continuation = std::move(m_continuation);
        m_continuation.reset();
        session = std::move(m_session);
        m_session.reset();
    }
    const bool ended = continuation || session;
    if (ended) {
        // Only the path that ends the download clears the controller's link.
        m_controller->setDelegate({});
    }
    if (task) {
        task->cancel();
    }
    if (session) {
        session->invalidateAndCancel();
    }
    if (continuation) {
        finishWith(continuation, std::make_exception_ptr(QuorError::cancelled()));
    }
}

void QuorDownloadDelegate::finishWith(std::optional<std::promise<QString>>& continuation,
                                      std::exception_ptr error)
{
    if (continuation) {
        continuation->set_exception(std::move(error));
        continuation.reset();
    }
}

std::optional<QuorDownloadDelegate::Ending>
QuorDownloadDelegate::takeEnding(const std::shared_ptr<DownloadTask>& task)
{
    Ending ending;
    {
        std::lock_guard guard(m_lock);
        if (task != m_activeTask) {
            return std::nullopt; // a transfer this download has already left behind
        }
        ending.continuation = std::move(m_continuation);
        m_continuation.reset();
        ending.session = std::move(m_session);
        m_session.reset();
        m_activeTask.reset();
    }
    if (!ending.continuation && !ending.session) {
        return std::nullopt;
    }
    // Only the ending that ended the download unlinks it from the job.
    m_controller->setDelegate({});
    return ending;
}

void QuorDownloadDelegate::didFinishDownloading(const std::shared_ptr<DownloadTask>& task, long httpStatus)
{
    auto ending = takeEnding(task);
    if (!ending) {
        return;
    }
    auto& [continuation, session] = *ending;
    if (m_controller->isCancelled()) {
        finishWith(continuation, std::make_exception_ptr(QuorError::cancelled()));
    } else if (httpStatus < 200 || httpStatus > 299) {
        finishWith(continuation,
                   std::make_exception_ptr(
                       QuorError(QStringLiteral("HTTP %1 downloading package").arg(httpStatus))));
    } else {
        try {
            const QByteArray dest = m_destURL.toLocal8Bit();
            struct stat info = {};
            if (::lstat(dest.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
                if (!platform::removeTree(m_destURL)) {
                    throw PlatformError(QStringLiteral("Could not remove %1").arg(m_destURL));
                }
            }
            // The rename replaces an old file at the destination in one step.
            if (::rename(m_partialPath.toLocal8Bit().constData(), dest.constData()) != 0) {
                platform::throwErrno(QStringLiteral("Could not move the download to"), m_destURL, errno);
            }
            if (continuation) {
                continuation->set_value(m_destURL);
                continuation.reset();
            }
        } catch (...) {
            finishWith(continuation, std::current_exception());
        }
    }
    if (session) {
        session->invalidateAndCancel();
    }
}

void QuorDownloadDelegate::didComplete(const std::shared_ptr<DownloadTask>& task, TaskEnd end,
                                       std::exception_ptr error)
{
    // The end of a transfer that a pause cancelled never ends the download,
    // nor does a cancelled transfer's end while the job is paused, nor the end
    // of a transfer that a resume has already replaced.
    if (end == TaskEnd::cancelledForPause) {
        return;
    }
    if (end == TaskEnd::cancelled && m_controller->isPaused()) {
        return;
    }
    auto ending = takeEnding(task);
    if (!ending) {
        return;
    }
    auto& [continuation, session] = *ending;
    if (session) {
        session->invalidateAndCancel();
    }
    if (m_controller->isCancelled()) {
        finishWith(continuation, std::make_exception_ptr(QuorError::cancelled()));
    } else {
        finishWith(continuation, std::move(error));
    }
}
