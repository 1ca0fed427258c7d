#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace platform {

// One item met by walkTree.
struct TreeEntry
{
    // Path below the walked root, "/"-separated, as the file system spells it.
    const QByteArray& relativePath;
    // The open folder that holds the item and the item's own name in it, for
    // the *at() calls; valid only during the visit.
    int parentFd;
    const char* name;
    // lstat() of the item: a link is seen as a link.
    const struct stat& info;
};

// Called for every item; return false to leave a folder's contents out.
using TreeVisitor = std::function<bool(const TreeEntry&)>;

// Visits every item below `root` (not the root itself), each folder's entries
// sorted by name, parents before their contents. Symbolic links are reported,
// never followed. Throws PlatformError when a folder cannot be opened or read.
void walkTree(const QString& root, const TreeVisitor& visit);

// Gives the permission bits to copy for an item at a path below the copied
// source ("" is the source itself), or nullopt to keep the source's own.
using ModeOverride = std::function<std::optional<mode_t>(const QByteArray& relativePath)>;

// Copies `source` to `destination` the way a bundle must travel: symbolic
// links stay links (never followed), permission bits (07777) and modification
// times are kept, and file data is cloned on a copy-on-write file system
// (FICLONE), moved in the kernel otherwise (copy_file_range), read and written
// as a last resort. A folder is merged into an existing folder of the same
// name; any other item in the way is replaced. Only files, folders and links
// are copied: anything else fails. Throws PlatformError.
void copyTree(const QString& source, const QString& destination, const ModeOverride& modeFor = {});

// The names in an open folder (not "." and ".."), sorted by bytes. The
// descriptor stays open and keeps its position. Throws PlatformError.
std::vector<QByteArray> sortedNames(int dirFd, const QString& pathForErrors);

// The target of the link `name` in the open folder `dirFd`, whatever its
// length. Throws PlatformError (also when the item is no link).
QByteArray readLinkAt(int dirFd, const char* name, const QString& pathForErrors);

// Takes the regular files of at least `minimumBytes` out of the tree at
// `root` (links are never followed, the root itself may be such a file), and
// lets a background thread give their space back. Each file is unlinked while
// held open, so only its name goes here; the file system frees its blocks and
// drops its cached pages at the last close, which a single background thread
// makes, in order. That freeing is what makes removing a large file slow
// (about 0.2 s for 500 MB on ext4). A crash leaves nothing behind: the kernel
// closes the descriptors, and a file system frees an unlinked file's blocks
// at its last close or, after a power cut, when it is mounted again. Best
// effort: what cannot be opened or unlinked is left for the caller's removal.
void releaseLargeFilesLater(const QString& root, qint64 minimumBytes = qint64(1) << 20);

// Copies the whole data of one open file into another (at their offsets),
// cloning or moving it in the kernel where the file systems allow.
void copyFileData(int sourceFd, int destinationFd, const QString& nameForErrors);

} // namespace platform
