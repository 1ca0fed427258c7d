// The installer's folders, the installed lookup and rollback.

#include "config/QuorBuildConfig.h"
#include "core/CatalogSecurity.h"
#include "core/Localization.h"
#include "installer/InstallerEngine.h"
#include "platform/Bundle.h"
#include "platform/FileTree.h"
#include "platform/Files.h"
#include "platform/Placement.h"
#include "platform/PlatformError.h"
#include "platform/RunningApps.h"
#include "platform/TestSeam.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace InstallerEngine {

namespace {

using platform::nativePath;

// `folder` + "/" + `name`, always with the slash (the folders here never
// end in one).
QString joinedWithSlash(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

// Swaps two items. Both copies exist at every moment: the exchange is one
// atomic step. On a file system that cannot exchange, the swap goes through
// `swap`, which a later rollback puts back where it belongs.
void exchangeItems(const QString& first, const QString& second, const QString& swap)
{
    if (::renameat2(AT_FDCWD, nativePath(first).constData(), AT_FDCWD, nativePath(second).constData(),
                    RENAME_EXCHANGE)
        == 0) {
        return;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        platform::throwErrno(QStringLiteral("Could not exchange"), first, errno);
    }
    platform::moveIntoPlace(first, swap);
    platform::moveIntoPlace(second, first);
    platform::moveIntoPlace(swap, second);
}

// The running program's bundle and identifier cannot change during a run, so
// they are read once: a lookup made for every card and menu row then costs
// file-exists tests and at most the one property-list read of its own copy.
struct RunningBundle
{
    QString path;
    QString identifier;
};

const RunningBundle& runningBundle()
{
    static const RunningBundle bundle { platform::runningBundlePath(), platform::runningBundleIdentifier() };
    return bundle;
}

} // namespace

QString installRootDirectory()
{
    return platform::homeDirectory() + QStringLiteral("/Applications/Zarvelline");
}

QString rollbackDirectory()
{
    return installRootDirectory() + QStringLiteral("/.Rollback");
}

QString systemApplicationsDirectory()
{
    if (const platform::seam::Hooks* hooks = platform::seam::hooks()) {
        if (!hooks->systemApplicationsDir.isEmpty()) {
            return hooks->systemApplicationsDir;
        }
    }
    return QString::fromUtf8(quor::build::kSystemApplicationsDir);
}

void ensureDirectories()
{
    // Which tools a user has is the user's own business: the folders are made
    // closed to others. The bundles inside keep their own modes.
    for (const QString& folder : { installRootDirectory(), rollbackDirectory() }) {
        platform::makePrivateFolders(folder);
    }
}

bool isOwnEntry(const CatalogApp& app)
{
    const QString& running = runningBundle().identifier;
    return !running.isEmpty() && app.bundleID.toLower() == running.toLower();
}

std::optional<QString> safeBundleName(const CatalogApp& app)
{
    if (!platform::isSingleSafeName(app.appBundleName)) {
        return std::nullopt;
    }
    return app.appBundleName;
}

std::optional<QString> installedAppURL(const CatalogApp& app)
{
    if (isOwnEntry(app)) {
        const QString& running = runningBundle().path;
        if (!running.isEmpty() && QFileInfo(running).suffix() == QLatin1String("app")) {
            return running;
        }
    }
    const auto name = safeBundleName(app);
    if (!name) {
        return std::nullopt;
    }
    const QString candidates[] = {
        joinedWithSlash(installRootDirectory(), *name),
        joinedWithSlash(platform::homeDirectory() + QStringLiteral("/Applications"), *name),
        joinedWithSlash(systemApplicationsDirectory(), *name),
    };
    for (const QString& candidate : candidates) {
        if (platform::fileExists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<QString> installedVersion(const CatalogApp& app)
{
    const auto location = installedAppURL(app);
    if (!location) {
        return std::nullopt;
    }
    const auto info = platform::readInfoPlist(*location);
    return info ? info->string(QStringLiteral("CFBundleShortVersionString")) : std::nullopt;
}

bool hasRollback(const CatalogApp& app)
{
    const auto name = safeBundleName(app);
    return name && platform::fileExists(joinedWithSlash(rollbackDirectory(), *name));
}

namespace {

// "<prefix>" + 8 upper-case hexadecimal digits, as uniqueFolderName makes them.
bool hasGeneratedName(const QByteArray& name, const char* prefix)
{
    const QByteArray head(prefix);
    if (name.size() != head.size() + 8 || !name.startsWith(head)) {
        return false;
    }
    for (const char c : name.mid(head.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// The names in a folder; none when it cannot be read. The install folders
// themselves may be links the user made (to another disk, say) and are
// followed; what lies inside them never is.
std::vector<QByteArray> namesIn(const QString& folder)
{
    const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::vector<QByteArray> names;
    try {
        names = platform::sortedNames(fd, folder);
    } catch (const platform::PlatformError&) {
    }
    ::close(fd);
    return names;
}

bool isRealFolder(const QString& path)
{
    struct stat info;
    return ::lstat(nativePath(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool renameIfFree(const QString& from, const QString& to)
{
    if (::renameat2(AT_FDCWD, nativePath(from).constData(), AT_FDCWD, nativePath(to).constData(),
                    RENAME_NOREPLACE)
        == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    return !platform::itemExists(to)
        && ::rename(nativePath(from).constData(), nativePath(to).constData()) == 0;
}

void removeMovingFolders(const QString& folder)
{
    for (const QByteArray& name : namesIn(folder)) {
        const QString path = joinedWithSlash(folder, QFile::decodeName(name));
        if (hasGeneratedName(name, platform::kMovingPrefix) && isRealFolder(path)) {
            platform::removeTree(path);
        }
    }
}

// Moves each bundle that `holder` keeps under its own name to `destination`
// where nothing of that name stands yet, then removes `holder` with whatever
// is left in it.
void putBackOrRemove(const QString& holder, const QString& destination)
{
    for (const QByteArray& inner : namesIn(holder)) {
        const QString bundle = QFile::decodeName(inner);
        if (platform::isSingleSafeName(bundle) && !bundle.startsWith(QLatin1Char('.'))) {
            renameIfFree(joinedWithSlash(holder, bundle), joinedWithSlash(destination, bundle));
        }
    }
    platform::removeTree(holder);
}

// A placement killed between moving the installed copy away and renaming the
// new one in leaves the install path empty and the whole new bundle waiting
// in a ".quor_placing_" folder: the swap is completed. A waiting bundle whose
// install path is taken was never swapped in, and goes.
void completeInterruptedPlacements()
{
    const QString root = installRootDirectory();
    for (const QByteArray& rawName : namesIn(root)) {
        const QString path = joinedWithSlash(root, QFile::decodeName(rawName));
        if (hasGeneratedName(rawName, kPlacingPrefix) && isRealFolder(path)) {
            putBackOrRemove(path, root);
        }
    }
}

} // namespace

void removeLeftovers()
{
    completeInterruptedPlacements();
    removeMovingFolders(installRootDirectory());
    removeMovingFolders(platform::homeDirectory() + QStringLiteral("/Applications"));
    // A move into the rollback folder stages there when that folder lies on
    // a file system of its own.
    removeMovingFolders(rollbackDirectory());

    const QString rollbackFolder = rollbackDirectory();
    for (const QByteArray& rawName : namesIn(rollbackFolder)) {
        const QString name = QFile::decodeName(rawName);
        const QString path = joinedWithSlash(rollbackFolder, name);
        if (hasGeneratedName(rawName, kReplacedPrefix) && isRealFolder(path)) {
            // An older rollback copy set aside by a placement. It holds the
            // copy under its bundle name until the placement discards it; when
            // its slot is still empty the placement never got further, and
            // the copy goes back.
            putBackOrRemove(path, rollbackFolder);
            continue;
        }
        // A swap item of an interrupted rollback: "." + bundle name + ".swap".
        if (name.size() > 6 && name.startsWith(QLatin1Char('.')) && name.endsWith(QLatin1String(".swap"))) {
            const QString bundle = name.mid(1, name.size() - 6);
            if (!platform::isSingleSafeName(bundle)) {
                continue;
            }
            if (!renameIfFree(path, joinedWithSlash(installRootDirectory(), bundle))
                && !renameIfFree(path, joinedWithSlash(rollbackFolder, bundle))) {
                platform::removeTree(path);
            }
        }
    }
}

void rollback(const CatalogApp& app)
{
    if (platform::RunningApps::isRunning(app.bundleID)) {
        throw QuorError(LocalizedText(
            QStringLiteral("Please close ") + app.name + QStringLiteral(" before rolling back."),
            QStringLiteral("Закройте ") + app.name + QStringLiteral(" перед откатом.")));
    }
    const auto name = safeBundleName(app);
    if (!name) {
        throw QuorError(
            LocalizedText(QStringLiteral("Cannot roll back ") + app.name
                              + QStringLiteral(": the catalog gives no valid app bundle name."),
                          QStringLiteral("Невозможно откатить ") + app.name
                              + QStringLiteral(": каталог не указывает допустимое имя приложения.")));
    }
    const QString target = joinedWithSlash(installRootDirectory(), *name);
    const QString backup = joinedWithSlash(rollbackDirectory(), *name);
    const QString swap
        = joinedWithSlash(rollbackDirectory(), QLatin1Char('.') + *name + QStringLiteral(".swap"));

    // An interrupted rollback can leave a swap item behind, and it may be the
    // only copy of a version: the sweep puts it back where it belongs.
    removeLeftovers();

    // The same test as hasRollback(): a link that leads nowhere is no copy.
    if (!platform::fileExists(backup)) {
        throw QuorError(LocalizedText(QStringLiteral("No rollback backup found."),
                                      QStringLiteral("Резервная копия для отката не найдена.")));
    }
    if (platform::itemExists(target)) {
        // The installed copy becomes the new rollback copy, so a second
        // rollback restores it again.
        exchangeItems(target, backup, swap);
    } else {
        platform::moveIntoPlace(backup, target);
    }
    QuorAuditLog::record(QStringLiteral("ROLLBACK_OK"),
                         QStringLiteral("Rolled back ") + app.name + QStringLiteral(" (") + app.bundleID
                             + QStringLiteral(")"));
}

} // namespace InstallerEngine
