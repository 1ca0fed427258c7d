/*
 * Runs one package download to its end while other threads may pause, resume or cancel it.
 * download() starts a DownloadTask on a session and blocks on a future; the task's callbacks
 * report progress and the end, and whichever ending comes first fulfils the promise. The promise,
 * the session and the active task are shared under m_lock, and an ending moves them out in one
 * step, so a late second ending finds nothing to do. Locks are released before telemetry is sent
 * or a task is started or cancelled, as those can lead back into this class. takeChecksum()
 * belongs before download(), and sha256Hex() after it.
 */
#include "installer/InstallerEngineDownload.h"

#include "core/QuorError.h"
#include "platform/Files.h"
#include "platform/HttpStream.h"
#include "platform/PlatformError.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using platform::PlatformError;

// ---- The delegate ------------------------------------------------------------

std::shared_ptr<QuorDownloadDelegate>
QuorDownloadDelegate::create(QString destURL, DownloadRequest request, std::int64_t expectedTotalBytes,
                             std::shared_ptr<QuorJobController> controller, TelemetryCallback onTelemetry,
                             Clock clock)
{
    // The constructor is private, so make_shared can't reach it. The object must be owned by a
    // shared_ptr, because makeTask and pauseDownload use shared_from_this and weak_from_this.
    return std::shared_ptr<QuorDownloadDelegate>(
        new QuorDownloadDelegate(std::move(destURL), std::move(request), expectedTotalBytes,
                                 std::move(controller), std::move(onTelemetry), std::move(clock)));
}

// Members are initialised in the order the class declares them, so m_destURL must stay declared
// before m_partialPath and m_clock before m_lastSampleTime, which read them here. An empty clock
// is replaced, as calling an empty std::function throws.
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
    // A total below 1 means unknown and gives 0, which also avoids a division by zero. Otherwise
    // 50 of 200 bytes gives 0.25, and the cap holds 210 of 200 at 1.0.
    telemetry.fraction = total < 1 ? 0.0 : std::min(double(downloaded) / double(total), 1.0);
    telemetry.downloadedBytes = downloaded;
    telemetry.totalBytes = total;
    telemetry.bytesPerSecond = speed;
    telemetry.etaSeconds = eta;
    telemetry.isPaused = paused;
    return telemetry;
}

// Call with m_lock held: it reads m_session and m_takeChecksum and doesn't lock by itself, since
// locking a std::mutex twice on one thread is undefined. Data that can't be decoded leaves resume
// empty, and the new task gets no resume data.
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
    // The owner pointer shares ownership of this delegate, so a task can hold it alive. The cast
    // is written out here because DownloadTaskOwner is a private base, which shared_ptr couldn't
    // convert to from outside the class.
    return std::make_shared<DownloadTask>(
        m_session,
        std::shared_ptr<DownloadTaskOwner>(shared_from_this(), static_cast<DownloadTaskOwner*>(this)),
        DownloadTarget { m_partialPath, m_request, m_expectedTotalBytes, m_takeChecksum }, std::move(resume));
}

bool QuorDownloadDelegate::isActiveTask(const std::shared_ptr<DownloadTask>& task)
{
    std::lock_guard guard(m_lock);
    return task && task == m_activeTask;
}

QString QuorDownloadDelegate::download()
{
    std::promise<QString> promise;
    // The future must be taken before the promise is moved into m_continuation below.
    std::future<QString> result = promise.get_future();
    std::shared_ptr<platform::http::StreamSession> session;
    std::shared_ptr<DownloadTask> task;
    {
        // Promise, session and task are set under one lock, so a cancel from another thread sees
        // either all of them or none.
        std::lock_guard guard(m_lock);
        if (m_started) {
            throw std::logic_error("QuorDownloadDelegate::download() runs once");
        }
        m_started = true;
        m_continuation = std::move(promise);
        session = std::make_shared<platform::http::StreamSession>();
        m_session = session;
        task = makeTask(std::nullopt);
        m_activeTask = task;
        m_lastSampleTime = m_clock();
        m_lastSampleBytes = 0;
    }
    // Linked first and asked afterwards: a cancel or pause made before the link had no delegate to
    // reach and is caught by the tests below, while a later one arrives as a call. Asking first
    // would leave a gap between the two.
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
            // A cancel in between has emptied m_activeTask, and a resume has cleared the idle
            // flag, so either one stops this start. Clearing the flag under the same lock makes a
            // resume that comes now return without a second transfer.
            startNow = m_activeTaskIdle && m_activeTask == task;
            if (startNow) {
                m_activeTaskIdle = false;
            }
        }
        if (startNow) {
            task->resume();
        }
    }
    // Lets go of the task before the long wait; otherwise a first task replaced by a resume would
    // be kept until the whole download ends.
    task.reset();

    result.wait();
    // The download has ended: stop the worker, then nothing writes the partial
    // file any more. It is gone after a success (moved into place) and
    // deleted after every other ending.
    session->invalidateAndCancel();
    session->waitUntilFinished();
    ::unlink(m_partialPath.toLocal8Bit().constData());
    // get() throws the stored error, if there is one. It comes last so that the worker is stopped
    // and the partial file removed on failures too.
    return result.get();
}

