// ditto: "-x -k ZIP DEST" unpacks a zip archive safely; "SRC DST" copies a
// tree keeping links, permission bits and times.

#include "platform/DiskImageLedger.h"
#include "platform/FileTree.h"
#include "platform/Files.h"
#include "platform/PlatformError.h"
#include "platform/UniqueFd.h"
#include "platform/tools/ParallelUnzip.h"
#include "platform/tools/SafeExtract.h"
#include "platform/tools/ToolSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platformtools {

namespace {

using extract::Kind;
using extract::PlannedEntry;

// Owns one libarchive reader and frees it on every way out. A reader only moves forward through
// the archive, so each of the two passes in unpackZip needs its own.
struct ReadArchive
{
    std::unique_ptr<archive, int (*)(archive*)> handle { archive_read_new(), archive_read_free };
};
// Owns the libarchive writer that creates items on disk. Freeing it also closes it but hides the
// outcome, which is why unpackZip closes it explicitly on success.
struct DiskWriter
{
    std::unique_ptr<archive, int (*)(archive*)> handle { archive_write_disk_new(), archive_write_free };
};

// The hard link test comes first because such an entry can also carry a regular file type. Both
// passes classify entries through this function, so their results can be compared directly.
Kind kindOf(archive_entry* entry)
{
    if (archive_entry_hardlink(entry) != nullptr) {
        return Kind::hardLink;
    }
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
        return Kind::file;
    case AE_IFDIR:
        return Kind::folder;
    case AE_IFLNK:
        return Kind::link;
    default:
        return Kind::special;
    }
}

// Gives an empty target for anything but a symbolic link, which lets the second pass compare
// targets without looking at the kind.
QByteArray linkTargetOf(archive_entry* entry)
{
    const char* target = archive_entry_symlink(entry);
    return target != nullptr ? QByteArray(target) : QByteArray();
}

// Opens the zip archive for reading. Only PKZip is read: the central
// directory carries each entry's type, permission bits and link target.
bool openZip(ReadArchive& reader, const QByteArray& zipPath, QString& error)
{
    // No other format is enabled, so a tar archive, for example, does not open.
    archive_read_support_format_zip(reader.handle.get());
    if (archive_read_open_filename(reader.handle.get(), zipPath.constData(), 1 << 16) != ARCHIVE_OK) {
        // The message belongs to the handle, so it is copied into a QString before the caller's
        // reader is freed.
        error = QString::fromUtf8(archive_error_string(reader.handle.get()));
        return false;
    }
    return true;
}

int failUnpack(const QString& zip, const QString& reason)
{
    // Passing both texts in one arg() call keeps a "%2" inside the archive's name from being taken
    // for a placeholder.
    sayError(QStringLiteral("ditto: %1: %2").arg(zip, reason));
    return 1;
}

// What stood in the destination before the writing began, so that a failed
// unpacking takes away what it wrote and nothing else.
struct Written
{
    std::vector<QByteArray> names; // the destination's entries before
};

Written existingNames(int destinationFd)
{
    Written before;
    try {
        before.names = platform::sortedNames(destinationFd, QString());
    } catch (const platform::PlatformError&) {
        // Unlistable: nothing is taken away but what carries a new name.
    }
    return before;
}

// Folders the archive made read-only must be writable again to be emptied.
void makeFoldersWritable(const QString& root)
{
    try {
        platform::walkTree(root, [](const platform::TreeEntry& entry) {
            if (S_ISDIR(entry.info.st_mode)) {
                ::fchmodat(entry.parentFd, entry.name, 0700, 0);
                return true;
            }
            return false;
        });
    } catch (const platform::PlatformError&) {
        // What stays unreadable stays: the removal does its best.
    }
}

