/*
 * Walks folder trees, copies them, and takes large files out of them ahead of a removal. Below the
 * starting folder, items are reached by an open folder descriptor plus a single name, and links
 * are not followed; full paths serve mainly for error messages. walkTree reports entries to a
 * visitor, and releaseLargeFilesLater uses it to unlink files whose descriptors a background
 * thread then closes. copyTree has its own recursion in Copier: the calling thread creates
 * folders, links and empty files, while a TaskPool fills the files. Both recursions list folders
 * through sortedNames, which fixes their order.
 */
#include "platform/FileTree.h"

#include "platform/Files.h"
#include "platform/PlatformError.h"
#include "platform/TaskPool.h"
#include "platform/UniqueFd.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

QString shown(const QByteArray& path)
{
    return QFile::decodeName(path);
}

QByteArray joined(const QByteArray& parent, const char* name)
{
    return parent.isEmpty() ? QByteArray(name) : parent + '/' + name;
}

// Visits an entry before its contents, and enters a folder only when the visitor returned true.
// One descriptor per level stays open, so the open-file limit also bounds the depth.
void walkFolder(int dirFd, const QByteArray& rootPath, const QByteArray& relative, const TreeVisitor& visit)
{
    const QByteArray here = relative.isEmpty() ? rootPath : rootPath + '/' + relative;
    // The names are all read before the first visit, so a visitor may unlink the entry it is
    // given, as releaseLargeFilesLater does, without disturbing the listing.
    for (const QByteArray& name : sortedNames(dirFd, shown(here))) {
        struct stat info = {};
        if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            throwErrno(QStringLiteral("Could not read"), shown(here + '/' + name), errno);
        }
        const QByteArray path = joined(relative, name.constData());
        const bool descend = visit(TreeEntry { path, dirFd, name.constData(), info });
        if (descend && S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW makes this fail if the folder was swapped for a link since fstatat,
            // rather than leading the walk out of the tree.
            UniqueFd child(
                ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.get() < 0) {
                throwErrno(QStringLiteral("Could not open folder"), shown(here + '/' + name), errno);
            }
            walkFolder(child.get(), rootPath, path, visit);
        }
    }
}

void setTimes(int dirFd, const char* name, const struct stat& info, int flags)
{
    const struct timespec times[2] = { info.st_atim, info.st_mtim };
    ::utimensat(dirFd, name, times, flags); // best effort, like any copy tool
}

