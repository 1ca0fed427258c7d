#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>

// A plain-text label on a rounded background (a capsule when the radius is
// negative), optionally led by a small symbol. Painted directly: a hundred
// cards with style sheets would make every rebuild slow.
class CapsuleLabel : public QLabel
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
