/*
 * Decides the Copy and Paste chips from plain inputs: a press-tracking state, plus placement
 * arithmetic. onPointerDown ignores presses unless the shell is open and only the primary button
 * is down. A press while the Paste chip is shown only dismisses it. A press within kDoubleClickMs
 * and kDoubleClickDistance of the remembered one is a double click and shows the Paste chip at
 * that point.
 */
#include "widgets/session/session_chips.h"

#include <QLineF>
#include <QString>

#include <algorithm>

namespace corvane {

SessionChips::Press SessionChips::onPointerDown(bool shellOpen, bool primaryButtonOnly, QPointF position,
                                                qint64 nowMs) {
    if (!shellOpen || !primaryButtonOnly)
        return Press::ignored;
    if (m_pasteChipVisible) {
        // reset also forgets the remembered press, so the next press starts a new pair.
        reset();
        return Press::chipHidden;
    }
    if (m_lastClickTime && nowMs - *m_lastClickTime <= chips::kDoubleClickMs &&
        QLineF(*m_lastClickPosition, position).length() <= chips::kDoubleClickDistance) {
        m_lastClickTime.reset();
        m_lastClickPosition.reset();
        m_pasteChipVisible = true;
        m_pasteChipAnchor = position;
        return Press::doubleClick;
    }
    m_lastClickTime = nowMs;
    m_lastClickPosition = position;
    return Press::remembered;
}

void SessionChips::reset() {
    hidePasteChip();
    m_lastClickTime.reset();
    m_lastClickPosition.reset();
}

void SessionChips::hidePasteChip() {
    m_pasteChipVisible = false;
    m_pasteChipAnchor.reset();
}

bool SessionChips::hidePasteChipIfSelected(const QString& selectionText) {
    if (!m_pasteChipVisible || selectionText.trimmed().isEmpty())
        return false;
    hidePasteChip();
    return true;
}

QPointF SessionChips::copyChipPoint(QPointF firstCellTopLeft, qreal lineHeight) {
    const QPointF above(firstCellTopLeft.x(), firstCellTopLeft.y() - chips::kGap - chips::kRoomAbove);
    // Example: a first-cell top at y 50 gives 50-6-34 = 10, above the line; at y 30 it gives -10,
    // so the chip goes to 30+lineHeight+6.
    if (above.y() >= 0)
        return above;
    return {firstCellTopLeft.x(), firstCellTopLeft.y() + lineHeight + chips::kGap};
}

std::optional<QPointF> SessionChips::pasteChipPosition(bool copyChipShown, QSizeF stackSize) const {
    if (!m_pasteChipVisible || !m_pasteChipAnchor || copyChipShown || stackSize.isEmpty())
        return std::nullopt;
    const QPointF anchor = *m_pasteChipAnchor;
    qreal y = anchor.y() - chips::kGap - chips::kRoomAbove;
    if (y < 0)
        y = anchor.y() + chips::kGap;
    return QPointF(chipLeft(anchor.x(), stackSize.width()), y);
}

qreal SessionChips::chipLeft(qreal x, qreal stackWidth) {
    // The max keeps the upper bound at least 0, because std::clamp needs low ≤ high. Example:
    // width 80 gives max(0, -20) = 0, so x becomes 0.
    return std::clamp(x, 0.0, std::max(0.0, stackWidth - chips::kRightMargin));
}

} // namespace corvane
