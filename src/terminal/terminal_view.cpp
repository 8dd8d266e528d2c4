/*
 * Shows a Terminal's screen and scroll-back in a Qt scroll area, turns keys, input-method text,
 * mouse and wheel events into terminal input, and paints each cell with its colours, the
 * selection, find matches, the cursor and any preedit text. Output goes in through write, which
 * only starts a single-shot timer; repaintNow then holds the scroll-back position steady, syncs
 * the scroll bar and repaints when the terminal's version has moved. scrollOffset_ counts lines up
 * from the bottom, and firstVisibleLine turns it into a buffer line index that geometry, painting,
 * find, accessibility and mouse reports all share. An accessible interface, whose factory is
 * installed once per process, exposes the visible rows as text whose offsets map back to cells.
 * Find matches are searched as if sorted by position, and are searched again when the terminal's
 * version changes before a step.
 */
#include "terminal/terminal_view.h"

#include "terminal/terminal_find_bar.h"
#include "terminal/terminal_link_opening.h"
#include "terminal/terminal_links.h"
#include "terminal/terminal_search.h"
#include "terminal/utf8_decoder.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace corvane::terminal {

namespace {

// The value is read as a QRgb with alpha in the top byte, so a colour whose top byte is zero
// paints fully transparent.
QColor fromArgb(Argb argb) {
    return QColor::fromRgba(argb);
}

// xterm's colours 16–255: a 6×6×6 cube, then 24 greys.
QColor xtermIndexedColor(int index) {
    // Callers pass 16 or more, because colours 0 to 15 come from the theme. For example, index 196
    // gives i = 180, so the levels are 180/36 = 5, 30%6 = 0 and 0, which is (255, 0, 0). Index 232
    // gives grey 8 and index 255 gives grey 238.
    if (index < 232) {
        static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
        const int i = index - 16;
        return QColor(kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]);
    }
    const int grey = 8 + 10 * (index - 232);
    return QColor(grey, grey, grey);
}

// Backtab maps to plain Tab here; sendKey adds Shift for it. Keys not listed yield nullopt, and
// sendKey then falls back to the key's text.
std::optional<TerminalKey> terminalKeyFor(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return TerminalKey::Enter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return TerminalKey::Tab;
    case Qt::Key_Backspace:
        return TerminalKey::Backspace;
    case Qt::Key_Escape:
        return TerminalKey::Escape;
    case Qt::Key_Up:
        return TerminalKey::Up;
    case Qt::Key_Down:
        return TerminalKey::Down;
    case Qt::Key_Left:
        return TerminalKey::Left;
    case Qt::Key_Right:
        return TerminalKey::Right;
    case Qt::Key_Home:
        return TerminalKey::Home;
    case Qt::Key_End:
        return TerminalKey::End;
    case Qt::Key_Insert:
        return TerminalKey::Insert;
    case Qt::Key_Delete:
        return TerminalKey::Delete;
    case Qt::Key_PageUp:
        return TerminalKey::PageUp;
    case Qt::Key_PageDown:
        return TerminalKey::PageDown;
    default:
        break;
    }
    // The cast needs F1 to F12 to be consecutive in TerminalKey, as they are in Qt::Key; for
    // example, Key_F5 gives F1 + 4.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return TerminalKey(int(TerminalKey::F1) + (key - Qt::Key_F1));
    return std::nullopt;
}

// A character text that stands for a key ("\r" for Enter and the like).
std::optional<TerminalKey> terminalKeyForText(const QString& text) {
    // Either line ending counts as Enter, and DEL or BS both count as Backspace, so platforms that
    // report different text for these keys still send the same terminal key.
    if (text == QLatin1String("\r") || text == QLatin1String("\n"))
        return TerminalKey::Enter;
    if (text == QLatin1String("\t"))
        return TerminalKey::Tab;
    if (text == QLatin1String("\x7f") || text == QLatin1String("\b"))
        return TerminalKey::Backspace;
    if (text == QLatin1String("\x1b"))
        return TerminalKey::Escape;
    return std::nullopt;
}

// Only Shift, Alt and Ctrl are carried over; Meta and the keypad flag are dropped here.
unsigned modifiersOf(Qt::KeyboardModifiers modifiers) {
    unsigned result = kNoModifier;
    if (modifiers & Qt::ShiftModifier)
        result |= kShiftModifier;
    if (modifiers & Qt::AltModifier)
        result |= kAltModifier;
    if (modifiers & Qt::ControlModifier)
        result |= kCtrlModifier;
    return result;
}

// Any other button (back, forward, extra buttons) becomes None.
MouseButton mouseButtonOf(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return MouseButton::Left;
    case Qt::MiddleButton:
        return MouseButton::Middle;
    case Qt::RightButton:
        return MouseButton::Right;
    default:
        return MouseButton::None;
    }
}

// Takes the UTF-32 code points; characters above the Basic Multilingual Plane become surrogate
// pairs in the QString.
QString toQString(const std::u32string& text) {
    return QString::fromUcs4(text.data(), qsizetype(text.size()));
}

// The primary selection where the platform keeps none.
QString& inProcessPrimarySelection() {
    // A function-local static, created on first use and shared by every view in the process.
    static QString text;
    return text;
}

} // namespace

// ---- assistive tools ----------------------------------------------------------------

namespace {

// The visible rows as plain text: each row without its trailing blanks (but keeping those
// before the cursor), rows joined by "\n", with the text offset of every cell.
struct VisibleText {
    // The joined rows; it holds no trailing newline after the last row.
    QString text;
    // The offset of each visible row's first character, one per row and ascending, which is what
    // the upper_bound in cellOf relies on.
    std::vector<int> rowStarts;
    std::vector<std::vector<int>> cellOffsets; // per row, one per column and one past the end
    // The text offset of the terminal cursor, or the end of the text when the cursor row is not
    // shown.
    int cursor = 0;

    // The cell at a text offset, as (row, column) of the visible rows.
    std::pair<int, int> cellOf(int offset) const {
        // upper_bound finds the first row that starts after the offset, and the row before it
        // holds the offset. With rowStarts {0, 6, 13} and offset 8, upper_bound lands on 13 (index
        // 2), so the row is 1. If that row's offsets begin {6, 7, 8, 8, ...}, the loop settles on
        // column 2, the first cell whose offset equals 8.
        offset = std::clamp(offset, 0, int(text.size()));
        const int row = std::max(
            0, int(std::upper_bound(rowStarts.begin(), rowStarts.end(), offset) - rowStarts.begin()) - 1);
        // The first cell that starts there (a wide character's first half, the cell after
        // the text at a row's end), else the cell whose text holds the offset.
        const std::vector<int>& offsets = cellOffsets[size_t(row)];
        int column = 0;
        // The loop stops before the last entry, which is the one-past-the-end offset, so the
        // column returned is always a real cell.
        for (int c = 0; c + 1 < int(offsets.size()) && offsets[size_t(c)] <= offset; ++c) {
            column = c;
            if (offsets[size_t(c)] == offset)
                break;
        }
        return {row, column};
    }
};

// Buffer lines put the scroll-back first and the screen rows after it, so the cursor's buffer line
// is the scroll-back size plus its row. firstLine may be negative only if the offset exceeds the
// scroll-back, and such rows are left empty.
VisibleText visibleTextOf(const TerminalView& view, const Terminal& terminal) {
    const TerminalScreen& screen = terminal.screen();
    const int firstLine = screen.scrollbackSize() - view.scrollbackOffset();
    const int cursorLine = screen.scrollbackSize() + screen.cursor().row;
    const int columns = terminal.columns();
    VisibleText visible;
    for (int row = 0; row < terminal.rows(); ++row) {
        if (row > 0)
            visible.text += QLatin1Char('\n');
        visible.rowStarts.push_back(int(visible.text.size()));
        // Every column starts at the row's start offset, so a row with no buffer line maps all its
        // cells to one point in the text.
        std::vector<int> offsets(size_t(columns) + 1, int(visible.text.size()));
        const int lineIndex = firstLine + row;
        if (lineIndex >= 0 && lineIndex < screen.bufferLineCount()) {
            const Line& line = screen.bufferLine(lineIndex);
            // Trailing spaces and wrap pads are dropped, but the row is never read past the line's
            // own cells or the view's width.
            int keep = std::min(columns, int(line.cells.size()));
            while (keep > 0 &&
                   (line.cells[size_t(keep - 1)].code() == ' ' || line.cells[size_t(keep - 1)].isWrapPad()))
                --keep;
            // On the cursor row, the blanks before the cursor stay. For a prompt "$ " with the
            // cursor at column 2, the trimmed length of 1 is raised back to 2, so the cursor
            // offset falls after the space.
            if (lineIndex == cursorLine)
                keep = std::max(keep, std::min({screen.cursor().column, columns, int(line.cells.size())}));
            for (int column = 0; column < keep; ++column) {
                const Cell& cell = line.cells[size_t(column)];
                // A wide character's tail takes its head's offset, so both halves of the glyph map
                // to the same character in the text.
                offsets[size_t(column)] =
                    cell.isWideTail() && column > 0 ? offsets[size_t(column - 1)] : int(visible.text.size());
                // Wrap pads keep an offset but add no text.
                if (!cell.isWrapPad())
                    visible.text += toQString(screen.cellText(cell));
            }
            // Cells past the kept text, including the one-past-the-end slot, all point at the end
            // of the row's text.
            std::fill(offsets.begin() + keep, offsets.end(), int(visible.text.size()));
        }
        // The column is clamped into the table, so a cursor parked just past the last column takes
        // the row's end offset.
        if (lineIndex == cursorLine)
            visible.cursor = offsets[size_t(std::clamp(screen.cursor().column, 0, columns))];
        visible.cellOffsets.push_back(std::move(offsets));
    }
    if (cursorLine < firstLine || cursorLine >= firstLine + terminal.rows())
        visible.cursor = int(visible.text.size()); // scrolled away: the end of what is shown
    return visible;
}

// What assistive tools see of the view: a terminal whose text is the visible rows.
class TerminalViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // The role is Terminal; the text itself comes from visibleTextOf on each query.
    explicit TerminalViewAccessible(TerminalView* view) : QAccessibleWidget(view, QAccessible::Terminal) {}

