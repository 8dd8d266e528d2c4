#pragma once
// An indeterminate circular progress indicator: an arc turning while the widget is visible
// (the timer stops when it is hidden, so hidden spinners cost nothing).
#include <QColor>
#include <QTimer>
#include <QWidget>

namespace corvane {

class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(QColor color, int diameter = 32, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    bool isSpinning() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor m_color;
    int m_diameter;
    int m_angle = 0;
    QTimer m_timer;
};

} // namespace corvane
