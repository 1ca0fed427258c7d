// One full install of a large zip package from a local studio server, timed
// beside the plain sequence that does the least an install needs, in one run:
//
//   pipeline: InstallerEngine::installOrUpdate over the LAN channel (download,
//             SHA-256, unpacking with ditto, the whole bundle verification,
//             the move into place and the audit line)
//   fast:     curl -s -o, openssl dgst -sha256, bsdtar -xf, mv (what a careful
//             administrator's script does with fast standard tools)
//   slow:     curl -o, sha256sum, unzip -q, mv
//
// in alternated rounds, and prints the medians and the ratios (goals: at most
// 0.8 times the fast script for 500 MB in 400 files, at most 1.0 for 2 GB and
// for 40,000 files). Every round is run twice over: once as it comes, once
// after a `sync`, so that neither side is timed writing back what the round
// before left dirty; a goal holds only when it holds both ways.
//
// For the pipeline it prints the time to the "Installed …" status (what the
// user sees) and to the return of the call, and the phases between its status
// lines. First it prints what makes the figures differ from one machine to the
// next: the file systems of the temporary and install folders, the cores, the
// load, and the kernel's write-back settings.
//
// usage: quor_bench_install [MEGABYTES] [FILES] [ROUNDS]
//        (defaults 500 MB of incompressible data in 400 files, 3 rounds)
//
// Everything lives in one folder in $TMPDIR, removed at the end; HOME points
// into it, so the install root is there too. The server runs in a child
// process forked before anything else and streams the package from disk.

#include "BenchServer.h"
#include "MachineFacts.h"
#include "config/QuorBuildConfig.h"
#include "core/CatalogModels.h"
#include "core/CatalogSecurity.h"
#include "core/QuorJobController.h"
#include "installer/InstallerEngine.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/ToolPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Serves the files below `folder` with Content-Length, streamed from disk.
void folderRoutes(httplib::Server& server, const std::string& folder)
{
    // The pattern captures everything after the leading slash, subfolders included, as the name
    // looked up below the folder.
    server.Get(R"(/(.+))", [folder](const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.matches[1];
        // A name with two dots in a row could climb out of the folder, so it is answered as not
        // found. Single dots pass, as in Benchtool-2.0.zip.
        if (name.find("..") != std::string::npos) {
            response.status = 404;
            return;
        }
        // The content provider runs after this handler has returned, so it has to share ownership
        // of the stream. A stream cannot be copied, while a callable kept in a std::function must
        // be, hence the shared pointer. The file is opened anew for each request, so files added
        // after the server was forked are found too.
        auto file = std::make_shared<std::ifstream>(folder + "/" + name, std::ios::binary);
        if (!*file) {
            response.status = 404;
            return;
        }
        file->seekg(0, std::ios::end);
        const std::size_t size = std::size_t(file->tellg());
        // httplib calls the provider again and again with the next offset until the announced size
        // has been sent, so one call need not deliver everything that was asked for.
        response.set_content_provider(
            size, "application/octet-stream",
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // One 1 MiB buffer per server thread, allocated on first use and kept for later
                // chunks and requests, so the server spends little time on memory while a download
                // is being timed.
                static thread_local std::vector<char> buffer(1 << 20);
                const std::size_t n = std::min(length, buffer.size());
                file->seekg(std::streamoff(offset));
                file->read(buffer.data(), std::streamsize(n));
                // Sends the count actually read, which is smaller than n if the read comes up
                // short.
                return sink.write(buffer.data(), std::size_t(file->gcount()));
            });
    });
}

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "quor_bench_install: %s\n", what);
        std::exit(1);
    }
}

// Also used for the timed script steps: a tool that exits with an error or dies from a signal ends
// the benchmark, so a step that failed early cannot pass for a fast one.
void run(const QString& program, const QStringList& args, const QString& workingDir = {})
{
    const platform::ProcessOutcome outcome = platform::runProcess(program, args, workingDir);
    if (outcome.status != 0 || outcome.signalled) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), outcome.output.constData());
        std::exit(1);
    }
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure as well as a failed open, since a truncated fixture would
    // change what is measured.
    require(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(),
            "cannot write a fixture file");
}

