#pragma once

// What the state object is built with: the waits of the background updates
// and the engine calls it makes. The product uses the defaults; tests shorten
// the waits and may hold an engine call at a chosen point.

#include "installer/InstallerEngine.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DefaultsStore;

// The waits of the background machinery.
struct QuorTimings
{
    // From a scheduler start to its first tick.
    std::chrono::milliseconds firstTick { 8000 };
    // From the quit of a waiting tool to the cycle it starts.
    std::chrono::milliseconds quitDelay { 1500 };
    // The length of one minute of the scheduler's period (max(30, interval) minutes).
    std::chrono::milliseconds minute { 60000 };
    // How often the quit watch looks for instances of waiting tools started later.
    std::chrono::milliseconds quitRescan { 5000 };
    // How long a credential-store call may take before it counts as failed.
    std::chrono::milliseconds keychainTimeout { 10000 };
};

// The engine's blocking operations, as the state object calls them (always off
// the main thread).
struct QuorEngineCalls
{
    std::function<CatalogManifest(QuorChannel channel, const QString& studioKey,
                                  const QString& localFolderPath, const QString& lanServerURL)>
        fetchVerifiedManifest;
    std::function<void(
        const CatalogApp& app, QuorChannel channel, const QString& studioKey, const QString& localFolderPath,
        const QString& lanServerURL, const std::shared_ptr<QuorJobController>& controller,
        const InstallerEngine::StatusCallback& onStatus, const InstallerEngine::ProgressCallback& onProgress,
        const InstallerEngine::TelemetryCallback& onTelemetry)>
        installOrUpdate;

    // InstallerEngine's own operations.
    static QuorEngineCalls engine();
};

struct QuorStateOptions
{
    // The defaults store of the running application, which must outlive the
    // state object; null: the state object opens one of its own (a state
    // object built alone, in a test).
    DefaultsStore* defaults = nullptr;
    QuorTimings timings;
    QuorEngineCalls engine = QuorEngineCalls::engine();
    // The app bundle the program counts as running from (notifications, login
    // item); nullopt: the bundle the executable really lies in.
    std::optional<QString> appBundlePath;
    // The credential-store item of the studio key.
    QString keychainService = QStringLiteral("Zarvelline Quor");
    QString keychainAccount = QStringLiteral("studioKey");
    // Clear what an earlier run left behind: job folders in the temporary
    // folder and interrupted placements in the install folders.
    bool removeLeftOverJobFolders = true;
};
