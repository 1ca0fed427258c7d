/*
 * Builds zip archives from lists of entries, reads them back into the same form and flattens a
 * folder tree into a map that two runs can compare. Archive bytes go through libarchive, except
 * that modes it will not write are patched into the finished file afterwards. The writing helpers
 * stop at the first failed ASSERT, which ends the helper but not the calling test. The reading
 * helpers return a value, so they record a failure and hand back what they have.
 */
#include "DeltaTestSupport.h"

#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <archive.h>
#include <archive_entry.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>

namespace deltatest {

namespace {

// archive_free serves readers and writers alike and closes an archive that is still open, so an
// early return from a failed ASSERT leaks nothing.
struct ArchiveDeleter
{
    void operator()(archive* a) const { archive_free(a); }
};
struct EntryDeleter
{
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

} // namespace

void writeZip(const QString& path, const std::vector<ArchiveEntry>& entries)
{
    const std::unique_ptr<archive, ArchiveDeleter> writer(archive_write_new());
    ASSERT_EQ(archive_write_set_format_zip(writer.get()), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(writer.get(), QFile::encodeName(path).constData()), ARCHIVE_OK)
        << archive_error_string(writer.get());
    for (const ArchiveEntry& item : entries) {
        const std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), item.name.toUtf8().constData());
        archive_entry_set_perm(entry.get(), mode_t(item.perms));
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        switch (item.type) {
        case ArchiveEntry::Type::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // libarchive needs the size before the header is written, and data beyond the declared
            // size is cut off.
            archive_entry_set_size(entry.get(), item.data.size());
            break;
        case ArchiveEntry::Type::Folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case ArchiveEntry::Type::Symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), item.target.toUtf8().constData());
            break;
        case ArchiveEntry::Type::Hardlink:
            // A hard link is a regular file by type with a link name beside it. Bytes in item.data
            // are not written for it, as the data step below takes only File entries.
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), item.target.toUtf8().constData());
            break;
        case ArchiveEntry::Type::CharDevice:
            // libarchive will not write a device into a zip: an empty file
            // whose mode is turned into a device's below.
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), 0);
            break;
        }
        // libarchive's codes fall as they get worse (OK is 0, the others negative), so this admits
        // OK and WARN and stops on FAILED or FATAL.
        ASSERT_GE(archive_write_header(writer.get(), entry.get()), ARCHIVE_WARN)
            << item.name.toStdString() << ": " << archive_error_string(writer.get());
        if (item.type == ArchiveEntry::Type::File && !item.data.isEmpty()) {
            ASSERT_EQ(archive_write_data(writer.get(), item.data.constData(), size_t(item.data.size())),
                      item.data.size());
        }
    }
    // Closing writes the central directory, which setUnixMode searches, so the patching below
    // cannot come earlier.
    ASSERT_EQ(archive_write_close(writer.get()), ARCHIVE_OK) << archive_error_string(writer.get());
    for (const ArchiveEntry& item : entries) {
        if (item.type == ArchiveEntry::Type::CharDevice) {
            setUnixMode(path, item.name, S_IFCHR | mode_t(item.perms));
        }
    }
}

// Patches the whole file in memory and writes it back at the same length. Every central header
// with this name is changed, so duplicates all get the mode.
void setUnixMode(const QString& path, const QString& name, unsigned mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const QByteArray wanted = name.toUtf8();
    // Zip numbers are little-endian: bytes 2C 01 give 0x012C, 300. The uchar casts keep bytes
    // above 0x7F from turning negative.
    const auto u16
        = [&](qsizetype at) { return unsigned(uchar(bytes[at])) | unsigned(uchar(bytes[at + 1])) << 8; };
    bool found = false;
    // Central directory headers: "PK\1\2", name length at 28, external
    // attributes (the Unix mode in their upper half) at 38, the name at 46.
    for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 4)) {
        if (bytes.mid(at + 46, u16(at + 28)) == wanted) {
            // A character device with 0644 is 0x21A4, which gives 0x21A40000 and is stored as 00
            // 00 A4 21. The lower half of the attributes is cleared.
            const quint32 attributes = quint32(mode) << 16;
            for (int i = 0; i < 4; ++i) {
                bytes[at + 38 + i] = char((attributes >> (8 * i)) & 0xFF);
            }
            found = true;
        }
    }
    ASSERT_TRUE(found) << name.toStdString();
    // readAll left the position at the end. As the length is unchanged, writing from the start
    // replaces the old bytes exactly.
    file.seek(0);
    file.write(bytes);
}

