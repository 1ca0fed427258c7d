/*
 * Draws symbols from code as vector shapes on transparent pixmaps and keeps the results in two
 * process-wide caches that are filled on demand and not emptied. An icon request asks for two
 * pixmaps, and a pixmap that is not cached yet is painted by one large switch, which passes some
 * symbols on to a second one. Coordinates are fractions of the requested size, so a drawing scales
 * without separate artwork. The painting helpers change pen, brush and composition mode without
 * restoring them, which works because each pixmap gets its own painter. QPixmap belongs to the GUI
 * thread, and the unlocked caches rely on that too.
 */
#include "ui/Symbols.h"

#include "ui/Palette.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <utility>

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

// Strokes a three-point tick at fixed fractions of the rectangle. The caller's composition mode
// decides whether it adds colour or erases, so the same code serves the plain checkmark and the
// cut-out ones.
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
    // With a round cap a single point becomes a disc as wide as the stroke; this is the dot below
    // the bar.
    p.drawPoint(QPointF(x, r.top() + r.height() * 0.76));
}

// Fills with whatever pen and brush the painter already has; the caller must set them first.
void drawStar(QPainter& p, const QPointF& c, qreal radius)
{
    QPainterPath path;
    for (int i = 0; i < 8; ++i) {
        // Eight vertices 45 degrees apart, starting at -90 degrees, which is straight up because y
        // grows downwards. Even vertices lie on the full radius and odd ones at 30% of it, giving
        // four points with deep notches.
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

// The help sheets' folder: a tab over a rounded body.
QPainterPath folderPath(const QRectF& box)
{
    QPainterPath path;
    const qreal w = box.width();
    const qreal h = box.height();
    // The tab spans 12% to 32% of the height and the body starts at 22%, so the two overlap and
    // leave no seam.
    const QRectF tab(box.left(), box.top() + h * 0.12, w * 0.42, h * 0.2);
    path.addRoundedRect(tab, h * 0.06, h * 0.06);
    path.addRoundedRect(QRectF(box.left(), box.top() + h * 0.22, w, h * 0.66), h * 0.08, h * 0.08);
    // Merges tab and body into one outline. Without it the outlined folder would show the edges
    // inside the overlap, and the default odd-even fill would leave the overlap empty.
    return path.simplified();
}

// The seal's tick, narrower than the circles' one.
void drawSealCheck(QPainter& p, const QRectF& box, QColor color, qreal width)
{
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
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
    // A pixel size must be above zero, so a tiny box is held at 1. In a 16 unit folderGear the
    // badge is about 6.5 high, and 0.95 of that truncates to 6.
    glyphFont.setPixelSize(std::max(1, int(box.height() * scale)));
    glyphFont.setBold(bold);
    p.setFont(glyphFont);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, glyph);
}

// An open ring with an arrow head at its open end.
void drawArc(QPainter& p, const QRectF& box, QColor color, qreal width)
{
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. The ring
    // starts at 60 degrees and runs 280 to 340, which leaves an 80 degree gap on the right.
    p.drawArc(box, 60 * 16, 280 * 16);
    const QPointF centre = box.center();
    const qreal r = box.width() / 2;
    const qreal angle = 60.0 * M_PI / 180.0;
    // The arc's starting point, computed by hand to place the head there; the sine is subtracted
    // because y grows downwards. The radius comes from the width alone, so the box must be square,
    // and the angle must stay equal to the arc's start.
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

// The help sheets' larger symbols, drawn with a finer line and white marks.
void paintDetailed(QPainter& p, Symbol symbol, const QColor& color, qreal size)
{
    // A 6% margin on each side keeps antialiased edges inside the pixmap.
    const QRectF box(size * 0.06, size * 0.06, size * 0.88, size * 0.88);
    // The floor keeps lines visible at small sizes: at 12 units 9% would be 1.08, so 1.2 is used,
    // while 20 units give 1.8.
    const qreal stroke = std::max<qreal>(1.2, size * 0.09);
    const QColor white(Qt::white);
    switch (symbol) {
    case Symbol::bolt: {
        QPainterPath bolt;
        const qreal w = box.width();
        const qreal h = box.height();
        const qreal x = box.left();
        const qreal y = box.top();
        // Six corners, the lower three being close to the upper three turned by half a circle
        // around the middle.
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
        break;
    }
    case Symbol::syncCircle:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(box);
        // Insetting by 24% on every side leaves a ring 40% of the size wide, and it stays square
        // as the arc helper requires.
        drawArc(p, box.adjusted(size * 0.24, size * 0.24, -size * 0.24, -size * 0.24), white, stroke * 0.9);
        break;
    case Symbol::serverRack: {
        p.setBrush(color);
        // Three slots of one unit at a pitch of 1.2 units take 2 x 1.2 + 1 = 3.4 units, so the
        // rack fills the box exactly with gaps of 0.2 units.
        const qreal unit = box.height() / 3.4;
        for (int row = 0; row < 3; ++row) {
            const QRectF slot(box.left(), box.top() + row * unit * 1.2, box.width(), unit);
            p.setPen(Qt::NoPen);
            // Set again for each row, because the light drawn at the end of the row before left
            // the brush white.
            p.setBrush(color);
            p.drawRoundedRect(slot, unit * 0.25, unit * 0.25);
            p.setBrush(white);
            p.drawEllipse(QPointF(slot.right() - unit * 0.55, slot.center().y()), unit * 0.16, unit * 0.16);
        }
        break;
    }
    case Symbol::handRaised: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const qreal w = box.width();
        const qreal h = box.height();
        const qreal finger = w * 0.15;
        // These set where each finger starts, not how long it is: the tops come out at 0.32, 0.10,
        // 0.04 and 0.16 of the height. The fingers are equally long, and the palm, starting at
        // 0.42, hides their uneven lower ends.
        const qreal heights[] = { 0.5, 0.72, 0.78, 0.66 };
        for (int index = 0; index < 4; ++index) {
            const qreal x = box.left() + w * 0.2 + index * finger * 1.12;
            const qreal top = box.top() + h * (0.82 - heights[index]);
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
        break;
    }
    case Symbol::folderGear: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(folderPath(box));
        const QRectF badge(box.left() + box.width() * 0.5, box.top() + box.height() * 0.45,
                           box.width() * 0.46, box.height() * 0.46);
        // The white disc separates the gear from the folder, as both are drawn in the same colour.
        p.setBrush(white);
        p.drawEllipse(badge);
        drawGlyph(p, badge, QStringLiteral("⚙"), color, 0.95);
        break;
    }
    case Symbol::folderOutline:
        p.setPen(QPen(color, stroke * 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the shape is pulled in by half a stroke to keep the
        // line within the box.
        p.drawPath(folderPath(box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2)));
        break;
    case Symbol::externalDrive: {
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
        break;
    }
    case Symbol::power: {
        p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // The unequal insets still give a square, 0.88 - 0.2 = 0.68 wide and 0.88 - 0.2 = 0.68
        // high, so the arc is a true circle. It sits lower than the box to leave room for the bar
        // above.
        const QRectF ring = box.adjusted(size * 0.1, size * 0.14, -size * 0.1, -size * 0.06);
        // From 120 degrees over 300 to 420, which is 60 again: the gap of 60 degrees is centred on
        // the top, where the bar passes through.
        p.drawArc(ring, 120 * 16, 300 * 16);
        p.drawLine(QPointF(box.center().x(), box.top() + size * 0.04),
                   QPointF(box.center().x(), ring.center().y()));
        break;
    }
    case Symbol::checkSeal: {
        QPainterPath seal;
        const QPointF c = box.center();
        const int points = 12;
        // Steps of 15 degrees alternate between the outer radius and a slightly smaller one,
        // making twelve blunt points. The loop includes index 24, which lands on the first point
        // again and so closes the outline.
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
        drawSealCheck(p, box, white, stroke);
        break;
    }
    // A symbol without a case here stays blank. A new detailed symbol therefore needs an entry
    // both in this switch and in the group at the end of paint that leads here.
    default:
        break;
    }
}

// Draws one symbol into the square from 0 to s in logical units. The painter may be left in clear
// mode afterwards, so anything drawn later with it would erase. The target needs an alpha channel
// for the cut-outs to become transparent.
void paint(QPainter& p, Symbol symbol, const QColor& color, qreal s)
{
    const QRectF full(0, 0, s, s);
    const QRectF inner = full.adjusted(s * 0.06, s * 0.06, -s * 0.06, -s * 0.06);
    // Below about 11 units the 11% share would drop under 1.2, so the floor takes over; at 16
    // units the stroke is 1.76.
    const qreal stroke = std::max<qreal>(1.2, s * 0.11);
    // Inner glyphs are cut out of the filled shape (the clear composition mode
    // only needs an opaque pen), so they show whatever lies behind the symbol:
    // a white card, a teal button.
    const QColor cutOut(0, 0, 0, 255);
    // The starting state is a plain fill without outline. Symbols such as the gear, folder and
    // diamond draw with it directly, while the outlined ones replace pen and brush first.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    switch (symbol) {
    case Symbol::shieldCheck:
        p.drawPath(shieldPath(inner));
        // The mode must change after the shield is filled and before the mark is drawn; the other
        // way round the shield itself would erase instead of paint.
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
        // The upper half of an ellipse centred at 0.44 of the size, so the shackle's ends come
        // down to the lock body, whose top is at 0.45.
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
        // The circle symbols share this disc and the erasing pen below, and differ only in the
        // mark, which is measured from the centre in fractions k of the disc's width.
        p.drawEllipse(inner);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        QPen pen(cutOut, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QPointF c = inner.center();
        const qreal k = inner.width();
        if (symbol == Symbol::arrowDownCircle) {
            // The shaft and both wings end at the same point, 0.22 k below the centre, where the
            // round caps blend them into one tip.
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
            // The first curve arches from the left end over to the right, the second drops back to
            // the middle as the stem; the separate point beneath is the dot.
            q.moveTo(c.x() - k * 0.14, c.y() - k * 0.12);
            q.cubicTo(c.x() - k * 0.14, c.y() - k * 0.32, c.x() + k * 0.16, c.y() - k * 0.32,
                      c.x() + k * 0.15, c.y() - k * 0.12);
            q.cubicTo(c.x() + k * 0.14, c.y() + k * 0.0, c.x(), c.y() + k * 0.0, c.x(), c.y() + k * 0.1);
            p.drawPath(q);
            p.drawPoint(QPointF(c.x(), c.y() + k * 0.26));
        } else if (symbol == Symbol::playCircle) {
            // The triangle is erased by the brush, and the pen is off so that a stroke does not
            // enlarge it. It reaches 0.12 k left but 0.22 k right, which puts its centroid almost
            // on the disc's centre.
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
            // The remaining value of this case group is xmarkCircle. Another circle symbol added
            // to the group without its own branch would get this cross.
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
        // The inset is half the 0.7 stroke pen, so the ring's outer edge matches that of the
        // filled circles.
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
        // From 100 degrees over 290 to 390, which is 30: the gap lies at the upper right, between
        // 30 and 100 degrees.
        p.drawArc(arc, 100 * 16, 290 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The head sits at the top of the ring, beside the arc's start, and points right into the
        // gap. Moving the start angle means moving this point as well.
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
        // Sixteen sectors of 22.5 degrees, even ones at the tooth radius and odd ones at the
        // valley radius. Each adds both its ends at one radius: sector 0 covers 0 to 22.5 degrees
        // at 0.46 s, sector 1 continues to 45 at 0.34 s, and the jump between them forms the
        // tooth's side.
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
        // Makes the inner circle a hole, because a point inside it is enclosed by two outlines.
        // The background shows through without using the clear mode.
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
        // The rectangle starts at 0.12 s to push the mark down into the wider part of the
        // triangle. The bar then runs from about 0.33 s to 0.60 s and the dot sits near 0.74 s,
        // above the base at 0.9 s.
        drawExclamation(p, QRectF(0, s * 0.12, s, s * 0.82), cutOut, stroke);
        break;
    }
    case Symbol::clock: {
        p.drawEllipse(inner);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        QPen pen(cutOut, stroke * 0.8, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        const QPointF c = inner.center();
        // Both hands start at the centre, one pointing straight up and a shorter one pointing
        // right and slightly down.
        p.drawLine(c, QPointF(c.x(), c.y() - s * 0.28));
        p.drawLine(c, QPointF(c.x() + s * 0.2, c.y() + s * 0.06));
        break;
    }
    case Symbol::sparkles:
        // Both stars use the fill and the missing outline set before the switch.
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
        // The filled strip along the top of the frame is the title bar; menuBar differs from
        // window only by the short bar added beneath it.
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
            // The layers are centred at 0.30, 0.48 and 0.66 of the size and reach 0.16 each way,
            // so neighbours overlap. Without a fill every outline stays visible through the
            // others.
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
        // The narrow ellipse reads as a meridian and the line through the middle as the equator.
        p.drawEllipse(QRectF(s * 0.32, inner.top(), s * 0.36, inner.height()));
        p.drawLine(QPointF(inner.left(), s * 0.5), QPointF(inner.right(), s * 0.5));
        break;
    }
    case Symbol::externalLink: {
        QPen pen(color, stroke * 0.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(s * 0.1, s * 0.2, s * 0.7, s * 0.7), s * 0.1, s * 0.1);
        // The shaft leaves the box through its upper right corner; the two short lines meet the
        // shaft's end to form the arrow head.
        p.drawLine(QPointF(s * 0.45, s * 0.55), QPointF(s * 0.9, s * 0.1));
        p.drawLine(QPointF(s * 0.6, s * 0.1), QPointF(s * 0.9, s * 0.1));
        p.drawLine(QPointF(s * 0.9, s * 0.1), QPointF(s * 0.9, s * 0.4));
        break;
    }
    case Symbol::checkmark:
        // With no shape behind it, the tick is painted in the colour itself and uses the full
        // square instead of the inset one.
        drawCheck(p, full, color, stroke);
        break;
    case Symbol::exclamationCircle: {
        // White marks on the disc, as the settings sheet has always drawn it.
        const QPen mark(Qt::white, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        // The disc still uses the colour brush from before the switch, so it has to come before
        // the brush turns white for the dot.
        p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
        p.setPen(mark);
        p.drawLine(QPointF(s * 0.5, s * 0.26), QPointF(s * 0.5, s * 0.56));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(s * 0.5, s * 0.73), s * 0.07, s * 0.07);
        break;
    }
    case Symbol::bolt:
    case Symbol::syncCircle:
    case Symbol::serverRack:
    case Symbol::handRaised:
    case Symbol::folderGear:
    case Symbol::folderOutline:
    case Symbol::externalDrive:
    case Symbol::power:
    case Symbol::checkSeal:
        paintDetailed(p, symbol, color, s);
        break;
    }
}

} // namespace

// Returns a shared copy from the cache, painting only on a miss. QPixmap is implicitly shared, so
// the copy is cheap, and a caller that draws on it detaches without altering the cached one.
QPixmap Symbols::pixmap(Symbol symbol, const QColor& color, int size, qreal devicePixelRatio)
{
    // Every card shows the same few symbols: paint each once.
    static QHash<QString, QPixmap> cache;
    // Everything that affects the pixels is in the key, including the alpha inside rgba, so a
    // faded variant gets its own entry. The slashes keep sizes and ratios from running together,
    // as in 1/12 and 11/2.
    const QString key
        = QStringLiteral("%1/%2/%3/%4").arg(int(symbol)).arg(color.rgba()).arg(size).arg(devicePixelRatio);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) {
        return *found;
    }
    // Rounded up so that a fractional ratio does not clip the edge: 13 units at 1.25 need 16.25
    // and get 17 pixels.
    QPixmap pm(int(std::ceil(size * devicePixelRatio)), int(std::ceil(size * devicePixelRatio)));
    // Set before the painter opens, so that painting works in logical units: 16 units at ratio 2
    // fill 32 pixels while coordinates still run from 0 to 16.
    pm.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined contents; this clears it and gives it the alpha channel the
    // cut-outs need.
    pm.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is shared with the cache.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p, symbol, color, size);
    }
    cache.insert(key, pm);
    return pm;
}

