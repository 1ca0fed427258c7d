#pragma once

// The parts the quick guide and the permissions assistant share: their
// colours and type, plain labels, badges and tiles, symbols by their home
// platform names, and the header row with the language picker.

#include "core/Localization.h"
#include "state/QuorHelpRouter.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class CapsuleLabel;
class QLabel;
class QPushButton;
class QWidget;
class RoundedPanel;

namespace HelpViews {
// The toolkit colour of a named tint.
QColor color(QuorTint tint);

inline QColor accent()
{
    return QuorColors::accent();
}
inline QColor primaryText()
{
    return QuorColors::primary();
}
inline QColor secondaryText()
{
    return QuorColors::secondary();
}

using TextStyle = QuorFonts::TextStyle;

// The window's type scale from the application font, at `weight` (the
// headline is semibold unless told otherwise).
QFont textFont(TextStyle style, QFont::Weight weight = QFont::Normal);

// A label that shows its text literally: a catalog's verification message
// comes from outside and must never be read as markup.
QLabel* label(QWidget* parent, const QString& objectName, const QFont& textFont, QColor textColor,
              bool wraps = false);
void setTextColor(QLabel* target, QColor textColor);

// A short text centred on a filled rounded shape.
CapsuleLabel* badgeLabel(QWidget* parent, const QString& objectName, const QFont& textFont, QColor textColor,
                         QColor fill, int radius);

// Fills `widget` with `fill` behind its children.
void setFill(QWidget* widget, const QColor& fill);

// A box filled with `fill` in a rounded rectangle behind its children.
RoundedPanel* roundedFrame(QWidget* parent, const QString& objectName, const QColor& fill, int radius);

// The window's symbol called `name` on the portal's home platform, in
// `color`, `size` logical pixels square; empty for a name it does not draw.
QPixmap symbol(const QString& name, QColor color, int size);
// A label showing that symbol; its "symbol" property holds the name.
QLabel* symbolLabel(QWidget* parent, const QString& objectName, const QString& name, QColor color, int size);
// A symbol centred on a tinted rounded square.
CapsuleLabel* symbolTile(QWidget* parent, const QString& objectName, const QString& name, QColor color,
                         int symbolSize, int tile, double opacity, int radius);

// The language buttons keep the names the sheets have always had.
QString languageButtonName(AppLanguage language);

QString teamID();

// The header row shared by both sheets: symbol, title and subtitle, picker.
struct Header
{
    QWidget* widget = nullptr;
    QLabel* symbol = nullptr;
    QLabel* title = nullptr;
    QLabel* subtitle = nullptr;
};
Header makeHeader(QWidget* parent, const QString& prefix, const QString& symbolName, QColor symbolColor);

// The sheet's default button, in the accent.
QPushButton* prominentButton(QWidget* parent, const QString& objectName);
} // namespace HelpViews
