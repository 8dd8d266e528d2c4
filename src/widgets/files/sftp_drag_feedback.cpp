/*
 * Builds the translucent card pixmap that follows the pointer during a row drag. The name is
 * elided first, and the card is sized around the entry icon and that shown name. Then the border,
 * icon and text are painted at the requested pixel ratio.
 */
#include "widgets/files/sftp_drag_feedback.h"

#include "theme/colors.h"
#include "widgets/files/sftp_entry_icon.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>

namespace corvane {

namespace {

using M = DragFeedbackMetrics;

QFont nameFont() {
    QFont font = QGuiApplication::font();
    font.setPixelSize(M::kNamePixelSize);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

QString dragFeedbackName(const QString& name) {
    return QFontMetricsF(nameFont()).elidedText(name, Qt::ElideRight, M::kMaxNameWidth);
}

QPixmap dragFeedbackPixmap(const QString& name, bool isDirectory, qreal devicePixelRatio) {
    // A zero or negative ratio falls back to 1, so the pixmap never gets an empty size.
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const QFont font = nameFont();
    const QFontMetricsF metrics(font);
    const QString shown = dragFeedbackName(name);
    // The elided text's advance is rounded up and capped at kMaxNameWidth; a name 100 px wide
    // gives a card 12 + 28 + 10 + 100 + 12 = 162 px wide.
    const qreal nameWidth = std::min<qreal>(std::ceil(metrics.horizontalAdvance(shown)), M::kMaxNameWidth);
    const qreal width = M::kPaddingX + M::kIconSize + M::kSpacing + nameWidth + M::kPaddingX;
    // The height fits the taller of the icon and the text line, so a tall font grows the card
    // instead of being clipped.
    const qreal height = M::kPaddingY + std::max<qreal>(M::kIconSize, metrics.height()) + M::kPaddingY;

    QPixmap pixmap(qRound(width * dpr), qRound(height * dpr));
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // The half-pixel inset puts the 1-px pen on whole pixels and keeps the border inside the
    // pixmap.
    const QRectF card(0.5, 0.5, width - 1, height - 1); // the 1-px border inside the pixmap
    painter.setPen(QPen(QColor::fromRgba(colors::line), 1));
    painter.setBrush(QColor::fromRgba(colors::card));
    painter.drawRoundedRect(card, M::kRadius, M::kRadius);

    const qreal iconTop = (height - M::kIconSize) / 2;
    paintSftpEntryIcon(painter, QRectF(M::kPaddingX, iconTop, M::kIconSize, M::kIconSize), name, isDirectory);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(colors::text));
    const QRectF nameBox(M::kPaddingX + M::kIconSize + M::kSpacing, 0, nameWidth, height);
    painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, shown);
    return pixmap;
}

} // namespace corvane
