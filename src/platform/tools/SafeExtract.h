#pragma once

// The safety rules every unpacking tool here applies before it writes a byte:
// an archive (or disk image) is refused as a whole when any entry
//  - has an absolute name or a ".." component,
//  - is a hard link, a device, a FIFO or a socket,
//  - lies beneath a symbolic link (of the archive or already in the
//    destination),
//  - is a symbolic link whose target is absolute or, resolved through the
//    links the destination will hold, leads outside the destination,
//  - is a link that shares its name with another entry.

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace platformtools::extract {

enum class Kind
{
    file,
    folder,
    link,
    hardLink,
    special,
};

struct PlannedEntry
{
    QByteArray rawName; // as the archive spells it
    Kind kind = Kind::file;
    QByteArray linkTarget; // links
    QByteArray path; // filled in by checkPlan: the cleaned name ("" = the destination itself)
    std::optional<quint64> size; // files: the size the archive declares, when it does
};

// The paths a link walk meets, one node per distinct path (node 0 is the
// root), so that following a link costs the length of what is followed and
// never that of the path already reached: a walk over many long links stays
// linear in their total length.
class LinkWalk
{
public:
    // Asked once per node the caller did not describe: the target when a
    // link stands there. Without it such a node holds no link.
    using Lookup = std::function<std::optional<QByteArray>(const LinkWalk& walk, int node)>;

    explicit LinkWalk(Lookup undescribed = {});

    static constexpr int root = 0;
    // The node of a clean relative path ("" is the root), made when new.
    int node(const QByteArray& cleanPath);
    int child(int parent, const QByteArray& name);
    int parent(int node) const { return m_nodes[size_t(node)].parent; } // the root's is the root
    const QByteArray& name(int node) const { return m_nodes[size_t(node)].name; }
    QByteArray path(int node) const;

    // States what stands at a node: a link with this target, or no link.
    void describe(int node, const std::optional<QByteArray>& linkTarget);
    bool isDescribed(int node) const { return m_nodes[size_t(node)].described; }
    std::optional<QByteArray> linkAt(int node);

    // Follows the relative link `target` from the folder `from` the way the
    // kernel will; false when the walk ever climbs above the root, meets an
    // absolute or empty target or never ends.
    bool resolvesInside(int from, const QByteArray& target);

private:
    struct Node
    {
        int parent = -1;
        QByteArray name;
        bool described = false;
        bool looked = false;
        std::optional<QByteArray> link;
    };
    std::vector<Node> m_nodes;
    QHash<QPair<int, QByteArray>, int> m_children;
    Lookup m_undescribed;
};

// Checks every entry (filling in `path`) against the rules, given the
// destination folder opened as `destinationFd`. Returns the refusal, in the
// form "refusing \"<name>\": <reason>", or an empty string.
QString checkPlan(std::vector<PlannedEntry>& plan, int destinationFd);

// The space an unpacking may use on the file system of a folder: what is free
// for an ordinary user less a reserve (64 MiB, or 2% of a file system larger
// than 3.2 GB), so that no unpacking ever leaves the disk nearly full.
struct DiskRoom
{
    quint64 available = 0; // free for an ordinary user now
    quint64 reserve = 0; // what must stay free
    bool fits(quint64 bytes) const { return available >= reserve && bytes <= available - reserve; }
};
// nullopt when the file system cannot be asked.
std::optional<DiskRoom> diskRoom(int folderFd);
// What unpacking the plan writes at most: every file's declared size rounded
// up to whole blocks, and a block for every entry.
quint64 plannedBytes(const std::vector<PlannedEntry>& plan);
// "not enough disk space: unpacking needs 105 MB, 64 MB can be used (132 MB
// free, 68 MB kept free)"
QString notEnoughSpace(quint64 needed, const DiskRoom& room);

} // namespace platformtools::extract
