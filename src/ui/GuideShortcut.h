#pragma once

#include <QKeySequence>
#include <QString>

namespace GuideShortcut {

// The shortcut of the quick guide, and the way this desktop writes it
// ("Ctrl+?" here, "⌘?" on a Mac): texts that name the shortcut show this.
QKeySequence sequence();
QString text();

} // namespace GuideShortcut
