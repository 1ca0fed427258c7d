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
};

// Follows the relative link `target` from the folder `from` (both relative to
// a root, "" being the root) the way the kernel will, asking `linkAt` for the
// target of the link at each path reached (nullopt: no link there); false
// when the walk ever climbs above the root, meets an absolute or empty target
// or never ends.
bool resolvesInside(const QByteArray& from, const QByteArray& target,
                    const std::function<std::optional<QByteArray>(const QByteArray& path)>& linkAt);

// Checks every entry (filling in `path`) against the rules, given the
// destination folder opened as `destinationFd`. Returns the refusal, in the
// form "refusing \"<name>\": <reason>", or an empty string.
QString checkPlan(std::vector<PlannedEntry>& plan, int destinationFd);

} // namespace platformtools::extract
