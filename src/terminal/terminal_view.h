#pragma once

#include "terminal/terminal.h"
#include "terminal/terminal_theme_catalog.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QKeySequence>
#include <QPointF>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class QKeyEvent;
class QMenu;
class QPainter;

namespace corvane::terminal {

class TerminalFindBar;
struct TerminalLink;

// The primary selection: what was selected last, pasted with the middle button. The
// system's own where the platform has one (X11, Wayland), else one kept in this process
// and shared by its views.
class PrimarySelection {
public:
    static QString text();
    static void setText(const QString& text);
};

// One entry of the view's shortcut table: a key combination (exact modifiers) and what it does.
struct TerminalShortcut {
    QKeyCombination combination;
    std::function<void()> action;
};

// What changed between two texts: `removed` gave way to `inserted` at `position`, the
// common start and end left out (what assistive tools are told of new output).
struct TextChange {
    int position = 0;
    QString removed;
    QString inserted;
    bool operator==(const TextChange&) const = default;
};
TextChange textChange(const QString& before, const QString& after);

// Draws a Terminal's screen and scroll-back and turns keys, mouse and wheel into its
// input. Output is not drawn as it arrives: a repaint is scheduled at most once per
// display frame, so a flood of output never starves the event loop.
class TerminalView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr qreal kFontPixelSize = 13;
    static constexpr int kMinFontPixelSize = 6;
    static constexpr int kMaxFontPixelSize = 48;
    static constexpr qreal kLineHeightFactor = 1.2;
    static constexpr int kFrameIntervalMs = 16;
    static constexpr int kBellIntervalMs = 200;
    // Wheel travel of one notch, in eighths of a degree.
    static constexpr int kWheelNotch = 120;

    explicit TerminalView(Terminal& terminal, QWidget* parent = nullptr);
    ~TerminalView() override;

    // The font families in order of preference.
    static QStringList fontFamilies();

    Terminal& terminal() { return terminal_; }
    void setColors(const TerminalColors& colors);
    const TerminalColors& colors() const { return colors_; }

    // The font size in pixels (clamped to kMinFontPixelSize..kMaxFontPixelSize). The grid
    // re-fits to the new cells, and sizeChanged() tells of the new size.
    void setFontPixelSize(int pixels);
    int fontPixelSize() const { return fontPixelSize_; }
    // One pixel larger or smaller, or back to kFontPixelSize; each announces fontZoomed().
    void zoomIn();
    void zoomOut();
    void resetZoom();

    // Lines the terminal keeps above its screen (see TerminalScreen::setScrollbackLimit).
    void setScrollbackLimit(int lines);

    // Without keyboard input; the mouse still selects.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return readOnly_; }

    // Opens a link the user Ctrl+clicked; only addresses TerminalLinks::isSafeToOpen()
    // accepts reach it, a mailto: one with only its to, cc, subject and body, and one whose
    // text names another host only once the user said yes to a question. The view's
    // tooltip names where the link under the pointer goes.
    void setLinkOpener(std::function<void(const QUrl&)> opener) { linkOpener_ = std::move(opener); }
    // The link under the pointer while Ctrl is held (drawn underlined, with a hand pointer).
    const std::optional<SelectionRange>& hoveredLink() const { return hoveredLink_; }

    // Asked first for every key event; returns true when it handled the event.
    void setKeyHandler(std::function<bool(QKeyEvent*)> handler) { keyHandler_ = std::move(handler); }
    // Asked next: a combination matches only with exactly its modifiers.
    void setShortcuts(std::vector<TerminalShortcut> shortcuts) { shortcuts_ = std::move(shortcuts); }
    // The view's standard entries: Ctrl+Shift+C copy, Ctrl+Shift+V paste, Ctrl+Shift+A
    // select all, Ctrl+Shift+F find, Ctrl+= (or Ctrl++) and Ctrl+- zoom, Ctrl+0 the usual
    // size. Every Ctrl+letter without Shift goes to the program.
    std::vector<TerminalShortcut> standardShortcuts();

    // Feeds host output to the terminal and schedules a repaint.
    void write(std::string_view bytes);
    // Schedules a repaint after the terminal changed by other means.
    void scheduleRepaint();
    // True from a scheduled repaint until its frame has run (the scroll position and the
    // scroll bar are brought up to date then, and the viewport is updated).
    bool hasPendingFrame() const { return repaintTimer_.isActive(); }

