/*
 * Creates application bundles on disk in chosen states of signing, notarization and damage, and
 * packs them into zips or disk images. A BundleLayout describes the result; build writes the
 * property list, the executable and the extra entries, then signs and staples, in that order
 * because each later step works on what the earlier ones left. Signing, stapling and packing run
 * external tools, and a tool that fails is reported as a non-fatal test failure, so the caller
 * still gets a path. Keys come from the development key fixtures.
 */
#include "support/BundleBuilder.h"

#include "config/QuorBuildConfig.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/ToolPaths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

QString devKey(const char* name)
{
    return fixturePath(QStringLiteral("dev-keys/") + QLatin1String(name));
}

QString helper(const char* name)
{
    return QStringLiteral(QUOR_TEST_HELPERS_DIR "/") + QLatin1String(name);
}

// The failure is non-fatal, so the remaining steps still run; the first failure reported is
// usually the one to look at.
void expectSuccess(const ProcessResult& result, const QString& what)
{
    if (result.exitCode != 0) {
        ADD_FAILURE() << what.toStdString() << " failed (" << result.exitCode
                      << "): " << result.out.toStdString() << result.err.toStdString();
    }
}

// Removes whatever stands at `path` without following a link.
void clearPath(const QString& path)
{
    struct stat info = {};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &info) != 0) {
        return;
    }
    // lstat describes the link itself, so a link to a folder takes the unlink branch and its
    // target stays untouched.
    if (S_ISDIR(info.st_mode)) {
        platform::removeTree(path);
    } else {
        ::unlink(name.constData());
    }
}

} // namespace

BundleEntry fileEntry(const QString& path, const QByteArray& content, int mode)
{
    return BundleEntry { path, BundleEntry::Kind::file, content, mode };
}

BundleEntry folderEntry(const QString& path, int mode)
{
    return BundleEntry { path, BundleEntry::Kind::folder, {}, mode };
}

BundleEntry linkEntry(const QString& path, const QByteArray& target)
{
    // For a link, the data field carries the target. The mode is not used, since writeEntries does
    // no chmod on links.
    return BundleEntry { path, BundleEntry::Kind::link, target, -1 };
}

namespace BundleBuilder {

// Works through the entries in order and creates missing parent folders, so a later entry for the
// same path replaces an earlier one. A folder whose mode forbids writing has to come after its
// contents. A negative mode selects the default, 0644 for files and 0755 for folders.
void writeEntries(const QString& root, const std::vector<BundleEntry>& entries)
{
    for (const BundleEntry& entry : entries) {
        const QString path = root + QLatin1Char('/') + entry.path;
        const QByteArray name = QFile::encodeName(path);
        QDir().mkpath(QFileInfo(path).absolutePath());
        switch (entry.kind) {
        case BundleEntry::Kind::file: {
            // Without this, writing to a path that is a link would change the link's target,
            // possibly outside the bundle.
            clearPath(path);
            writeFile(path, entry.data);
            ::chmod(name.constData(), mode_t(entry.mode < 0 ? 0644 : entry.mode));
            break;
        }
        case BundleEntry::Kind::folder: {
            struct stat info = {};
            // A real folder keeps its contents and only gets the new mode; a file or a link in its
            // place is replaced.
            if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                clearPath(path);
                QDir().mkpath(path);
            }
            ::chmod(name.constData(), mode_t(entry.mode < 0 ? 0755 : entry.mode));
            break;
        }
        case BundleEntry::Kind::link:
            clearPath(path);
            // The target is stored as given and need not exist, so dangling links and links that
            // lead out of the bundle can be made.
            if (::symlink(entry.data.constData(), name.constData()) != 0) {
                ADD_FAILURE() << "cannot create link " << path.toStdString();
            }
            break;
        }
    }
}

// A key with an empty value is left out, so a layout with an empty version gives a property list
// without CFBundleShortVersionString. The format `none` removes the file instead of writing an
// empty one.
void writeInfoPlist(const QString& bundle, const std::map<QString, QString>& keys, PlistFormat format)
{
    const QString path = bundle + QStringLiteral("/Contents/Info.plist");
    if (format == PlistFormat::none) {
        QFile::remove(path);
        return;
    }
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : keys) {
        if (!value.isEmpty()) {
            // The dictionary takes ownership of the new string node, so plist_free below releases
            // both.
            plist_dict_set_item(dict, key.toUtf8().constData(), plist_new_string(value.toUtf8().constData()));
        }
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == PlistFormat::xml) {
        plist_to_xml(dict, &bytes, &length);
    } else {
        plist_to_bin(dict, &bytes, &length);
    }
    plist_free(dict);
    // The length is passed on because the binary format can contain zero bytes. The bytes are
    // copied here, before libplist's buffer is freed.
    writeFile(path, QByteArray(bytes, qsizetype(length)));
    if (format == PlistFormat::xml) {
        plist_to_xml_free(bytes);
    } else {
        plist_to_bin_free(bytes);
    }
}

// Key and team are chosen separately, so a signature can contradict its own claim. `none` returns
// early and leaves the bundle unsigned.
void sign(const QString& bundle, Signer signer)
{
    QString key;
    QString team = QString::fromLatin1(quor::build::kTeamID);
    switch (signer) {
    case Signer::none:
        return;
    case Signer::team:
        key = devKey("team.key");
        break;
    case Signer::otherTeam:
        key = devKey("other_team.key");
        team = QStringLiteral("ZQOTHERTM2");
        break;
    case Signer::unknownTeam:
        key = devKey("catalog.key");
        team = QStringLiteral("ZQUNKNOWN9");
        break;
    // Keeps the real team identifier but signs with the other team's key, so only the key gives
    // the mismatch away.
    case Signer::wrongKey:
        key = devKey("other_team.key");
        break;
    }
    expectSuccess(run(platform::toolPath(platform::Tool::codesign),
                      { QStringLiteral("--sign"), key, QStringLiteral("--team"), team, bundle }),
                  QStringLiteral("codesign --sign ") + bundle);
}

