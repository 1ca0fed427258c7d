/*
 * Sets up text colours, symbol labels and scaled fonts for widgets, and keeps no state between
 * calls.
 */
#include "ui/CatalogViewParts.h"

#include "ui/Symbols.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace CatalogParts {

// Labels draw their text with WindowText and push or tool buttons with ButtonText, so setting both
// roles lets one call serve either kind.
void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::ButtonText, color);
    widget->setPalette(pal);
}

QLabel* symbolLabel(QWidget* parent, const QString& name, Symbol symbol, const QColor& color, int size)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setPixmap(Symbols::pixmap(symbol, color, size));
    label->setFixedSize(size, size);
    return label;
}

QFont scaledFont(const QFont& base, qreal factor, QFont::Weight weight)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

} // namespace CatalogParts
