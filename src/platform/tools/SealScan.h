#pragma once

// What a bundle holds now, in sealed form: every file's mode and SHA-256,
// every link's target, the nested bundles and the first item that cannot be
// sealed. The tree is read on a few threads: each folder is listed, and its
// files opened and hashed, by whichever thread is free, so a bundle of many
// small files is not bound by one thread walking it.

#include "platform/tools/CodeSeal.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

namespace platformtools::seal {

struct Scan
{
    // By path below the bundle, in byte order (the order of the sealed listing).
    std::vector<std::pair<QByteArray, Item>> items;
    // Folders that look like bundles (a bundle extension and a Contents
    // folder), in walk order; none inside another one.
    std::vector<QByteArray> nestedBundles;
    // The first item in walk order that is no file, folder or link.
    QByteArray unsealable;
};

// True when `a` comes before `b` in a walk that lists every folder's entries
// sorted by name, parents before their contents.
bool walkOrderLess(const QByteArray& a, const QByteArray& b);

// A scan of one bundle, started at construction and running while the caller
// does other work; `sealRelative` (the seal folder) is left out. Destroying an
// unfinished scan stops it and waits for its threads.
class TreeScan
{
public:
    TreeScan(const QString& bundle, const QByteArray& sealRelative);
    ~TreeScan();
    TreeScan(const TreeScan&) = delete;
    TreeScan& operator=(const TreeScan&) = delete;

    // Waits for the scan. Throws PlatformError for the failure met first in
    // walk order (a folder that cannot be listed, a file that cannot be read).
    Scan result();

private:
    struct Work;
    std::unique_ptr<Work> m_work;
};

} // namespace platformtools::seal
