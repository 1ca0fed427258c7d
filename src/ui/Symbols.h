#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QStringView>
#include <optional>

// The small symbols of the window, painted rather than taken from a font, so
// that they look the same whatever fonts a desktop has.
enum class Symbol
{
    shieldCheck,
    shieldWarning,
    lockShield,
    arrowDownCircle,
    refresh,
    questionCircle,
    gear,
    warningTriangle,
    clock,
    checkCircle,
    sparkles,
    window,
    menuBar,
    diamond,
    infoCircle,
    playCircle,
    pauseCircle,
    xmarkCircle,
    ellipsisCircle,
    folder,
    stack,
    globe,
    externalLink,
    // A plain tick: the mark of the chosen row in a menu.
    checkmark,
    exclamationCircle,
    // The help sheets' section and card symbols.
    bolt,
    syncCircle,
    serverRack,
    handRaised,
    folderGear,
    folderOutline,
    externalDrive,
    power,
    checkSeal,
};

namespace Symbols {
// The symbol drawn in `color` on a transparent square of `size` logical pixels.
QPixmap pixmap(Symbol symbol, const QColor& color, int size, qreal devicePixelRatio = 2.0);
QIcon icon(Symbol symbol, const QColor& color, int size = 16);
// The symbol called `name` on the portal's home platform (the help router
// names its sections' symbols so), if the window draws it.
std::optional<Symbol> named(QStringView name);
// The portal's own icon: a teal rounded square with a white diamond.
QPixmap appIcon(int size, qreal devicePixelRatio = 2.0);
} // namespace Symbols
