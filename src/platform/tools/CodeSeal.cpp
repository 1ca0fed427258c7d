/*
 * Seals a bundle folder with a signed text listing of its files and links, and later checks the
 * folder against that listing. sign() clears the old seal, scans the tree, renders the listing,
 * signs those bytes with Ed25519 and writes both into the seal folder. verify() reads them back,
 * parses the listing to learn the team, checks the signature with that team's key, and then scans
 * again and compares item by item. Both rely on scan(), which walks the tree on the calling thread
 * while a TaskPool hashes the contents, and render() and parse() must agree on the format.
 */
#include "platform/tools/CodeSeal.h"

#include "platform/Bundle.h"
#include "platform/Crypto.h"
#include "platform/FileTree.h"
#include "platform/Files.h"
#include "platform/PathText.h"
#include "platform/PlatformError.h"
#include "platform/Sha256.h"
#include "platform/TaskPool.h"
#include "platform/ToolPaths.h"
#include "platform/UniqueFd.h"
#include "platform/tools/SafeExtract.h"
#include "platform/tools/ToolSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platformtools::seal {

namespace {

// parse() compares the whole first line with this text, so changing it makes every existing seal
// unreadable.
constexpr char kHeader[] = "QuorSeal 1";
// Relative to the bundle root, in the same form as the walk's paths, because scan() compares the
// two directly.
constexpr char kSealRelative[] = "Contents/_CodeSignature";
const char* const kBundleExtensions[] = { ".app", ".appex", ".framework", ".bundle", ".plugin", ".xpc" };

// Reads from the descriptor's current position to the end of the file, whatever size the walk saw
// earlier. The path serves the error message alone; nothing is reopened by name.
QByteArray sha256OfOpenFile(int fd, const QByteArray& pathForErrors)
{
    platform::Sha256 digest;
    // One read buffer per thread, kept for every file it hashes.
    thread_local std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so the same read is tried
            // again.
            if (errno == EINTR) {
                continue;
            }
            platform::throwErrno(QStringLiteral("Could not read"), QFile::decodeName(pathForErrors), errno);
        }
        if (n == 0) {
            break;
        }
        digest.update(buffer.data(), size_t(n));
    }
    return digest.finalHex().toLatin1();
}

// The name must be longer than the extension: "A.app" counts, a folder called just ".app" does
// not. The comparison is case-sensitive.
bool hasBundleExtension(const QByteArray& name)
{
    for (const char* extension : kBundleExtensions) {
        if (name.size() > qsizetype(qstrlen(extension)) && name.endsWith(extension)) {
            return true;
        }
    }
    return false;
}

// Small files are handed to the hashing threads in batches, so a bundle of
// many small files does not pay a thread hand-over per file. A batch holds its
// files open, so its size is bounded by what the process may open.
class HashBatches
{
public:
    explicit HashBatches(platform::TaskPool& pool)
        : m_pool(pool)
        , m_maxFiles(filesPerBatch(pool))
    {
    }

    // Takes over the descriptor and stores where the digest must go; `digest` has to stay valid
    // until the pool's finish() returns. A batch leaves at m_maxFiles files or 1 MiB in total, so
    // a 3 MiB file is sent at once together with the small files already waiting.
    void add(platform::UniqueFd file, std::int64_t size, QByteArray* digest, QByteArray name)
    {
        // std::function needs a copyable callable and UniqueFd can only be moved, hence the shared
        // pointer. The descriptor closes when the last copy of its task is gone.
        m_files.push_back(
            File { std::make_shared<platform::UniqueFd>(std::move(file)), digest, std::move(name) });
        m_bytes += size;
        if (m_files.size() >= m_maxFiles || m_bytes >= kBatchBytes) {
            flush();
        }
    }

    // Must be called once more after the last add(), since a batch below both limits stays here
    // unhashed. It can block, because the pool's add() waits while the queue is full.
    void flush()
    {
        if (m_files.empty()) {
            return;
        }
        // In walk order: the first file that fails ends its batch.
        m_pool.add([files = std::move(m_files)] {
            // Runs on a pool thread. Every file has its own digest to write to, so batches need no
            // lock between them.
            for (const File& file : files) {
                *file.digest = sha256OfOpenFile(file.fd->get(), file.name);
            }
        });
        // A moved-from vector is valid but its contents are unspecified; clearing it gives the
        // next batch a known empty start.
        m_files.clear();
        m_bytes = 0;
    }

private:
    struct File
    {
        std::shared_ptr<platform::UniqueFd> fd;
        // Not owned; in scan() it points into an item of the result map.
        QByteArray* digest;
        QByteArray name;
    };

