// Download throughput: our transport beside the `curl` command, both fetching
// the same file from one local HTTP server in the same run, and the peak
// resident memory of our transport (it streams to disk, so the peak must not
// grow with the file).
//
// usage: quor_bench_download [MiB]   (default 1024)
//
// The server runs in a child process forked before anything else, so neither
// its memory nor its threads count against our process; curl is a child too.

#include "BenchServer.h"
#include "installer/InstallerEngineDownload.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::size_t kBlock = 1024 * 1024;

// Serves /file.bin of `size` bytes, or of the "bytes" query's count (a
// repeated pattern, generated on the fly), with Content-Length.
void fileRoutes(httplib::Server& server, std::size_t size)
{
    auto block = std::make_shared<std::string>(kBlock, '\0');
    for (std::size_t i = 0; i < kBlock; ++i) {
        (*block)[i] = char((i * 131 + 7) & 0xff);
    }
    server.Get("/file.bin", [size, block](const httplib::Request& request, httplib::Response& response) {
        const std::size_t bytes
            = request.has_param("bytes") ? std::stoull(request.get_param_value("bytes")) : size;
        response.set_content_provider(
            bytes, "application/octet-stream",
            [block](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                const std::size_t start = offset % kBlock;
                const std::size_t n = std::min(length, kBlock - start);
                return sink.write(block->data() + start, n);
            });
    });
}

long peakResidentKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// User plus system CPU seconds of this process or of its reaped children.
double cpuSeconds(int who)
{
    rusage usage {};
    ::getrusage(who, &usage);
    const auto toSeconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

struct Timing
{
    double wall = 0;
    double cpu = 0;
};

Timing curlRun(const QString& url, const QString& out)
{
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const auto begin = std::chrono::steady_clock::now();
    const platform::ProcessOutcome outcome = platform::runProcess(
        QStringLiteral("/usr/bin/curl"), { QStringLiteral("-sS"), QStringLiteral("-o"), out, url });
    const Timing timing { bench::seconds(std::chrono::steady_clock::now() - begin),
                          cpuSeconds(RUSAGE_CHILDREN) - cpuBefore };
    if (outcome.status != 0 || outcome.signalled) {
        throw std::runtime_error("curl failed: " + outcome.output.toStdString());
    }
    return timing;
}

Timing ourRun(const QString& url, const QString& out, std::int64_t size, long& samples)
{
    DownloadRequest request;
    request.url = QUrl(url);
    request.policy.addressRule = [](const QUrl&) {};
    request.policy.idleTimeoutSeconds = 120;
    auto controller = std::make_shared<QuorJobController>();
    samples = 0;
    auto delegate = QuorDownloadDelegate::create(out, request, size, controller,
                                                 [&samples](const DownloadTelemetry&) { ++samples; });
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const auto begin = std::chrono::steady_clock::now();
    delegate->download();
    return { bench::seconds(std::chrono::steady_clock::now() - begin), cpuSeconds(RUSAGE_SELF) - cpuBefore };
}

void expectSize(const QString& path, std::int64_t size)
{
    if (QFileInfo(path).size() != size) {
        throw std::runtime_error("wrong size for " + path.toStdString());
    }
}

} // namespace

int main(int argc, char** argv)
{
    const long mebibytes = argc > 1 ? std::atol(argv[1]) : 1024;
    if (mebibytes <= 0) {
        std::fprintf(stderr, "usage: %s [MiB]\n", argv[0]);
        return 2;
    }
    const std::int64_t size = std::int64_t(mebibytes) * std::int64_t(kBlock);

    // Forked before the application object and any thread exist.
    const bench::ForkedServer server(
        [size](httplib::Server& routes) { fileRoutes(routes, std::size_t(size)); });
    const int port = server.port();

    QCoreApplication app(argc, argv);
    int status = 0;
    try {
        platform::TemporaryFolder folder(QStringLiteral("QuorBenchDownload"));
        const QString url = QStringLiteral("http://127.0.0.1:%1/file.bin").arg(port);
        const QString curlOut = folder.filePath(QStringLiteral("curl.bin"));
        const QString ourOut = folder.filePath(QStringLiteral("ours.bin"));
        long samples = 0;

        // A small download of ours first: its peak memory is the yardstick
        // for the big ones.
        const std::int64_t small = 64 * std::int64_t(kBlock);
        ourRun(url + QStringLiteral("?bytes=%1").arg(small), ourOut, small, samples);
        expectSize(ourOut, small);
        ::unlink(ourOut.toLocal8Bit().constData());
        const long peakSmall = peakResidentKiB();

        // Rounds alternate which of the two goes first; the best wall time
        // of each is compared.
        constexpr int kRounds = 4;
        const double mb = double(size) / 1e6;
        double ourBest = 0;
        double curlBest = 0;
        for (int round = 0; round < kRounds; ++round) {
            Timing curl;
            Timing ours;
            const auto runCurl = [&] {
                curl = curlRun(url, curlOut);
                expectSize(curlOut, size);
                ::unlink(curlOut.toLocal8Bit().constData());
            };
            const auto runOurs = [&] {
                ours = ourRun(url, ourOut, size, samples);
                expectSize(ourOut, size);
                ::unlink(ourOut.toLocal8Bit().constData());
            };
            if (round % 2 == 0) {
                runCurl();
                runOurs();
            } else {
                runOurs();
                runCurl();
            }
            std::printf("round %d: curl %.3f s (%.0f MB/s, %.2f s CPU), ours %.3f s (%.0f MB/s, %.2f s CPU), "
                        "%ld samples\n",
                        round + 1, curl.wall, mb / curl.wall, curl.cpu, ours.wall, mb / ours.wall, ours.cpu,
                        samples);
            std::fflush(stdout);
            curlBest = curlBest == 0 ? curl.wall : std::min(curlBest, curl.wall);
            ourBest = ourBest == 0 ? ours.wall : std::min(ourBest, ours.wall);
        }
        std::printf("file: %ld MiB\n", mebibytes);
        std::printf("curl: %.0f MB/s (best of %d)\n", mb / curlBest, kRounds);
        std::printf("ours: %.0f MB/s (best of %d)\n", mb / ourBest, kRounds);
        std::printf("ratio ours/curl: %.1f%% (goal: at least 90%%)\n", 100.0 * curlBest / ourBest);
        std::printf(
            "peak RSS of our process: %ld KiB after a 64 MiB download, %ld KiB after the %ld MiB ones\n",
            peakSmall, peakResidentKiB(), mebibytes);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        status = 1;
    }
    return status;
}
