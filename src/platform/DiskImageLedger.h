#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

// The record of the disk images that the hdiutil stand-in has attached. An
// "attached image" is a read-only folder holding the image's contents; the
// ledger is what lets a detach remove only such a folder, and lets the copy
// tool give files copied out of an image the permission bits the image holds
// (the folder itself has every write bit taken away).
namespace platform::DiskImageLedger {

struct Attachment
{
    // The mount point as an absolute path without links (realpath).
    QString mountPoint;
    // True when the attach created the mount point (a detach then removes it);
    // false when it filled an empty folder that was there (it stays, empty).
    bool createdMountPoint = false;
};

// The prefix of the private folder, in the temporary folder, that an attach
// works in. The attach holds a FolderLock on it while it runs.
inline constexpr char kWorkFolderPrefix[] = "QuorHdiutil_";

// Permission bits per item below a mount point ("" is the mount point).
using Modes = std::map<QByteArray, unsigned>;

// The per-user ledger folder: $XDG_CACHE_HOME (or ~/.cache) +
// "/ZarvellineQuor/attached-images".
QString directory();

// Every recorded attachment, in the order they were made.
std::vector<Attachment> attachments();
std::optional<Attachment> find(const QString& mountPoint);
// The attachment whose mount point is `path` or holds it.
std::optional<Attachment> containing(const QString& path);
// The permission bits the image gave its items.
Modes recordedModes(const QString& mountPoint);

// Records an attachment with its items' permission bits. Throws PlatformError.
void add(const Attachment& attachment, const Modes& modes);
// Forgets an attachment. Throws PlatformError.
void remove(const QString& mountPoint);
// Forgets every attachment whose mount point no longer exists (removed with
// the folder that held it, say a job folder that a kill left behind), so the
// ledger names only images that a detach can still take away. Each mount
// point is tested with one lstat: nothing is followed, opened or listed, and
// one that cannot be tested for another reason (an unreachable volume) is
// kept. Returns the mount points forgotten; best effort, never throws.
QStringList forgetVanished();

} // namespace platform::DiskImageLedger
