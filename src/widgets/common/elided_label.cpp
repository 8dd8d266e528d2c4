/*
 * Lays out plain text in wrapped lines of the widget's font and paints them, with at most
 * m_maxLines lines. layoutLines does all the wrapping, and the last allowed line gets whatever
 * text is left, elided at the right. visibleLines, heightForWidth and paintEvent all go through
 * layoutLines, so the height the layout asks for matches the lines that are drawn. Changes to the
 * text or font call updateGeometry, so layouts measure again.
 */
#include "widgets/common/elided_label.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

namespace corvane {

// Clamped to at least 1, so 0 or a negative count still shows one line, and the cut-off check in
// layoutLines fires on the first line.
ElidedLabel::ElidedLabel(int maxLines, QWidget* parent) : QWidget(parent), m_maxLines(std::max(1, maxLines)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    // The height depends on the text through heightForWidth, so the layout must be asked to
    // measure again.
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& color) {
    m_color = color;
    update();
}

// An empty text or a width of zero or less gives no lines at all.
QStringList ElidedLabel::layoutLines(int width) const {
    QStringList lines;
    if (m_text.isEmpty() || width <= 0)
        return lines;
    const QFontMetrics fm(font());
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // Example with m_maxLines 2: the first wrapped line is added as it is. When the second
        // line is created, lines.size() is 1, so everything from that line's start is elided to
        // fit one line.
        if (lines.size() == m_maxLines - 1) {
            // The last allowed line takes the rest of the text, cut to fit.
            const QString rest = m_text.mid(line.textStart());
            lines.append(fm.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        QString text = m_text.mid(line.textStart(), line.textLength());
        while (!text.isEmpty() && text.back().isSpace()) // the break's own space is not drawn
            text.chop(1);
        lines.append(text);
    }
    layout.endLayout();
    return lines;
}

QStringList ElidedLabel::visibleLines(int width) const {
    return layoutLines(width < 0 ? contentsRect().width() : width);
}

int ElidedLabel::heightForWidth(int width) const {
    // An empty text still counts as one line, so the label keeps one line's height. For example, 3
    // lines at a lineSpacing of 17 give 51.
    const int count = std::max<qsizetype>(1, layoutLines(width).size());
    return QFontMetrics(font()).lineSpacing() * count;
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    // The width hint is capped at 400 px. Before the widget has a width, its height is measured as
    // if it were 400 px wide.
    return {std::min(fm.horizontalAdvance(m_text), 400), heightForWidth(width() > 0 ? width() : 400)};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {20, QFontMetrics(font()).lineSpacing()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(m_color.value_or(palette().color(QPalette::WindowText)));
    const QFontMetrics fm(font());
    // QPainter::drawText takes the baseline, so the first line sits one ascent below the top; each
    // later line moves down by lineSpacing.
    int y = contentsRect().top() + fm.ascent();
    for (const QString& line : visibleLines()) {
        p.drawText(contentsRect().left(), y, line);
        y += fm.lineSpacing();
    }
}

void ElidedLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new font changes line breaks and line heights, so the size hints are stale.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

} // namespace corvane