// A signed, notarized bundle of `megabytes` of incompressible data in `files`
// files, packed as a zip archive.
QString makePackage(const QString& work, int megabytes, int files, const QString& bundleID)
{
    const QString keys = QStringLiteral(QUOR_BENCH_DEV_KEYS);
    const QString bundle = work + QStringLiteral("/fixture/Benchtool.app");
    // The identifier and version written here must agree with the catalog entry that main fills
    // in, because the install verifies the bundle.
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "  <key>CFBundleIdentifier</key>\n  <string>"
                  + bundleID.toUtf8()
                  + "</string>\n  <key>CFBundleShortVersionString</key>\n  <string>2.0</string>\n"
                    "  <key>CFBundleExecutable</key>\n  <string>Benchtool</string>\n</dict>\n</plist>\n");
    writeFile(bundle + QStringLiteral("/Contents/MacOS/Benchtool"), "#!/bin/sh\nexit 0\n");
    // These flags add up to mode 0755.
    QFile::setPermissions(bundle + QStringLiteral("/Contents/MacOS/Benchtool"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // The fixed seed gives the same data in each run with the same arguments, so results can be
    // compared between runs.
    std::mt19937_64 random(20261215);
    // Widening to 64 bits comes first because 3000 MB, for example, is 3,000,000,000 bytes and
    // would overflow an int. With the defaults, 500,000,000 / 400 gives 1,250,000 bytes per file.
    const qint64 perFile = qint64(megabytes) * 1000 * 1000 / files;
    QByteArray data(perFile, Qt::Uninitialized);
    for (int i = 0; i < files; ++i) {
        auto* words = reinterpret_cast<std::uint64_t*>(data.data());
        // Fills the buffer eight bytes at a time, 156,250 words for a file of the default size.
        // Each file gets fresh numbers, so no two share their content.
        for (qint64 w = 0; w < perFile / 8; ++w) {
            words[w] = random();
        }
        // Spreads the files over at most 20 folders: file 45 lands in part5/data45.bin.
        writeFile(bundle + QStringLiteral("/Contents/Resources/part%1/data%2.bin").arg(i % 20).arg(i), data);
    }
    // Signing has to follow the last write into the bundle, as a code signature covers the
    // contents. Stapling comes after signing, and zipping comes last so that the archive holds
    // both results.
    run(platform::toolPath(platform::Tool::codesign),
        { QStringLiteral("--sign"), keys + QStringLiteral("/team.key"), QStringLiteral("--team"),
          QString::fromLatin1(quor::build::kTeamID), bundle });
    run(QString::fromUtf8(quor::build::kHelpersDir) + QStringLiteral("/stapler"),
        { QStringLiteral("staple"), QStringLiteral("--key"), keys + QStringLiteral("/notary.key"), bundle });
    const QString package = work + QStringLiteral("/served/Benchtool-2.0.zip");
    QDir().mkpath(QFileInfo(package).absolutePath());
    // Running inside the fixture folder makes the archive paths start with Benchtool.app, which is
    // where the script's mv looks for the bundle after unpacking. -y stores symbolic links as
    // links instead of following them.
    run(QStringLiteral("/usr/bin/zip"),
        { QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), package,
          QStringLiteral("Benchtool.app") },
        work + QStringLiteral("/fixture"));
    return package;
}

void printMachine(const QString& temporary, const QString& installParent)
{
    bench::printCoresAndLoad();
    std::printf("file systems: temporary folder %s, install folder %s\n",
                bench::fileSystemOf(temporary).c_str(), bench::fileSystemOf(installParent).c_str());
    std::printf("mount options: temporary folder %s; install folder %s\n",
                bench::mountOptionsOf(temporary).c_str(), bench::mountOptionsOf(installParent).c_str());
    std::printf("write-back: vm.dirty_background_ratio %s, vm.dirty_ratio %s, vm.dirty_expire_centisecs %s; "
                "%s\n",
                bench::firstLineOf("/proc/sys/vm/dirty_background_ratio").c_str(),
                bench::firstLineOf("/proc/sys/vm/dirty_ratio").c_str(),
                bench::firstLineOf("/proc/sys/vm/dirty_expire_centisecs").c_str(),
                bench::dirtyMemory().c_str());
}

