/*
 * Wraps POSIX file calls for reading, atomic replacing, private creation, locking and tree
 * removal, with Qt strings at the interface and native byte paths below. Reading, writing and
 * folder creation throw on failure, while makePrivateFile, removeTree and FolderLock report it
 * through a bool. TemporaryFolder joins several parts: uniqueFolderName names its folder, mkdir
 * creates it and removeTree deletes it. The free functions share no state, and the two classes own
 * just a path or a descriptor.
 */
#include "platform/Files.h"

#include "platform/PlatformError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

} // namespace

QString homeDirectory()
{
    return QDir::homePath();
}

QString temporaryDirectory()
{
    QString dir = QDir::tempPath();
    // Qt gives "" when TMPDIR names no existing folder; keep it as given
    // then, so creating in it fails instead of landing in "/".
    if (dir.isEmpty()) {
        dir = qEnvironmentVariable("TMPDIR");
    }
    // "/tmp//" becomes "/tmp"; the size test keeps a lone "/" as it is and also ends the loop on
    // an empty string.
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) {
        dir.chop(1);
    }
    return dir;
}

QByteArray readWholeFile(const QString& path)
{
    const QByteArray name = nativePath(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throwErrno(QStringLiteral("Could not open"), path, errno);
    }
    QByteArray bytes;
    char buffer[65536];
    // One read may bring fewer bytes than asked for, so only a result of 0 marks the end of the
    // file. A call interrupted by a signal is simply repeated.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved first, because close may overwrite errno before the error is reported.
            const int err = errno;
            ::close(fd);
            throwErrno(QStringLiteral("Could not read"), path, err);
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

void writeFileAtomically(const QString& path, const QByteArray& bytes, FileAccess access,
                         Durability durability)
{
    const QString dir = QFileInfo(path).absolutePath();
    // For "/a/b.txt" this gives "/a/.b.txt." and 12 hex digits. The temporary file must lie in the
    // target's own folder, since rename cannot move a file between file systems.
    const QString temp = dir + QStringLiteral("/.") + QFileInfo(path).fileName() + QLatin1Char('.')
        + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QByteArray tempName = nativePath(temp);
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          access == FileAccess::ownerOnly ? 0600 : 0644);
    if (fd < 0) {
        throwErrno(QStringLiteral("Could not write"), path, errno);
    }
    qint64 done = 0;
    // write may take only part of the bytes; done counts what is written, and the next round goes
    // on from there. Empty input skips the loop and yields an empty file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            ::close(fd);
            ::unlink(tempName.constData());
            throwErrno(QStringLiteral("Could not write"), path, err);
        }
        done += n;
    }
    if ((durability == Durability::flushed && ::fsync(fd) != 0) || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(tempName.constData());
        throwErrno(QStringLiteral("Could not write"), path, err);
    }
    // Until this call succeeds the target is untouched; readers see either the old file or the
    // complete new one.
    if (::rename(tempName.constData(), nativePath(path).constData()) != 0) {
        const int err = errno;
        ::unlink(tempName.constData());
        throwErrno(QStringLiteral("Could not write"), path, err);
    }
}

void makePrivateFolders(const QString& path)
{
    // From the deepest folder that exists down to the path itself.
    QStringList missing;
    // With only "/a" present, "/a/b/c" collects "/a/b" and "/a/b/c", parents first thanks to
    // prepend. The parent test stops the climb at a path that is its own parent, such as "/".
    for (QString level = QDir::cleanPath(path); !level.isEmpty() && !itemExists(level);) {
        missing.prepend(level);
        const QString parent = QFileInfo(level).path();
        if (parent == level) {
            break;
        }
        level = parent;
    }
    // EEXIST is accepted because another process may have made the folder since the search.
    // Whether the path really is a folder is settled by the stat below, which also accepts a link
    // to one.
    for (const QString& level : missing) {
        if (::mkdir(nativePath(level).constData(), 0700) != 0 && errno != EEXIST) {
            throwErrno(QStringLiteral("Could not create folder"), path, errno);
        }
    }
    struct stat info
    {
    };
    if (::stat(nativePath(path).constData(), &info) != 0) {
        throwErrno(QStringLiteral("Could not create folder"), path, errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        throwErrno(QStringLiteral("Could not create folder"), path, ENOTDIR);
    }
}

bool makePrivateFile(const QString& path)
{
    // O_NOFOLLOW makes the open fail on a link, and without O_TRUNC an existing file keeps its
    // contents. The later checks use the descriptor, so they judge the very file that was opened.
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    struct stat info
    {
    };
    bool isPrivate = false;
    // Mode 0644 has group and other bits (0644 & 077 is 044), so it is changed to 0600; the
    // owner's bits stay as they were.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        // A file an earlier version left open to others is closed now.
        isPrivate = (info.st_mode & 077) == 0 || ::fchmod(fd, info.st_mode & 07700) == 0;
    }
    ::close(fd);
    return isPrivate;
}

