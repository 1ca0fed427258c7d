#pragma once

// Fixture app bundles for tests: written from a compact table of entries,
// with a real Info.plist (XML or binary), sealed by the codesign stand-in for
// a chosen team (or not), notarized by the stapler stand-in (or not), and
// packed as a zip archive or a disk image by the real zip and xorriso.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

namespace testsupport {

// One item, its path relative to the bundle folder ("Contents/Resources/a").
struct BundleEntry
{
    enum class Kind
    {
        file,
        folder,
        link,
    };
    QString path;
    Kind kind = Kind::file;
    QByteArray data; // a file's content or a link's target
    int mode = -1; // -1: 0644 for files, 0755 for folders; links have none
};

BundleEntry fileEntry(const QString& path, const QByteArray& content, int mode = 0644);
BundleEntry folderEntry(const QString& path, int mode = 0755);
BundleEntry linkEntry(const QString& path, const QByteArray& target);

enum class PlistFormat
{
    xml,
    binary,
    none, // no Contents/Info.plist at all
};

enum class Signer
{
    none,
    team, // the expected team (quor::build::kTeamID) with its key
    otherTeam, // the second known team, ZQOTHERTM2, with its key
    unknownTeam, // a team that has no key in the trust folder
    wrongKey, // names the expected team but signs with another team's key
};

enum class Notary
{
    none,
    notary, // a ticket from the notary key
    wrongKey, // a ticket signed by a key that is not the notary's
};

struct BundleLayout
{
    QString name = QStringLiteral("Tool.app");
    // Info.plist strings; an empty value leaves the key out.
    QString identifier = QStringLiteral("com.zarvelline.tool");
    QString version = QStringLiteral("1.0.0"); // CFBundleShortVersionString
    QString buildNumber = QStringLiteral("1"); // CFBundleVersion
    QString executable = QStringLiteral("Tool");
    std::map<QString, QString> extraKeys;
    PlistFormat plist = PlistFormat::xml;
    // Contents/MacOS/<executable>: a copy of /bin/sleep (for running-app
    // tests), else a two-line shell script that exits 0.
    bool sleepExecutable = false;
    std::vector<BundleEntry> entries;
    Signer signer = Signer::none;
    Notary notary = Notary::none;
};

namespace BundleBuilder {

// Writes the bundle into `parentFolder` (made when missing; an old bundle of
// that name is removed first), then signs and notarizes it as asked.
// Returns the bundle's path. Failures are reported as test failures.
QString build(const BundleLayout& layout, const QString& parentFolder);

// The signed and notarized bundle of the expected team: what the installer
// must accept.
BundleLayout trustedLayout(const QString& name, const QString& identifier, const QString& version);

// Writes entries below `root`, replacing what stands at their paths (used by
// build, and to tamper with a bundle after it was signed).
void writeEntries(const QString& root, const std::vector<BundleEntry>& entries);
// Writes `bundle`/Contents/Info.plist with these string keys.
void writeInfoPlist(const QString& bundle, const std::map<QString, QString>& keys, PlistFormat format);

// Seals the bundle with codesign --sign (nothing for Signer::none).
void sign(const QString& bundle, Signer signer);
// Staples a ticket with stapler staple --key (nothing for Notary::none).
void notarize(const QString& bundle, Notary notary);

// Packs items (all in one folder) with the real "zip -r -y", run in that
// folder, so each item sits at the archive's root. Returns zipPath.
QString packZip(const QString& zipPath, const QStringList& items);
// Makes a disk image (xorriso -as mkisofs -hfsplus -R) with the items at its
// root. Returns imagePath.
QString packDiskImage(const QString& imagePath, const QStringList& items);

// The CFBundleShortVersionString of the bundle at `path`: "-" when nothing is
// there, "?" when the bundle names no version.
QString versionAt(const QString& path);

} // namespace BundleBuilder

} // namespace testsupport
