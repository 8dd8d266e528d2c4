/*
 * Shows queued text notices one at a time over the bottom of the window that owns the bar.
 * showNotice adds a notice to the queue and starts it at once only when none is on screen. The
 * single-shot timer ends each notice, hides the bar and calls showNext for the next one. place
 * sizes the bar from the label's wrapped height and runs again on each window resize, caught by an
 * event filter on the window. NoticeBar::of finds the bar as a direct child of a widget's window.
 */
#include "widgets/common/notice_bar.h"

#include "theme/colors.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace corvane {

namespace {
constexpr int kFloatingMargin = 16;
constexpr int kMaxFloatingWidth = 560;
} // namespace

NoticeBar::NoticeBar(QWidget* window) : QWidget(window), m_label(new QLabel(this)) {
    setObjectName(QStringLiteral("NoticeBar"));
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_label->setWordWrap(true);
    // Notices carry names and messages from servers: never read as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setStyleSheet(QStringLiteral("color: #F3F4F6; font-size: 14px; background: transparent;"));
    m_label->setAccessibleName(QStringLiteral("Notice"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(m_label);
    // Single-shot: each notice sets its own duration when showNext restarts the timer.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_current.reset();
        hide();
        showNext();
    });
    // Resizes of the window reach eventFilter, which moves and resizes the bar to match.
    window->installEventFilter(this);
    hide();
}

NoticeBar* NoticeBar::of(const QWidget* widget) {
    if (!widget)
        return nullptr;
    const QWidget* window = widget->window();
    // Only direct children of the window are searched, so a bar is found only when it was created
    // with the window itself as its parent.
    return window ? window->findChild<NoticeBar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void NoticeBar::notify(const QWidget* widget, const QString& text, int durationMs, NoticeStyle style) {
    if (auto* bar = of(widget))
        bar->showNotice(text, durationMs, style);
}

void NoticeBar::showNotice(const QString& text, int durationMs, NoticeStyle style) {
    m_queue.enqueue({text, durationMs, style});
    // While a notice is on screen the new one only waits; the timer's timeout shows it later.
    if (!m_current)
        showNext();
}

void NoticeBar::showNext() {
    // With nothing queued, the bar stays hidden after a timeout.
    if (m_queue.isEmpty())
        return;
    m_current = m_queue.dequeue();
    m_label->setText(m_current->text);
    // Assistive tools read the notice itself, and hear of it as an alert.
    m_label->setAccessibleName(m_current->text);
    setAccessibleDescription(m_current->text);
    place();
    show();
    // Raised over its sibling widgets so it is not covered by page content.
    raise();
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    m_timer.start(m_current->durationMs);
    emit noticeShown(m_current->text);
}

void NoticeBar::place() {
    QWidget* window = parentWidget();
    if (!window || !m_current)
        return;
    const bool floating = m_current->style == NoticeStyle::floating;
    // For example, a 1000 px window gives a floating width of 560 and x 220. A 400 px window gives
    // 368 and x 16.
    const int width =
        floating ? qMin(kMaxFloatingWidth, window->width() - 2 * kFloatingMargin) : window->width();
    // The 32 and 28 are the layout's left plus right margins (16 + 16) and top plus bottom margins
    // (14 + 14). The bar's height therefore follows the label's wrapped height at that width.
    m_label->setFixedWidth(qMax(0, width - 32));
    const int height = m_label->heightForWidth(m_label->width()) + 28;
    const int x = floating ? (window->width() - width) / 2 : 0;
    // A fixed bar sits flush on the bottom edge; a floating one sits 16 px above it.
    const int y = window->height() - height - (floating ? kFloatingMargin : 0);
    setGeometry(x, y, width, height);
}

bool NoticeBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void NoticeBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor background(0x32, 0x36, 0x42);
    // A floating bar gets rounded corners. A fixed bar is square and has a 1 px line along its top
    // edge.
    if (m_current && m_current->style == NoticeStyle::floating) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, background);
    } else {
        painter.fillRect(rect(), background);
        painter.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(colors::line));
    }
}

} // namespace corvane