QString uniqueFolderName(const QString& prefix)
{
    // The first 8 characters are the hex digits before the UUID's first dash. The prefix is used
    // as given: "job_" may yield "job_1F2E3D4C".
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
}

TemporaryFolder::TemporaryFolder(const QString& prefix, const QString& parent)
{
    const QString base = parent.isEmpty() ? temporaryDirectory() : parent;
    // Only a name clash is worth another try with a new name; any other error would most likely
    // repeat and is thrown at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString candidate = base + QLatin1Char('/') + uniqueFolderName(prefix);
        if (::mkdir(nativePath(candidate).constData(), 0700) == 0) {
            m_path = candidate;
            return;
        }
        if (errno != EEXIST) {
            throwErrno(QStringLiteral("Could not create folder"), candidate, errno);
        }
    }
    throw PlatformError(QStringLiteral("Could not create a unique temporary folder in \"%1\"").arg(base));
}

TemporaryFolder::~TemporaryFolder()
{
    if (!m_path.isEmpty()) {
        removeTree(m_path);
    }
}

// The lock belongs to the open descriptor, so closing it is what unlocks. O_CLOEXEC keeps a
// launched program from inheriting the descriptor and holding the lock on.
FolderLock::FolderLock(const QString& folder, Mode mode)
    : m_fd(::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
{
    if (m_fd < 0) {
        return;
    }
    const int operation = mode == Mode::wait ? LOCK_EX : LOCK_EX | LOCK_NB;
    while (::flock(m_fd, operation) != 0) {
        if (errno != EINTR) {
            ::close(m_fd);
            // Makes isHeld() false and keeps the destructor from closing the descriptor a second
            // time.
            m_fd = -1;
            return;
        }
    }
}

FolderLock::~FolderLock()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

namespace {

// Gives every folder of the tree owner read, write and search rights, top
// down and without following links, so that a read-only folder (a copied
// bundle, a crafted archive) cannot keep its entries from being removed.
void makeFoldersWritable(const std::string& path)
{
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return;
    }
    // The rights must be set before the folder is listed, as listing needs read and descending
    // needs search permission.
    if ((info.st_mode & S_IRWXU) != S_IRWXU) {
        ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
        std::error_code typeError;
        if (entry.is_directory(typeError) && !entry.is_symlink(typeError)) {
            makeFoldersWritable(entry.path().string());
        }
    }
}

} // namespace

// The rights are changed only after a first removal has failed, which spares the usual case a
// second walk. A path that does not exist counts as removed.
bool removeTree(const QString& path)
{
    const std::string name = nativePath(path).toStdString();
    std::error_code ec;
    // remove_all never follows symbolic links: a link is removed, not its target.
    std::filesystem::remove_all(std::filesystem::path(name), ec);
    if (!ec) {
        return true;
    }
    makeFoldersWritable(name);
    ec.clear();
    std::filesystem::remove_all(std::filesystem::path(name), ec);
    return !ec;
}

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

QString pathExtension(const QString& name)
{
    // "a.tar.gz" gives "gz", while ".profile", "name." and a name without a dot (index -1) give an
    // empty string.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1) {
        return {};
    }
    return name.mid(dot + 1);
}

bool isSingleSafeName(const QString& name)
{
    // A NUL must be refused because system calls would end the name there and act on a shorter
    // one.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool fileExists(const QString& path)
{
    // A failing stat gives false whatever its reason, so a path below an unsearchable folder
    // counts as absent too.
    struct stat info;
    return ::stat(nativePath(path).constData(), &info) == 0;
}

bool itemExists(const QString& path)
{
    struct stat info;
    return ::lstat(nativePath(path).constData(), &info) == 0;
}

} // namespace platform
