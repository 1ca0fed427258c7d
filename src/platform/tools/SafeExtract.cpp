/*
 * Checks a list of archive entries against a destination folder and works out how much disk space
 * they need. checkPlan cleans the names, enters them as nodes of a LinkWalk tree, then tests
 * parents and link targets on that tree. Paths the plan does not describe are answered by a
 * DiskView, which probes the destination through open folder descriptors and keeps its states
 * under the same node numbers. Nothing here writes to disk: a refusal comes back as text, and an
 * empty string means the plan passed. The last three functions give the figures and the message
 * for comparing needed with free space.
 */
#include "platform/tools/SafeExtract.h"

#include "platform/FileTree.h"
#include "platform/PlatformError.h"
#include "platform/tools/ToolSupport.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_map>

namespace platformtools::extract {

namespace {

// Counts the links followed within one resolvesInside call; the 41st makes it fail. This also ends
// cycles such as a -> b, b -> a, which would otherwise go on for ever.
constexpr int kMaxLinkHops = 40;

// Drops empty and "." parts, so "./a//b/" gives a and b. A ".." is kept, for cleanName to find.
QList<QByteArray> components(const QByteArray& path)
{
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (!part.isEmpty() && part != ".") {
            parts.append(part);
        }
    }
    return parts;
}

// The cleaned name, or nullopt (with the reason) when it may not be used.
std::optional<QByteArray> cleanName(const QByteArray& raw, QString& reason)
{
    // Has to look at the raw text: components drops the empty part before a leading slash, so "/a"
    // would pass as the relative "a".
    if (raw.startsWith('/')) {
        reason = QStringLiteral("absolute names are not allowed");
        return std::nullopt;
    }
    const QList<QByteArray> parts = components(raw);
    // Whole components are compared, so "a..b" passes while "a/../b" is refused although it would
    // stay inside.
    if (parts.contains("..")) {
        reason = QStringLiteral("\"..\" in a name is not allowed");
        return std::nullopt;
    }
    // Empty for names such as "." or "./", which checkPlan accepts for folders only.
    return parts.join('/');
}

// What already stands in the destination, seen without following any link:
// one probe per path, each from the open folder of its parent, so no path is
// resolved twice and none component by component from the root.
class DiskView
{
public:
    // The descriptor is borrowed: it must stay open while the view is in use, and the destructor
    // does not close it.
    explicit DiskView(int destinationFd)
        : m_rootFd(destinationFd)
    {
    }
    ~DiskView()
    {
        for (const State& state : m_states) {
            if (state.fd >= 0) {
                ::close(state.fd);
            }
        }
    }
    // A copy would hold the same descriptors and close them a second time.
    DiskView(const DiskView&) = delete;
    DiskView& operator=(const DiskView&) = delete;

    // The target when the item at `node` is a symbolic link reached without
    // passing any other link.
    std::optional<QByteArray> linkAt(const LinkWalk& walk, int node)
    {
        const State& state = stateOf(walk, node);
        if (state.kind == Kind::link) {
            return state.target;
        }
        return std::nullopt;
    }

private:
    enum class Kind
    {
        // Not probed yet. A probe always replaces this with another kind, so a node is looked up
        // on disk only once.
        unknown,
        absent, // missing, or reached only through a link or a file
        folder,
        link,
        other,
    };
    struct State
    {
        Kind kind = Kind::unknown;
        int fd = -1; // folders, opened when a child is probed
        QByteArray target; // links
    };
    // Limits the descriptors kept open by one view. Folders beyond it are opened again for each
    // use and closed by whoever asked.
    static constexpr int kMaxOpenFolders = 256;

    // Node numbers index m_states directly. Growing the vector invalidates earlier references, so
    // don't hold one across a call that may reach a higher node.
    State& slot(int node)
    {
        if (size_t(node) >= m_states.size()) {
            m_states.resize(size_t(node) + 1);
        }
        return m_states[size_t(node)];
    }

    const State& stateOf(const LinkWalk& walk, int node)
    {
        // The nearest ancestor already known, then every unknown one below
        // it, top down.
        std::vector<int> unknown;
        for (int at = node; at != LinkWalk::root && slot(at).kind == Kind::unknown; at = walk.parent(at)) {
            unknown.push_back(at);
        }
        // Parents must come first: folderFd yields nothing for a parent still marked unknown, and
        // the child would then be recorded as absent.
        for (auto it = unknown.rbegin(); it != unknown.rend(); ++it) {
            probe(walk, *it);
        }
        return slot(node);
    }

