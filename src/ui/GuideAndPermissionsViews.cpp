/*
 * Builds the two help sheets, the quick guide and the permissions assistant, from common helpers.
 * Both constructors create the widgets and finish with retranslate(), which fills in the texts and
 * is called again when the shared language changes. The guide keeps no selection of its own: a
 * sidebar click sets the section in QuorHelpRouter, whose signal redraws the sidebar and the
 * detail page. The assistant asks its model to refresh on a timer while it is shown, and
 * updateStates() draws what the model and the view model report. Closing either sheet tells the
 * router that it is gone.
 */
#include "ui/GuideAndPermissionsViews.h"

#include "config/QuorBuildConfig.h"
#include "state/QuorPermissionsModel.h"
#include "state/QuorViewModel.h"
#include "ui/CapsuleLabel.h"
#include "ui/Controls.h"
#include "ui/EULAGateView.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/SheetParts.h"
#include "ui/UiText.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using Section = QuorHelpRouter::GuideSection;

// ---- Colours, fonts and symbols ---------------------------------------------

namespace HelpViews {

// The one place where a tint name becomes a colour of the palette. The return after the switch
// serves a value outside the enum, which is shown in the secondary colour.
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
    return QuorColors::secondary();
}

} // namespace HelpViews

namespace {

QColor accent()
{
    return QuorColors::accent();
}
QColor primaryText()
{
    return QuorColors::primary();
}
QColor secondaryText()
{
    return QuorColors::secondary();
}

using TextStyle = QuorFonts::TextStyle;

// The window's type scale from the application font, at `weight` (the
// headline is semibold unless told otherwise).
QFont textFont(TextStyle style, QFont::Weight weight = QFont::Normal)
{
    // Starts from the application's font at the time of the call, so a text built later follows a
    // changed desktop size.
    QFont result = QuorFonts::scaled(style, QApplication::font());
    // The weight is left alone in one case, a headline with the default weight, which keeps the
    // semibold set by scaled(). A headline asked for in bold becomes bold, and the other styles
    // get their weight set even when it is normal, so a bold application font does not carry
    // through.
    if (weight != QFont::Normal || style != TextStyle::headline) {
        result.setWeight(weight);
    }
    return result;
}

// A label that shows its text literally: a catalog's verification message
// comes from outside and must never be read as markup.
QLabel* label(QWidget* parent, const QString& objectName, const QFont& textFont, QColor textColor,
              bool wraps = false)
{
    // The parent owns the label, and the text stays empty for the caller to fill. Without `wraps`
    // a long text widens the label's size hint, so the callers that show sentences pass true.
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

// A short text centred on a filled rounded shape.
CapsuleLabel* badgeLabel(QWidget* parent, const QString& objectName, const QFont& textFont, QColor textColor,
                         QColor fill, int radius)
{
    // The padding is zero because the callers give the badge a fixed size: 36 by 36 for a guide
    // card, 18 by 18 for a step number. The text is centred in that square.
    auto* result = new CapsuleLabel(parent);
    result->setObjectName(objectName);
    result->setFont(textFont);
    result->setAlignment(Qt::AlignCenter);
    result->setPadding(0, 0);
    result->setRadius(radius);
    result->setColors(textColor, fill);
    return result;
}

// Fills `widget` with `fill` behind its children.
void setFill(QWidget* widget, const QColor& fill)
{
    // A plain widget does not paint its palette's background unless autoFillBackground is on, so
    // both steps are needed. The changed palette also passes to children, which stay see-through
    // until they are filled themselves.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, fill);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// A frame without a border, seen through its fill alone. One dimension is fixed at a pixel and the
// other is left to the layout, so the line stretches across the sheet or down beside the sidebar.
QFrame* divider(QWidget* parent, bool vertical = false)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setFrameShape(QFrame::NoFrame);
    setFill(line, QuorColors::withAlpha(secondaryText(), 0.25));
    if (vertical) {
        line->setFixedWidth(1);
    } else {
        line->setFixedHeight(1);
    }
    return line;
}

// A box filled with `fill` in a rounded rectangle behind its children.
RoundedPanel* roundedFrame(QWidget* parent, const QString& objectName, const QColor& fill, int radius)
{
    auto* frame = new RoundedPanel(radius, parent);
    frame->setObjectName(objectName);
    frame->setColors(fill, Qt::transparent);
    return frame;
}

// ---- Symbols: drawn here, so that they look alike on every desktop.

QPainterPath shieldPath(const QRectF& box)
{
    // The outline runs clockwise from the top centre: the right shoulder at 13 percent of the
    // height, the tip at the bottom centre, then the mirrored left side. The points are fractions
    // of the box, so the shape scales with it; a change on one side needs its mirror value on the
    // other.
    QPainterPath path;
    const qreal w = box.width();
    const qreal h = box.height();
    const qreal x = box.left();
    const qreal y = box.top();
    path.moveTo(x + w * 0.5, y);
    path.cubicTo(x + w * 0.68, y + h * 0.1, x + w * 0.85, y + h * 0.12, x + w, y + h * 0.13);
    path.cubicTo(x + w, y + h * 0.6, x + w * 0.8, y + h * 0.85, x + w * 0.5, y + h);
    path.cubicTo(x + w * 0.2, y + h * 0.85, x, y + h * 0.6, x, y + h * 0.13);
    path.cubicTo(x + w * 0.15, y + h * 0.12, x + w * 0.32, y + h * 0.1, x + w * 0.5, y);
    path.closeSubpath();
    return path;
}

// The tab covers 12 to 32 percent of the height and the body 22 to 88 percent, so they overlap.
// simplified() merges them into one outline; without it the folder drawn as a line would show the
// edges inside the overlap.
QPainterPath folderPath(const QRectF& box)
{
    QPainterPath path;
    const qreal w = box.width();
    const qreal h = box.height();
    const QRectF tab(box.left(), box.top() + h * 0.12, w * 0.42, h * 0.2);
    path.addRoundedRect(tab, h * 0.06, h * 0.06);
    path.addRoundedRect(QRectF(box.left(), box.top() + h * 0.22, w, h * 0.66), h * 0.08, h * 0.08);
    return path.simplified();
}

void drawCheck(QPainter& p, const QRectF& box, QColor color, qreal width)
{
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // The callers come here with a brush set for the shape beneath. Without clearing it,
    // drawPath() would close the open tick and fill it as a triangle.
    p.setBrush(Qt::NoBrush);
    QPainterPath check;
    check.moveTo(box.left() + box.width() * 0.28, box.top() + box.height() * 0.52);
    check.lineTo(box.left() + box.width() * 0.44, box.top() + box.height() * 0.68);
    check.lineTo(box.left() + box.width() * 0.74, box.top() + box.height() * 0.36);
    p.drawPath(check);
}

void drawGlyph(QPainter& p, const QRectF& box, const QString& glyph, QColor color, qreal scale,
               bool bold = false)
{
    QFont glyphFont(QStringLiteral("DejaVu Sans"));
    // The height is in pixels, cut to a whole number and kept at 1 or more, since Qt refuses a
    // pixel size of zero. For a 26-pixel symbol the box is 22.88 high, and at a scale of 0.7 the
    // glyph gets 16 pixels.
    glyphFont.setPixelSize(std::max(1, int(box.height() * scale)));
    glyphFont.setBold(bold);
    p.setFont(glyphFont);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, glyph);
}

// Draws an open ring with an arrow head, used for both the bare and the encircled update symbol.
// The head's offsets are multiples of the line width, so it keeps its proportion to the stroke.
void drawArc(QPainter& p, const QRectF& box, QColor color, qreal width)
{
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock. The arc
    // starts at 60 degrees and sweeps 280, ending at 340, which leaves a gap of 80 degrees at the
    // right.
    p.drawArc(box, 60 * 16, 280 * 16);
    // The arrow head at the arc's open end.
    const QPointF centre = box.center();
    const qreal r = box.width() / 2;
    // The same 60 degrees as the start of the arc, here in radians; both must change together or
    // the head comes off the line. The sine is subtracted because y grows downwards on the screen.
    const qreal angle = 60.0 * M_PI / 180.0;
    const QPointF tip(centre.x() + r * std::cos(angle), centre.y() - r * std::sin(angle));
    QPainterPath head;
    head.moveTo(tip + QPointF(-width * 1.6, -width * 0.6));
    head.lineTo(tip + QPointF(width * 0.8, width * 0.2));
    head.lineTo(tip + QPointF(-width * 0.2, width * 1.9));
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(head);
}

// The symbol named as on the portal's home platform, in `color`, on a
// transparent square of `size` logical pixels.
QPixmap symbol(const QString& name, QColor color, int size)
{
    // Two device pixels for each logical one keep the drawing sharp on dense screens: a size of 16
    // makes a 32 by 32 pixmap.
    const qreal ratio = 2.0;
    QPixmap pixmap(int(size * ratio), int(size * ratio));
    // Set before the painter is opened, so that the painter works in logical pixels and the
    // coordinates below can use `size` directly.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content; the fill clears it before antialiased edges are blended
    // in.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves a margin of 6 percent on each side. At size 16 the box starts at 0.96 and is 14.08
    // wide.
    const QRectF box(size * 0.06, size * 0.06, size * 0.88, size * 0.88);
    // The stroke is 9 percent of the size but at least 1.2, which takes effect below about 13.3
    // pixels; at 16 it is 1.44 and at 26 it is 2.34.
    const qreal stroke = std::max(1.2, size * 0.09);
    const QColor white(Qt::white);

    // Names are compared one by one, and a name without a branch gives a fully transparent pixmap
    // and no error. A new section or card symbol therefore needs its branch here, or its place
    // stays blank.
    if (name == QLatin1String("questionmark.circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(box);
        drawGlyph(p, box, QStringLiteral("?"), white, 0.7, true);
    } else if (name == QLatin1String("bolt.fill")) {
        QPainterPath bolt;
        const qreal w = box.width();
        const qreal h = box.height();
        const qreal x = box.left();
        const qreal y = box.top();
        bolt.moveTo(x + w * 0.62, y);
        bolt.lineTo(x + w * 0.18, y + h * 0.58);
        bolt.lineTo(x + w * 0.47, y + h * 0.58);
        bolt.lineTo(x + w * 0.36, y + h);
        bolt.lineTo(x + w * 0.82, y + h * 0.4);
        bolt.lineTo(x + w * 0.53, y + h * 0.4);
        bolt.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(bolt);
    } else if (name == QLatin1String("arrow.triangle.2.circlepath.circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(box);
        // Insets of 24 percent of the size on each side leave the arc a square of 40 percent in
        // the middle of the disc, with room for its arrow head.
        drawArc(p, box.adjusted(size * 0.24, size * 0.24, -size * 0.24, -size * 0.24), white, stroke * 0.9);
    } else if (name == QLatin1String("arrow.clockwise")) {
        drawArc(p, box.adjusted(size * 0.1, size * 0.1, -size * 0.1, -size * 0.1), color, stroke);
    } else if (name == QLatin1String("server.rack")) {
        p.setBrush(color);
        // Three bars with steps of 1.2 units take 2 times 1.2 plus 1, or 3.4 units, so the stack
        // fills the height exactly.
        const qreal unit = box.height() / 3.4;
        for (int row = 0; row < 3; ++row) {
            const QRectF slot(box.left(), box.top() + row * unit * 1.2, box.width(), unit);
            // Pen and brush are set again in each turn because the dot at the bar's end leaves the
            // brush white.
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawRoundedRect(slot, unit * 0.25, unit * 0.25);
            p.setBrush(white);
            p.drawEllipse(QPointF(slot.right() - unit * 0.55, slot.center().y()), unit * 0.16, unit * 0.16);
        }
    } else if (name == QLatin1String("checkmark.shield.fill")
               || name == QLatin1String("exclamationmark.shield.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(shieldPath(box));
        if (name.startsWith(QLatin1String("checkmark"))) {
            drawCheck(p, box, white, stroke);
        } else {
            // Raising the top edge by 4 percent of the height moves the centred mark up by 2
            // percent, towards the wider part of the shield.
            drawGlyph(p, box.adjusted(0, -box.height() * 0.04, 0, 0), QStringLiteral("!"), white, 0.62, true);
        }
    } else if (name == QLatin1String("hand.raised.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const qreal w = box.width();
        const qreal h = box.height();
        const qreal finger = w * 0.15;
        // Finger lengths from first to last. The tip lies at 0.82 minus the value, so the third
        // finger, at 0.78, reaches to 4 percent from the top.
        const qreal heights[] = { 0.5, 0.72, 0.78, 0.66 };
        for (int index = 0; index < 4; ++index) {
            const qreal x = box.left() + w * 0.2 + index * finger * 1.12;
            const qreal top = box.top() + h * (0.82 - heights[index]);
            // The bars have one common height of 60 percent. Their lower ends fall between 64 and
            // 92 percent of the height, inside the palm that covers 42 to 100 percent, so the
            // differences show at the tips alone.
            p.drawRoundedRect(QRectF(x, top, finger, h * 0.6), finger / 2, finger / 2);
        }
        QPainterPath palm;
        palm.addRoundedRect(QRectF(box.left() + w * 0.2, box.top() + h * 0.42, w * 0.64, h * 0.58), w * 0.2,
                            w * 0.2);
        p.drawPath(palm);
        QPainterPath thumb;
        thumb.moveTo(box.left() + w * 0.25, box.top() + h * 0.62);
        thumb.lineTo(box.left() + w * 0.05, box.top() + h * 0.42);
        thumb.lineTo(box.left() + w * 0.13, box.top() + h * 0.36);
        thumb.lineTo(box.left() + w * 0.32, box.top() + h * 0.5);
        thumb.closeSubpath();
        p.drawPath(thumb);
    } else if (name == QLatin1String("folder.badge.gearshape") || name == QLatin1String("folder.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(folderPath(box));
        if (name == QLatin1String("folder.badge.gearshape")) {
            // The badge is a white disc painted over the lower right of the folder, with the gear
            // on it in the folder's colour; without the disc the gear would vanish in the fill.
            const QRectF badge(box.left() + box.width() * 0.5, box.top() + box.height() * 0.45,
                               box.width() * 0.46, box.height() * 0.46);
            p.setBrush(white);
            p.drawEllipse(badge);
            drawGlyph(p, badge, QStringLiteral("⚙"), color, 0.95);
        }
    } else if (name == QLatin1String("folder")) {
        p.setPen(QPen(color, stroke * 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // A pen paints half its width outside the path. The inset of half a stroke is more than
        // that half, as the pen is 0.8 strokes wide, so the line stays within the box.
        p.drawPath(folderPath(box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2)));
    } else if (name == QLatin1String("externaldrive.fill")) {
        const QRectF body(box.left(), box.top() + box.height() * 0.3, box.width(), box.height() * 0.44);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(body, body.height() * 0.22, body.height() * 0.22);
        p.setBrush(white);
        p.drawEllipse(QPointF(body.right() - body.height() * 0.38, body.center().y()), body.height() * 0.12,
                      body.height() * 0.12);
        p.drawRoundedRect(QRectF(body.left() + body.height() * 0.3, body.center().y() - stroke * 0.3,
                                 body.width() * 0.4, stroke * 0.6),
                          stroke * 0.3, stroke * 0.3);
    } else if (name == QLatin1String("power")) {
        p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const QRectF ring = box.adjusted(size * 0.1, size * 0.14, -size * 0.1, -size * 0.06);
        // Starts at 120 degrees and sweeps 300, so it ends at 60 degrees: a gap of 60 degrees,
        // centred at the top, through which the vertical bar passes.
        p.drawArc(ring, 120 * 16, 300 * 16);
        p.drawLine(QPointF(box.center().x(), box.top() + size * 0.04),
                   QPointF(box.center().x(), ring.center().y()));
    } else if (name == QLatin1String("checkmark.seal.fill")) {
        QPainterPath seal;
        const QPointF c = box.center();
        const int points = 12;
        // Twelve outer points and twelve inner ones alternate at steps of 15 degrees. The loop
        // runs one step past them, to index 24, which is the starting point again and closes the
        // outline; being even, it has the outer radius too.
        for (int index = 0; index <= points * 2; ++index) {
            const qreal r = (index % 2 == 0) ? box.width() / 2 : box.width() * 0.42;
            const qreal a = M_PI * index / points;
            const QPointF point(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
            if (index == 0) {
                seal.moveTo(point);
            } else {
                seal.lineTo(point);
            }
        }
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(seal);
        drawCheck(p, box, white, stroke);
    } else if (name == QLatin1String("sparkles")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const auto star = [&](QPointF c, qreal r) {
            QPainterPath path;
            path.moveTo(c.x(), c.y() - r);
            path.quadTo(c, QPointF(c.x() + r, c.y()));
            path.quadTo(c, QPointF(c.x(), c.y() + r));
            path.quadTo(c, QPointF(c.x() - r, c.y()));
            path.quadTo(c, QPointF(c.x(), c.y() - r));
            p.drawPath(path);
        };
        star(QPointF(box.left() + box.width() * 0.42, box.top() + box.height() * 0.58), box.width() * 0.4);
        star(QPointF(box.left() + box.width() * 0.8, box.top() + box.height() * 0.2), box.width() * 0.2);
    }
    // Ends the painting before the pixmap is handed back, as it must not be passed on with a
    // painter still active on it.
    p.end();
    return pixmap;
}

// A pixmap cannot be asked what it shows, so the symbol's name is kept as a property beside it.
// Code that swaps the pixmap for another symbol has to set the property again, as updateStates()
// does for the shield.
QLabel* symbolLabel(QWidget* parent, const QString& objectName, const QString& name, QColor color, int size)
{
    auto* result = new QLabel(parent);
    result->setObjectName(objectName);
    result->setPixmap(symbol(name, color, size));
    result->setProperty("symbol", name);
    result->setAlignment(Qt::AlignCenter);
    return result;
}

// A symbol centred on a tinted rounded square.
CapsuleLabel* symbolTile(QWidget* parent, const QString& objectName, const QString& name, QColor color,
                         int symbolSize, int tile, double opacity, int radius)
{
    // The symbol stands in its own colour on a thinned shade of it, and the fixed size makes the
    // tile square whatever the symbol's size.
    auto* result = new CapsuleLabel(parent);
    result->setObjectName(objectName);
    result->setPixmap(symbol(name, color, symbolSize));
    result->setProperty("symbol", name);
    result->setAlignment(Qt::AlignCenter);
    result->setPadding(0, 0);
    result->setRadius(radius);
    result->setColors(color, QuorColors::withAlpha(color, opacity));
    result->setFixedSize(tile, tile);
    return result;
}

// The language buttons keep the names the sheets have always had.
QString languageButtonName(AppLanguage language)
{
    // The code en becomes languageEN; a picker made without this function would name that button
    // lang-en.
    return QStringLiteral("language") + AppLanguages::rawValue(language).toUpper();
}

QString teamID()
{
    return QString::fromUtf8(quor::build::kTeamID);
}

// The header row shared by both sheets: symbol, title and subtitle, picker.
struct Header
{
    // These are borrowed pointers: the widgets belong to the sheet through their Qt parents, and
    // the struct itself is thrown away after the constructor has copied what it needs.
    QWidget* widget = nullptr;
    QLabel* symbol = nullptr;
    QLabel* title = nullptr;
    QLabel* subtitle = nullptr;
};

// The prefix names the parts, so guide gives guideHeader, guideSymbol, guideTitle and
// guideSubtitle. Title and subtitle come back empty, since their text depends on the language and
// is set by the sheet's retranslate().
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
    // The text column takes the spare width; the wrapping subtitle needs it, and the symbol and
    // the picker keep their own.
    row->addLayout(column, 1);
    row->addWidget(makeLanguagePicker(header.widget, languageButtonName), 0, Qt::AlignVCenter);
    return header;
}

QPushButton* prominentButton(QWidget* parent, const QString& objectName)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    makeProminent(button, accent());
    // As the dialog's default button it answers Return. The other action buttons of the sheets
    // have autoDefault switched off, so taking the focus does not make them the default in its
    // place.
    button->setDefault(true);
    button->setAutoDefault(true);
    return button;
}

} // namespace

// ---- Quick guide ------------------------------------------------------------

QString QuorGuideView::Card::title(AppLanguage language) const
{
    return L10nText::pick<QString>(language, titleEN, titleRU, titleKA);
}

QString QuorGuideView::Card::body(AppLanguage language) const
{
    return L10nText::pick<QString>(language, bodyEN, bodyRU, bodyKA);
}

// Builds the cards of one section anew on each call, with fresh ids, so a card's id must not be
// kept to find it in a later list. The cards appear in the order listed here, and the three
// languages sit side by side so that a changed statement can be changed in each.
QList<QuorGuideView::Card> QuorGuideView::cards(Section section)
{
    const auto card
        = [](const char* badge, QuorTint tint, const QString& titleEN, const QString& titleRU,
             const QString& titleKA, const QString& bodyEN, const QString& bodyRU, const QString& bodyKA) {
              // The badges include signs outside ASCII such as Δ, ↩ and ✓, so their bytes are
              // decoded as UTF-8 and not as Latin-1.
              return Card { QUuid::createUuid(),
                            QString::fromUtf8(badge),
                            tint,
                            titleEN,
                            titleRU,
                            titleKA,
                            bodyEN,
                            bodyRU,
                            bodyKA };
          };
    const QString address = QuorHelpRouter::publicCatalogAddress();
    const QString auditLog = QStringLiteral("~/Library/Logs/Zarvelline Quor/audit.log");

    switch (section) {
    case Section::quickStart:
        return {
            card("1", QuorTint::blue, QStringLiteral("Install all 4 tools in one click — no admin password"),
                 QStringLiteral("Установка всех 4 утилит в один клик — без прав админа"),
                 QStringLiteral("4 პროგრამის დაყენება ერთი დაჭერით — ადმინის პაროლის გარეშე"),
                 QStringLiteral(
                     "Click Install next to Verrowind, Paxtollen, Meridosk, or Fennagrove. Everything goes "
                     "into ~/Applications/Zarvelline/ cleanly."),
                 QStringLiteral(
                     "Нажмите «Установить» рядом с Verrowind, Paxtollen, Meridosk или Fennagrove. Всё "
                     "аккуратно ставится в ~/Applications/Zarvelline/."),
                 QStringLiteral(
                     "დააჭირეთ „დაყენებას“ Verrowind-ის, Paxtollen-ის, Meridosk-ის ან Fennagrove-ის "
                     "გვერდით. ყველაფერი სუფთად ყენდება ~/Applications/Zarvelline/-ში.")),
            card("2", QuorTint::green, QStringLiteral("Launch directly or keep in the top menu bar"),
                 QStringLiteral("Запускайте из Quor или сверните в строку меню"),
                 QStringLiteral("გაშვება Quor-იდან ან ზედა მენიუს ზოლიდან"),
                 QStringLiteral(
                     "Each installed app shows Open and Reveal in Finder buttons right on its card, plus "
                     "quick shortcuts in the diamond menu bar icon."),
                 QStringLiteral(
                     "На карточке каждой установленной программы есть кнопки «Открыть» и «Показать в "
                     "Finder», а быстрые ссылки — в значке-ромбе в строке меню."),
                 QStringLiteral(
                     "ყოველი დაყენებული პროგრამის ბარათზეა ღილაკები „გახსნა“ და „Finder-ში ჩვენება“, "
                     "სწრაფი ბმულები კი მენიუს ზოლის რომბის ხატულაშია.")),
        };
    case Section::deltaAndRollback:
        return {
            card("Δ", QuorTint::teal, QStringLiteral("Why updates download 11 MB instead of 6.2 GB"),
                 QStringLiteral("Почему обновление качает 11 МБ вместо 6.2 ГБ"),
                 QStringLiteral("რატომ იტვირთება 11 მბ 6.2 გბ-ის ნაცვლად"),
                 QStringLiteral(
                     "Quor uses APFS copy-on-write delta patches (.delta.zip) over already-installed apps "
                     "like Verrowind and Paxtollen."),
                 QStringLiteral(
                     "Quor накладывает дельта-патчи (.delta.zip) поверх уже установленных программ, "
                     "например Verrowind и Paxtollen, — качаются только изменения."),
                 QStringLiteral(
                     "Quor უკვე დაყენებულ პროგრამებზე (მაგ. Verrowind, Paxtollen) მხოლოდ დელტა-პატჩებს "
                     "(.delta.zip) ადებს — იტვირთება მხოლოდ ცვლილებები.")),
            card("↩", QuorTint::orange,
                 QStringLiteral("Instant 1-click Rollback if you need yesterday's build"),
                 QStringLiteral("Мгновенный откат на прошлую версию в 1 клик"),
                 QStringLiteral("წინა ვერსიაზე დაბრუნება 1 დაჭერით"),
                 QStringLiteral(
                     "Before updating any app, Quor keeps the previous bundle safely in Rollbacks so you "
                     "can revert any tool mid-project in seconds."),
                 QStringLiteral(
                     "Перед обновлением Quor сохраняет прошлую версию — любую программу можно вернуть за "
                     "секунды, даже посреди проекта."),
                 QStringLiteral(
                     "განახლებამდე Quor წინა ვერსიას ინახავს — ნებისმიერი პროგრამის დაბრუნება წამებში "
                     "შეიძლება, პროექტის შუაშიც.")),
        };
    case Section::catalogSources:
        return {
            card(
                "1", QuorTint::blue, QStringLiteral("Public Server (") + address + QStringLiteral(")"),
                QStringLiteral("Публичный сервер (") + address + QStringLiteral(")"),
                QStringLiteral("საჯარო სერვერი (") + address + QStringLiteral(")"),
                QStringLiteral(
                    "Default mode for connected Macs: fetches signed catalog.json and downloads Apple "
                    "Notarized DMGs or delta patches over HTTPS."),
                QStringLiteral("Обычный режим для компьютеров с интернетом: подписанный catalog.json и "
                               "нотаризованные DMG или дельта-патчи по HTTPS."),
                QStringLiteral("ჩვეულებრივი რეჟიმი ინტერნეტიანი კომპიუტერისთვის: ხელმოწერილი catalog.json და "
                               "ნოტარიზებული DMG ან დელტა-პატჩები HTTPS-ით.")),
            card("2", QuorTint::indigo,
                 QStringLiteral("Studio LAN Server (Synology / NAS — 0 Internet, 0 SMB)"),
                 QStringLiteral("Локальный сервер студии (Synology / NAS — 0 интернета и без SMB)"),
                 QStringLiteral("სტუდიის NAS სერვერი (0 ინტერნეტი და 0 SMB)"),
                 QStringLiteral(
                     "Open Settings (gear icon) and select Studio LAN Server (e.g. "
                     "http://192.168.1.50:8088). Only private LAN IPs are allowed; any external URL is "
                     "blocked and logged."),
                 QStringLiteral(
                     "Откройте настройки (шестерёнка) и выберите локальный сервер студии (например, "
                     "http://192.168.1.50:8088). Разрешены только адреса локальной сети; внешний адрес "
                     "блокируется и пишется в журнал."),
                 QStringLiteral(
                     "გახსენით პარამეტრები (კბილანა) და აირჩიეთ სტუდიის სერვერი (მაგ. "
                     "http://192.168.1.50:8088). დაშვებულია მხოლოდ ლოკალური ქსელის მისამართები; გარე "
                     "მისამართი იბლოკება და ჟურნალში იწერება.")),
            card("3", QuorTint::purple, QStringLiteral("Local Folder (USB drive / air-gapped folder)"),
                 QStringLiteral("Локальная папка (флешка или папка без сети)"),
                 QStringLiteral("ლოკალური საქაღალდე (USB ან ოფლაინ საქაღალდე)"),
                 QStringLiteral(
                     "Reads catalog.json, catalog.json.sig, and offline .dmg/.delta.zip files directly "
                     "from disk with zero network calls."),
                 QStringLiteral(
                     "Читает catalog.json, catalog.json.sig и файлы .dmg/.delta.zip прямо с диска, без "
                     "обращений к сети."),
                 QStringLiteral(
                     "კითხულობს catalog.json-ს, catalog.json.sig-ს და .dmg/.delta.zip ფაილებს პირდაპირ "
                     "დისკიდან, ქსელის გარეშე.")),
        };
    case Section::security: {
        // The heading consists of technical names and the Team ID of this build, so one string
        // serves the three languages.
        const QString sealTitle = QStringLiteral("Ed25519 + SHA-256 + Team ID ") + teamID();
        return {
            card("✓", QuorTint::green, sealTitle, sealTitle, sealTitle,
                 QStringLiteral(
                     "Nothing is mounted or patched until Quor verifies the Ed25519 manifest signature, "
                     "exact SHA-256, Apple Notary ticket (spctl), and bundle Team ID."),
                 QStringLiteral(
                     "Ничего не монтируется и не обновляется, пока Quor не проверит подпись каталога "
                     "Ed25519, точный SHA-256, билет Apple Notary (spctl) и Team ID вашего Developer ID."),
                 QStringLiteral(
                     "არაფერი მონტაჟდება და ახლდება, სანამ Quor არ შეამოწმებს Ed25519 ხელმოწერას, ზუსტ "
                     "SHA-256-ს, Apple Notary ბილეთს (spctl) და Team ID-ს.")),
            card("0", QuorTint::indigo, QStringLiteral("Reve-Dizeva Zevod & Audit Log"),
                 QStringLiteral("Reve-Dizeva Zevod и журнал аудита"),
                 QStringLiteral("Reve-Dizeva Zevod და აუდიტის ჟურნალი"),
                 QStringLiteral(
                     "Every bundle is scanned for LaunchAgents/LaunchDaemons before launch. Every action is "
                     "logged in ")
                     + auditLog + QStringLiteral("."),
                 QStringLiteral(
                     "Перед запуском каждая программа проверяется на LaunchAgents/LaunchDaemons. Все "
                     "действия записываются в ")
                     + auditLog,
                 QStringLiteral(
                     "გაშვებამდე ყოველი პროგრამა მოწმდება LaunchAgents/LaunchDaemons-ზე. ყველა მოქმედება "
                     "იწერება აქ: ")
                     + auditLog),
        };
    }
    case Section::permissionsFaq:
        return {
            card("?", QuorTint::orange,
                 QStringLiteral("Do Zarvelline tools upload any studio audio or scripts?"),
                 QStringLiteral("Отправляют ли программы звук или скрипты в сеть?"),
                 QStringLiteral("აგზავნის თუ არა პროგრამები აუდიოს ან სკრიპტებს ქსელში?"),
                 QStringLiteral(
                     "Never. Verrowind, Paxtollen, Meridosk, and Fennagrove work 100% offline. Only "
                     "Zarvelline Quor connects to fetch updates when configured."),
                 QStringLiteral(
                     "Никогда. Все четыре программы работают полностью офлайн. В сеть выходит только "
                     "Zarvelline Quor — за обновлениями, если это настроено."),
                 QStringLiteral("არასდროს. ოთხივე პროგრამა 100% ოფლაინ მუშაობს. ქსელს მხოლოდ Zarvelline Quor "
                                "უკავშირდება განახლებისთვის, თუ ეს დაყენებულია.")),
            card("!", QuorTint::blue,
                 QStringLiteral("macOS blocked access to Downloads or an external drive?"),
                 QStringLiteral("macOS не пускает в «Загрузки» или на флешку?"),
                 QStringLiteral("macOS ბლოკავს წვდომას საქაღალდეზე ან USB-ზე?"),
                 QStringLiteral(
                     "Click 'macOS Permissions…' below to open the guided Permissions Assistant: it shows "
                     "which folder is blocked and what to check."),
                 QStringLiteral("Нажмите «Разрешения macOS…» внизу — мастер разрешений покажет, какая папка "
                                "закрыта и что проверить."),
                 QStringLiteral("დააჭირეთ ქვემოთ „macOS ნებართვები…“ — ნებართვების ოსტატი გაჩვენებთ, რომელი "
                                "საქაღალდეა დაბლოკილი და რა შეამოწმოთ.")),
        };
    }
    // A value outside the enum gives an empty list, and the detail page then shows its header
    // without cards.
    return {};
}

// Creates the frame of the guide: header, sidebar, an empty scroll area and the footer. The
// sidebar rows are made once and later restyled, while the detail page is built anew by
// rebuildDetail(). The last steps have an order: the signals are connected, then retranslate()
// fills the texts and draws the section the router holds.
QuorGuideView::QuorGuideView(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("guide"));
    setFixedSize(820, 560);
    setFill(this, QuorColors::controlBackground());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const Header header
        = makeHeader(this, QStringLiteral("guide"), QStringLiteral("questionmark.circle.fill"),
                     HelpViews::color(QuorTint::teal));
    m_title = header.title;
    m_subtitle = header.subtitle;
    column->addWidget(header.widget);
    column->addWidget(divider(this));

    auto* body = new QHBoxLayout();
    body->setSpacing(0);
    auto* sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("guideSidebar"));
    // This width, the margins below and the row's margins, symbol width and spacing are added up
    // by hand in rebuildSidebar() to find the room for a title. A change to one of them has to be
    // carried over there.
    sidebar->setFixedWidth(230);
    setFill(sidebar, QuorColors::withAlpha(secondaryText(), 0.04));
    m_sidebarLayout = new QVBoxLayout(sidebar);
    m_sidebarLayout->setContentsMargins(12, 12, 12, 12);
    m_sidebarLayout->setSpacing(4);
    // The rows are appended in the order of allSections, which rebuildSidebar() relies on to match
    // a button to its section by index.
    for (Section section : QuorHelpRouter::allSections) {
        auto* row = new SidebarRow(sidebar);
        row->setObjectName(QStringLiteral("section_") + QuorHelpRouter::rawValue(section));
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(10, 8, 10, 8);
        rowLayout->setSpacing(8);
        auto* icon = new QLabel(row);
        icon->setObjectName(QStringLiteral("sectionSymbol"));
        icon->setFixedWidth(18);
        icon->setAlignment(Qt::AlignCenter);
        // The icon and the title lie on top of the row; letting the mouse pass through them makes
        // the whole row one button for hover, press and release.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* text = label(row, QStringLiteral("sectionTitle"), textFont(TextStyle::callout), primaryText());
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowLayout->addWidget(icon);
        rowLayout->addWidget(text, 1);
        // The click changes the router and nothing in the view. The redraw comes from
        // guideSectionChanged, so a section chosen elsewhere in the program takes the same path.
        // The section is captured by value, as the loop variable is gone by then.
        connect(row, &QToolButton::clicked, this,
                [section] { QuorHelpRouter::shared().setGuideSection(section); });
        m_sidebarLayout->addWidget(row);
        m_sectionButtons.append(row);
    }
    m_sidebarLayout->addStretch(1);
    body->addWidget(sidebar);
    body->addWidget(divider(this, true));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("guideDetail"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFill(scroll->viewport(), QuorColors::controlBackground());
    // Kept for rebuildDetail(), which casts it back to a scroll area; nothing else may be stored
    // here.
    m_detail = scroll;
    body->addWidget(scroll, 1);
    column->addLayout(body, 1);
    column->addWidget(divider(this));

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(18, 10, 18, 10);
    m_permissionsButton = new QPushButton(this);
    m_permissionsButton->setObjectName(QStringLiteral("guidePermissionsButton"));
    m_permissionsButton->setIcon(QIcon(symbol(QStringLiteral("checkmark.shield.fill"), accent(), 16)));
    m_permissionsButton->setAutoDefault(false);
    connect(m_permissionsButton, &QPushButton::clicked, this, &QuorGuideView::handOverToPermissions);
    footer->addWidget(m_permissionsButton);
    footer->addStretch(1);
    m_doneButton = prominentButton(this, QStringLiteral("guideDoneButton"));
    connect(m_doneButton, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(m_doneButton);
    column->addLayout(footer);

    QuorHelpRouter& router = QuorHelpRouter::shared();
    // Both parts depend on the section: the sidebar for its highlight, the page for its content.
    // The view is the context, so the handler ends with the guide although the router lives on.
    connect(&router, &QuorHelpRouter::guideSectionChanged, this, [this] {
        rebuildSidebar();
        rebuildDetail();
    });
    connect(&L10n::shared(), &L10n::languageChanged, this, &QuorGuideView::retranslate);
    // However the guide closes, the router no longer shows it.
    connect(this, &QDialog::finished, &router, [] { QuorHelpRouter::shared().setShowGuide(false); });

    retranslate();
    m_doneButton->setFocus();
}

// Sets the texts that live as long as the guide and then has the two variable parts drawn again,
// as their texts are fixed when they are built or restyled.
void QuorGuideView::retranslate()
{
    const AppLanguage language = L10n::shared().language();
    setWindowTitle(L10nText::pick<QString>(language, QStringLiteral("Zarvelline Quor Quick Guide"),
                                           QStringLiteral("Гайд по Zarvelline Quor"),
                                           QStringLiteral("Zarvelline Quor გზამკვლევი")));
    // The heading repeats the window title and is read back from there, so the window title must
    // be set first.
    m_title->setText(windowTitle());
    m_subtitle->setText(
        L10nText::pick<QString>(language, QStringLiteral("Plain-language portal guide (EN / RU / KA)"),
                                QStringLiteral("Простая инструкция без сложных терминов (EN / RU / KA)"),
                                QStringLiteral("მარტივი ინსტრუქცია (EN / RU / KA)")));
    m_permissionsButton->setText(L10nText::pick<QString>(language, QStringLiteral("macOS Permissions…"),
                                                         QStringLiteral("Разрешения macOS…"),
                                                         QStringLiteral("macOS ნებართვები…")));
    m_doneButton->setText(L10nText::pick<QString>(language, QStringLiteral("Done"), QStringLiteral("Закрыть"),
                                                  QStringLiteral("დახურვა")));
    rebuildSidebar();
    rebuildDetail();
}

void QuorGuideView::rebuildSidebar()
{
    const AppLanguage language = L10n::shared().language();
    const Section selected = QuorHelpRouter::shared().guideSection();
    // Sidebar 230, its padding 12 + 12, the row's 10 + 10, the symbol 18 and the spacing 8.
    const int titleWidth = 230 - 24 - 20 - 18 - 8;
    // With the sum above, a title has 160 pixels. Rows are restyled in place, so the button under
    // the mouse survives its own click.
    for (qsizetype index = 0; index < m_sectionButtons.size(); ++index) {
        const Section section = QuorHelpRouter::allSections[size_t(index)];
        QToolButton* row = m_sectionButtons[index];
        const bool isSelected = section == selected;
        row->setChecked(isSelected);
        row->setProperty("selected", isSelected);
        auto* icon = row->findChild<QLabel*>(QStringLiteral("sectionSymbol"));
        // The symbol's colour is painted into its pixmap, so a change of selection needs a new
        // drawing: white for the selected row, the section's tint for the others.
        icon->setPixmap(
            symbol(QuorHelpRouter::symbolName(section),
                   isSelected ? QColor(Qt::white) : HelpViews::color(QuorHelpRouter::tint(section)), 16));
        auto* text = row->findChild<QLabel*>(QStringLiteral("sectionTitle"));
        text->setText(QuorHelpRouter::title(section, language));
        // One line in a fixed-width sidebar: the desktop's fonts run wider than
        // the ones the sizes were chosen for, so a long title steps down a
        // little, and one that still does not fit wraps rather than being cut.
        QFont titleFont = textFont(TextStyle::callout, isSelected ? QFont::DemiBold : QFont::Normal);
        const qreal smallest = textFont(TextStyle::caption).pointSizeF();
        // Steps down by half a point until the title fits or the caption size is reached. From a
        // 10-point application font that is 9.5, then 9.0, then 8.5; max() stops the last step at
        // the limit, so the loop ends even when the title stays too long.
        while (titleFont.pointSizeF() > smallest
               && QFontMetrics(titleFont).horizontalAdvance(text->text()) > titleWidth) {
            titleFont.setPointSizeF(std::max(smallest, titleFont.pointSizeF() - 0.5));
        }
        text->setFont(titleFont);
        // Measured once more with the final font: wrapping is switched on for a title that is too
        // wide even at the smallest size.
        text->setWordWrap(QFontMetrics(titleFont).horizontalAdvance(text->text()) > titleWidth);
        text->setFixedWidth(titleWidth);
        setTextColor(text, isSelected ? QColor(Qt::white) : primaryText());
        row->setToolTip(text->text());
        // Comes last, because the layout's hint depends on the text, font, wrapping and width set
        // above. A wrapped title thus gets a taller row.
        row->setFixedHeight(row->layout()->sizeHint().height());
    }
}

// Builds a complete page for the current section and language and then swaps it in. No pointer to
// a label of the page is kept in the view, since the next call destroys the page with everything
// on it.
void QuorGuideView::rebuildDetail()
{
    const AppLanguage language = L10n::shared().language();
    const Section section = QuorHelpRouter::shared().guideSection();
    const QColor tint = HelpViews::color(QuorHelpRouter::tint(section));

    // Has no parent yet; the scroll area takes ownership in setWidget() at the end.
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("guideDetailContent"));
    setFill(content, QuorColors::controlBackground());
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    QWidget* sectionHeader
        = roundedFrame(content, QStringLiteral("sectionHeader"), QuorColors::withAlpha(tint, 0.08), 12);
    sectionHeader->setProperty("section", QuorHelpRouter::rawValue(section));
    auto* headerRow = new QHBoxLayout(sectionHeader);
    headerRow->setContentsMargins(12, 12, 12, 12);
    headerRow->setSpacing(12);
    headerRow->addWidget(symbolTile(sectionHeader, QStringLiteral("sectionHeaderSymbol"),
                                    QuorHelpRouter::symbolName(section), tint, 22, 36, 0.15, 10),
                         0, Qt::AlignVCenter);
    auto* headerText = new QVBoxLayout();
    headerText->setSpacing(2);
    auto* title = label(sectionHeader, QStringLiteral("sectionHeaderTitle"),
                        textFont(TextStyle::title3, QFont::Bold), primaryText(), true);
    title->setText(QuorHelpRouter::title(section, language));
    auto* subtitle = label(sectionHeader, QStringLiteral("sectionHeaderSubtitle"),
                           textFont(TextStyle::callout), secondaryText(), true);
    subtitle->setText(QuorHelpRouter::subtitle(section, language));
    headerText->addWidget(title);
    headerText->addWidget(subtitle);
    headerRow->addLayout(headerText, 1);
    column->addWidget(sectionHeader);

    // The list made by cards() lives to the end of the loop, so the reference is valid in the
    // body; the labels take what they show from it there.
    for (const Card& card : cards(section)) {
        const QColor cardTint = HelpViews::color(card.tint);
        QWidget* frame = roundedFrame(content, QStringLiteral("guideCard"),
                                      QuorColors::withAlpha(secondaryText(), 0.07), 12);
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        auto* badge
            = badgeLabel(frame, QStringLiteral("cardBadge"), textFont(TextStyle::headline, QFont::Bold),
                         cardTint, QuorColors::withAlpha(cardTint, 0.16), 10);
        badge->setText(card.badge);
        // A fixed square keeps the card texts aligned in one column, whether the badge is a digit
        // or a wider sign.
        badge->setFixedSize(36, 36);
        badge->setProperty("tint", cardTint);
        row->addWidget(badge, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(4);
        auto* cardTitle = label(frame, QStringLiteral("cardTitle"),
                                textFont(TextStyle::callout, QFont::DemiBold), primaryText(), true);
        cardTitle->setText(UiText::keepTermsWhole(card.title(language)));
        auto* cardBody
            = label(frame, QStringLiteral("cardBody"), textFont(TextStyle::callout), secondaryText(), true);
        cardBody->setText(UiText::keepTermsWhole(card.body(language)));
        texts->addWidget(cardTitle);
        texts->addWidget(cardBody);
        row->addLayout(texts, 1);
        column->addWidget(frame);
    }
    column->addStretch(1);
    // Called when the page has its layout, as setWidget() requires. It deletes the former page,
    // whose labels are gone after this line.
    static_cast<QScrollArea*>(m_detail)->setWidget(content);
}

// accept() closes the guide and, through finished, clears the router's flag for it. The assistant
// is asked for after handOverDelayMs, with the router as the timer's context, so the request still
// comes if the guide has been deleted meanwhile.
void QuorGuideView::handOverToPermissions()
{
    accept();
    // The router outlives the guide: the assistant opens once the guide is gone.
    QTimer::singleShot(handOverDelayMs, &QuorHelpRouter::shared(),
                       [] { QuorHelpRouter::shared().openPermissions(); });
}

// ---- Permissions assistant --------------------------------------------------

namespace {

// These values index cardKeys, cardLooks, m_cards, the states array in updateStates() and the text
// functions. The order is also the order on screen, so a new card needs an entry at the same place
// in each of them.
enum CardIndex
{
    installCard,
    foldersCard,
    volumesCard,
    loginCard,
    catalogCard
};

// Used for the object names, permCard_install for the first. The constructor makes one card per
// key, so the length of this array sets the number of cards.
const char* const cardKeys[] = { "install", "folders", "volumes", "login", "catalog" };

struct CardLook
{
    // The name must be one that symbol() draws; the tint gives the tile's colour when the card is
    // made.
    const char* symbol;
    QuorTint tint;
};

const CardLook cardLooks[] = {
    { "folder.badge.gearshape", QuorTint::teal }, { "folder.fill", QuorTint::blue },
    { "externaldrive.fill", QuorTint::purple },   { "power", QuorTint::indigo },
    { "checkmark.seal.fill", QuorTint::green },
};

// Takes a plain int because the caller counts through the cards in a loop; a number outside the
// enum gives an empty text.
QString cardTitle(int card, AppLanguage language)
{
    switch (card) {
    case installCard:
        return L10nText::pick<QString>(
            language, QStringLiteral("User Apps Folder (~/Applications/Zarvelline/)"),
            QStringLiteral("Папка программ пользователя (~/Applications/Zarvelline/)"),
            QStringLiteral("პროგრამების საქაღალდე (~/Applications/Zarvelline/)"));
    case foldersCard:
        return L10nText::pick<QString>(
            language, QStringLiteral("Downloads, Documents & Desktop (Files and Folders)"),
            QStringLiteral("Загрузки, Документы, Рабочий стол (Files and Folders)"),
            QStringLiteral("ჩამოტვირთვები, დოკუმენტები, სამუშაო მაგიდა (ფაილები და საქაღალდეები)"));
    case volumesCard:
        return L10nText::pick<QString>(language, QStringLiteral("External USB & Network Volumes (/Volumes)"),
                                       QStringLiteral("Внешние USB-флешки и диски (/Volumes)"),
                                       QStringLiteral("გარე USB დისკები და ფლეშკები (/Volumes)"));
    case loginCard:
        return L10nText::pick<QString>(language,
                                       QStringLiteral("Open at Login — Optional (Login Items & Extensions)"),
                                       QStringLiteral("Автозапуск при входе — по желанию (Login Items)"),
                                       QStringLiteral("ავტოგაშვება შესვლისას — სურვილისამებრ (Login Items)"));
    case catalogCard:
        return L10nText::pick<QString>(language,
                                       QStringLiteral("Ed25519 Catalog Signature & Reve-Dizeva Zevod"),
                                       QStringLiteral("Проверка подписи Ed25519 и Reve-Dizeva Zevod"),
                                       QStringLiteral("Ed25519 კატალოგის ხელმოწერა და Reve-Dizeva Zevod"));
    }
    return {};
}

// Has no case for catalogCard, which ends at the empty return. That card's explanation is the view
// model's verification message, written by updateStates(), and retranslate() leaves it out
// accordingly.
QString cardWhy(int card, AppLanguage language)
{
    switch (card) {
    case installCard:
        return L10nText::pick<QString>(
            language,
            QStringLiteral(
                "Where Zarvelline Quor puts installed apps, deltas, and rollbacks — works on studio "
                "Macs without admin password."),
            QStringLiteral("Сюда Zarvelline Quor ставит программы, дельты и копии для отката — работает на "
                           "студийных компьютерах без пароля администратора."),
            QStringLiteral("აქ ინახავს Zarvelline Quor პროგრამებს, დელტებს და დაბრუნების ასლებს — მუშაობს "
                           "სტუდიის კომპიუტერებზე ადმინის პაროლის გარეშე."));
    case foldersCard:
        return L10nText::pick<QString>(
            language,
            QStringLiteral("Used when installing from Local Folder catalog mode (air-gapped offline bundle "
                           "folder)."),
            QStringLiteral("Нужно при установке из локальной папки (офлайн-папка с программами)."),
            QStringLiteral("საჭიროა ლოკალური საქაღალდიდან დაყენებისას (ოფლაინ საქაღალდე პროგრამებით)."));
    case volumesCard:
        return L10nText::pick<QString>(
            language,
            QStringLiteral("Needed when an engineer brings a signed Zarvelline catalog & .dmg mirror on an "
                           "external SSD."),
            QStringLiteral("Нужно, когда инженер приносит подписанный каталог Zarvelline и копию .dmg на "
                           "внешнем SSD."),
            QStringLiteral("საჭიროა, როცა ინჟინერს მოაქვს ხელმოწერილი Zarvelline კატალოგი და .dmg ასლი გარე "
                           "SSD-ზე."));
    case loginCard:
        return L10nText::pick<QString>(
            language,
            QStringLiteral("Quor runs NO background LaunchAgents or LaunchDaemons. Only the optional macOS "
                           "Login Item toggle puts Quor in the menu bar."),
            QStringLiteral("Quor не запускает фоновых LaunchAgents и LaunchDaemons. Только необязательный "
                           "автозапуск кладёт Quor в строку меню."),
            QStringLiteral("Quor არ უშვებს ფონურ LaunchAgents-ს ან LaunchDaemons-ს. მხოლოდ არასავალდებულო "
                           "ავტოგაშვება აყენებს Quor-ს მენიუს ზოლში."));
    }
    return {};
}

QString cardAction(int card, AppLanguage language)
{
    switch (card) {
    case installCard:
        return L10nText::pick<QString>(language, QStringLiteral("Open in Finder"),
                                       QStringLiteral("Открыть в Finder"),
                                       QStringLiteral("Finder-ში გახსნა"));
    case foldersCard:
    case volumesCard:
        return L10nText::pick<QString>(language, QStringLiteral("Request / Open Settings"),
                                       QStringLiteral("Попросить / Настройки"),
                                       QStringLiteral("მოთხოვნა / პარამეტრები"));
    case loginCard:
        return L10nText::pick<QString>(language, QStringLiteral("Open Login Items"),
                                       QStringLiteral("Настройки автозапуска"),
                                       QStringLiteral("შესვლის ელემენტების გახსნა"));
    case catalogCard:
        return L10nText::pick<QString>(language, QStringLiteral("Refresh Catalog"),
                                       QStringLiteral("Проверить каталог"),
                                       QStringLiteral("კატალოგის განახლება"));
    }
    return {};
}

// The catalog card's state comes from the state object, not from the probes.
QuorPermissionState catalogState(bool verified, AppLanguage language)
{
    // Verified gives the kind ok and a tick in the text; otherwise the kind is attention and the
    // text tells the user what to do.
    if (verified) {
        return { QuorPermissionState::Kind::ok,
                 L10nText::pick<QString>(
                     language, QStringLiteral("✓ Verified (Team ID ") + teamID() + QStringLiteral(")"),
                     QStringLiteral("✓ Подпись верна"), QStringLiteral("✓ შემოწმებულია")) };
    }
    return { QuorPermissionState::Kind::attention,
             L10nText::pick<QString>(language, QStringLiteral("Open catalog or click Refresh"),
                                     QStringLiteral("Загрузите каталог"),
                                     QStringLiteral("ჩატვირთეთ კატალოგი")) };
}

// There is no privacy pane on this desktop: a folder is refused by its owner
// and mode, or by a drive that is not (or no longer) mounted. The steps say
// what to look at; the request button opens the folder concerned.
QString stepText(int step, AppLanguage language)
{
    // Steps are counted from 0 here and shown from 1. The constructor makes four rows; a fifth
    // text needs a fifth row there, while a row without a text would stay empty.
    switch (step) {
    case 0:
        return L10nText::pick<QString>(
            language,
            QStringLiteral("Click 'Request / Open Settings' — Quor opens the first folder it cannot read in "
                           "Finder."),
            QStringLiteral("Нажмите «Попросить / Настройки» — Quor откроет в Finder первую папку, которую "
                           "не может прочитать."),
            QStringLiteral("დააჭირეთ „მოთხოვნა / პარამეტრები“ — Quor Finder-ში გახსნის პირველ საქაღალდეს, "
                           "რომლის წაკითხვაც ვერ ხერხდება."));
    case 1:
        return L10nText::pick<QString>(
            language,
            QStringLiteral("Check the folder's owner and mode in its properties: it must belong to you and "
                           "allow you to read and open it."),
            QStringLiteral("Проверьте в свойствах папки владельца и права: папка должна принадлежать вам и "
                           "разрешать вам чтение и вход."),
            QStringLiteral("საქაღალდის თვისებებში შეამოწმეთ მფლობელი და უფლებები: ის თქვენი უნდა იყოს და "
                           "კითხვისა და გახსნის უფლებას უნდა გაძლევდეთ."));
    case 2:
        return L10nText::pick<QString>(
            language,
            QStringLiteral("A drive or network share? Check that it is mounted and that its mount lets your "
                           "user read it; mount it again if it does not answer."),
            QStringLiteral("Внешний диск или сетевая папка? Проверьте, что они подключены и что параметры "
                           "подключения дают вашему пользователю читать их; если не отвечают — подключите "
                           "заново."),
            QStringLiteral("გარე დისკი ან ქსელური საქაღალდე? შეამოწმეთ, რომ მიერთებულია და მიერთების "
                           "პარამეტრები თქვენს მომხმარებელს კითხვის უფლებას აძლევს; თუ არ პასუხობს, "
                           "ხელახლა მიაერთეთ."));
    case 3:
        return L10nText::pick<QString>(
            language,
            QStringLiteral("Nothing to restart: this assistant checks again every few seconds, or at once "
                           "with 'Re-check'."),
            QStringLiteral("Перезапускать ничего не нужно: мастер проверяет снова каждые несколько секунд "
                           "или сразу по кнопке «Проверить снова»."),
            QStringLiteral("გადატვირთვა არ სჭირდება: ოსტატი ყოველ რამდენიმე წამში ამოწმებს ხელახლა, ან "
                           "მაშინვე — „ხელახლა შემოწმებით“."));
    }
    return {};
}

QPushButton* smallButton(QWidget* parent, const QString& objectName)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    QFont small = button->font();
    small.setPixelSize(11);
    button->setFont(small);
    return button;
}

} // namespace

// Holds references to the model and the view model, so both must outlive the sheet. It creates the
// cards, the four steps and the footer, wires the buttons straight to the model and the view
// model, and connects their change signals before the first retranslate(). Polling is prepared
// here and left stopped until the sheet is shown.
QuorPermissionsView::QuorPermissionsView(QuorPermissionsModel& model, QuorViewModel& vm, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_vm(vm)
{
    setObjectName(QStringLiteral("permissions"));
    setFixedSize(780, 640);
    setFill(this, QuorColors::controlBackground());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const Header header
        = makeHeader(this, QStringLiteral("permissions"), QStringLiteral("checkmark.shield.fill"),
                     HelpViews::color(QuorTint::green));
    // The shield is kept because updateStates() redraws it; the green tick it starts with is
    // provisional until the constructor's retranslate() runs.
    m_shield = header.symbol;
    m_title = header.title;
    m_subtitle = header.subtitle;
    column->addWidget(header.widget);
    column->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("permissionsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("permissionsContent"));
    setFill(content, QuorColors::controlBackground());
    auto* cards = new QVBoxLayout(content);
    cards->setContentsMargins(18, 18, 18, 18);
    cards->setSpacing(12);
    // addCard() takes the number of cards made so far as its index, and runs before append() adds
    // its result. The first call therefore sees 0, the install card, and the fifth sees 4, the
    // catalog card.
    for (const char* key : cardKeys) {
        m_cards.append(addCard(cards, QString::fromLatin1(key)));
    }
    connect(m_cards[installCard].action, &QPushButton::clicked, &m_model,
            &QuorPermissionsModel::openInstallFolder);
    connect(m_cards[foldersCard].action, &QPushButton::clicked, &m_model,
            &QuorPermissionsModel::requestFolders);
    connect(m_cards[volumesCard].action, &QPushButton::clicked, &m_model,
            &QuorPermissionsModel::requestVolumes);
    connect(m_cards[loginCard].action, &QPushButton::clicked, &m_model,
            &QuorPermissionsModel::openLoginItems);
    // The catalog belongs to the view model, not to the permissions model. The lambda drops the
    // checked flag that clicked() carries, so refresh() is called without an argument.
    connect(m_cards[catalogCard].action, &QPushButton::clicked, &m_vm, [this] { m_vm.refresh(); });

    // The cheat sheet for users new to the platform.
    QWidget* cheat = roundedFrame(content, QStringLiteral("beginnerCard"),
                                  QuorColors::withAlpha(HelpViews::color(QuorTint::teal), 0.08), 12);
    auto* cheatColumn = new QVBoxLayout(cheat);
    cheatColumn->setContentsMargins(14, 14, 14, 14);
    cheatColumn->setSpacing(8);
    auto* cheatHeader = new QHBoxLayout();
    cheatHeader->setSpacing(6);
    m_cheatIcon = symbolLabel(cheat, QStringLiteral("beginnerSymbol"), QStringLiteral("sparkles"),
                              HelpViews::color(QuorTint::teal), 14);
    m_cheatTitle
        = label(cheat, QStringLiteral("beginnerTitle"), textFont(TextStyle::callout, QFont::DemiBold),
                HelpViews::color(QuorTint::teal), true);
    cheatHeader->addWidget(m_cheatIcon, 0, Qt::AlignVCenter);
    cheatHeader->addWidget(m_cheatTitle, 1);
    cheatColumn->addLayout(cheatHeader);
    // The numbers and the texts are separate labels, so a wrapped text stays indented beside its
    // number. The texts are collected in m_steps and filled by retranslate().
    for (int step = 0; step < 4; ++step) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        auto* number
            = badgeLabel(cheat, QStringLiteral("stepNumber"), textFont(TextStyle::caption2, QFont::Bold),
                         QColor(Qt::white), HelpViews::color(QuorTint::teal), -1);
        number->setText(QString::number(step + 1));
        number->setFixedSize(18, 18);
        auto* text = label(cheat, QStringLiteral("step_%1").arg(step + 1), textFont(TextStyle::caption),
                           secondaryText(), true);
        row->addWidget(number, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        cheatColumn->addLayout(row);
        m_steps.append(text);
    }
    cards->addWidget(cheat);
    cards->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    column->addWidget(divider(this));

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(18, 12, 18, 12);
    footer->setSpacing(10);
    m_recheck = new QPushButton(this);
    m_recheck->setObjectName(QStringLiteral("recheckButton"));
    m_recheck->setIcon(QIcon(symbol(QStringLiteral("arrow.clockwise"), primaryText(), 16)));
    m_recheck->setAutoDefault(false);
    connect(m_recheck, &QPushButton::clicked, &m_model, &QuorPermissionsModel::refresh);
    m_reveal = new QPushButton(this);
    m_reveal->setObjectName(QStringLiteral("revealButton"));
    m_reveal->setIcon(QIcon(symbol(QStringLiteral("folder"), primaryText(), 16)));
    m_reveal->setAutoDefault(false);
    connect(m_reveal, &QPushButton::clicked, &m_model, &QuorPermissionsModel::revealAppInFinder);
    m_done = prominentButton(this, QStringLiteral("permissionsDoneButton"));
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(m_recheck);
    footer->addWidget(m_reveal);
    footer->addStretch(1);
    footer->addWidget(m_done);
    column->addLayout(footer);

    // Polls run only while the assistant is shown (see showEvent/hideEvent).
    m_poll = new QTimer(this);
    m_poll->setObjectName(QStringLiteral("permissionsPoll"));
    // A repeating timer with this interval; it is created idle, and showEvent() starts it.
    m_poll->setInterval(pollIntervalMs);
    connect(m_poll, &QTimer::timeout, &m_model, &QuorPermissionsModel::refresh);
    // A switch flipped elsewhere shows up as soon as the user comes back.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // A hidden sheet is left alone, as showEvent() refreshes when it returns.
        if (state == Qt::ApplicationActive && isVisible()) {
            m_model.refresh();
        }
    });

    // Four signals lead to updateStates(), which reads the complete state again, so the order in
    // which they arrive does not matter.
    connect(&m_model, &QuorPermissionsModel::refreshed, this, &QuorPermissionsView::updateStates);
    connect(&m_model, &QuorPermissionsModel::pendingKeysChanged, this, &QuorPermissionsView::updateStates);
    connect(&m_vm, &QuorViewModel::verifiedEd25519Changed, this, &QuorPermissionsView::updateStates);
    connect(&m_vm, &QuorViewModel::verificationMessageChanged, this, &QuorPermissionsView::updateStates);
    connect(&L10n::shared(), &L10n::languageChanged, this, &QuorPermissionsView::retranslate);
    // The finished signal covers Done and dismissal alike, so the router's flag does not stay set
    // after the sheet is closed.
    connect(this, &QDialog::finished, &QuorHelpRouter::shared(),
            [] { QuorHelpRouter::shared().setShowPermissions(false); });

    retranslate();
    m_done->setFocus();
}

// Reads the timer itself, so the answer cannot differ from what is running; it is true from
// showEvent() to hideEvent().
bool QuorPermissionsView::isPolling() const
{
    return m_poll->isActive();
}

// Builds one card and returns the pointers to its parts; the widgets belong to the sheet's
// content, found as the widget the layout is installed on. The layout must already sit on that
// widget, or the parent would be null. Symbol and tint come from cardLooks by the card's number.
QuorPermissionsView::CardWidgets QuorPermissionsView::addCard(QVBoxLayout* layout, const QString& key)
{
    const int index = int(m_cards.size());
    // cardLooks must have an entry for each key, since the index is not checked here.
    const CardLook& look = cardLooks[index];
    QWidget* parent = layout->parentWidget();
    QWidget* frame = roundedFrame(parent, QStringLiteral("permCard_") + key,
                                  QuorColors::withAlpha(secondaryText(), 0.07), 12);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);

    CardWidgets card;
    card.icon = symbolTile(frame, QStringLiteral("permCardSymbol"), QString::fromLatin1(look.symbol),
                           HelpViews::color(look.tint), 20, 36, 0.14, 10);
    row->addWidget(card.icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    card.title = label(frame, QStringLiteral("permCardTitle"), textFont(TextStyle::callout, QFont::DemiBold),
                       primaryText(), true);
    card.why
        = label(frame, QStringLiteral("permCardWhy"), textFont(TextStyle::caption), secondaryText(), true);
    texts->addWidget(card.title);
    texts->addWidget(card.why);
    // The texts take the spare width and wrap, while the state and the button share a
    // right-aligned column whose width follows the longer of them.
    row->addLayout(texts, 1);
    auto* trailing = new QVBoxLayout();
    trailing->setSpacing(6);
    card.state = label(frame, QStringLiteral("permCardState"), textFont(TextStyle::caption, QFont::DemiBold),
                       secondaryText());
    card.state->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    card.action = smallButton(frame, QStringLiteral("permCardAction"));
    trailing->addWidget(card.state, 0, Qt::AlignRight);
    trailing->addWidget(card.action, 0, Qt::AlignRight);
    row->addLayout(trailing);
    layout->addWidget(frame);
    return card;
}

// Writes the texts that change with the language alone and ends in updateStates() for those that
// also depend on the state. It serves the constructor and languageChanged, and replaces texts in
// place, so repeating it creates no widgets.
void QuorPermissionsView::retranslate()
{
    const AppLanguage language = L10n::shared().language();
    setWindowTitle(L10nText::pick<QString>(language, QStringLiteral("macOS Permissions & Setup"),
                                           QStringLiteral("Разрешения macOS — простой мастер"),
                                           QStringLiteral("macOS ნებართვები — მარტივი ოსტატი")));
    m_title->setText(windowTitle());
    m_subtitle->setText(L10nText::pick<QString>(
        language,
        QStringLiteral("Zarvelline Quor installs without admin rights. Check folder access and "
                       "verification below."),
        QStringLiteral("Zarvelline Quor работает без пароля администратора. Ниже видны все права "
                       "macOS и проверка каталога."),
        QStringLiteral("Zarvelline Quor ყენდება ადმინის უფლებების გარეშე. ქვემოთ მოცემულია macOS "
                       "წვდომა და შემოწმება.")));
    for (int index = 0; index < int(m_cards.size()); ++index) {
        m_cards[index].title->setText(UiText::keepTermsWhole(cardTitle(index, language)));
        m_cards[index].action->setText(cardAction(index, language));
        // The catalog card's explanation is skipped, as cardWhy() would blank it; updateStates()
        // writes it.
        if (index != catalogCard) {
            m_cards[index].why->setText(UiText::keepTermsWhole(cardWhy(index, language)));
        }
    }
    m_cheatTitle->setText(
        L10nText::pick<QString>(language, QStringLiteral("macOS Beginner Cheat Sheet (4 Simple Steps)"),
                                QStringLiteral("Шпаргалка для новичков в macOS (4 шага)"),
                                QStringLiteral("მარტივი ინსტრუქცია macOS-ის დამწყებთათვის (4 ნაბიჯი)")));
    for (int step = 0; step < int(m_steps.size()); ++step) {
        m_steps[step]->setText(UiText::keepTermsWhole(stepText(step, language)));
    }
    m_recheck->setText(L10nText::pick<QString>(language, QStringLiteral("Re-check"),
                                               QStringLiteral("Проверить снова"),
                                               QStringLiteral("ხელახლა შემოწმება")));
    m_reveal->setText(L10nText::pick<QString>(language, QStringLiteral("Reveal App in Finder"),
                                              QStringLiteral("Показать в Finder"),
                                              QStringLiteral("Finder-ში ჩვენება")));
    m_done->setText(L10nText::pick<QString>(language, QStringLiteral("Done"), QStringLiteral("Готово"),
                                            QStringLiteral("მზადაა")));
    // Needed although no state has changed: the state texts are asked for in a given language, so
    // the old ones would stay behind after a switch.
    updateStates();
}

// Draws the current state in the current language, reading the model and the view model afresh on
// each call. It asks for no refresh itself, so being called by the refreshed signal does not start
// a circle.
void QuorPermissionsView::updateStates()
{
    const AppLanguage language = L10n::shared().language();
    // One open point is enough for the orange exclamation mark; with a count of 0 the shield is
    // green with a tick. The model's count decides alone here, and the catalog's verification
    // shows on its own card.
    const bool attention = m_model.needsAttentionCount() > 0;
    const QString shieldName
        = attention ? QStringLiteral("exclamationmark.shield.fill") : QStringLiteral("checkmark.shield.fill");
    const QColor shieldColor = HelpViews::color(attention ? QuorTint::orange : QuorTint::green);
    m_shield->setPixmap(symbol(shieldName, shieldColor, 26));
    // The pixmap, the symbol's name and the tint are changed together, so the properties tell what
    // is drawn.
    m_shield->setProperty("symbol", shieldName);
    m_shield->setProperty("tint", shieldColor);

    // Must follow the order of CardIndex, since the loop below pairs states and cards by number.
    // The first four come from the model, the last from the view model through catalogState().
    const QuorPermissionState states[] = {
        m_model.installState(language),
        m_model.folderState(language),
        m_model.volumeState(language),
        m_model.loginState(language),
        catalogState(m_vm.verifiedEd25519(), language),
    };
    for (int index = 0; index < int(m_cards.size()); ++index) {
        const QColor stateColor = HelpViews::color(states[index].tint());
        m_cards[index].state->setText(states[index].text);
        m_cards[index].state->setProperty("tint", stateColor);
        setTextColor(m_cards[index].state, stateColor);
    }

    // The catalog card: its symbol follows the verification, its why text is
    // the state object's own message in every language.
    const QColor sealColor = HelpViews::color(m_vm.verifiedEd25519() ? QuorTint::green : QuorTint::orange);
    CardWidgets& catalog = m_cards[catalogCard];
    // The seal keeps its shape and changes colour, from the green of cardLooks to orange while the
    // catalog is not verified. The symbol size 20 and the opacity 0.14 repeat the values in
    // addCard(), so that the tile keeps its look when it is redrawn.
    catalog.icon->setPixmap(symbol(QString::fromLatin1(cardLooks[catalogCard].symbol), sealColor, 20));
    catalog.icon->setColors(sealColor, QuorColors::withAlpha(sealColor, 0.14));
    catalog.icon->setProperty("tint", sealColor);
    // Set here and not in retranslate(), because the message changes with the verification as well
    // as with the language; verificationMessageChanged leads here too.
    catalog.why->setText(m_vm.verificationMessage(language));
}

// Refreshes at once, as the timer would first fire after a full interval and leave older states on
// view until then. A running timer means the sheet was not hidden in between, and the guard keeps
// such a repeated event from restarting the interval.
void QuorPermissionsView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_poll->isActive()) {
        m_model.refresh();
        m_poll->start();
    }
}

// Stopping the timer also lets showEvent() see that the sheet has been away: it finds the timer
// idle, refreshes and starts it again.
void QuorPermissionsView::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Also when the window is minimised: nobody sees the states then.
    m_poll->stop();
}
