/*
 * Builds small widgets, fonts and pixmaps from the palette, the type scale and the symbol set, so
 * callers pass only names, colours and sizes. The functions keep no state: each widget is created
 * under the parent passed in, which owns it, and gets an object name. symbolLabel() and
 * symbolTile() both draw through symbol(), and makeHeader() assembles its row from symbolLabel(),
 * label() and a language picker. The labels from label() and badgeLabel() start without text,
 * which the caller sets afterwards.
 */
#include "ui/HelpViewParts.h"

#include "config/QuorBuildConfig.h"
#include "ui/CapsuleLabel.h"
#include "ui/Controls.h"
#include "ui/EULAGateView.h"
#include "ui/SheetParts.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

namespace HelpViews {

QColor color(QuorTint tint)
{
    switch (tint) {
    case QuorTint::green:
        return QuorColors::green();
    case QuorTint::teal:
        return QuorColors::teal();
    case QuorTint::blue:
        return QuorColors::blue();
    case QuorTint::indigo:
        return QuorColors::indigo();
    case QuorTint::orange:
        return QuorColors::orange();
    case QuorTint::purple:
        return QuorColors::purple();
    case QuorTint::red:
        return QuorColors::red();
    case QuorTint::secondary:
        return QuorColors::secondary();
    }
    // Reached only by a value outside the cases above, which then gets the same grey as the
    // secondary tint.
    return QuorColors::secondary();
}

QFont textFont(TextStyle style, QFont::Weight weight)
{
    QFont result = QuorFonts::scaled(style, QApplication::font());
    // Normal doubles as "no weight given" for the headline, which then keeps the weight scaled()
    // returned. A caption at Normal is set to Normal, a headline at Bold to Bold, but a headline
    // cannot be made Normal through this function.
    if (weight != QFont::Normal || style != TextStyle::headline) {
        result.setWeight(weight);
    }
    return result;
}

QLabel* label(QWidget* parent, const QString& objectName, const QFont& textFont, QColor textColor, bool wraps)
{
    auto* result = new QLabel(parent);
    result->setObjectName(objectName);
    result->setTextFormat(Qt::PlainText);
    result->setFont(textFont);
    result->setWordWrap(wraps);
    sheetparts::setTextColour(result, textColor);
    return result;
}

void setTextColor(QLabel* target, QColor textColor)
{
    sheetparts::setTextColour(target, textColor);
}

CapsuleLabel* badgeLabel(QWidget* parent, const QString& objectName, const QFont& textFont, QColor textColor,
                         QColor fill, int radius)
{
    auto* result = new CapsuleLabel(parent);
    result->setObjectName(objectName);
    result->setFont(textFont);
    result->setAlignment(Qt::AlignCenter);
    result->setPadding(0, 0);
    result->setRadius(radius);
    result->setColors(textColor, fill);
    return result;
}

void setFill(QWidget* widget, const QColor& fill)
{
    // Works on a copy of the current palette, so the widget's other colour roles stay as they
    // were.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, fill);
    widget->setPalette(palette);
    // A plain child widget does not paint its Window colour by itself; without this the new
    // palette entry would stay invisible.
    widget->setAutoFillBackground(true);
}

RoundedPanel* roundedFrame(QWidget* parent, const QString& objectName, const QColor& fill, int radius)
{
    auto* frame = new RoundedPanel(radius, parent);
    frame->setObjectName(objectName);
    frame->setColors(fill, Qt::transparent);
    return frame;
}

QPixmap symbol(const QString& name, QColor color, int size)
{
    const std::optional<Symbol> known = Symbols::named(name);
    // An unknown name yields a null pixmap, so labels built from it show no picture but still
    // exist and keep their place in a layout.
    if (!known) {
        return {};
    }
    return Symbols::pixmap(*known, color, size);
}

QLabel* symbolLabel(QWidget* parent, const QString& objectName, const QString& name, QColor color, int size)
{
    auto* result = new QLabel(parent);
    result->setObjectName(objectName);
    result->setPixmap(symbol(name, color, size));
    // Set even when the pixmap is empty. Code that later swaps the pixmap has to update this
    // property too, as nothing links the two.
    result->setProperty("symbol", name);
    result->setAlignment(Qt::AlignCenter);
    return result;
}

CapsuleLabel* symbolTile(QWidget* parent, const QString& objectName, const QString& name, QColor color,
                         int symbolSize, int tile, double opacity, int radius)
{
    auto* result = new CapsuleLabel(parent);
    result->setObjectName(objectName);
    result->setPixmap(symbol(name, color, symbolSize));
    result->setProperty("symbol", name);
    result->setAlignment(Qt::AlignCenter);
    result->setPadding(0, 0);
    result->setRadius(radius);
    // One colour serves twice: opaque for the symbol and thinned for the tile. Orange at opacity
    // 0.5 gives a half-transparent (255, 149, 0) behind a full orange symbol.
    result->setColors(color, QuorColors::withAlpha(color, opacity));
    result->setFixedSize(tile, tile);
    return result;
}

QString languageButtonName(AppLanguage language)
{
    // Only the language part is upper-cased: a raw value of "en" would give "languageEN".
    return QStringLiteral("language") + AppLanguages::rawValue(language).toUpper();
}

QString teamID()
{
    return QString::fromUtf8(quor::build::kTeamID);
}

// The prefix keeps object names distinct between sheets: "guide" gives guideHeader, guideSymbol,
// guideTitle and guideSubtitle. Title and subtitle come back empty, and the returned pointers stay
// owned by the header widget, so they must not be used after it is destroyed.
Header makeHeader(QWidget* parent, const QString& prefix, const QString& symbolName, QColor symbolColor)
{
    Header header;
    header.widget = new QWidget(parent);
    header.widget->setObjectName(prefix + QStringLiteral("Header"));
    auto* row = new QHBoxLayout(header.widget);
    row->setContentsMargins(18, 12, 18, 12);
    row->setSpacing(12);
    header.symbol
        = symbolLabel(header.widget, prefix + QStringLiteral("Symbol"), symbolName, symbolColor, 26);
    row->addWidget(header.symbol, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    header.title = label(header.widget, prefix + QStringLiteral("Title"),
                         textFont(TextStyle::title3, QFont::Bold), primaryText());
    header.subtitle = label(header.widget, prefix + QStringLiteral("Subtitle"), textFont(TextStyle::caption),
                            secondaryText(), true);
    column->addWidget(header.title);
    column->addWidget(header.subtitle);
    // The stretch of 1 gives the texts the spare width, which keeps the picker at the far end and
    // leaves the subtitle room to wrap.
    row->addLayout(column, 1);
    row->addWidget(makeLanguagePicker(header.widget, languageButtonName), 0, Qt::AlignVCenter);
    return header;
}

QPushButton* prominentButton(QWidget* parent, const QString& objectName)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    makeProminent(button, accent());
    button->setDefault(true);
    button->setAutoDefault(true);
    return button;
}

} // namespace HelpViews
