#pragma once

#include <QColor>

// The one palette of the interface: every view, sheet and the tray's icons
// take their colours from here. The tints are the platform's system colours
// in their light appearance, which the interface is drawn for.
namespace QuorColors {
inline QColor teal()
{
    return QColor(48, 176, 199);
}
inline QColor green()
{
    return QColor(0x2f, 0xa8, 0x4f);
}
inline QColor orange()
{
    return QColor(255, 149, 0);
}
inline QColor red()
{
    return QColor(255, 59, 48);
}
inline QColor blue()
{
    return QColor(0x1a, 0x73, 0xe8);
}
inline QColor indigo()
{
    return QColor(88, 86, 214);
}
inline QColor purple()
{
    return QColor(175, 82, 222);
}
// The accent of selected rows and untinted prominent buttons.
inline QColor accent()
{
    return blue();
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
// The tray icon when nothing waits: a slate that reads on light and dark panels.
inline QColor idleIcon()
{
    return QColor(0x5a, 0x63, 0x6e);
}
// `color` at `opacity` (0..1).
inline QColor withAlpha(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}
} // namespace QuorColors
