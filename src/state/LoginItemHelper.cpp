/*
 * Starts the application at login through a desktop entry in the user's autostart folder. The
 * running executable leads to its bundle, the bundle's identifier names the entry file, and its
 * executable gives the Exec line. No state is kept: status is read from the file each time, by
 * looking for the same Exec line that enabling writes. Functions without a bundle argument apply
 * the others to the running bundle.
 */
#include "state/LoginItemHelper.h"

#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/PlatformError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <unistd.h>

namespace LoginItemHelper {

namespace {

QString configHome()
{
    // The XDG rule: an absolute XDG_CONFIG_HOME, else ~/.config.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as it would depend on the current folder.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) {
        return QDir::cleanPath(xdg);
    }
    return platform::homeDirectory() + QStringLiteral("/.config");
}

QString bundleIdentifier(const QString& bundlePath)
{
    // A missing plist and a missing key both give an empty text, which callers take as "no usable
    // bundle".
    const auto info = platform::readInfoPlist(bundlePath);
    return info ? info->string(QStringLiteral("CFBundleIdentifier")).value_or(QString()) : QString();
}

// The bundle's executable: Contents/MacOS/<CFBundleExecutable>, else one named
// like the bundle. Empty when the name could leave the folder.
QString bundleExecutable(const QString& bundlePath)
{
    const auto info = platform::readInfoPlist(bundlePath);
    QString name = info ? info->string(QStringLiteral("CFBundleExecutable")).value_or(QString()) : QString();
    if (name.isEmpty()) {
        // Only the last extension is dropped: "Tool 1.2.app" gives "Tool 1.2".
        name = QFileInfo(bundlePath).completeBaseName();
    }
    if (!platform::isSingleSafeName(name)) {
        return {};
    }
    return bundlePath + QStringLiteral("/Contents/MacOS/") + name;
}

QString bundleDisplayName(const QString& bundlePath)
{
    const auto info = platform::readInfoPlist(bundlePath);
    QString name = info ? info->string(QStringLiteral("CFBundleName")).value_or(QString()) : QString();
    if (name.isEmpty()) {
        name = QFileInfo(bundlePath).completeBaseName();
    }
    return name;
}

bool hasControlCharacter(const QString& text)
{
    // The escapes of a desktop entry cover just a few control characters, so callers turn down
    // identifiers and executable paths for which this is true.
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return true;
        }
    }
    return false;
}

// A value of a desktop entry: the escapes of the string type (\\, \n, \t, \r).
QString escapedValue(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One argument of Exec=, always quoted: inside the quotes ", `, $ and \ take a
// backslash, and a literal % is written %% (field codes). The string escapes
// of the value are applied on top, so a backslash ends up doubled twice.
QString quotedExecArgument(const QString& argument)
{
    // Traced for a$b: the quoting gives "a\$b" and the value escapes turn that into "a\\$b".
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        if (c == QLatin1Char('%')) {
            quoted += QLatin1Char('%');
        }
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return escapedValue(quoted);
}

QString execLine(const QString& executablePath)
{
    // Both the writer and the status check build the line here. They must stay identical, or an
    // entry just written would be reported as disabled.
    return QStringLiteral("Exec=") + quotedExecArgument(executablePath);
}

} // namespace

QString appBundleForExecutable(const QString& executablePath)
{
    if (executablePath.isEmpty()) {
        return {};
    }
    const QFileInfo exe(executablePath);
    // Walks up by name: /opt/Foo.app/Contents/MacOS/Foo leads to MacOS, then Contents, then
    // /opt/Foo.app. A wrong name at any step gives an empty result.
    const QDir macOS = exe.dir();
    if (macOS.dirName() != QLatin1String("MacOS")) {
        return {};
    }
    const QString contents = QFileInfo(macOS.absolutePath()).absolutePath();
    if (QFileInfo(contents).fileName() != QLatin1String("Contents")) {
        return {};
    }
    const QString bundle = QFileInfo(contents).absolutePath();
    const QString bundleName = QFileInfo(bundle).fileName();
    // The extension exactly "app": "Tool.APP" is no bundle, and neither is ".app".
    if (!bundleName.endsWith(QLatin1String(".app")) || bundleName.size() <= 4) {
        return {};
    }
    // Without an identifier the autostart entry would have no file name, so such a folder is not
    // accepted as a bundle.
    if (bundleIdentifier(bundle).isEmpty()) {
        return {};
    }
    return bundle;
}

