#include "platform/Placement.h"

#include "platform/FileTree.h"
#include "platform/Files.h"
#include "platform/PlatformError.h"
#include "platform/TestSeam.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {

// A rename that never replaces what stands at `to`. Returns errno, 0 on success.
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without RENAME_NOREPLACE: the checked plain rename.
    if (itemExists(QFile::decodeName(to))) {
        return EEXIST;
    }
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

void checkFault(const QString& from, const QString& to)
{
    if (const seam::Hooks* hooks = seam::hooks(); hooks != nullptr && hooks->moveIntoPlaceFault) {
        if (const int fault = hooks->moveIntoPlaceFault(from, to); fault != 0) {
            throwErrno(QStringLiteral("Could not move"), from, fault);
        }
    }
}

} // namespace

StagedItem::StagedItem(const QString& from, const QString& destinationFolder)
    : m_folder(QString::fromLatin1(kMovingPrefix), destinationFolder)
    , m_item(m_folder.filePath(QStringLiteral("item")))
{
    const int err = renameNoReplace(nativePath(from), nativePath(m_item));
    if (err == 0) {
        return;
    }
    if (err != EXDEV) {
        throwErrno(QStringLiteral("Could not move"), from, err);
    }
    // Every item copied is a step a test may stop the process at.
    copyTree(from, m_item, [](const QByteArray&) -> std::optional<mode_t> {
        seam::reached("copying");
        return std::nullopt;
    });
}

void StagedItem::placeAt(const QString& to)
{
    checkFault(m_item, to);
    if (const int err = renameNoReplace(nativePath(m_item), nativePath(to)); err != 0) {
        throwErrno(QStringLiteral("Could not move"), m_item, err);
    }
}

void moveIntoPlace(const QString& from, const QString& to)
{
    checkFault(from, to);
    const int err = renameNoReplace(nativePath(from), nativePath(to));
    if (err == 0) {
        return;
    }
    if (err != EXDEV) {
        throwErrno(QStringLiteral("Could not move"), from, err);
    }
    if (itemExists(to)) {
        throwErrno(QStringLiteral("Could not move"), from, EEXIST);
    }
    // Another file system: the copy is built in a private folder beside the
    // destination (same file system), so the destination appears in one
    // rename and only once it is complete.
    StagedItem staged(from, QFileInfo(to).absolutePath());
    staged.placeAt(to);
    // The destination is whole; the original goes. A failure to remove it
    // leaves a second copy behind, never a missing one.
    removeTree(from);
}

} // namespace platform
