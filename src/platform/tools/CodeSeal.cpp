#include "platform/tools/CodeSeal.h"

#include "platform/Bundle.h"
#include "platform/Crypto.h"
#include "platform/FileTree.h"
#include "platform/Files.h"
#include "platform/PathText.h"
#include "platform/PlatformError.h"
#include "platform/ToolPaths.h"
#include "platform/UniqueFd.h"
#include "platform/tools/SafeExtract.h"
#include "platform/tools/SealScan.h"
#include "platform/tools/ToolSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platformtools::seal {

namespace {

constexpr char kHeader[] = "QuorSeal 1";
constexpr char kSealRelative[] = "Contents/_CodeSignature";

// For report lines only; code that opens a file decodes the raw path with QFile::decodeName
// instead.
QString absoluteItem(const QString& bundle, const QByteArray& relative)
{
    return QFileInfo(bundle).absoluteFilePath() + QLatin1Char('/') + printable(relative);
}

// lstat does not follow links, so a link that leads to a folder is refused.
bool isRealFolder(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The seal folder is the one place the seal does not cover, so it may hold
// nothing but the seal's two files and the ticket, each a plain file: any
// other item there would be an addition no verification sees.
QStringList unsealedInSealFolder(const QString& bundle)
{
    static const char* const kSealFiles[] = { "CodeResources", "CodeSignature", "Notarization" };
    QStringList found;
    const QDir folder(sealFolder(bundle));
    // Hidden and System make the listing include dot files, broken links and special files, which
    // a plain listing leaves out.
    const QStringList names
        = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const bool known = std::any_of(std::begin(kSealFiles), std::end(kSealFiles),
                                       [&name](const char* file) { return name == QLatin1String(file); });
        struct stat info = {};
        const bool plainFile = ::lstat(QFile::encodeName(folder.filePath(name)).constData(), &info) == 0
            && S_ISREG(info.st_mode);
        // Both tests are needed: a link named "CodeResources" has a known name but is still
        // reported.
        if (!known || !plainFile) {
            found.append(QStringLiteral("file added: ")
                         + absoluteItem(bundle, QByteArray(kSealRelative) + '/' + QFile::encodeName(name)));
        }
    }
    return found;
}

// Builds a failed verdict whose first line is "<bundle>: <reason>". verify() cuts that prefix off
// again for nested bundles, so the ": " has to stay two characters long.
Verdict failure(const QString& bundle, const QString& reason, QStringList details = {})
{
    Verdict verdict;
    verdict.lines.append(bundle + QStringLiteral(": ") + reason);
    verdict.lines.append(details);
    return verdict;
}

} // namespace

QString sealFolder(const QString& bundle)
{
    return bundle + QLatin1Char('/') + QLatin1String(kSealRelative);
}

QString codeResourcesPath(const QString& bundle)
{
    return sealFolder(bundle) + QStringLiteral("/CodeResources");
}

QString codeSignaturePath(const QString& bundle)
{
    return sealFolder(bundle) + QStringLiteral("/CodeSignature");
}

// The ticket lies outside what the seal lists and is an accepted name there, so it can be added
// after signing without breaking this bundle's own seal.
QString notarizationPath(const QString& bundle)
{
    return sealFolder(bundle) + QStringLiteral("/Notarization");
}

// Exactly ten characters, A-Z or 0-9. verify() builds a key file name from the team, and this
// check keeps slashes and dots out of it.
bool isTeamIdentifier(const QByteArray& team)
{
    if (team.size() != 10) {
        return false;
    }
    for (const char c : team) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// An unreadable file, bad Base64 and a wrong length all give nullopt, so callers cannot tell them
// apart. 32 bytes is the size of a raw Ed25519 public key.
std::optional<QByteArray> trustedKey(const QString& relativePath)
{
    QByteArray text;
    try {
        text = platform::readWholeFile(platform::platformTrustDirectory() + QLatin1Char('/') + relativePath);
    } catch (const platform::PlatformError&) {
        return std::nullopt;
    }
    const auto key = Base64::decodeStrict(text.trimmed());
    if (!key || key->size() != 32) {
        return std::nullopt;
    }
    return key;
}

// Opens the path once, checks the open descriptor, and reads through that descriptor's /proc
// entry, so the bytes come from the very file that was checked even if the path is replaced
// meanwhile. A link as the last path component is refused.
std::optional<QByteArray> readRegularFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // Must live until the read below is done, because the /proc path names this open descriptor.
    const platform::UniqueFd closer(fd);
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    try {
        return platform::readWholeFile(QStringLiteral("/proc/self/fd/%1").arg(fd));
    } catch (const platform::PlatformError&) {
        return std::nullopt;
    }
}