QString runningAppBundle()
{
    // The canonical path resolves links, so a start through a symbolic link still finds the bundle
    // that holds the real file.
    return appBundleForExecutable(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
}

bool isRunningFromAppBundle()
{
    return !runningAppBundle().isEmpty();
}

QString autostartEntryPath(const QString& bundlePath)
{
    if (bundlePath.isEmpty()) {
        return {};
    }
    const QString identifier = bundleIdentifier(bundlePath);
    // The identifier becomes a file name, so it must not lead into another folder.
    // "com.example.foo" gives autostart/com.example.foo.desktop under the configuration folder.
    if (!platform::isSingleSafeName(identifier) || hasControlCharacter(identifier)) {
        return {};
    }
    return configHome() + QStringLiteral("/autostart/") + identifier + QStringLiteral(".desktop");
}

QString autostartEntryText(const QString& bundlePath, const QString& executablePath, const QString& name)
{
    // The name is only for display, so control characters turn into spaces here. The executable
    // path is not altered, since a changed path would start something else; setEnabledForBundle
    // rejects such paths beforehand.
    QString cleanName = name;
    for (QChar& c : cleanName) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            c = QLatin1Char(' ');
        }
    }
    QStringList lines {
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Application"),
        QStringLiteral("Name=") + escapedValue(cleanName),
        execLine(executablePath),
        QStringLiteral("Terminal=false"),
        QStringLiteral("NoDisplay=true"),
        QStringLiteral("X-GNOME-Autostart-enabled=true"),
        QStringLiteral("X-Zarvelline-Bundle=") + escapedValue(bundlePath),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

LoginItemStatus statusForBundle(const QString& bundlePath)
{
    // Only a missing bundle is "unavailable". An unusable identifier or executable, or an entry
    // that cannot be opened, counts as "disabled".
    if (bundlePath.isEmpty()) {
        return LoginItemStatus::unavailable;
    }
    const QString path = autostartEntryPath(bundlePath);
    const QString executable = bundleExecutable(bundlePath);
    if (path.isEmpty() || executable.isEmpty()) {
        return LoginItemStatus::disabled;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return LoginItemStatus::disabled;
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    bool namesThisBundle = false;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        // Desktops switch an entry off with these lines instead of deleting the file. Either one
        // wins wherever it stands, even after a matching Exec line.
        if (line == QLatin1String("Hidden=true")
            || line == QLatin1String("X-GNOME-Autostart-enabled=false")) {
            return LoginItemStatus::disabled;
        }
        // Trimming the line is harmless to the comparison, as a built Exec line starts with a
        // letter and ends with a quote.
        if (line == execLine(executable)) {
            namesThisBundle = true;
        }
    }
    // An entry left by another copy of the portal starts that copy, not this one.
    return namesThisBundle ? LoginItemStatus::enabled : LoginItemStatus::disabled;
}

LoginItemStatus currentStatus()
{
    return statusForBundle(runningAppBundle());
}

// Does nothing for an empty bundle path. Enabling rewrites the whole entry, so it also turns on
// one that was switched off in the file.
void setEnabledForBundle(const QString& bundlePath, bool enabled)
{
    if (bundlePath.isEmpty()) {
        return;
    }
    const QString path = autostartEntryPath(bundlePath);
    if (path.isEmpty()) {
        throw platform::PlatformError(
            QStringLiteral("The bundle identifier of %1 cannot name a login item").arg(bundlePath));
    }
    // Removal comes before the executable is examined, so an entry can still be deleted when the
    // bundle's executable name has become unusable.
    if (!enabled) {
        // exists() follows links and is false for a dangling one, so the link test is needed to
        // have that removed too.
        if (!QFile::exists(path) && !QFileInfo(path).isSymLink()) {
            return;
        }
        // unlink removes a link itself, not its target. ENOENT means that the entry vanished after
        // the check, which is the wanted result.
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
            platform::throwErrno(QStringLiteral("Could not remove the login item"), path, errno);
        }
        return;
    }
    const QString executable = bundleExecutable(bundlePath);
    // A line break in the path would survive only as an escape in the Exec line, so such a path is
    // refused instead of written.
    if (executable.isEmpty() || hasControlCharacter(executable)) {
        throw platform::PlatformError(
            QStringLiteral("The executable of %1 cannot be started at login").arg(bundlePath));
    }
    const QString folder = QFileInfo(path).absolutePath();
    // A new account may not have an autostart folder yet, so the whole chain of folders is made
    // before writing.
    if (!QDir().mkpath(folder)) {
        platform::throwErrno(QStringLiteral("Could not create the folder"), folder, errno);
    }
    platform::writeFileAtomically(
        path, autostartEntryText(bundlePath, executable, bundleDisplayName(bundlePath)).toUtf8());
}

void setEnabled(bool enabled)
{
    // Outside a bundle the path is empty, so this returns without an error; currentStatus()
    // reports "unavailable" there.
    setEnabledForBundle(runningAppBundle(), enabled);
}

} // namespace LoginItemHelper
