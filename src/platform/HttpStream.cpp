/*
 * Runs streamed HTTP transfers on one worker thread around a curl multi handle. Other threads hand
 * in closures through a mutex-guarded queue and wake the worker, which runs them in order, then
 * lets curl move the running transfers and reports finished ones to their clients. The map of
 * running transfers has no lock because only the worker touches it, so add and remove must be
 * called from posted work or from a callback. Once the session is invalidated, the worker detaches
 * what still runs, tells each client to abandon it and discards the queued work.
 */
#include "platform/HttpStream.h"

#include "platform/HttpClient.h"
#include "platform/PlatformError.h"

#include <curl/curl.h>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace platform::http {

namespace {

// Large reads keep the per-read cost small.
constexpr long kReceiveBufferSize = 512 * 1024;
// How long the worker sleeps when nothing happens; any posted work wakes it.
constexpr int kIdleWaitMilliseconds = 1000;

} // namespace

// ---- StreamTransfer -----------------------------------------------------------

struct StreamTransfer::Impl
{
    Impl(const QUrl& url, Policy policy, Callbacks callbacks)
        : transfer(url, std::move(policy))
        , callbacks(std::move(callbacks))
    {
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        // Both callbacks get the Impl through the user pointer, so its address must stay fixed
        // while the handle exists; the unique_ptr sees to that.
        auto& self = *static_cast<Impl*>(user);
        const size_t length = size * count;
        if (self.callbacks.onHeaderLine) {
            self.callbacks.onHeaderLine(QByteArray(data, qsizetype(length)));
        }
        // The full length is reported whatever the callback did, so a header line cannot end the
        // transfer; only onBody can.
        return length;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<Impl*>(user);
        const size_t length = size * count;
        // A count other than the one offered makes curl stop with CURLE_WRITE_ERROR, so returning
        // 0 for a refused piece of, say, 4096 bytes ends the transfer.
        return self.callbacks.onBody(data, length) ? length : 0;
    }

    Transfer transfer;
    Callbacks callbacks;
    QByteArray range;
    // Written by the worker just before transferDone() and read by throwFailure(), so it means
    // nothing earlier.
    CURLcode code = CURLE_OK;
};

StreamTransfer::StreamTransfer(const QUrl& url, Policy policy, std::int64_t rangeFrom, Callbacks callbacks)
    : m_impl(std::make_unique<Impl>(url, std::move(policy), std::move(callbacks)))
{
    CURL* handle = m_impl->transfer.handle();
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, m_impl.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, m_impl.get());
    if (rangeFrom > 0) {
        // An open-ended range: 1000 becomes "1000-", everything from byte 1000 on. Zero or a
        // negative offset sends no range and asks for the whole body.
        m_impl->range = QByteArray::number(qlonglong(rangeFrom)) + '-';
        curl_easy_setopt(handle, CURLOPT_RANGE, m_impl->range.constData());
    }
}

StreamTransfer::~StreamTransfer() = default;

long StreamTransfer::status() const
{
    return m_impl->transfer.status();
}

