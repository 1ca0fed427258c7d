#pragma once

// Small widget helpers the parts of the catalog view share.

#include <QColor>
#include <QFont>

class QLabel;
class QString;
class QWidget;
enum class Symbol;

namespace CatalogParts {

// The text colour of a label or a button.
void setTextColor(QWidget* widget, const QColor& color);
// A label that shows one symbol, `size` pixels square.
QLabel* symbolLabel(QWidget* parent, const QString& name, Symbol symbol, const QColor& color, int size);
// `base` scaled by `factor`, in `weight`.
QFont scaledFont(const QFont& base, qreal factor, QFont::Weight weight = QFont::Normal);

} // namespace CatalogParts
