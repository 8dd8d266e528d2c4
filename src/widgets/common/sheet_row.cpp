/*
 * Paints a clickable row by hand. The title is kept as the button's text and the subtitle as a
 * member, and paintEvent draws a highlight, the icon and one or two elided lines of text. Hover is
 * tracked through enter and leave events, which also trigger the repaint; focus and press state
 * come from the base button.
 */
#include "widgets/common/sheet_row.h"

#include "theme/colors.h"
#include "theme/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace corvane {

SheetRow::SheetRow(const QString& iconName, const QColor& iconColor, const QString& title,
                   const QString& subtitle, QWidget* parent)
    : QAbstractButton(parent), m_iconName(iconName), m_iconColor(iconColor), m_subtitle(subtitle) {
    setText(title);
    setAccessibleName(title);
    if (!subtitle.isEmpty())
        setAccessibleDescription(subtitle);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize SheetRow::sizeHint() const {
    // A subtitle adds room for a second line: 52 px without one, 64 px with one.
    return {320, m_subtitle.isEmpty() ? 52 : 64};
}

void SheetRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Hover, keyboard focus and press share one rounded highlight; a press uses alpha 26 instead
    // of 14, so it reads darker.
    if (m_hover || hasFocus() || isDown()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), 10, 10);
        painter.fillPath(path, QColor(255, 255, 255, isDown() ? 26 : 14));
    }
    const int iconSize = 24;
    painter.drawPixmap(20, (height() - iconSize) / 2,
                       iconPixmap(m_iconName, m_iconColor, iconSize, devicePixelRatioF()));
    // Text starts after the 20 px left margin, the 24 px icon and an 18 px gap, at x = 62, and
    // leaves 16 px free on the right for the ellipsis cut.
    const int textX = 20 + iconSize + 18;
    const int textWidth = width() - textX - 16;
    QFont titleFont = font();
    titleFont.setPixelSize(15);
    painter.setFont(titleFont);
    painter.setPen(QColor::fromRgba(colors::text));
    if (m_subtitle.isEmpty()) {
        painter.drawText(QRect(textX, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(titleFont).elidedText(text(), Qt::ElideRight, textWidth));
        return;
    }
    // With a subtitle, the title sits in the band y 10..32 and the subtitle in y 33..53, which
    // fits inside the 64 px size hint.
    painter.drawText(QRect(textX, 10, textWidth, 22), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(titleFont).elidedText(text(), Qt::ElideRight, textWidth));
    QFont subFont = font();
    subFont.setPixelSize(13);
    painter.setFont(subFont);
    painter.setPen(QColor::fromRgba(colors::muted));
    painter.drawText(QRect(textX, 33, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(subFont).elidedText(m_subtitle, Qt::ElideRight, textWidth));
}

void SheetRow::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SheetRow::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace corvane