    // Exposes the text interface through this same object, so text queries and widget queries
    // share one lifetime.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // Reported as multi-line and selectable, but not editable: setCursorPosition does nothing.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    // ---- text ----------------------------------------------------------------------
    QString text(QAccessible::Text t) const override { return QAccessibleWidget::text(t); }
    // A negative end means through the end of the text, and the end is never taken before the
    // start. For text of length 10, the range (3, -1) gives mid(3, 7).
    QString text(int startOffset, int endOffset) const override {
        const QString all = visible().text;
        startOffset = std::clamp(startOffset, 0, int(all.size()));
        endOffset = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, startOffset, int(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    // Each query rebuilds the visible text from the screen, so counts and offsets always follow
    // the current scroll position.
    int characterCount() const override { return int(visible().text.size()); }
    int cursorPosition() const override { return visible().cursor; }
    void setCursorPosition(int) override {} // the cursor belongs to the program

    // The offset is mapped to a cell, that cell's one-cell rectangle is built in viewport
    // coordinates, and the result is moved to global screen coordinates, as the accessibility API
    // expects.
    QRect characterRect(int offset) const override {
        const VisibleText shown = visible();
        const auto [row, column] = shown.cellOf(offset);
        const QPointF topLeft = view()->cellTopLeft({firstLine() + row, column});
        const QRect rect(topLeft.toPoint(), QSizeF(view()->cellWidth(), view()->lineHeight()).toSize());
        return rect.translated(view()->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    // cellAt clamps the row into the view, so the row index into cellOffsets always lies between 0
    // and the row count minus 1.
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        if (!view()->viewport()->rect().contains(local))
            return -1;
        const CellPosition cell = view()->cellAt(local);
        return visible().cellOffsets[size_t(cell.line - firstLine())][size_t(cell.column)];
    }

    // ---- selection -----------------------------------------------------------------
    int selectionCount() const override { return shownSelection() ? 1 : 0; }
    // Both outputs are zero whenever there is no shown selection or the index is not 0.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (const auto range = shownSelection(); range && selectionIndex == 0) {
            *startOffset = range->first;
            *endOffset = range->second;
        }
    }
    // Only one selection exists, so adding a selection replaces the current one.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    // An end at or past the end of a row's text extends the selection to the last column. For a
    // row showing "ls" in 80 columns, the end offset 2 equals the row's last entry, so the end
    // column becomes 80 and the trailing blanks are included.
    void setSelection(int, int startOffset, int endOffset) override {
        const VisibleText shown = visible();
        const auto [startRow, startColumn] = shown.cellOf(startOffset);
        auto [endRow, endColumn] = shown.cellOf(endOffset);
        if (endOffset >= shown.cellOffsets[size_t(endRow)].back())
            endColumn = view()->terminal().columns(); // through the end of the row
        view()->terminal().screen().setSelection(
            SelectionRange{{firstLine() + startRow, startColumn}, {firstLine() + endRow, endColumn}});
        view()->viewport()->update();
        emit view()->viewportChanged();
    }
    // Clears the screen's selection and repaints, the same way the view's own code clears it.
    void removeSelection(int) override {
        view()->terminal().screen().clearSelection();
        view()->viewport()->update();
        emit view()->viewportChanged();
    }

    // Does nothing; the view does not scroll on behalf of assistive tools.
    void scrollToSubstring(int, int) override {}
    // No formatting is exposed: one empty run of attributes covers the whole text.
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    // The widget is always the TerminalView given to the constructor, so the static_cast holds.
    TerminalView* view() const { return static_cast<TerminalView*>(widget()); }
    // Matches TerminalView::firstVisibleLine, the buffer line shown in the top row.
    int firstLine() const {
        return view()->terminal().screen().scrollbackSize() - view()->scrollbackOffset();
    }
    // Rebuilt on every call; the results are not cached.
    VisibleText visible() const { return visibleTextOf(*view(), view()->terminal()); }

    // The selection in text offsets, clipped to the visible rows; none when empty.
    std::optional<std::pair<int, int>> shownSelection() const {
        // Endpoints above the view map to offset 0 and endpoints below it map to the text's end,
        // so a selection that begins five lines above the view starts at the first visible
        // character.
        const auto& selection = view()->terminal().screen().selection();
        if (!selection || selection->isCollapsed())
            return std::nullopt;
        const SelectionRange range = selection->normalized();
        const VisibleText shown = visible();
        const int rows = int(shown.rowStarts.size());
        auto offsetOf = [&](CellPosition position) {
            const int row = position.line - firstLine();
            if (row < 0)
                return 0;
            if (row >= rows)
                return int(shown.text.size());
            const auto& offsets = shown.cellOffsets[size_t(row)];
            return offsets[size_t(std::clamp(position.column, 0, int(offsets.size()) - 1))];
        };
        const int start = offsetOf(range.start);
        const int end = offsetOf(range.end);
        // A selection lying wholly above or below the view gives equal offsets and is reported as
        // none.
        if (end <= start)
            return std::nullopt;
        return std::pair(start, end);
    }
};

// Qt asks every installed factory for each object; returning nullptr for anything that is not a
// TerminalView leaves those objects to the other factories.
QAccessibleInterface* terminalViewAccessible(const QString&, QObject* object) {
    if (auto* view = qobject_cast<TerminalView*>(object))
        return new TerminalViewAccessible(view);
    return nullptr;
}

} // namespace

