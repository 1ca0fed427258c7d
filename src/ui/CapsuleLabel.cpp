/*
 * Draws one-line labels that shorten to fit, and a variant on a rounded background. The full text
 * stays in QLabel; the shortened form is computed on demand from the current font and contents
 * width, so painting and the tooltip follow the same rule. Whatever changes one of these inputs
 * has to renew the tooltip, which the setters and the resize and change handlers do. The capsule
 * reserves room for its symbol through the contents margins, which the base class respects when it
 * measures and draws.
 */
#include "ui/CapsuleLabel.h"

#include "ui/PlainText.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text)
{
    QLabel::setText(text);
    updateToolTip();
}

void ElidedLabel::setElides(bool elides)
{
    m_elides = elides;
    // minimumSizeHint() depends on this flag, so the layout has to ask again.
    updateGeometry();
    updateToolTip();
    update();
}

QString ElidedLabel::shownText() const
{
    if (!m_elides) {
        return text();
    }
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

bool ElidedLabel::isElided() const
{
    // elidedText() returns the text unchanged when it fits, so a difference means something was
    // cut.
    return m_elides && shownText() != text();
}

QSize ElidedLabel::minimumSizeHint() const
{
    if (!m_elides) {
        return QLabel::minimumSizeHint();
    }
    // Room for a first letter and the ellipsis.
    const QMargins margins = contentsMargins();
    const QFontMetrics metrics = fontMetrics();
    // For "Security" this measures "S…", the narrowest the layout may make the label.
    const int width = metrics.horizontalAdvance(text().left(1) + QStringLiteral("…"));
    return QSize(width + margins.left() + margins.right(), sizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    if (!isElided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    drawFrame(&p);
    style()->drawItemText(&p, contentsRect(), int(QStyle::visualAlignment(layoutDirection(), alignment())),
                          palette(), isEnabled(), shownText(), foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // Margins set by setPadding() narrow the text area without a resize, hence the second event
    // type.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ContentsRectChange) {
        updateToolTip();
    }
}

void ElidedLabel::updateToolTip()
{
    // Clears the tooltip when the text fits, so one set from outside does not last.
    setToolTip(isElided() ? PlainText::plainToolTip(text()) : QString());
}

CapsuleLabel::CapsuleLabel(QWidget* parent)
    : ElidedLabel(parent)
{
    setElides(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setPadding(m_padX, m_padY);
}

void CapsuleLabel::setColors(const QColor& foreground, const QColor& background)
{
    m_foreground = foreground;
    m_background = background;
    QPalette pal = palette();
    // The text is drawn in the palette's foreground role, so the colour has to go there as well as
    // into the field.
    pal.setColor(QPalette::WindowText, foreground);
    setPalette(pal);
    update();
}

void CapsuleLabel::setPadding(int horizontal, int vertical)
{
    m_padX = horizontal;
    m_padY = vertical;
    // The symbol's width plus a gap of 4 is added on the left only: with a padding of 8 and a
    // symbol 12 wide, the left margin is 24 and the right one 8.
    const int lead = m_symbol.isNull() ? 0 : int(m_symbol.deviceIndependentSize().width()) + 4;
    setContentsMargins(m_padX + lead, m_padY, m_padX, m_padY);
    updateGeometry();
}

void CapsuleLabel::setSymbol(const QPixmap& symbol)
{
    m_symbol = symbol;
    // Same padding, run again because the left margin depends on the symbol.
    setPadding(m_padX, m_padY);
}

QSize CapsuleLabel::sizeHint() const
{
    return QLabel::sizeHint();
}

QSize CapsuleLabel::minimumSizeHint() const
{
    // A capsule keeps its whole text unless it shortens it.
    return elides() ? ElidedLabel::minimumSizeHint() : QLabel::sizeHint();
}

void CapsuleLabel::paintEvent(QPaintEvent* event)
{
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_background);
        const QRectF r = QRectF(rect());
        // A negative radius gives fully round ends: a label 20 high gets a radius of 10.
        const qreal radius = m_radius < 0 ? r.height() / 2 : m_radius;
        p.drawRoundedRect(r, radius, radius);
        if (!m_symbol.isNull()) {
            const QSizeF size = m_symbol.deviceIndependentSize();
            p.drawPixmap(QPointF(m_padX, (r.height() - size.height()) / 2), m_symbol);
        }
    }
    ElidedLabel::paintEvent(event);
}