// Removes what a failed unpacking put into the destination: every entry that
// was not there before. (An entry that existed and was written into keeps
// what it holds; a refused unpacking leaves the destination as it found it,
// so a destination it made stays, empty.)
void removeWritten(const QString& destination, const Written& before)
{
    if (::chdir("/") != 0) {
        // Only relative names would suffer, and none are used below.
    }
    ::chmod(QFile::encodeName(destination).constData(), 0700);
    const QByteArray path = QFile::encodeName(destination);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::vector<QByteArray> now;
    try {
        now = platform::sortedNames(fd, destination);
    } catch (const platform::PlatformError&) {
    }
    ::close(fd);
    for (const QByteArray& name : now) {
        if (!std::binary_search(before.names.begin(), before.names.end(), name)) {
            const QString item = destination + QLatin1Char('/') + QFile::decodeName(name);
            makeFoldersWritable(item);
            platform::removeTree(item);
        }
    }
}

// Writes the judged plan (the working folder is the destination). Each
// file may write no more than the archive declared for it, and the disk is
// looked at again as the data goes in, for whatever else fills it meanwhile.
int writePlan(const QString& zip, const QByteArray& zipPath, const std::vector<PlannedEntry>& plan,
              int destinationFd)
{
    constexpr quint64 kRecheckEvery = quint64(8) << 20;
    ReadArchive reader;
    QString error;
    if (!openZip(reader, zipPath, error)) {
        return failUnpack(zip, QStringLiteral("not a readable zip archive (%1)").arg(error));
    }
    DiskWriter writer;
    archive_write_disk_set_options(writer.handle.get(),
                                   ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK
                                       | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                       | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    archive_entry* entry = nullptr;
    size_t index = 0;
    quint64 sinceCheck = 0;
    int rc;
    while ((rc = archive_read_next_header(reader.handle.get(), &entry)) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        if (index >= plan.size() || plan[index].rawName != QByteArray(name ? name : "")
            || plan[index].kind != kindOf(entry) || plan[index].linkTarget != linkTargetOf(entry)) {
            return failUnpack(zip, QStringLiteral("the archive changed while it was read"));
        }
        const PlannedEntry& planned = plan[index++];
        if (planned.path.isEmpty()) {
            continue;
        }
        archive_entry_set_pathname(entry, planned.path.constData());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(writer.handle.get(), entry) < ARCHIVE_WARN) {
            return failUnpack(zip,
                              QStringLiteral("could not write \"%1\" (%2)")
                                  .arg(printable(planned.path),
                                       QString::fromUtf8(archive_error_string(writer.handle.get()))));
        }
        if (planned.kind == Kind::file) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            quint64 written = 0;
            int data;
            while ((data = archive_read_data_block(reader.handle.get(), &block, &size, &offset))
                   == ARCHIVE_OK) {
                written += size;
                sinceCheck += size;
                if (planned.size && written > *planned.size) {
                    return failUnpack(zip,
                                      QStringLiteral("\"%1\" holds more data than the archive declares")
                                          .arg(printable(planned.path)));
                }
                if (sinceCheck >= kRecheckEvery) {
                    sinceCheck = 0;
                    const auto room = extract::diskRoom(destinationFd);
                    if (room && !room->fits(size)) {
                        return failUnpack(zip, extract::notEnoughSpace(size, *room));
                    }
                }
                if (archive_write_data_block(writer.handle.get(), block, size, offset) < ARCHIVE_WARN) {
                    return failUnpack(zip,
                                      QStringLiteral("could not write \"%1\" (%2)")
                                          .arg(printable(planned.path),
                                               QString::fromUtf8(archive_error_string(writer.handle.get()))));
                }
            }
            if (data != ARCHIVE_EOF) {
                return failUnpack(zip,
                                  QStringLiteral("could not read \"%1\" (%2)")
                                      .arg(printable(planned.path),
                                           QString::fromUtf8(archive_error_string(reader.handle.get()))));
            }
        }
        if (archive_write_finish_entry(writer.handle.get()) < ARCHIVE_WARN) {
            return failUnpack(zip,
                              QStringLiteral("could not finish \"%1\" (%2)")
                                  .arg(printable(planned.path),
                                       QString::fromUtf8(archive_error_string(writer.handle.get()))));
        }
    }
    if (rc != ARCHIVE_EOF || index != plan.size()) {
        return failUnpack(zip,
                          QStringLiteral("damaged archive (%1)")
                              .arg(QString::fromUtf8(archive_error_string(reader.handle.get()))));
    }
    // Folder permission bits are applied here, after their contents.
    if (archive_write_close(writer.handle.get()) != ARCHIVE_OK) {
        return failUnpack(zip, QString::fromUtf8(archive_error_string(writer.handle.get())));
    }
    return 0;
}

