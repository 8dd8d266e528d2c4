#pragma once
// The Copy and Paste chips over a session's terminal: double-click detection, the Paste
// chip's state and where each chip goes. Plain logic; the panel feeds it pointer presses,
// the time, the selection and the geometry, and draws what it decides.
#include <QPointF>
#include <QSizeF>

#include <optional>

namespace corvane {

namespace chips {
inline constexpr qreal kGap = 6;
inline constexpr qreal kRoomAbove = 34;
inline constexpr qreal kRightMargin = 100;
inline constexpr qint64 kDoubleClickMs = 450;
inline constexpr qreal kDoubleClickDistance = 48;
// When the word-selection check runs after a double click (the first: after the next frame).
inline constexpr int kWordChecksMs[] = {0, 32, 120};
} // namespace chips

class SessionChips {
public:
    enum class Press {
        ignored,     // shell not open, or not the primary button alone
        chipHidden,  // a requested Paste chip was dismissed; the press does not count
        doubleClick, // second press of a double click: the Paste chip is requested here
        remembered   // a first press
    };

    // A pointer press on the terminal (outside the chips).
    Press onPointerDown(bool shellOpen, bool primaryButtonOnly, QPointF position, qint64 nowMs);

    // The Paste chip is dismissed and the previous press forgotten (SFTP tab chosen).
    void reset();
    void hidePasteChip();
    // A non-blank selection wins over a requested Paste chip (the word-selection checks and
    // every selection or scroll change). Returns true when the chip was hidden.
    bool hidePasteChipIfSelected(const QString& selectionText);

    bool pasteChipVisible() const { return m_pasteChipVisible; }
    std::optional<QPointF> pasteChipAnchor() const { return m_pasteChipAnchor; }
    std::optional<QPointF> lastClickPosition() const { return m_lastClickPosition; }

    // The Copy chip's point in the terminal view's coordinates, given the top-left corner
    // of the selection's first cell there and the line height: above the line, or below it
    // when there is no room above.
    static QPointF copyChipPoint(QPointF firstCellTopLeft, qreal lineHeight);
    // The Paste chip's point in the stack, or none (not requested, Copy chip shown, no
    // layout yet).
    std::optional<QPointF> pasteChipPosition(bool copyChipShown, QSizeF stackSize) const;
    // A chip's left edge: kept between 0 and the stack width less the right margin.
    static qreal chipLeft(qreal x, qreal stackWidth);

private:
    bool m_pasteChipVisible = false;
    std::optional<QPointF> m_pasteChipAnchor;
    std::optional<qint64> m_lastClickTime;
    std::optional<QPointF> m_lastClickPosition;
};

} // namespace corvane