// Writes the header, identifier and team, then one line per item in map order. parse() splits on
// spaces and newlines, so the encoded texts must contain neither.
QByteArray render(const Seal& seal)
{
    QByteArray text = QByteArray(kHeader) + '\n';
    text += "identifier " + platform::encodePathText(seal.identifier) + '\n';
    text += "team " + platform::encodePathText(seal.team) + '\n';
    for (const auto& [path, item] : seal.items) {
        const QByteArray name = platform::encodePathText(path);
        if (item.isLink) {
            text += "link " + name + ' ' + platform::encodePathText(item.target) + '\n';
        } else {
            // The mode is octal, padded to four digits: 420 becomes "644" and then "0644". parse()
            // refuses any other width.
            text += "file " + name + ' ' + QByteArray::number(item.mode, 8).rightJustified(4, '0') + ' '
                + item.sha256 + '\n';
        }
    }
    return text;
}

namespace {

// The fields of one line between single spaces, as QByteArray::split gives
// them (two spaces make an empty field); returns their number, N + 1 for
// "more than N".
template<std::size_t N>
std::size_t splitFields(std::string_view line, std::array<std::string_view, N>& fields)
{
    std::size_t count = 0;
    for (;;) {
        const std::size_t space = line.find(' ');
        if (count == N) {
            return N + 1;
        }
        fields[count++] = line.substr(0, space);
        if (space == std::string_view::npos) {
            return count;
        }
        line.remove_prefix(space + 1);
    }
}

bool isPlainByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F && byte != '%';
}

// A path, identifier or link target; most hold nothing escaped and are
// taken as written.
std::optional<QByteArray> decodeField(std::string_view field)
{
    QByteArray text(field.data(), qsizetype(field.size()));
    if (std::all_of(field.begin(), field.end(), isPlainByte)) {
        return text;
    }
    return platform::decodePathText(text);
}

} // namespace

// Only the writer's own form is a seal: any other spelling of the same
// listing (an escape the writer never makes, a stray byte) is refused. Every
// field is taken in its one spelling (a path decodes only from its canonical
// escapes, a mode from exactly four octal digits, a digest from 64 lower-case
// hex digits), single spaces and line feeds divide them and the paths ascend,
// so what is accepted is exactly what render() writes for it.
std::optional<Seal> parse(const QByteArray& text)
{
    if (!text.endsWith('\n')) {
        return std::nullopt;
    }
    std::string_view rest(text.constData(), std::size_t(text.size()));
    const auto nextLine = [&rest](std::string_view& line) {
        if (rest.empty()) {
            return false;
        }
        // Always found: the text ends with a line feed.
        const std::size_t end = rest.find('\n');
        line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return true;
    };
    std::string_view header;
    std::string_view identifierLine;
    std::string_view teamLine;
    if (!nextLine(header) || !nextLine(identifierLine) || !nextLine(teamLine) || header != kHeader) {
        return std::nullopt;
    }
    const auto field = [](std::string_view line, std::string_view key) -> std::optional<QByteArray> {
        std::array<std::string_view, 2> parts;
        if (splitFields(line, parts) != 2 || parts[0] != key) {
            return std::nullopt;
        }
        return decodeField(parts[1]);
    };
    Seal seal;
    const auto identifier = field(identifierLine, "identifier");
    const auto team = field(teamLine, "team");
    if (!identifier || !team || identifier->isEmpty()) {
        return std::nullopt;
    }
    seal.identifier = *identifier;
    seal.team = *team;
    std::string_view line;
    while (nextLine(line)) {
        std::array<std::string_view, 4> parts;
        const std::size_t count = splitFields(line, parts);
        if (count < 3) {
            return std::nullopt;
        }
        auto path = decodeField(parts[1]);
        if (!path || path->isEmpty() || (!seal.items.empty() && !(seal.items.rbegin()->first < *path))) {
            return std::nullopt; // every path once, in ascending order
        }
        Item item;
        if (parts[0] == "link" && count == 3) {
            auto target = decodeField(parts[2]);
            if (!target) {
                return std::nullopt;
            }
            item = Item { true, 0, {}, std::move(*target) };
        } else if (parts[0] == "file" && count == 4 && parts[2].size() == 4 && parts[3].size() == 64) {
            // Exactly four octal digits and 64 lower-case hex digits: no
            // sign, no space, no NUL, nothing a number parser would skip.
            for (const char c : parts[2]) {
                if (c < '0' || c > '7') {
                    return std::nullopt;
                }
                item.mode = item.mode * 8 + unsigned(c - '0');
            }
            for (const char c : parts[3]) {
                if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
                    return std::nullopt;
                }
            }
            item.sha256 = QByteArray(parts[3].data(), qsizetype(parts[3].size()));
        } else {
            return std::nullopt;
        }
        seal.items.emplace_hint(seal.items.end(), std::move(*path), std::move(item));
    }
    return seal;
}

