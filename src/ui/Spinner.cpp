/*
 * Draws a faint ring with a brighter 100-degree arc on it, which a timer turns by 30 degrees every
 * 80 ms, so a full turn takes 12 ticks, just under a second.
 */
#include "ui/Spinner.h"

#include "ui/Palette.h"

#include <QPainter>
#include <QTimer>

Spinner::Spinner(int size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
    , m_color(QuorColors::secondary())
    , m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal width = std::max(1.5, m_size / 8.0);
    const QRectF r = QRectF(rect()).adjusted(width, width, -width, -width);
    QColor track = m_color;
    track.setAlphaF(0.2f);
    p.setPen(QPen(track, width));
    p.drawEllipse(r);
    p.setPen(QPen(m_color, width, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock; negating
    // the growing angle makes the arc run clockwise.
    p.drawArc(r, -m_angle * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent* event)
{
    m_timer->start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}
