#pragma once

// Desktop actions the sheets offer that are no setting of the state object:
// showing the audit log and the login items in the file manager. Here, and
// not in the views, because they reach the audit log and the file manager of
// the engine's platform layer.

#include <QString>

namespace QuorDesktopActions {

// ~/Library/Logs/Zarvelline Quor/audit.log, the file the audit log writes.
QString auditLogPath();

// The programs the portal checks code seals and notarization with (the
// security sheet names them in the commands it offers an administrator).
QString codeSealToolPath();
QString notarizationToolPath();

// The security sheet's "Open Audit Log": when no log exists yet, records the
// "AUDIT_VIEW" event, which creates the folder and the file with its first
// line; an existing log gets no line. Then shows the file selected in the
// file manager (also when it could not be created).
void openAuditLog();

// The approval box's "Open Login Items": the folder of the desktop's login
// items (the XDG autostart folder), with this program's entry selected when
// it has one.
void openLoginItems();

} // namespace QuorDesktopActions
