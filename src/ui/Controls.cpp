/*
 * Paints the small custom controls by hand and supplies helpers for focus rings, prominent
 * buttons, soft shadows and dividers. Each paintEvent() reads the widget's state at that moment
 * and draws the background first and the focus ring last, so that nothing covers the ring. The
 * colour and radius setters store their values and call update(), so a change shows at the next
 * paint. showsKeyboardFocus() decides whether a control rings itself and paintFocusRing() draws
 * the ring.
 */
#include "ui/Controls.h"

#include "ui/Palette.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <algorithm>

SegmentButton::SegmentButton(Position position, QWidget* parent)
    : QToolButton(parent)
    , m_position(position)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SegmentButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()) + 16, metrics.height() + 8);
}

void SegmentButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide straddles its path. With the half-pixel inset the left stroke covers 0 to 1, a
    // whole pixel column; without it half the line would be clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = 6;
    QPainterPath path;
    // Rounded only on the outer ends of the picker.
    const bool roundLeft = m_position == Position::first;
    const bool roundRight = m_position == Position::last;
    path.moveTo(r.left() + (roundLeft ? radius : 0), r.top());
    path.lineTo(r.right() - (roundRight ? radius : 0), r.top());
    if (roundRight) {
        // arcTo() counts angles anticlockwise from three o'clock, so 90 with a sweep of -90 runs
        // clockwise from the top to the right side. The box holds the full circle, 12 by 12 here.
        path.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
        path.lineTo(r.right(), r.bottom() - radius);
        path.arcTo(QRectF(r.right() - 2 * radius, r.bottom() - 2 * radius, 2 * radius, 2 * radius), 0, -90);
    } else {
        path.lineTo(r.right(), r.bottom());
    }
    path.lineTo(r.left() + (roundLeft ? radius : 0), r.bottom());
    if (roundLeft) {
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * radius, 2 * radius, 2 * radius), 270, -90);
        path.lineTo(r.left(), r.top() + radius);
        path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
    } else {
        path.lineTo(r.left(), r.top());
    }
    path.closeSubpath();
    const bool checked = isChecked();
    p.setPen(QPen(checked ? QuorColors::teal() : QuorColors::withAlpha(QuorColors::primary(), 0.18), 1));
    p.setBrush(checked ? QuorColors::teal()
                       : (underMouse() ? QColor(0xf4, 0xf6, 0xf7) : QuorColors::controlBackground()));
    p.drawPath(path);
    p.setPen(checked ? QColor(Qt::white) : QuorColors::primary());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (showsKeyboardFocus(this)) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
        paintFocusRing(p, ring);
    }
}

PillButton::PillButton(QWidget* parent)
    : QPushButton(parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
}

void PillButton::setColors(const QColor& foreground, const QColor& background)
{
    m_foreground = foreground;
    m_background = background;
    QPalette pal = palette();
    pal.setColor(QPalette::ButtonText, foreground);
    setPalette(pal);
    // A new background alone leaves the palette as it was, so the repaint is asked for here.
    update();
}

QSize PillButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int iconWidth = icon().isNull() ? 0 : iconSize().width() + 5;
    const int pad = m_background.alpha() == 0 ? 0 : 10;
    // Must match the layout in paintEvent(). With a pad of 10, an icon 12 wide and text 60 wide
    // this gives 60 + 17 + 20 + 4 = 101; painting starts the text at 10 + 17 = 27 and leaves it
    // 101 - 27 - 10 = 64, the text plus the 4 spare.
    return QSize(metrics.horizontalAdvance(text()) + iconWidth + 2 * pad + 4, metrics.height() + 10);
}

void PillButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    if (m_background.alpha() != 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? m_background.darker(115) : m_background);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    const int pad = m_background.alpha() == 0 ? 0 : 10;
    int x = pad;
    if (!icon().isNull()) {
        const QSize size = iconSize();
        p.drawPixmap(x, (height() - size.height()) / 2,
                     icon().pixmap(size, isEnabled() ? QIcon::Normal : QIcon::Disabled));
        x += size.width() + 5;
    }
    p.setPen(m_foreground);
    p.setFont(font());
    p.drawText(QRect(x, 0, width() - x - pad, height()),
               Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    if (showsKeyboardFocus(this)) {
        const QRectF inner = r.adjusted(1, 1, -1, -1);
        const qreal radius = m_background.alpha() != 0 ? inner.height() / 2 : 4;
        QPainterPath ring;
        ring.addRoundedRect(inner, radius, radius);
        paintFocusRing(p, ring);
    }
}