Verdict verify(const QString& bundle, bool deep)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(bundle).constData(), &info) != 0) {
        return failure(bundle, QStringLiteral("No such file or directory"));
    }
    if (!S_ISDIR(info.st_mode) || !isRealFolder(bundle + QStringLiteral("/Contents"))) {
        return failure(bundle, QStringLiteral("bundle format unrecognized, invalid, or unsuitable"));
    }
    const QString notSigned = QStringLiteral("code object is not signed at all");
    const QString modified = QStringLiteral("invalid signature (code or signature have been modified)");
    if (!isRealFolder(sealFolder(bundle))) {
        return failure(bundle, notSigned);
    }
    const auto resources = readRegularFile(codeResourcesPath(bundle));
    const auto signatureText = readRegularFile(codeSignaturePath(bundle));
    if (!resources || !signatureText) {
        return failure(bundle, notSigned);
    }
    // The tree is read while the listing is parsed and its signature
    // checked; a seal that fails those stops the reading unused.
    TreeScan scanning(bundle, kSealRelative);
    auto seal = parse(*resources);
    if (!seal) {
        return failure(bundle, modified);
    }
    if (!isTeamIdentifier(seal->team)) {
        return failure(bundle, modified);
    }
    const auto teamKey
        = trustedKey(QStringLiteral("teams/") + QString::fromLatin1(seal->team) + QStringLiteral(".pub"));
    if (!teamKey) {
        return failure(bundle,
                       QStringLiteral("CSSMERR_TP_NOT_TRUSTED (no trusted key for team %1)")
                           .arg(QString::fromLatin1(seal->team)));
    }
    const auto signature = Base64::decodeStrict(signatureText->trimmed());
    if (!signature || !platform::crypto::ed25519Verify(*teamKey, *resources, *signature)) {
        return failure(bundle, modified);
    }

    Scan now;
    try {
        now = scanning.result();
    } catch (const platform::PlatformError& error) {
        return failure(bundle, QStringLiteral("a sealed resource is missing or invalid"),
                       { error.message() });
    }
    QStringList details = unsealedInSealFolder(bundle);
    if (!now.unsealable.isEmpty()) {
        details.append(QStringLiteral("unsealable item (not a file, folder or link): ")
                       + absoluteItem(bundle, now.unsealable));
    }
    // Both lists are in path order: one pass finds what was added or
    // changed (in the order of the tree), and what is missing (in the order
    // of the seal, told after).
    QStringList missing;
    auto sealed = seal->items.cbegin();
    const auto sealedEnd = seal->items.cend();
    for (const auto& [path, item] : now.items) {
        for (; sealed != sealedEnd && sealed->first < path; ++sealed) {
            missing.append(QStringLiteral("file missing: ") + absoluteItem(bundle, sealed->first));
        }
        if (sealed == sealedEnd || path < sealed->first) {
            details.append(QStringLiteral("file added: ") + absoluteItem(bundle, path));
            continue;
        }
        if (!(sealed->second == item)) {
            details.append(QStringLiteral("file modified: ") + absoluteItem(bundle, path));
        }
        ++sealed;
    }
    for (; sealed != sealedEnd; ++sealed) {
        missing.append(QStringLiteral("file missing: ") + absoluteItem(bundle, sealed->first));
    }
    details.append(missing);
    if (!details.isEmpty()) {
        return failure(bundle, QStringLiteral("a sealed resource is missing or invalid"), details);
    }
    // Every link must resolve inside the bundle, through every other link of
    // the bundle on the way (strict verification refuses a link that leads
    // out: what it reaches is covered by no seal). Only links need telling:
    // a node nobody described holds no link.
    extract::LinkWalk walk;
    for (const auto& [path, item] : now.items) {
        if (item.isLink) {
            walk.describe(walk.node(path), item.target);
        }
    }
    for (const auto& [path, item] : now.items) {
        if (item.isLink && !walk.resolvesInside(walk.parent(walk.node(path)), item.target)) {
            return failure(bundle, QStringLiteral("invalid destination for symbolic link in bundle"),
                           { absoluteItem(bundle, path) + QStringLiteral(" -> ") + printable(item.target) });
        }
    }
    if (deep) {
        for (const QByteArray& nested : now.nestedBundles) {
            const QString nestedPath = bundle + QLatin1Char('/') + QFile::decodeName(nested);
            Verdict inner = verify(nestedPath, true);
            if (!inner.valid) {
                // "<outer>: <reason of the nested bundle>", its details, then where.
                QString reason = inner.lines.first().mid(nestedPath.size() + 2);
                QStringList more = inner.lines.mid(1);
                more.append(QStringLiteral("In subcomponent: ") + absoluteItem(bundle, nested));
                return failure(bundle, reason, more);
            }
        }
    }
    Verdict verdict;
    verdict.valid = true;
    verdict.seal = std::move(*seal);
    verdict.codeResources = *resources;
    return verdict;
}

