#pragma once

#include "platform/Files.h"

#include <QString>

namespace platform {

// The prefix of the hidden folder, beside a destination, in which an item is
// brought onto the destination's file system before it is renamed into place.
// Nothing else ever carries it, so what an interrupted move leaves behind can
// be found and removed by name.
inline constexpr char kMovingPrefix[] = ".quor_moving_";

// Moves the item at `from` (a file, a link or a whole folder) to `to`, where
// nothing may stand yet; an item at `to` is never replaced. Within one file
// system this is one rename. When the two lie on different file systems the
// item is copied, links kept as links and modes and times kept, to a hidden
// name beside `to`, renamed to `to` only once complete, and then the original
// is removed. So `to` never holds half an item, whichever way the move goes.
// Throws PlatformError; after a failure `to` is as it was and `from` is whole.
void moveIntoPlace(const QString& from, const QString& to);

// An item brought onto the file system of the folder it is going into, under
// a hidden name there (a fresh kMovingPrefix folder holding it), so that
// putting it in place later is one rename. The item is renamed there when it
// already lies on that file system and copied otherwise (the source then
// stays). Whatever has not been placed is removed with the hidden folder when
// this object goes, and a crash leaves only that hidden folder behind.
class StagedItem
{
public:
    // Throws PlatformError; nothing is left in `destinationFolder` then.
    StagedItem(const QString& from, const QString& destinationFolder);
    StagedItem(const StagedItem&) = delete;
    StagedItem& operator=(const StagedItem&) = delete;

    const QString& path() const { return m_item; }
    // Renames the item to `to` (inside the destination folder), never
    // replacing what stands there. Throws PlatformError; the item stays whole.
    void placeAt(const QString& to);

private:
    TemporaryFolder m_folder;
    QString m_item;
};

} // namespace platform