    // The folder of `node` opened (nullopt when it is no folder on disk);
    // `owned` is set when the caller must close it.
    std::optional<int> folderFd(const LinkWalk& walk, int node, bool& owned)
    {
        owned = false;
        if (node == LinkWalk::root) {
            return m_rootFd;
        }
        State& state = slot(node);
        if (state.kind != Kind::folder) {
            return std::nullopt;
        }
        if (state.fd >= 0) {
            return state.fd;
        }
        const int parent = walk.parent(node);
        bool parentOwned = false;
        // Recurses towards the root until it meets a folder with a kept descriptor, so just one
        // name is resolved per openat call.
        const auto parentFd = folderFd(walk, parent, parentOwned);
        if (!parentFd) {
            return std::nullopt;
        }
        // The kind was recorded earlier, so the flags make the open fail if a link or a file has
        // since taken the folder's place.
        const int fd = ::openat(*parentFd, walk.name(node).constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (parentOwned) {
            ::close(*parentFd);
        }
        if (fd < 0) {
            return std::nullopt;
        }
        if (m_open < kMaxOpenFolders) {
            ++m_open;
            slot(node).fd = fd;
        } else {
            owned = true;
        }
        return fd;
    }

    // Expects the parent to have been probed already. The result is stored even when nothing is
    // found, which leaves the node absent.
    void probe(const LinkWalk& walk, int node)
    {
        const int parent = walk.parent(node);
        bool owned = false;
        const auto dirFd = folderFd(walk, parent, owned);
        State next;
        next.kind = Kind::absent;
        const QByteArray& name = walk.name(node);
        // The system call would stop at a NUL byte and report on another item: "a\0b" would be
        // looked up as "a".
        if (dirFd && !name.contains('\0')) {
            struct stat info = {};
            if (::fstatat(*dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(info.st_mode)) {
                    next.kind = Kind::folder;
                } else if (S_ISLNK(info.st_mode)) {
                    next.kind = Kind::link;
                    try {
                        next.target = platform::readLinkAt(*dirFd, name.constData(), QFile::decodeName(name));
                    } catch (const platform::PlatformError&) {
                        next.target = QByteArray("/"); // unreadable: count it as leading anywhere
                    }
                } else {
                    next.kind = Kind::other;
                }
            }
        }
        if (dirFd && owned) {
            ::close(*dirFd);
        }
        slot(node) = std::move(next);
    }

    int m_rootFd;
    int m_open = 0;
    std::vector<State> m_states;
};

QString refuse(const PlannedEntry& entry, const QString& reason)
{
    // Quotes the raw name, because the cleaned path is not yet set when cleanName itself refuses.
    return QStringLiteral("refusing \"%1\": %2").arg(printable(entry.rawName), reason);
}

} // namespace

LinkWalk::LinkWalk(Lookup undescribed)
    : m_undescribed(std::move(undescribed))
{
    // The root is its own parent: ".." never climbs above it in the tree
    // (the walk itself refuses that climb before asking).
    m_nodes.push_back(Node { root, {}, false, false, std::nullopt });
}

// Returns the same number for the same parent and name, which lets nodes stand for paths. A parent
// exists before its children, so its number is always the lower one.
int LinkWalk::child(int parent, const QByteArray& name)
{
    const auto key = qMakePair(parent, name);
    const auto found = m_children.constFind(key);
    if (found != m_children.constEnd()) {
        return *found;
    }
    const int index = int(m_nodes.size());
    m_nodes.push_back(Node { parent, name, false, false, std::nullopt });
    m_children.insert(key, index);
    return index;
}

// Creates the nodes missing on the way. ".." would be entered as an ordinary name here, so the
// path must have been through cleanName.
int LinkWalk::node(const QByteArray& cleanPath)
{
    int at = root;
    qsizetype start = 0;
    while (start < cleanPath.size()) {
        qsizetype slash = cleanPath.indexOf('/', start);
        if (slash < 0) {
            slash = cleanPath.size();
        }
        if (slash > start) {
            at = child(at, cleanPath.mid(start, slash - start));
        }
        start = slash + 1;
    }
    return at;
}

// The reverse of node: climbs to the root, then joins the names top down. The root itself gives an
// empty text.
QByteArray LinkWalk::path(int node) const
{
    std::vector<int> chain;
    for (int at = node; at != root; at = parent(at)) {
        chain.push_back(at);
    }
    QByteArray text;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!text.isEmpty()) {
            text += '/';
        }
        text += name(*it);
    }
    return text;
}

