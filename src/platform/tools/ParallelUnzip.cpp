/*
 * Unpacks a checked zip plan below a destination folder, reading and writing the file entries on
 * up to eight threads. writeInParallel first proves, without writing, that the kernel and the
 * archive suit this way; Writer::run then makes the folders, the files, the links and at last the
 * folders' final modes and times, and each stage relies on the one before. A plan position is also
 * the archive index and the metadata row, so the three must stay in the same order. Only the file
 * stage is threaded: workers claim positions from one atomic counter and share a byte count and
 * the failure record.
 */
#include "platform/tools/ParallelUnzip.h"

#include "platform/TaskPool.h"
#include "platform/UniqueFd.h"
#include "platform/tools/ToolSupport.h"

#include <QSet>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <zip.h>

namespace platformtools::unzip {

namespace {

using extract::Kind;
using extract::PlannedEntry;

// Counted over all threads together, not per file, so many small files trigger the check of free
// space as surely as one large file.
constexpr quint64 kRecheckEvery = quint64(8) << 20;
// Each worker allocates one buffer of this size and reuses it for every file it writes. It must
// stay below kRecheckEvery, so that one read crosses at most one check boundary.
constexpr size_t kBufferBytes = size_t(1) << 20;
// Measured on 15 cores: 500 MB in 400 files takes 0.36 s on 2 threads, 0.20 s
// on 4 and 0.12 s on 8, no less on 15; in 40,000 files 1.6 s, 1.0 to 1.2 s and
// 1.1 s, and 1.3 s on 15, where the folder locks and every thread's own
// reading of the central directory cost more than the threads bring.
constexpr size_t kMostWorkers = 8;

struct ZipDeleter
{
    // zip_discard frees the archive without trying to write anything back, and unlike zip_close it
    // cannot fail and leave the handle open.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDeleter>;

struct ZipFileCloser
{
    // An entry must be closed before its archive is discarded; writeFile keeps this order, as its
    // ZipFile ends with the call while the archive lives on in writeFiles.
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Yields null when the archive cannot be opened; the error code is dropped, so callers can only
// test the pointer.
ZipArchive openArchive(const QByteArray& zipPath)
{
    int error = 0;
    return ZipArchive(zip_open(zipPath.constData(), ZIP_RDONLY, &error));
}

// Opens `path` below the destination, refusing every symbolic link on the
// way and any climb out of it. "" is the destination itself.
int openBeneath(int rootFd, const QByteArray& path, int flags, mode_t mode = 0)
{
    // Zeroed first because openat2 rejects a call with unknown bits set.
    struct open_how how = {};
    how.flags = std::uint64_t(flags | O_CLOEXEC | O_NOFOLLOW);
    // openat2, unlike open, fails with EINVAL when a mode is given without O_CREAT, so the mode is
    // dropped for plain opens.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // An empty path would fail with ENOENT, hence ".". The result is a descriptor the caller must
    // own, or -1 with the reason in errno.
    return int(::syscall(SYS_openat2, rootFd, path.isEmpty() ? "." : path.constData(), &how, sizeof how));
}

// Parts a clean path at its last slash: "a/b/c" gives ("a/b", "c"), and "c" gives ("", "c"), where
// the empty parent is the destination in openBeneath's terms.
std::pair<QByteArray, QByteArray> split(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? std::make_pair(QByteArray(), path)
                     : std::make_pair(path.left(slash), path.mid(slash + 1));
}

QString systemError(int err)
{
    return QString::fromUtf8(std::strerror(err));
}

void setTimes(int fd, const EntryMetadata& metadata)
{
    // UTIME_OMIT leaves a time as it is. With only a modified time given, both times take it; with
    // only an accessed time, the modification time stays untouched; with neither, nothing changes.
    const struct timespec omit = { 0, UTIME_OMIT };
    const struct timespec times[2]
        = { metadata.accessed.value_or(metadata.modified.value_or(omit)), metadata.modified.value_or(omit) };
    ::futimens(fd, times); // best effort, as any unpacking tool
}

// The earliest failure by plan position, so the message does not depend on
// which thread got there first.
class FirstFailure
{
public:
    // Keeps the reason with the lowest index: after failures at 7, 3 and 9, the one at 3 remains.
    // An empty m_reason means that nothing is recorded yet, so callers must pass a reason that is
    // not empty.
    void record(size_t index, const QString& reason)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (m_reason.isEmpty() || index < m_index) {
            m_index = index;
            m_reason = reason;
        }
        // Set while the lock is held, so a thread that sees failed() and then calls reason() waits
        // for the lock and finds the text in place.
        m_failed = true;
    }
    bool failed() const { return m_failed; }
    QString reason() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_reason;
    }

private:
    mutable std::mutex m_lock;
    // Means something only once m_reason is filled; its starting 0 is not a recorded position.
    size_t m_index = 0;
    QString m_reason; // guarded by m_lock
    // Atomic so that workers can ask before each file without taking the lock.
    std::atomic<bool> m_failed = false;
};

// Holds references to the path, plan and metadata, which must outlive it and stay unchanged while
// it runs. The folder containers have no lock: the calling thread fills them before the workers
// start and reads them after they are joined. While workers run, they change only m_sinceCheck,
// m_failure and the counter passed to them.
class Writer
{
public:
    Writer(const QByteArray& zipPath, const std::vector<PlannedEntry>& plan,
           const std::vector<EntryMetadata>& metadata, int rootFd)
        : m_zipPath(zipPath)
        , m_plan(plan)
        , m_metadata(metadata)
        , m_rootFd(rootFd)
    {
    }

