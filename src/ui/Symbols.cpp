#include "ui/Symbols.h"

#include "ui/Palette.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

QPainterPath shieldPath(const QRectF& r)
{
    QPainterPath path;
    const qreal w = r.width();
    const qreal h = r.height();
    path.moveTo(r.left() + w * 0.5, r.top());
    path.lineTo(r.right(), r.top() + h * 0.16);
    path.cubicTo(r.right(), r.top() + h * 0.62, r.left() + w * 0.78, r.top() + h * 0.86, r.left() + w * 0.5,
                 r.bottom());
    path.cubicTo(r.left() + w * 0.22, r.top() + h * 0.86, r.left(), r.top() + h * 0.62, r.left(),
                 r.top() + h * 0.16);
    path.closeSubpath();
    return path;
}

void drawCheck(QPainter& p, const QRectF& r, const QColor& color, qreal width)
{
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(r.left() + r.width() * 0.22, r.top() + r.height() * 0.52);
    path.lineTo(r.left() + r.width() * 0.43, r.top() + r.height() * 0.72);
    path.lineTo(r.left() + r.width() * 0.78, r.top() + r.height() * 0.32);
    p.drawPath(path);
}

void drawExclamation(QPainter& p, const QRectF& r, const QColor& color, qreal width)
{
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const qreal x = r.center().x();
    p.drawLine(QPointF(x, r.top() + r.height() * 0.25), QPointF(x, r.top() + r.height() * 0.58));
    p.drawPoint(QPointF(x, r.top() + r.height() * 0.76));
}

void drawStar(QPainter& p, const QPointF& c, qreal radius)
{
    QPainterPath path;
    for (int i = 0; i < 8; ++i) {
        const qreal angle = M_PI / 4 * i - M_PI / 2;
        const qreal len = (i % 2 == 0) ? radius : radius * 0.3;
        const QPointF point(c.x() + std::cos(angle) * len, c.y() + std::sin(angle) * len);
        if (i == 0) {
            path.moveTo(point);
        } else {
            path.lineTo(point);
        }
    }
    path.closeSubpath();
    p.drawPath(path);
}

