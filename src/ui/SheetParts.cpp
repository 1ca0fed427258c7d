/*
 * Helpers that build fonts, labels and palettes for the sheets; the two font functions pass their
 * scaling to QuorFonts.
 */
#include "ui/SheetParts.h"

#include <QLabel>

namespace sheetparts {

QFont font(TextStyle style, const QFont& base, bool semibold)
{
    QFont result = QuorFonts::scaled(style, base);
    if (semibold) {
        result.setWeight(QFont::DemiBold);
    }
    return result;
}

QFont monospaced(TextStyle style, const QFont& base)
{
    return QuorFonts::monospaced(style, base);
}

QLabel* plainLabel(const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Starts from the widget's current palette, so its other roles survive. Setting a role without a
// group covers disabled and inactive states too.
void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

} // namespace sheetparts