void QuorDownloadDelegate::didWriteData(std::int64_t totalBytesWritten,
                                        std::int64_t totalBytesExpectedToWrite)
{
    // Drops a report that crosses a pause or cancel, which would otherwise show a running transfer
    // after the paused sample.
    if (m_controller->isCancelled() || m_controller->isPaused()) {
        return;
    }
    const auto now = m_clock();
    DownloadTelemetry telemetry;
    {
        std::lock_guard guard(m_lock);
        // When the server announced no size, the larger of the expected and the last known total
        // is used: announced 0, expected 5000 and last 4000 gives 5000.
        const std::int64_t total = totalBytesExpectedToWrite >= 1
            ? totalBytesExpectedToWrite
            : std::max(m_expectedTotalBytes, m_lastTotal);
        // Stored ahead of the rate limit below, so a pause reports the newest count even if no
        // sample was sent for it.
        m_lastDownloaded = totalBytesWritten;
        m_lastTotal = total;
        const double dt = std::chrono::duration<double>(now - m_lastSampleTime).count();
        if (dt < 0.25 && m_lastSampleBytes != 0) {
            return;
        }
        // A tiny interval would give a huge, meaningless speed. An interval without progress gives
        // 0 and leaves the average as it is.
        if (dt > 0.01) {
            const double instant
                = double(std::max<std::int64_t>(totalBytesWritten - m_lastSampleBytes, 0)) / dt;
            if (instant > 0) {
                // Smooths the speed: an average of 1000 and a new value of 2000 give 560 + 720 =
                // 1280. The first value is taken whole, as averaging it with 0 would start far too
                // low.
                m_emaSpeed = m_emaSpeed > 0 ? 0.28 * instant + 0.72 * m_emaSpeed : instant;
            }
        }
        m_lastSampleTime = now;
        m_lastSampleBytes = totalBytesWritten;
        std::optional<double> eta;
        // At 1024 bytes per second or less no estimate is given, as it would be very long and
        // unsteady. With 20480 bytes left at 2048 per second it is 10 seconds.
        if (m_emaSpeed > 1024 && totalBytesWritten < total) {
            eta = double(total - totalBytesWritten) / m_emaSpeed;
        }
        telemetry = sample(totalBytesWritten, total, m_emaSpeed, eta, false);
    }
    // Sent after the lock is released, so a callback that pauses or cancels the download doesn't
    // block on m_lock.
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
            // Marked idle before the transfer has really stopped, so a quick resume may already
            // replace the task. It stays m_activeTask until then, which is how pauseCompleted
            // recognises its own pause.
            m_activeTaskIdle = true;
        }
    }
    if (!task) {
        return;
    }
    // The callback may run after the download is over. Weak pointers keep it from holding the
    // delegate or the task alive; if the delegate is gone nothing happens, and a lost task arrives
    // as null, which pauseCompleted turns away.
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
        // The data may be nullopt when the transfer can't be continued; the next resume then makes
        // a task without resume data.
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
        // The time spent paused must not count as transfer time, so the clock starts anew and the
        // old average is dropped. m_lastSampleBytes stays; should the transfer begin again at 0,
        // didWriteData clamps the negative difference to 0.
        m_lastSampleTime = m_clock();
        m_emaSpeed = 0;
        telemetry
            = sample(m_lastDownloaded, std::max(m_lastTotal, m_expectedTotalBytes), 0, std::nullopt, false);
    }
    if (m_onTelemetry) {
        m_onTelemetry(telemetry);
    }
    // Started after the telemetry above, so the sample that clears the paused state comes before
    // the new task's progress.
    task->resume();
}

