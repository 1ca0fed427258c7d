#pragma once

// The code seal of an app bundle, kept in Contents/_CodeSignature:
//
//   CodeResources   the sealed listing (text, LF line ends):
//                     QuorSeal 1
//                     identifier <bundle identifier>
//                     team <team identifier>
//                     file <path> <mode, 4 octal digits> <SHA-256, lower-case hex>
//                     link <path> <link target>
//                   one "file" or "link" line per item below the bundle
//                   folder except Contents/_CodeSignature itself, sorted by
//                   path (byte order). Paths are relative to the bundle and,
//                   like the identifier and link targets, written with every
//                   byte outside "!".."~" and "%" itself as %XX. Folders are
//                   not sealed (an empty folder neither adds nor removes
//                   anything); any item that is not a file, a folder or a
//                   link cannot be sealed.
//   CodeSignature   Base64 of the Ed25519 signature of the exact CodeResources
//                   bytes by the team's key, and a line feed.
//   Notarization    the notary's ticket: Base64 of the Ed25519 signature of
//                   the exact CodeResources bytes by the notary key, and a
//                   line feed.
//
// A bundle verifies when its seal is signed by the key of the team it names
// (from the trust folder: teams/<TEAM>.pub), and what lies in the bundle now
// gives exactly the sealed listing, and the seal folder holds nothing but
// these three plain files (the ticket may be absent). A deep verification
// also demands a valid seal of every nested bundle: a folder below the bundle
// named *.app, *.appex, *.framework, *.bundle, *.plugin or *.xpc that holds a
// Contents folder.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace platformtools::seal {

struct Item
{
    bool isLink = false;
    unsigned mode = 0; // files
    QByteArray sha256; // files, lower-case hex
    QByteArray target; // links
    bool operator==(const Item&) const = default;
};

struct Seal
{
    QByteArray identifier;
    QByteArray team;
    std::map<QByteArray, Item> items; // by path below the bundle
};

QByteArray render(const Seal& seal);
std::optional<Seal> parse(const QByteArray& text);

// The outcome of a verification: the lines a failure prints (the first one
// in codesign's "<bundle>: <reason>" form).
struct Verdict
{
    bool valid = false;
    QStringList lines;
    Seal seal; // what was read, when it could be
    QByteArray codeResources; // the exact sealed bytes, when valid
};

Verdict verify(const QString& bundle, bool deep);

// Seals a bundle for a team with its Base64 raw private key; replaces any
// seal (and ticket) it had. Throws on failure.
void sign(const QString& bundle, const QByteArray& rawPrivateKey, const QByteArray& team);

// The seal folder of a bundle, and the three files in it.
QString sealFolder(const QString& bundle);
QString codeResourcesPath(const QString& bundle);
QString codeSignaturePath(const QString& bundle);
QString notarizationPath(const QString& bundle);

// A trusted public key from the compiled-in trust folder ("teams/X.pub",
// "notary.pub"); nullopt when absent or malformed.
std::optional<QByteArray> trustedKey(const QString& relativePath);
// True for a team identifier that can name a key file: 10 characters A-Z 0-9.
bool isTeamIdentifier(const QByteArray& team);

// Reads a regular file (a link or anything else is refused); nullopt when
// that is impossible.
std::optional<QByteArray> readRegularFile(const QString& path);

} // namespace platformtools::seal
