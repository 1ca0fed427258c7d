#include "ui/SheetParts.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace sheetparts {

QFont font(TextStyle style, const QFont& base, bool semibold)
{
    QFont result = QuorFonts::scaled(style, base);
    if (semibold) {
        result.setWeight(QFont::DemiBold);
    }
    return result;
}

QFont monospaced(TextStyle style, const QFont& base)
{
    return QuorFonts::monospaced(style, base);
}

QIcon symbolIcon(Symbol symbol, const QColor& colour, int size)
{
    const qreal ratio = 2.0;
    QPixmap pixmap(qRound(size * ratio), qRound(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPen mark(Qt::white, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

    switch (symbol) {
    case Symbol::closeCircle: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
        painter.setPen(mark);
        painter.drawLine(QPointF(s * 0.35, s * 0.35), QPointF(s * 0.65, s * 0.65));
        painter.drawLine(QPointF(s * 0.65, s * 0.35), QPointF(s * 0.35, s * 0.65));
        break;
    }
    case Symbol::exclamationCircle: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
        painter.setPen(mark);
        painter.drawLine(QPointF(s * 0.5, s * 0.26), QPointF(s * 0.5, s * 0.56));
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(s * 0.5, s * 0.73), s * 0.07, s * 0.07);
        break;
    }
    case Symbol::shieldCheck: {
        QPainterPath shield;
        shield.moveTo(s * 0.5, s * 0.04);
        shield.cubicTo(s * 0.66, s * 0.14, s * 0.8, s * 0.17, s * 0.9, s * 0.17);
        shield.cubicTo(s * 0.9, s * 0.58, s * 0.76, s * 0.82, s * 0.5, s * 0.96);
        shield.cubicTo(s * 0.24, s * 0.82, s * 0.1, s * 0.58, s * 0.1, s * 0.17);
        shield.cubicTo(s * 0.2, s * 0.17, s * 0.34, s * 0.14, s * 0.5, s * 0.04);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPath(shield);
        painter.setPen(mark);
        painter.setBrush(Qt::NoBrush);
        QPainterPath check;
        check.moveTo(s * 0.33, s * 0.5);
        check.lineTo(s * 0.46, s * 0.63);
        check.lineTo(s * 0.68, s * 0.38);
        painter.drawPath(check);
        break;
    }
    }
    painter.end();
    return QIcon(pixmap);
}

QLabel* plainLabel(const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

QWidget* divider(QWidget* parent)
{
    // A one-point rule in the separator colour: the sunken frame line of some
    // styles all but vanishes on the window background.
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QColor colour = line->palette().color(QPalette::WindowText);
    colour.setAlphaF(0.16);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, colour);
    line->setPalette(palette);
    line->setAutoFillBackground(true);
    return line;
}

} // namespace sheetparts