// The pipeline's phases, each from one status line to the next.
struct Phases
{
    double download = 0; // start to "Verifying SHA-256 checksum…"
    double checksum = 0; // to "Checking Apple Notarization…"
    double checking = 0; // unpacking and the bundle verification, to "Installing to …"
    double placing = 0; // to "Installed …"
    double afterInstalled = 0; // from "Installed …" to the return of the call
    double toInstalled = 0;
    double toReturn = 0;
};

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; main
// guarantees that by insisting on at least one round. Three rounds give index 1, and an even count
// gives the upper middle value.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 500;
    const int files = argc > 2 ? std::atoi(argv[2]) : 400;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    require(megabytes > 0 && files > 0 && rounds > 0,
            "usage: quor_bench_install [MEGABYTES] [FILES] [ROUNDS]");

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern
        = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quor-bench-install-XXXXXX";
    require(::mkdtemp(pattern.data()) != nullptr, "cannot make the work folder");
    const QString work = QString::fromStdString(pattern);
    QDir().mkpath(work + QStringLiteral("/served"));
    QDir().mkpath(work + QStringLiteral("/home"));
    QDir().mkpath(work + QStringLiteral("/tmp"));

    // Forked before the application object and any thread exist.
    const std::string served = (work + QStringLiteral("/served")).toStdString();
    const bench::ForkedServer server([served](httplib::Server& routes) { folderRoutes(routes, served); });
    const int port = server.port();

    ::setenv("HOME", (work + QStringLiteral("/home")).toLocal8Bit().constData(), 1);
    ::setenv("TMPDIR", (work + QStringLiteral("/tmp")).toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);

    const QString bundleID = QStringLiteral("com.zarvelline.benchtool%1").arg(::getpid());
    std::printf("building a %d MB package in %d files...\n", megabytes, files);
    std::fflush(stdout);
    const QString package = makePackage(work, megabytes, files, bundleID);
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(port);

    CatalogApp tool;
    tool.id = QStringLiteral("benchtool");
    tool.name = QStringLiteral("Benchtool");
    tool.bundleID = bundleID;
    tool.appBundleName = QStringLiteral("Benchtool.app");
    tool.version = QStringLiteral("2.0");
    tool.status = QStringLiteral("available");
    tool.downloadURL = origin + QStringLiteral("/Benchtool-2.0.zip");
    tool.downloadType = QStringLiteral("zip");
    tool.sha256 = CatalogSecurity::sha256Hex(package);
    tool.sizeBytes = std::uint64_t(QFileInfo(package).size());

    const QString installRoot = work + QStringLiteral("/home/Applications/Zarvelline");
    const QString plainTarget = work + QStringLiteral("/home/Applications/Plain/Benchtool.app");
    QDir().mkpath(QFileInfo(plainTarget).absolutePath());

    const auto pipelineRound = [&] {
        platform::removeTree(installRoot);
        std::vector<std::pair<QString, std::chrono::steady_clock::time_point>> statuses;
        const InstallerEngine::StatusCallback onStatus = [&statuses](const LocalizedText& text) {
            statuses.emplace_back(text.text(AppLanguage::en), std::chrono::steady_clock::now());
        };
        const auto begin = std::chrono::steady_clock::now();
        try {
            InstallerEngine::installOrUpdate(tool, QuorChannel::studioLanServer, QString(), QString(), origin,
                                             std::make_shared<QuorJobController>(), onStatus, {}, {});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "install failed: %s\n", error.what());
            std::exit(1);
        }
        const auto end = std::chrono::steady_clock::now();
        const auto at = [&](const char* prefix) {
            for (const auto& [text, when] : statuses) {
                if (text.startsWith(QLatin1String(prefix))) {
                    return when;
                }
            }
            std::fprintf(stderr, "no status line \"%s\"\n", prefix);
            std::exit(1);
        };
        const auto checksum = at("Verifying SHA-256");
        const auto checking = at("Checking Apple Notarization");
        const auto placing = at("Installing to");
        const auto installed = at("Installed ");
        Phases phases;
        phases.download = bench::seconds(checksum - begin);
        phases.checksum = bench::seconds(checking - checksum);
        phases.checking = bench::seconds(placing - checking);
        phases.placing = bench::seconds(installed - placing);
        phases.afterInstalled = bench::seconds(end - installed);
        phases.toInstalled = bench::seconds(installed - begin);
        phases.toReturn = bench::seconds(end - begin);
        return phases;
    };
    // The fast script's steps of its latest round: download, hash, unpack.
    std::array<double, 3> fastSteps {};
    const auto scriptRound = [&](bool fast) {
        platform::removeTree(plainTarget);
        const QString scratch = work + QStringLiteral("/tmp/plain");
        platform::removeTree(scratch);
        QDir().mkpath(scratch + QStringLiteral("/stage"));
        const QString zip = scratch + QStringLiteral("/package.zip");
        const QString stage = scratch + QStringLiteral("/stage");
        const auto begin = std::chrono::steady_clock::now();
        if (fast) {
            run(QStringLiteral("/usr/bin/curl"),
                { QStringLiteral("-s"), QStringLiteral("-o"), zip, tool.downloadURL });
            const auto downloaded = std::chrono::steady_clock::now();
            run(QStringLiteral("/usr/bin/openssl"),
                { QStringLiteral("dgst"), QStringLiteral("-sha256"), zip });
            const auto hashed = std::chrono::steady_clock::now();
            run(QStringLiteral("/usr/bin/bsdtar"),
                { QStringLiteral("-xf"), zip, QStringLiteral("-C"), stage });
            fastSteps = { bench::seconds(downloaded - begin), bench::seconds(hashed - downloaded),
                          bench::seconds(std::chrono::steady_clock::now() - hashed) };
        } else {
            run(QStringLiteral("/usr/bin/curl"),
                { QStringLiteral("-sS"), QStringLiteral("-o"), zip, tool.downloadURL });
            run(QStringLiteral("/usr/bin/sha256sum"), { zip });
            run(QStringLiteral("/usr/bin/unzip"), { QStringLiteral("-q"), zip, QStringLiteral("-d"), stage });
        }
        run(QStringLiteral("/usr/bin/mv"), { stage + QStringLiteral("/Benchtool.app"), plainTarget });
        const double elapsed = bench::seconds(std::chrono::steady_clock::now() - begin);
        platform::removeTree(scratch);
        return elapsed;
    };

    printMachine(work + QStringLiteral("/tmp"), QFileInfo(installRoot).absolutePath());

    // One warm-up of each, then the rounds alternate so all see the same
    // cache: each round once as it comes and once after a sync.
    pipelineRound();
    scriptRound(true);
    scriptRound(false);
    struct Series
    {
        std::vector<Phases> pipeline;
        std::vector<double> fastScript;
        std::vector<std::array<double, 3>> fastSteps;
        std::vector<double> slowScript;
    };
    Series plain;
    Series synced;
    for (int i = 0; i < rounds; ++i) {
        for (const bool withSync : { false, true }) {
            Series& series = withSync ? synced : plain;
            const auto syncFirst = [withSync] {
                if (withSync) {
                    ::sync();
                }
            };
            syncFirst();
            series.pipeline.push_back(pipelineRound());
            syncFirst();
            series.fastScript.push_back(scriptRound(true));
            series.fastSteps.push_back(fastSteps);
            syncFirst();
            series.slowScript.push_back(scriptRound(false));
        }
    }

    std::printf("package: %.1f MB zip, %d files; load average after the rounds %s\n",
                double(tool.sizeBytes) / 1e6, files, bench::loadAverage().c_str());
    const auto report = [rounds](const char* title, const Series& series) {
        const auto phase = [&series](double Phases::*field) {
            std::vector<double> values;
            for (const Phases& phases : series.pipeline) {
                values.push_back(phases.*field);
            }
            return median(values);
        };
        const double installed = phase(&Phases::toInstalled);
        const double returned = phase(&Phases::toReturn);
        const double fast = median(series.fastScript);
        const double slow = median(series.slowScript);
        std::printf("%s (medians of %d):\n", title, rounds);
        std::printf("  installOrUpdate (LAN), to \"Installed\":     %.3f s\n", installed);
        std::printf("  installOrUpdate (LAN), to its return:      %.3f s\n", returned);
        std::printf("    download with hashing %.3f, checksum %.3f, unpacking and bundle check %.3f,\n"
                    "    placing (to \"Installed\") %.3f, after \"Installed\" %.3f\n",
                    phase(&Phases::download), phase(&Phases::checksum), phase(&Phases::checking),
                    phase(&Phases::placing), phase(&Phases::afterInstalled));
        std::printf("  curl -s + openssl dgst + bsdtar -xf + mv:  %.3f s\n", fast);
        const auto step = [&series](std::size_t index) {
            std::vector<double> values;
            for (const auto& steps : series.fastSteps) {
                values.push_back(steps[index]);
            }
            return median(values);
        };
        std::printf("    curl %.3f, openssl dgst %.3f, bsdtar -xf %.3f\n", step(0), step(1), step(2));
        std::printf("  curl + sha256sum + unzip + mv:             %.3f s\n", slow);
        std::printf("  ratio to the fast script: %.2f to \"Installed\", %.2f to the return "
                    "(goal: at most 0.80 for 500 MB in 400 files, 1.00 otherwise)\n",
                    installed / fast, returned / fast);
        std::printf("  ratio to the slow script: %.2f to the return\n", returned / slow);
    };
    report("as the rounds come", plain);
    report("with a sync before each round", synced);

    platform::removeTree(work);
    return 0;
}
