#pragma once

// The installer engine: catalog sources and fetch-and-verify, the download
// transport and its telemetry, the install pipeline, the installer's folders
// and rollback. A namespace of static operations; it keeps no state.

#include "core/CatalogModels.h"
#include "core/CatalogSecurity.h"
#include "core/QuorJobController.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// ---- Catalog sources ---------------------------------------------------------

// ---- Download telemetry and transport ----------------------------------------

// DownloadTelemetry, DownloadRequest and QuorDownloadDelegate.
#include "installer/InstallerEngineDownload.h"

// ---- Installer folders, installed lookup and rollback ------------------------

namespace InstallerEngine {

// ~/Applications/Zarvelline, built afresh from the home folder at each call.
QString installRootDirectory();
// The install root's hidden ".Rollback" folder (computed, not created).
QString rollbackDirectory();
// The system Applications folder (a build constant; tests give their own).
QString systemApplicationsDirectory();
// Creates the install root, then the rollback folder. Throws PlatformError.
void ensureDirectories();

// True when the entry's bundle identifier is the running program's, compared
// in lower case.
bool isOwnEntry(const CatalogApp& app);
// The entry's appBundleName when it names one item directly inside a folder;
// nullopt for an empty name, ".", "..", or a name with "/", which is never
// joined into a path.
std::optional<QString> safeBundleName(const CatalogApp& app);

// The installed copy: the running bundle for the portal's own entry, else the
// first that exists of install root, ~/Applications and the system folder.
std::optional<QString> installedAppURL(const CatalogApp& app);
// CFBundleShortVersionString of the installed copy, unchanged.
std::optional<QString> installedVersion(const CatalogApp& app);
// Whether anything exists at the tool's rollback-copy path.
bool hasRollback(const CatalogApp& app);
// Swaps the installed copy with its rollback copy (so a second rollback
// restores it again) and writes ROLLBACK_OK. Throws QuorError for a running
// tool, an unsafe name or a missing rollback copy, PlatformError for a failed
// move.
void rollback(const CatalogApp& app);

} // namespace InstallerEngine

// ---- Install pipeline ---------------------------------------------------------