void paint(QPainter& p, Symbol symbol, const QColor& color, qreal s)
{
    const QRectF full(0, 0, s, s);
    const QRectF inner = full.adjusted(s * 0.06, s * 0.06, -s * 0.06, -s * 0.06);
    const qreal stroke = std::max<qreal>(1.2, s * 0.11);
    // Inner glyphs are cut out of the filled shape (the clear composition mode
    // only needs an opaque pen), so they show whatever lies behind the symbol:
    // a white card, a teal button.
    const QColor cutOut(0, 0, 0, 255);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    switch (symbol) {
    case Symbol::shieldCheck:
        p.drawPath(shieldPath(inner));
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        drawCheck(p, inner, cutOut, stroke);
        break;
    case Symbol::shieldWarning:
        p.drawPath(shieldPath(inner));
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        drawExclamation(p, inner, cutOut, stroke);
        break;
    case Symbol::lockShield: {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, stroke * 0.6));
        p.drawPath(shieldPath(inner));
        const QRectF body(s * 0.36, s * 0.45, s * 0.28, s * 0.22);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(body, s * 0.03, s * 0.03);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, stroke * 0.5));
        p.drawArc(QRectF(s * 0.41, s * 0.32, s * 0.18, s * 0.24), 0, 180 * 16);
        break;
    }
    case Symbol::arrowDownCircle:
    case Symbol::questionCircle:
    case Symbol::checkCircle:
    case Symbol::infoCircle:
    case Symbol::playCircle:
    case Symbol::pauseCircle:
    case Symbol::xmarkCircle: {
        p.drawEllipse(inner);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        QPen pen(cutOut, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QPointF c = inner.center();
        const qreal k = inner.width();
        if (symbol == Symbol::arrowDownCircle) {
            p.drawLine(QPointF(c.x(), c.y() - k * 0.24), QPointF(c.x(), c.y() + k * 0.22));
            p.drawLine(QPointF(c.x() - k * 0.18, c.y() + k * 0.04), QPointF(c.x(), c.y() + k * 0.22));
            p.drawLine(QPointF(c.x() + k * 0.18, c.y() + k * 0.04), QPointF(c.x(), c.y() + k * 0.22));
        } else if (symbol == Symbol::checkCircle) {
            drawCheck(p, inner, cutOut, stroke);
        } else if (symbol == Symbol::infoCircle) {
            p.drawLine(QPointF(c.x(), c.y() - k * 0.02), QPointF(c.x(), c.y() + k * 0.24));
            p.drawPoint(QPointF(c.x(), c.y() - k * 0.22));
        } else if (symbol == Symbol::questionCircle) {
            QPainterPath q;
            q.moveTo(c.x() - k * 0.14, c.y() - k * 0.12);
            q.cubicTo(c.x() - k * 0.14, c.y() - k * 0.32, c.x() + k * 0.16, c.y() - k * 0.32,
                      c.x() + k * 0.15, c.y() - k * 0.12);
            q.cubicTo(c.x() + k * 0.14, c.y() + k * 0.0, c.x(), c.y() + k * 0.0, c.x(), c.y() + k * 0.1);
            p.drawPath(q);
            p.drawPoint(QPointF(c.x(), c.y() + k * 0.26));
        } else if (symbol == Symbol::playCircle) {
            p.setPen(Qt::NoPen);
            p.setBrush(cutOut);
            QPolygonF tri;
            tri << QPointF(c.x() - k * 0.12, c.y() - k * 0.2) << QPointF(c.x() + k * 0.22, c.y())
                << QPointF(c.x() - k * 0.12, c.y() + k * 0.2);
            p.drawPolygon(tri);
        } else if (symbol == Symbol::pauseCircle) {
            p.drawLine(QPointF(c.x() - k * 0.1, c.y() - k * 0.18),
                       QPointF(c.x() - k * 0.1, c.y() + k * 0.18));
            p.drawLine(QPointF(c.x() + k * 0.1, c.y() - k * 0.18),
                       QPointF(c.x() + k * 0.1, c.y() + k * 0.18));
        } else {
            p.drawLine(QPointF(c.x() - k * 0.16, c.y() - k * 0.16),
                       QPointF(c.x() + k * 0.16, c.y() + k * 0.16));
            p.drawLine(QPointF(c.x() + k * 0.16, c.y() - k * 0.16),
                       QPointF(c.x() - k * 0.16, c.y() + k * 0.16));
        }
        break;
    }
    case Symbol::ellipsisCircle: {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, stroke * 0.7));
        p.drawEllipse(inner.adjusted(stroke * 0.35, stroke * 0.35, -stroke * 0.35, -stroke * 0.35));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const QPointF c = inner.center();
        for (int i = -1; i <= 1; ++i) {
            p.drawEllipse(QPointF(c.x() + i * s * 0.2, c.y()), s * 0.06, s * 0.06);
        }
        break;
    }
    case Symbol::refresh: {
        QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF arc = inner.adjusted(s * 0.12, s * 0.12, -s * 0.12, -s * 0.12);
        p.drawArc(arc, 100 * 16, 290 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const QPointF tip(arc.center().x() + 0.02 * s, arc.top());
        QPolygonF head;
        head << QPointF(tip.x() - s * 0.02, tip.y() - s * 0.17) << QPointF(tip.x() + s * 0.2, tip.y())
             << QPointF(tip.x() - s * 0.02, tip.y() + s * 0.17);
        p.drawPolygon(head);
        break;
    }
    case Symbol::gear: {
        const QPointF c = full.center();
        QPainterPath path;
        const int teeth = 8;
        for (int i = 0; i < teeth * 2; ++i) {
            const qreal a0 = 2 * M_PI * i / (teeth * 2);
            const qreal a1 = 2 * M_PI * (i + 1) / (teeth * 2);
            const qreal r = (i % 2 == 0) ? s * 0.46 : s * 0.34;
            const QPointF p0(c.x() + std::cos(a0) * r, c.y() + std::sin(a0) * r);
            const QPointF p1(c.x() + std::cos(a1) * r, c.y() + std::sin(a1) * r);
            if (i == 0) {
                path.moveTo(p0);
            } else {
                path.lineTo(p0);
            }
            path.lineTo(p1);
        }
        path.closeSubpath();
        path.addEllipse(c, s * 0.14, s * 0.14);
        path.setFillRule(Qt::OddEvenFill);
        p.drawPath(path);
        break;
    }
    case Symbol::warningTriangle: {
        QPainterPath path;
        path.moveTo(full.center().x(), s * 0.08);
        path.lineTo(s * 0.96, s * 0.9);
        path.lineTo(s * 0.04, s * 0.9);
        path.closeSubpath();
        p.drawPath(path);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        drawExclamation(p, QRectF(0, s * 0.12, s, s * 0.82), cutOut, stroke);
        break;
    }
    case Symbol::clock: {
        p.drawEllipse(inner);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        QPen pen(cutOut, stroke * 0.8, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        const QPointF c = inner.center();
        p.drawLine(c, QPointF(c.x(), c.y() - s * 0.28));
        p.drawLine(c, QPointF(c.x() + s * 0.2, c.y() + s * 0.06));
        break;
    }
    case Symbol::sparkles:
        drawStar(p, QPointF(s * 0.42, s * 0.56), s * 0.4);
        drawStar(p, QPointF(s * 0.8, s * 0.2), s * 0.18);
        break;
    case Symbol::diamond: {
        QPolygonF d;
        d << QPointF(s * 0.5, s * 0.06) << QPointF(s * 0.94, s * 0.5) << QPointF(s * 0.5, s * 0.94)
          << QPointF(s * 0.06, s * 0.5);
        p.drawPolygon(d);
        break;
    }
    case Symbol::window:
    case Symbol::menuBar: {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, stroke * 0.7));
        const QRectF frame = inner.adjusted(0, s * 0.1, 0, -s * 0.1);
        p.drawRoundedRect(frame, s * 0.1, s * 0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRect(QRectF(frame.left(), frame.top(), frame.width(), s * 0.16));
        if (symbol == Symbol::menuBar) {
            p.drawRect(QRectF(frame.left() + s * 0.12, frame.top() + s * 0.26, s * 0.3, s * 0.06));
        }
        break;
    }
    case Symbol::folder: {
        QPainterPath path;
        path.moveTo(s * 0.06, s * 0.24);
        path.lineTo(s * 0.4, s * 0.24);
        path.lineTo(s * 0.48, s * 0.34);
        path.lineTo(s * 0.94, s * 0.34);
        path.lineTo(s * 0.94, s * 0.84);
        path.lineTo(s * 0.06, s * 0.84);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case Symbol::stack: {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, stroke * 0.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (int i = 0; i < 3; ++i) {
            const qreal y = s * (0.3 + 0.18 * i);
            QPolygonF layer;
            layer << QPointF(s * 0.5, y - s * 0.16) << QPointF(s * 0.92, y) << QPointF(s * 0.5, y + s * 0.16)
                  << QPointF(s * 0.08, y);
            p.drawPolygon(layer);
        }
        break;
    }
    case Symbol::globe: {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, stroke * 0.6));
        p.drawEllipse(inner);
        p.drawEllipse(QRectF(s * 0.32, inner.top(), s * 0.36, inner.height()));
        p.drawLine(QPointF(inner.left(), s * 0.5), QPointF(inner.right(), s * 0.5));
        break;
    }
    case Symbol::externalLink: {
        QPen pen(color, stroke * 0.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(s * 0.1, s * 0.2, s * 0.7, s * 0.7), s * 0.1, s * 0.1);
        p.drawLine(QPointF(s * 0.45, s * 0.55), QPointF(s * 0.9, s * 0.1));
        p.drawLine(QPointF(s * 0.6, s * 0.1), QPointF(s * 0.9, s * 0.1));
        p.drawLine(QPointF(s * 0.9, s * 0.1), QPointF(s * 0.9, s * 0.4));
        break;
    }
    case Symbol::checkmark:
        drawCheck(p, full, color, stroke);
        break;
    }
}

} // namespace

