#pragma once

// The installer engine: catalog sources and fetch-and-verify, the download
// transport's telemetry, the install pipeline, the installer's folders
// and rollback. A namespace of static operations; it keeps no state.

#include "core/CatalogModels.h"
#include "core/CatalogSecurity.h"
#include "core/Localization.h"
#include "core/QuorJobController.h"
#include "installer/DownloadTelemetry.h"
#include "platform/HttpPolicy.h"

#include <QString>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>
#include <optional>

// ---- Catalog sources ---------------------------------------------------------

// Where the catalog comes from. Identity, equality and hashing are those of
// the raw value; the channel is persisted only as its raw value.
enum class QuorChannel
{
    publicRelease,
    studioPrivate,
    studioLanServer,
    localFolder
};

namespace QuorChannels {
// In the order every list of channels shows them.
inline constexpr std::array<QuorChannel, 4> allCases { QuorChannel::publicRelease, QuorChannel::studioPrivate,
                                                       QuorChannel::studioLanServer,
                                                       QuorChannel::localFolder };
// Exactly "public", "studio", "lan" or "local" (case-sensitive); else nullopt.
std::optional<QuorChannel> fromRawValue(const QString& raw);
QString rawValue(QuorChannel channel);
// The caption in a language (Georgian derived from the English caption).
QString title(QuorChannel channel, AppLanguage language);
} // namespace QuorChannels

// The hash of the raw value.
size_t qHash(QuorChannel channel, size_t seed = 0) noexcept;

namespace InstallerEngine {

// The overall fraction reported when the verified bundle starts moving into
// place; from then until the pipeline returns, the installed copy is being
// swapped.
inline constexpr double kPlacingFraction = 0.94;

// Reads catalog.json and catalog.json.sig from the chosen source, verifies the
// signature with the pinned key, decodes the catalog, checks its team and
// writes the audit lines of the check. Only the argument of the chosen channel
// is read. Blocks the calling thread (callers run it off the main thread).
// Throws QuorError, or the platform's own errors unchanged.
CatalogManifest fetchVerifiedManifest(QuorChannel channel, const QString& studioKey,
                                      const QString& localFolderPath, const QString& lanServerURL);

// The base address of a LAN server from the text the settings hold: trimmed,
// trailing slashes removed, "http://" put in front when no "://" is present,
// then judged by the private-LAN rule. For the installer's own LAN sources.
QUrl normalizedLANBaseURL(const QString& text);
// `base` + one path component.
QUrl appendingPathComponent(const QUrl& base, const QString& component);
// A local folder text (already trimmed) as an absolute folder path: "~" and
// "~/…" name the user's home folder, a relative path is taken from the current
// folder, and no trailing slash is kept (the root stays "/"). For the catalog
// and the package sources of the local folder alike.
QString expandedFolderPath(const QString& text);

// The request policy for the maker's catalog host: every hop passes
// validateAllowedURL. `timeoutSeconds` is an idle time-out.
platform::http::Policy catalogHostPolicy(long timeoutSeconds);
// The request policy for a studio LAN server: every hop passes
// validatePrivateLANURL, every connection's peer validatePrivateLANPeer, and
// no proxy is used.
platform::http::Policy lanServerPolicy(long timeoutSeconds);
// The studio key header: none for an empty key, else the key unchanged.
// Throws QuorError for a key with a line break or another control character,
// which never goes into a header.
QList<QPair<QByteArray, QByteArray>> studioKeyHeaders(const QString& studioKey);

} // namespace InstallerEngine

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
// The hidden folder in the install root where a placement keeps the whole,
// verified new bundle (under its bundle name) until it is renamed into place.
inline constexpr char kPlacingPrefix[] = ".quor_placing_";
// The hidden folder in the rollback folder where a placement sets the older
// rollback copy aside (under its bundle name) until the new bundle is in place.
inline constexpr char kReplacedPrefix[] = ".quor_replaced_";
// Clears away what an interrupted placement or rollback left behind, and only
// that: the hidden ".quor_moving_XXXXXXXX" folders in the install root, in its
// rollback folder and in ~/Applications, the ".quor_placing_XXXXXXXX" folders
// in the install root, and in the rollback folder the
// ".quor_replaced_XXXXXXXX" folders and the swap items ("." + bundle name +
// ".swap"). A placement killed in the middle of its swap is completed: a new
// bundle waiting in a ".quor_placing_" folder goes to an empty install path.
// A set-aside or swapped copy that is the only copy left of its kind goes
// back where it belongs (the rollback slot, or the install path for a swap
// item) instead; everything else of those names is removed. Links are never
// followed and no other item is touched. Every placement and rollback starts
// with it, and it may be called at start-up. Best effort: it never throws.
void removeLeftovers();
// Swaps the installed copy with its rollback copy (so a second rollback
// restores it again) and writes ROLLBACK_OK. Throws QuorError for a running
// tool, an unsafe name or a missing rollback copy, PlatformError for a failed
// move.
void rollback(const CatalogApp& app);

} // namespace InstallerEngine

// ---- Install pipeline ---------------------------------------------------------

namespace InstallerEngine {

// A status line in every language: the views word it when they show it.
using StatusCallback = std::function<void(const LocalizedText& status)>;
using ProgressCallback = std::function<void(double fraction)>;
using TelemetryCallback = std::function<void(const std::optional<DownloadTelemetry>& sample)>;

// Installs or updates one tool for the current user: a delta patch onto a
// staged copy of the installed bundle when the catalog offers one that fits,
// the full package otherwise or after any failed patch attempt; the bundle is
// verified before it is moved into place beside a rollback copy of the
// previous version. For the portal's own entry the verified package file is
// saved into the install folder and shown in the file manager instead.
//
// Blocks the calling thread (callers run it off the main thread). The three
// callbacks are called from that thread, and from a download's worker while a
// download runs; they must return at once. Returns normally once the tool is
// in place (or the portal's package is saved); throws QuorError (a user
// cancellation carries its flag) or the platform's own error otherwise. The
// job folder in the temporary directory is gone on every way out.
void installOrUpdate(const CatalogApp& app, QuorChannel channel, const QString& studioKey,
                     const QString& localFolderPath, const QString& lanServerURL,
                     const std::shared_ptr<QuorJobController>& controller, const StatusCallback& onStatus,
                     const ProgressCallback& onProgress, const TelemetryCallback& onTelemetry);

// The app bundle directly inside `folder`: `expectedName` when that is a real
// folder, else the first real folder (never a link) whose name ends in ".app",
// by name. Throws the platform's error when the folder cannot be listed and
// QuorError "No .app bundle found inside downloaded archive." when none is.
QString findAppBundle(const QString& folder, const QString& expectedName);

} // namespace InstallerEngine
