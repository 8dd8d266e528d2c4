/*
 * Sets up the information pages' scroll areas and implements two layout pieces: CenteredColumn, a
 * body widget that positions one column by hand, and FlowLayout, which wraps items onto lines.
 * CenteredColumn has no layout of its own. It computes the column's rectangle from its own width
 * and reports a height for each width, so a resizable scroll area sizes the body to fit wrapped
 * text. It re-places the column when it resizes and when the column's layout asks for a new
 * layout. FlowLayout uses one routine, place, both to measure (heightForWidth) and to position its
 * items (setGeometry), so the measured height always matches the placement.
 */
#include "widgets/info/info_layout.h"

#include "theme/colors.h"

#include <QEvent>
#include <QScrollArea>

#include <algorithm>

namespace corvane {

// Widget-resizable makes the scroll area give the body the viewport's width, so the body's
// height-for-width decides how far the page scrolls. The viewport fills itself with the window
// colour, and that colour shows wherever the body paints nothing.
void prepareInfoPageScrollArea(QScrollArea* area) {
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(true);
    QPalette palette = area->viewport()->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(colors::windowBackground));
    area->viewport()->setPalette(palette);
}

// The column is placed by placeColumn, not by a layout. The event filter lets the body see the
// column's LayoutRequest events. The height-for-width policy makes parents ask heightForWidth
// instead of trusting sizeHint alone.
CenteredColumn::CenteredColumn(QWidget* column, int maxWidth, int margin, QWidget* parent)
    : QWidget(parent), m_column(column), m_maxWidth(maxWidth), m_margin(margin) {
    m_column->setParent(this);
    m_column->installEventFilter(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Example with margin 24 and maxWidth 760: a width of 900 gives 852, clamped to 760. A width of 40
// gives -8, clamped to 0.
int CenteredColumn::columnWidth(int width) const {
    return std::clamp(width - 2 * m_margin, 0, m_maxWidth);
}

// The layout's total height counts the layout's own margins. Without height-for-width in either
// the layout or the widget, the height falls back to the size hint and no longer follows the
// width.
int CenteredColumn::columnHeight(int width) const {
    if (QLayout* layout = m_column->layout(); layout && layout->hasHeightForWidth())
        return layout->totalHeightForWidth(width);
    if (m_column->hasHeightForWidth())
        return m_column->heightForWidth(width);
    return m_column->sizeHint().height();
}

// Example: a width of 900 gives a 760-wide column, and the margin adds 48 to its height.
int CenteredColumn::heightForWidth(int width) const {
    return columnHeight(columnWidth(width)) + 2 * m_margin;
}

// Prefers a body exactly wide enough for a full-width column, with the height that column needs.
QSize CenteredColumn::sizeHint() const {
    const int width = m_maxWidth + 2 * m_margin;
    return {width, heightForWidth(width)};
}

QSize CenteredColumn::minimumSizeHint() const {
    // Everything inside wraps, so the body can get as narrow as the window.
    return {2 * m_margin, 0};
}

// Example: a body 900 wide gets a 760 column at x = 70, top at the margin. The height comes from
// columnHeight, not from this widget's height.
void CenteredColumn::placeColumn() {
    const int width = columnWidth(this->width());
    m_column->setGeometry((this->width() - width) / 2, m_margin, width, columnHeight(width));
}

void CenteredColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeColumn();
}

bool CenteredColumn::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest)
        placeColumn();
    return QWidget::event(event);
}

// updateGeometry comes first so the scroll area re-queries heightForWidth. The event is never
// consumed, so the column's own layout still handles it.
bool CenteredColumn::eventFilter(QObject* watched, QEvent* event) {
    // The column's content changed size: take a new height and tell the scroll area.
    if (watched == m_column && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        placeColumn();
    }
    return QWidget::eventFilter(watched, event);
}

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing, bool centreLines)
    : QLayout(parent), m_hSpacing(hSpacing), m_vSpacing(vSpacing), m_centreLines(centreLines) {
    // place works on the whole rectangle it is given and subtracts no margins, so the margins are
    // kept at zero to match.
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // Deletes only the layout items; with QWidgetItem, deleting the item leaves the widget itself
    // to its parent.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
}

int FlowLayout::count() const {
    return static_cast<int>(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    // value() returns nullptr for an index out of range, which is how callers iterating the items
    // know to stop.
    return m_items.value(index);
}

QLayoutItem* FlowLayout::takeAt(int index) {
    // Returns nullptr out of range, which also ends the destructor's loop.
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

int FlowLayout::heightForWidth(int width) const {
    // Measures only: the zero height of the rectangle is never read.
    return place(QRect(0, 0, width, 0), false);
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

// All items on one line. Example: widths 40 and 60 with spacing 6 give 106; the height is the
// tallest item.
QSize FlowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        width += item->sizeHint().width() + (width ? m_hSpacing : 0);
        height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
}

// The narrowest layout puts one item per line, so the minimum is the largest item minimum in each
// direction.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    return size;
}

int FlowLayout::place(const QRect& rect, bool apply) const {
    int y = rect.y();
    qsizetype lineStart = 0;
    while (lineStart < m_items.size()) {
        // Fill one line; an item wider than the line still gets a line of its own.
        int lineWidth = 0;
        int lineHeight = 0;
        qsizetype end = lineStart;
        while (end < m_items.size()) {
            const QSize hint = m_items[end]->sizeHint();
            const int needed = lineWidth + (end > lineStart ? m_hSpacing : 0) + hint.width();
            // The end > lineStart test always lets a line take its first item, even one wider than
            // the rectangle, so the loop always advances. Example: width 100, three items 40 wide,
            // spacing 6: the second item makes 86 and the third would make 132, so two items fit
            // on the first line.
            if (end > lineStart && needed > rect.width())
                break;
            lineWidth = needed;
            lineHeight = std::max(lineHeight, hint.height());
            ++end;
        }
        if (apply) {
            // Centring the 86-wide line in 100 starts it at x + 7. The max(0, ...) keeps an
            // overwide item at the left edge.
            int x = rect.x() + (m_centreLines ? std::max(0, (rect.width() - lineWidth) / 2) : 0);
            for (qsizetype i = lineStart; i < end; ++i) {
                const QSize hint = m_items[i]->sizeHint();
                m_items[i]->setGeometry(QRect(QPoint(x, y + (lineHeight - hint.height()) / 2), hint));
                x += hint.width() + m_hSpacing;
            }
        }
        y += lineHeight;
        lineStart = end;
        // Vertical spacing goes only between lines, so no items measure 0 and one line measures
        // its own height.
        if (lineStart < m_items.size())
            y += m_vSpacing;
    }
    return y - rect.y();
}

} // namespace corvane
