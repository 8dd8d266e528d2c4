#pragma once
// A plain-text label that wraps to at most a given number of lines and cuts the last one
// with an ellipsis (QLabel can wrap or elide, not both).
#include <QColor>
#include <QWidget>

#include <optional>

namespace corvane {

class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    // The text colour; it holds also under a parent's style sheet (which resets palettes).
    void setColor(const QColor& color);
    int maxLines() const { return m_maxLines; }
    // The lines as drawn at `width`, or at the current width (the last one possibly cut).
    QStringList visibleLines(int width = -1) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStringList layoutLines(int width) const;

    QString m_text;
    int m_maxLines;
    std::optional<QColor> m_color;
};

} // namespace corvane