// The whole archive is read and judged before anything is written; then it
// is read again and written, each entry checked to be the one judged.
int unpackZip(const QString& zip, const QString& destination)
{
    // Absolute: the writing pass runs inside the destination.
    const QByteArray zipPath = QFile::encodeName(QFileInfo(zip).absoluteFilePath());
    if (!QDir().mkpath(destination)) {
        return failUnpack(zip, QStringLiteral("could not create \"%1\"").arg(destination));
    }
    const int destinationFd
        = ::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (destinationFd < 0) {
        return failUnpack(zip,
                          QStringLiteral("could not open \"%1\": %2")
                              .arg(destination, QString::fromUtf8(std::strerror(errno))));
    }
    const platform::UniqueFd closer(destinationFd);

    std::vector<PlannedEntry> plan;
    std::vector<unzip::EntryMetadata> metadata;
    {
        ReadArchive reader;
        QString error;
        if (!openZip(reader, zipPath, error)) {
            return failUnpack(zip, QStringLiteral("not a readable zip archive (%1)").arg(error));
        }
        archive_entry* entry = nullptr;
        int rc;
        while ((rc = archive_read_next_header(reader.handle.get(), &entry)) == ARCHIVE_OK) {
            const char* name = archive_entry_pathname(entry);
            PlannedEntry planned { QByteArray(name ? name : ""), kindOf(entry), linkTargetOf(entry), {}, {} };
            if (planned.kind == Kind::file && archive_entry_size_is_set(entry) != 0) {
                planned.size = quint64(std::max<la_int64_t>(0, archive_entry_size(entry)));
            }
            plan.push_back(std::move(planned));
            unzip::EntryMetadata row;
            row.mode = mode_t(archive_entry_perm(entry) & 0777);
            if (archive_entry_atime_is_set(entry) != 0) {
                row.accessed = timespec { archive_entry_atime(entry), archive_entry_atime_nsec(entry) };
            }
            if (archive_entry_mtime_is_set(entry) != 0) {
                row.modified = timespec { archive_entry_mtime(entry), archive_entry_mtime_nsec(entry) };
            }
            metadata.push_back(row);
        }
        if (rc != ARCHIVE_EOF) {
            return failUnpack(zip,
                              QStringLiteral("damaged archive (%1)")
                                  .arg(QString::fromUtf8(archive_error_string(reader.handle.get()))));
        }
    }
    if (const QString refusal = extract::checkPlan(plan, destinationFd); !refusal.isEmpty()) {
        return failUnpack(zip, refusal + QStringLiteral("; nothing was extracted"));
    }
    // Never fill the disk: what the archive declares must fit before the
    // first byte is written, and the writing below holds it to that.
    const auto room = extract::diskRoom(destinationFd);
    const quint64 needed = extract::plannedBytes(plan);
    if (room && !room->fits(needed)) {
        return failUnpack(zip,
                          extract::notEnoughSpace(needed, *room) + QStringLiteral("; nothing was extracted"));
    }

    // archive_write_disk resolves names against the working folder.
    if (::fchdir(destinationFd) != 0) {
        return failUnpack(zip, QStringLiteral("could not enter \"%1\"").arg(destination));
    }
    const Written before = existingNames(destinationFd);
    int status = 0;
    // Into an empty destination the entries are written on several threads
    // when the archive allows (see ParallelUnzip.h); else one by one.
    const unzip::Outcome parallel = before.names.empty()
        ? unzip::writeInParallel(zipPath, plan, metadata, destinationFd)
        : unzip::Outcome {};
    if (parallel.applicable) {
        status = parallel.error.isEmpty() ? 0 : failUnpack(zip, parallel.error);
    } else {
        status = writePlan(zip, zipPath, plan, destinationFd);
    }
    if (status != 0) {
        removeWritten(destination, before);
    }
    return status;
}

