#pragma once

#include "ui/Palette.h"

#include <QColor>
#include <QFrame>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

// Small painted controls. Style sheets would do the same, but each one makes
// Qt polish the widget's whole subtree again, which a window of a hundred
// cards pays for on every start and rebuild.

// One segment of a segmented picker: teal with white text when checked.
class SegmentButton : public QToolButton
{
    Q_OBJECT

public:
    enum class Position
    {
        first,
        middle,
        last,
    };
    SegmentButton(Position position, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Position m_position;
};

// A flat button on a tinted capsule (the verification pill) or a plain link.
class PillButton : public QPushButton
{
    Q_OBJECT

public:
    explicit PillButton(QWidget* parent = nullptr);
    // `background` fully transparent: no capsule.
    void setColors(const QColor& foreground, const QColor& background);
    QColor background() const { return m_background; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_foreground;
    QColor m_background;
};

// A rounded box behind its children, filled and outlined (banner, summary
// states, the agreement text); a negative radius makes a capsule.
class RoundedPanel : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qreal radius READ radius)

public:
    RoundedPanel(qreal radius, QWidget* parent = nullptr);
    void setColors(const QColor& fill, const QColor& stroke);
    void setRadius(qreal radius);
    qreal radius() const { return m_radius; }
    QColor fill() const { return m_fill; }
    // The panel rings itself while `target` (a scrolling text inside it,
    // which draws no focus of its own) has the keyboard focus.
    void showFocusOf(QWidget* target);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    qreal m_radius;
    QColor m_fill { 0, 0, 0, 0 };
    QColor m_stroke { 0, 0, 0, 0 };
    QWidget* m_focusTarget = nullptr;
};

// A flat row of a sidebar: clear at rest, filled with the accent in a
// rounded rectangle while checked. Its contents are child widgets.
class SidebarRow : public QToolButton
{
    Q_OBJECT

public:
    explicit SidebarRow(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A button with the prominent look, teal unless told otherwise (Install,
// Update, Update All, Accept; the help sheets' Done in the accent).
void makeProminent(QPushButton* button, const QColor& tint = QuorColors::teal());

// The one rule between parts of a view: a thin line in the primary text
// colour, faint (a style's sunken frame line all but vanishes on the window
// background). Vertical between side-by-side panes.
QFrame* makeDivider(QWidget* parent, Qt::Orientation orientation = Qt::Horizontal);

// Whether `widget` has the focus and reached it from the keyboard: the
// painted controls ring themselves then, as the style's own controls do.
bool showsKeyboardFocus(const QWidget* widget);
// The keyboard-focus ring around `path`.
void paintFocusRing(QPainter& painter, const QPainterPath& path);

// A soft shadow under an icon: black at `opacity`, blurred over `radius`,
// `dy` points down.
void addSoftShadow(QWidget* widget, double opacity, qreal radius, qreal dy);
