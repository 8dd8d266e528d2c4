/*
 * Implements ModalLayer, an overlay child of a top-level window that dims it and holds content in
 * a panel: a centred dialog, or a bottom sheet that can be dragged. open() registers the layer in
 * a process-wide list, installs an application event filter and animates the scrim and the reveal.
 * finish() reports a single result to the future, hands focus back, animates out and deletes the
 * layer. placePanel() computes all panel geometry from the rest position, the reveal fraction and
 * the drag offset, which ModalLayerPanel drives through dragPanel() and endPanelDrag(). While
 * topmost, a layer blocks shortcuts of the widgets behind it and keeps Tab within itself.
 * ContentSizedScrollArea is a scroll area whose size hint follows its content.
 */
#include "widgets/common/bottom_sheet.h"

#include "theme/colors.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane {

namespace {

// A single switch shared by all layers; open() and finish() read it when they run.
bool g_animationsEnabled = true;

// Open layers, oldest first.
QList<QPointer<ModalLayer>>& openLayers() {
    // Entries are QPointers, so a destroyed layer leaves a null entry rather than a dangling one.
    static QList<QPointer<ModalLayer>> layers;
    return layers;
}

// Space kept free around a centred dialog on each side.
constexpr int kDialogMargin = 24;

// The pill at the top of a bottom sheet that shows it can be dragged.
class DragHandle : public QWidget {
public:
    explicit DragHandle(QWidget* parent) : QWidget(parent) {
        setFixedHeight(22);
        setAttribute(Qt::WA_TransparentForMouseEvents); // drags reach the panel
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors::withOpacity(colors::muted, 0.4));
        // A 32×4 pill centred horizontally at y 9; in a row 400 wide it starts at x 184.
        painter.drawRoundedRect(QRectF((width() - 32) / 2.0, 9, 32, 4), 2, 2);
    }
};

} // namespace