// The common prefix is measured first, then the common suffix, and the suffix is limited so that
// the two never overlap. For "abc" becoming "abXc": the prefix is 2, the suffix is 1, nothing is
// removed, and "X" is inserted at position 2.
TextChange textChange(const QString& before, const QString& after) {
    const qsizetype common = std::min(before.size(), after.size());
    qsizetype from = 0;
    while (from < common && before[from] == after[from])
        ++from;
    qsizetype tail = 0;
    while (tail < common - from && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    return {int(from), before.mid(from, before.size() - from - tail),
            after.mid(from, after.size() - from - tail)};
}

// The families in order of preference; Qt falls back through the list for glyphs an earlier family
// lacks, so the CJK, emoji and symbol fonts come after the Latin monospace ones.
QStringList TerminalView::fontFamilies() {
    return {QStringLiteral("monospace"),
            QStringLiteral("Menlo"),
            QStringLiteral("Monaco"),
            QStringLiteral("Consolas"),
            QStringLiteral("Liberation Mono"),
            QStringLiteral("Courier New"),
            QStringLiteral("Noto Sans Mono CJK SC"),
            QStringLiteral("Noto Sans Mono CJK TC"),
            QStringLiteral("Noto Sans Mono CJK KR"),
            QStringLiteral("Noto Sans Mono CJK JP"),
            QStringLiteral("Noto Sans Mono CJK HK"),
            QStringLiteral("Noto Color Emoji"),
            QStringLiteral("Noto Sans Symbols"),
            QStringLiteral("monospace"),
            QStringLiteral("sans-serif")};
}

// applyFont runs first so that the cell metrics exist before anything sizes the terminal or the
// scroll bar.
TerminalView::TerminalView(Terminal& terminal, QWidget* parent)
    : QAbstractScrollArea(parent), terminal_(terminal), colors_(presetById(kWhiteOnBlackPresetId)->colors) {
    applyFont();

    // A static local initialised by a lambda, so the factory is installed once per process however
    // many views are built.
    static const bool accessibleFactoryInstalled = [] {
        QAccessible::installFactory(terminalViewAccessible);
        return true;
    }();
    Q_UNUSED(accessibleFactoryInstalled);

    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Input methods compose text (dead keys, compose sequences, CJK): the preedit shows at
    // the cursor, the committed text goes to the shell as typed text.
    setAttribute(Qt::WA_InputMethodEnabled, true);
    // Bells that come within kBellIntervalMs of the last emitted bell are dropped; lastBell_
    // starts invalid, so the first bell always rings.
    terminal_.onBell = [this] {
        if (lastBell_.isValid() && lastBell_.elapsed() < kBellIntervalMs)
            return;
        lastBell_.start();
        emit bell();
    };
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setMouseTracking(true); // a link under the pointer shows while Ctrl is held
    // paintEvent fills the whole viewport before drawing anything, so Qt does not need to clear it
    // first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // A single-shot timer that is started only when it is idle turns a burst of writes into one
    // repaint per frame interval.
    repaintTimer_.setSingleShot(true);
    repaintTimer_.setInterval(kFrameIntervalMs);
    connect(&repaintTimer_, &QTimer::timeout, this, &TerminalView::repaintNow);
    syncScrollBar();

    // The find bar is a child of the view, laid over the viewport by placeFindBar; its edits,
    // steps and close all come back through these slots.
    findBar_ = new TerminalFindBar(this);
    findBar_->hide();
    connect(findBar_, &TerminalFindBar::queryChanged, this, &TerminalView::search);
    connect(findBar_, &TerminalFindBar::nextRequested, this, &TerminalView::findNext);
    connect(findBar_, &TerminalFindBar::previousRequested, this, &TerminalView::findPrevious);
    connect(findBar_, &TerminalFindBar::closeRequested, this, &TerminalView::closeFind);
}

// onBell captures this, so it is cleared here to stop a later bell in the terminal from calling
// into a destroyed view.
TerminalView::~TerminalView() {
    terminal_.onBell = nullptr;
}

// Builds the fonts and the cell metrics for fontPixelSize_.
void TerminalView::applyFont() {
    // styledFonts_ is indexed with bit 0 for bold and bit 1 for italic, the same bits fontFor
    // builds. The cell width is the advance of 'M', or 0.6 of the pixel size if the font reports
    // none. The ascent centres the glyph box in the line: for a line height of 17 with ascent 11
    // and descent 3, the baseline sits at (17 - 14) / 2 + 11 = 12.5.
    font_ = QFont();
    font_.setFamilies(fontFamilies());
    font_.setStyleHint(QFont::Monospace);
    font_.setFixedPitch(true);
    font_.setPixelSize(fontPixelSize_);
    for (int style = 0; style < 4; ++style) {
        styledFonts_[style] = font_;
        styledFonts_[style].setBold(style & 1);
        styledFonts_[style].setItalic(style & 2);
    }
    const QFontMetricsF metrics(font_);
    cellWidth_ = metrics.horizontalAdvance(QLatin1Char('M'));
    if (cellWidth_ <= 0)
        cellWidth_ = fontPixelSize_ * 0.6;
    lineHeight_ = fontPixelSize_ * kLineHeightFactor;
    ascent_ = (lineHeight_ - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
}

// The size is clamped first, so repeated zooming at a limit returns early. A new cell size changes
// how many rows and columns fit, hence fitToViewport.
void TerminalView::setFontPixelSize(int pixels) {
    pixels = std::clamp(pixels, kMinFontPixelSize, kMaxFontPixelSize);
    if (pixels == fontPixelSize_)
        return;
    fontPixelSize_ = pixels;
    applyFont();
    fitToViewport();
    viewport()->update();
    emit viewportChanged();
}

// fontZoomed is emitted even when clamping left the size as it was.
void TerminalView::zoomTo(int pixels) {
    setFontPixelSize(pixels);
    emit fontZoomed(fontPixelSize_);
}

void TerminalView::zoomIn() {
    zoomTo(fontPixelSize_ + 1);
}

void TerminalView::zoomOut() {
    zoomTo(fontPixelSize_ - 1);
}

void TerminalView::resetZoom() {
    zoomTo(int(kFontPixelSize));
}

// The comparison uses the clamped value, so asking for a limit above the maximum when already at
// the maximum does nothing. The push count is taken again so that repaintNow does not treat
// whatever the limit change did to it as new output that shifts the view.
void TerminalView::setScrollbackLimit(int lines) {
    if (std::clamp(lines, 0, TerminalScreen::kMaxScrollbackLines) == terminal_.screen().scrollbackLimit())
        return;
    terminal_.screen().setScrollbackLimit(lines);
    scrollOffset_ = std::min(scrollOffset_, terminal_.screen().scrollbackSize());
    knownPushCount_ = terminal_.screen().scrollbackPushCount();
    if (!matches_.empty())
        search(); // the lines matched may be gone
    syncScrollBar();
    viewport()->update();
}

void TerminalView::setColors(const TerminalColors& colors) {
    colors_ = colors;
    viewport()->update();
}

// When read-only, keys, mouse reports, pastes, middle clicks and input-method text are not sent to
// the terminal; scrolling, selection and find still work.
void TerminalView::setReadOnly(bool readOnly) {
    readOnly_ = readOnly;
}

// The lambdas capture this, so the list is only valid while the view lives. Ctrl+= and both forms
// of Ctrl+Plus all zoom in, since layouts differ in whether plus is reported with Shift.
std::vector<TerminalShortcut> TerminalView::standardShortcuts() {
    return {
        // Copy, paste and select all take Shift with Ctrl, so that every Ctrl+letter
        // (readline's Ctrl+A, vim's Ctrl+V, a multiplexer's prefix) reaches the program.
        {QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C), [this] { copySelection(); }},
        {QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V),
         [this] { pasteFromClipboard(); }},
        {QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_A), [this] { selectAll(); }},
        {QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F), [this] { openFind(); }},
        {QKeyCombination(Qt::ControlModifier, Qt::Key_Equal), [this] { zoomIn(); }},
        {QKeyCombination(Qt::ControlModifier, Qt::Key_Plus), [this] { zoomIn(); }},
        {QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Plus), [this] { zoomIn(); }},
        {QKeyCombination(Qt::ControlModifier, Qt::Key_Minus), [this] { zoomOut(); }},
        {QKeyCombination(Qt::ControlModifier, Qt::Key_0), [this] { resetZoom(); }},
    };
}

// ---- output and repaint -------------------------------------------------------------

void TerminalView::write(std::string_view bytes) {
    // The terminal parses the bytes at once, but painting waits for the repaint timer.
    terminal_.write(bytes);
    scheduleRepaint();
}

// If the timer is already running, the pending repaint will cover this change as well.
void TerminalView::scheduleRepaint() {
    if (!repaintTimer_.isActive())
        repaintTimer_.start();
}

