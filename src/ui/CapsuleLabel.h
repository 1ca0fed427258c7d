#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>

// A plain-text label on one line that, given less room than its text needs,
// shortens the text at its end ("…") and carries the whole text in its
// tooltip, instead of pushing its neighbours (a card's buttons) out of reach.
// text() stays the whole text; shownText() is what is painted.
class ElidedLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(QString shownText READ shownText)

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // Also renews the tooltip. (QLabel::setText is not virtual: call it
    // through this class.)
    void setText(const QString& text);
    // Off: a plain label that always takes its whole text's width.
    void setElides(bool elides);
    bool elides() const { return m_elides; }

    QString shownText() const;
    bool isElided() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateToolTip();

    bool m_elides = true;
};

// A plain-text label on a rounded background (a capsule when the radius is
// negative), optionally led by a small symbol. Painted directly: a hundred
// cards with style sheets would make every rebuild slow. Keeps its whole
// text's width unless told to shorten it (setElides and a size policy that
// lets it shrink).
class CapsuleLabel : public ElidedLabel
{
    Q_OBJECT

public:
    explicit CapsuleLabel(QWidget* parent = nullptr);

    void setColors(const QColor& foreground, const QColor& background);
    void setRadius(qreal radius) { m_radius = radius; }
    void setPadding(int horizontal, int vertical);
    void setSymbol(const QPixmap& symbol);

    QColor background() const { return m_background; }
    QColor foreground() const { return m_foreground; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_foreground;
    QColor m_background;
    qreal m_radius = -1;
    int m_padX = 8;
    int m_padY = 2;
    QPixmap m_symbol;
};
