#pragma once

// The login item of the portal: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<bundle identifier>.desktop, that starts the
// bundle's executable when the user logs in. Only a program that runs from an
// app bundle has a login item; a bare executable (a build folder) has none.

#include <QString>

// The login-item state as the settings sheet and the permissions assistant show it.
enum class LoginItemStatus
{
    enabled,
    disabled,
    // Registered but waiting for the user's approval. No Linux desktop asks for
    // one, so the autostart entry never reports it; the state is kept for the views.
    requiresApproval,
    unavailable
};

namespace LoginItemHelper {

// The app bundle that holds `executablePath`: the executable lies directly in
// <Name>.app/Contents/MacOS/ (the extension exactly "app") and the bundle's
// Info.plist carries a non-empty CFBundleIdentifier. Empty otherwise.
QString appBundleForExecutable(const QString& executablePath);
// The bundle the running program lies in (see above), or empty.
QString runningAppBundle();
// True when the program runs from an app bundle.
bool isRunningFromAppBundle();

// The autostart entry's path for a bundle: autostart/<identifier>.desktop in
// the user's config folder. Empty for a folder that is no app bundle.
QString autostartEntryPath(const QString& bundlePath);

// The one mapping of the login-item state: unavailable outside an app bundle,
// enabled while the bundle's autostart entry exists, names this bundle's
// executable and is not hidden, else disabled.
LoginItemStatus statusForBundle(const QString& bundlePath);
LoginItemStatus currentStatus();

// Writes (atomically) or removes the autostart entry of `bundlePath`. An empty
// bundle path does nothing and succeeds. Throws platform::PlatformError when
// the entry cannot be written or removed.
void setEnabledForBundle(const QString& bundlePath, bool enabled);
void setEnabled(bool enabled);

// The autostart entry's text for a bundle: Exec= quotes the executable's path
// by the desktop-entry rules.
QString autostartEntryText(const QString& bundlePath, const QString& executablePath, const QString& name);

} // namespace LoginItemHelper
