// Delta patches: the manifest, the bundle walk, building a patch with zip and
// applying one to a staged copy of an installed bundle.
//
// Every file operation inside a bundle goes through directory descriptors, one
// path component at a time and never through a symbolic link: a patch or a
// bundle can place links anywhere, and the only link we ever touch is the last
// component of a path, which is replaced or removed, never followed.

#include "delta/DeltaEngine.h"

#include "core/CatalogSecurity.h"
#include "core/QuorJobController.h"
#include "platform/Bundle.h"
#include "platform/FileTree.h"
#include "platform/Files.h"
#include "platform/PlatformError.h"
#include "platform/Process.h"
#include "platform/ToolPaths.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <limits>
#include <linux/fs.h>
#include <nlohmann/json.hpp>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using platform::nativePath;

QString joinPath(const QString& base, const QString& relative)
{
    return relative.isEmpty() ? base : base + QLatin1Char('/') + relative;
}

using platform::UniqueFd;

// A folder open for descriptor-relative work, with its path for messages.
struct Folder
{
    UniqueFd fd;
    QString path;
};

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

Folder openFolder(const QString& path, int extraFlags = 0)
{
    UniqueFd fd(::open(nativePath(path).constData(), kDirectoryFlags | extraFlags));
    if (!fd.isValid()) {
        platform::throwErrno(QStringLiteral("Could not open folder"), path, errno);
    }
    return Folder { std::move(fd), path };
}

// The entry's own attributes (a link is not followed); nullopt when nothing is
// there.
std::optional<struct stat> entryAttributes(int dirFd, const QByteArray& name, const QString& path)
{
    struct stat st = {};
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return st;
    }
    if (errno == ENOENT) {
        return std::nullopt;
    }
    platform::throwErrno(QStringLiteral("Could not read the attributes of"), path, errno);
}

void makeLinkAt(const QString& target, int dirFd, const QByteArray& name, const QString& path)
{
    if (::symlinkat(nativePath(target).constData(), dirFd, name.constData()) != 0) {
        platform::throwErrno(QStringLiteral("Could not create link"), path, errno);
    }
}

// Removes one entry and, for a real folder, all it holds, following no link.
void removeEntryAt(int dirFd, const QByteArray& name, const QString& path)
{
    const auto st = entryAttributes(dirFd, name, path);
    if (!st) {
        return;
    }
    if (S_ISDIR(st->st_mode)) {
        // The caller resolved every parent without a link, and removeTree
        // never follows one inside the folder.
        if (!platform::removeTree(path)) {
            throw platform::PlatformError(QStringLiteral("Could not remove ") + path);
        }
        return;
    }
    if (::unlinkat(dirFd, name.constData(), 0) != 0) {
        platform::throwErrno(QStringLiteral("Could not remove"), path, errno);
    }
}

