/*
 * Draws a checkmark in a menu's own colours, one pixmap per icon mode, and sets it on an action or
 * clears it.
 */
#include "ui/MenuCheckmark.h"

#include "ui/Symbols.h"

#include <QAction>
#include <QIcon>
#include <QStyle>
#include <QWidget>

namespace {

QIcon menuCheckmark(const QWidget& menu)
{
    // Colours and size are read once, at this call; after a palette or style change markChosen()
    // has to run again to redraw the mark.
    const QPalette& palette = menu.palette();
    const int size = menu.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &menu);
    QIcon icon;
    icon.addPixmap(Symbols::pixmap(Symbol::checkmark, palette.color(QPalette::Active, QPalette::Text), size),
                   QIcon::Normal);
    icon.addPixmap(
        Symbols::pixmap(Symbol::checkmark, palette.color(QPalette::Active, QPalette::HighlightedText), size),
        QIcon::Active);
    icon.addPixmap(
        Symbols::pixmap(Symbol::checkmark, palette.color(QPalette::Disabled, QPalette::Text), size),
        QIcon::Disabled);
    return icon;
}

} // namespace

void markChosen(QAction& action, const QWidget& menu, bool chosen)
{
    action.setIcon(chosen ? menuCheckmark(menu) : QIcon());
}
