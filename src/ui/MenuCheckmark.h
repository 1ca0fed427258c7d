#pragma once

class QAction;
class QWidget;

// The mark of a chosen row (the current language, silent updates on): a
// checkmark beside the text, in the menu's own text colours, also on the
// highlighted row. A row not chosen shows its text alone. (A checkable
// action would show a radio dot or an empty box instead.)
void markChosen(QAction& action, const QWidget& menu, bool chosen);
