#pragma once

// Shared by the state tests: fixture tools served by a studio LAN server on
// 127.0.0.1 with a catalog signed by the development key, a latch to hold an
// engine call at a chosen point, and waits that keep the event loop running.

#include "core/CatalogModels.h"
#include "core/Localization.h"
#include "state/QuorStateOptions.h"
#include "state/QuorViewModel.h"
#include "support/LanguageGuard.h"
#include "support/QuietState.h"
#include "support/TestServer.h"
#include "support/Waits.h"

#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace statetest {

using testsupport::spin;
using testsupport::waitFor;

using testsupport::LanguageGuard;

// A managed tool of the fixtures. Running processes are seen machine-wide, so
// each test process gives its tools identifiers of their own.
struct Tool
{
    QString id;
    QString name;
    QString bundleID;
    QString bundleName;
};
Tool tool(const QString& id, const QString& name);

// A signed, notarized bundle of the tool at a version; its executable is a
// copy of /bin/sleep, so it can be started as a running application.
QString makeBundle(const Tool& tool, const QString& version);
// Puts a copy of the tool at a version into ~/Applications/Zarvelline.
void installCopy(const Tool& tool, const QString& version);
// The installed copy's version, "-" when none is there.
QString installedVersion(const Tool& tool);
QString installedPath(const Tool& tool);

// A plain "available" entry of the tool with a download address and a
// checksum (neither served).
CatalogApp entry(const Tool& tool, const QString& version);

QByteArray catalogJSON(const QList<CatalogApp>& apps);
QByteArray signatureOf(const QByteArray& catalog);

// A studio LAN server: the catalog and its signature at the base address,
// packages in its downloads folder.
class LanStudio
{
public:
    LanStudio();
    QString baseURL() const;
    testsupport::TestServer& server() { return m_server; }

    // Packs the tool at `version`, serves the package and gives its entry.
    CatalogApp offer(const Tool& tool, const QString& version);
    // An entry whose package does not match its checksum.
    CatalogApp offerWithWrongChecksum(const Tool& tool, const QString& version);
    // Serves a signed catalog of these entries.
    void publish(const QList<CatalogApp>& apps);
    // Package downloads seen by the server, by file name, in order.
    QStringList downloads() const;

private:
    testsupport::TestServer m_server;
    QString m_folder;
};

// Settings as an earlier run left them: the LAN channel on this server.
void useLanStudio(const LanStudio& studio);
void acceptAgreement();

// Options for tests: quiet (the scheduler's first tick far away unless a test
// wants it), with short waits after a quit of a waiting tool.
QuorStateOptions testOptions();

// Opens once; every wait() before that blocks. Counts who arrived.
class Latch
{
public:
    void open();
    void wait();
    int arrivals() const { return m_arrivals; }
    [[nodiscard]] bool waitForArrivals(int count, int timeoutMs = testsupport::kPatienceMs) const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_isOpen = false;
    std::atomic<int> m_arrivals { 0 };
};

// The real engine, with optional latches that hold each call before it starts,
// and counters of the calls (with the arguments they carried).
struct EngineProbe
{
    // Held calls: with a latch, the call numbered hold... (from 1) waits for it;
    // 0 holds every call.
    std::shared_ptr<Latch> fetchLatch;
    int holdFetch = 0;
    std::shared_ptr<Latch> installLatch;
    int holdInstall = 0;
    std::atomic<int> fetches { 0 };
    std::atomic<int> installs { 0 };
    // Installs running at this moment, and the most ever seen at once.
    std::atomic<int> running { 0 };
    std::atomic<int> mostRunning { 0 };
    std::mutex lock;
    QStringList installedIDs;
    QStringList studioKeys;
    QStringList fetchKeys;
    std::vector<std::chrono::steady_clock::time_point> fetchTimes;
};
QuorEngineCalls probedEngine(const std::shared_ptr<EngineProbe>& probe);

// Creates the state object and waits for its first refresh to end.
std::unique_ptr<QuorViewModel> makeViewModel(QuorStateOptions options = testOptions());
// Waits until no refresh, job or cycle runs.
[[nodiscard]] bool waitIdle(const QuorViewModel& vm, int timeoutMs = testsupport::kPatienceMs);

} // namespace statetest
