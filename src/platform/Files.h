#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace platform {

// The user's home folder (from HOME, as the platform reports it).
QString homeDirectory();
// The platform's temporary folder (TMPDIR or /tmp), without a trailing slash.
QString temporaryDirectory();

// Reads a whole file; throws PlatformError on any failure.
QByteArray readWholeFile(const QString& path);

// Who may read a file the portal writes.
enum class FileAccess
{
    // Anyone the umask lets in (0644 under the usual umask).
    everyone,
    // This user alone (0600): settings, logs and other records of what the
    // user has and does.
    ownerOnly,
};
// Whether writeFileAtomically waits for the bytes to reach the disk.
enum class Durability
{
    // fsync before the rename: after a crash the file holds the old bytes or
    // the new, never an empty file.
    flushed,
    // No fsync: for files that are written anew whenever they are needed.
    // On ext4 (ordered data) one fsync commits the whole journal and waits
    // for the data of every file written since, which can be seconds after
    // a large unpacking.
    unflushed,
};

// Writes a file atomically: a temporary file beside the target, flushed (see
// Durability), then renamed over it. On any failure the target is left as it
// was and PlatformError is thrown.
void writeFileAtomically(const QString& path, const QByteArray& bytes,
                         FileAccess access = FileAccess::everyone,
                         Durability durability = Durability::flushed);

// Creates a folder and every missing folder above it with mode 0700, so what
// the portal keeps there is this user's alone. Folders that exist already keep
// their modes: the portal never tightens a folder it did not make (~/.config).
// Throws PlatformError when the path is not a folder afterwards.
void makePrivateFolders(const QString& path);
// Gives the portal's own file at `path` mode 0600, creating it empty when it is
// missing. A link, or a file of another user, is left alone. Returns false
// when the file is not this user's private file afterwards.
bool makePrivateFile(const QString& path);

// "Prefix_" + the first 8 characters of a new random UUID, upper case.
QString uniqueFolderName(const QString& prefix);

// A temporary folder that removes itself (and everything in it) on every way
// out. It is created exclusively with mode 0700, so a shared temporary
// directory never hands us somebody else's folder; a name that already exists
// is never reused.
class TemporaryFolder
{
public:
    // Creates prefix_XXXXXXXX under `parent` (default: the temporary directory).
    // Throws PlatformError when it cannot be created.
    explicit TemporaryFolder(const QString& prefix, const QString& parent = {});
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const QString& path() const { return m_path; }
    QString filePath(const QString& name) const { return m_path + QLatin1Char('/') + name; }

private:
    QString m_path;
};

// An exclusive advisory lock on a folder, held while this object lives. The
// system lets go of it when the process ends, however it ends, so a sweep can
// tell the folder of a live process from one that a kill left behind.
class FolderLock
{
public:
    enum class Mode
    {
        wait, // until the lock is free
        tryOnce, // give up at once when another process holds it
    };
    // The folder itself, never a link to one. isHeld() is false when it
    // could not be opened or locked.
    FolderLock(const QString& folder, Mode mode);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool isHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Removes a file or a whole tree without following symbolic links. Best effort;
// returns false when something could not be removed.
bool removeTree(const QString& path);

// True when `name` is a single safe path component: not empty, not "." or "..",
// no "/" and no NUL.
bool isSingleSafeName(const QString& name);
// A path as the system calls take it (the file-name encoding).
QByteArray nativePath(const QString& path);
// The text after the last dot of a name, when the dot is neither its first
// nor its last character (a leading dot only marks a hidden name); else empty.
QString pathExtension(const QString& name);

// The plain file-exists test: follows symbolic links, so a link counts only
// when its target exists.
bool fileExists(const QString& path);
// Whether any item stands at the path; a link counts as itself.
bool itemExists(const QString& path);

} // namespace platform