    // Compares the plan with what libzip sees, entry by entry, and writes nothing. writeFile later
    // opens entries by plan index alone, so a differing count or order would put one entry's data
    // under another's name.
    bool applicable(zip_t* archive) const
    {
        if (zip_get_num_entries(archive, 0) != zip_int64_t(m_plan.size())) {
            return false;
        }
        QSet<QByteArray> paths;
        for (size_t index = 0; index < m_plan.size(); ++index) {
            const PlannedEntry& entry = m_plan[index];
            if (entry.kind != Kind::file && entry.kind != Kind::folder && entry.kind != Kind::link) {
                return false;
            }
            // The raw flag asks for the name's bytes as stored; libzip would otherwise convert
            // them to UTF-8 and they might not match rawName.
            const char* name = zip_get_name(archive, zip_uint64_t(index), ZIP_FL_ENC_RAW);
            if (name == nullptr || entry.rawName != QByteArray(name)) {
                return false;
            }
            // An empty path stands for the destination itself, so several such entries do not
            // count as duplicates.
            if (entry.path.isEmpty()) {
                continue;
            }
            if (paths.contains(entry.path)) {
                return false;
            }
            // Folders and links are entered too, so a file that shares its path with either is
            // refused here rather than failing halfway through at O_EXCL or mkdirat.
            paths.insert(entry.path);
            if (entry.kind != Kind::file) {
                continue;
            }
            zip_stat_t stat;
            zip_stat_init(&stat);
            // libzip fills in only the fields flagged in stat.valid, so each flag is tested before
            // its value counts. A size is compared only when the plan holds one.
            if (zip_stat_index(archive, zip_uint64_t(index), 0, &stat) != 0
                || (stat.valid & ZIP_STAT_COMP_METHOD) == 0
                || zip_compression_method_supported(stat.comp_method, 0) == 0
                || ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE)
                || (entry.size && ((stat.valid & ZIP_STAT_SIZE) == 0 || stat.size != *entry.size))) {
                return false;
            }
        }
        return true;
    }