RoundedPanel::RoundedPanel(qreal radius, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius)
{
}

void RoundedPanel::setColors(const QColor& fill, const QColor& stroke)
{
    m_fill = fill;
    m_stroke = stroke;
    update();
}

void RoundedPanel::setRadius(qreal radius)
{
    m_radius = radius;
    update();
}

// Watches `target`, which must not be null, through an event filter, because a focus change in
// another widget does not repaint this one. After a later call, events from the earlier target
// fail the check in eventFilter().
void RoundedPanel::showFocusOf(QWidget* target)
{
    m_focusTarget = target;
    target->installEventFilter(this);
}

bool RoundedPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_focusTarget && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void RoundedPanel::paintEvent(QPaintEvent*)
{
    const bool focused = m_focusTarget && showsKeyboardFocus(m_focusTarget);
    if (m_fill.alpha() == 0 && m_stroke.alpha() == 0 && !focused) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(m_stroke.alpha() == 0 ? QPen(Qt::NoPen) : QPen(m_stroke, 1));
    p.setBrush(m_fill);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // For a capsule 30 high, r is 29 high and the radius 14.5.
    const qreal radius = m_radius < 0 ? r.height() / 2 : m_radius;
    p.drawRoundedRect(r, radius, radius);
    if (focused) {
        QPainterPath ring;
        // One pixel further in, the radius is one less to keep the ring parallel to the outline; a
        // square panel would reach -1, hence the floor of 0.
        ring.addRoundedRect(r.adjusted(1, 1, -1, -1), std::max<qreal>(radius - 1, 0),
                            std::max<qreal>(radius - 1, 0));
        paintFocusRing(p, ring);
    }
}

SidebarRow::SidebarRow(QWidget* parent)
    : QToolButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
}

// Does not call QToolButton's own painting, so text or an icon set on the row itself would not
// appear.
void SidebarRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QuorColors::accent());
        p.drawRoundedRect(r, 8, 8);
    }
    if (showsKeyboardFocus(this)) {
        QPainterPath ring;
        ring.addRoundedRect(r.adjusted(1, 1, -1, -1), 7, 7);
        paintFocusRing(p, ring);
    }
}

void makeProminent(QPushButton* button, const QColor& tint)
{
    QPalette pal = button->palette();
    pal.setColor(QPalette::Button, tint);
    pal.setColor(QPalette::ButtonText, Qt::white);
    // setColor() without a group writes all groups, so the disabled shades have to be set after
    // the general ones or they would be overwritten.
    pal.setColor(QPalette::Disabled, QPalette::Button, QuorColors::withAlpha(tint, 0.45));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(255, 255, 255, 170));
    button->setPalette(pal);
    QFont font = button->font();
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
}

// The keyboard flag comes from the window, not the widget, so it holds for every control in that
// window; the focus flag narrows it to the one that has the focus.
bool showsKeyboardFocus(const QWidget* widget)
{
    QStyleOption option;
    option.initFrom(widget);
    return (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange);
}

// The pen reaches 1 pixel to each side of `path`, so callers inset the path by at least 1 to keep
// the ring within the widget. save() and restore() keep the caller's pen and brush.
void paintFocusRing(QPainter& painter, const QPainterPath& path)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QuorColors::withAlpha(QuorColors::blue(), 0.7), 2));
    painter.drawPath(path);
    painter.restore();
}

void addSoftShadow(QWidget* widget, double opacity, qreal radius, qreal dy)
{
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, float(opacity)));
    shadow->setBlurRadius(radius);
    shadow->setOffset(0, dy);
    // A widget owns its one graphics effect: setting this one deletes an earlier effect, so a
    // second call replaces the shadow.
    widget->setGraphicsEffect(shadow);
}

QFrame* makeDivider(QWidget* parent, Qt::Orientation orientation)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setFrameShadow(QFrame::Plain);
    if (orientation == Qt::Vertical) {
        line->setFrameShape(QFrame::VLine);
        line->setFixedWidth(1);
    } else {
        line->setFrameShape(QFrame::HLine);
        line->setFixedHeight(1);
    }
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, QuorColors::withAlpha(QuorColors::primary(), 0.12));
    line->setPalette(palette);
    return line;
}
