// Draws the tray item's icons into the PNG files shipped in tray/. Run it after
// changing a shape (cmake --build build --target quor_draw_tray_icons, then
// build/src/ui/quor_draw_tray_icons src/ui/resources/tray); the product only
// loads the PNG files.
#include "ui/Palette.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

const QColor kInk = QuorColors::teal(); // a job runs or updates wait
const QColor kIdle = QuorColors::idleIcon(); // nothing to do
const QColor kRim(255, 255, 255, 200); // keeps the shape visible on dark panels

// Coordinates are fractions of the side s: at 64 pixels the disc spans 3.84 to 60.16. The arrow is
// subtracted from it, so it is a transparent hole and not a second colour.
QPainterPath arrowDownCircle(double s)
{
    QPainterPath circle;
    circle.addEllipse(QRectF(0.06 * s, 0.06 * s, 0.88 * s, 0.88 * s));
    QPainterPath arrow;
    const double c = s / 2;
    arrow.moveTo(c - 0.08 * s, 0.22 * s);
    arrow.lineTo(c + 0.08 * s, 0.22 * s);
    arrow.lineTo(c + 0.08 * s, 0.50 * s);
    arrow.lineTo(c + 0.22 * s, 0.50 * s);
    arrow.lineTo(c, 0.76 * s);
    arrow.lineTo(c - 0.22 * s, 0.50 * s);
    arrow.lineTo(c - 0.08 * s, 0.50 * s);
    arrow.closeSubpath();
    return circle.subtracted(arrow);
}

QPainterPath star(QPointF centre, double radius)
{
    // Four points with concave sides, like a glint.
    QPainterPath path;
    // For tips a quarter turn apart, a control point at about 0.71 of the radius would give
    // straight sides. At 0.22 it lies much nearer the centre and pulls them inwards.
    const double inner = radius * 0.22;
    for (int i = 0; i < 4; ++i) {
        // The first angle is minus a quarter turn. As y grows downwards, that is the top tip, and
        // the others follow clockwise.
        const double a = M_PI / 2 * i - M_PI / 2;
        const QPointF tip = centre + QPointF(std::cos(a), std::sin(a)) * radius;
        const QPointF next = centre + QPointF(std::cos(a + M_PI / 2), std::sin(a + M_PI / 2)) * radius;
        const QPointF control = centre + QPointF(std::cos(a + M_PI / 4), std::sin(a + M_PI / 4)) * inner;
        // Each curve ends at the tip where the next one begins, so only the first needs a move.
        if (i == 0) {
            path.moveTo(tip);
        }
        path.quadTo(control, next);
    }
    path.closeSubpath();
    return path;
}

QPainterPath sparkles(double s)
{
    QPainterPath path = star(QPointF(0.42 * s, 0.56 * s), 0.40 * s);
    // The three stars become one path, which draw() fills and outlines in a single call.
    path = path.united(star(QPointF(0.78 * s, 0.22 * s), 0.18 * s));
    path = path.united(star(QPointF(0.80 * s, 0.80 * s), 0.13 * s));
    return path;
}

QPainterPath diamond(double s)
{
    QPainterPath path;
    path.moveTo(s / 2, 0.06 * s);
    path.lineTo(0.90 * s, s / 2);
    path.lineTo(s / 2, 0.94 * s);
    path.lineTo(0.10 * s, s / 2);
    path.closeSubpath();
    return path;
}

void draw(const QString& file, const QPainterPath& shape, const QColor& ink, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before anything is painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rim is never thinner than one pixel: sizes 16 and 22 get 1, size 64 gets about 2.9. Half
    // of it falls outside the outline, which the margin left by the shapes has room for.
    painter.setPen(QPen(kRim, std::max(1.0, size / 22.0)));
    painter.setBrush(ink);
    painter.drawPath(shape);
    // Painting has to be finished before the image is written.
    painter.end();
    image.save(file);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Without an argument the files go to the current folder.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    for (const int size : { 16, 22, 32, 48, 64 }) {
        // Size 22 gives names such as "job-active-22.png". Each size is drawn from the geometry
        // anew, not scaled from another, so its rim and edges suit its own pixels.
        const QString suffix = QStringLiteral("-%1.png").arg(size);
        draw(folder + QStringLiteral("/job-active") + suffix, arrowDownCircle(size), kInk, size);
        draw(folder + QStringLiteral("/updates") + suffix, sparkles(size), kInk, size);
        draw(folder + QStringLiteral("/idle") + suffix, diamond(size), kIdle, size);
    }
    return 0;
}
