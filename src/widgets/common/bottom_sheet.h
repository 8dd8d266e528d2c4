#pragma once
// Modal layers drawn inside a window: a bottom sheet that slides up from the window's
// bottom edge, and a centred dialog. While a layer is open it dims the window behind it
// and takes the window's mouse, keyboard focus and shortcuts; Esc or a click on the
// dimmed area dismisses it. The result of a layer is an int: kDismissed, or whatever the
// content passes to finish().
#include <QFuture>
#include <QFutureInterface>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

class QFrame;
class QPropertyAnimation;
class QParallelAnimationGroup;

namespace corvane {

class ModalLayer : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal scrimOpacity READ scrimOpacity WRITE setScrimOpacity)
    Q_PROPERTY(qreal revealed READ revealed WRITE setRevealed)
public:
    enum class Placement {
        bottom, // full width up to kMaxSheetWidth, anchored to the bottom edge, slides up
        center  // centred, fades in
    };

    static constexpr int kDismissed = 0;
    static constexpr int kAccepted = 1;
    static constexpr int kAnimationMs = 200;
    static constexpr int kMaxSheetWidth = 640;
    static constexpr qreal kScrimOpacity = 0.54;

    // Lays a layer over the window that holds `anchor`; takes ownership of `content`.
    // The layer stays hidden until open().
    ModalLayer(QWidget* anchor, QWidget* content, Placement placement);
    ~ModalLayer() override;

    // Shows the layer; the future completes with the result when it closes.
    QFuture<int> open();
    // Closes the layer with `result`; the first call wins. The layer removes itself once
    // its closing animation has run.
    void finish(int result);

    // Largest height of a bottom sheet as a share of the window's height.
    void setMaxHeightFraction(qreal fraction);

    QWidget* content() const { return m_content; }
    QFrame* panel() const { return m_panel; }
    bool isFinished() const { return m_finished; }

    // Animations off: layers appear and vanish at once (tests, screenshots).
    static void setAnimationsEnabled(bool enabled);
    static bool animationsEnabled();

    // The topmost open layer over `window`, or nullptr.
    static ModalLayer* topmostOver(const QWidget* window);

    qreal scrimOpacity() const { return m_scrimOpacity; }
    void setScrimOpacity(qreal opacity);
    // 0 = off screen / transparent, 1 = at rest.
    qreal revealed() const { return m_revealed; }
    void setRevealed(qreal revealed);

signals:
    void finished(int result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class ModalLayerPanel;
    QRect panelRestGeometry() const;
    void placePanel();
    void dragPanel(int dy);
    void endPanelDrag(int dy);
    void removeSelf();
    bool swallowsShortcut(QObject* receiver) const;

    QPointer<QWidget> m_window;
    QWidget* m_content;
    QFrame* m_panel;
    Placement m_placement;
    qreal m_maxHeightFraction = 0.92;
    qreal m_scrimOpacity = 0;
    qreal m_revealed = 0;
    int m_dragOffset = 0;
    bool m_finished = false;
    QPointer<QWidget> m_previousFocus;
    QFutureInterface<int> m_result;
    QPointer<QParallelAnimationGroup> m_animation;
};

// A modal sheet rising from the bottom of the window, at most 92 % of its height; also
// closed by dragging it down.
class BottomSheet : public ModalLayer {
    Q_OBJECT
public:
    BottomSheet(QWidget* anchor, QWidget* content) : ModalLayer(anchor, content, Placement::bottom) {}
};

// A modal dialog card in the middle of the window.
class CenteredDialogLayer : public ModalLayer {
    Q_OBJECT
public:
    CenteredDialogLayer(QWidget* anchor, QWidget* content) : ModalLayer(anchor, content, Placement::center) {}
};

// A vertical scroll area whose size hint is its content's full height, so that a layer
// grows to fit its content and scrolls only when the window is too small.
class ContentSizedScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit ContentSizedScrollArea(QWidget* parent = nullptr);
    // Sets the scrolled widget; it and the viewport stay transparent, showing the layer's
    // card behind them.
    void setContent(QWidget* content);
    QSize sizeHint() const override;
};

} // namespace corvane