// Runs when the repaint timer fires and does the deferred work of write: keep the view steady,
// sync the scroll bar, repaint if needed.
void TerminalView::repaintNow() {
    const TerminalScreen& screen = terminal_.screen();
    const int scrollback = screen.scrollbackSize();
    // While the user reads the scroll-back, new lines must not move what they read.
    const uint64_t pushed = screen.scrollbackPushCount() - knownPushCount_;
    knownPushCount_ = screen.scrollbackPushCount();
    // When the user has scrolled up, the offset grows by the number of lines pushed, so the same
    // text stays on screen: an offset of 10 with 3 new lines becomes 13. At the bottom the offset
    // stays 0 and the view follows the output.
    if (scrollOffset_ > 0)
        scrollOffset_ = int(std::min<uint64_t>(uint64_t(scrollback), uint64_t(scrollOffset_) + pushed));
    // A trimmed scroll-back can leave fewer lines than the offset, so the offset is capped again.
    scrollOffset_ = std::min(scrollOffset_, scrollback);
    syncScrollBar();
    // paintEvent records the version it drew, so a timer tick with no new output repaints nothing.
    if (terminal_.version() != paintedVersion_) {
        viewport()->update();
        notifyAssistiveTools();
    }
}

// Tells assistive tools what changed in the visible text and where the cursor went.
void TerminalView::notifyAssistiveTools() {
    // Without an active assistive tool, the visible text is not built at all.
    if (!QAccessible::isActive())
        return;
    const VisibleText shown = visibleTextOf(*this, terminal_);
    if (shown.text != accessibleText_) {
        const TextChange change = textChange(accessibleText_, shown.text);
        QAccessibleTextUpdateEvent update(this, change.position, change.removed, change.inserted);
        // The cursor is recorded together with the text, so no separate cursor event follows a
        // text update.
        accessibleText_ = shown.text;
        accessibleCursor_ = shown.cursor;
        QAccessible::updateAccessibility(&update);
    }
    if (shown.cursor != accessibleCursor_) {
        accessibleCursor_ = shown.cursor;
        QAccessibleTextCursorEvent moved(this, shown.cursor);
        QAccessible::updateAccessibility(&moved);
    }
}

// The bar's value runs from 0 at the oldest line up to the scroll-back size at the bottom; for
// example, with 100 lines of scroll-back and offset 0 the value is 100. Signals are blocked so
// that setting the value does not call back into scrollContentsBy.
void TerminalView::syncScrollBar() {
    const int scrollback = terminal_.screen().scrollbackSize();
    QScrollBar* bar = verticalScrollBar();
    const QSignalBlocker blocker(bar);
    bar->setRange(0, scrollback);
    bar->setPageStep(terminal_.rows());
    bar->setSingleStep(1);
    bar->setValue(scrollback - scrollOffset_);
}

// Offsets outside 0 to the scroll-back size are clamped; an unchanged offset repaints nothing and
// emits nothing.
void TerminalView::setScrollOffset(int offset) {
    offset = std::clamp(offset, 0, terminal_.screen().scrollbackSize());
    if (offset == scrollOffset_)
        return;
    scrollOffset_ = offset;
    syncScrollBar();
    viewport()->update();
    emit viewportChanged();
}

void TerminalView::scrollToBottom() {
    setScrollOffset(0);
}

// The deltas are ignored: the offset is read back from the bar, so drags, page steps and arrow
// clicks all land on the bar's value.
void TerminalView::scrollContentsBy(int, int) {
    const QScrollBar* bar = verticalScrollBar();
    setScrollOffset(bar->maximum() - bar->value());
}

int TerminalView::firstVisibleLine() const {
    return terminal_.screen().scrollbackSize() - scrollOffset_;
}

// ---- geometry -----------------------------------------------------------------------

QPointF TerminalView::cellTopLeft(CellPosition position) const {
    // Lines above the view give negative y and lines below give y past the viewport; callers such
    // as the preedit painter may draw there.
    return QPointF(position.column * cellWidth_, (position.line - firstVisibleLine()) * lineHeight_);
}

// Both axes are clamped, so a point outside the viewport maps to the nearest edge cell. Callers
// that must tell the difference check the rectangle themselves.
CellPosition TerminalView::cellAt(QPointF point) const {
    const int row = std::clamp(int(std::floor(point.y() / lineHeight_)), 0, terminal_.rows() - 1);
    const int column = std::clamp(int(std::floor(point.x() / cellWidth_)), 0, terminal_.columns() - 1);
    return {firstVisibleLine() + row, column};
}

// The terminal never gets fewer than one column or one row. A resize may push lines into the
// scroll-back, so the push count is taken again rather than counted as output.
void TerminalView::fitToViewport() {
    const QSize area = viewport()->size();
    const int columns = std::max(1, int(std::floor(area.width() / cellWidth_)));
    const int rows = std::max(1, int(std::floor(area.height() / lineHeight_)));
    const bool cellsChanged = columns != terminal_.columns() || rows != terminal_.rows();
    if (cellsChanged) {
        terminal_.resize(columns, rows);
        knownPushCount_ = terminal_.screen().scrollbackPushCount();
        scrollOffset_ = std::min(scrollOffset_, terminal_.screen().scrollbackSize());
        syncScrollBar();
    }
    // sizeChanged also fires when only the pixel size changes, since the listener receives both
    // the cell counts and the pixel size.
    if (cellsChanged || area != reportedPixels_) {
        reportedPixels_ = area;
        emit sizeChanged(terminal_.columns(), terminal_.rows(), area.width(), area.height());
    }
}

// The base class runs first so that the viewport already has its new size when the cells are
// fitted.
void TerminalView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    fitToViewport();
    placeFindBar();
}

// ---- painting -----------------------------------------------------------------------

const QFont& TerminalView::fontFor(uint8_t attributes) const {
    // For example, bold alone gives index 1 and bold italic gives 3.
    return styledFonts_[((attributes & kBold) ? 1 : 0) | ((attributes & kItalic) ? 2 : 0)];
}

// Default uses the theme's foreground or background, indexed colours below 16 use the theme's ANSI
// table, higher indexes use the xterm cube, and RGB is used as given. The final return covers
// kinds the switch does not list.
QColor TerminalView::color(CellColor cellColor, bool foreground) const {
    switch (cellColor.kind()) {
    case CellColor::Kind::Default:
        return fromArgb(foreground ? colors_.foreground() : colors_.background());
    case CellColor::Kind::Indexed:
        if (cellColor.index() < 16)
            return fromArgb(colors_.ansi(cellColor.index()));
        return xtermIndexedColor(cellColor.index());
    case CellColor::Kind::Rgb:
        return QColor(cellColor.red(), cellColor.green(), cellColor.blue());
    }
    return {};
}

