#pragma once

#include <QString>

namespace platform {

// Shows `path` selected in the user's file manager: the freedesktop
// org.freedesktop.FileManager1.ShowItems call on the session bus, and when no
// file manager answers it, the folder that holds the item opened with
// xdg-open. Best effort and never blocking: the work is queued to the main
// thread's event loop (run at once when there is no application object), the
// bus call is asynchronous, and any failure is dropped.
void revealInFileManager(const QString& path);

} // namespace platform