// The card that holds a layer's content. It takes every press that its children leave,
// so that only presses on the dimmed area dismiss; a bottom sheet is dragged through it.
class ModalLayerPanel : public QFrame {
public:
    ModalLayerPanel(ModalLayer* layer, bool draggable)
        : QFrame(layer), m_layer(layer), m_draggable(draggable) {
        // Distinct object names scope the style sheets so that QFrames inside the content do not
        // take the panel's border and radius.
        setObjectName(draggable ? QStringLiteral("BottomSheetPanel") : QStringLiteral("DialogPanel"));
        setAttribute(Qt::WA_StyledBackground);
        const QString card = QColor::fromRgba(colors::card).name();
        const QString line = QColor::fromRgba(colors::line).name();
        if (draggable) {
            setStyleSheet(QStringLiteral("QFrame#BottomSheetPanel { background: %1; border: 1px solid %2; "
                                         "border-bottom: none; border-top-left-radius: 16px; "
                                         "border-top-right-radius: 16px; }")
                              .arg(card, line));
        } else {
            setStyleSheet(
                QStringLiteral(
                    "QFrame#DialogPanel { background: %1; border: 1px solid %2; border-radius: 16px; }")
                    .arg(card, line));
        }
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Accepting every press keeps it from reaching ModalLayer::mousePressEvent, which would
        // dismiss the layer.
        event->accept();
        if (m_draggable && event->button() == Qt::LeftButton) {
            m_dragging = true;
            // Global coordinates are used because the panel itself moves while it is dragged, and
            // local ones would move with it.
            m_pressY = event->globalPosition().y();
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        event->accept();
        if (m_dragging)
            m_layer->dragPanel(qRound(event->globalPosition().y() - m_pressY));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        if (m_dragging) {
            m_dragging = false;
            m_layer->endPanelDrag(qRound(event->globalPosition().y() - m_pressY));
        }
    }

private:
    ModalLayer* m_layer;
    bool m_draggable;
    bool m_dragging = false;
    qreal m_pressY = 0;
};

// The layer's parent is the anchor's window; without an anchor there is no window, and open()
// dismisses at once.
ModalLayer::ModalLayer(QWidget* anchor, QWidget* content, Placement placement)
    : QWidget(anchor ? anchor->window() : nullptr), m_window(anchor ? anchor->window() : nullptr),
      m_content(content), m_placement(placement) {
    setObjectName(QStringLiteral("ModalLayer"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(content && !content->accessibleName().isEmpty() ? content->accessibleName()
                                                                      : QStringLiteral("Dialog"));
    hide();

    auto* panel = new ModalLayerPanel(this, placement == Placement::bottom);
    m_panel = panel;
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (placement == Placement::bottom)
        layout->addWidget(new DragHandle(m_panel));
    if (m_content)
        layout->addWidget(m_content, 1);

    // Window resizes reach eventFilter() through this filter, so the layer keeps covering the
    // window.
    if (m_window)
        m_window->installEventFilter(this);
}

ModalLayer::~ModalLayer() {
    openLayers().removeAll(QPointer<ModalLayer>(this));
    // Also clears entries left null by layers destroyed earlier.
    openLayers().removeAll(QPointer<ModalLayer>());
    if (qApp)
        qApp->removeEventFilter(this);
    // Only a layer that was opened and not yet finished still owes its waiter a result.
    if (!m_finished && m_result.isStarted()) {
        // Torn down with its window: whoever waits still gets an answer.
        m_result.reportResult(kDismissed);
        m_result.reportFinished();
    }
}

void ModalLayer::setAnimationsEnabled(bool enabled) {
    g_animationsEnabled = enabled;
}

bool ModalLayer::animationsEnabled() {
    return g_animationsEnabled;
}

ModalLayer* ModalLayer::topmostOver(const QWidget* window) {
    const auto& layers = openLayers();
    // Searches newest first and skips layers that have finished but are still animating out.
    for (auto it = layers.crbegin(); it != layers.crend(); ++it) {
        if (*it && (*it)->m_window == window && !(*it)->m_finished)
            return *it;
    }
    return nullptr;
}

void ModalLayer::setMaxHeightFraction(qreal fraction) {
    // 0.05 becomes 0.1 and 1.5 becomes 1.0.
    m_maxHeightFraction = std::clamp(fraction, 0.1, 1.0);
    placePanel();
}

QFuture<int> ModalLayer::open() {
    // A second open() returns the same future and changes nothing.
    if (m_result.isStarted())
        return m_result.future();
    m_result.reportStarted();
    if (!m_window) {
        finish(kDismissed);
        return m_result.future();
    }

    openLayers().append(this);
    // An application-wide filter lets eventFilter() see Shortcut events sent to any receiver, not
    // just to the window.
    qApp->installEventFilter(this);
    m_previousFocus = QApplication::focusWidget();

    setGeometry(m_window->rect());
    show();
    raise();
    placePanel();
    // Focus moves into the layer (so that Esc works); Tab goes on to its controls.
    setFocus(Qt::PopupFocusReason);

    // Both animations drive properties by name, so the scrim and the panel move through the same
    // setters that are used without animation.
    if (g_animationsEnabled) {
        auto* group = new QParallelAnimationGroup(this);
        auto* scrim = new QPropertyAnimation(this, "scrimOpacity", group);
        scrim->setStartValue(0.0);
        scrim->setEndValue(kScrimOpacity);
        scrim->setDuration(kAnimationMs);
        auto* reveal = new QPropertyAnimation(this, "revealed", group);
        reveal->setStartValue(0.0);
        reveal->setEndValue(1.0);
        reveal->setDuration(kAnimationMs);
        reveal->setEasingCurve(QEasingCurve::OutCubic);
        group->addAnimation(scrim);
        group->addAnimation(reveal);
        m_animation = group;
        group->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        setScrimOpacity(kScrimOpacity);
        setRevealed(1.0);
    }
    return m_result.future();
}

void ModalLayer::finish(int result) {
    // Esc, an outside press, a drag and the destructor can all end the layer, but only the first
    // result counts.
    if (m_finished)
        return;
    m_finished = true;
    openLayers().removeAll(QPointer<ModalLayer>(this));
    qApp->removeEventFilter(this);
    // finish() can run before the result was started, so it is started first.
    if (!m_result.isStarted())
        m_result.reportStarted();
    m_result.reportResult(result);
    m_result.reportFinished();

    // Focus goes back only if no other layer stays over the window, or if the saved widget lies
    // inside that layer, so focus never lands behind an open layer.
    if (m_previousFocus && m_previousFocus->isVisible()) {
        ModalLayer* above = topmostOver(m_window);
        if (!above || above->isAncestorOf(m_previousFocus))
            m_previousFocus->setFocus(Qt::PopupFocusReason);
    }
    // While fading out, the layer lets mouse events pass to the widgets underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    emit finished(result);

    // The opening animation is stopped so that it does not fight the closing one.
    if (m_animation)
        m_animation->stop();
    // The closing animations set no start values, so they begin from the current values; an open
    // that is cut short fades out from wherever it reached.
    if (g_animationsEnabled && isVisible()) {
        auto* group = new QParallelAnimationGroup(this);
        auto* scrim = new QPropertyAnimation(this, "scrimOpacity", group);
        scrim->setEndValue(0.0);
        scrim->setDuration(kAnimationMs);
        auto* reveal = new QPropertyAnimation(this, "revealed", group);
        reveal->setEndValue(0.0);
        reveal->setDuration(kAnimationMs);
        reveal->setEasingCurve(QEasingCurve::InCubic);
        group->addAnimation(scrim);
        group->addAnimation(reveal);
        connect(group, &QAbstractAnimation::finished, this, &ModalLayer::removeSelf);
        m_animation = group;
        group->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        removeSelf();
    }
}

void ModalLayer::removeSelf() {
    hide();
    // deleteLater() is used because finish() often runs inside this layer's own event handlers.
    deleteLater();
}

void ModalLayer::setScrimOpacity(qreal opacity) {
    m_scrimOpacity = opacity;
    update();
}

void ModalLayer::setRevealed(qreal revealed) {
    m_revealed = revealed;
    placePanel();
}

QRect ModalLayer::panelRestGeometry() const {
    const QSize area = size();
    auto contentHeight = [this](int width) {
        // heightForWidth() is used where the panel supports it, so wrapped content gets its true
        // height at the chosen width.
        return m_panel->hasHeightForWidth() ? m_panel->heightForWidth(width) : m_panel->sizeHint().height();
    };
    if (m_placement == Placement::bottom) {
        // With an 800×600 area and a fraction of 0.92, the height is capped at 552; content
        // wanting 700 gets 552 and the sheet's top sits at y 48.
        const int width = std::min(area.width(), kMaxSheetWidth);
        const int maxHeight = static_cast<int>(area.height() * m_maxHeightFraction);
        const int height = std::min(contentHeight(width), maxHeight);
        return {(area.width() - width) / 2, area.height() - height, width, height};
    }
    // A dialog takes its hinted width, kept within the area minus 24 on each side, and is centred
    // both ways.
    const int width = std::min(m_panel->sizeHint().width(), std::max(0, area.width() - 2 * kDialogMargin));
    const int height = std::min(contentHeight(width), std::max(0, area.height() - 2 * kDialogMargin));
    return {(area.width() - width) / 2, (area.height() - height) / 2, width, height};
}

void ModalLayer::placePanel() {
    QRect rect = panelRestGeometry();
    if (m_placement == Placement::bottom) {
        // At revealed 0.25 and height 400, hidden is 300, so the sheet sits 300 px below its rest
        // position, plus any drag offset.
        const int hidden = qRound((1.0 - m_revealed) * rect.height());
        rect.translate(0, hidden + m_dragOffset);
    }
    m_panel->setGeometry(rect);
}

void ModalLayer::dragPanel(int dy) {
    if (m_finished)
        return;
    // Upward drags are clamped to 0, so the sheet never rises above its rest position.
    m_dragOffset = std::max(0, dy);
    placePanel();
}

void ModalLayer::endPanelDrag(int dy) {
    if (m_finished)
        return;
    // Dragged down by more than a quarter of its height: dismissed; otherwise it snaps back.
    if (dy > m_panel->height() / 4) {
        finish(kDismissed);
        return;
    }
    m_dragOffset = 0;
    placePanel();
}

bool ModalLayer::swallowsShortcut(QObject* receiver) const {
    // The owners of a shortcut are a QShortcut's parent widget or a QAction's associated widgets;
    // the event is blocked if any owner is in this window but outside this layer.
    QList<QWidget*> owners;
    if (auto* shortcut = qobject_cast<QShortcut*>(receiver)) {
        if (auto* widget = qobject_cast<QWidget*>(shortcut->parent()))
            owners.append(widget);
    } else if (auto* action = qobject_cast<QAction*>(receiver)) {
        for (QObject* object : action->associatedObjects()) {
            if (auto* widget = qobject_cast<QWidget*>(object))
                owners.append(widget);
        }
    }
    return std::any_of(owners.begin(), owners.end(), [this](QWidget* owner) {
        return owner->window() == m_window && !isAncestorOf(owner);
    });
}

bool ModalLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Resize) {
        setGeometry(m_window->rect());
        placePanel();
    } else if (event->type() == QEvent::Shortcut && !m_finished && topmostOver(m_window) == this &&
               swallowsShortcut(watched)) {
        // The window behind a modal layer takes no shortcuts.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ModalLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The scrim opacity becomes black's alpha: 0.5 gives 128.
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * std::clamp(m_scrimOpacity, 0.0, 1.0))));
}