// The version is recorded first so that repaintNow can tell whether output arrived after this
// paint. Layers go bottom to top: backgrounds, selection, find matches, cursor, text with its
// lines, the link underline, then the preedit over everything.
void TerminalView::paintEvent(QPaintEvent*) {
    paintedVersion_ = terminal_.version();
    const TerminalScreen& screen = terminal_.screen();
    QPainter painter(viewport());
    const QColor background = fromArgb(colors_.background() | 0xFF000000u); // always opaque
    painter.fillRect(viewport()->rect(), background);

    const int firstLine = firstVisibleLine();
    const int rows = terminal_.rows();
    const int columns = terminal_.columns();
    // A collapsed selection (start equal to end) is treated as none.
    const bool hasSelection = screen.selection().has_value() && !screen.selection()->isCollapsed();
    const SelectionRange selection = hasSelection ? screen.selection()->normalized() : SelectionRange{};
    const bool reverseScreen = terminal_.modes().reverseVideo;
    const Cursor& cursor = screen.cursor();
    const int cursorLine = screen.scrollbackSize() + cursor.row;
    const bool showCursor = terminal_.modes().cursorVisible;

    for (int row = 0; row < rows; ++row) {
        const int lineIndex = firstLine + row;
        // Rows with no buffer line keep the plain background.
        if (lineIndex < 0 || lineIndex >= screen.bufferLineCount())
            continue;
        const Line& line = screen.bufferLine(lineIndex);
        const qreal y = row * lineHeight_;
        const int width = std::min(columns, int(line.cells.size()));

        // Colours of each cell, inverse and reverse video applied.
        auto cellColors = [&](const Cell& cell) {
            // Inverse and screen-wide reverse video cancel each other when both are on. Dim
            // averages foreground and background, so white (200, 200, 200) on black becomes (100,
            // 100, 100). Invisible text takes the background colour.
            QColor fg = color(cell.fg, true);
            QColor bg = color(cell.bg, false);
            if (cell.has(kInverse) != reverseScreen)
                std::swap(fg, bg);
            if (cell.has(kDim))
                fg = QColor((fg.red() + bg.red()) / 2, (fg.green() + bg.green()) / 2,
                            (fg.blue() + bg.blue()) / 2);
            if (cell.has(kInvisible))
                fg = bg;
            return std::pair(fg, bg);
        };

        // Backgrounds, in runs of one colour.
        for (int col = 0; col < width;) {
            // Neighbouring cells with the same background are filled as one rectangle, and runs
            // matching the already-painted default are skipped.
            const QColor bg = cellColors(line.cells[size_t(col)]).second;
            int end = col + 1;
            while (end < width && cellColors(line.cells[size_t(end)]).second == bg)
                ++end;
            if (bg != background)
                painter.fillRect(QRectF(col * cellWidth_, y, (end - col) * cellWidth_, lineHeight_), bg);
            col = end;
        }

        // The selection, over the backgrounds, with its own alpha.
        if (hasSelection && lineIndex >= selection.start.line && lineIndex <= selection.end.line) {
            // On the selection's first line it starts at its column, on its last line it ends at
            // its column, and lines between are filled across the full width.
            const int from = lineIndex == selection.start.line ? selection.start.column : 0;
            const int to = lineIndex == selection.end.line ? selection.end.column : columns;
            if (to > from)
                painter.fillRect(QRectF(from * cellWidth_, y, (to - from) * cellWidth_, lineHeight_),
                                 fromArgb(colors_.selection()));
        }

        // Matches of the find bar, their text in its own colour.
        const std::vector<std::pair<int, int>> matchSpans =
            matches_.empty() ? std::vector<std::pair<int, int>>() : paintMatches(painter, lineIndex, y);
        // Spans come back from paintMatches, which has already filled the match backgrounds for
        // this line.
        const auto inMatch = [&](int column) {
            return std::any_of(matchSpans.begin(), matchSpans.end(), [column](const auto& span) {
                return column >= span.first && column < span.second;
            });
        };

        // With focus the cursor is a filled block, and the character on it is drawn in the
        // background colour further down; without focus only an outline is drawn.
        const bool cursorHere = showCursor && lineIndex == cursorLine;
        if (cursorHere) {
            const QRectF block(cursor.column * cellWidth_, y, cellWidth_, lineHeight_);
            if (hasFocus())
                painter.fillRect(block, fromArgb(colors_.cursor()));
            else {
                painter.setPen(fromArgb(colors_.cursor()));
                // Moving each edge in by half a pixel keeps the one-pixel pen inside the cell.
                painter.drawRect(block.adjusted(0.5, 0.5, -0.5, -0.5));
            }
        }

        // Text: runs of plain Latin characters with one style are drawn as one string;
        // everything else (wide characters, clusters, other scripts) cell by cell, so that
        // fallback fonts cannot push later cells out of their columns.
        QString run;
        // run holds consecutive cells drawn as one string; runStart is its first column, and every
        // character in it takes one cell.
        int runStart = 0;
        QColor runColor;
        uint8_t runStyle = 0;
        auto flush = [&] {
            if (run.isEmpty())
                return;
            painter.setFont(fontFor(runStyle));
            painter.setPen(runColor);
            painter.drawText(QPointF(runStart * cellWidth_, y + ascent_), run);
            run.clear();
        };
        for (int col = 0; col < width; ++col) {
            const Cell& cell = line.cells[size_t(col)];
            // A wide character's tail is skipped because its head is drawn across both columns.
            if (cell.isWideTail())
                continue;
            auto [fg, bg] = cellColors(cell);
            // The cursor's colour wins over a find match's text colour.
            if (cursorHere && col == cursor.column && hasFocus())
                fg = background;
            else if (!matchSpans.empty() && inMatch(col))
                fg = fromArgb(colors_.searchHitForeground());
            // Only bold and italic choose the font; the other attributes are drawn as lines or
            // colours.
            const uint8_t style = cell.attributes() & (kBold | kItalic);
            if (cell.attributes() & (kUnderline | kStrikethrough)) {
                painter.setPen(fg);
                // A wide character's underline and strike line span two cells.
                const qreal cellSpan = (cell.isWide() ? 2 : 1) * cellWidth_;
                if (cell.has(kUnderline))
                    painter.drawLine(QPointF(col * cellWidth_, y + ascent_ + 1.5),
                                     QPointF(col * cellWidth_ + cellSpan, y + ascent_ + 1.5));
                if (cell.has(kStrikethrough))
                    painter.drawLine(QPointF(col * cellWidth_, y + lineHeight_ / 2),
                                     QPointF(col * cellWidth_ + cellSpan, y + lineHeight_ / 2));
            }
            const uint32_t code = cell.code();
            // Spaces and wrap pads end the run, so the next run starts at its own column and the
            // spacing comes from the grid, not from the font.
            if (code == ' ' || cell.isWrapPad()) {
                flush();
                continue;
            }
            // Code points below 0x250 fit in one UTF-16 unit, so the run's length equals its cell
            // count. A run also needs unbroken columns: runStart + run.size() must reach col,
            // otherwise it is drawn and a new one begins.
            if (!cell.isWide() && !cell.isCluster() && code < 0x250) {
                if (!run.isEmpty() && (fg != runColor || style != runStyle || runStart + run.size() != col))
                    flush();
                if (run.isEmpty()) {
                    runStart = col;
                    runColor = fg;
                    runStyle = style;
                }
                run.append(QChar(char16_t(code)));
                continue;
            }
            // Any other cell is drawn alone at its own column, with its full text from the screen
            // (clusters included).
            flush();
            painter.setFont(fontFor(style));
            painter.setPen(fg);
            painter.drawText(QPointF(col * cellWidth_, y + ascent_), toQString(screen.cellText(cell)));
        }
        flush();

        // The link is underlined only while Ctrl is held over it, as updateHoveredLink sets
        // hoveredLink_.
        if (hoveredLink_ && lineIndex >= hoveredLink_->start.line && lineIndex <= hoveredLink_->end.line) {
            const int from = lineIndex == hoveredLink_->start.line ? hoveredLink_->start.column : 0;
            const int to = lineIndex == hoveredLink_->end.line ? hoveredLink_->end.column : columns;
            painter.setPen(fromArgb(colors_.foreground()));
            painter.drawLine(QPointF(from * cellWidth_, y + ascent_ + 1.5),
                             QPointF(to * cellWidth_, y + ascent_ + 1.5));
        }
    }

    // What an input method is composing, over the cursor, underlined.
    if (!preedit_.isEmpty()) {
        // The preedit is at least one cell wide and clears the cells under it, so the composing
        // text is not drawn over the program's text.
        const QPointF at = cellTopLeft({cursorLine, cursor.column});
        const qreal width = std::max<qreal>(QFontMetricsF(font_).horizontalAdvance(preedit_), cellWidth_);
        painter.fillRect(QRectF(at, QSizeF(width, lineHeight_)), background);
        painter.setFont(font_);
        painter.setPen(fromArgb(colors_.foreground()));
        painter.drawText(QPointF(at.x(), at.y() + ascent_), preedit_);
        painter.drawLine(QPointF(at.x(), at.y() + ascent_ + 1.5),
                         QPointF(at.x() + width, at.y() + ascent_ + 1.5));
    }
}

// ---- keyboard -----------------------------------------------------------------------

