#pragma once
// The card that follows the pointer while a file row is dragged between the panes.
#include <QPixmap>
#include <QString>

namespace corvane {

// Layout of the card, in logical pixels.
struct DragFeedbackMetrics {
    static constexpr int kIconSize = 28;
    static constexpr int kMaxNameWidth = 220; // longer names end in an ellipsis
    static constexpr int kPaddingX = 12;
    static constexpr int kPaddingY = 8;
    static constexpr int kSpacing = 10; // between the icon and the name
    static constexpr int kRadius = 10;
    static constexpr int kNamePixelSize = 14;
};

// The name as the card shows it: one line, cut with an ellipsis to fit kMaxNameWidth.
QString dragFeedbackName(const QString& name);

// The drag card: the entry's icon, then its name, on a raised card with a thin border.
// Drawn at `devicePixelRatio` so it stays sharp on high-density screens.
QPixmap dragFeedbackPixmap(const QString& name, bool isDirectory, qreal devicePixelRatio);

} // namespace corvane
