#pragma once
// The transient message bar at the bottom of the window. One notice shows at a time, for
// 4 seconds unless told otherwise; notices that arrive meanwhile wait their turn in order.
#include <QQueue>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace corvane {

enum class NoticeStyle {
    fixed,   // spans the window's width at its bottom edge
    floating // inset from the edges with rounded corners
};

class NoticeBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultDurationMs = 4000;

    // Attaches a bar to `window`, laid over its bottom edge.
    explicit NoticeBar(QWidget* window);

    void showNotice(const QString& text, int durationMs = kDefaultDurationMs,
                    NoticeStyle style = NoticeStyle::fixed);

    // The bar of the window that holds `widget`, or nullptr.
    static NoticeBar* of(const QWidget* widget);
    // Shows a notice in the bar of `widget`'s window; does nothing when there is none.
    static void notify(const QWidget* widget, const QString& text, int durationMs = kDefaultDurationMs,
                       NoticeStyle style = NoticeStyle::fixed);

    // The notice on screen, or empty; and how many wait behind it.
    QString currentText() const { return m_current ? m_current->text : QString(); }
    int pendingCount() const { return static_cast<int>(m_queue.size()); }

signals:
    void noticeShown(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Notice {
        QString text;
        int durationMs;
        NoticeStyle style;
    };
    void showNext();
    void place();

    QQueue<Notice> m_queue;
    std::optional<Notice> m_current;
    QTimer m_timer;
    QLabel* m_label;
};

} // namespace corvane
