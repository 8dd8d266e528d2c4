/*
 * Resizes the terminal screen. The main buffer and its scroll-back are re-wrapped to the new
 * width: soft-wrapped rows are joined and cut again, and the cursor is carried along. The
 * alternate buffer is only cut or padded. resize runs both before columns_ and rows_ change, since
 * reflowMain reads the old row count. It then resets the scroll region to the new size and clears
 * the selection and lastPrinted_.
 */
#include "terminal/terminal_screen.h"

#include <algorithm>

namespace corvane::terminal {

void TerminalScreen::resize(int newColumns, int newRows) {
    newColumns = std::clamp(newColumns, 1, kMaxColumns);
    newRows = std::clamp(newRows, 1, kMaxRows);
    if (newColumns == columns_ && newRows == rows_)
        return;
    reflowMain(newColumns, newRows);
    resizeAlternate(newColumns, newRows);
    const int oldColumns = columns_;
    columns_ = newColumns;
    rows_ = newRows;
    resetTabStops(std::min(oldColumns, newColumns));
    scrollTop_ = 0;
    scrollBottom_ = rows_ - 1;
    selection_.reset();
    lastPrinted_.reset();
}

void TerminalScreen::resizeAlternate(int newColumns, int newRows) {
    auto& lines = alternate_.lines;
    for (auto& l : lines) {
        l.cells.resize(size_t(newColumns), Cell::blank());
        // A wide character cut at the last column has lost its second half, so it becomes a blank
        // that keeps its background.
        if (l.cells.back().isWide())
            l.cells.back() = Cell::blank(l.cells.back().bg);
        l.wrapped = false;
    }
    Line blank;
    blank.cells.assign(size_t(newColumns), Cell::blank());
    lines.resize(size_t(newRows), blank);
    for (Cursor* c : {&alternate_.cursor, &alternate_.saved.cursor}) {
        c->row = std::clamp(c->row, 0, newRows - 1);
        c->column = std::clamp(c->column, 0, newColumns - 1);
        c->pendingWrap = false;
    }
}

// Re-wraps the main screen and its scroll-back to a new size. Every run of soft-wrapped
// rows is joined into one logical line and cut again at the new width; the cursor
// follows the character it stood on.
void TerminalScreen::reflowMain(int newColumns, int newRows) {
    Cursor& cursor = main_.cursor;
    const int oldScrollback = scrollbackCount_;
    // Rows below both the cursor and the last written row carry nothing worth keeping.
    int lastRow = cursor.row;
    // Example: with 24 rows, the cursor on row 5, and rows 6 to 23 blank and unwrapped, lastRow
    // stays 5 and only 6 screen rows are reflowed.
    for (int r = rows_ - 1; r > cursor.row; --r) {
        const Line& l = main_.lines[size_t(r)];
        if (l.wrapped ||
            std::any_of(l.cells.begin(), l.cells.end(), [](const Cell& c) { return !c.isDefaultBlank(); })) {
            lastRow = r;
            break;
        }
    }
    auto physical = [&](int index) -> const Line& {
        return index < oldScrollback ? scrollbackLine(index) : main_.lines[size_t(index - oldScrollback)];
    };
    const int total = oldScrollback + lastRow + 1;
    const int cursorLine = oldScrollback + cursor.row;

    std::vector<Line> out;
    out.reserve(size_t(total) + 8);
    int newCursorLine = -1;
    int newCursorColumn = 0;
    std::vector<Cell> logical;
    std::vector<Cell> row;
    auto emitRow = [&](bool wrapped) {
        Line l;
        l.cells = row;
        l.cells.resize(size_t(newColumns), Cell::blank());
        l.wrapped = wrapped;
        out.push_back(std::move(l));
        row.clear();
    };

    for (int first = 0; first < total;) {
        int last = first;
        while (last < total - 1 && physical(last).wrapped)
            ++last;
        logical.clear();
        long cursorIndex = -1;
        for (int p = first; p <= last; ++p) {
            const auto& cells = physical(p).cells;
            size_t keep = cells.size();
            // Only the last row of a run drops trailing blanks; earlier rows are wrapped, so all
            // of their cells are kept.
            if (p == last) {
                while (keep > 0 && cells[keep - 1].isDefaultBlank())
                    --keep;
            }
            if (p == cursorLine)
                cursorIndex = long(logical.size()) + cursor.column;
            for (size_t i = 0; i < keep; ++i) {
                // Padding cells inserted by an earlier reflow are dropped, so resizing back and
                // forth does not pile up blanks.
                if (!cells[i].isWrapPad())
                    logical.push_back(cells[i]);
            }
        }
        size_t i = 0;
        while (i < logical.size()) {
            Cell lead = logical[i];
            // A wide lead counts as two columns only if its tail follows it. At a width of one
            // column, a wide character is narrowed and its tail skipped.
            const bool wide = lead.isWide() && i + 1 < logical.size() && logical[i + 1].isWideTail();
            int width = wide ? 2 : 1;
            if (lead.isWideTail()) { // an orphan half: show it as a blank
                lead = Cell::blank(lead.bg);
            }
            if (width > newColumns) {
                lead.glyph &= ~Cell::kWideFlag;
                width = 1;
            }
            // Example: with newColumns 10, 9 cells in the row and a wide character next, one wrap
            // pad fills the row, the row is emitted as wrapped, and the character starts the next
            // row.
            if (int(row.size()) + width > newColumns) {
                while (int(row.size()) < newColumns)
                    row.push_back(Cell{' ' | Cell::kWrapPadFlag, {}, {}});
                emitRow(true);
            }
            // A cursor on either half of a wide character lands on its first column.
            if (cursorIndex >= long(i) && cursorIndex < long(i) + (wide ? 2 : 1)) {
                newCursorLine = int(out.size());
                newCursorColumn = int(row.size());
            }
            if (width == 2) {
                row.push_back(lead);
                row.push_back(logical[i + 1]);
                i += 2;
            } else {
                lead.glyph &= ~Cell::kWideFlag; // too wide for one column, or an orphan half
                row.push_back(lead);
                i += wide ? 2 : 1;
            }
        }
        // Example: with 3 cells of text, cursor index 25 and 10 columns, the column starts at 25.
        // Two rows are then emitted, and the cursor ends on column 5 of the third row.
        if (cursorIndex >= long(logical.size())) {
            // The cursor stands past the text of its line.
            newCursorLine = int(out.size());
            newCursorColumn = int(row.size()) + int(cursorIndex - long(logical.size()));
            while (newCursorColumn >= newColumns) {
                emitRow(false);
                newCursorLine = int(out.size());
                newCursorColumn -= newColumns;
            }
        }
        emitRow(false);
        first = last + 1;
    }

    const int lineCount = int(out.size());
    // If no row claimed the cursor, it goes to the last line produced.
    if (newCursorLine < 0)
        newCursorLine = lineCount - 1;
    int screenTop = std::max(0, lineCount - newRows);
    screenTop = std::min(screenTop, newCursorLine);

    scrollback_.clear();
    scrollbackStart_ = 0;
    // Scroll-back keeps at most scrollbackLimit_ lines, those just above the screen; older lines
    // are dropped.
    const int firstKept = std::max(0, screenTop - scrollbackLimit_);
    for (int l = firstKept; l < screenTop; ++l)
        scrollback_.push_back(std::move(out[size_t(l)]));
    scrollbackCount_ = int(scrollback_.size());

    main_.lines.clear();
    for (int l = screenTop; l < lineCount && int(main_.lines.size()) < newRows; ++l)
        main_.lines.push_back(std::move(out[size_t(l)]));
    Line blank;
    blank.cells.assign(size_t(newColumns), Cell::blank());
    main_.lines.resize(size_t(newRows), blank);

    cursor.row = std::clamp(newCursorLine - screenTop, 0, newRows - 1);
    cursor.column = std::clamp(newCursorColumn, 0, newColumns - 1);
    cursor.pendingWrap = false;
    Cursor& saved = main_.saved.cursor;
    // The saved cursor is only clamped, not moved with its text.
    saved.row = std::clamp(saved.row, 0, newRows - 1);
    saved.column = std::clamp(saved.column, 0, newColumns - 1);
    saved.pendingWrap = false;
}

} // namespace corvane::terminal
