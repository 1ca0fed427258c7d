// The window never freezes: the longest main-thread stall, seen as how late a
// 5 ms heartbeat timer fires, (1) while a 100-entry catalog is refreshed and
// its cards are rebuilt, and (2) while a large package installs from a card
// with its progress shown. Goal: under 16 ms in both.
//
// usage: quor_bench_window_stall [PACKAGE_MEGABYTES] [ENTRIES]   (default 500, 100)
// Run by hand, never by ctest (bench/window/run.sh).

#include "WindowBenchSupport.h"
#include "core/CatalogSecurity.h"
#include "platform/Crypto.h"
#include "platform/ToolPaths.h"
#include "state/DefaultsStore.h"
#include "state/QuorViewModel.h"
#include "ui/AppCard.h"
#include "ui/CatalogView.h"
#include "ui/QuorMainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>

using namespace windowbench;

namespace {

// Ends the benchmark through require when the tool won't start, crashes or returns nonzero.
// exitStatus is checked before exitCode because the code means nothing after a crash. The wait has
// no limit (-1), as signing and zipping take longer for a larger package.
void run(const QString& program, const QStringList& args, const QString& workingDir = {})
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    if (!workingDir.isEmpty()) {
        process.setWorkingDirectory(workingDir);
    }
    process.start();
    require(process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
                && process.exitCode() == 0,
            "a fixture tool failed");
}