void QuorDownloadDelegate::cancelDownload()
{
    std::shared_ptr<DownloadTask> task;
    std::optional<std::promise<QString>> continuation;
    std::shared_ptr<platform::http::StreamSession> session;
    {
        std::lock_guard guard(m_lock);
        task = std::move(m_activeTask);
        m_activeTask.reset();
        // A moved-from optional still counts as holding a value, so the reset after it is needed;
        // without it a later ending would find a promise that has no state.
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
    // The transfer is told to stop before the promise is set, because setting it wakes download(),
    // which goes on to wait for the worker and delete the partial file.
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
    // Emptying the optional makes a second call do nothing; setting a promise twice would throw
    // std::future_error.
    if (continuation) {
        continuation->set_exception(std::move(error));
        continuation.reset();
    }
}

std::optional<QuorDownloadDelegate::Ending>
QuorDownloadDelegate::takeEnding(const std::shared_ptr<DownloadTask>& task)
{
    // Filled under the lock and used after it, so the caller can fulfil the promise and stop the
    // session without holding m_lock.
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

// makeTask copies this flag into the DownloadTarget, and download() makes its first task right
// away, so a later call would miss that task.
void QuorDownloadDelegate::takeChecksum()
{
    std::lock_guard guard(m_lock);
    m_takeChecksum = true;
}

std::optional<QString> QuorDownloadDelegate::sha256Hex() const
{
    // didFinishDownloading stores the hash before it fulfils the promise, so a caller back from a
    // successful download() sees the final value.
    std::lock_guard guard(m_lock);
    return m_sha256;
}

void QuorDownloadDelegate::didFinishDownloading(const std::shared_ptr<DownloadTask>& task, long httpStatus)
{
    // Claims the ending before looking at the result. A cancel from here on finds no promise to
    // fail, so the cancelled flag is tested next, and a finished body is then given up.
    auto ending = takeEnding(task);
    if (!ending) {
        return;
    }
    auto& [continuation, session] = *ending;
    if (m_controller->isCancelled()) {
        finishWith(continuation, std::make_exception_ptr(QuorError::cancelled()));
    } else if (httpStatus < 200 || httpStatus > 299) {
        finishWith(continuation,
                   std::make_exception_ptr(QuorError::forHTTPStatus(
                       QStringLiteral("HTTP %1 downloading package").arg(httpStatus), httpStatus)));
    } else {
        try {
            const QByteArray dest = m_destURL.toLocal8Bit();
            struct stat info = {};
            // rename can't put a file over a directory, so one in the way is removed first. lstat
            // doesn't follow links: a link to a directory isn't a directory here, so the rename
            // replaces the link and its target stays untouched.
            if (::lstat(dest.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
                if (!platform::removeTree(m_destURL)) {
                    throw PlatformError(QStringLiteral("Could not remove %1").arg(m_destURL));
                }
            }
            // The rename replaces an old file at the destination in one step.
            if (::rename(m_partialPath.toLocal8Bit().constData(), dest.constData()) != 0) {
                platform::throwErrno(QStringLiteral("Could not move the download to"), m_destURL, errno);
            }
            {
                std::lock_guard guard(m_lock);
                m_sha256 = task->sha256Hex();
            }
            if (continuation) {
                continuation->set_value(m_destURL);
                continuation.reset();
            }
        } catch (...) {
            // Passes a failure to the thread waiting in download() instead of letting it escape
            // into the worker that runs this callback.
            finishWith(continuation, std::current_exception());
        }
    }
    // Asks the session to stop without waiting. This runs on the session's own worker, which would
    // be waiting for itself; download() does the waiting.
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
    // The cancelled flag outranks the transfer's error, so a failure that the cancel itself
    // brought about is reported as a cancel.
    if (m_controller->isCancelled()) {
        finishWith(continuation, std::make_exception_ptr(QuorError::cancelled()));
    } else {
        finishWith(continuation, std::move(error));
    }
}