    // Returns an empty string on success, else the first stage's error. A failed stage ends the
    // run and leaves what was already written in place.
    QString run()
    {
        if (const QString error = makeFolders(); !error.isEmpty()) {
            return error;
        }
        // Creating a file locks its folder, so the threads take the folders
        // in turn rather than all filling one folder after the other (the
        // order an archive lists them in).
        std::map<QByteArray, std::vector<size_t>> byFolder;
        size_t fileCount = 0;
        for (size_t index = 0; index < m_plan.size(); ++index) {
            if (m_plan[index].kind == Kind::file && !m_plan[index].path.isEmpty()) {
                byFolder[split(m_plan[index].path).first].push_back(index);
                ++fileCount;
            }
        }
        std::vector<size_t> files;
        files.reserve(fileCount);
        // Takes the first file of each folder, then the second of each, and so on. With folder a
        // holding 0, 1, 2 and folder b holding 3, the order becomes 0, 3, 1, 2. With no files the
        // loop does not run.
        for (size_t round = 0; files.size() < fileCount; ++round) {
            for (const auto& [folder, indices] : byFolder) {
                if (round < indices.size()) {
                    files.push_back(indices[round]);
                }
            }
        }
        const unsigned workers = unsigned(std::min<size_t>(
            { kMostWorkers, platform::TaskPool::machineWorkers(), std::max<size_t>(1, files.size()) }));
        std::atomic<size_t> next = 0;
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < workers; ++i) {
            // The lambda borrows files and next from this frame, so every thread must be joined
            // before run returns.
            threads.emplace_back([&] { writeFiles(files, next); });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Read after the joins, when no worker can still replace the reason with that of an
        // earlier entry.
        if (m_failure.failed()) {
            return m_failure.reason();
        }
        if (const QString error = makeLinks(); !error.isEmpty()) {
            return error;
        }
        return finishFolders();
    }

private:
    // Every folder, the archive's own and the ones its names imply, made
    // writable for now; their own bits come last, once they are filled.
    QString makeFolders()
    {
        // umask can only be read by setting it, so it is set to 0 and put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        for (size_t index = 0; index < m_plan.size(); ++index) {
            const PlannedEntry& entry = m_plan[index];
            if (entry.path.isEmpty()) {
                continue;
            }
            // A file "a/b/c.txt" asks for "a/b", which covers archives that never list their
            // folders.
            const QByteArray folder = entry.kind == Kind::folder ? entry.path : split(entry.path).first;
            if (const QString error = makeFolder(folder, mask); !error.isEmpty()) {
                return error;
            }
            // Recorded even if the folder was already made for an earlier entry, so a folder
            // listed after its contents still gets its own mode and times. The pointer leads into
            // m_metadata.
            if (entry.kind == Kind::folder) {
                m_folderMetadata[entry.path] = &m_metadata[index];
            }
        }
        return {};
    }

    // Makes missing parents first by recursion, which ends at the destination or at a folder this
    // run has made. A folder that exists without being in m_folders makes mkdirat fail and ends
    // the run.
    QString makeFolder(const QByteArray& path, mode_t mask)
    {
        if (path.isEmpty() || m_folders.contains(path)) {
            return {};
        }
        const auto [parent, name] = split(path);
        if (const QString error = makeFolder(parent, mask); !error.isEmpty()) {
            return error;
        }
        const platform::UniqueFd parentFd(openBeneath(m_rootFd, parent, O_RDONLY | O_DIRECTORY));
        // Created by a single name relative to the opened parent, so mkdirat itself resolves no
        // longer path. Mode 0700 lets the run fill a folder whose final mode forbids writing, such
        // as 0555.
        if (parentFd.get() < 0 || ::mkdirat(parentFd.get(), name.constData(), 0700) != 0) {
            return QStringLiteral("could not write \"%1\" (%2)").arg(printable(path), systemError(errno));
        }
        m_folders.insert(path);
        // The mode for a folder without an entry of its own: a mask of 022 gives 0755. It is
        // stored for every folder, and finishFolders prefers the archive's mode where there is
        // one.
        m_implicitMode[path] = 0777 & ~mask;
        return {};
    }

    void writeFiles(const std::vector<size_t>& files, std::atomic<size_t>& next)
    {
        // Each worker has its own handle because a zip_t must not be used by several threads at
        // once.
        const ZipArchive archive = openArchive(m_zipPath);
        std::vector<char> buffer(kBufferBytes);
        for (;;) {
            // Hands each position to exactly one worker. After a failure the others finish the
            // file they are on and stop at their next claim.
            const size_t at = next.fetch_add(1);
            if (at >= files.size() || m_failure.failed()) {
                return;
            }
            const size_t index = files[at];
            // Tested only after a position is claimed, so the failure has a plan index to be
            // ranked by.
            if (!archive) {
                m_failure.record(index, QStringLiteral("not a readable zip archive"));
                return;
            }
            if (const QString error = writeFile(archive.get(), index, buffer); !error.isEmpty()) {
                m_failure.record(index, error);
                return;
            }
        }
    }

