// The installer's folders, the installed lookup and rollback.

#include "config/QuorBuildConfig.h"
#include "core/CatalogSecurity.h"
#include "core/Localization.h"
#include "installer/InstallerEngine.h"
#include "platform/Bundle.h"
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
    for (const QString& folder : { installRootDirectory(), rollbackDirectory() }) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(nativePath(folder).toStdString()), error);
        if (error) {
            throw platform::PlatformError(QStringLiteral("Could not create folder \"%1\": %2")
                                              .arg(folder, QString::fromLocal8Bit(error.message().c_str())));
        }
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

void rollback(const CatalogApp& app)
{
    if (platform::RunningApps::isRunning(app.bundleID)) {
        throw QuorError(
            localized(QStringLiteral("Please close ") + app.name + QStringLiteral(" before rolling back."),
                      QStringLiteral("Закройте ") + app.name + QStringLiteral(" перед откатом.")));
    }
    const auto name = safeBundleName(app);
    if (!name) {
        throw QuorError(localized(QStringLiteral("Cannot roll back ") + app.name
                                      + QStringLiteral(": the catalog gives no valid app bundle name."),
                                  QStringLiteral("Невозможно откатить ") + app.name
                                      + QStringLiteral(": каталог не указывает допустимое имя приложения.")));
    }
    const QString target = joinedWithSlash(installRootDirectory(), *name);
    const QString backup = joinedWithSlash(rollbackDirectory(), *name);
    const QString swap
        = joinedWithSlash(rollbackDirectory(), QLatin1Char('.') + *name + QStringLiteral(".swap"));

    // An interrupted rollback can leave a swap item behind, and it may be the
    // only copy of a version: it goes back where it belongs, never away. With
    // both places taken it is left alone.
    if (platform::itemExists(swap)) {
        if (!platform::itemExists(target)) {
            platform::moveIntoPlace(swap, target);
        } else if (!platform::itemExists(backup)) {
            platform::moveIntoPlace(swap, backup);
        }
    }

    // The same test as hasRollback(): a link that leads nowhere is no copy.
    if (!platform::fileExists(backup)) {
        throw QuorError(localized(QStringLiteral("No rollback backup found."),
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
