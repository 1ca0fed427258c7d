// xattr ("-dr NAME PATH") and lsregister ("-f BUNDLE").

#include "platform/Bundle.h"
#include "platform/FileTree.h"
#include "platform/Files.h"
#include "platform/PlatformError.h"
#include "platform/tools/ToolSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace platformtools {

namespace {

// A value for a desktop entry: one line, backslash and control characters
// escaped as the format wants.
QString desktopValue(const QString& text)
{
    // Each character is handled on its own and the result is built up from nothing, so backslashes
    // added here are never escaped a second time. Since a line feed becomes the two characters \n,
    // a value can't end its line early and start another key in the entry.
    QString value;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\')) {
            value += QStringLiteral("\\\\");
        } else if (c == QLatin1Char('\n')) {
            value += QStringLiteral("\\n");
        } else if (c == QLatin1Char('\t')) {
            value += QStringLiteral("\\t");
        } else if (c == QLatin1Char('\r')) {
            value += QStringLiteral("\\r");
        } else if (c.unicode() < 0x20) {
            // The named escapes are tested before this range check, so only the remaining control
            // characters become a space; a tab keeps its \t form.
            value += QLatin1Char(' ');
        } else {
            value += c;
        }
    }
    return value;
}

// One argument of an Exec line: quoted, with the characters that are special
// inside quotes escaped, "%" doubled; then escaped as any value.
QString execArgument(const QString& path)
{
    // Two layers of escaping apply, and their order matters. The path /a/$x is first quoted as
    // "/a/\$x"; desktopValue then doubles the backslash, giving "/a/\\$x". A reader undoes them in
    // reverse: the value's escapes first, the quoting second.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
        // A single percent sign would start a field code such as %f in an Exec line, so 50% is
        // written as 50%%.
        if (c == QLatin1Char('%')) {
            quoted += QLatin1Char('%');
        }
    }
    quoted += QLatin1Char('"');
    return desktopValue(quoted);
}

// The desktop file's name: the bundle identifier when it is a plain
// reverse-DNS name, else the folder's name cleaned to such characters.
QString desktopFileID(const QString& identifier, const QString& bundleName)
{
    // Letters and digits are compared as ASCII ranges, so an accented letter turns into an
    // underscore, as does a slash. The result is thus a single path component.
    const auto clean = [](const QString& text) {
        QString id;
        for (const QChar c : text) {
            const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
                || c == QLatin1Char('-') || c == QLatin1Char('_');
            id += plain ? c : QLatin1Char('_');
        }
        // Leading dots go, so the entry does not become a hidden file; a text made only of dots
        // ends up empty.
        while (id.startsWith(QLatin1Char('.'))) {
            id.remove(0, 1);
        }
        return id;
    };
    QString id = clean(identifier);
    // An identifier that cleaning had to alter is dropped as a whole, not used in its cleaned
    // form. With the identifier "com.a b" and the folder "My App.app" the result is
    // "bundle.My_App.app". Bundles that share a usable identifier share one entry, and the one
    // registered last replaces the other's.
    if (id.isEmpty() || id != identifier) {
        id = QStringLiteral("bundle.") + clean(bundleName);
    }
    return id;
}

} // namespace

// Parses the options and operands first, then treats each path by itself. The status is 2 for
// wrong usage and 1 when at least one path did not exist; the other paths are still processed in
// that case.
int xattrMain(const QStringList& args)
{
    bool remove = false;
    bool recursive = false;
    QStringList operands;
    for (const QString& arg : args) {
        // Options count only before the first operand, and a lone "-" is an operand. Letters may
        // be combined, so "-dr" and "-d -r" do the same.
        if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1 && operands.isEmpty()) {
            for (const QChar c : arg.mid(1)) {
                if (c == QLatin1Char('d')) {
                    remove = true;
                } else if (c == QLatin1Char('r')) {
                    recursive = true;
                } else {
                    sayError(QStringLiteral("xattr: unsupported option -%1").arg(c));
                    return 2;
                }
            }
        } else {
            operands.append(arg);
        }
    }
    // The first operand is the attribute name, so at least two are needed for one path.
    if (!remove || operands.size() < 2) {
        sayError(QStringLiteral("Usage: xattr -d[r] name path ..."));
        return 2;
    }
    // Linux keeps attributes that ordinary programs may set in the "user." namespace, so the name
    // "a.b" is looked up as "user.a.b". Taking the name off the list leaves only paths for the
    // loop below.
    const QByteArray attribute = "user." + operands.takeFirst().toUtf8();
    int status = 0;
    for (const QString& path : operands) {
        const QByteArray name = QFile::encodeName(path);
        struct stat info = {};
        // Neither lstat nor lremovexattr follows a link: a dangling link counts as existing, and
        // the target of a link is not touched.
        if (::lstat(name.constData(), &info) != 0) {
            sayError(QStringLiteral("xattr: No such file: %1").arg(path));
            status = 1;
            continue;
        }
        // Best effort: an item without the attribute, or a file system
        // without extended attributes, is nothing to report.
        ::lremovexattr(name.constData(), attribute.constData());
        // A link to a folder is not a folder for lstat, so even with -r the tree behind it is not
        // walked. The root's own attribute is already removed at this point; the walk deals with
        // what lies below it.
        if (!recursive || !S_ISDIR(info.st_mode)) {
            continue;
        }
        try {
            platform::walkTree(path, [&](const platform::TreeEntry& entry) {
                ::lremovexattr((name + '/' + entry.relativePath).constData(), attribute.constData());
                return true;
            });
        } catch (const platform::PlatformError&) {
            // An unreadable folder keeps its attributes; the rest are done.
        }
    }
    return status;
}