// Copies one regular file to a new entry (created exclusively, so no link at
// the destination is ever followed), then sets the walked permission bits on
// it; a failure to set them is ignored.
void copyFileAt(int fromDir, const QByteArray& fromName, const QString& fromPath, int toDir,
                const QByteArray& toName, const QString& toPath, std::optional<int> perms)
{
    // O_NONBLOCK: a FIFO in a bundle must fail the copy, not hang it.
    UniqueFd from(::openat(fromDir, fromName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!from.isValid()) {
        platform::throwErrno(QStringLiteral("Could not open"), fromPath, errno);
    }
    struct stat st = {};
    if (::fstat(from.get(), &st) != 0) {
        platform::throwErrno(QStringLiteral("Could not read the attributes of"), fromPath, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw platform::PlatformError(QStringLiteral("Not a regular file: ") + fromPath);
    }
    UniqueFd to(
        ::openat(toDir, toName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to.isValid()) {
        platform::throwErrno(QStringLiteral("Could not create"), toPath, errno);
    }
    platform::copyFileData(from.get(), to.get(), toPath);
    if (perms) {
        ::fchmod(to.get(), mode_t(*perms));
    }
}

// A relative path split at its slashes, as the bytes the file system uses.
std::vector<QByteArray> components(const QString& relative)
{
    std::vector<QByteArray> parts;
    for (const QString& piece : relative.split(QLatin1Char('/'))) {
        parts.push_back(nativePath(piece));
    }
    return parts;
}

// Opens the folder that holds the last component of `relative` beneath
// `root`, one component at a time without following any link. With `create`
// missing folders are made. Returns an invalid descriptor when a component is
// missing or is not a folder (only without `create`); a link on the way throws
// `onLink`'s error.
UniqueFd openParentBeneath(const Folder& root, const std::vector<QByteArray>& parts, bool create,
                           const std::function<void()>& onLink)
{
    UniqueFd current(::openat(root.fd.get(), ".", kDirectoryFlags));
    if (!current.isValid()) {
        platform::throwErrno(QStringLiteral("Could not open folder"), root.path, errno);
    }
    QString path = root.path;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        path += QLatin1Char('/') + QFile::decodeName(parts[i]);
        for (int attempt = 0;; ++attempt) {
            const int next = ::openat(current.get(), parts[i].constData(), kDirectoryFlags | O_NOFOLLOW);
            if (next >= 0) {
                current.reset(next);
                break;
            }
            const int err = errno;
            // With O_DIRECTORY a link fails as ENOTDIR, like a file does.
            struct stat st = {};
            if (err == ELOOP
                || (err == ENOTDIR
                    && ::fstatat(current.get(), parts[i].constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                    && S_ISLNK(st.st_mode))) {
                onLink();
                platform::throwErrno(QStringLiteral("Could not open folder"), path, ELOOP);
            }
            if (err == ENOENT && create && attempt == 0) {
                if (::mkdirat(current.get(), parts[i].constData(), 0755) != 0 && errno != EEXIST) {
                    platform::throwErrno(QStringLiteral("Could not create folder"), path, errno);
                }
                continue;
            }
            if (!create && (err == ENOENT || err == ENOTDIR)) {
                return UniqueFd();
            }
            if (err == ENOTDIR) {
                platform::throwErrno(QStringLiteral("Could not create folder"), path, EEXIST);
            }
            platform::throwErrno(QStringLiteral("Could not open folder"), path, err);
        }
    }
    return current;
}

// The bundle walk: every file and link below `folder` by relative path;
// folders are walked, links recorded with their stored target, never followed.
DeltaEngine::EntryMap walkDirectory(const QString& folder)
{
    DeltaEngine::EntryMap entries;
    platform::walkTree(folder, [&](const platform::TreeEntry& entry) {
        const QString relative = QFile::decodeName(entry.relativePath);
        if (!DeltaEngine::isSafeRelativePath(relative)) {
            throw QuorError(QStringLiteral("Unsafe relative path encountered: ") + relative);
        }
        const QByteArray name(entry.name);
        if (S_ISLNK(entry.info.st_mode)) {
            entries[relative] = DeltaEngine::SymlinkEntry { QFile::decodeName(
                platform::readLinkAt(entry.parentFd, name.constData(), joinPath(folder, relative))) };
        } else if (!S_ISDIR(entry.info.st_mode)) {
            entries[relative]
                = DeltaEngine::FileEntry { quint64(entry.info.st_size), int(entry.info.st_mode & 07777) };
        }
        return true;
    });
    return entries;
}

// Writes one walked entry of `from` at the same relative path beneath `to`:
// parent folders are made as needed, an item already there (file, link or
// whole folder) is replaced, and no link on the way is ever followed.
void placeEntry(const Folder& from, const Folder& to, const QString& relative,
                const DeltaEngine::EntryKind& kind, const std::function<void()>& onLink)
{
    const std::vector<QByteArray> parts = components(relative);
    const QByteArray& name = parts.back();
    const QString toPath = joinPath(to.path, relative);
    const UniqueFd toParent = openParentBeneath(to, parts, true, onLink);
    removeEntryAt(toParent.get(), name, toPath);
    if (const auto* link = std::get_if<DeltaEngine::SymlinkEntry>(&kind)) {
        makeLinkAt(link->target, toParent.get(), name, toPath);
        return;
    }
    const auto& file = std::get<DeltaEngine::FileEntry>(kind);
    const QString fromPath = joinPath(from.path, relative);
    const UniqueFd fromParent = openParentBeneath(from, parts, false, onLink);
    if (!fromParent.isValid()) {
        platform::throwErrno(QStringLiteral("Could not open"), fromPath, ENOENT);
    }
    copyFileAt(fromParent.get(), name, fromPath, toParent.get(), name, toPath, file.posixPerms);
}

void makeFolders(const QString& path)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(nativePath(path).toStdString()), ec);
    if (ec) {
        throw platform::PlatformError(
            QStringLiteral("Could not create folder %1: %2").arg(path, QString::fromStdString(ec.message())));
    }
}

// Absolute and clean: no trailing "/", no "." or ".." pieces, so its last
// component is the item's own name.
QString absolutePath(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The bundle folder's own name, also when the path ends in "/".
QString lastComponent(const QString& path)
{
    return QFileInfo(absolutePath(path)).fileName();
}

// The walk counts FIFOs, sockets and devices as files; opening a FIFO to
// read it would wait for a writer forever, so only regular files are hashed.
QString regularFileChecksum(const QString& path)
{
    struct stat st = {};
    if (::lstat(nativePath(path).constData(), &st) != 0) {
        platform::throwErrno(QStringLiteral("Could not read the attributes of"), path, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw platform::PlatformError(QStringLiteral("Not a regular file: ") + path);
    }
    return CatalogSecurity::sha256Hex(path);
}

// ---- Manifest JSON ----------------------------------------------------------

using Json = nlohmann::json;

[[noreturn]] void manifestError(const QString& why)
{
    throw platform::PlatformError(QStringLiteral("The delta manifest could not be read: ") + why);
}

const Json& requiredKey(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end()) {
        manifestError(QStringLiteral("missing key \"%1\"").arg(QLatin1String(key)));
    }
    return *it;
}

[[noreturn]] void wrongType(const char* key, const char* expected)
{
    manifestError(QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(expected)));
}

qint64 requiredInteger(const Json& object, const char* key)
{
    const Json& value = requiredKey(object, key);
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()
            && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max())) {
            wrongType(key, "a signed 64-bit integer");
        }
        return value.get<qint64>();
    }
    wrongType(key, "an integer");
}

