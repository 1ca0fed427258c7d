/*
 * Supplies the window's fonts by replacing the family list of the application font. monospace()
 * builds on interfaceFont(), then swaps the families and sets the size, so other attributes of the
 * application font carry over.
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