// Reads the bundle's property list, builds the text of a desktop entry in memory and writes it in
// one step. Nothing is created on disk until the bundle has proved to name a usable executable.
int lsregisterMain(const QStringList& args)
{
    if (args.size() != 2 || args[0] != QLatin1String("-f")) {
        sayError(QStringLiteral("Usage: lsregister -f bundle"));
        return 2;
    }
    // The path goes into the entry, which is read later from some other working directory, so a
    // relative argument has to be made absolute here.
    const QString bundle = QFileInfo(args[1]).absoluteFilePath();
    const auto plist = platform::readInfoPlist(bundle);
    const auto executable = plist ? plist->string(QStringLiteral("CFBundleExecutable")) : std::nullopt;
    // The executable's name is appended to a path below, hence the demand for a single safe name.
    // It has a value only when the property list was read, so passing this check also makes the
    // later uses of plist valid.
    if (!executable || !platform::isSingleSafeName(*executable)) {
        sayError(
            QStringLiteral("lsregister: %1: not an application bundle (no CFBundleExecutable)").arg(args[1]));
        return 1;
    }
    const QString folderName = QFileInfo(bundle).fileName();
    QString name = plist->string(QStringLiteral("CFBundleDisplayName")).value_or(QString());
    // An empty name counts as a missing one, so the choice moves on from display name to bundle
    // name to folder name. With neither key set, "Tool.app" is shown as "Tool".
    if (name.isEmpty()) {
        name = plist->string(QStringLiteral("CFBundleName")).value_or(QString());
    }
    if (name.isEmpty()) {
        name = folderName.endsWith(QLatin1String(".app")) ? folderName.chopped(4) : folderName;
    }
    const QString identifier = plist->string(QStringLiteral("CFBundleIdentifier")).value_or(QString());
    const QString folder = platform::homeDirectory() + QStringLiteral("/.local/share/applications");
    if (!QDir().mkpath(folder)) {
        sayError(QStringLiteral("lsregister: could not create %1").arg(folder));
        return 1;
    }
    QString entry = QStringLiteral("[Desktop Entry]\nType=Application\n");
    entry += QStringLiteral("Name=") + desktopValue(name) + QLatin1Char('\n');
    // execArgument already applies the value escaping, so its result is added as it is; another
    // desktopValue would double the backslashes again.
    entry += QStringLiteral("Exec=") + execArgument(bundle + QStringLiteral("/Contents/MacOS/") + *executable)
        + QLatin1Char('\n');
    entry += QStringLiteral("Terminal=false\n");
    if (!identifier.isEmpty()) {
        entry += QStringLiteral("X-Zarvelline-BundleIdentifier=") + desktopValue(identifier)
            + QLatin1Char('\n');
    }
    entry += QStringLiteral("X-Zarvelline-Bundle=") + desktopValue(bundle) + QLatin1Char('\n');
    // The name depends only on identifier and folder name, so registering the same bundle again
    // replaces its entry instead of adding a second one.
    const QString file
        = folder + QLatin1Char('/') + desktopFileID(identifier, folderName) + QStringLiteral(".desktop");
    try {
        // Every registration writes the entry anew, so it is not worth the
        // wait for the disk that an fsync right after an install costs.
        platform::writeFileAtomically(file, entry.toUtf8(), platform::FileAccess::everyone,
                                      platform::Durability::unflushed);
    } catch (const platform::PlatformError& error) {
        sayError(QStringLiteral("lsregister: ") + error.message());
        return 1;
    }
    return 0;
}

} // namespace platformtools