bool TerminalView::event(QEvent* event) {
    // Tab and Shift+Tab belong to the terminal, not to focus navigation.
    if (event->type() == QEvent::KeyPress) {
        // QWidget would use Tab for focus moves before keyPressEvent saw it, so both Tab keys are
        // passed on here.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    // Accepting every override keeps the application's shortcuts from firing while the view has
    // focus; the view's own shortcut list is matched in keyPressEvent instead.
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys reach the terminal before any window shortcut.
        event->accept();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

// Returning false keeps the focus in the view when Tab is pressed.
bool TerminalView::focusNextPrevChild(bool) {
    return false;
}

// The order is: the Ctrl key updates the link hover (even when read-only), read-only stops there,
// keyHandler_ gets the first chance, then the shortcut list, then sendKey. Only a key that was
// actually sent scrolls back to the bottom.
void TerminalView::keyPressEvent(QKeyEvent* event) {
    event->accept();
    if (event->key() == Qt::Key_Control)
        updateHoveredLink(viewport()->mapFromGlobal(QCursor::pos()), event->modifiers());
    if (readOnly_)
        return;
    if (keyHandler_ && keyHandler_(event))
        return;
    const QKeyCombination pressed = event->keyCombination();
    // The keypad flag is masked out, so for example Ctrl with the keypad minus still matches the
    // zoom-out shortcut.
    const Qt::KeyboardModifiers relevant =
        pressed.keyboardModifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    for (const TerminalShortcut& shortcut : shortcuts_) {
        if (shortcut.combination.key() == pressed.key() &&
            shortcut.combination.keyboardModifiers() == relevant) {
            shortcut.action();
            return;
        }
    }
    if (sendKey(event))
        scrollToBottom();
}

void TerminalView::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    if (event->key() == Qt::Key_Control)
        updateHoveredLink(viewport()->mapFromGlobal(QCursor::pos()), event->modifiers());
}

// Steps 4 and 5 of key handling: a terminal key with its modifiers, else the character.
bool TerminalView::sendKey(QKeyEvent* event) {
    // Checks in order: the keypad, named terminal keys, Ctrl or Alt combinations,
    // control-character text, then plain text. Returns false only when nothing was sent.
    unsigned modifiers = modifiersOf(event->modifiers());
    // Digits, operators and Enter of the numeric keypad follow the keypad mode.
    if (event->modifiers() & Qt::KeypadModifier) {
        const QString text = event->text();
        const bool keypadCharacter =
            text.size() == 1 && QStringLiteral("0123456789.+-*/,").contains(text.at(0));
        if (event->key() == Qt::Key_Enter || keypadCharacter) {
            // Shift is not passed with keypad keys; the terminal's keypad mode decides what is
            // sent.
            terminal_.keypadInput(event->key() == Qt::Key_Enter ? '\r' : char(text.at(0).toLatin1()),
                                  modifiers & ~kShiftModifier);
            return true;
        }
    }
    if (auto key = terminalKeyFor(event->key())) {
        if (event->key() == Qt::Key_Backtab)
            modifiers |= kShiftModifier;
        terminal_.keyInput(*key, modifiers);
        return true;
    }
    const QString text = event->text();
    // Ctrl+Alt with a printable character is AltGr on many keyboards ('@', '{', '€'):
    // the character is what the user typed.
    const bool printableText =
        !text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7f;
    // AltGr is treated like plain typing, so its character goes through the text path below and
    // not through the Ctrl and Alt path.
    const bool altGr = (modifiers & kCtrlModifier) && (modifiers & kAltModifier) && printableText;
    // Other Ctrl and Alt combinations are built from the key itself: the platform's text
    // for them differs (a control character, or nothing at all).
    if ((modifiers & (kCtrlModifier | kAltModifier)) && !altGr) {
        // Letters come from the key code, in lower case: for Ctrl+B the character is 'b' with
        // Ctrl, not the control character the platform's text would hold. Qt's codes from Space to
        // AsciiTilde equal their ASCII values, so they are used as characters directly.
        char32_t character = 0;
        const int key = event->key();
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            character = char32_t('a' + (key - Qt::Key_A));
        else if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
            character = char32_t(key);
        else if (!text.isEmpty() && !text.at(0).isNull() && text.at(0).unicode() >= 0x20)
            character = text.toUcs4().value(0);
        if (character != 0) {
            terminal_.characterInput(character, modifiers & ~kShiftModifier);
            return true;
        }
    }
    // A lone modifier press has no text and sends nothing, so the view does not jump to the
    // bottom.
    if (text.isEmpty())
        return false;
    // Text made only of whitespace, such as "\r", is matched as it is; other text is matched with
    // the whitespace around it removed.
    if (auto key = terminalKeyForText(text.trimmed().isEmpty() ? text : text.trimmed())) {
        terminal_.keyInput(*key, modifiers);
        return true;
    }
    // Anything left is typed text, sent as UTF-8.
    const QByteArray utf8 = text.toUtf8();
    terminal_.textInput(std::string_view(utf8.constData(), size_t(utf8.size())));
    return true;
}

// The terminal is told about the focus change, and the view repaints because the cursor is drawn
// filled only while focused.
void TerminalView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    terminal_.focusChanged(true);
    viewport()->update();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    terminal_.focusChanged(false);
    viewport()->update();
}

// The view takes the keyboard focus whenever it is shown.
void TerminalView::showEvent(QShowEvent* event) {
    // The base class handles the show first, then the view takes focus.
    QAbstractScrollArea::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

// ---- actions ------------------------------------------------------------------------

QString PrimarySelection::text() {
    // Platforms with a selection clipboard use it; elsewhere the text lives in a process-wide
    // string, so pasting it only reaches views in this process.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection())
        return clipboard->text(QClipboard::Selection);
    return inProcessPrimarySelection();
}

void PrimarySelection::setText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
    else
        inProcessPrimarySelection() = text;
}

