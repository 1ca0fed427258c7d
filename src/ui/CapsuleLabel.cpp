/*
 * Paints a rounded background and an optional symbol, then lets QLabel draw the text on top. The
 * contents margins keep the text clear of the padding and the symbol, so QLabel's own size hint
 * already covers the whole capsule. setSymbol() goes back through setPadding() because a new
 * symbol shifts the text.
 */
#include "ui/CapsuleLabel.h"

#include <QPainter>

CapsuleLabel::CapsuleLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setPadding(m_padX, m_padY);
}

void CapsuleLabel::setColors(const QColor& foreground, const QColor& background)
{
    m_foreground = foreground;
    m_background = background;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, foreground);
    setPalette(pal);
    update();
}

void CapsuleLabel::setPadding(int horizontal, int vertical)
{
    m_padX = horizontal;
    m_padY = vertical;
    // A symbol 12 wide with a horizontal padding of 8 gives a left margin of 8 + 12 + 4 = 24;
    // without a symbol it is 8.
    const int lead = m_symbol.isNull() ? 0 : int(m_symbol.deviceIndependentSize().width()) + 4;
    setContentsMargins(m_padX + lead, m_padY, m_padX, m_padY);
    updateGeometry();
}

void CapsuleLabel::setSymbol(const QPixmap& symbol)
{
    m_symbol = symbol;
    setPadding(m_padX, m_padY);
}

QSize CapsuleLabel::sizeHint() const
{
    return QLabel::sizeHint();
}

QSize CapsuleLabel::minimumSizeHint() const
{
    return QLabel::sizeHint();
}

void CapsuleLabel::paintEvent(QPaintEvent* event)
{
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_background);
        const QRectF r = QRectF(rect());
        const qreal radius = m_radius < 0 ? r.height() / 2 : m_radius;
        p.drawRoundedRect(r, radius, radius);
        if (!m_symbol.isNull()) {
            const QSizeF size = m_symbol.deviceIndependentSize();
            p.drawPixmap(QPointF(m_padX, (r.height() - size.height()) / 2), m_symbol);
        }
    }
    QLabel::paintEvent(event);
}