std::int64_t StreamTransfer::contentLength() const
{
    curl_off_t length = -1;
    curl_easy_getinfo(m_impl->transfer.handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // curl reports -1 for an unknown length, while 0 is a real answer and is passed on as an
    // announced empty body.
    return length >= 0 ? std::int64_t(length) : -1;
}

void StreamTransfer::throwFailure() const
{
    // A refusal of the request policy is thrown as the rule threw it;
    // anything else is curl's transport error.
    m_impl->transfer.completed(m_impl->code);
    m_impl->transfer.throwTransportError(m_impl->code);
}

// ---- StreamSession ------------------------------------------------------------

struct StreamSession::Impl
{
    struct Running
    {
        std::shared_ptr<StreamClient> client;
        // Not owned: the transfer must outlive its entry here, whereas the client is kept alive by
        // the shared pointer.
        StreamTransfer* transfer = nullptr;
    };

    struct MultiDeleter
    {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };

    bool isInvalidated()
    {
        std::lock_guard guard(mutex);
        return invalidated;
    }

    void remove(CURL* handle)
    {
        const auto it = running.find(handle);
        // A transfer that already finished was erased before its client heard of it, so a later
        // remove() from that client ends here.
        if (it == running.end()) {
            return;
        }
        // The caller holds the client; erasing never destroys it mid-call.
        curl_multi_remove_handle(multi.get(), handle);
        running.erase(it);
    }

    void run();

    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::mutex mutex;
    std::deque<std::function<void()>> queue; // guarded by mutex
    bool invalidated = false; // guarded by mutex
    std::map<CURL*, Running> running; // worker only
    std::thread thread;
};

void StreamSession::Impl::run()
{
    for (;;) {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard guard(mutex);
            if (invalidated) {
                break;
            }
            // Taking the whole queue in one swap lets the items run without the mutex, so an item
            // may itself call post() or invalidateAndCancel(). What it posts runs in the next
            // round.
            work.swap(queue);
        }
        for (auto& item : work) {
            if (isInvalidated()) {
                break;
            }
            item();
        }
        // Frees the closures and whatever they captured now, not after the wait below.
        work.clear();
        if (isInvalidated()) {
            break;
        }
        if (!running.empty()) {
            int stillRunning = 0;
            curl_multi_perform(multi.get(), &stillRunning);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                if (message->msg != CURLMSG_DONE) {
                    continue;
                }
                CURL* const handle = message->easy_handle;
                // Copied out first, because removing the handle from the multi handle invalidates
                // the message.
                const CURLcode result = message->data.result;
                const auto it = running.find(handle);
                if (it == running.end()) {
                    continue;
                }
                // A copy, since remove() erases the entry; its shared pointer keeps the client
                // alive through transferDone().
                const Running done = it->second;
                remove(handle);
                done.transfer->m_impl->code = result;
                done.client->transferDone(result == CURLE_OK);
                if (isInvalidated()) {
                    break;
                }
            }
        }
        if (isInvalidated()) {
            break;
        }
        // Returns early on socket activity, a due curl timer or a wakeup. A wakeup sent before
        // this call still counts, so work posted after the queue was emptied does not wait out the
        // full second.
        curl_multi_poll(multi.get(), nullptr, 0, kIdleWaitMilliseconds, nullptr);
    }

    // Invalidated: outstanding transfers are dropped without callbacks (their
    // owners have ended), and so is work nobody will run any more.
    for (auto& [handle, entry] : running) {
        // Detached before abandon(), which may lead the client to give up the transfer and its
        // handle.
        curl_multi_remove_handle(multi.get(), handle);
        entry.client->abandon();
    }
    running.clear();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(mutex);
        // The closures are destroyed after the lock is released, so a destructor among their
        // captures can call post() without deadlocking.
        dropped.swap(queue);
    }
}

StreamSession::StreamSession()
    : m_impl(std::make_unique<Impl>())
{
    initializeCurl();
    m_impl->multi.reset(curl_multi_init());
    if (!m_impl->multi) {
        throw PlatformError(QStringLiteral("Could not create an HTTP session"));
    }
    // Started last, because run() uses the multi handle at once.
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->run(); });
}

StreamSession::~StreamSession()
{
    invalidateAndCancel();
    if (m_impl->thread.joinable()) {
        if (m_impl->thread.get_id() == std::this_thread::get_id()) {
            m_impl->thread.detach();
        } else {
            m_impl->thread.join();
        }
    }
}

void StreamSession::post(std::function<void()> work)
{
    {
        std::lock_guard guard(m_impl->mutex);
        // Work posted after invalidation is silently discarded.
        if (m_impl->invalidated) {
            return;
        }
        m_impl->queue.push_back(std::move(work));
    }
    curl_multi_wakeup(m_impl->multi.get());
}

void StreamSession::invalidateAndCancel()
{
    {
        std::lock_guard guard(m_impl->mutex);
        // Only sets the flag; the worker does the dropping, so curl's handles stay on one thread.
        m_impl->invalidated = true;
    }
    curl_multi_wakeup(m_impl->multi.get());
}

void StreamSession::waitUntilFinished()
{
    // A thread cannot join itself, so a call from the worker returns immediately.
    if (m_impl->thread.joinable() && m_impl->thread.get_id() != std::this_thread::get_id()) {
        m_impl->thread.join();
    }
}

void StreamSession::add(const std::shared_ptr<StreamClient>& client, StreamTransfer& transfer)
{
    CURL* const handle = transfer.m_impl->transfer.handle();
    const CURLMcode code = curl_multi_add_handle(m_impl->multi.get(), handle);
    // Adding a transfer that is already running fails here too, and the map stays unchanged.
    if (code != CURLM_OK) {
        throw PlatformError(QStringLiteral("Could not start the download: %1")
                                .arg(QString::fromUtf8(curl_multi_strerror(code))));
    }
    m_impl->running.emplace(handle, Impl::Running { client, &transfer });
}

void StreamSession::remove(StreamTransfer& transfer)
{
    m_impl->remove(transfer.m_impl->transfer.handle());
}

} // namespace platform::http
