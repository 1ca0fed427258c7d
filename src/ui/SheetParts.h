#pragma once

// Small drawing parts shared by the settings and security sheets: the rounded
// panels the sections sit on, the few symbols they show and the type scale.
// Kept apart so both sheets look the same; their colours are the palette's.

#include "ui/Fonts.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QWidget>

class QLabel;

namespace sheetparts {

// The window's type scale, relative to `base`.
using TextStyle = QuorFonts::TextStyle;
QFont font(TextStyle style, const QFont& base, bool semibold = false);
QFont monospaced(TextStyle style, const QFont& base);

// Symbols drawn with the painter, so they look the same whatever fonts the
// desktop has.
enum class Symbol
{
    closeCircle, // a filled circle with a cross
    shieldCheck, // a filled shield with a check mark
    exclamationCircle, // a filled circle with an exclamation mark
};
QIcon symbolIcon(Symbol symbol, const QColor& colour, int size);

// A plain label that never interprets its text as rich text.
QLabel* plainLabel(const QString& objectName, QWidget* parent = nullptr);
void setTextColour(QWidget* widget, const QColor& colour);

// A horizontal rule.
QWidget* divider(QWidget* parent = nullptr);

} // namespace sheetparts
