#pragma once
// The Learn page: a static quick guide in one column, at most 760 wide and centred, that
// scrolls and wraps. It takes no inputs and keeps no state.
#include <QScrollArea>
#include <QStringList>

#include <initializer_list>

namespace corvane {

class CenteredColumn;

// The guide's building blocks. Each returns a parentless widget for a layout to adopt.
namespace learn {
// A title in large bold accent type, then the given blocks, all left-aligned.
QWidget* section(const QString& title, std::initializer_list<QWidget*> blocks);
// Body text in muted grey, line height 1.45, wrapping.
QWidget* para(const QString& text);
// An indented row: an accent "• " marker, then text styled like para, wrapping beside it.
QWidget* bullet(const QString& text);
// A key cap: the name in semibold monospace inside a small rounded box.
QWidget* kbd(const QString& keyName);
// The label over two fifths of the width; the key caps, "+" between each two, over the
// other three fifths, wrapping onto further lines when narrow.
QWidget* shortcutRow(const QString& label, const QStringList& keys);
} // namespace learn

class LearnGuidePanel : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kMaxColumnWidth = 760;

    explicit LearnGuidePanel(QWidget* parent = nullptr);

    // The guide's column (for tests and the gallery).
    QWidget* column() const;

private:
    CenteredColumn* m_body;
};

} // namespace corvane