    QString writeFile(zip_t* archive, size_t index, std::vector<char>& buffer)
    {
        const PlannedEntry& entry = m_plan[index];
        const QString shown = printable(entry.path);
        // O_EXCL refuses anything already standing at the path. The file stays private at 0600
        // until its content is complete.
        const platform::UniqueFd out(openBeneath(m_rootFd, entry.path, O_WRONLY | O_CREAT | O_EXCL, 0600));
        if (out.get() < 0) {
            return QStringLiteral("could not write \"%1\" (%2)").arg(shown, systemError(errno));
        }
        const ZipFile in(zip_fopen_index(archive, zip_uint64_t(index), 0));
        if (!in) {
            return QStringLiteral("could not read \"%1\" (%2)")
                .arg(shown, QString::fromUtf8(zip_strerror(archive)));
        }
        quint64 written = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
            if (n < 0) {
                return QStringLiteral("could not read \"%1\" (%2)")
                    .arg(shown, QString::fromUtf8(zip_file_strerror(in.get())));
            }
            if (n == 0) {
                break;
            }
            written += quint64(n);
            // Checked before the buffer is written, so the surplus never reaches the disk.
            if (entry.size && written > *entry.size) {
                return QStringLiteral("\"%1\" holds more data than the archive declares").arg(shown);
            }
            const quint64 before = m_sinceCheck.fetch_add(quint64(n));
            // True when this read crosses a multiple of 8 MiB (8,388,608). From 8,000,000, a read
            // of 1,048,576 ends at 9,048,576, and the quotient goes from 0 to 1. fetch_add gives
            // each thread its own stretch of the count, so exactly one thread checks at each
            // boundary.
            if ((before + quint64(n)) / kRecheckEvery != before / kRecheckEvery) {
                const auto room = extract::diskRoom(m_rootFd);
                // If the file system cannot be asked, room is empty and writing goes on.
                if (room && !room->fits(quint64(n))) {
                    return extract::notEnoughSpace(quint64(n), *room);
                }
            }
            // write may take fewer bytes than offered, so the rest is offered again from done; an
            // interrupted call is simply repeated.
            for (zip_int64_t done = 0; done < n;) {
                const ssize_t w = ::write(out.get(), buffer.data() + done, size_t(n - done));
                if (w < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    return QStringLiteral("could not write \"%1\" (%2)").arg(shown, systemError(errno));
                }
                done += w;
            }
        }
        // Set by fchmod rather than at creation, because the umask would take bits away from a
        // creation mode.
        if (::fchmod(out.get(), m_metadata[index].mode) != 0) {
            return QStringLiteral("could not write \"%1\" (%2)").arg(shown, systemError(errno));
        }
        // Must follow the last write, which would move the modification time again.
        setTimes(out.get(), m_metadata[index]);
        return {};
    }

    // Runs once no more files are to be written, since openBeneath refuses any path that leads
    // through a link. The target is stored as the plan gives it.
    QString makeLinks()
    {
        for (size_t index = 0; index < m_plan.size(); ++index) {
            const PlannedEntry& entry = m_plan[index];
            if (entry.kind != Kind::link) {
                continue;
            }
            const auto [parent, name] = split(entry.path);
            const platform::UniqueFd parentFd(openBeneath(m_rootFd, parent, O_RDONLY | O_DIRECTORY));
            if (parentFd.get() < 0
                || ::symlinkat(entry.linkTarget.constData(), parentFd.get(), name.constData()) != 0) {
                return QStringLiteral("could not write \"%1\" (%2)")
                    .arg(printable(entry.path), systemError(errno));
            }
            const EntryMetadata& metadata = m_metadata[index];
            // The link is named through its parent because openBeneath will not open a link, which
            // rules out setTimes; AT_SYMLINK_NOFOLLOW then dates the link and not its target. A
            // failure here is ignored.
            const struct timespec omit = { 0, UTIME_OMIT };
            const struct timespec times[2] = { metadata.accessed.value_or(metadata.modified.value_or(omit)),
                                               metadata.modified.value_or(omit) };
            ::utimensat(parentFd.get(), name.constData(), times, AT_SYMLINK_NOFOLLOW);
        }
        return {};
    }

    // Deepest first, so a folder that becomes read-only is already full.
    QString finishFolders()
    {
        std::vector<QByteArray> folders(m_folders.begin(), m_folders.end());
        std::sort(folders.begin(), folders.end(), [](const QByteArray& a, const QByteArray& b) {
            // "a/b/c" counts 2 and "a" counts 0, so children come before parents. The order also
            // matters for access: a parent that lost its search permission first would bar the way
            // to its children.
            const auto depth = [](const QByteArray& path) { return path.count('/'); };
            return depth(a) != depth(b) ? depth(a) > depth(b) : a < b;
        });
        for (const QByteArray& folder : folders) {
            const platform::UniqueFd fd(openBeneath(m_rootFd, folder, O_RDONLY | O_DIRECTORY));
            const auto found = m_folderMetadata.find(folder);
            const mode_t mode
                = found != m_folderMetadata.end() ? found->second->mode : m_implicitMode[folder];
            if (fd.get() < 0 || ::fchmod(fd.get(), mode) != 0) {
                return QStringLiteral("could not finish \"%1\" (%2)")
                    .arg(printable(folder), systemError(errno));
            }
            // Times come last of all, as making files and links inside a folder changes its
            // modification time. Folders without an entry keep the times they have.
            if (found != m_folderMetadata.end()) {
                setTimes(fd.get(), *found->second);
            }
        }
        return {};
    }

    const QByteArray& m_zipPath;
    const std::vector<PlannedEntry>& m_plan;
    const std::vector<EntryMetadata>& m_metadata;
    const int m_rootFd;
    // The folders made by this run. The destination is never among them, so its mode and times are
    // not set here.
    QSet<QByteArray> m_folders;
    std::map<QByteArray, mode_t> m_implicitMode;
    std::map<QByteArray, const EntryMetadata*> m_folderMetadata;
    // Bytes read by all workers since the start; it is never reset, as only the crossing of a
    // multiple matters.
    std::atomic<quint64> m_sinceCheck = 0;
    FirstFailure m_failure;
};

} // namespace