void sign(const QString& bundle, const QByteArray& rawPrivateKey, const QByteArray& team)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(bundle).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
        || !isRealFolder(bundle + QStringLiteral("/Contents"))) {
        throw platform::PlatformError(
            bundle + QStringLiteral(": bundle format unrecognized, invalid, or unsuitable"));
    }
    if (!isTeamIdentifier(team)) {
        throw platform::PlatformError(
            QStringLiteral("invalid team identifier \"%1\" (10 characters A-Z, 0-9)").arg(printable(team)));
    }
    Seal seal;
    seal.team = team;
    const auto plist = platform::readInfoPlist(bundle);
    struct stat plistInfo = {};
    if (!plist
        && ::lstat(QFile::encodeName(bundle + QStringLiteral("/Contents/Info.plist")).constData(), &plistInfo)
            == 0) {
        // Sealing a bundle under a name other than the one it claims would
        // hide the fault until the bundle is checked.
        throw platform::PlatformError(bundle
                                      + QStringLiteral(": Info.plist is not a readable property list"));
    }
    const auto identifier = plist ? plist->string(QStringLiteral("CFBundleIdentifier")) : std::nullopt;
    seal.identifier = identifier && !identifier->isEmpty()
        ? identifier->toUtf8()
        : QFile::encodeName(QFileInfo(bundle).completeBaseName());

    struct stat old = {};
    if (::lstat(QFile::encodeName(sealFolder(bundle)).constData(), &old) == 0
        && !platform::removeTree(sealFolder(bundle))) {
        throw platform::PlatformError(QStringLiteral("Could not remove the old seal of ") + bundle);
    }
    Scan now = TreeScan(bundle, kSealRelative).result();
    if (!now.unsealable.isEmpty()) {
        throw platform::PlatformError(QStringLiteral("unsealable item (not a file, folder or link): ")
                                      + absoluteItem(bundle, now.unsealable));
    }
    for (auto& [path, item] : now.items) {
        seal.items.emplace_hint(seal.items.end(), std::move(path), std::move(item));
    }
    const QByteArray resources = render(seal);
    const QByteArray signature = platform::crypto::ed25519Sign(rawPrivateKey, resources);
    if (::mkdir(QFile::encodeName(sealFolder(bundle)).constData(), 0755) != 0) {
        platform::throwErrno(QStringLiteral("Could not create"), sealFolder(bundle), errno);
    }
    platform::writeFileAtomically(codeResourcesPath(bundle), resources);
    platform::writeFileAtomically(codeSignaturePath(bundle), Base64::encode(signature) + '\n');
}

} // namespace platformtools::seal
