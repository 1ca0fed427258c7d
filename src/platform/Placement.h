#pragma once

#include <QString>

namespace platform {

// Moves the item at `from` (a file, a link or a whole folder) to `to`, where
// nothing may stand yet; an item at `to` is never replaced. Within one file
// system this is one rename. When the two lie on different file systems the
// item is copied, links kept as links and modes and times kept, to a hidden
// name beside `to`, renamed to `to` only once complete, and then the original
// is removed. So `to` never holds half an item, whichever way the move goes.
// Throws PlatformError; after a failure `to` is as it was and `from` is whole.
void moveIntoPlace(const QString& from, const QString& to);

} // namespace platform