std::optional<Symbol> Symbols::named(QStringView name)
{
    // Where the help sheets and the window once drew a symbol each, the
    // window's drawing is the one kept.
    static const std::pair<QStringView, Symbol> names[] = {
        { u"questionmark.circle.fill", Symbol::questionCircle },
        { u"bolt.fill", Symbol::bolt },
        { u"arrow.triangle.2.circlepath.circle.fill", Symbol::syncCircle },
        { u"arrow.clockwise", Symbol::refresh },
        { u"server.rack", Symbol::serverRack },
        { u"checkmark.shield.fill", Symbol::shieldCheck },
        { u"exclamationmark.shield.fill", Symbol::shieldWarning },
        { u"hand.raised.fill", Symbol::handRaised },
        { u"folder.badge.gearshape", Symbol::folderGear },
        { u"folder.fill", Symbol::folder },
        { u"folder", Symbol::folderOutline },
        { u"externaldrive.fill", Symbol::externalDrive },
        { u"power", Symbol::power },
        { u"checkmark.seal.fill", Symbol::checkSeal },
        { u"sparkles", Symbol::sparkles },
    };
    // The whole name must match, including case, so "folder" and "folder.fill" lead to different
    // symbols whatever their order in the table.
    for (const auto& [known, symbol] : names) {
        if (known == name) {
            return symbol;
        }
    }
    // An unknown name is an ordinary result that the caller has to handle; symbols absent from the
    // table, such as gear or clock, cannot be reached by name.
    return std::nullopt;
}