// A signed, notarized bundle of `megabytes` of incompressible data, zipped.
QString makePackage(const QString& work, int megabytes, const CatalogApp& app)
{
    const QString keys = QStringLiteral(QUOR_BENCH_DEV_KEYS);
    const QString bundle = work + QStringLiteral("/fixture/") + app.appBundleName;
    writeFile(
        bundle + QStringLiteral("/Contents/Info.plist"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "  <key>CFBundleIdentifier</key>\n  <string>"
            + app.bundleID.toUtf8() + "</string>\n  <key>CFBundleShortVersionString</key>\n  <string>"
            + app.version.toUtf8()
            + "</string>\n  <key>CFBundleExecutable</key>\n  <string>Tool</string>\n</dict>\n</plist>\n");
    writeFile(bundle + QStringLiteral("/Contents/MacOS/Tool"), "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(bundle + QStringLiteral("/Contents/MacOS/Tool"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A fixed seed gives the same bytes on every run, so runs of one size install the same data.
    std::mt19937_64 random(20261215);
    const int files = 200;
    // With 500 MB, each of the 200 files gets 2,500,000 bytes. perFile is 5000 times megabytes,
    // hence a multiple of 8, so the word loop below fills the uninitialized buffer to its last
    // byte.
    const qint64 perFile = qint64(megabytes) * 1000 * 1000 / files;
    QByteArray data(perFile, Qt::Uninitialized);
    for (int i = 0; i < files; ++i) {
        auto* words = reinterpret_cast<std::uint64_t*>(data.data());
        for (qint64 w = 0; w < perFile / 8; ++w) {
            words[w] = random();
        }
        writeFile(bundle + QStringLiteral("/Contents/Resources/part%1/data%2.bin").arg(i % 20).arg(i), data);
    }
    // Signing has to follow the last write into the bundle, because a signature covers the
    // contents as they stand. Stapling then adds to the signed bundle, and zipping comes last so
    // that the archive holds both results.
    run(platform::toolPath(platform::Tool::codesign),
        { QStringLiteral("--sign"), keys + QStringLiteral("/team.key"), QStringLiteral("--team"),
          QString::fromLatin1(quor::build::kTeamID), bundle });
    run(QString::fromUtf8(quor::build::kHelpersDir) + QStringLiteral("/stapler"),
        { QStringLiteral("staple"), QStringLiteral("--key"), keys + QStringLiteral("/notary.key"), bundle });
    // This name must match the downloadURL from manyTools, which is the origin followed by the id
    // and ".zip".
    const QString package = work + QStringLiteral("/served/") + app.id + QStringLiteral(".zip");
    // zip adds to an archive that already exists, which would keep its old entries.
    QFile::remove(package);
    // Running inside the fixture folder makes the archive's paths start at the bundle name instead
    // of the work folder; -y stores symbolic links as links.
    run(QStringLiteral("/usr/bin/zip"),
        { QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), package, app.appBundleName },
        work + QStringLiteral("/fixture"));
    return package;
}

// Replaces the served catalog and its signature. The same byte array is signed and written, so the
// signature fits the file exactly; building the JSON twice would put that at risk.
void publish(const QString& served, const QList<CatalogApp>& apps)
{
    const QByteArray json = catalogJSON(apps);
    const auto key
        = Base64::decodeStrict(readFile(QStringLiteral(QUOR_BENCH_DEV_KEYS) + "/catalog.key").trimmed());
    require(key.has_value(), "the development catalog key is unreadable");
    writeFile(served + QStringLiteral("/catalog.json"), json);
    writeFile(served + QStringLiteral("/catalog.json.sig"),
              Base64::encode(platform::crypto::ed25519Sign(*key, json)) + '\n');
}

// The longest lateness of a 5 ms timer while it runs.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        // The callback runs only when this thread's event loop delivers the tick, so work that
        // blocks the thread shows up as lateness.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            // If the last tick came at 10 ms and this one at 27 ms, the lateness is 27 - 10 - 5 =
            // 12 ms. An early tick gives a negative value, which the starting 0 in m_worst
            // discards.
            m_worst = std::max(m_worst, now - m_last - 5'000'000);
            m_last = now;
        });
    }
    // Clears the previous result, so one object serves several measurements. With the clock
    // restarted and m_last at 0, the first tick is expected 5 ms from here.
    void start()
    {
        m_worst = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        return double(m_worst) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// Polls done between batches of events. The 5 ms bounds a batch, not a single handler: a slow
// handler still runs to its end and is seen by the heartbeat. Running out of time ends the
// program.
void spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        require(clock.elapsed() < timeoutMs, "timed out");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void spinFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 500;
    const int entries = argc > 2 ? std::atoi(argv[2]) : 100;
    // atoi gives 0 for text that is no number, so that is refused here too. Two entries are the
    // least, since the refresh rounds leave the first id alone and need another to rename.
    require(megabytes > 0 && entries > 1, "usage: quor_bench_window_stall [PACKAGE_MEGABYTES] [ENTRIES]");

    const QString work = makeWorkFolder("quor-bench-window");
    bench::printCoresAndLoad();
    std::printf("file system of the work folder: %s\n", bench::fileSystemOf(work).c_str());
    const QString served = work + QStringLiteral("/served");
    const std::string servedPath = served.toStdString();
    const bench::ForkedServer server(
        [servedPath](httplib::Server& routes) { folderRoutes(routes, servedPath); });
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server.port());

    // makeWorkFolder has already read the caller's TMPDIR, which this call replaces with a folder
    // inside work.
    useWorkFolder(work);
    QApplication app(argc, argv);

    QList<CatalogApp> apps = manyTools(entries, origin);
    std::printf("building a %d MB package...\n", megabytes);
    std::fflush(stdout);
    // This reference into apps stays valid to the end because apps is not resized; the copies made
    // per round detach into storage of their own.
    CatalogApp& big = apps[0];
    big.version = QStringLiteral("2.0.0");
    const QString package = makePackage(work, megabytes, big);
    // Hash and size come from the finished zip and must be set before publish, which signs the
    // JSON that contains them.
    big.sha256 = CatalogSecurity::sha256Hex(package);
    big.sizeBytes = std::uint64_t(QFileInfo(package).size());
    publish(served, apps);

    DefaultsStore defaults;
    defaults.setString(QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion),
                       QStringLiteral("2026-12-15"));
    defaults.setString(QString::fromLatin1(QuorSettingsKeys::channel), QStringLiteral("lan"));
    defaults.setString(QString::fromLatin1(QuorSettingsKeys::lanServerURL), origin);
    defaults.setBoolean(QString::fromLatin1(QuorSettingsKeys::autoUpdateEnabled), false);

    QuorViewModel vm;
    QuorMainWindow window(vm);
    window.show();
    spinUntil([&] { return vm.manifest().has_value() && window.catalogView()->cardsComplete(); }, 60000);
    spinFor(500);

    // (1) A refresh that brings a catalog of other tools: every card goes and
    // a new one is built for each entry; then a refresh of the same catalog,
    // which re-reads every card's installed state.
    Heartbeat heartbeat;
    double refreshWorst = 0;
    for (int round = 0; round < 3; ++round) {
        QList<CatalogApp> renamed = apps;
        for (CatalogApp& entry : renamed) {
            // The package's entry keeps its id, while the others change each round: tool001
            // becomes tool001r0, then tool001r1. Suffixes don't pile up, as each round starts from
            // apps.
            if (&entry != &renamed[0]) {
                entry.id += QStringLiteral("r%1").arg(round);
            }
        }
        publish(served, renamed);
        // Started after publish, so that signing and writing the catalog on this thread don't
        // count as a stall.
        heartbeat.start();
        vm.refresh();
        spinUntil([&] { return !vm.isRefreshing(); }, 60000);
        spinUntil([&] { return window.catalogView()->cardsComplete(); }, 60000);
        // A stall is recorded only when the next tick arrives, so events keep running for a while
        // before the timer stops.
        spinFor(200);
        vm.refresh();
        spinUntil([&] { return !vm.isRefreshing(); }, 60000);
        spinFor(200);
        refreshWorst = std::max(refreshWorst, heartbeat.stopMs());
    }
    publish(served, apps);
    vm.refresh();
    spinUntil([&] { return !vm.isRefreshing() && window.catalogView()->cardsComplete(); }, 60000);

    // (2) The large package installs from its card.
    AppCard* card = window.catalogView()->card(big.id);
    require(card != nullptr, "the package's card is missing");
    heartbeat.start();
    QElapsedTimer installClock;
    installClock.start();
    card->findChild<QPushButton*>(QStringLiteral("install"))->click();
    // Waits for the job to begin first; otherwise isJobActive could still be false and the next
    // wait would end at once.
    spinUntil([&] { return vm.activeAppID().has_value(); }, 60000);
    spinUntil([&] { return !vm.isJobActive(); }, 3600 * 1000);
    const double installWorst = heartbeat.stopMs();
    // The job also stops being active when it fails, so the error text tells the two apart.
    require(!vm.errorText().has_value(), "the install failed");

    std::printf("entries: %d, package: %.1f MB (installed in %.1f s)\n", entries, double(big.sizeBytes) / 1e6,
                double(installClock.elapsed()) / 1000.0);
    std::printf("longest stall, refresh + card rebuild: %.2f ms (goal: under 16)\n", refreshWorst);
    std::printf("longest stall, install with progress:  %.2f ms (goal: under 16)\n", installWorst);
    QDir(work).removeRecursively();
    // Exit status 0 means both goals were met and 2 that one was missed; require uses 1 for a run
    // that could not be completed.
    return refreshWorst < 16 && installWorst < 16 ? 0 : 2;
}
