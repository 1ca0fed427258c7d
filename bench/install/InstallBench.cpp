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
// for 40,000 files).
//
// usage: quor_bench_install [MEGABYTES] [FILES] [ROUNDS]
//        (defaults 500 MB of incompressible data in 400 files, 3 rounds)
//
// Everything lives in one folder in $TMPDIR, removed at the end; HOME points
// into it, so the install root is there too. The server runs in a child
// process forked before anything else and streams the package from disk.

#include "BenchServer.h"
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <signal.h>
#include <string>
#include <sys/wait.h>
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
    // atoi turns text that is not a number into 0, so such arguments end here too. A positive file
    // count also keeps makePackage from dividing by zero.
    require(megabytes > 0 && files > 0 && rounds > 0,
            "usage: quor_bench_install [MEGABYTES] [FILES] [ROUNDS]");

    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like a missing one; otherwise the folder would be made directly
    // under the root.
    std::string pattern
        = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quor-bench-install-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and pattern
    // holds the real path afterwards.
    require(::mkdtemp(pattern.data()) != nullptr, "cannot make the work folder");
    const QString work = QString::fromStdString(pattern);
    QDir().mkpath(work + QStringLiteral("/served"));
    QDir().mkpath(work + QStringLiteral("/home"));
    QDir().mkpath(work + QStringLiteral("/tmp"));

    // Forked before the application object and any thread exist.
    const std::string served = (work + QStringLiteral("/served")).toStdString();
    // The served folder is still empty at this point. That works because the child opens files per
    // request, and the package appears on the disk both processes share. The environment changes
    // below do not reach the child.
    const bench::ForkedServer server([served](httplib::Server& routes) { folderRoutes(routes, served); });
    const int port = server.port();

    ::setenv("HOME", (work + QStringLiteral("/home")).toLocal8Bit().constData(), 1);
    ::setenv("TMPDIR", (work + QStringLiteral("/tmp")).toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);

    // The process id keeps the bundle identifier distinct from that of another run going on at the
    // same time.
    const QString bundleID = QStringLiteral("com.zarvelline.benchtool%1").arg(::getpid());
    std::printf("building a %d MB package in %d files...\n", megabytes, files);
    std::fflush(stdout);
    const QString package = makePackage(work, megabytes, files, bundleID);
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(port);

    // The entry describes the bundle from makePackage, so the identifier, bundle name, version and
    // zip file name have to be changed in both places together.
    CatalogApp tool;
    tool.id = QStringLiteral("benchtool");
    tool.name = QStringLiteral("Benchtool");
    tool.bundleID = bundleID;
    tool.appBundleName = QStringLiteral("Benchtool.app");
    tool.version = QStringLiteral("2.0");
    tool.status = QStringLiteral("available");
    tool.downloadURL = origin + QStringLiteral("/Benchtool-2.0.zip");
    tool.downloadType = QStringLiteral("zip");
    // Digest and size are taken from the finished archive, so they match the bytes the server
    // sends.
    tool.sha256 = CatalogSecurity::sha256Hex(package);
    tool.sizeBytes = std::uint64_t(QFileInfo(package).size());

    // This path is never handed to the installer. It has to match the folder the installer chooses
    // under HOME, or the cleanup in pipelineRound would miss the installed copy and later rounds
    // would not start from nothing.
    const QString installRoot = work + QStringLiteral("/home/Applications/Zarvelline");
    const QString plainTarget = work + QStringLiteral("/home/Applications/Plain/Benchtool.app");
    // mv does not create missing parent folders, so the target's parent is made once here.
    QDir().mkpath(QFileInfo(plainTarget).absolutePath());

    const auto pipelineRound = [&] {
        // Cleared before the clock starts, so every round is a first install and the removal is
        // not counted.
        platform::removeTree(installRoot);
        const auto begin = std::chrono::steady_clock::now();
        try {
            InstallerEngine::installOrUpdate(tool, QuorChannel::studioLanServer, QString(), QString(), origin,
                                             std::make_shared<QuorJobController>(), {}, {}, {});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "install failed: %s\n", error.what());
            std::exit(1);
        }
        return bench::seconds(std::chrono::steady_clock::now() - begin);
    };
    const auto scriptRound = [&](bool fast) {
        // The old target must be gone: mv given an existing folder would move the bundle inside
        // it, as Benchtool.app/Benchtool.app, instead of putting it in its place.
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
            // The digest is computed for its cost only; neither script variant compares it with
            // the expected value.
            run(QStringLiteral("/usr/bin/openssl"),
                { QStringLiteral("dgst"), QStringLiteral("-sha256"), zip });
            run(QStringLiteral("/usr/bin/bsdtar"),
                { QStringLiteral("-xf"), zip, QStringLiteral("-C"), stage });
        } else {
            run(QStringLiteral("/usr/bin/curl"),
                { QStringLiteral("-sS"), QStringLiteral("-o"), zip, tool.downloadURL });
            run(QStringLiteral("/usr/bin/sha256sum"), { zip });
            run(QStringLiteral("/usr/bin/unzip"), { QStringLiteral("-q"), zip, QStringLiteral("-d"), stage });
        }
        // The scratch folder and the target both lie in the work folder, so on one file system
        // this is a rename, and its time hardly depends on the package size.
        run(QStringLiteral("/usr/bin/mv"), { stage + QStringLiteral("/Benchtool.app"), plainTarget });
        // The time is taken before the scratch folder is removed, so the cleanup stays out of the
        // figure.
        const double elapsed = bench::seconds(std::chrono::steady_clock::now() - begin);
        platform::removeTree(scratch);
        return elapsed;
    };

    // One warm-up of each, then the rounds alternate so all see the same cache.
    pipelineRound();
    scriptRound(true);
    scriptRound(false);
    std::vector<double> pipeline;
    std::vector<double> fastScript;
    std::vector<double> slowScript;
    for (int i = 0; i < rounds; ++i) {
        // All three variants run within every round, so a slow spell of the machine tends to touch
        // each of them and not just one.
        pipeline.push_back(pipelineRound());
        fastScript.push_back(scriptRound(true));
        slowScript.push_back(scriptRound(false));
    }

    const double ours = median(pipeline);
    const double fast = median(fastScript);
    const double slow = median(slowScript);
    std::printf("package: %.1f MB zip, %d files\n", double(tool.sizeBytes) / 1e6, files);
    std::printf("installOrUpdate (LAN):                     %.3f s (median of %d)\n", ours, rounds);
    std::printf("curl -s + openssl dgst + bsdtar -xf + mv:  %.3f s (median of %d)\n", fast, rounds);
    std::printf("curl + sha256sum + unzip + mv:             %.3f s (median of %d)\n", slow, rounds);
    // Below 1 means the installer was faster: 2.0 s against 2.5 s gives 0.80.
    std::printf(
        "ratio to the fast script: %.2f (goal: at most 0.80 for 500 MB in 400 files, 1.00 otherwise)\n",
        ours / fast);
    std::printf("ratio to the slow script: %.2f\n", ours / slow);

    // Removes the package, the installed copies and the redirected HOME together. The server child
    // is stopped afterwards, when server is destroyed on return.
    platform::removeTree(work);
    return 0;
}
