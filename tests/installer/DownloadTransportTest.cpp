// The download transport against real HTTP and HTTPS servers on 127.0.0.1:
// finishing, HTTP statuses, pause and resume with and without resume data,
// servers that ignore ranges, cancellation at every stage, and the bound on
// the body.

#include "core/CatalogSecurity.h"
#include "core/Localization.h"
#include "installer/InstallerEngineDownload.h"
#include "platform/PlatformError.h"
#include "support/TestServer.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testsupport::Route;
using testsupport::TestServer;

namespace {

using namespace std::chrono_literals;

// Upper limit for each wait on a download or a sample, so that a hang ends as a test failure.
constexpr auto kWait = 20s;

std::string text(const QString& value)
{
    return value.toStdString();
}

// Bytes that differ at every offset, so a misplaced range shows in the hash.
QByteArray payload(qsizetype size, quint32 seed = 7)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed;
    for (qsizetype i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps by definition, so a seed gives the same bytes on every
        // platform. The top byte is used because the low bits of such a generator repeat after
        // short periods.
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Collects the samples of one download; waits for one that matches.
class Recorder
{
public:
    void record(const DownloadTelemetry& sample)
    {
        // The hook is copied under the lock but called after it is released. A hook may pause the
        // job, which can lead straight back into record() with the paused sample, and locking this
        // mutex twice on one thread would deadlock.
        std::function<void(const DownloadTelemetry&)> hook;
        {
            std::lock_guard guard(m_lock);
            m_samples.push_back(sample);
            hook = m_hook;
        }
        m_changed.notify_all();
        if (hook) {
            hook(sample);
        }
    }

    void setHook(std::function<void(const DownloadTelemetry&)> hook)
    {
        // Replaces any earlier hook. Samples recorded before this call do not reach the new one.
        std::lock_guard guard(m_lock);
        m_hook = std::move(hook);
    }

    std::optional<DownloadTelemetry> waitFor(const std::function<bool(const DownloadTelemetry&)>& match)
    {
        std::unique_lock guard(m_lock);
        std::optional<DownloadTelemetry> found;
        // The predicate goes through all the samples recorded so far, so one that arrived before
        // the wait began is found too, and the earliest match wins. `match` runs with the lock
        // held and must not call back into the recorder. After a time-out the result is empty.
        m_changed.wait_for(guard, kWait, [&] {
            for (const DownloadTelemetry& sample : m_samples) {
                if (match(sample)) {
                    found = sample;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::vector<DownloadTelemetry> samples() const
    {
        // Returns a copy, so the caller can go through it while more samples arrive.
        std::lock_guard guard(m_lock);
        return m_samples;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<DownloadTelemetry> m_samples;
    std::function<void(const DownloadTelemetry&)> m_hook;
};

bool isPausedSample(const DownloadTelemetry& sample)
{
    return sample.isPaused;
}

// Runs real transfers between the delegate and a local server. download() blocks, so start() puts
// it on its own thread and the test steers it through `controller`, while samples reach `recorder`
// from the other side. The controller and the recorder belong to one job: newJob() replaces both,
// and a delegate keeps the pair it was made with. Tests therefore set up the job first, then the
// hook, then the delegate, and start it last.
class DownloadTransport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        jobFolder = testsupport::testRoot() + QStringLiteral("/job");
        ASSERT_TRUE(QDir().mkpath(jobFolder));
        dest = jobFolder + QStringLiteral("/package.zip");
    }

    DownloadRequest requestFor(const QString& url) const
    {
        DownloadRequest request;
        request.url = QUrl(url);
        // A rule refuses an address by throwing, so this empty one accepts the loopback addresses
        // and lets redirects through.
        request.policy.addressRule = [](const QUrl&) {};
        // Longer than kWait, so an idle time-out cannot end a download unless a test asks for a
        // shorter one.
        request.policy.idleTimeoutSeconds = 120;
        return request;
    }

    std::shared_ptr<QuorDownloadDelegate> make(const QString& url, std::int64_t expectedTotal)
    {
        return makeFor(requestFor(url), expectedTotal);
    }

    std::shared_ptr<QuorDownloadDelegate> makeFor(DownloadRequest request, std::int64_t expectedTotal)
    {
        // The callback holds this recorder itself and not the fixture's member. A late sample of
        // an earlier delegate then cannot end up in the recorder of a new job.
        auto sink = recorder;
        return QuorDownloadDelegate::create(dest, std::move(request), expectedTotal, controller,
                                            [sink](const DownloadTelemetry& t) { sink->record(t); });
    }

    static std::future<QString> start(const std::shared_ptr<QuorDownloadDelegate>& delegate)
    {
        // A separate thread is needed because download() does not return while the job is paused.
        // The task shares ownership of the delegate. The future of std::async waits for its task
        // when it is destroyed, so leaving a test early still blocks until the download ends.
        return std::async(std::launch::async, [delegate] { return delegate->download(); });
    }

    // The download's error, or a test failure when it did not fail.
    template<typename Error> std::optional<Error> failure(std::future<QString>& result)
    {
        // get() has no time limit, so the bounded wait comes first and turns a hang into a
        // failure.
        if (result.wait_for(kWait) != std::future_status::ready) {
            ADD_FAILURE() << "the download did not end";
            return std::nullopt;
        }
        try {
            const QString path = result.get();
            ADD_FAILURE() << "the download succeeded: " << text(path);
        } catch (const Error& error) {
            return error;
        } catch (const std::exception& error) {
            // An error of another type is a failure as well, so callers check which layer the
            // error came from and not just that there was one.
            ADD_FAILURE() << "unexpected error: " << error.what();
        }
        return std::nullopt;
    }

    QString finished(std::future<QString>& result)
    {
        // Failures are recorded without ending the test, and the path comes back empty. The checks
        // after a call still run and may report the same cause again.
        if (result.wait_for(kWait) != std::future_status::ready) {
            ADD_FAILURE() << "the download did not end";
            return {};
        }
        try {
            return result.get();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the download failed: " << error.what();
        }
        return {};
    }

    // Pauses the job from the telemetry callback once `bytes` have arrived,
    // so the pause lands mid-transfer.
    void pauseAt(std::int64_t bytes)
    {
        // The hook captures copies and not the fixture, so it goes on acting on its own job after
        // newJob() has replaced the controller.
        auto job = controller;
        // Held through a pointer because a once_flag cannot be copied, while std::function needs a
        // callable that can.
        auto once = std::make_shared<std::once_flag>();
        recorder->setHook([job, once, bytes](const DownloadTelemetry& t) {
            if (!t.isPaused && t.downloadedBytes >= bytes) {
                // After a resume the byte count is still above the limit. Without the flag the
                // next sample would pause the job again and the download would never finish.
                std::call_once(*once, [&] { job->pause(); });
            }
        });
    }

    // A new job for one case of a table: controller, samples, request log.
    void newJob()
    {
        // A cancelled or paused state stays with its controller and the hook stays with its
        // recorder, so both are replaced. The server keeps its routes and only forgets the
        // requests it has logged.
        controller = std::make_shared<QuorJobController>();
        recorder = std::make_shared<Recorder>();
        server.clearLog();
    }

    // Tests unpack this with structured bindings, which go by position, so the order of the fields
    // matters. The future makes it movable but not copyable.
    struct Paused
    {
        std::shared_ptr<QuorDownloadDelegate> delegate;
        std::future<QString> result;
        std::optional<DownloadTelemetry> sample;
    };

    // Serves `route` as /pkg.zip for a new job, starts its download and waits
    // for the pause that lands once 256 KiB have arrived.
    Paused startAndPauseMidway(const Route& route, bool takeChecksum = false)
    {
        // The order matters: newJob() swaps the recorder that pauseAt() hooks into and make()
        // captures, and the hook has to be in place before the first byte arrives. The sample is
        // empty when no pause came in time, so callers check it first.
        newJob();
        server.setRoute(QStringLiteral("/pkg.zip"), route);
        pauseAt(kPauseAt);
        Paused paused;
        paused.delegate = make(server.url(QStringLiteral("/pkg.zip")), route.body.size());
        if (takeChecksum) {
            // Asked for before the start, so that the digest covers the body from its first byte.
            paused.delegate->takeChecksum();
        }
        paused.result = start(paused.delegate);
        paused.sample = recorder->waitFor(isPausedSample);
        return paused;
    }

    // A quarter of the 1 MiB bodies used with it. Samples come at least 0.25 s apart, so the pause
    // falls on the first sample past this point and not exactly on it.
    static constexpr std::int64_t kPauseAt = 256 * 1024;

    // The kept resume data, left in place.
    std::optional<QByteArray> peekResumeData()
    {
        // Reading the data takes it out of the controller, so it is stored again at once. For a
        // moment the controller holds none, so this must not run while a resume may be under way.
        auto data = controller->takeResumeData();
        controller->storeResumeData(data);
        return data;
    }

    bool partialExists(const std::shared_ptr<QuorDownloadDelegate>& delegate) const
    {
        return QFileInfo::exists(delegate->partialFilePath());
    }

    static Route throttled(const QByteArray& body)
    {
        Route route { 200, body };
        // 16 KiB every 5 ms stretches 1 MiB, which is 64 chunks, over at least about 0.3 s. That
        // leaves room for a second sample after the 0.25 s spacing while the transfer is still
        // running.
        route.chunkBytes = 16 * 1024;
        route.chunkDelayMilliseconds = 5;
        return route;
    }

    static Route resumable(const QByteArray& body)
    {
        Route route = throttled(body);
        // Resume data needs both of these: a server that announces byte ranges and a strong
        // validator. The quotes are part of the tag's value.
        route.ranges = true;
        route.headers = { { "ETag", "\"v1\"" } };
        return route;
    }

    TestServer server;
    QString jobFolder;
    QString dest;
    std::shared_ptr<QuorJobController> controller = std::make_shared<QuorJobController>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// ---- Finishing ---------------------------------------------------------------

TEST_F(DownloadTransport, finishedFileIsMovedIntoPlaceWithItsBytes)
{
    const QByteArray body = payload(300 * 1000);
    server.setRoute(QStringLiteral("/pkg.zip"), throttled(body));
    auto delegate = make(server.url(QStringLiteral("/pkg.zip")), body.size());
    auto result = start(delegate);
    EXPECT_EQ(text(finished(result)), text(dest));
    EXPECT_EQ(CatalogSecurity::sha256Hex(dest), sha256Of(body));
    EXPECT_FALSE(partialExists(delegate));
    // The partial file lies in the folder of the destination, so the final move is a rename within
    // one file system.
    EXPECT_EQ(QFileInfo(delegate->partialFilePath()).absolutePath(), jobFolder);

    // Samples come at most every 0.25 s, so the last one may be short of the
    // end; each counts against the announced size.
    const auto samples = recorder->samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.front().totalBytes, body.size());
    for (const DownloadTelemetry& sample : samples) {
        EXPECT_FALSE(sample.isPaused);
        EXPECT_LE(sample.fraction, 1.0);
    }
    // Nothing acts on a download that has ended.
    controller->pause();
    controller->resume();
    delegate->pauseDownload();
    delegate->resumeDownload();
    delegate->cancelDownload();
    // None of the five calls may send another sample, and the single logged request shows that the
    // resume started no new transfer.
    EXPECT_EQ(recorder->samples().size(), samples.size());
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(DownloadTransport, answersOfEverySuccessStatusAreAccepted)
{
    const QByteArray body = payload(5000);
    struct Case
    {
        const char* what;
        Route route;
        QByteArray expected;
    };
    // The 206 row answers a request that asked for no range, which is fine as long as it covers
    // the whole file. The 204 row must still leave a file, an empty one, although the catalog size
    // says 5000 bytes.
    std::vector<Case> cases {
        { "200", Route { 200, body }, body },
        { "206 for the whole file", Route { 206, body, { { "Content-Range", "bytes 0-4999/5000" } } }, body },
        { "204 without a body", Route { 204 }, QByteArray() },
        { "200 without a length",
          [&] {
              Route route { 200, body };
              route.contentLength = false;
              return route;
          }(),
          body },
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.setRoute(QStringLiteral("/pkg.zip"), c.route);
        auto delegate = make(server.url(QStringLiteral("/pkg.zip")), body.size());
        auto result = start(delegate);
        EXPECT_EQ(text(finished(result)), text(dest));
        EXPECT_EQ(testsupport::readFile(dest), c.expected);
        EXPECT_TRUE(QFileInfo(dest).isFile());
        EXPECT_FALSE(partialExists(delegate));
        // Removed so that the next case cannot pass on the file of this one.
        QFile::remove(dest);
    }
}

TEST_F(DownloadTransport, anOldFileOrFolderAtTheDestinationIsReplaced)
{
    const QByteArray body = payload(4000);
    server.setFile(QStringLiteral("/pkg.zip"), body);

    testsupport::writeFile(dest, "the previous download, much longer than nothing");
    auto first = start(make(server.url(QStringLiteral("/pkg.zip")), body.size()));
    finished(first);
    EXPECT_EQ(testsupport::readFile(dest), body);

    QFile::remove(dest);
    // Turns the destination into a folder with content. A plain rename of a file cannot replace
    // that, so the old folder has to be removed first.
    testsupport::writeFile(dest + QStringLiteral("/inner/file"), "left behind");
    auto second = start(make(server.url(QStringLiteral("/pkg.zip")), body.size()));
    finished(second);
    EXPECT_EQ(testsupport::readFile(dest), body);
}

TEST_F(DownloadTransport, httpsAndRedirectsGoThroughTheRequestPolicy)
{
    TestServer tls(TestServer::Tls::localhost);
    const QByteArray body = payload(70000);
    tls.setFile(QStringLiteral("/real.zip"), body);
    tls.setRedirect(QStringLiteral("/moved.zip"), tls.url(QStringLiteral("/real.zip")));
    auto delegate = make(tls.url(QStringLiteral("/moved.zip")), body.size());
    auto result = start(delegate);
    finished(result);
    EXPECT_EQ(CatalogSecurity::sha256Hex(dest), sha256Of(body));
    // Both the address asked for and the redirect's target show up, in this order, so the redirect
    // was followed by a second request.
    EXPECT_EQ(tls.requestedPaths(),
              QStringList({ QStringLiteral("/moved.zip"), QStringLiteral("/real.zip") }));

    // The policy's own refusal passes through as the rule threw it, and no
    // request goes out.
    tls.clearLog();
    // The file of the first half has to go, or the check at the end that nothing was written would
    // mean nothing.
    QFile::remove(dest);
    DownloadRequest refused = requestFor(tls.url(QStringLiteral("/real.zip")));
    // The rule throws from inside the download. The same type and message must arrive at the
    // caller, not wrapped as a transport error and not taken for a cancellation.
    refused.policy.addressRule = [](const QUrl&) { throw QuorError(QStringLiteral("address refused")); };
    auto refusal = start(makeFor(refused, body.size()));
    const auto error = failure<QuorError>(refusal);
    ASSERT_TRUE(error);
    EXPECT_EQ(text(error->message()), "address refused");
    EXPECT_FALSE(error->isCancellation());
    EXPECT_TRUE(tls.requests().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dest));
}

// ---- Failures ------------------------------------------------------------------

TEST_F(DownloadTransport, errorStatusesFailAndLeaveTheDestinationAlone)
{
    testsupport::writeFile(dest, "installed earlier");
    for (const int status : { 404, 500, 403 }) {
        SCOPED_TRACE(status);
        // The error page has a body on purpose: its bytes must not replace the file already at the
        // destination, nor stay behind as a partial file.
        server.setStatus(QStringLiteral("/pkg.zip"), status, "<html>no such package here</html>");
        auto delegate = make(server.url(QStringLiteral("/pkg.zip")), 100);
        auto result = start(delegate);
        const auto error = failure<QuorError>(result);
        ASSERT_TRUE(error);
        EXPECT_EQ(text(error->message()), "HTTP " + std::to_string(status) + " downloading package");
        EXPECT_FALSE(error->isCancellation());
        EXPECT_EQ(testsupport::readFile(dest), QByteArray("installed earlier"));
        EXPECT_FALSE(partialExists(delegate));
    }
    // The message stays English in every language (the LAN source looks for
    // "HTTP 404" in it).
    L10n::shared().setLanguage(AppLanguage::ru);
    server.setStatus(QStringLiteral("/pkg.zip"), 404, "missing");
    auto result = start(make(server.url(QStringLiteral("/pkg.zip")), 100));
    const auto error = failure<QuorError>(result);
    ASSERT_TRUE(error);
    EXPECT_EQ(text(error->message()), "HTTP 404 downloading package");
}

TEST_F(DownloadTransport, transportErrorsPassThroughUnchanged)
{
    int closedPort = 0;
    {
        // The server lives just long enough to be given a port. Once it is gone nothing listens
        // there, so the connection is refused.
        TestServer gone;
        closedPort = gone.port();
    }
    auto delegate = make(QStringLiteral("http://127.0.0.1:%1/pkg.zip").arg(closedPort), 100);
    auto result = start(delegate);
    const auto error = failure<platform::PlatformError>(result);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message().startsWith(QStringLiteral("Could not load"))) << text(error->message());
    EXPECT_FALSE(partialExists(delegate));

    // A server that never answers: the idle time-out ends the transfer with
    // curl's error and the partial file goes.
    Route silent { 200, payload(1000) };
    // The stall is longer than kWait, so only the idle time-out of 1 s set below can end this
    // transfer in time for the test to pass.
    silent.stallMilliseconds = 60000;
    server.setRoute(QStringLiteral("/pkg.zip"), silent);
    DownloadRequest request = requestFor(server.url(QStringLiteral("/pkg.zip")));
    request.policy.idleTimeoutSeconds = 1;
    auto stalled = makeFor(request, 1000);
    auto stalledResult = start(stalled);
    const auto timeout = failure<platform::PlatformError>(stalledResult);
    ASSERT_TRUE(timeout);
    EXPECT_FALSE(partialExists(stalled));
    EXPECT_FALSE(QFileInfo::exists(dest));
}

TEST_F(DownloadTransport, aBodyBeyondEveryAnnouncedSizeIsCutOff)
{
    const QByteArray body = payload(300 * 1000);
    Route unbounded { 200, body };
    // Without a length the catalog size is the only bound: 300000 bytes are served against 100000
    // expected, so the transfer is stopped partway.
    unbounded.contentLength = false;
    server.setRoute(QStringLiteral("/pkg.zip"), unbounded);

    struct Case
    {
        AppLanguage lang;
        const char* message;
    };
    const std::vector<Case> cases {
        { AppLanguage::en, "The server sent more data than the file's size, so the download was stopped" },
        { AppLanguage::ru, "Сервер прислал больше данных, чем размер файла, поэтому загрузка остановлена" },
    };
    for (const Case& c : cases) {
        // Unlike the HTTP status message, this one is translated, so the language is set before
        // the download that raises it.
        L10n::shared().setLanguage(c.lang);
        testsupport::writeFile(dest, "installed earlier");
        auto delegate = make(server.url(QStringLiteral("/pkg.zip")), 100 * 1000);
        auto result = start(delegate);
        const auto error = failure<QuorError>(result);
        ASSERT_TRUE(error);
        EXPECT_EQ(text(error->message()), c.message);
        EXPECT_FALSE(error->isCancellation());
        EXPECT_FALSE(partialExists(delegate));
        EXPECT_EQ(testsupport::readFile(dest), QByteArray("installed earlier"));
    }
    // The language setting is shared by the whole process, so it goes back to English before the
    // rest of the test runs.
    L10n::shared().setLanguage(AppLanguage::en);

    // Within the larger of the two sizes the download is fine: the catalog's
    // size without a length, the server's length when it announces more. With
    // neither size known there is no bound.
    struct Fits
    {
        const char* what;
        bool contentLength;
        std::int64_t catalogSize;
    };
    // In the second row the catalog says 1000 and the server announces 300000; the larger one is
    // the bound, so the body fits. In the last row both are unknown and any length is accepted.
    for (const Fits& fits :
         { Fits { "no length, catalog size exact", false, body.size() },
           Fits { "announced length above the catalog size", true, 1000 },
           Fits { "announced length, no catalog size", true, 0 }, Fits { "neither size known", false, 0 } }) {
        SCOPED_TRACE(fits.what);
        Route route { 200, body };
        route.contentLength = fits.contentLength;
        server.setRoute(QStringLiteral("/pkg.zip"), route);
        auto result = start(make(server.url(QStringLiteral("/pkg.zip")), fits.catalogSize));
        finished(result);
        EXPECT_EQ(testsupport::readFile(dest), body);
    }
}

// ---- Pause and resume ----------------------------------------------------------

TEST_F(DownloadTransport, pauseThenResumeContinuesFromTheByteReached)
{
    const QByteArray body = payload(1024 * 1024);
    struct Case
    {
        const char* what;
        QList<QPair<QByteArray, QByteArray>> validators;
        QByteArray ifRange;
    };
    const std::vector<Case> cases {
        { "strong entity tag", { { "ETag", "\"v1\"" } }, "\"v1\"" },
        { "modification date only",
          { { "Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT" } },
          "Tue, 15 Dec 2026 10:00:00 GMT" },
        { "weak tag beside a date",
          { { "ETag", "W/\"weak\"" }, { "Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT" } },
          "Tue, 15 Dec 2026 10:00:00 GMT" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Route route = resumable(body);
        // Replaces the strong tag that resumable() set, so each case offers only its own
        // validators.
        route.headers = c.validators;
        auto [delegate, result, pausedSample] = startAndPauseMidway(route);
        ASSERT_TRUE(pausedSample);
        EXPECT_GE(pausedSample->downloadedBytes, kPauseAt);
        // Shows that the pause landed before the end of the body. Otherwise the rest of the case
        // would not test a resume.
        EXPECT_LT(pausedSample->downloadedBytes, body.size());
        EXPECT_EQ(pausedSample->totalBytes, body.size());
        EXPECT_EQ(pausedSample->bytesPerSecond, 0);
        EXPECT_FALSE(pausedSample->etaSeconds);

        // The end of the paused transfer does not end the download.
        EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);
        ASSERT_TRUE(peekResumeData());
        ASSERT_TRUE(partialExists(delegate));
        const qint64 kept = QFileInfo(delegate->partialFilePath()).size();
        // Bytes that arrive between the sample and the stop are written too, so the file may be
        // longer than the sample says. The resume has to start from the file's size, as the Range
        // check below shows.
        EXPECT_GE(kept, pausedSample->downloadedBytes);
        EXPECT_FALSE(QFileInfo::exists(dest));

        controller->resume();
        EXPECT_EQ(text(finished(result)), text(dest));
        EXPECT_EQ(CatalogSecurity::sha256Hex(dest), sha256Of(body));
        EXPECT_FALSE(partialExists(delegate));

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2);
        EXPECT_FALSE(requests[0].header("Range"));
        // If 278528 bytes were kept, the header has to read "bytes=278528-". One byte off would
        // shift the rest of the file and change its hash.
        EXPECT_EQ(requests[1].header("Range").value_or("none"), "bytes=" + QByteArray::number(kept) + "-");
        // If-Range asks for the rest only if the file is unchanged. HTTP does not allow a weak tag
        // there, so the third case has to fall back to the date.
        EXPECT_EQ(requests[1].header("If-Range").value_or("none"), c.ifRange);

        // After the resume sample, progress goes on from the kept bytes.
        const auto samples = recorder->samples();
        const auto pausedAt = std::find_if(samples.begin(), samples.end(), isPausedSample);
        ASSERT_NE(pausedAt, samples.end());
        // Checked before the iterator is dereferenced, as the paused sample could be the last one.
        ASSERT_NE(pausedAt + 1, samples.end());
        EXPECT_EQ(*(pausedAt + 1), [&] {
            DownloadTelemetry resumed = *pausedSample;
            resumed.isPaused = false;
            return resumed;
        }());
        // Skips the resume sample, which still shows the paused count. A sample of the new
        // transfer includes at least one new byte, so it lies above the kept size.
        for (auto it = pausedAt + 2; it != samples.end(); ++it) {
            EXPECT_GT(it->downloadedBytes, kept);
            EXPECT_LE(it->downloadedBytes, body.size());
        }
        QFile::remove(dest);
    }
}

TEST_F(DownloadTransport, resumeWithoutResumeDataStartsAgain)
{
    const QByteArray body = payload(1024 * 1024);
    struct Case
    {
        const char* what;
        bool ranges;
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    // Each row lacks one thing a resume needs: announced ranges, any validator, or a strong one.
    const std::vector<Case> cases {
        { "no byte ranges announced", false, { { "ETag", "\"v1\"" } } },
        { "ranges without a validator", true, {} },
        { "ranges with a weak tag only", true, { { "ETag", "W/\"v1\"" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Route route = throttled(body);
        route.ranges = c.ranges;
        route.headers = c.headers;
        auto [delegate, result, pausedSample] = startAndPauseMidway(route);
        ASSERT_TRUE(pausedSample);
        EXPECT_FALSE(peekResumeData());

        controller->resume();
        EXPECT_EQ(text(finished(result)), text(dest));
        EXPECT_EQ(CatalogSecurity::sha256Hex(dest), sha256Of(body));
        const auto requests = server.requests();
        // The second request is a plain one for the whole file. The matching hash above shows that
        // the bytes from before the pause were not kept in front of the new ones.
        ASSERT_EQ(requests.size(), 2);
        EXPECT_FALSE(requests[1].header("Range"));
        EXPECT_FALSE(requests[1].header("If-Range"));
        // The resume sample keeps the paused count on screen until the next
        // sample of the new transfer.
        const auto samples = recorder->samples();
        const auto pausedAt = std::find_if(samples.begin(), samples.end(), isPausedSample);
        ASSERT_NE(pausedAt, samples.end());
        ASSERT_NE(pausedAt + 1, samples.end());
        EXPECT_FALSE((pausedAt + 1)->isPaused);
        // The count does not drop to 0 at the moment of the resume, although the transfer begins
        // again.
        EXPECT_EQ((pausedAt + 1)->downloadedBytes, pausedSample->downloadedBytes);
        QFile::remove(dest);
    }
}

TEST_F(DownloadTransport, aWholeAnswerToARangeStartsTheFileAgain)
{
    const QByteArray body = payload(1024 * 1024);
    struct Case
    {
        const char* what;
        bool ignoreRange;
        bool changeTag;
    };
    const std::vector<Case> cases {
        { "server ignores Range", true, false },
        { "file changed while paused", false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Route route = resumable(body);
        route.ignoreRange = c.ignoreRange;
        auto [delegate, result, pausedSample] = startAndPauseMidway(route);
        ASSERT_TRUE(pausedSample);
        ASSERT_TRUE(peekResumeData());

        // The changed file has the same length but other bytes, so a mix of the old start and the
        // new rest would pass a size check and is caught only by the hash.
        const QByteArray served = c.changeTag ? payload(body.size(), 99) : body;
        if (c.changeTag) {
            Route changed = resumable(served);
            changed.headers = { { "ETag", "\"v2\"" } };
            // The route changes while the job is paused. The resume then sends If-Range with "v1"
            // against a file tagged "v2", and the server answers with the whole body instead of
            // the rest.
            server.setRoute(QStringLiteral("/pkg.zip"), changed);
        }
        controller->resume();
        finished(result);
        EXPECT_EQ(CatalogSecurity::sha256Hex(dest), sha256Of(served));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2);
        // The range was asked for, so it is the answer that decides: a whole body must replace the
        // kept bytes and not be appended to them.
        EXPECT_TRUE(requests[1].header("Range"));
        QFile::remove(dest);
    }
}

// The download's checksum is taken as its bytes land: the part a pause kept
// is hashed first and the rest as it streams in; a whole answer to a resume
// starts a new digest from the first byte.
TEST_F(DownloadTransport, theChecksumIsTakenAsTheBytesLand)
{
    const QByteArray body = payload(1024 * 1024);
    struct Case
    {
        const char* what;
        bool pause;
        bool ignoreRange;
    };
    const std::vector<Case> cases {
        { "in one go", false, false },
        { "resumed with a range", true, false },
        { "started again by a whole answer", true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Route route = resumable(body);
        route.ignoreRange = c.ignoreRange;
        std::shared_ptr<QuorDownloadDelegate> delegate;
        if (c.pause) {
            auto [paused, result, pausedSample] = startAndPauseMidway(route, true);
            ASSERT_TRUE(pausedSample);
            // A half-finished digest must not be handed out: there is no checksum until the
            // download has ended.
            EXPECT_FALSE(paused->sha256Hex());
            controller->resume();
            finished(result);
            // The bindings end with this block, so the delegate is kept for the checks that the
            // paused and the plain cases share.
            delegate = paused;
        } else {
            server.setRoute(QStringLiteral("/pkg.zip"), route);
            delegate = make(server.url(QStringLiteral("/pkg.zip")), body.size());
            delegate->takeChecksum();
            auto result = start(delegate);
            finished(result);
        }
        // The taken digest is compared with the body, and the next line does the same for the file
        // on disk. A kept part that was hashed twice or left out would make only the first one
        // fail.
        EXPECT_EQ(delegate->sha256Hex().value_or(QStringLiteral("none")), sha256Of(body));
        EXPECT_EQ(CatalogSecurity::sha256Hex(dest), sha256Of(body));
        QFile::remove(dest);
    }
}

TEST_F(DownloadTransport, aDownloadThatStartsWhileItsJobIsPausedWaits)
{
    const QByteArray body = payload(200 * 1000);
    server.setRoute(QStringLiteral("/pkg.zip"), throttled(body));

    // A first download of the job ends; the pause lands before the next one.
    auto first = start(make(server.url(QStringLiteral("/pkg.zip")), body.size()));
    finished(first);
    QFile::remove(dest);
    // The paused state belongs to the job and not to one download, so a delegate made after this
    // call has to find it when it starts.
    controller->pause();
    server.clearLog();
    // A fresh recorder makes sure that the samples below come from the second download and not
    // from the one that has ended.
    recorder = std::make_shared<Recorder>();

    auto delegate = make(server.url(QStringLiteral("/pkg.zip")), body.size());
    auto result = start(delegate);
    const auto waiting = recorder->waitFor(isPausedSample);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->downloadedBytes, 0);
    EXPECT_EQ(waiting->totalBytes, body.size());
    EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);
    // Waiting happens before the connection: the server has seen nothing, although the download
    // was started.
    EXPECT_TRUE(server.requests().isEmpty());

    // The resume starts the one transfer.
    controller->resume();
    finished(result);
    EXPECT_EQ(CatalogSecurity::sha256Hex(dest), sha256Of(body));
    EXPECT_EQ(server.requests().size(), 1);

    // A waiting download that is cancelled ends without any request.
    QFile::remove(dest);
    // The old controller has been resumed and used up by a finished download, so the cancellation
    // gets a new job that is paused from its start.
    newJob();
    controller->pause();
    auto waitingDelegate = make(server.url(QStringLiteral("/pkg.zip")), body.size());
    auto waitingResult = start(waitingDelegate);
    ASSERT_TRUE(recorder->waitFor(isPausedSample));
    controller->cancel();
    const auto error = failure<QuorError>(waitingResult);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isCancellation());
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(partialExists(waitingDelegate));
    EXPECT_FALSE(QFileInfo::exists(dest));
}

TEST_F(DownloadTransport, aResumeCrossingTheStartRunsOneTransfer)
{
    // The job is paused when the download starts and the resume comes from
    // another thread at about the same moment: whichever comes first, one
    // transfer runs, never a second beside it. Each round resumes a little
    // later, so that the resume lands at every moment of the start.
    const QByteArray body = payload(4000);
    server.setFile(QStringLiteral("/pkg.zip"), body);
    // Each round moves the resume by 300 ns, from 0 up to about 0.3 ms after the start. A single
    // round would hit a narrow race only by chance.
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(round);
        newJob();
        controller->pause();
        auto delegate = make(server.url(QStringLiteral("/pkg.zip")), body.size());
        std::atomic<bool> started { false };
        // Capturing by reference works because `result` is declared last: it is destroyed first,
        // and its destructor waits for the task before the other locals go.
        auto result = std::async(std::launch::async, [&] {
            started = true;
            return delegate->download();
        });
        // Both waits spin on purpose. A sleep is far coarser than the steps of 300 ns, and the
        // delay should count from the moment the other thread is really running.
        while (!started) { }
        const auto resumeAt = std::chrono::steady_clock::now() + std::chrono::nanoseconds(300 * round);
        while (std::chrono::steady_clock::now() < resumeAt) { }
        controller->resume();
        EXPECT_EQ(text(finished(result)), text(dest));
        EXPECT_EQ(testsupport::readFile(dest), body);
        // Two transfers side by side could still leave a correct file, so the number of requests
        // is what proves there was only one.
        EXPECT_EQ(server.requests().size(), 1);
        QFile::remove(dest);
        // Stops at the first bad round, since up to a thousand repeats of the same failure would
        // bury the round number that matters.
        if (HasFailure()) {
            break;
        }
    }
}

TEST_F(DownloadTransport, aPauseTheTransferOutranIsHarmless)
{
    // The transfer finishes while the pause is on its way: the download is
    // done, the late pause keeps no resume data and sends no paused sample.
    const QByteArray body = payload(2000);
    server.setFile(QStringLiteral("/pkg.zip"), body);
    auto delegate = make(server.url(QStringLiteral("/pkg.zip")), body.size());
    auto result = start(delegate);
    finished(result);
    // The late pause comes in both ways: directly at the delegate, and through the controller,
    // which may still know the ended download.
    delegate->pauseDownload();
    controller->pause();
    EXPECT_FALSE(peekResumeData());
    for (const DownloadTelemetry& sample : recorder->samples()) {
        EXPECT_FALSE(sample.isPaused);
    }
    EXPECT_EQ(testsupport::readFile(dest), body);
}

// ---- Cancellation --------------------------------------------------------------

TEST_F(DownloadTransport, cancelBeforeTheStartFailsAtOnceWithoutARequest)
{
    server.setFile(QStringLiteral("/pkg.zip"), payload(1000));
    // The cancellation comes before the delegate exists, so no callback can reach it. The download
    // has to learn of it from the controller when it starts.
    controller->cancel();
    auto delegate = make(server.url(QStringLiteral("/pkg.zip")), 1000);
    auto result = start(delegate);
    const auto error = failure<QuorError>(result);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isCancellation());
    EXPECT_EQ(text(error->message()), "Cancelled by user");
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(partialExists(delegate));
    EXPECT_FALSE(QFileInfo::exists(dest));
}

TEST_F(DownloadTransport, cancelWhileRunningOrPausedEndsTheDownload)
{
    const QByteArray body = payload(1024 * 1024);
    // Set once for both cases, as newJob() clears the request log but not the routes.
    server.setRoute(QStringLiteral("/pkg.zip"), resumable(body));
    struct Case
    {
        const char* what;
        bool pauseFirst;
        AppLanguage lang;
        const char* message;
    };
    const std::vector<Case> cases {
        { "while running", false, AppLanguage::en, "Cancelled by user" },
        { "while paused", true, AppLanguage::ru, "Отменено пользователем" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        L10n::shared().setLanguage(c.lang);
        newJob();
        testsupport::writeFile(dest, "installed earlier");
        auto job = controller;
        auto once = std::make_shared<std::once_flag>();
        const bool pauseFirst = c.pauseFirst;
        recorder->setHook([job, once, pauseFirst](const DownloadTelemetry& t) {
            if (!t.isPaused && t.downloadedBytes >= kPauseAt) {
                // In the first case the cancel runs inside the telemetry callback itself, so it
                // has to work while the delegate is still reporting a sample. The flag keeps later
                // samples from repeating the call.
                std::call_once(*once, [&] { pauseFirst ? job->pause() : job->cancel(); });
            }
        });
        auto delegate = make(server.url(QStringLiteral("/pkg.zip")), body.size());
        auto result = start(delegate);
        if (c.pauseFirst) {
            ASSERT_TRUE(recorder->waitFor(isPausedSample));
            // A pause keeps the partial file for a resume. The check after the cancel shows that
            // the cancellation is what removes it.
            EXPECT_TRUE(partialExists(delegate));
            controller->cancel();
        }
        const auto error = failure<QuorError>(result);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->isCancellation());
        EXPECT_EQ(text(error->message()), c.message);
        EXPECT_FALSE(partialExists(delegate));
        EXPECT_EQ(testsupport::readFile(dest), QByteArray("installed earlier"));
        // The cancellation dropped the resume data, and a resume does nothing.
        controller->resume();
        EXPECT_FALSE(controller->takeResumeData());
    }
}

} // namespace