void LinkWalk::describe(int node, const std::optional<QByteArray>& linkTarget)
{
    Node& item = m_nodes[size_t(node)];
    item.described = true;
    // Settles the answer for this node, so linkAt won't call the lookup for it.
    item.looked = true;
    item.link = linkTarget;
}

// Asks the lookup at most once for a node and remembers the answer, "no link" included. Without a
// lookup, undescribed nodes count as no link.
std::optional<QByteArray> LinkWalk::linkAt(int node)
{
    if (!m_nodes[size_t(node)].looked) {
        std::optional<QByteArray> link = m_undescribed ? m_undescribed(*this, node) : std::nullopt;
        Node& item = m_nodes[size_t(node)];
        item.looked = true;
        item.link = std::move(link);
    }
    return m_nodes[size_t(node)].link;
}

// Follows the target as the file system would, starting in folder `from`. From folder a, "../b"
// ends at b and passes, while "../../b" climbs above the root and fails. Names that don't exist
// count as plain folders.
bool LinkWalk::resolvesInside(int from, const QByteArray& target)
{
    if (target.startsWith('/')) {
        return false;
    }
    // The folders reached, root first; the texts still to follow, the one
    // met last on top (a link's target is followed before the rest of the
    // text that led to it).
    std::vector<int> reached;
    for (int at = from; at != root; at = parent(at)) {
        reached.push_back(at);
    }
    std::reverse(reached.begin(), reached.end());
    struct Pending
    {
        QByteArray text;
        qsizetype position = 0;
    };
    std::vector<Pending> pending { Pending { target, 0 } };
    int hops = 0;
    while (!pending.empty()) {
        Pending& top = pending.back();
        if (top.position >= top.text.size()) {
            pending.pop_back();
            continue;
        }
        qsizetype slash = top.text.indexOf('/', top.position);
        if (slash < 0) {
            slash = top.text.size();
        }
        const QByteArray part = top.text.mid(top.position, slash - top.position);
        // Moved on before a link is pushed below, as the push may invalidate `top`; the outer text
        // later resumes after this part.
        top.position = slash + 1;
        if (part.isEmpty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (reached.empty()) {
                return false;
            }
            // Steps back from where the links really led. With d -> "p/q", the target "d/../x"
            // reaches p/q, goes back to p and ends at p/x, not at x.
            reached.pop_back();
            continue;
        }
        const int next = child(reached.empty() ? root : reached.back(), part);
        const auto link = linkAt(next);
        if (!link) {
            reached.push_back(next);
            continue;
        }
        // An empty target is refused too, since it leads to no place that could be checked.
        if (++hops > kMaxLinkHops || link->startsWith('/') || link->isEmpty()) {
            return false;
        }
        pending.push_back(Pending { *link, 0 });
    }
    return true;
}

