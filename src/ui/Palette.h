#pragma once

#include <QColor>

// The few colours the views name, close to the platform's system colours.
namespace QuorColors {
inline QColor teal()
{
    return QColor(0x1f, 0x9e, 0xb4);
}
inline QColor green()
{
    return QColor(0x2f, 0xa8, 0x4f);
}
inline QColor orange()
{
    return QColor(0xe8, 0x86, 0x00);
}
inline QColor red()
{
    return QColor(0xe0, 0x3a, 0x30);
}
inline QColor blue()
{
    return QColor(0x1a, 0x73, 0xe8);
}
inline QColor secondary()
{
    return QColor(0x6e, 0x6e, 0x73);
}
inline QColor tertiary()
{
    return QColor(0x9a, 0x9a, 0x9f);
}
inline QColor primary()
{
    return QColor(0x1d, 0x1d, 0x1f);
}
inline QColor controlBackground()
{
    return QColor(0xff, 0xff, 0xff);
}
inline QColor windowBackground()
{
    return QColor(0xf2, 0xf2, 0xf4);
}
// `color` at `opacity` (0..1).
inline QColor withAlpha(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}
// "rgba(r, g, b, a)" for style sheets.
QString css(const QColor& color);
} // namespace QuorColors
