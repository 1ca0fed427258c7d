// The unpack rules on the entry list of a hostile archive or disk image.
// Input: one entry per line, "<kind><name>" or "<kind><name>\t<link target>",
// kind f (file), d (folder), l (link), h (hard link), s (device); judged
// against a destination that already holds a link leading out ("pre"), a
// folder and a file.

#include "FuzzSupport.h"
#include "platform/tools/SafeExtract.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <unistd.h>

using namespace platformtools::extract;

namespace {

int destination()
{
    static const int fd = [] {
        fuzz::useOwnFolders();
        const QString root = QDir::tempPath() + QStringLiteral("/destination");
        QDir().mkpath(root + QStringLiteral("/dir/inner"));
        QFile file(root + QStringLiteral("/file"));
        (void)file.open(QIODevice::WriteOnly);
        (void)::symlink("../outside", QFile::encodeName(root + QStringLiteral("/pre")).constData());
        return ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<PlannedEntry> plan;
    for (const QByteArray& line : fuzz::bytes(data, size).split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        PlannedEntry entry;
        switch (line[0]) {
        case 'd':
            entry.kind = Kind::folder;
            break;
        case 'l':
            entry.kind = Kind::link;
            break;
        case 'h':
            entry.kind = Kind::hardLink;
            break;
        case 's':
            entry.kind = Kind::special;
            break;
        default:
            entry.kind = Kind::file;
            entry.size = quint64(line.size());
            break;
        }
        const qsizetype tab = line.indexOf('\t');
        entry.rawName = line.mid(1, tab < 0 ? -1 : tab - 1);
        if (tab >= 0) {
            entry.linkTarget = line.mid(tab + 1);
        }
        plan.push_back(entry);
    }
    const QString refusal = checkPlan(plan, destination());
    // An accepted plan never writes through "pre", the link that leads out.
    if (refusal.isEmpty()) {
        for (const PlannedEntry& entry : plan) {
            if (entry.path.startsWith("pre/")) {
                fuzz::broken("an entry beneath a link that leads out was accepted");
            }
        }
    }
    (void)plannedBytes(plan);
    return 0;
}