// Removes whatever stands at dirFd/name that is not a folder; returns true
// when a folder is there (and was kept).
bool clearForItem(int dirFd, const char* name, const QByteArray& pathForErrors, bool keepFolder)
{
    struct stat existing = {};
    if (::fstatat(dirFd, name, &existing, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        throwErrno(QStringLiteral("Could not read"), shown(pathForErrors), errno);
    }
    if (S_ISDIR(existing.st_mode)) {
        // A folder copied onto a folder merges into it, so items that only the destination has
        // stay. A file or link replaces the whole folder instead.
        if (keepFolder) {
            return true;
        }
        // removeTree goes by path, so pathForErrors must name the same item as dirFd and name; its
        // other uses only put it in messages.
        if (!removeTree(shown(pathForErrors))) {
            throw PlatformError(QStringLiteral("Could not remove \"%1\"").arg(shown(pathForErrors)));
        }
        return false;
    }
    if (::unlinkat(dirFd, name, 0) != 0) {
        throwErrno(QStringLiteral("Could not replace"), shown(pathForErrors), errno);
    }
    return false;
}

// Holds references for one copyTree call. copyItem runs on the calling thread and calls itself for
// folders; only the filling of files goes to the pool.
struct Copier
{
    const ModeOverride& modeFor;
    // Copies file data on a few threads while the walk goes on: one thread
    // moves bytes at well under what the memory and the disk allow.
    TaskPool& data;

    mode_t modeOf(const QByteArray& relative, const struct stat& info) const
    {
        // Both the function and its answer for one item may be empty; either way the source's own
        // bits are used.
        if (modeFor) {
            if (const auto mode = modeFor(relative)) {
                return *mode & 07777;
            }
        }
        return info.st_mode & 07777;
    }

    void copyItem(int srcDir, const char* srcName, int dstDir, const char* dstName,
                  const QByteArray& relative, const QByteArray& srcPath, const QByteArray& dstPath) const
    {
        struct stat info = {};
        if (::fstatat(srcDir, srcName, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            throwErrno(QStringLiteral("Could not read"), shown(srcPath), errno);
        }
        if (S_ISLNK(info.st_mode)) {
            // The target text is copied as it stands, even when relative or dangling. It is read
            // before the destination is cleared, so an unreadable source leaves the old item in
            // place.
            const QByteArray target = readLinkAt(srcDir, srcName, shown(srcPath));
            clearForItem(dstDir, dstName, dstPath, false);
            if (::symlinkat(target.constData(), dstDir, dstName) != 0) {
                throwErrno(QStringLiteral("Could not create link"), shown(dstPath), errno);
            }
            setTimes(dstDir, dstName, info, AT_SYMLINK_NOFOLLOW);
        } else if (S_ISREG(info.st_mode)) {
            auto in
                = std::make_shared<UniqueFd>(::openat(srcDir, srcName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (in->get() < 0) {
                throwErrno(QStringLiteral("Could not open"), shown(srcPath), errno);
            }
            clearForItem(dstDir, dstName, dstPath, false);
            // The name was just cleared, and O_EXCL makes this fail if something has taken it
            // again. The file stays 0600 until its data is in.
            auto out = std::make_shared<UniqueFd>(
                ::openat(dstDir, dstName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (out->get() < 0) {
                throwErrno(QStringLiteral("Could not create"), shown(dstPath), errno);
            }
            // Everything from here on goes through the two descriptors, so it
            // may finish after the walk has left the folder.
            data.add([in, out, mode = modeOf(relative, info), info, name = shown(dstPath)] {
                // The task captures no Copier, because the one in copyTree is a temporary that is
                // gone before data.finish() runs. The mode was worked out when the task was
                // queued, so modeFor is called on the walking thread only.
                copyFileData(in->get(), out->get(), name);
                if (::fchmod(out->get(), mode) != 0) {
                    throwErrno(QStringLiteral("Could not set the permissions of"), name, errno);
                }
                const struct timespec times[2] = { info.st_atim, info.st_mtim };
                ::futimens(out->get(), times);
            });
        } else if (S_ISDIR(info.st_mode)) {
            if (!clearForItem(dstDir, dstName, dstPath, true) && ::mkdirat(dstDir, dstName, 0700) != 0) {
                throwErrno(QStringLiteral("Could not create folder"), shown(dstPath), errno);
            }
            UniqueFd from(::openat(srcDir, srcName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (from.get() < 0) {
                throwErrno(QStringLiteral("Could not open folder"), shown(srcPath), errno);
            }
            UniqueFd to(::openat(dstDir, dstName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (to.get() < 0) {
                throwErrno(QStringLiteral("Could not open folder"), shown(dstPath), errno);
            }
            // A folder that we may not write into yet (it keeps its final bits
            // only once its contents are in).
            ::fchmod(to.get(), 0700);
            for (const QByteArray& name : sortedNames(from.get(), shown(srcPath))) {
                copyItem(from.get(), name.constData(), to.get(), name.constData(),
                         joined(relative, name.constData()), srcPath + '/' + name, dstPath + '/' + name);
            }
            // File tasks may still be running here, but they write through open descriptors, which
            // the folder's final bits do not affect. The times follow because adding children
            // changed the folder's modification time; writing data into those files does not.
            if (::fchmod(to.get(), modeOf(relative, info)) != 0) {
                throwErrno(QStringLiteral("Could not set the permissions of"), shown(dstPath), errno);
            }
            const struct timespec times[2] = { info.st_atim, info.st_mtim };
            ::futimens(to.get(), times);
        } else {
            throw PlatformError(QStringLiteral("Cannot copy \"%1\": not a file, folder or symbolic link")
                                    .arg(shown(srcPath)));
        }
    }
};

// Splits an absolute or relative path into its folder and last name.
std::pair<QByteArray, QByteArray> splitPath(const QByteArray& path)
{
    QByteArray trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/')) {
        trimmed.chop(1);
    }
    // "/a/b/" has lost its end slash and gives "/a" and "b"; "b" gives "." and "b"; "/b" gives "/"
    // and "b". "/" gives an empty name, which copyTree refuses.
    const qsizetype slash = trimmed.lastIndexOf('/');
    if (slash < 0) {
        return { QByteArray("."), trimmed };
    }
    return { slash == 0 ? QByteArray("/") : trimmed.left(slash), trimmed.mid(slash + 1) };
}

// The one thread that closes the descriptors of unlinked files. Its last
// closes are waited for when the process ends normally.
class Releaser
{
public:
    static Releaser& shared()
    {
        static Releaser releaser;
        return releaser;
    }
    ~Releaser()
    {
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            // Set under the lock, so the worker cannot miss it between testing its condition and
            // going to sleep.
            m_stopping = true;
        }
        m_waiting.notify_one();
        if (m_worker.joinable()) {
            m_worker.join();
        }
    }
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;

    void add(std::vector<UniqueFd> files)
    {
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            for (UniqueFd& file : files) {
                m_files.push_back(std::move(file));
            }
            // The thread starts with the first files; testing under the lock keeps two callers
            // from both starting it.
            if (!m_worker.joinable()) {
                m_worker = std::thread([this] { work(); });
            }
        }
        m_waiting.notify_one();
    }

private:
    Releaser() = default;

    void work()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_waiting.wait(lock, [this] { return m_stopping || !m_files.empty(); });
            // The wait has ended, so an empty queue means m_stopping is set. Files still queued at
            // that time are closed first, one per turn.
            if (m_files.empty()) {
                return;
            }
            UniqueFd file = std::move(m_files.front());
            m_files.pop_front();
            // Closing may take long, so add must not have to wait for it.
            lock.unlock();
            file = UniqueFd(); // the last close: the slow part
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_waiting;
    std::deque<UniqueFd> m_files; // guarded by m_lock
    bool m_stopping = false; // guarded by m_lock
    std::thread m_worker;
};

// Opens a regular file found in `dirFd` without following a link, and
// unlinks it; an invalid descriptor when either step fails.
UniqueFd detachFile(int dirFd, const char* name)
{
    // O_NONBLOCK keeps the open from hanging if the name has become a FIFO with no writer. The
    // type is tested on the open descriptor, as the name may have changed since the caller looked
    // at it.
    UniqueFd file(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info = {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)
        || ::unlinkat(dirFd, name, 0) != 0) {
        return UniqueFd();
    }
    return file;
}

} // namespace

// Takes away the names of large files at once and leaves the slow freeing of their blocks to the
// Releaser: the kernel keeps an unlinked file's data until its last descriptor closes. Failures
// are passed over silently, and a root that is a link is left alone. Each detached file holds a
// descriptor until the worker reaches it, so a low minimumBytes can keep many open.
void releaseLargeFilesLater(const QString& root, qint64 minimumBytes)
{
    std::vector<UniqueFd> detached;
    const QByteArray rootPath = QFile::encodeName(root);
    const auto [parent, name] = splitPath(rootPath);
    struct stat info = {};
    if (::lstat(rootPath.constData(), &info) != 0) {
        return;
    }
    if (S_ISREG(info.st_mode)) {
        if (info.st_size >= minimumBytes) {
            UniqueFd folder(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (folder.get() >= 0) {
                if (UniqueFd file = detachFile(folder.get(), name.constData()); file.get() >= 0) {
                    detached.push_back(std::move(file));
                }
            }
        }
    } else if (S_ISDIR(info.st_mode)) {
        try {
            walkTree(root, [&](const TreeEntry& entry) {
                if (S_ISREG(entry.info.st_mode) && entry.info.st_size >= minimumBytes) {
                    if (UniqueFd file = detachFile(entry.parentFd, entry.name); file.get() >= 0) {
                        detached.push_back(std::move(file));
                    }
                }
                return true;
            });
        } catch (const PlatformError&) {
            // What the walk could not reach is left for the caller's removal.
        }
    }
    // Also reached when the walk threw, so files unlinked up to then are closed by the worker too.
    if (!detached.empty()) {
        Releaser::shared().add(std::move(detached));
    }
}

std::vector<QByteArray> sortedNames(int dirFd, const QString& pathForErrors)
{
    // closedir closes the descriptor it was given, so it gets a duplicate and dirFd stays open for
    // the caller. The two share one read position, which is why the listing is rewound first.
    const int listFd = ::dup(dirFd);
    if (listFd < 0) {
        throwErrno(QStringLiteral("Could not list"), pathForErrors, errno);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listFd), ::closedir);
    if (!dir) {
        const int err = errno;
        ::close(listFd);
        throwErrno(QStringLiteral("Could not list"), pathForErrors, err);
    }
    ::rewinddir(dir.get());
    std::vector<QByteArray> names;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // must be zero before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                throwErrno(QStringLiteral("Could not list"), pathForErrors, errno);
            }
            break;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray readLinkAt(int dirFd, const char* name, const QString& pathForErrors)
{
    QByteArray target(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlinkat(dirFd, name, target.data(), size_t(target.size()));
        if (n < 0) {
            throwErrno(QStringLiteral("Could not read link"), pathForErrors, errno);
        }
        // readlinkat cuts a long target without an error, so a full buffer may be incomplete. A
        // target of exactly 256 bytes fills the first buffer and is returned only after a second
        // read into 512.
        if (n < target.size()) {
            target.truncate(n);
            return target;
        }
        target.resize(target.size() * 2);
    }
}

void walkTree(const QString& root, const TreeVisitor& visit)
{
    const QByteArray rootPath = QFile::encodeName(root);
    // Without O_NOFOLLOW, a root that is a link to a folder is walked, unlike links below it. The
    // root itself is not passed to the visitor.
    UniqueFd dir(::open(rootPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        throwErrno(QStringLiteral("Could not open folder"), root, errno);
    }
    walkFolder(dir.get(), rootPath, QByteArray(), visit);
}

void copyTree(const QString& source, const QString& destination, const ModeOverride& modeFor)
{
    const QByteArray srcPath = QFile::encodeName(source);
    const QByteArray dstPath = QFile::encodeName(destination);
    const auto [srcParent, srcName] = splitPath(srcPath);
    const auto [dstParent, dstName] = splitPath(dstPath);
    if (srcName.isEmpty() || srcName == "." || srcName == ".." || dstName.isEmpty() || dstName == "."
        || dstName == "..") {
        throw PlatformError(QStringLiteral("Cannot copy \"%1\" to \"%2\"").arg(source, destination));
    }
    UniqueFd from(::open(srcParent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (from.get() < 0) {
        throwErrno(QStringLiteral("Could not open folder"), QFile::decodeName(srcParent), errno);
    }
    UniqueFd to(::open(dstParent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (to.get() < 0) {
        throwErrno(QStringLiteral("Could not open folder"), QFile::decodeName(dstParent), errno);
    }
    TaskPool data;
    Copier { modeFor, data }.copyItem(from.get(), srcName.constData(), to.get(), dstName.constData(),
                                      QByteArray(), srcPath, dstPath);
    data.finish();
}

void copyFileData(int sourceFd, int destinationFd, const QString& nameForErrors)
{
    // FICLONE makes the destination share the source's blocks, the whole file at once with no data
    // moved. It needs support from the file system; on any error the loop below does the copy.
    if (::ioctl(destinationFd, FICLONE, sourceFd) == 0) {
        return;
    }
    bool kernelCopy = true;
    for (;;) {
        // With null offsets copy_file_range moves both descriptors' own positions, so a fallback
        // part way goes on where the kernel stopped: after 1 GiB copied, read and write start at 1
        // GiB. For a full copy both descriptors must therefore come in at position 0.
        if (kernelCopy) {
            const ssize_t n
                = ::copy_file_range(sourceFd, nullptr, destinationFd, nullptr, size_t(1) << 30, 0);
            if (n > 0) {
                continue;
            }
            if (n == 0) {
                return;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF
                || errno == EPERM) {
                kernelCopy = false; // this pair of file systems cannot: copy by hand from here
                continue;
            }
            throwErrno(QStringLiteral("Could not copy to"), nameForErrors, errno);
        }
        char buffer[1 << 16];
        const ssize_t n = ::read(sourceFd, buffer, sizeof buffer);
        if (n == 0) {
            return;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno(QStringLiteral("Could not read the source of"), nameForErrors, errno);
        }
        // write may take less than asked: if 4096 of 65536 bytes go out, the next turn sends the
        // remaining 61440 from buffer + 4096.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(destinationFd, buffer + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throwErrno(QStringLiteral("Could not write"), nameForErrors, errno);
            }
            done += w;
        }
    }
}

} // namespace platform