// An empty selection leaves the clipboard as it was.
void TerminalView::copySelection() {
    const std::string text = terminal_.screen().selectedText();
    if (!text.empty())
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void TerminalView::pasteFromClipboard() {
    pasteText(QGuiApplication::clipboard()->text());
}

void TerminalView::pasteFromPrimarySelection() {
    pasteText(PrimarySelection::text());
}

// Runs after a drag, a double click or select-all; a plain click does not replace the primary
// selection.
void TerminalView::publishSelection() {
    const std::string text = terminal_.screen().selectedText();
    if (!text.empty())
        PrimarySelection::setText(QString::fromStdString(text));
}

// Offset 0 because no scroll-back remains. Matches hold buffer line indexes that have now shifted,
// so they are searched again.
void TerminalView::clearScrollback() {
    terminal_.screen().clearScrollback();
    knownPushCount_ = terminal_.screen().scrollbackPushCount();
    scrollOffset_ = 0;
    if (!matches_.empty())
        search();
    syncScrollBar();
    viewport()->update();
    emit viewportChanged();
}

// Every paste goes to the terminal's paste path (normalisation, bracketed paste).
void TerminalView::pasteText(const QString& text) {
    // Empty text does nothing. After a paste the selection is cleared, since the program may now
    // redraw the lines it covered.
    if (text.isEmpty())
        return;
    const QByteArray utf8 = text.toUtf8();
    terminal_.paste(std::string_view(utf8.constData(), size_t(utf8.size())));
    terminal_.screen().clearSelection();
    viewport()->update();
    emit viewportChanged();
}

void TerminalView::selectAll() {
    terminal_.screen().selectAll();
    publishSelection();
    viewport()->update();
    emit viewportChanged();
}

// ---- context menu -------------------------------------------------------------------

QMenu* TerminalView::createContextMenu(QWidget* parent) {
    // The caller owns the menu; contextMenuEvent has it delete itself on close. The enabled states
    // are taken when the menu is built and do not follow later changes.
    auto* menu = new QMenu(parent);
    menu->setAccessibleName(QStringLiteral("Terminal actions"));
    const auto add = [menu](const QString& text, auto slot, bool enabled, const QKeySequence& keys = {}) {
        QAction* action = menu->addAction(text, slot);
        action->setEnabled(enabled);
        // Shown beside the entry; the view's own key handling performs it.
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        return action;
    };
    const bool hasSelection = !terminal_.screen().selectedText().empty();
    add(
        QStringLiteral("Copy"), [this] { copySelection(); }, hasSelection,
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    add(
        QStringLiteral("Paste"), [this] { pasteFromClipboard(); },
        !readOnly_ && !QGuiApplication::clipboard()->text().isEmpty(),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    add(
        QStringLiteral("Select all"), [this] { selectAll(); }, true,
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    menu->addSeparator();
    add(
        QStringLiteral("Find"), [this] { openFind(); }, true, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    add(
        QStringLiteral("Clear scroll-back"), [this] { clearScrollback(); },
        terminal_.screen().scrollbackSize() > 0);
    return menu;
}

// Shift here mirrors mouseReporting, so Shift+right-click opens the menu even while the program
// reads the mouse. Menus opened from the keyboard always show.
void TerminalView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    // A right press the program read as a mouse report is not also a menu.
    if (event->reason() == QContextMenuEvent::Mouse && !readOnly_ &&
        terminal_.modes().mouseTracking != MouseTracking::Off && !(event->modifiers() & Qt::ShiftModifier))
        return;
    QMenu* menu = createContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- input methods ------------------------------------------------------------------

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    // Committed text is sent before the preedit changes, and it goes as typed text, not through
    // the paste path.
    event->accept();
    if (readOnly_)
        return;
    if (!event->commitString().isEmpty()) {
        const QByteArray utf8 = event->commitString().toUtf8();
        terminal_.textInput(std::string_view(utf8.constData(), size_t(utf8.size())));
        scrollToBottom();
    }
    if (event->preeditString() != preedit_) {
        preedit_ = event->preeditString();
        viewport()->update();
    }
}

// The view offers no editable context, so positions are 0 and the surrounding text is empty. The
// cursor rectangle is moved by the viewport's offset into widget coordinates, so the input
// method's popup appears at the terminal cursor.
QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    const TerminalScreen& screen = terminal_.screen();
    const CellPosition cursor{screen.scrollbackSize() + screen.cursor().row, screen.cursor().column};
    switch (query) {
    case Qt::ImEnabled:
        return !readOnly_;
    case Qt::ImCursorRectangle: {
        const QRectF cell(cellTopLeft(cursor), QSizeF(cellWidth_, lineHeight_));
        return cell.translated(viewport()->pos()).toAlignedRect();
    }
    case Qt::ImFont:
        return font_;
    case Qt::ImHints:
        return int(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhMultiLine);
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        return 0;
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
        return QString();
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ---- find ---------------------------------------------------------------------------

bool TerminalView::isFindOpen() const {
    return findBar_->isVisible();
}

// The bar sits at the viewport's top-right corner: at least 420 pixels or its size hint wide, but
// never wider than the viewport.
void TerminalView::placeFindBar() {
    const QSize hint = findBar_->sizeHint();
    const int width = std::min(viewport()->width(), std::max(hint.width(), 420));
    findBar_->setGeometry(viewport()->geometry().right() + 1 - width, viewport()->geometry().top(), width,
                          hint.height());
}

// The bar's current query is searched at once, so reopening it shows its previous matches again.
void TerminalView::openFind() {
    placeFindBar();
    findBar_->show();
    findBar_->raise();
    findBar_->focusQuery();
    search();
}

// Emptying matches_ makes paintEvent skip match painting and gives focus back to the view.
void TerminalView::closeFind() {
    findBar_->hide();
    matches_.clear();
    currentMatch_ = -1;
    setFocus(Qt::OtherFocusReason);
    viewport()->update();
}

// Finds the bar's query anew; the current match becomes the last one that starts on or
// above the bottom of what is shown, so that the first step goes to what the user sees.
void TerminalView::search() {
    const QString query = findBar_->query();
    const std::u32string needle = query.toStdU32String();
    matches_ = TerminalSearch::findAll(terminal_.screen(), needle, findBar_->isCaseSensitive());
    searchedVersion_ = terminal_.version();
    currentMatch_ = -1;
    if (!matches_.empty()) {
        const int lastVisible = firstVisibleLine() + terminal_.rows() - 1;
        const auto after =
            std::upper_bound(matches_.begin(), matches_.end(), lastVisible,
                             [](int line, const SelectionRange& m) { return line < m.start.line; });
        currentMatch_ =
            after == matches_.begin() ? int(matches_.size()) - 1 : int(after - matches_.begin()) - 1;
        scrollToLine(matches_[size_t(currentMatch_)].start.line);
    }
    findBar_->showCount(currentMatch_, int(matches_.size()));
    viewport()->update();
}

void TerminalView::findNext() {
    stepMatch(1);
}

void TerminalView::findPrevious() {
    stepMatch(-1);
}

void TerminalView::stepMatch(int direction) {
    if (!isFindOpen())
        return;
    if (terminal_.version() != searchedVersion_) {
        // The output changed: find again, then step from where the current match was.
        const std::optional<CellPosition> was =
            currentMatch_ >= 0 ? std::optional(matches_[size_t(currentMatch_)].start) : std::nullopt;
        search();
        if (was && !matches_.empty()) {
            const auto at =
                std::lower_bound(matches_.begin(), matches_.end(), *was,
                                 [](const SelectionRange& m, CellPosition p) { return m.start < p; });
            const bool same = at != matches_.end() && at->start == *was;
            currentMatch_ = int(at - matches_.begin()) - (direction > 0 && !same ? 1 : 0);
        }
    }
    if (matches_.empty())
        return;
    const int count = int(matches_.size());
    // With no current match, the first step goes to either end; otherwise it wraps around, so with
    // 3 matches, stepping back from 0 gives (0 - 1 + 3) % 3 = 2.
    currentMatch_ =
        currentMatch_ < 0 ? (direction > 0 ? 0 : count - 1) : (currentMatch_ + direction + count) % count;
    scrollToLine(matches_[size_t(currentMatch_)].start.line);
    findBar_->showCount(currentMatch_, count);
    viewport()->update();
}

// Scrolls so that a buffer line is shown; a line already shown leaves the view as it is.
void TerminalView::scrollToLine(int line) {
    const int first = firstVisibleLine();
    const int rows = terminal_.rows();
    if (line >= first && line < first + rows)
        return;
    const int scrollback = terminal_.screen().scrollbackSize();
    setScrollOffset(scrollback - (line - rows / 2));
}

// Fills the backgrounds of the matches that touch this line, using a different colour for the
// current one, and returns their column spans so that the text painter can recolour the characters
// in them. A match spanning several lines covers whole rows between its first and last line.
std::vector<std::pair<int, int>> TerminalView::paintMatches(QPainter& painter, int lineIndex, qreal y) {
    std::vector<std::pair<int, int>> spans;
    // The first match that ends on or after this line.
    auto it = std::lower_bound(matches_.begin(), matches_.end(), lineIndex,
                               [](const SelectionRange& m, int line) { return m.end.line < line; });
    // The search starts at the first match whose end line is not above this line, and stops at the
    // first that starts below it.
    for (; it != matches_.end() && it->start.line <= lineIndex; ++it) {
        const int from = it->start.line == lineIndex ? it->start.column : 0;
        const int to = it->end.line == lineIndex ? it->end.column : terminal_.columns();
        const bool current = int(it - matches_.begin()) == currentMatch_;
        if (to <= from)
            continue;
        painter.fillRect(
            QRectF(from * cellWidth_, y, (to - from) * cellWidth_, lineHeight_),
            fromArgb(current ? colors_.searchHitBackgroundCurrent() : colors_.searchHitBackground()));
        spans.emplace_back(from, to);
    }
    return spans;
}

// ---- mouse --------------------------------------------------------------------------

bool TerminalView::mouseReporting(const QMouseEvent* event) const {
    // Shift lets the user select even while the program asked for the mouse.
    return !readOnly_ && terminal_.modes().mouseTracking != MouseTracking::Off &&
           !(event->modifiers() & Qt::ShiftModifier);
}

// For moves Qt reports no single button, so the button from the last press is sent. The row is
// relative to the view's top, not a buffer line.
void TerminalView::reportMouse(const QMouseEvent* event, MouseAction action) {
    const CellPosition cell = cellAt(event->position());
    MouseButton button = mouseButtonOf(event->button());
    if (action == MouseAction::Motion)
        button = pressedButton_;
    terminal_.mouseInput(
        {button, action, cell.column, cell.line - firstVisibleLine(), modifiersOf(event->modifiers())});
}

// The tooltip shows whenever the pointer is over a link; the underline and the hand cursor appear
// only while Ctrl is held. Outside the viewport there is no link, so both are cleared.
void TerminalView::updateHoveredLink(QPointF position, Qt::KeyboardModifiers modifiers) {
    std::optional<TerminalLink> under;
    if (viewport()->rect().contains(position.toPoint()))
        under = TerminalLinks::at(terminal_.screen(), cellAt(position));
    // The tooltip names where a link really goes, whatever its text says.
    const QString tip = under ? linkToolTip(QString::fromStdString(under->url)) : QString();
    if (tip != toolTip())
        setToolTip(tip);
    std::optional<SelectionRange> link;
    if ((modifiers & Qt::ControlModifier) && under)
        link = under->range;
    if (link == hoveredLink_)
        return;
    hoveredLink_ = link;
    viewport()->setCursor(link ? Qt::PointingHandCursor : Qt::IBeamCursor);
    viewport()->update();
}

// The order is: Ctrl+left click on a link, a mouse report, a middle-click paste of the primary
// selection, then a left press that starts a selection. A press clears an existing selection;
// otherwise it takes focus. A press that is not left-button stops before any drag starts.
void TerminalView::mousePressEvent(QMouseEvent* event) {
    // Ctrl+click opens a link, even where the program reads the mouse.
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        if (auto link = TerminalLinks::at(terminal_.screen(), cellAt(event->position()))) {
            openLink(*link);
            return;
        }
    }
    if (mouseReporting(event)) {
        pressedButton_ = mouseButtonOf(event->button());
        reportMouse(event, MouseAction::Press);
        setFocus(Qt::MouseFocusReason);
        return;
    }
    if (event->button() == Qt::MiddleButton && !readOnly_) {
        setFocus(Qt::MouseFocusReason);
        pasteFromPrimarySelection();
        scrollToBottom();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (terminal_.screen().selection()) {
        terminal_.screen().clearSelection();
        viewport()->update();
        emit viewportChanged();
    } else {
        setFocus(Qt::MouseFocusReason);
    }
    // Selection boundaries fall between cells: the nearer edge of the pressed cell.
    const CellPosition cell = cellAt(event->position());
    // Rounding picks the nearer cell edge. With cells 8 pixels wide, x = 13 gives 1.625, which
    // rounds to 2, the edge after column 1. The range runs up to columns inclusive, for the edge
    // after the last cell.
    const int column =
        std::clamp(int(std::lround(event->position().x() / cellWidth_)), 0, terminal_.columns());
    dragAnchor_ = CellPosition{cell.line, column};
    dragged_ = false;
}

// Addresses longer than 300 characters are cut and end with an ellipsis, so a very long link
// cannot grow the tooltip without bound.
QString TerminalView::linkToolTip(const QString& url) {
    constexpr int kShownLength = 300;
    const QString shown = url.size() > kShownLength ? url.left(kShownLength) + QChar(0x2026) : url;
    // Rich text built here, the address escaped: markup in it is shown, never obeyed.
    return QStringLiteral("<p style='white-space:pre'>Opens %1</p>").arg(shown.toHtmlEscaped());
}

// Does nothing without an opener. decideLinkOpening compares the link's address with its visible
// text and chooses to refuse, open, or ask first. The dialog is opened without blocking, and
// linkOpener_ is checked again when it finishes, since it may have been cleared meanwhile.
void TerminalView::openLink(const TerminalLink& link) {
    if (!linkOpener_)
        return;
    const LinkOpening opening = decideLinkOpening(link.url, terminal_.screen().textOfRange(link.range));
    const QUrl url(QString::fromStdString(opening.url), QUrl::TolerantMode);
    switch (opening.action) {
    case LinkOpening::Action::refuse:
        return;
    case LinkOpening::Action::open:
        linkOpener_(url);
        return;
    case LinkOpening::Action::ask:
        break;
    }
    // The link's text names one host and it goes to another: both are named, as plain text,
    // and nothing opens unless the user says so.
    const QString target = QString::fromStdString(opening.targetHost);
    // Cancel is both the default and the Escape button, so Enter or Escape alone never opens the
    // link.
    const QString shown = QString::fromStdString(opening.visibleHost);
    auto* question = new QMessageBox(QMessageBox::Warning, QStringLiteral("Open link?"),
                                     QStringLiteral("The link's text shows \u201c%1\u201d, but it opens "
                                                    "\u201c%2\u201d.\n\nOpen \u201c%2\u201d?")
                                         .arg(shown, target),
                                     QMessageBox::NoButton, this);
    question->setTextFormat(Qt::PlainText);
    question->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* open = question->addButton(QStringLiteral("Open link"), QMessageBox::AcceptRole);
    QPushButton* cancel = question->addButton(QMessageBox::Cancel);
    question->setDefaultButton(cancel);
    question->setEscapeButton(cancel);
    connect(question, &QMessageBox::finished, this, [this, question, open, url] {
        if (question->clickedButton() == open && linkOpener_)
            linkOpener_(url);
    });
    question->open();
}

// The hover is updated first, so links show even while a button is held or the program reads the
// mouse.
void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    updateHoveredLink(event->position(), event->modifiers());
    // Without a button held, a move only shows links (the view tracks the pointer for them).
    if (event->buttons() == Qt::NoButton)
        return;
    if (mouseReporting(event)) {
        reportMouse(event, MouseAction::Motion);
        return;
    }
    // dragAnchor_ is set only by a left press that no earlier branch consumed, so a move with no
    // anchor does not select.
    if (!dragAnchor_ || !(event->buttons() & Qt::LeftButton))
        return;
    const CellPosition cell = cellAt(event->position());
    const int column =
        std::clamp(int(std::lround(event->position().x() / cellWidth_)), 0, terminal_.columns());
    // The anchor stays where the press was and the end follows the pointer; the range may run
    // backwards, and painting normalizes it.
    terminal_.screen().setSelection(SelectionRange{*dragAnchor_, {cell.line, column}});
    dragged_ = true;
    viewport()->update();
    emit viewportChanged();
}

// A reported release also clears the remembered button, so later moves carry none. Releasing the
// left button ends the drag, and only a real drag publishes the selection.
void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (mouseReporting(event)) {
        reportMouse(event, MouseAction::Release);
        pressedButton_ = MouseButton::None;
        return;
    }
    if (event->button() == Qt::LeftButton) {
        dragAnchor_.reset();
        if (dragged_)
            publishSelection();
    }
}

// While the program reads the mouse, a double click is sent as another press. Otherwise a left
// double click selects the word under the pointer, if the screen finds one.
void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (mouseReporting(event)) {
        reportMouse(event, MouseAction::Press);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (auto word = terminal_.screen().wordAt(cellAt(event->position()))) {
        terminal_.screen().setSelection(word);
        publishSelection();
        viewport()->update();
        emit viewportChanged();
    }
}

// Positive travel is the wheel turned away from the user, which raises the offset toward older
// lines. Pixel travel is rescaled so that linesPerNotch lines' worth of pixels count as one
// kWheelNotch.
void TerminalView::wheelEvent(QWheelEvent* event) {
    event->accept();
    // Wheel travel in eighths of a degree, one notch being 120. Touchpads and smooth
    // wheels report pixels, counted so that a notch's worth of lines makes one notch.
    const int linesPerNotch = std::max(1, QApplication::wheelScrollLines());
    qreal travel = event->angleDelta().y();
    if (!event->pixelDelta().isNull())
        travel = event->pixelDelta().y() * kWheelNotch / (linesPerNotch * lineHeight_);
    if (travel == 0)
        return;
    // Turning back drops what was left over in the other direction.
    if ((travel > 0) != (wheelTravel_ > 0))
        wheelTravel_ = 0;
    // Partial travel is kept across events, so slow touchpad movement still adds up to whole
    // steps.
    wheelTravel_ += travel;

    // A program that reads the mouse gets one wheel report per notch; arrow keys and the
    // scroll-back move by lines.
    const bool reportsToProgram = !readOnly_ && terminal_.screen().isAlternateScreen() &&
                                  terminal_.modes().mouseTracking != MouseTracking::Off;
    // With three lines per notch, one kWheelNotch of travel makes three one-line steps for the
    // scroll-back, but one step when the program reads the wheel.
    const qreal step = reportsToProgram ? kWheelNotch : qreal(kWheelNotch) / linesPerNotch;
    // Rounds towards zero (the rest is kept), forgiving the rounding of pixel travel.
    const int steps = int(wheelTravel_ / step + (wheelTravel_ > 0 ? 1e-6 : -1e-6));
    // The small epsilon stops a travel such as 39.9999 from truncating to 0 steps when it should
    // be 1.
    if (steps == 0)
        return;
    // Only the travel used for whole steps is removed; the rest waits for the next event.
    wheelTravel_ -= steps * step;
    const CellPosition cell = cellAt(event->position());
    // The terminal decides whether the wheel goes to the program; if it does not, the view scrolls
    // its scroll-back by the same number of lines.
    const bool toProgram =
        !readOnly_ && terminal_.wheelInput(steps, cell.column, cell.line - firstVisibleLine(),
                                           modifiersOf(event->modifiers()));
    if (!toProgram)
        setScrollOffset(scrollOffset_ + steps);
}

} // namespace corvane::terminal