QIcon Symbols::icon(Symbol symbol, const QColor& color, int size)
{
    static QHash<QString, QIcon> cache;
    // The key has no pixel ratio because both pixmaps below are requested at the declared default
    // ratio.
    const QString key = QStringLiteral("%1/%2/%3").arg(int(symbol)).arg(color.rgba()).arg(size);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) {
        return *found;
    }
    QIcon icon;
    icon.addPixmap(pixmap(symbol, color, size));
    QColor disabled = color;
    // Replaces the colour's own alpha rather than scaling it. Supplying this pixmap for the
    // disabled mode keeps Qt from generating its own greyed version.
    disabled.setAlphaF(0.35f);
    icon.addPixmap(pixmap(symbol, disabled, size), QIcon::Disabled);
    cache.insert(key, icon);
    return icon;
}

// Paints the tile anew on each call; just the diamond on it comes from the pixmap cache.
QPixmap Symbols::appIcon(int size, qreal devicePixelRatio)
{
    QPixmap pm(int(std::ceil(size * devicePixelRatio)), int(std::ceil(size * devicePixelRatio)));
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Runs from the top left corner to the bottom right in logical units, matching the ratio set
    // on the pixmap.
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, QColor::fromRgbF(0.08f, 0.22f, 0.28f));
    gradient.setColorAt(1, QColor::fromRgbF(0.05f, 0.42f, 0.48f));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.23, size * 0.23);
    // A half-size diamond starting at a quarter is centred: for 64 units it covers 16 to 48. It is
    // requested at the same ratio, so it stays sharp and keeps its logical size when drawn.
    p.drawPixmap(
        QPointF(size * 0.25, size * 0.25),
        pixmap(Symbol::diamond, QColor::fromRgbF(1, 1, 1, 0.88f), int(size * 0.5), devicePixelRatio));
    return pm;
}
