#pragma once

// Writes a judged zip plan (SafeExtract.h) on several threads: folders first,
// then the files, each thread reading its entries straight from the archive
// through libzip's index access, then the links, then the folders' own bits.
// One thread writing file after file is bound by the file system's per-file
// work and by one core's copying long before the disk is; the entries of a
// zip archive can be read independently through its central directory.

#include "platform/tools/SafeExtract.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace platformtools::unzip {

// What the plan does not hold of an entry: its permission bits (already
// masked to 0777) and its times, when the archive gives them.
struct EntryMetadata
{
    mode_t mode = 0;
    std::optional<struct timespec> accessed;
    std::optional<struct timespec> modified;
};

struct Outcome
{
    // False when this archive or destination cannot take the parallel way;
    // then nothing was written and the one-thread writer is used instead.
    bool applicable = false;
    // Empty on success; else the reason, in the writer's words.
    QString error;
};

// `plan` has passed checkPlan and `metadata` has one row per entry. The
// parallel way is taken only for an empty destination, an archive that
// libzip reads entry for entry as the plan lists it (same names, same
// declared sizes, every method supported, nothing encrypted), plain files,
// folders and links with no name given twice, and a kernel that resolves a
// path without following any link (openat2): then no entry can be written
// through a link, whatever appears in the destination meanwhile. Each file
// writes no more than its declared size and the disk is looked at again as
// the data goes in. On a failure the caller takes away what was written.
Outcome writeInParallel(const QByteArray& zipPath, const std::vector<extract::PlannedEntry>& plan,
                        const std::vector<EntryMetadata>& metadata, int destinationFd);

} // namespace platformtools::unzip
