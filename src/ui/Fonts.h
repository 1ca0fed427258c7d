#pragma once

#include <QFont>
#include <QStringList>

// The fonts of the window. The interface shows Latin, Cyrillic and Georgian
// text and a few symbols (✓ ✕ ⚠ ⏳ ⚡ Δ ↩ → ⌘); DejaVu carries all of them but
// ⏳, which Symbola adds. Naming them keeps the look the same on every desktop
// instead of leaving it to whatever the fallback finds first.
namespace QuorFonts {
// In the order they are asked for each character.
QStringList families();
QStringList monospaceFamilies();
// The interface font at the platform's default size.
QFont interfaceFont();
// The monospaced font (versions, download lines) at `pointSize`.
QFont monospace(qreal pointSize);

// The one type scale, after the platform's text styles, relative to the
// font a view starts from (the desktop's own size, so a larger desktop font
// makes every view larger alike).
enum class TextStyle
{
    title2,
    title3,
    headline,
    callout,
    body,
    caption,
    caption2,
};
// `base` at the size of `style`; the headline is semibold.
QFont scaled(TextStyle style, const QFont& base);
// The monospaced font at the size of `style`.
QFont monospaced(TextStyle style, const QFont& base);
} // namespace QuorFonts
