/*
 * Builds the world the state tests run in, with real bundles, zip packages and a signed catalog on
 * a local server. A test describes a tool, installs an old copy of it, lets LanStudio pack a newer
 * one and publishes the resulting entries. The settings are then pointed at that server before
 * makeViewModel starts the state object. Engine calls can be routed through an EngineProbe, which
 * records them and can hold them on a Latch before the real InstallerEngine runs. Bundles,
 * packages and catalogs live under the test root, while the probe's counters and lists are shared
 * between the test and the threads that make the calls.
 */
#include "StateTestSupport.h"

#include "config/QuorBuildConfig.h"
#include "core/CatalogSecurity.h"
#include "installer/InstallerEngine.h"
#include "platform/FileTree.h"
#include "platform/Files.h"
#include "state/DefaultsStore.h"
#include "support/BundleBuilder.h"
#include "support/InstallFixture.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <unistd.h>

namespace statetest {

// The process id goes into the bundle identifier: id "notes" in process 4242 gives
// com.zarvelline.notes.state4242. Two test processes running side by side therefore do not take
// each other's running tools for their own.
Tool tool(const QString& id, const QString& name)
{
    return { id, name, QStringLiteral("com.zarvelline.%1.state%2").arg(id).arg(::getpid()),
             name + QStringLiteral(".app") };
}

QString makeBundle(const Tool& tool, const QString& version)
{
    using namespace testsupport;
    static int counter = 0;
    // The two-argument arg() fills %1 and %2 in one pass, and the counter then takes %3. The first
    // build of "notes" at 1.2 lands in notes-1.2-1, and a repeat of the same version gets a new
    // number instead of overwriting the earlier bundle.
    const QString folder
        = testRoot() + QStringLiteral("/fixtures/bundles/%1-%2-%3").arg(tool.id, version).arg(++counter);
    BundleLayout layout = BundleBuilder::trustedLayout(tool.bundleName, tool.bundleID, version);
    layout.executable = QStringLiteral("Tool");
    layout.sleepExecutable = true;
    return BundleBuilder::build(layout, folder);
}

QString installedPath(const Tool& tool)
{
    return InstallerEngine::installRootDirectory() + QLatin1Char('/') + tool.bundleName;
}

void installCopy(const Tool& tool, const QString& version)
{
    const QString bundle = makeBundle(tool, version);
    // The old copy goes first, so no file of an earlier version can stay behind inside the new
    // bundle.
    platform::removeTree(installedPath(tool));
    testsupport::install::placeCopy(bundle, installedPath(tool));
}

QString installedVersion(const Tool& tool)
{
    return testsupport::BundleBuilder::versionAt(installedPath(tool));
}

CatalogApp entry(const Tool& tool, const QString& version)
{
    CatalogApp app;
    app.id = tool.id;
    app.name = tool.name;
    app.bundleID = tool.bundleID;
    app.appBundleName = tool.bundleName;
    app.version = version;
    app.status = QStringLiteral("available");
    app.downloadURL = QStringLiteral("https://cdn.example/") + tool.name + QStringLiteral(".zip");
    app.downloadType = QStringLiteral("zip");
    // Has the length of a SHA-256 in hex, so the entry looks well formed although no package
    // stands behind it.
    app.sha256 = QString(64, QLatin1Char('a'));
    return app;
}

QByteArray catalogJSON(const QList<CatalogApp>& apps)
{
    QJsonArray entries;
    for (const CatalogApp& app : apps) {
        QJsonObject o;
        o[QStringLiteral("id")] = app.id;
        o[QStringLiteral("name")] = app.name;
        o[QStringLiteral("bundleID")] = app.bundleID;
        o[QStringLiteral("appBundleName")] = app.appBundleName;
        o[QStringLiteral("version")] = app.version;
        o[QStringLiteral("minMacOS")] = QStringLiteral("26.0");
        o[QStringLiteral("status")] = app.status;
        o[QStringLiteral("summaryEN")] = app.summaryEN;
        o[QStringLiteral("summaryRU")] = app.summaryRU;
        o[QStringLiteral("changelogEN")] = app.changelogEN;
        o[QStringLiteral("changelogRU")] = app.changelogRU;
        o[QStringLiteral("iconURL")] = app.iconURL;
        o[QStringLiteral("pageURL")] = app.pageURL;
        o[QStringLiteral("downloadURL")] = app.downloadURL;
        o[QStringLiteral("downloadType")] = app.downloadType;
        o[QStringLiteral("sha256")] = app.sha256;
        o[QStringLiteral("sizeBytes")] = qint64(app.sizeBytes);
        entries.append(o);
    }
    QJsonObject root;
    root[QStringLiteral("schemaVersion")] = 1;
    root[QStringLiteral("generatedAt")] = QStringLiteral("2026-12-20T10:00:00Z");
    // Taken from the build configuration, so the catalog names the same team as the build under
    // test.
    root[QStringLiteral("teamID")] = QString::fromUtf8(quor::build::kTeamID);
    root[QStringLiteral("channel")] = QStringLiteral("lan");
    root[QStringLiteral("apps")] = entries;
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// The signature covers the exact bytes given, so the catalog must be served unchanged; even a
// different JSON layout of the same data would no longer match.
QByteArray signatureOf(const QByteArray& catalog)
{
    const auto key
        = Base64::decodeStrict(testsupport::fixtureBytes(QStringLiteral("dev-keys/catalog.key")).trimmed());
    return Base64::encode(CatalogSecurity::ed25519Sign(*key, catalog)) + '\n';
}

LanStudio::LanStudio()
{
    static int counter = 0;
    // Each studio gets a folder of its own (lan1, lan2 and so on), so several can exist in one
    // process without sharing packages or catalogs.
    m_folder = testsupport::testRoot() + QStringLiteral("/fixtures/lan%1").arg(++counter);
    QDir().mkpath(m_folder + QStringLiteral("/share/downloads"));
    m_server.serveFolder(m_folder);
}

QString LanStudio::baseURL() const
{
    return m_server.origin() + QStringLiteral("/share");
}

// Only places the package and returns its entry; the catalog does not list it until the entry is
// passed to publish(). Offering the same tool and version again replaces the zip, so the entry
// returned earlier may no longer describe it.
CatalogApp LanStudio::offer(const Tool& tool, const QString& version)
{
    const QString bundle = makeBundle(tool, version);
    const QString fileName = tool.name + QLatin1Char('-') + version + QStringLiteral(".zip");
    const QString package = m_folder + QStringLiteral("/share/downloads/") + fileName;
    QFile::remove(package);
    testsupport::BundleBuilder::packZip(package, { bundle });
    // Checksum and size are read from the finished zip, so this has to follow the packing.
    const auto described = testsupport::install::describePackage(package);
    CatalogApp app = entry(tool, version);
    // Only the last path component counts on the LAN channel.
    app.downloadURL = QStringLiteral("https://cdn.elsewhere.example/tools/") + fileName;
    app.sha256 = described.sha256;
    app.sizeBytes = described.size;
    return app;
}

CatalogApp LanStudio::offerWithWrongChecksum(const Tool& tool, const QString& version)
{
    CatalogApp app = offer(tool, version);
    // The package stays in place and the size stays right, so the checksum is the only thing that
    // disagrees.
    app.sha256 = QString(64, QLatin1Char('0'));
    return app;
}

void LanStudio::publish(const QList<CatalogApp>& apps)
{
    // Serialized once, so the file written and the bytes signed are the same array.
    const QByteArray catalog = catalogJSON(apps);
    testsupport::writeFile(m_folder + QStringLiteral("/share/catalog.json"), catalog);
    testsupport::writeFile(m_folder + QStringLiteral("/share/catalog.json.sig"), signatureOf(catalog));
}

// Repeated requests stay in the list, so a retry shows up as a second name. Catalog requests are
// filtered out, and "/share/downloads/Notes-1.2.zip" becomes "Notes-1.2.zip".
QStringList LanStudio::downloads() const
{
    QStringList names;
    for (const QString& path : m_server.requestedPaths()) {
        if (path.startsWith(QLatin1String("/share/downloads/"))) {
            names.append(path.section(QLatin1Char('/'), -1));
        }
    }
    return names;
}

// Stores only the address, so the studio must outlive whatever uses these settings. Call it before
// makeViewModel, which waits out the first refresh.
void useLanStudio(const LanStudio& studio)
{
    DefaultsStore defaults;
    defaults.setString(QString::fromLatin1(QuorSettingsKeys::channel), QStringLiteral("lan"));
    defaults.setString(QString::fromLatin1(QuorSettingsKeys::lanServerURL), studio.baseURL());
}

void acceptAgreement()
{
    DefaultsStore defaults;
    defaults.setString(QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion),
                       QuorViewModel::currentEULAVersion());
}

QuorStateOptions testOptions()
{
    QuorStateOptions options = testsupport::quietOptions();
    options.timings.quitDelay = std::chrono::milliseconds(50);
    options.timings.quitRescan = std::chrono::milliseconds(200);
    return options;
}

void Latch::open()
{
    {
        // The flag changes under the lock, so a waiter cannot check it, miss the notification and
        // then sleep for good. It is never reset, and later waits pass straight through.
        std::lock_guard guard(m_lock);
        m_isOpen = true;
    }
    m_opened.notify_all();
}

void Latch::wait()
{
    // Counted before blocking, so a test can see that a call has arrived while it is still held.
    // Arrivals after the opening count too.
    ++m_arrivals;
    std::unique_lock guard(m_lock);
    m_opened.wait(guard, [this] { return m_isOpen; });
}

bool Latch::waitForArrivals(int count, int timeoutMs) const
{
    return waitFor([this, count] { return m_arrivals >= count; }, timeoutMs);
}

// Each lambda keeps its own shared pointer, so the probe lives as long as the calls do.
QuorEngineCalls probedEngine(const std::shared_ptr<EngineProbe>& probe)
{
    QuorEngineCalls calls;
    calls.fetchVerifiedManifest
        = [probe](QuorChannel channel, const QString& key, const QString& folder, const QString& lan) {
              const int number = ++probe->fetches;
              {
                  // The lock ends with this block, before the latch; a held call would otherwise
                  // stop others from recording theirs.
                  std::lock_guard guard(probe->lock);
                  probe->fetchKeys.append(key);
                  probe->fetchTimes.push_back(std::chrono::steady_clock::now());
              }
              // With holdFetch at 2, the first and third calls pass and only the second waits.
              if (probe->fetchLatch && (probe->holdFetch == 0 || probe->holdFetch == number)) {
                  probe->fetchLatch->wait();
              }
              return InstallerEngine::fetchVerifiedManifest(channel, key, folder, lan);
          };
    calls.installOrUpdate
        = [probe](const CatalogApp& app, QuorChannel channel, const QString& key, const QString& folder,
                  const QString& lan, const std::shared_ptr<QuorJobController>& controller,
                  const InstallerEngine::StatusCallback& onStatus,
                  const InstallerEngine::ProgressCallback& onProgress,
                  const InstallerEngine::TelemetryCallback& onTelemetry) {
              const int number = ++probe->installs;
              {
                  std::lock_guard guard(probe->lock);
                  probe->installedIDs.append(app.id);
                  probe->studioKeys.append(key);
              }
              const int now = ++probe->running;
              int most = probe->mostRunning;
              // Raises the maximum without a lock. If now is 3 and most is 2, it tries to store 3;
              // should another thread have stored 4 meanwhile, the exchange fails, most is
              // reloaded as 4 and the loop ends.
              while (now > most && !probe->mostRunning.compare_exchange_weak(most, now)) { }
              // Lowers the running count on every way out, including an exception from the engine.
              struct Leave
              {
                  std::atomic<int>& running;
                  ~Leave() { --running; }
              } leave { probe->running };
              // Comes after the running count was raised, so held installs count as running and an
              // overlap shows in mostRunning.
              if (probe->installLatch && (probe->holdInstall == 0 || probe->holdInstall == number)) {
                  probe->installLatch->wait();
              }
              InstallerEngine::installOrUpdate(app, channel, key, folder, lan, controller, onStatus,
                                               onProgress, onTelemetry);
          };
    return calls;
}

std::unique_ptr<QuorViewModel> makeViewModel(QuorStateOptions options)
{
    auto vm = std::make_unique<QuorViewModel>(std::move(options));
    // A timeout marks the test as failed but does not stop it; the caller still receives the
    // object.
    EXPECT_TRUE(waitIdle(*vm));
    return vm;
}

bool waitIdle(const QuorViewModel& vm, int timeoutMs)
{
    // All three flags must be clear in the same check; on timeout the result is false.
    return waitFor([&vm] { return !vm.isRefreshing() && !vm.isJobActive() && !vm.isSilentUpdating(); },
                   timeoutMs);
}

} // namespace statetest