// Fills in entry.path as it goes, so after a refusal the later entries have not been given theirs.
// The first offending entry decides the message.
QString checkPlan(std::vector<PlannedEntry>& plan, int destinationFd)
{
    DiskView disk(destinationFd);
    LinkWalk walk([&disk](const LinkWalk& self, int node) { return disk.linkAt(self, node); });
    std::vector<int> nodes(plan.size(), LinkWalk::root);
    std::unordered_map<int, const PlannedEntry*> byNode;
    // The first pass describes the whole plan before any link is followed, so the second also sees
    // links that come later in the archive than the entries beneath them.
    for (size_t index = 0; index < plan.size(); ++index) {
        PlannedEntry& entry = plan[index];
        QString reason;
        const auto path = cleanName(entry.rawName, reason);
        if (!path) {
            return refuse(entry, reason);
        }
        entry.path = *path;
        if (entry.kind == Kind::hardLink) {
            return refuse(entry, QStringLiteral("hard links are not allowed"));
        }
        if (entry.kind == Kind::special) {
            return refuse(entry, QStringLiteral("devices, FIFOs and sockets are not allowed"));
        }
        if (entry.path.isEmpty()) {
            if (entry.kind != Kind::folder) {
                return refuse(entry, QStringLiteral("an entry without a name"));
            }
            // A folder entry for the destination itself; its node stays the root and the second
            // pass skips it.
            continue;
        }
        const int node = walk.node(entry.path);
        nodes[index] = node;
        const auto [existing, inserted] = byNode.emplace(node, &entry);
        if (!inserted) {
            // Refused in either order, because the walk keeps one description per node and could
            // not tell which of the two will stand there.
            if (entry.kind == Kind::link || existing->second->kind == Kind::link) {
                return refuse(entry, QStringLiteral("a symbolic link shares its name with another entry"));
            }
            existing->second = &entry; // the later entry is what stays
        }
        walk.describe(node,
                      entry.kind == Kind::link ? std::optional<QByteArray>(entry.linkTarget) : std::nullopt);
    }
    std::vector<int> chain;
    for (size_t index = 0; index < plan.size(); ++index) {
        const PlannedEntry& entry = plan[index];
        if (entry.path.isEmpty()) {
            continue;
        }
        // No entry may be written through a link, the archive's or one that
        // is already in the destination.
        chain.clear();
        for (int at = walk.parent(nodes[index]); at != LinkWalk::root; at = walk.parent(at)) {
            chain.push_back(at);
        }
        // Goes from the top down, so the message names the outermost link.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (walk.linkAt(*it)) {
                return refuse(entry,
                              QStringLiteral("it lies beneath the symbolic link \"%1\"")
                                  .arg(printable(walk.path(*it))));
            }
        }
        if (entry.kind != Kind::link) {
            continue;
        }
        if (entry.linkTarget.isEmpty()) {
            return refuse(entry, QStringLiteral("a symbolic link without a target"));
        }
        if (entry.linkTarget.startsWith('/')) {
            return refuse(entry, QStringLiteral("the symbolic link points to an absolute path"));
        }
        // Resolved from the folder holding the link, since relative targets start there: a link
        // a/l to "../b" means b.
        if (!walk.resolvesInside(walk.parent(nodes[index]), entry.linkTarget)) {
            return refuse(entry, QStringLiteral("the symbolic link points outside the destination"));
        }
    }
    return {};
}

std::optional<DiskRoom> diskRoom(int folderFd)
{
    struct statvfs info = {};
    if (::fstatvfs(folderFd, &info) != 0) {
        return std::nullopt;
    }
    constexpr quint64 kMinimumReserve = quint64(64) << 20;
    // Block counts are in units of f_frsize; f_bsize stands in when that is reported as zero.
    const quint64 unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    DiskRoom room;
    room.available = quint64(info.f_bavail) * unit;
    // Keeps back a fiftieth of the disk but at least 64 MiB: 2 GB of 100 GB, and the minimum on
    // disks below 3200 MiB.
    room.reserve = std::max(kMinimumReserve, quint64(info.f_blocks) * unit / 50);
    return room;
}

// Rounds each size up to whole 4096-byte blocks and adds one block per entry. A size of 1 counts
// as 8192, 4097 as 12288, and an empty or undeclared one as 4096.
quint64 plannedBytes(const std::vector<PlannedEntry>& plan)
{
    constexpr quint64 kBlock = 4096;
    constexpr quint64 kLimit = std::numeric_limits<quint64>::max() / 2;
    quint64 total = 0;
    for (const PlannedEntry& entry : plan) {
        const quint64 size = entry.size.value_or(0);
        // Saturates: a declared size beyond any disk is simply "too much".
        const quint64 blocks = size >= kLimit ? kLimit : (size + kBlock - 1) / kBlock * kBlock;
        total = std::min(kLimit, total + blocks + kBlock);
    }
    return total;
}

QString notEnoughSpace(quint64 needed, const DiskRoom& room)
{
    // Rounds to the nearest decimal megabyte: 1499999 bytes show as 1 MB, 1500000 as 2 MB.
    const auto megabytes
        = [](quint64 bytes) { return QString::number((bytes + 500000) / 1000000) + QStringLiteral(" MB"); };
    // The values are unsigned, so a reserve larger than the free space must give 0 here instead of
    // wrapping round to a huge number.
    const quint64 usable = room.available > room.reserve ? room.available - room.reserve : 0;
    return QStringLiteral("not enough disk space: unpacking needs %1, %2 can be used (%3 free, %4 kept free)")
        .arg(megabytes(needed), megabytes(usable), megabytes(room.available), megabytes(room.reserve));
}

} // namespace platformtools::extract
