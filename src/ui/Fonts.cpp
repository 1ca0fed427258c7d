/*
 * Gives the fonts used in the window: a size comes from a base font and a style's factor, and the
 * family lists go on top. scaled() keeps the base's family, while monospaced() takes only the size
 * from it.
 */
#include "ui/Fonts.h"

#include <QApplication>

using namespace Qt::Literals::StringLiterals;

QStringList QuorFonts::families()
{
    return { u"DejaVu Sans"_s, u"Symbola"_s };
}

QStringList QuorFonts::monospaceFamilies()
{
    return { u"DejaVu Sans Mono"_s, u"DejaVu Sans"_s, u"Symbola"_s };
}

QFont QuorFonts::interfaceFont()
{
    QFont font = QApplication::font();
    // The list replaces the desktop's families and keeps its size and other attributes.
    font.setFamilies(families());
    return font;
}

QFont QuorFonts::monospace(qreal pointSize)
{
    QFont font = interfaceFont();
    font.setFamilies(monospaceFamilies());
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(pointSize);
    return font;
}

namespace {

qreal scale(QuorFonts::TextStyle style)
{
    using QuorFonts::TextStyle;
    switch (style) {
    case TextStyle::title2:
        return 1.65;
    case TextStyle::title3:
        return 1.5;
    case TextStyle::headline:
        return 1.0;
    case TextStyle::callout:
        return 0.95;
    case TextStyle::body:
        return 1.0;
    case TextStyle::caption:
        return 0.85;
    case TextStyle::caption2:
        return 0.75;
    }
    return 1.0;
}

qreal points(QuorFonts::TextStyle style, const QFont& base)
{
    // A font sized in pixels reports -1 points; 10 points stand in then, so caption gives 8.5.
    return (base.pointSizeF() > 0 ? base.pointSizeF() : 10.0) * scale(style);
}

} // namespace

QFont QuorFonts::scaled(TextStyle style, const QFont& base)
{
    QFont result = base;
    result.setPointSizeF(points(style, base));
    if (style == TextStyle::headline) {
        result.setWeight(QFont::DemiBold);
    }
    return result;
}

QFont QuorFonts::monospaced(TextStyle style, const QFont& base)
{
    return monospace(points(style, base));
}
