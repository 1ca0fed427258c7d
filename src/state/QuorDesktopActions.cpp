/*
 * Resolves the audit log, the signature tools and the login items to paths, and hands the log or
 * the autostart entry to the file manager. Both openers test for the file at call time, so they
 * act on what exists at that moment.
 */
#include "state/QuorDesktopActions.h"

#include "core/CatalogSecurity.h"
#include "platform/FileManager.h"
#include "platform/ToolPaths.h"
#include "state/LoginItemHelper.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace QuorDesktopActions {

QString auditLogPath()
{
    return QuorAuditLog::logFilePath();
}

QString codeSealToolPath()
{
    return platform::toolPath(platform::Tool::codesign);
}

QString notarizationToolPath()
{
    return platform::toolPath(platform::Tool::spctl);
}

void openAuditLog()
{
    const QString path = auditLogPath();
    if (!QFileInfo::exists(path)) {
        QuorAuditLog::record(QStringLiteral("AUDIT_VIEW"),
                             QStringLiteral("Audit log initialized from Security dialog"));
    }
    platform::revealInFileManager(path);
}

void openLoginItems()
{
    const QString entry = LoginItemHelper::autostartEntryPath(LoginItemHelper::runningAppBundle());
    // Outside an app bundle the entry path is empty, so the autostart folder itself is shown, as
    // it is when the entry is absent.
    if (!entry.isEmpty() && QFileInfo::exists(entry)) {
        platform::revealInFileManager(entry);
        return;
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart");
    platform::revealInFileManager(folder);
}

} // namespace QuorDesktopActions