    static constexpr std::int64_t kBatchBytes = std::int64_t(1) << 20;
    static constexpr std::size_t kMostFiles = 32;

    // Works out how many files one batch may hold open. The change to the soft descriptor limit
    // applies to the whole process and lasts after the scan.
    static std::size_t filesPerBatch(const platform::TaskPool& pool)
    {
        // Half of the descriptors the process may hold, shared by every
        // batch that can exist at once.
        struct rlimit limit = {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        // The limit is read again instead of assuming setrlimit worked, so the budget follows what
        // is really in force.
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
            return kMostFiles;
        }
        // With a limit of 1024 and 20 tasks alive at once, 1024 / 2 / 20 gives 25 files; with
        // 65536 the result 1638 is cut to 32. The lower bound of 1 keeps batches moving when the
        // division gives 0.
        const std::size_t budget = std::size_t(limit.rlim_cur) / 2 / pool.maxTasksAlive();
        return std::clamp<std::size_t>(budget, 1, kMostFiles);
    }

    platform::TaskPool& m_pool;
    const std::size_t m_maxFiles;
    std::vector<File> m_files;
    std::int64_t m_bytes = 0;
};

struct Scan
{
    // Keyed by path relative to the bundle. The map's ascending order is the order render() writes
    // and parse() demands. Folders get no entry of their own.
    std::map<QByteArray, Item> items;
    // Outermost nested bundles in walk order; deeper ones are found when verify() recurses into
    // these.
    std::vector<QByteArray> nestedBundles;
    QByteArray unsealable; // the first item that is no file, folder or link
};

