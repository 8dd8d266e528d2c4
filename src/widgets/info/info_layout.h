#pragma once
// Layout pieces of the information pages: a centred column of bounded width for a
// vertical scroll area, and a layout that wraps its items onto further lines.
#include <QLayout>
#include <QList>
#include <QWidget>

class QScrollArea;

namespace corvane {

// Sets up an information page's scroll area: no frame, vertical scrolling only, painted
// in the window background.
void prepareInfoPageScrollArea(QScrollArea* area);

// A page body for a vertical scroll area: one column, at most `maxWidth` wide and centred,
// whose height follows its width so wrapped text is never cut off.
class CenteredColumn : public QWidget {
    Q_OBJECT
public:
    // `column` is reparented here; `margin` is kept on every side.
    CenteredColumn(QWidget* column, int maxWidth, int margin, QWidget* parent = nullptr);

    QWidget* column() const { return m_column; }
    int maxWidth() const { return m_maxWidth; }
    // The column's width within a body `width` wide.
    int columnWidth(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int columnHeight(int columnWidth) const;
    void placeColumn();

    QWidget* m_column;
    int m_maxWidth;
    int m_margin;
};

// Lays its items out left to right at their preferred sizes and wraps them onto further
// lines; each line's items are centred vertically on it, and the lines themselves are
// left-aligned or centred.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget* parent, int hSpacing, int vSpacing, bool centreLines = false);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    // Places the items (or only measures, when !apply); returns the height used.
    int place(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_hSpacing;
    int m_vSpacing;
    bool m_centreLines;
};

} // namespace corvane