Outcome writeInParallel(const QByteArray& zipPath, const std::vector<PlannedEntry>& plan,
                        const std::vector<EntryMetadata>& metadata, int destinationFd)
{
    // Starts as not applicable with no error, and each early return below hands it back like that
    // before anything is written.
    Outcome outcome;
    if (metadata.size() != plan.size()) {
        return outcome;
    }
    // The kernel must be able to refuse links while it resolves a path.
    const platform::UniqueFd probe(openBeneath(destinationFd, QByteArray(), O_RDONLY | O_DIRECTORY));
    // A kernel without openat2 answers ENOSYS here, so this shows up before the first write.
    if (probe.get() < 0) {
        return outcome;
    }
    // Every thread opens the archive for itself, and libzip turns each
    // entry's DOS time into a time with mktime, which takes glibc's one
    // time-zone lock and, without TZ, looks at /etc/localtime every time:
    // threads that open a 40,000-entry archive at once wait for each other
    // for seconds. libzip's times are never used (every time written comes
    // from the plan's reading), so a fixed zone changes nothing written.
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // Serves only the comparison on this thread; the workers open their own handles from zipPath.
    const ZipArchive archive = openArchive(zipPath);
    Writer writer(zipPath, plan, metadata, destinationFd);
    if (!archive || !writer.applicable(archive.get())) {
        return outcome;
    }
    // Set before the run, so a failure while writing is reported as an error and not as a reason
    // to choose the other writer.
    outcome.applicable = true;
    outcome.error = writer.run();
    return outcome;
}

} // namespace platformtools::unzip
