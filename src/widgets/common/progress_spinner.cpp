/*
 * Draws a turning arc for an indeterminate wait. A 16 ms timer moves the angle 6 degrees and
 * repaints, and the show and hide events start and stop that timer, so the arc turns only while
 * the widget is shown.
 */
#include "widgets/common/progress_spinner.h"

#include <QPainter>
#include <QPen>

namespace corvane {

ProgressSpinner::ProgressSpinner(QColor color, int diameter, QWidget* parent)
    : QWidget(parent), m_color(color), m_diameter(diameter) {
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Loading"));
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Six degrees every 16 ms is one full turn in 60 ticks, just under a second; the modulo
        // keeps the angle within 0..359.
        m_angle = (m_angle + 6) % 360;
        update();
    });
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is a tenth of the diameter but never under 2.5: a diameter of 32 gives 3.2, and
    // 20 gives 2.5.
    const qreal stroke = std::max<qreal>(2.5, m_diameter / 10.0);
    QPen pen(m_color, stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // Insetting by the stroke width keeps the round caps of the pen inside the widget's rectangle.
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    // Qt angles are in 1/16 degree, counter-clockwise; a 100° arc turning clockwise.
    p.drawArc(box, -m_angle * 16, 100 * 16);
}

void ProgressSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer.start();
}

void ProgressSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

} // namespace corvane
