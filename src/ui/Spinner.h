/*
 * Declares a fixed-size widget that turns an arc with its own timer, started by the show event and
 * stopped by the hide event.
 */
#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

// A small indeterminate progress indicator; it animates only while shown.
class Spinner : public QWidget
{
    Q_OBJECT

public:
    explicit Spinner(int size, QWidget* parent = nullptr);
    // Asks for no repaint: the new colour appears with the next one.
    void setColor(const QColor& color) { m_color = color; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_size;
    int m_angle = 0;
    QColor m_color;
    QTimer* m_timer = nullptr;
};