void notarize(const QString& bundle, Notary notary)
{
    if (notary == Notary::none) {
        return;
    }
    // A value other than `none` and `notary` staples a ticket made with the team's key, which is a
    // real ticket from the wrong signer.
    const QString key = devKey(notary == Notary::notary ? "notary.key" : "team.key");
    expectSuccess(run(helper("stapler"), { QStringLiteral("staple"), QStringLiteral("--key"), key, bundle }),
                  QStringLiteral("stapler staple ") + bundle);
}

QString build(const BundleLayout& layout, const QString& parentFolder)
{
    QDir().mkpath(parentFolder);
    const QString bundle = parentFolder + QLatin1Char('/') + layout.name;
    // Starts from nothing, so files of an earlier build under the same name do not end up in the
    // new signature.
    clearPath(bundle);
    QDir().mkpath(bundle + QStringLiteral("/Contents"));

    std::map<QString, QString> keys = {
        { QStringLiteral("CFBundleIdentifier"), layout.identifier },
        { QStringLiteral("CFBundleShortVersionString"), layout.version },
        { QStringLiteral("CFBundleVersion"), layout.buildNumber },
        { QStringLiteral("CFBundleExecutable"), layout.executable },
        { QStringLiteral("CFBundleName"), QFileInfo(layout.name).completeBaseName() },
        { QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL") },
    };
    // Extra keys override the defaults, and an empty value drops a key. Overriding
    // CFBundleExecutable changes only the property list: the program is still written under
    // layout.executable, which gives a bundle that points to another file.
    for (const auto& [key, value] : layout.extraKeys) {
        keys[key] = value;
    }
    writeInfoPlist(bundle, keys, layout.plist);
    if (!layout.executable.isEmpty()) {
        // The script exits at once with 0; the copy of sleep can be kept running for tests that
        // need a live process.
        const QByteArray program = layout.sleepExecutable ? readFile(QStringLiteral("/bin/sleep"))
                                                          : QByteArray("#!/bin/sh\nexit 0\n");
        writeEntries(bundle,
                     { fileEntry(QStringLiteral("Contents/MacOS/") + layout.executable, program, 0755) });
    }
    // Written after the program, so an entry can replace it, and before signing, so the signature
    // is made over the final contents.
    writeEntries(bundle, layout.entries);
    sign(bundle, layout.signer);
    notarize(bundle, layout.notary);
    return bundle;
}

// Sets only what a correctly signed and notarized bundle needs; the other fields keep their
// defaults, and callers adjust them before build.
BundleLayout trustedLayout(const QString& name, const QString& identifier, const QString& version)
{
    BundleLayout layout;
    layout.name = name;
    layout.identifier = identifier;
    layout.version = version;
    layout.signer = Signer::team;
    layout.notary = Notary::notary;
    return layout;
}

QString packZip(const QString& zipPath, const QStringList& items)
{
    // Made absolute because zip runs in the items' folder, where a relative path would lead
    // somewhere else.
    const QString absoluteZip = QFileInfo(zipPath).absoluteFilePath();
    // zip adds to an archive that already exists, so old entries would otherwise stay in it.
    QFile::remove(absoluteZip);
    // -y stores symbolic links as links instead of packing the files they point to, which keeps a
    // bundle's structure intact.
    QStringList args = { QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), absoluteZip };
    QString folder;
    for (const QString& item : items) {
        const QFileInfo info(item);
        if (!folder.isEmpty() && info.absolutePath() != folder) {
            ADD_FAILURE() << "packZip: items must share one folder";
        }
        folder = info.absolutePath();
        // Only the name is passed, so /tmp/x/Alpha.app is stored as Alpha.app/... without the
        // folders above it. This is why the items have to share one folder.
        args.append(info.fileName());
    }
    expectSuccess(run(platform::toolPath(platform::Tool::zip), args, folder),
                  QStringLiteral("zip ") + zipPath);
    return zipPath;
}

QString packDiskImage(const QString& imagePath, const QStringList& items)
{
    QFile::remove(imagePath);
    QStringList args = { QStringLiteral("-as"),          QStringLiteral("mkisofs"),
                         QStringLiteral("-hfsplus"),     QStringLiteral("-R"),
                         QStringLiteral("-V"),           QStringLiteral("QuorTest"),
                         QStringLiteral("-o"),           QFileInfo(imagePath).absoluteFilePath(),
                         QStringLiteral("-graft-points") };
    for (const QString& item : items) {
        const QFileInfo info(item);
        // Maps each item to the top of the image, as in /Alpha.app=/tmp/x/Alpha.app, so unlike in
        // packZip the items may come from different folders.
        args.append(QStringLiteral("/") + info.fileName() + QLatin1Char('=') + info.absoluteFilePath());
    }
    expectSuccess(run(QStringLiteral("/usr/bin/xorriso"), args), QStringLiteral("xorriso ") + imagePath);
    return imagePath;
}

// Tells two cases apart: "-" means that nothing stands at the path, and "?" that something does
// but no version could be read from it. lstat does not follow links, so a dangling link counts as
// present.
QString versionAt(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return QStringLiteral("-");
    }
    const auto plist = platform::readInfoPlist(path);
    const auto version = plist ? plist->string(QStringLiteral("CFBundleShortVersionString")) : std::nullopt;
    return version.value_or(QStringLiteral("?"));
}

} // namespace BundleBuilder

} // namespace testsupport