void ModalLayer::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // Presses inside the panel were already accepted by the panel, so only a press on the dimmed
    // area reaches this point.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        finish(kDismissed);
}

void ModalLayer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        finish(kDismissed);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ModalLayer::focusNextPrevChild(bool next) {
    // Tab and Shift+Tab cycle through the layer's own controls only.
    QWidget* start = QApplication::focusWidget();
    // The walk starts from the focused widget if it is inside the layer, otherwise from the layer
    // itself.
    if (!start || !isAncestorOf(start))
        start = this;
    QWidget* candidate = start;
    // The counter bounds the walk in case the focus chain loops without coming back to start.
    for (int guard = 0; guard < 10000; ++guard) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (!candidate || candidate == start)
            break;
        if (isAncestorOf(candidate) && candidate->isVisibleTo(this) && candidate->isEnabled() &&
            (candidate->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // Returning true even when no candidate is found keeps focus from leaving the layer.
    return true;
}

ContentSizedScrollArea::ContentSizedScrollArea(QWidget* parent) : QScrollArea(parent) {
    // With widgetResizable, the content's width follows the viewport.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setAccessibleName(QStringLiteral("Vertical scroll bar"));
    horizontalScrollBar()->setAccessibleName(QStringLiteral("Horizontal scroll bar"));
}

void ContentSizedScrollArea::setContent(QWidget* content) {
    setWidget(content);
    // Both are left unpainted so that the panel's background shows through.
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
}

QSize ContentSizedScrollArea::sizeHint() const {
    const QMargins margins = contentsMargins();
    // The hint is the content's hint, with the height recomputed for that width when it wraps,
    // plus the margins and room for a vertical scroll bar, so a scroll bar that appears does not
    // squeeze the content.
    QSize content = widget() ? widget()->sizeHint() : QSize(0, 0);
    if (widget() && widget()->hasHeightForWidth())
        content.setHeight(widget()->heightForWidth(content.width()));
    return content + QSize(margins.left() + margins.right() + verticalScrollBar()->sizeHint().width(),
                           margins.top() + margins.bottom());
}

} // namespace corvane