QPixmap Symbols::pixmap(Symbol symbol, const QColor& color, int size, qreal devicePixelRatio)
{
    // Every card shows the same few symbols: paint each once.
    static QHash<QString, QPixmap> cache;
    const QString key
        = QStringLiteral("%1/%2/%3/%4").arg(int(symbol)).arg(color.rgba()).arg(size).arg(devicePixelRatio);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) {
        return *found;
    }
    QPixmap pm(int(std::ceil(size * devicePixelRatio)), int(std::ceil(size * devicePixelRatio)));
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p, symbol, color, size);
    }
    cache.insert(key, pm);
    return pm;
}

QIcon Symbols::icon(Symbol symbol, const QColor& color, int size)
{
    static QHash<QString, QIcon> cache;
    const QString key = QStringLiteral("%1/%2/%3").arg(int(symbol)).arg(color.rgba()).arg(size);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) {
        return *found;
    }
    QIcon icon;
    icon.addPixmap(pixmap(symbol, color, size));
    QColor disabled = color;
    disabled.setAlphaF(0.35f);
    icon.addPixmap(pixmap(symbol, disabled, size), QIcon::Disabled);
    cache.insert(key, icon);
    return icon;
}

QPixmap Symbols::appIcon(int size, qreal devicePixelRatio)
{
    QPixmap pm(int(std::ceil(size * devicePixelRatio)), int(std::ceil(size * devicePixelRatio)));
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, QColor::fromRgbF(0.08f, 0.22f, 0.28f));
    gradient.setColorAt(1, QColor::fromRgbF(0.05f, 0.42f, 0.48f));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.23, size * 0.23);
    p.drawPixmap(
        QPointF(size * 0.25, size * 0.25),
        pixmap(Symbol::diamond, QColor::fromRgbF(1, 1, 1, 0.88f), int(size * 0.5), devicePixelRatio));
    return pm;
}
