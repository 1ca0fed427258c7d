#pragma once

// Text from outside shown as it is: labels and tooltips that never read markup,
// and wrapping that never splits a command, a path or an address.

#include <QString>

class QLabel;
class QWidget;

namespace PlainText {

// A label that never interprets its text as markup: catalog entries, errors,
// status lines and tool output come from outside, and Qt would otherwise guess
// rich text and render, say, an <img src="file:…">.
QLabel* plainLabel(QWidget* parent, const QString& objectName, const QString& text = {});

// A word-wrapping plain-text label that remembers its height for the last
// widths asked: a list of a hundred cards asks each summary again on every
// layout pass, and laying the text out anew each time stalls the window.
QLabel* wrappingLabel(QWidget* parent, const QString& objectName, const QString& text = {});

// A tooltip that shows `text` literally (Qt guesses rich text in tooltips too).
QString plainToolTip(const QString& text);

// Glues every command with its options ("codesign --verify --deep --strict"),
// every path ("~/Library/Logs/Zarvelline Quor/audit.log") and every web address
// of a text, together with what sticks to it (a Georgian case ending, a
// bracket, a full stop), so that word wrapping never splits one: spaces inside
// become no-break spaces and a word joiner follows each punctuation mark.
// The text reads the same; only where lines may break changes.
QString keepTermsWhole(const QString& text);

} // namespace PlainText
