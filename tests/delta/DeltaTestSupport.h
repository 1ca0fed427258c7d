#pragma once

// Helpers of the delta tests: zip archives written and read with libarchive,
// independently of the engine's own tools, and snapshots of bundle trees.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

namespace deltatest {

// One entry of a zip archive as libarchive writes or reads it.
struct ArchiveEntry
{
    enum class Type
    {
        File,
        Folder,
        Symlink,
        Hardlink,
        CharDevice,
    };
    QString name;
    Type type = Type::File;
    QByteArray data; // file bytes
    QString target; // link target (symbolic or hard)
    int perms = 0644;

    bool operator==(const ArchiveEntry&) const = default;
};

// Writes a zip archive with exactly these entries, in this order.
void writeZip(const QString& path, const std::vector<ArchiveEntry>& entries);
// Rewrites the Unix mode (file type and permission bits) that the central
// directory records for the entry `name`, to craft what libarchive won't write.
void setUnixMode(const QString& path, const QString& name, unsigned mode);
// Reads every entry of a zip archive (file bytes included).
std::vector<ArchiveEntry> readZip(const QString& path);

// What a bundle tree holds, by relative path: files with their permission
// bits and bytes, links with their stored target, folders by their mode.
struct TreeItem
{
    char kind = 'f'; // 'f' file, 'l' link, 'd' folder
    int perms = 0;
    QByteArray data; // file bytes or link target
    bool operator==(const TreeItem&) const = default;
};
using Tree = std::map<QString, TreeItem>;
Tree snapshot(const QString& root, bool withFolders = false);
// A readable listing for failure messages.
std::string describe(const Tree& tree);

// The names of the entries directly in TMPDIR that start with `prefix`.
QStringList temporaryItems(const QString& prefix);

} // namespace deltatest
