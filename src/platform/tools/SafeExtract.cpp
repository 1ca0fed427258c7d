#include "platform/tools/SafeExtract.h"

#include "platform/FileTree.h"
#include "platform/PlatformError.h"
#include "platform/tools/ToolSupport.h"

#include <QFile>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platformtools::extract {

namespace {

constexpr int kMaxLinkHops = 40;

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
    if (raw.startsWith('/')) {
        reason = QStringLiteral("absolute names are not allowed");
        return std::nullopt;
    }
    const QList<QByteArray> parts = components(raw);
    if (parts.contains("..")) {
        reason = QStringLiteral("\"..\" in a name is not allowed");
        return std::nullopt;
    }
    return parts.join('/');
}

QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(slash);
}

// What already stands in the destination at a clean path: the link target
// when it is a symbolic link reached without passing any other link.
std::optional<QByteArray> linkOnDisk(int destinationFd, const QByteArray& path)
{
    const QByteArray parent = parentOf(path);
    const QByteArray name = path.mid(parent.isEmpty() ? 0 : parent.size() + 1);
    int dirFd = destinationFd;
    int opened = -1;
    if (!parent.isEmpty()) {
        open_how how {};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        opened = int(::syscall(SYS_openat2, destinationFd, parent.constData(), &how, sizeof how));
        if (opened < 0) {
            // Missing, or reached only through a link: the archive's own folder
            // replaces it, so nothing on disk stands there.
            return std::nullopt;
        }
        dirFd = opened;
    }
    std::optional<QByteArray> target;
    struct stat info = {};
    if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        try {
            target = platform::readLinkAt(dirFd, name.constData(), QFile::decodeName(path));
        } catch (const platform::PlatformError&) {
            target = QByteArray("/"); // unreadable: count it as leading anywhere
        }
    }
    if (opened >= 0) {
        ::close(opened);
    }
    return target;
}

struct Resolver
{
    const std::map<QByteArray, const PlannedEntry*>& byPath;
    int destinationFd;

    std::optional<QByteArray> linkAt(const QByteArray& path) const
    {
        const auto found = byPath.find(path);
        if (found != byPath.end()) {
            if (found->second->kind == Kind::link) {
                return found->second->linkTarget;
            }
            return std::nullopt;
        }
        return linkOnDisk(destinationFd, path);
    }

    // Follows `target` from the folder `from` through every link of the
    // archive and of the destination; false when the walk ever leaves the
    // destination (or never ends).
    bool staysInside(const QByteArray& from, const QByteArray& target) const
    {
        return resolvesInside(from, target, [this](const QByteArray& path) { return linkAt(path); });
    }
};

QString refuse(const PlannedEntry& entry, const QString& reason)
{
    return QStringLiteral("refusing \"%1\": %2").arg(printable(entry.rawName), reason);
}

} // namespace

bool resolvesInside(const QByteArray& from, const QByteArray& target,
                    const std::function<std::optional<QByteArray>(const QByteArray& path)>& linkAt)
{
    QList<QByteArray> resolved = components(from);
    std::deque<QByteArray> pending;
    if (target.startsWith('/')) {
        return false;
    }
    for (const QByteArray& part : target.split('/')) {
        pending.push_back(part);
    }
    int hops = 0;
    while (!pending.empty()) {
        const QByteArray part = pending.front();
        pending.pop_front();
        if (part.isEmpty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (resolved.isEmpty()) {
                return false;
            }
            resolved.removeLast();
            continue;
        }
        resolved.append(part);
        const auto next = linkAt(resolved.join('/'));
        if (!next) {
            continue;
        }
        if (++hops > kMaxLinkHops || next->startsWith('/') || next->isEmpty()) {
            return false;
        }
        resolved.removeLast();
        const QList<QByteArray> parts = next->split('/');
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
            pending.push_front(*it);
        }
    }
    return true;
}

QString checkPlan(std::vector<PlannedEntry>& plan, int destinationFd)
{
    std::map<QByteArray, const PlannedEntry*> byPath;
    std::set<QByteArray> links;
    for (PlannedEntry& entry : plan) {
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
            continue;
        }
        const auto [existing, inserted] = byPath.emplace(entry.path, &entry);
        if (!inserted) {
            if (entry.kind == Kind::link || existing->second->kind == Kind::link) {
                return refuse(entry, QStringLiteral("a symbolic link shares its name with another entry"));
            }
            existing->second = &entry; // the later entry is what stays
        }
        if (entry.kind == Kind::link) {
            links.insert(entry.path);
        }
    }
    const Resolver resolver { byPath, destinationFd };
    for (const PlannedEntry& entry : plan) {
        if (entry.path.isEmpty()) {
            continue;
        }
        // No entry may be written through a link, the archive's or one that
        // is already in the destination.
        QByteArray prefix;
        const QList<QByteArray> parts = entry.path.split('/');
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            prefix = prefix.isEmpty() ? parts[i] : prefix + '/' + parts[i];
            if (links.count(prefix) != 0
                || (byPath.count(prefix) == 0 && linkOnDisk(destinationFd, prefix))) {
                return refuse(
                    entry, QStringLiteral("it lies beneath the symbolic link \"%1\"").arg(printable(prefix)));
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
        if (!resolver.staysInside(parentOf(entry.path), entry.linkTarget)) {
            return refuse(entry, QStringLiteral("the symbolic link points outside the destination"));
        }
    }
    return {};
}

} // namespace platformtools::extract
