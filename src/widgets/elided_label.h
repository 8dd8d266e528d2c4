#pragma once
// A plain-text label that wraps to at most a given number of lines and cuts the last one
// with an ellipsis (QLabel can wrap or elide, not both).
#include <QWidget>

namespace corvane {

class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void setColor(const QColor& color);
    // The lines as drawn at the current width (the last one possibly cut).
    QStringList visibleLines() const;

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
};

} // namespace corvane