// A copy out of an attached disk image gets the permission bits the image
// holds, not the read-only bits of the folder standing in for the volume.
platform::ModeOverride imageModes(const QString& source)
{
    char resolved[PATH_MAX];
    // Links are resolved because an attach records its mount point in resolved form. A source that
    // cannot be resolved gets no override.
    if (::realpath(QFile::encodeName(source).constData(), resolved) == nullptr) {
        return {};
    }
    const QString real = QFile::decodeName(resolved);
    const auto attachment = platform::DiskImageLedger::containing(real);
    if (!attachment) {
        return {};
    }
    // With the mount point "/mnt/img" and the source "/mnt/img/App.app" this leaves "/App.app",
    // and the loop makes it "App.app", the form in which the modes are keyed. The mount point
    // itself gives an empty path, the key of the volume's root.
    QByteArray below = QFile::encodeName(real.mid(attachment->mountPoint.size()));
    while (below.startsWith('/')) {
        below.remove(0, 1);
    }
    // Shared ownership keeps the map alive after this function returns and spares copies of the
    // callback a map of their own.
    auto modes = std::make_shared<platform::DiskImageLedger::Modes>(
        platform::DiskImageLedger::recordedModes(attachment->mountPoint));
    // The relative path counts from the copied source and is empty for the source itself:
    // "Contents" below "App.app" is looked up as "App.app/Contents".
    return [modes, below](const QByteArray& relative) -> std::optional<mode_t> {
        QByteArray path = below;
        if (!relative.isEmpty()) {
            path = path.isEmpty() ? relative : path + '/' + relative;
        }
        const auto found = modes->find(path);
        if (found == modes->end()) {
            // Symbolic links end here, as the attach records bits for files and folders only.
            return std::nullopt;
        }
        // A program the image holds as 0755 lies on disk as 0555 while attached; this gives back
        // 0755.
        return mode_t(found->second);
    };
}

} // namespace

// Returns 2 for a wrong command line, and 1 when unpacking or copying fails.
int dittoMain(const QStringList& args)
{
    bool extractMode = false;
    bool pkzip = false;
    QStringList paths;
    for (const QString& arg : args) {
        if (arg == QLatin1String("-x")) {
            extractMode = true;
        } else if (arg == QLatin1String("-k")) {
            pkzip = true;
        } else if (arg == QLatin1String("-xk") || arg == QLatin1String("-kx")) {
            extractMode = pkzip = true;
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            sayError(QStringLiteral("ditto: unsupported option %1").arg(arg));
            return 2;
        } else {
            paths.append(arg);
        }
    }
    // "-x" and "-k" must come together or not at all, as zip is the only archive format handled.
    if (paths.size() != 2 || extractMode != pkzip) {
        sayError(
            QStringLiteral("Usage: ditto -x -k archive.zip destination\n       ditto source destination"));
        return 2;
    }
    if (extractMode) {
        return unpackZip(paths[0], paths[1]);
    }
    struct stat info = {};
    // lstat looks at a link itself, so a source that is a dangling link still counts as existing.
    if (::lstat(QFile::encodeName(paths[0]).constData(), &info) != 0) {
        sayError(QStringLiteral("ditto: %1: No such file or directory").arg(paths[0]));
        return 1;
    }
    try {
        // Only the folders above the destination are made here: for "/a/b/App.app" that is "/a/b",
        // and the last part is left to the copy.
        const QString parent = QFileInfo(paths[1]).absolutePath();
        if (!QDir().mkpath(parent)) {
            throw platform::PlatformError(QStringLiteral("could not create \"%1\"").arg(parent));
        }
        // The recorded modes are looked up before the copy starts, and inside the try block, so a
        // PlatformError from either step is reported in the same way.
        platform::copyTree(paths[0], paths[1], imageModes(paths[0]));
    } catch (const platform::PlatformError& error) {
        sayError(QStringLiteral("ditto: ") + error.message());
        return 1;
    }
    return 0;
}

} // namespace platformtools