QString requiredString(const Json& object, const char* key)
{
    const Json& value = requiredKey(object, key);
    if (!value.is_string()) {
        wrongType(key, "a string");
    }
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

// ---- DeltaManifest ----------------------------------------------------------

QByteArray DeltaManifest::encode() const
{
    Json removals = Json::array();
    for (const QString& path : removePaths) {
        removals.push_back(path.toStdString());
    }
    // nlohmann's object is a std::map: the keys come out sorted.
    const Json object = {
        { "schemaVersion", schemaVersion },
        { "bundleID", bundleID.toStdString() },
        { "appBundleName", appBundleName.toStdString() },
        { "targetVersion", targetVersion.toStdString() },
        { "minBaseVersion", minBaseVersion.toStdString() },
        { "removePaths", removals },
        { "changedCount", changedCount },
        { "removedCount", removedCount },
        { "unchangedCount", unchangedCount },
    };
    return QByteArray::fromStdString(object.dump(2)) + '\n';
}

DeltaManifest DeltaManifest::decode(const QByteArray& json)
{
    Json object;
    try {
        object = Json::parse(json.constData(), json.constData() + json.size());
    } catch (const Json::exception& error) {
        manifestError(QString::fromUtf8(error.what()));
    }
    if (!object.is_object()) {
        manifestError(QStringLiteral("not a JSON object"));
    }
    DeltaManifest manifest;
    manifest.schemaVersion = requiredInteger(object, "schemaVersion");
    manifest.bundleID = requiredString(object, "bundleID");
    manifest.appBundleName = requiredString(object, "appBundleName");
    manifest.targetVersion = requiredString(object, "targetVersion");
    manifest.minBaseVersion = requiredString(object, "minBaseVersion");
    const Json& removals = requiredKey(object, "removePaths");
    if (!removals.is_array()) {
        wrongType("removePaths", "an array");
    }
    for (const Json& path : removals) {
        if (!path.is_string()) {
            wrongType("removePaths", "an array of strings");
        }
        manifest.removePaths.append(QString::fromStdString(path.get<std::string>()));
    }
    manifest.changedCount = requiredInteger(object, "changedCount");
    manifest.removedCount = requiredInteger(object, "removedCount");
    manifest.unchangedCount = requiredInteger(object, "unchangedCount");
    return manifest;
}

namespace DeltaEngine {

bool CodePointLess::operator()(const QString& a, const QString& b) const
{
    // UTF-16 code units order surrogates (U+D800..U+DFFF) below U+E000..U+FFFF,
    // code points order them above: shift both ranges before comparing.
    const auto key = [](char16_t unit) -> char32_t {
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            return char32_t(unit) + 0x2000;
        }
        if (unit >= 0xE000) {
            return char32_t(unit) - 0x800;
        }
        return unit;
    };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y) {
            return key(x) < key(y);
        }
    }
    return a.size() < b.size();
}