// What the bundle holds now, in sealed form.
Scan scan(const QString& bundle)
{
    // Declared before the pool so that it is destroyed after it: if the walk throws, the pool's
    // destructor waits for running tasks while the items they write to still exist.
    Scan result;
    const QByteArray bundlePath = QFile::encodeName(bundle);
    // The walk stays on this thread and in order; the files are hashed on a
    // few threads meanwhile, each digest written into its own item.
    platform::TaskPool hashing;
    HashBatches batches(hashing);
    platform::walkTree(bundle, [&](const platform::TreeEntry& entry) {
        const QByteArray& path = entry.relativePath;
        // The seal cannot list its own files. Just the root's seal folder matches; that of a
        // nested bundle has a longer path and is sealed like other content, so signing a nested
        // bundle again breaks the outer seal.
        if (path == kSealRelative) {
            return false;
        }
        const mode_t type = entry.info.st_mode & S_IFMT;
        if (type == S_IFDIR) {
            struct stat contents = {};
            const QByteArray inner = QByteArray(entry.name) + "/Contents";
            // Looking at the last entry is enough as long as the walk finishes one folder before
            // its next sibling. The added slash keeps "Contents/A.app" from claiming
            // "Contents/A.app.bundle".
            const bool insideNested
                = !result.nestedBundles.empty() && path.startsWith(result.nestedBundles.back() + '/');
            // The extension alone is not enough: without a real Contents folder it is an ordinary
            // folder. Either way the walk goes on inside, so the outer seal covers the nested
            // files too.
            if (!insideNested && hasBundleExtension(entry.name)
                && ::fstatat(entry.parentFd, inner.constData(), &contents, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISDIR(contents.st_mode)) {
                result.nestedBundles.push_back(path);
            }
            return true;
        }
        if (type == S_IFLNK) {
            const QByteArray target = platform::readLinkAt(entry.parentFd, entry.name,
                                                           QFile::decodeName(bundlePath + '/' + path));
            // A link is sealed by its target text, not by what it points to. Its mode stays 0 and
            // its digest empty, as in parse(), so that the two items compare equal.
            result.items[path] = Item { true, 0, {}, target };
            return false;
        }
        if (type == S_IFREG) {
            // O_NOFOLLOW makes the open fail if the file has been replaced by a link since the
            // walk looked at it, instead of hashing whatever the link reaches.
            const int fd = ::openat(entry.parentFd, entry.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                platform::throwErrno(QStringLiteral("Could not open"),
                                     QFile::decodeName(bundlePath + '/' + path), errno);
            }
            Item& item = result.items[path];
            // 07777 keeps the permission, setuid, setgid and sticky bits, so a change from 0755 to
            // 0644 alone makes the item differ from the seal.
            item = Item { false, unsigned(entry.info.st_mode & 07777), {}, {} };
            // Map nodes never move, so the digest can be written in place
            // while the walk adds further items.
            batches.add(platform::UniqueFd(fd), std::int64_t(entry.info.st_size), &item.sha256,
                        bundlePath + '/' + path);
            return false;
        }
        // The walk goes on after such an item; sign() then refuses the bundle, and verify()
        // reports the item among the other differences.
        if (result.unsealable.isEmpty()) {
            result.unsealable = path;
        }
        return false;
    });
    // The order matters: flush() hands over the last partial batch, then finish() waits for all
    // digests and rethrows a failure. Before that, items may still have empty digests.
    batches.flush();
    hashing.finish();
    return result;
}

// Whether the link at `path` resolves inside the bundle, through every other
// link of the bundle on the way (strict verification refuses a link that
// leads out: what it reaches is covered by no seal).
bool linkStaysInside(const std::map<QByteArray, Item>& items, const QByteArray& path)
{
    // A link's target is relative to the folder that holds it: "Contents/Frameworks/A" starts from
    // "Contents/Frameworks", and a link at the bundle root starts from an empty path.
    const qsizetype slash = path.lastIndexOf('/');
    return extract::resolvesInside(slash < 0 ? QByteArray() : path.left(slash), items.at(path).target,
                                   [&items](const QByteArray& reached) -> std::optional<QByteArray> {
                                       // Anything that is not a recorded link, a folder included,
                                       // yields nullopt, so just the links of this bundle are
                                       // followed.
                                       const auto found = items.find(reached);
                                       if (found == items.end() || !found->second.isLink) {
                                           return std::nullopt;
                                       }
                                       return found->second.target;
                                   });
}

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

// Accepts just the strict form that render() writes and gives nullopt for anything else. It does
// not judge the signature or the form of the team; verify() does that.
std::optional<Seal> parse(const QByteArray& text)
{
    if (!text.endsWith('\n')) {
        return std::nullopt;
    }
    QList<QByteArray> lines = text.split('\n');
    // Splitting text that ends in a newline leaves an empty last element: "a\nb\n" gives "a", "b"
    // and "".
    lines.removeLast();
    // Three lines are enough, since a seal with no items is well formed.
    if (lines.size() < 3 || lines[0] != kHeader) {
        return std::nullopt;
    }
    const auto field = [](const QByteArray& line, const char* key) -> std::optional<QByteArray> {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2 || parts[0] != key) {
            return std::nullopt;
        }
        return platform::decodePathText(parts[1]);
    };
    Seal seal;
    const auto identifier = field(lines[1], "identifier");
    const auto team = field(lines[2], "team");
    if (!identifier || !team || identifier->isEmpty()) {
        return std::nullopt;
    }
    seal.identifier = *identifier;
    seal.team = *team;
    QByteArray previous;
    for (qsizetype i = 3; i < lines.size(); ++i) {
        const QList<QByteArray> parts = lines[i].split(' ');
        if (parts.size() < 3) {
            return std::nullopt;
        }
        const auto path = platform::decodePathText(parts[1]);
        // The first item, at i = 3, has no predecessor to compare with.
        if (!path || path->isEmpty() || (i > 3 && !(previous < *path))) {
            return std::nullopt; // every path once, in ascending order
        }
        Item item;
        if (parts[0] == "link" && parts.size() == 3) {
            const auto target = platform::decodePathText(parts[2]);
            if (!target) {
                return std::nullopt;
            }
            item = Item { true, 0, {}, *target };
        } else if (parts[0] == "file" && parts.size() == 4 && parts[2].size() == 4 && parts[3].size() == 64) {
            bool ok = false;
            // "0755" gives 493, while "0799" fails because 9 is no octal digit.
            item.mode = parts[2].toUInt(&ok, 8);
            // Digests are compared as text, so each must have a single spelling; uppercase hex is
            // refused.
            if (!ok || parts[3].toLower() != parts[3]) {
                return std::nullopt;
            }
            item.sha256 = parts[3];
        } else {
            return std::nullopt;
        }
        seal.items.emplace(*path, item);
        previous = *path;
    }
    return seal;
}

