/*
 * Paints a checkable button as a pill-shaped switch. The check state alone picks the track fill,
 * the thumb size, the thumb colour and the thumb position, and keyboard focus adds a thin outline
 * around the whole widget.
 */
#include "widgets/common/switch_button.h"

#include "theme/colors.h"

#include <QPainter>
#include <QPainterPath>

namespace corvane {

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The size is fixed from the 44 by 24 hint, so a caller that wants another size has to call
    // setFixedSize again, as the Auto Upload row does.
    setFixedSize(sizeHint());
}

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    QPainterPath path;
    path.addRoundedRect(track, radius, radius);
    if (isChecked()) {
        painter.fillPath(path, QColor::fromRgba(colors::accent));
    } else {
        painter.fillPath(path, QColor::fromRgba(colors::windowBackground));
        painter.setPen(QPen(QColor::fromRgba(colors::muted), 1.5));
        painter.drawPath(path);
    }
    // The thumb grows when on: the track of a 44x24 switch is 22 px high, so the thumb is 12 px
    // off and 16 px on.
    const qreal thumb = isChecked() ? track.height() - 6 : track.height() - 10;
    // Placing the centre one radius in from the track end makes the thumb concentric with the
    // pill's rounded end.
    const qreal cx = isChecked() ? track.right() - radius : track.left() + radius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? QColor::fromRgba(colors::onAccent) : QColor::fromRgba(colors::muted));
    painter.drawEllipse(QPointF(cx, track.center().y()), thumb / 2, thumb / 2);
    if (hasFocus()) {
        painter.setPen(QPen(QColor::fromRgba(colors::text), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1, radius + 1);
    }
}

} // namespace corvane