bool isSafeRelativePath(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) {
        return false;
    }
    for (const QStringView piece : QStringView(path).split(QLatin1Char('/'))) {
        if (piece.isEmpty() || piece == QLatin1String(".") || piece == QLatin1String("..")) {
            return false;
        }
    }
    return true;
}

DeltaBuildReport makeDelta(const QString& baseApp, const QString& targetApp, const QString& outputZip,
                           const QString& minBaseVersion)
{
    // 1. The target's identity; the base's information is never read.
    const QString infoPath = absolutePath(targetApp) + QStringLiteral("/Contents/Info.plist");
    const auto info = platform::PropertyList::read(infoPath);
    const auto bundleID = info ? info->string(QStringLiteral("CFBundleIdentifier")) : std::nullopt;
    const auto version = info ? info->string(QStringLiteral("CFBundleShortVersionString")) : std::nullopt;
    if (!bundleID || !version) {
        throw QuorError(QStringLiteral("Missing CFBundleIdentifier or CFBundleShortVersionString in ")
                        + infoPath);
    }

    // 2-4. Walk both bundles and classify every target entry.
    const EntryMap base = walkDirectory(baseApp);
    const EntryMap target = walkDirectory(targetApp);
    std::vector<std::pair<QString, EntryKind>> changed;
    qint64 unchangedCount = 0;
    for (const auto& [path, kind] : target) {
        const auto old = base.find(path);
        bool isChanged = false;
        if (old == base.end() || old->second.index() != kind.index()) {
            isChanged = true;
        } else if (const auto* link = std::get_if<SymlinkEntry>(&kind)) {
            isChanged = std::get<SymlinkEntry>(old->second).target != link->target;
        } else {
            const auto& newFile = std::get<FileEntry>(kind);
            const auto& oldFile = std::get<FileEntry>(old->second);
            // Hash only the pairs whose size and permissions already agree;
            // the base file first, so its read failure is the one reported.
            isChanged = newFile.size != oldFile.size || newFile.posixPerms != oldFile.posixPerms;
            if (!isChanged) {
                const QString oldHash = regularFileChecksum(joinPath(baseApp, path));
                isChanged = oldHash != regularFileChecksum(joinPath(targetApp, path));
            }
        }
        if (isChanged) {
            changed.emplace_back(path, kind);
        } else {
            ++unchangedCount;
        }
    }
    QStringList removed;
    for (const auto& [path, kind] : base) {
        if (target.find(path) == target.end()) {
            removed.append(path);
        }
    }

    // 5-7. The working folder with the payload.
    const platform::TemporaryFolder work(QStringLiteral("QuorDeltaMake_"));
    const QString appName = lastComponent(targetApp);
    const QString payloadPath = work.path() + QStringLiteral("/payload/") + appName;
    makeFolders(payloadPath);
    {
        const Folder source = openFolder(targetApp);
        const Folder payload = openFolder(payloadPath);
        const auto onLink = [] {
            // The walk never enters a link, so only a change under our feet
            // can put one on the way.
            throw platform::PlatformError(
                QStringLiteral("The target bundle changed while the patch was built"));
        };
        for (const auto& [path, kind] : changed) {
            placeEntry(source, payload, path, kind, onLink);
        }
    }

    // 8. The manifest.
    DeltaManifest manifest;
    manifest.schemaVersion = 1;
    manifest.bundleID = *bundleID;
    manifest.appBundleName = appName;
    manifest.targetVersion = *version;
    manifest.minBaseVersion = minBaseVersion;
    manifest.removePaths = removed;
    manifest.changedCount = qint64(changed.size());
    manifest.removedCount = qint64(removed.size());
    manifest.unchangedCount = unchangedCount;
    platform::writeFileAtomically(work.filePath(QStringLiteral("delta_manifest.json")), manifest.encode());

    // 9-10. zip runs in the working folder, so the output path must be
    // absolute. It writes into a private folder beside the output; the result
    // replaces the old archive only once it is complete.
    const QString output = absolutePath(outputZip);
    const QString outputParent = QFileInfo(output).absolutePath();
    makeFolders(outputParent);
    const platform::TemporaryFolder building(QStringLiteral(".QuorDeltaOut_"), outputParent);
    const QString built = building.filePath(QStringLiteral("delta.zip"));
    const platform::ProcessOutcome zip
        = platform::runProcess(platform::toolPath(platform::Tool::zip),
                               { QStringLiteral("-1"), QStringLiteral("-r"), QStringLiteral("-y"),
                                 QStringLiteral("-q"), built, QStringLiteral(".") },
                               work.path());
    if (zip.status != 0 || zip.signalled) {
        throw QuorError(QStringLiteral("zip delta failed: ") + QString::fromUtf8(zip.output));
    }

    // 11-12. Checksum and size of what was built, then into place.
    DeltaBuildReport report;
    report.sha256 = CatalogSecurity::sha256Hex(built);
    struct stat st = {};
    if (::stat(nativePath(built).constData(), &st) != 0) {
        platform::throwErrno(QStringLiteral("Could not read the attributes of"), built, errno);
    }
    report.sizeBytes = quint64(st.st_size);
    struct stat existing = {};
    if (::lstat(nativePath(output).constData(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        const Folder parent = openFolder(outputParent);
        removeEntryAt(parent.fd.get(), nativePath(QFileInfo(output).fileName()), output);
    }
    if (::rename(nativePath(built).constData(), nativePath(output).constData()) != 0) {
        platform::throwErrno(QStringLiteral("Could not write"), output, errno);
    }

    // 13.
    report.zipURL = output;
    report.changedCount = manifest.changedCount;
    report.removedCount = manifest.removedCount;
    report.unchangedCount = manifest.unchangedCount;
    return report;
}

void applyDelta(const QString& deltaZip, const QString& baseApp, const QString& stageApp,
                const QString& expectedBundleID, const QString& expectedAppName,
                QuorJobController* controller)
{
    const auto isCancelled = [controller] { return controller != nullptr && controller->isCancelled(); };

    // 1-2. A fresh copy of the base at the stage.
    const QString stage = absolutePath(stageApp);
    const QString stageParentPath = QFileInfo(stage).absolutePath();
    makeFolders(stageParentPath);
    {
        const Folder stageParent = openFolder(stageParentPath);
        removeEntryAt(stageParent.fd.get(), nativePath(QFileInfo(stage).fileName()), stage);
    }
    // The copy is of the bundle the base path names: were a link at that path
    // copied as a link, every write into the stage would land in the base.
    const QString resolvedBase = QFileInfo(baseApp).canonicalFilePath();
    platform::copyTree(resolvedBase.isEmpty() ? absolutePath(baseApp) : resolvedBase, stage);

    // 3-6. Unpack the patch into the working folder.
    const platform::TemporaryFolder work(QStringLiteral("QuorDeltaApply_"));
    const CatalogSecurity::ToolResult unpack = CatalogSecurity::runTool(
        platform::toolPath(platform::Tool::ditto),
        { QStringLiteral("-x"), QStringLiteral("-k"), QFileInfo(deltaZip).absoluteFilePath(), work.path() },
        [controller](std::shared_ptr<platform::Process> process) {
            if (controller != nullptr) {
                controller->attachProcess(std::move(process));
            }
        });
    if (isCancelled()) {
        throw QuorError::cancelled();
    }
    if (unpack.status != 0) {
        throw QuorError(QStringLiteral("Failed to unpack delta patch: ") + unpack.output);
    }

    // 7-9. The manifest.
    const DeltaManifest manifest = DeltaManifest::decode(
        platform::readWholeFile(work.filePath(QStringLiteral("delta_manifest.json"))));
    if (manifest.schemaVersion != 1) {
        throw QuorError(QStringLiteral("Unsupported delta schemaVersion: ")
                        + QString::number(manifest.schemaVersion));
    }
    if (manifest.bundleID.toLower() != expectedBundleID.toLower()) {
        throw QuorError(QStringLiteral("Delta bundleID mismatch: ") + manifest.bundleID);
    }

    // 10. Removals, resolved beneath the stage without following any link.
    // Never through a link: the stage is the real folder copied above.
    const Folder staged = openFolder(stage, O_NOFOLLOW);
    for (const QString& entry : manifest.removePaths) {
        const auto unsafe
            = [&entry] { throw QuorError(QStringLiteral("Unsafe removePath in delta manifest: ") + entry); };
        if (!isSafeRelativePath(entry)) {
            unsafe();
        }
        const std::vector<QByteArray> parts = components(entry);
        const UniqueFd parent = openParentBeneath(staged, parts, false, unsafe);
        if (parent.isValid()) {
            removeEntryAt(parent.get(), parts.back(), joinPath(stage, entry));
        }
    }

    // 11-13. The payload over the stage.
    QString payloadPath;
    struct stat st = {};
    for (const QString& name : { manifest.appBundleName, expectedAppName }) {
        if (platform::isSingleSafeName(name)) {
            payloadPath = work.path() + QStringLiteral("/payload/") + name;
            if (::stat(nativePath(payloadPath).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
                break;
            }
        }
    }
    if (payloadPath.isEmpty() || ::stat(nativePath(payloadPath).constData(), &st) != 0
        || !S_ISDIR(st.st_mode)) {
        throw QuorError(QStringLiteral("Delta payload directory not found"));
    }
    const EntryMap payload = walkDirectory(payloadPath);
    const Folder payloadFolder = openFolder(payloadPath);
    for (const auto& [path, kind] : payload) {
        if (isCancelled()) {
            throw QuorError::cancelled();
        }
        const QString entry = path;
        placeEntry(payloadFolder, staged, path, kind, [&entry] {
            throw QuorError(QStringLiteral("Unsafe relative path encountered: ") + entry);
        });
    }

    // 14. The result must carry the target version.
    const auto info = platform::readInfoPlist(stage);
    const QString found
        = info ? info->string(QStringLiteral("CFBundleShortVersionString")).value_or(QString()) : QString();
    if (found != manifest.targetVersion) {
        throw QuorError(QStringLiteral("Patched bundle version mismatch: expected ") + manifest.targetVersion
                        + QStringLiteral(", got ") + found);
    }
}

} // namespace DeltaEngine