// Runs the structure and signature checks before the costly scan, and reports problems as a
// Verdict. With `deep`, each nested bundle must also carry a valid seal of its own.
Verdict verify(const QString& bundle, bool deep)
{
    struct stat info = {};
    // stat follows links, so the bundle itself may be given through a link; its Contents folder
    // may not be one.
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
    // Parsing comes before the signature check because the team named in the listing selects the
    // key. Nothing else in the listing may be relied on until ed25519Verify has passed.
    const auto seal = parse(*resources);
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
    // The signature is checked over the bytes as read, not over a fresh render() of the parsed
    // seal.
    if (!signature || !platform::crypto::ed25519Verify(*teamKey, *resources, *signature)) {
        return failure(bundle, modified);
    }

    Scan now;
    try {
        // An item that cannot be opened or read makes verification fail instead of being skipped.
        now = scan(bundle);
    } catch (const platform::PlatformError& error) {
        return failure(bundle, QStringLiteral("a sealed resource is missing or invalid"),
                       { error.message() });
    }
    QStringList details = unsealedInSealFolder(bundle);
    if (!now.unsealable.isEmpty()) {
        details.append(QStringLiteral("unsealable item (not a file, folder or link): ")
                       + absoluteItem(bundle, now.unsealable));
    }
    // This pass finds added and changed items, the next one finds missing items. All differences
    // are collected before returning, so one run reports the full list.
    for (const auto& [path, item] : now.items) {
        const auto sealed = seal->items.find(path);
        if (sealed == seal->items.end()) {
            details.append(QStringLiteral("file added: ") + absoluteItem(bundle, path));
        } else if (!(sealed->second == item)) {
            details.append(QStringLiteral("file modified: ") + absoluteItem(bundle, path));
        }
    }
    for (const auto& [path, item] : seal->items) {
        if (now.items.find(path) == now.items.end()) {
            details.append(QStringLiteral("file missing: ") + absoluteItem(bundle, path));
        }
    }
    if (!details.isEmpty()) {
        return failure(bundle, QStringLiteral("a sealed resource is missing or invalid"), details);
    }
    // Reached only when the scan equals the seal, so the links followed here are exactly the
    // sealed ones. The first link that leads out ends the check.
    for (const auto& [path, item] : now.items) {
        if (item.isLink && !linkStaysInside(now.items, path)) {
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
    // The seal and listing handed out are the ones the signature was checked against, not a second
    // read from disk.
    verdict.seal = *seal;
    verdict.codeResources = *resources;
    return verdict;
}

// Replaces the bundle's seal and throws on failure. Nested bundles must be signed first, since
// their seal files are part of what this seal lists. A failure after the old seal is removed
// leaves the bundle without a complete one.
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
    const auto identifier = plist ? plist->string(QStringLiteral("CFBundleIdentifier")) : std::nullopt;
    // parse() refuses an empty identifier, so a missing or empty one is replaced by the folder
    // name without its last extension: "My.Tool.app" gives "My.Tool".
    seal.identifier = identifier && !identifier->isEmpty()
        ? identifier->toUtf8()
        : QFile::encodeName(QFileInfo(bundle).completeBaseName());

    struct stat old = {};
    // The old folder has to go because the mkdir below fails if the name exists. A notarization
    // ticket from the earlier signing goes with it.
    if (::lstat(QFile::encodeName(sealFolder(bundle)).constData(), &old) == 0
        && !platform::removeTree(sealFolder(bundle))) {
        throw platform::PlatformError(QStringLiteral("Could not remove the old seal of ") + bundle);
    }
    Scan now = scan(bundle);
    if (!now.unsealable.isEmpty()) {
        throw platform::PlatformError(QStringLiteral("unsealable item (not a file, folder or link): ")
                                      + absoluteItem(bundle, now.unsealable));
    }
    seal.items = std::move(now.items);
    const QByteArray resources = render(seal);
    // Signs the same bytes that are written below; rendering again or changing them in between
    // would break verification.
    const QByteArray signature = platform::crypto::ed25519Sign(rawPrivateKey, resources);
    if (::mkdir(QFile::encodeName(sealFolder(bundle)).constData(), 0755) != 0) {
        platform::throwErrno(QStringLiteral("Could not create"), sealFolder(bundle), errno);
    }
    // Until the second write is done the signature file is missing, and verify() reports the
    // bundle as not signed.
    platform::writeFileAtomically(codeResourcesPath(bundle), resources);
    platform::writeFileAtomically(codeSignaturePath(bundle), Base64::encode(signature) + '\n');
}

} // namespace platformtools::seal