std::vector<ArchiveEntry> readZip(const QString& path)
{
    std::vector<ArchiveEntry> entries;
    const std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), 65536) != ARCHIVE_OK) {
        ADD_FAILURE() << "cannot open " << path.toStdString() << ": " << archive_error_string(reader.get());
        return entries;
    }
    // The reader owns this entry and reuses it for the next header, so the loop copies out what it
    // needs and never frees it.
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        ArchiveEntry item;
        item.name = QString::fromUtf8(archive_entry_pathname(entry));
        item.perms = int(archive_entry_perm(entry));
        switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
            item.type = ArchiveEntry::Type::Folder;
            break;
        case AE_IFLNK:
            item.type = ArchiveEntry::Type::Symlink;
            item.target = QString::fromUtf8(archive_entry_symlink(entry));
            break;
        // Hard links and devices land here too, so they come back as File and do not equal the
        // entry given to writeZip.
        default: {
            item.type = ArchiveEntry::Type::File;
            char buffer[65536];
            for (;;) {
                // A file of 150000 bytes arrives as 65536, 65536 and 18928, then 0 ends it. A
                // negative count is a read error: it fails the test, but the bytes read so far are
                // kept.
                const la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
                if (n <= 0) {
                    EXPECT_EQ(n, 0) << archive_error_string(reader.get());
                    break;
                }
                item.data.append(buffer, n);
            }
        }
        }
        entries.push_back(item);
    }
    return entries;
}

Tree snapshot(const QString& root, bool withFolders)
{
    Tree tree;
    namespace fs = std::filesystem;
    // Relative paths are cut by length, so root must have no trailing slash: with "/t/app",
    // "/t/app/Contents/x" loses 7 characters and becomes "Contents/x".
    const fs::path base(QFile::encodeName(root).toStdString());
    std::error_code ec;
    // The iterator does not follow links, so a link to a folder is recorded but not entered. An
    // error ends the walk without throwing and is reported after the loop.
    for (auto it = fs::recursive_directory_iterator(base, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Not fs::relative: it resolves links.
        const QString relative = QFile::decodeName(
            QByteArray::fromStdString(it->path().string().substr(base.string().size() + 1)));
        struct stat st = {};
        if (::lstat(it->path().c_str(), &st) != 0) {
            ADD_FAILURE() << "lstat " << it->path();
            continue;
        }
        TreeItem item;
        item.perms = int(st.st_mode & 07777);
        if (S_ISLNK(st.st_mode)) {
            item.kind = 'l';
            // The mode of a link itself differs between systems, so it is left out of the
            // comparison.
            item.perms = 0;
            std::error_code linkError;
            item.data = QByteArray::fromStdString(fs::read_symlink(it->path(), linkError).string());
        } else if (S_ISDIR(st.st_mode)) {
            if (!withFolders) {
                // Only the record is skipped; the walk still enters the folder. An empty folder
                // therefore leaves no trace unless withFolders is set.
                continue;
            }
            item.kind = 'd';
        } else {
            QFile file(QFile::decodeName(QByteArray::fromStdString(it->path().string())));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << it->path();
            item.data = file.readAll();
        }
        tree[relative] = item;
    }
    EXPECT_FALSE(ec) << ec.message() << " in " << root.toStdString();
    return tree;
}

std::string describe(const Tree& tree)
{
    std::ostringstream out;
    for (const auto& [path, item] : tree) {
        // The mode prints in octal, as in "  f 755 Contents/run (12 bytes)". std::oct stays in
        // force, so std::dec has to restore decimal before the size.
        out << "  " << item.kind << ' ' << std::oct << item.perms << std::dec << ' ' << path.toStdString();
        if (item.kind == 'l') {
            out << " -> " << item.data.toStdString();
        } else if (item.kind == 'f') {
            out << " (" << item.data.size() << " bytes)";
        }
        out << '\n';
    }
    return out.str();
}

QStringList temporaryItems(const QString& prefix)
{
    return QDir(platform::temporaryDirectory())
        .entryList({ prefix + QLatin1Char('*') }, QDir::AllEntries | QDir::Hidden | QDir::System);
}

} // namespace deltatest
