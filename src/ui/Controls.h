#pragma once

#include <QColor>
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

public:
    RoundedPanel(qreal radius, QWidget* parent = nullptr);
    void setColors(const QColor& fill, const QColor& stroke);
    QColor fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
    QColor m_fill { 0, 0, 0, 0 };
    QColor m_stroke { 0, 0, 0, 0 };
};

// A button with the prominent teal look (Install, Update, Update All, Accept).
void makeProminent(QPushButton* button);