    // ---- actions -----------------------------------------------------------------------
    void copySelection();
    void pasteFromClipboard();
    void pasteFromPrimarySelection();
    // Drops the lines above the screen.
    void clearScrollback();
    // The right-click menu: Copy, Paste, Select all, Find, Clear scroll-back.
    QMenu* createContextMenu(QWidget* parent);
    // Text an input method is composing, drawn at the cursor and not yet sent.
    const QString& preeditText() const { return preedit_; }
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void selectAll();

    // ---- find ----------------------------------------------------------------------------
    // Opens the find bar (or focuses it) and searches for what it holds.
    void openFind();
    // Hides the bar, forgets the matches and gives the keyboard back to the terminal.
    void closeFind();
    // Moves to the next (older: previous) match, wrapping around, and scrolls to it.
    void findNext();
    void findPrevious();
    TerminalFindBar* findBar() const { return findBar_; }
    bool isFindOpen() const;
    const std::vector<SelectionRange>& matches() const { return matches_; }
    // Index of the current match in matches(); -1 when none.
    int currentMatch() const { return currentMatch_; }

    // ---- geometry ----------------------------------------------------------------------
    qreal cellWidth() const { return cellWidth_; }
    qreal lineHeight() const { return lineHeight_; }
    // Top-left corner of a buffer cell in the view's coordinates, scroll position applied.
    QPointF cellTopLeft(CellPosition position) const;
    // The buffer cell under a point of the view (clamped to the visible cells).
    CellPosition cellAt(QPointF point) const;
    // Lines scrolled back from the bottom (0: the screen is shown).
    int scrollbackOffset() const { return scrollOffset_; }
    void scrollToBottom();

signals:
    // Every change of the fitted size: cells and pixels.
    void sizeChanged(int columns, int rows, int pixelWidth, int pixelHeight);
    // The visible part scrolled or the selection changed.
    void viewportChanged();
    // The user zoomed the font to this size.
    void fontZoomed(int pixels);
    // The program rang the bell (BEL); announced at most once per kBellIntervalMs.
    void bell();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent* event) override;

private:
    void fitToViewport();
    void applyFont();
    void zoomTo(int pixels);
    void repaintNow();
    void notifyAssistiveTools();
    void syncScrollBar();
    void setScrollOffset(int offset);
    bool sendKey(QKeyEvent* event);
    void pasteText(const QString& text);
    // Offers a finished selection to the primary selection.
    void publishSelection();
    // Shows (or stops showing) the link under the pointer as one.
    void updateHoveredLink(QPointF position, Qt::KeyboardModifiers modifiers);
    // Opens a Ctrl+clicked link: refused, opened, or asked about first (see LinkOpening).
    void openLink(const TerminalLink& link);
    static QString linkToolTip(const QString& url);
    bool mouseReporting(const QMouseEvent* event) const;
    void reportMouse(const QMouseEvent* event, MouseAction action);
    QColor color(CellColor color, bool foreground) const;
    const QFont& fontFor(uint8_t attributes) const;
    int firstVisibleLine() const;
    void search();
    void stepMatch(int direction);
    void scrollToLine(int line);
    void placeFindBar();
    // Draws the find bar's matches on one line; returns their column spans there.
    std::vector<std::pair<int, int>> paintMatches(QPainter& painter, int lineIndex, qreal y);

    Terminal& terminal_;
    TerminalColors colors_;
    int fontPixelSize_ = int(kFontPixelSize);
    QFont font_;
    QFont styledFonts_[4]; // regular, bold, italic, bold italic
    qreal cellWidth_ = 8;
    qreal lineHeight_ = 16;
    qreal ascent_ = 12;
    bool readOnly_ = false;
    std::function<bool(QKeyEvent*)> keyHandler_;
    std::vector<TerminalShortcut> shortcuts_;

    QTimer repaintTimer_;
    uint64_t paintedVersion_ = 0;
    int scrollOffset_ = 0;
    uint64_t knownPushCount_ = 0;
    QSize reportedPixels_;

    std::optional<CellPosition> dragAnchor_;
    bool dragged_ = false;
    MouseButton pressedButton_ = MouseButton::None;
    // What assistive tools were last told the visible text and cursor were.
    QString accessibleText_;
    int accessibleCursor_ = 0;
    // Wheel travel not yet turned into lines or reports, in eighths of a degree.
    qreal wheelTravel_ = 0;

    std::function<void(const QUrl&)> linkOpener_;
    QString preedit_;
    QElapsedTimer lastBell_;
    std::optional<SelectionRange> hoveredLink_;

    TerminalFindBar* findBar_ = nullptr;
    std::vector<SelectionRange> matches_;
    int currentMatch_ = -1;
    // The terminal's version the matches were found in.
    uint64_t searchedVersion_ = 0;
};

} // namespace corvane::terminal
