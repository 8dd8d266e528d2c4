/*
 * Paints a clickable chip of an icon and a label in a rounded, bordered box. setSelected switches
 * its fill and border, and flash brightens the fill for a moment. sizeHint and paintEvent use the
 * same font and offsets, so the hinted width fits what is drawn.
 */
#include "widgets/session/session_mode_tab_chip.h"

#include "theme/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace corvane {

namespace {
constexpr int kHeight = 32;
constexpr int kIconSize = 17;
constexpr qreal kTextSize = 12.5;

QFont chipFont(const QFont& base) {
    QFont font = base;
    // 12.5 × 0.75 gives 9.375 points.
    font.setPointSizeF(kTextSize * 0.75); // 12.5 logical pixels
    font.setWeight(QFont::DemiBold);
    return font;
}
} // namespace

SessionModeTabChip::SessionModeTabChip(const QString& iconName, const QString& label, QWidget* parent)
    : QAbstractButton(parent), m_iconName(iconName) {
    setText(label);
    setAccessibleName(label);
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void SessionModeTabChip::setSelected(bool selected) {
    m_selected = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

QSize SessionModeTabChip::sizeHint() const {
    const QFontMetrics metrics(chipFont(font()));
    // Left inset 12, the icon, a 6 px gap, the text and 14 px of room on the right; a 50 px label
    // gives 12 + 17 + 6 + 50 + 14 = 99 by 32.
    return {12 + kIconSize + 6 + metrics.horizontalAdvance(text()) + 14, kHeight};
}

void SessionModeTabChip::flash() {
    m_flashing = true;
    update();
    // Each call starts its own timer, and the first one to fire clears the flag. With this as the
    // context, the timer is dropped if the chip is destroyed first.
    QTimer::singleShot(kFlashMs, this, [this] {
        m_flashing = false;
        update();
    });
}

void SessionModeTabChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Insetting by half a pixel puts the 1 px border on pixel centres, so its outer edge is not
    // clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    QColor border = m_selected ? QColor(0x93, 0xC5, 0xFD) : QColor(0x17, 0x25, 0x54);
    border.setAlphaF(m_selected ? 0.45f : 0.85f);
    const QColor fill = m_selected ? QColor(0x25, 0x63, 0xEB) : QColor(0x1E, 0x40, 0xAF);
    painter.fillPath(path, m_flashing ? fill.lighter(160) : fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
    // At the 32 px height the icon's top is (32 − 17) / 2 = 7.
    const int iconY = (height() - kIconSize) / 2;
    painter.drawPixmap(12, iconY, iconPixmap(m_iconName, Qt::white, kIconSize, devicePixelRatioF()));
    painter.setFont(chipFont(font()));
    painter.setPen(Qt::white);
    painter.drawText(QRect(12 + kIconSize + 6, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
}

} // namespace corvane
