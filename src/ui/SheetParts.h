#pragma once

// Small parts shared by the settings and security sheets: plain labels and the
// type scale. Kept apart so both sheets look the same; their colours are the
// palette's, their symbols the window's (Symbols.h).

#include "ui/Fonts.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QLabel;

namespace sheetparts {

// The window's type scale, relative to `base`.
using TextStyle = QuorFonts::TextStyle;
QFont font(TextStyle style, const QFont& base, bool semibold = false);
QFont monospaced(TextStyle style, const QFont& base);

// A plain label that never interprets its text as rich text.
QLabel* plainLabel(const QString& objectName, QWidget* parent = nullptr);
void setTextColour(QWidget* widget, const QColor& colour);

} // namespace sheetparts
