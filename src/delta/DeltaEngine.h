#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <map>
#include <optional>
#include <variant>

class QuorJobController;

// The record stored as "delta_manifest.json" at the root of a delta patch.
struct DeltaManifest
{
    qint64 schemaVersion = 1;
    QString bundleID;
    QString appBundleName;
    QString targetVersion;
    QString minBaseVersion;
    QStringList removePaths;
    qint64 changedCount = 0;
    qint64 removedCount = 0;
    qint64 unchangedCount = 0;

    // UTF-8 JSON, pretty-printed, keys sorted.
    QByteArray encode() const;
    // All nine keys are required with their exact JSON types; other keys are
    // ignored. Throws platform::PlatformError when the bytes do not decode.
    static DeltaManifest decode(const QByteArray& json);

    bool operator==(const DeltaManifest&) const = default;
};

// What building a delta patch wrote.
struct DeltaBuildReport
{
    QString zipURL; // absolute file-system path of the archive
    QString sha256;
    quint64 sizeBytes = 0;
    qint64 changedCount = 0;
    qint64 removedCount = 0;
    qint64 unchangedCount = 0;
};

namespace DeltaEngine {

// One entry of a bundle walk: a regular file (or anything that is neither a
// folder nor a link) or a symbolic link with its stored, unresolved target.
struct FileEntry
{
    quint64 size = 0;
    std::optional<int> posixPerms;
    bool operator==(const FileEntry&) const = default;
};
struct SymlinkEntry
{
    QString target;
    bool operator==(const SymlinkEntry&) const = default;
};
using EntryKind = std::variant<FileEntry, SymlinkEntry>;

// Relative paths in the order of their Unicode code points.
struct CodePointLess
{
    bool operator()(const QString& a, const QString& b) const;
};
using EntryMap = std::map<QString, EntryKind, CodePointLess>;

// True when `path` is a usable relative path inside a bundle: not empty, no
// leading "/", no NUL, and no piece between slashes that is empty, "." or "..".
bool isSafeRelativePath(const QString& path);

// Builds the delta patch that turns `baseApp` into `targetApp` and writes it
// to `outputZip` (a relative path is taken against the current folder). The
// archive is built beside the output and renamed over it only when complete.
DeltaBuildReport makeDelta(const QString& baseApp, const QString& targetApp, const QString& outputZip,
                           const QString& minBaseVersion);

// Builds at `stageApp` the bundle that `deltaZip` makes of `baseApp` (which is
// only read) and checks its version. The caller verifies and owns the result.
void applyDelta(const QString& deltaZip, const QString& baseApp, const QString& stageApp,
                const QString& expectedBundleID, const QString& expectedAppName,
                QuorJobController* controller);

} // namespace DeltaEngine
