/*
 * Keeps a terminal's character grid: a main and an alternate buffer of lines of cells, a ring of
 * scroll-back lines, the cursor, the scroll region, tab stops, the selection and hyperlink
 * bookkeeping. Text enters through printAscii for byte runs or print(char32_t), which feeds
 * print(run); that path reads width and grapheme flags from a table built once and joins
 * characters into clusters through ClusterTable and appendToCluster. Harder cases fall to
 * printWide. lastPrinted_ records where the last character landed so a later mark can attach to
 * it; scrolling and buffer switches clear it. pendingWrap means the cursor sits in the last column
 * and the next printed character wraps first.
 */
#include "terminal/terminal_screen.h"

#include "terminal/terminal_selection.h"
#include "terminal/utf8_decoder.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utf8proc.h>

namespace corvane::terminal {

namespace {

// Regional indicator letters, from which flag pairs are built; widenToFlag runs only when such a
// character has joined the one before it.
bool isRegionalIndicator(char32_t cp) {
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

// Marks and enclosing marks take no cell, and neither do format characters except the soft hyphen.
// Unassigned and private-use characters that utf8proc gives zero width get one. The clamp keeps
// the result within 0..2 so it fits the two width bits of the property table.
int computeWidth(char32_t cp) {
    const auto category = utf8proc_category(utf8proc_int32_t(cp));
    if (category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME)
        return 0;
    if (category == UTF8PROC_CATEGORY_CF)
        return cp == 0x00AD ? 1 : 0; // the soft hyphen is shown
    int width = utf8proc_charwidth(utf8proc_int32_t(cp));
    if (width == 0 && (category == UTF8PROC_CATEGORY_CN || category == UTF8PROC_CATEGORY_CO))
        width = 1; // unassigned and private-use characters still take a cell
    return std::clamp(width, 0, 2);
}

// Cell width and grapheme class of the first planes, looked up once: utf8proc's own
// lookups are slower than an array read, and these planes hold nearly everything a
// terminal shows. Bits 0-1: width; bit 2: the character takes part in a grapheme rule
// other than "break everywhere" (marks, joiners, emoji, regional indicators, jamo).
constexpr char32_t kPropertyTableSize = 0x30000;
// Width is 0, 1 or 2, so two bits hold it. For example, a stored value of 6 reads as width 2 with
// the grapheme flag set.
constexpr uint8_t kWidthMask = 3;
constexpr uint8_t kGraphemeRuleFlag = 4;

// Any boundary class other than OTHER sets the flag, so an ordinary letter stores only its width.
uint8_t computeProperties(char32_t cp) {
    const auto* property = utf8proc_get_property(utf8proc_int32_t(cp));
    const bool special = property->boundclass != UTF8PROC_BOUNDCLASS_OTHER;
    return uint8_t(computeWidth(cp) | (special ? kGraphemeRuleFlag : 0));
}

// The 0x30000-byte array is allocated with make_unique so the lambda never builds it on the stack.
// The function-local static is initialized once, even when the first calls run concurrently, and
// lives until exit.
const std::array<uint8_t, kPropertyTableSize>& propertyTable() {
    static const auto table = [] {
        auto result = std::make_unique<std::array<uint8_t, kPropertyTableSize>>();
        for (char32_t cp = 0; cp < kPropertyTableSize; ++cp)
            (*result)[cp] = computeProperties(cp);
        return result;
    }();
    return *table;
}

// Code points past the table are computed on each call. Values above U+10FFFF lie outside Unicode
// and get width 1 with no grapheme flag, without asking utf8proc.
uint8_t properties(char32_t cp) {
    if (cp < kPropertyTableSize)
        return propertyTable()[cp];
    return cp > 0x10FFFF ? 1 : computeProperties(cp);
}

// Moves the lines [first, middle) after the lines [middle, last). Scrolling by one line
// is by far the most common case and needs one move per line, not the swaps of
// std::rotate.
void rotateLines(std::vector<Line>::iterator first, std::vector<Line>::iterator middle,
                 std::vector<Line>::iterator last) {
    // One line moving up, as in a one-line scroll. With lines A B C D, first at A and middle at B,
    // A is held aside, B C D move up and A's storage goes last, giving B C D A. Each Line keeps
    // its cell vector, so nothing is allocated.
    if (middle - first == 1) {
        Line top = std::move(*first);
        std::move(middle, last, first);
        *(last - 1) = std::move(top);
    } else if (last - middle == 1) {
        // One line moving down. With A B C D and middle at D, the result is D A B C.
        Line bottom = std::move(*middle);
        std::move_backward(first, middle, last);
        *first = std::move(bottom);
    } else {
        std::rotate(first, middle, last);
    }
}

} // namespace

// Public width query; it reads the same packed table as the printing path.
int codePointWidth(char32_t cp) {
    return properties(cp) & kWidthMask;
}

// Reads through the table pointer stored at construction, so the per-character loop skips the call
// to propertyTable() and its one-time-initialization check.
uint8_t TerminalScreen::propertiesOf(char32_t cp) const {
    return cp < kPropertyTableSize ? propertyTable_[cp] : properties(cp);
}

// The key packs `from` (a plain code point or a cluster code) into the high 32 bits and `added`
// into the low bits, so the same pair always yields the same id. `text` must be the text of
// `from`. When the table is full or the text is too long, nullopt is returned and the caller
// leaves the cell unchanged. Ids are indices into clusters_.
std::optional<uint32_t> ClusterTable::extend(uint32_t from, std::u32string_view text, char32_t added) {
    const uint64_t key = uint64_t(from) << 32 | added;
    if (auto found = ids_.find(key); found != ids_.end())
        return found->second;
    if (clusters_.size() >= kMaxClusters || text.size() >= kMaxClusterLength)
        return std::nullopt;
    const auto id = uint32_t(clusters_.size());
    std::u32string cluster(text);
    cluster.push_back(added);
    clusters_.push_back(std::move(cluster));
    ids_.emplace(key, id);
    return id;
}

// Both buffers start as blank lines of the clamped width, and the scroll region spans every row.
// Calling propertyTable() here also builds the table before the first character is printed.
TerminalScreen::TerminalScreen(int columns, int rows)
    : propertyTable_(propertyTable().data()), columns_(std::clamp(columns, 1, kMaxColumns)),
      rows_(std::clamp(rows, 1, kMaxRows)) {
    main_.lines.assign(size_t(rows_), blankLine());
    alternate_.lines.assign(size_t(rows_), blankLine());
    scrollBottom_ = rows_ - 1;
    resetTabStops(0);
}

// Blank cells take the pen's current background, so scrolled-in and erased areas show the colour
// in effect at that moment.
Line TerminalScreen::blankLine() const {
    Line line;
    line.cells.assign(size_t(columns_), Cell::blank(pen_.bg));
    return line;
}

// ---- content ----------------------------------------------------------------------

Line& TerminalScreen::scrollbackLine(int index) {
    // Index 0 is the oldest line and sits at scrollbackStart_; the modulo wraps around the ring.
    // The index must lie in [0, scroll-back size), which also requires a non-empty ring.
    return scrollback_[size_t((scrollbackStart_ + index) % int(scrollback_.size()))];
}
const Line& TerminalScreen::scrollbackLine(int index) const {
    return scrollback_[size_t((scrollbackStart_ + index) % int(scrollback_.size()))];
}

// Buffer line numbers list scroll-back first, oldest to newest, then the rows of the active
// buffer. With 100 scroll-back lines, index 100 is screen row 0.
const Line& TerminalScreen::bufferLine(int lineIndex) const {
    const int scrollback = scrollbackSize();
    if (lineIndex < scrollback)
        return scrollbackLine(lineIndex);
    return active_->lines[size_t(lineIndex - scrollback)];
}

// The tail of a wide character yields no text, because its head cell carries the character.
std::u32string TerminalScreen::cellText(const Cell& cell) const {
    if (cell.isWideTail())
        return {};
    if (cell.isCluster())
        return clusters_.get(cell.code() - Cell::kClusterBase);
    return std::u32string(1, char32_t(cell.code()));
}

// Trailing spaces and wrap pads are trimmed. Pads inside the line are skipped, and wide tails add
// nothing.
std::string TerminalScreen::screenText(int row) const {
    const Line& l = screenLine(row);
    std::string text;
    size_t keep = l.cells.size();
    while (keep > 0 && (l.cells[keep - 1].code() == ' ' || l.cells[keep - 1].isWrapPad()))
        --keep;
    for (size_t i = 0; i < keep; ++i) {
        if (l.cells[i].isWrapPad())
            continue;
        for (char32_t cp : cellText(l.cells[i]))
            appendUtf8(text, cp);
    }
    return text;
}

// ---- writing ----------------------------------------------------------------------

void TerminalScreen::wrapToNextLine() {
    // Marks the line as soft-wrapped before moving on; index() may scroll the region.
    Cursor& c = cur();
    line(c.row).wrapped = true;
    c.pendingWrap = false;
    c.column = 0;
    index();
}

// Writes a run of single-width characters one line segment at a time, with each byte taken as a
// code point. Insert mode goes character by character through print, because each character has to
// shift the rest of the line.
void TerminalScreen::printAscii(const char* text, size_t length) {
    if (length == 0)
        return;
    if (insertMode_) {
        for (size_t i = 0; i < length; ++i)
            print(char32_t(uint8_t(text[i])));
        return;
    }
    Cursor& c = cur();
    const uint32_t attributes = penGlyphBits();
    const Cell penned = penCell(0);
    const CellColor fg = penned.fg;
    const CellColor bg = penned.bg;
    while (length > 0) {
        if (c.pendingWrap) {
            if (autoWrap_)
                wrapToNextLine();
            else
                c.pendingWrap = false;
        }
        Line& l = line(c.row);
        Cell* cells = l.cells.data();
        // Room from the cursor to the right margin; the run is split at it.
        const size_t room = size_t(columns_ - c.column);
        size_t count = std::min(length, room);
        if (!autoWrap_ && length > room) {
            // Without auto-wrap, characters beyond the margin overwrite the last column.
            count = room;
        }
        const int start = c.column;
        const int end = start + int(count);
        // When the first overwritten cell is a wide tail, its head at start-1 is orphaned and
        // blanked.
        if (start > 0 && cells[start].isWideTail())
            cells[start - 1] = Cell::blank(cells[start - 1].bg);
        // A tail just after the run lost its head to the write, so it is blanked.
        if (end < columns_ && cells[end].isWideTail())
            cells[end] = Cell::blank(cells[end].bg);
        for (size_t i = 0; i < count; ++i)
            cells[size_t(start) + i] = Cell{uint32_t(uint8_t(text[i])) | attributes, fg, bg};
        text += count;
        length -= count;
        // text has already advanced, so text[-1] is the last byte written. The grapheme state
        // restarts at 0, so a following mark attaches to this cell.
        lastPrinted_ = LastPrinted{c.row, end - 1, char32_t(uint8_t(text[-1])), 0};
        // For example, with 80 columns, the cursor at 75 and 10 bytes: count is 5 and end is 80,
        // so the cursor parks at 79 with a pending wrap and the next pass wraps and writes the
        // other 5. Without auto-wrap, only the final byte lands in column 79.
        if (end >= columns_) {
            c.column = columns_ - 1;
            if (autoWrap_) {
                c.pendingWrap = true;
            } else if (length > 0) {
                cells[columns_ - 1] = Cell{uint32_t(uint8_t(text[length - 1])) | attributes, fg, bg};
                text += length;
                length = 0;
            }
        } else {
            c.column = end;
        }
    }
    // Kept for repeatLastCharacter.
    lastGraphic_ = char32_t(uint8_t(text[-1]));
}

void TerminalScreen::appendToCluster(int row, int column, char32_t cp) {
    // A stored position on a wide tail is moved back to the head, which holds the code.
    Line& l = line(row);
    if (l.cells[size_t(column)].isWideTail() && column > 0)
        --column;
    Cell& cell = l.cells[size_t(column)];
    // The same few marks meet the same few bases over and over; a small cache of
    // (cell content, added code point) -> cluster skips building and hashing the text.
    const uint32_t code = cell.code();
    // A slot that holds a different pair simply misses, so hash collisions only cost a rebuild.
    ClusterCacheEntry& cached = clusterCache_[(code * 2654435761u ^ uint32_t(cp)) % kClusterCacheSize];
    if (cached.valid && cached.code == code && cached.added == cp) {
        // Attribute bits stay as they were; only the code part is replaced with the cluster code.
        cell.glyph = (cell.glyph & ~Cell::kCodeMask) | cached.result;
        return;
    }
    const char32_t single = char32_t(code);
    const std::u32string_view text = cell.isCluster()
                                         ? std::u32string_view(clusters_.get(code - Cell::kClusterBase))
                                         : std::u32string_view(&single, 1);
    // When the table refuses, the cell and the cache stay unchanged and the character is dropped.
    if (auto id = clusters_.extend(code, text, cp)) {
        const uint32_t result = Cell::kClusterBase + *id;
        cell.glyph = (cell.glyph & ~Cell::kCodeMask) | result;
        cached = ClusterCacheEntry{code, cp, result, true};
    }
}

// A run of printable characters (no controls, all valid). A character may join the
// one before it by the grapheme cluster rules; most take part in none of them and, on
// cells that hold no part of a wide character, are written straight into their cells.
void TerminalScreen::print(const char32_t* text, size_t length) {
    constexpr uint32_t kWideParts = Cell::kWideFlag | Cell::kWideTailFlag;
    // Whether the character printed last takes part in a grapheme rule.
    bool previousSpecial = lastPrinted_ && (propertiesOf(lastPrinted_->codePoint) & kGraphemeRuleFlag);
    for (size_t i = 0; i < length; ++i) {
        const char32_t cp = text[i];
        const uint8_t props = propertiesOf(cp);
        const int width = props & kWidthMask;
        const bool special = props & kGraphemeRuleFlag;
        // Outside insert mode ASCII joins nothing (printAscii writes it as it comes).
        if ((cp >= 0x80 || insertMode_) && (width == 0 || special || previousSpecial)) {
            if (lastPrinted_) {
                bool joins = false;
                // utf8proc reports whether a break is allowed and updates the state carried in
                // lastPrinted_, so joining is the negation.
                if (special || previousSpecial) {
                    joins =
                        !utf8proc_grapheme_break_stateful(utf8proc_int32_t(lastPrinted_->codePoint),
                                                          utf8proc_int32_t(cp), &lastPrinted_->graphemeState);
                } else {
                    lastPrinted_->graphemeState = 0; // two ordinary characters: always a boundary
                }
                // lastPrinted_ keeps the cluster's row and column but now tracks the newest code
                // point. When the character does not join and takes cells, the write below
                // replaces the record anyway.
                lastPrinted_->codePoint = cp;
                previousSpecial = special;
                // A zero-width character that the rules would break from still attaches to the
                // previous cell, so it never takes a cell of its own.
                if (joins || width == 0) {
                    appendToCluster(lastPrinted_->row, lastPrinted_->column, cp);
                    if (joins && isRegionalIndicator(cp))
                        widenToFlag();
                    continue;
                }
            } else if (width == 0) {
                continue; // a combining mark with nothing to combine with
            }
        }
        previousSpecial = special;
        lastGraphic_ = cp;
        Cursor& c = cur();
        // Insert mode, a pending wrap and a character crossing the margin all need printWide's
        // handling.
        if (insertMode_ || c.pendingWrap || c.column + width > columns_) {
            printWide(cp, width);
            continue;
        }
        Cell* cells = line(c.row).cells.data();
        const int column = c.column;
        // If either target cell holds part of a wide character, printWide repairs the orphaned
        // half. For width 1 both reads are the same cell.
        if ((cells[column].glyph | cells[column + width - 1].glyph) & kWideParts) {
            printWide(cp, width);
            continue;
        }
        // A tail just past the written cells has lost its head.
        if (column + width < columns_ && cells[column + width].isWideTail())
            cells[column + width] = Cell::blank(cells[column + width].bg);
        if (width == 2) {
            cells[column] = penCell(uint32_t(cp) | Cell::kWideFlag);
            cells[column + 1] = penCell(Cell::kWideTailFlag);
        } else {
            cells[column] = penCell(uint32_t(cp));
        }
        // Records the new cell with a fresh grapheme state, so later marks join onto it.
        lastPrinted_ = LastPrinted{c.row, column, cp, 0};
        c.column += width;
        if (c.column >= columns_) {
            c.column = columns_ - 1;
            c.pendingWrap = autoWrap_;
        }
    }
}

void TerminalScreen::print(char32_t cp) {
    // C0 controls, DEL and C1 controls are dropped here.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
        return; // controls never reach the grid
    // Surrogates and values beyond Unicode become U+FFFD before reaching the run printer.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    print(&cp, 1);
}

// A pair of regional indicators is one flag, two cells wide, though each indicator alone
// takes one cell: wcwidth counts the pair as two, and terminals that draw flags give them
// two, so the cursor ends where programs expect it. The first indicator's cell grows into
// a wide one; when it stood in the last column, the flag moves on as a wide character
// would (to the next line, or without auto-wrap into the last two columns).
void TerminalScreen::widenToFlag() {
    // A copy is taken because printWide below overwrites lastPrinted_.
    const LastPrinted last = *lastPrinted_;
    Line& l = line(last.row);
    const Cell flag = l.cells[size_t(last.column)];
    // Nothing to do when the cell is already wide or the screen has a single column.
    if (flag.isWide() || columns_ < 2)
        return;
    Cursor& c = cur();
    const int tail = last.column + 1;
    // For example, an indicator at column 10 of 80 gains a tail at 11 and the cursor moves to 12.
    // In insert mode the rest of the line first shifts right by one to make room.
    if (tail < columns_) {
        if (insertMode_)
            insertBlanks(l, tail, 1);
        repairWideAt(l, tail);
        l.cells[size_t(last.column)].glyph |= Cell::kWideFlag;
        // The tail copies the flag cell's attributes and colours without its code.
        l.cells[size_t(tail)] = Cell{(flag.glyph & ~Cell::kCodeMask) | Cell::kWideTailFlag, flag.fg, flag.bg};
        c.column = tail + 1;
        if (c.column >= columns_) {
            c.column = columns_ - 1;
            c.pendingWrap = autoWrap_;
        }
        return;
    }
    // The flag stood in the last column. Its cell becomes a wrap pad, or a blank without
    // auto-wrap. printWide then wraps on the pending wrap and writes the flag at the start of the
    // next line, or without auto-wrap into the last two columns.
    l.cells[size_t(last.column)] =
        autoWrap_ ? Cell{' ' | Cell::kWrapPadFlag, {}, pen_.bg} : Cell::blank(pen_.bg);
    printWide(flag.code(), 2);
    // printWide recorded the cell's cluster code as the last code point. The indicator and its
    // break state are put back so the grapheme rules keep seeing the real character.
    lastPrinted_->codePoint = last.codePoint;
    lastPrinted_->graphemeState = last.graphemeState;
}

void TerminalScreen::printWide(char32_t cp, int width) {
    Cursor& c = cur();
    // On a one-column screen a wide character is written as a single-width one.
    if (width > columns_)
        width = 1;
    if (c.pendingWrap) {
        if (autoWrap_)
            wrapToNextLine();
        else
            c.pendingWrap = false;
    }
    if (c.column + width > columns_) {
        // A wide character at the last column: pad the line and wrap, or without
        // auto-wrap write it as far right as it fits.
        if (autoWrap_) {
            Line& l = line(c.row);
            repairWideAt(l, c.column);
            l.cells[size_t(c.column)] = Cell{' ' | Cell::kWrapPadFlag, {}, pen_.bg};
            wrapToNextLine();
        } else {
            // Without auto-wrap the character is pulled left, for example to column 78 of 80 for
            // width 2.
            c.column = columns_ - width;
        }
    }
    Line& l = line(c.row);
    if (insertMode_)
        insertBlanks(l, c.column, width);
    // Only cells that are part of a wide character need repairs; most are not.
    constexpr uint32_t kWideParts = Cell::kWideFlag | Cell::kWideTailFlag;
    // Overwriting either half of an existing wide character blanks its other half before the
    // write.
    if (l.cells[size_t(c.column)].glyph & kWideParts)
        repairWideAt(l, c.column);
    if (width == 2 && (l.cells[size_t(c.column + 1)].glyph & kWideParts))
        repairWideAt(l, c.column + 1);
    if (c.column + width < columns_ && l.cells[size_t(c.column + width)].isWideTail())
        l.cells[size_t(c.column + width)] = Cell::blank(l.cells[size_t(c.column + width)].bg);
    if (width == 2) {
        l.cells[size_t(c.column)] = penCell(uint32_t(cp) | Cell::kWideFlag);
        l.cells[size_t(c.column + 1)] = penCell(Cell::kWideTailFlag);
    } else {
        l.cells[size_t(c.column)] = penCell(uint32_t(cp));
    }
    lastPrinted_ = LastPrinted{c.row, c.column, cp, 0};
    c.column += width;
    if (c.column >= columns_) {
        c.column = columns_ - 1;
        c.pendingWrap = autoWrap_;
    }
}

void TerminalScreen::repeatLastCharacter(int count) {
    if (lastGraphic_ == 0)
        return;
    // Capped at one screenful of cells, which bounds the loop for huge counts.
    count = std::min(count, columns_ * rows_);
    const char32_t cp = lastGraphic_;
    for (int i = 0; i < count; ++i) {
        if (cp < 0x80) {
            const char ascii = char(cp);
            printAscii(&ascii, 1);
        } else {
            // Clearing the record keeps a repetition from joining the copy before it, as two
            // regional indicators otherwise would.
            lastPrinted_.reset(); // each repetition is a character of its own
            print(cp);
        }
    }
}

// Blanks whichever half of a wide character at `column` would be left orphaned by
// writing over the other half.
void TerminalScreen::repairWideAt(Line& l, int column) {
    // Out-of-range columns are ignored, so callers may pass an edge such as one past the line.
    if (column < 0 || column >= columns_)
        return;
    Cell& cell = l.cells[size_t(column)];
    if (cell.isWideTail() && column > 0 && l.cells[size_t(column - 1)].isWide())
        l.cells[size_t(column - 1)] = Cell::blank(l.cells[size_t(column - 1)].bg);
    else if (cell.isWide() && column + 1 < columns_ && l.cells[size_t(column + 1)].isWideTail())
        l.cells[size_t(column + 1)] = Cell::blank(l.cells[size_t(column + 1)].bg);
}

// ---- cursor movement --------------------------------------------------------------

void TerminalScreen::moveCursorTo(int row, int column) {
    Cursor& c = cur();
    // In origin mode rows count from the top margin and stay inside the region. For example, with
    // margins 5..20, row 30 becomes 20.
    if (originMode_) {
        row = std::clamp(row + scrollTop_, scrollTop_, scrollBottom_);
    }
    c.row = std::clamp(row, 0, rows_ - 1);
    c.column = std::clamp(column, 0, columns_ - 1);
    c.pendingWrap = false;
}

void TerminalScreen::setCursorRow(int row) {
    moveCursorTo(row, cur().column);
}

void TerminalScreen::setCursorColumn(int column) {
    Cursor& c = cur();
    c.column = std::clamp(column, 0, columns_ - 1);
    c.pendingWrap = false;
}

void TerminalScreen::cursorUp(int count) {
    Cursor& c = cur();
    // A cursor in or below the region stops at the top margin; one above it stops at row 0.
    const int limit = c.row >= scrollTop_ ? scrollTop_ : 0;
    c.row = std::max(limit, c.row - count);
    c.pendingWrap = false;
}

void TerminalScreen::cursorDown(int count) {
    Cursor& c = cur();
    const int limit = c.row <= scrollBottom_ ? scrollBottom_ : rows_ - 1;
    // The count is capped at the row count, which keeps the sum from overflowing for huge counts.
    // A cursor below the region may go down to the last row.
    c.row = std::min(limit, c.row + std::min(count, rows_));
    c.pendingWrap = false;
}

void TerminalScreen::cursorForward(int count) {
    // Both directions cap the count at the width before the clamp in setCursorColumn.
    setCursorColumn(cur().column + std::min(count, columns_));
}
void TerminalScreen::cursorBackward(int count) {
    setCursorColumn(cur().column - std::min(count, columns_));
}

void TerminalScreen::carriageReturn() {
    cur().column = 0;
    cur().pendingWrap = false;
}

void TerminalScreen::backspace() {
    Cursor& c = cur();
    c.pendingWrap = false;
    if (c.column > 0)
        --c.column;
}

void TerminalScreen::index() {
    Cursor& c = cur();
    // Only the bottom margin scrolls. Below the region the cursor moves down to the last row and
    // then stays there.
    if (c.row == scrollBottom_)
        scrollRegionUp(scrollTop_, scrollBottom_, 1);
    else if (c.row < rows_ - 1)
        ++c.row;
}

void TerminalScreen::lineFeed() {
    cur().pendingWrap = false;
    index();
}

void TerminalScreen::reverseIndex() {
    Cursor& c = cur();
    // Mirror of index(): the top margin scrolls the region down, and above it the cursor stops at
    // row 0.
    if (c.row == scrollTop_) {
        scrollRegionDown(scrollTop_, scrollBottom_, 1);
    } else if (c.row > 0) {
        --c.row;
        c.pendingWrap = false;
    }
}

void TerminalScreen::tab(int count) {
    Cursor& c = cur();
    if (c.column < columns_ - 1)
        c.pendingWrap = false; // a tab that cannot move leaves a pending wrap in place
    // Each count moves to the next stop, and the last column acts as one. For example, from column
    // 3 with stops at 8 and 16, tab(2) ends at 16.
    for (int i = 0; i < count && c.column < columns_ - 1; ++i) {
        ++c.column;
        while (c.column < columns_ - 1 && !tabStops_[size_t(c.column)])
            ++c.column;
    }
}

void TerminalScreen::backTab(int count) {
    Cursor& c = cur();
    c.pendingWrap = false;
    // Column 0 acts as a stop going backward.
    for (int i = 0; i < count && c.column > 0; ++i) {
        --c.column;
        while (c.column > 0 && !tabStops_[size_t(c.column)])
            --c.column;
    }
}

// ---- scrolling --------------------------------------------------------------------

void TerminalScreen::pushScrollback(Line& top) {
    // Counts every line pushed off the top, even those that are not kept.
    ++scrollbackPushCount_;
    // With no scroll-back allowed, the screen line is only blanked.
    if (scrollbackLimit_ == 0) {
        top.cells.assign(size_t(columns_), Cell::blank(pen_.bg));
        top.wrapped = false;
        return;
    }
    Line* slot;
    // The ring grows until it reaches the limit.
    if (int(scrollback_.size()) < scrollbackLimit_) {
        scrollback_.emplace_back();
        slot = &scrollback_.back();
        ++scrollbackCount_;
    } else {
        // The ring is full: the oldest line makes room and its storage is reused.
        slot = &scrollback_[size_t(scrollbackStart_)];
        scrollbackStart_ = (scrollbackStart_ + 1) % int(scrollback_.size());
        // Selection positions are buffer line numbers, so dropping the oldest line moves them up
        // by one. A selection that touched the dropped line is cleared.
        if (selection_) {
            selection_->start.line -= 1;
            selection_->end.line -= 1;
            if (selection_->start.line < 0 || selection_->end.line < 0)
                selection_.reset();
        }
    }
    // The swap gives the screen line's cells to the ring and takes back the slot's old storage,
    // empty or the dropped line, which is then refilled as a blank line.
    std::swap(*slot, top);
    top.cells.assign(size_t(columns_), Cell::blank(pen_.bg));
    top.wrapped = false;
}

void TerminalScreen::scrollRegionUp(int top, int bottom, int count) {
    count = std::min(count, bottom - top + 1);
    if (count <= 0)
        return;
    auto& lines = active_->lines;
    // Only a full-screen scroll of the main buffer keeps lines in scroll-back.
    const bool keepInScrollback = active_ == &main_ && top == 0 && bottom == rows_ - 1;
    // Lines are blanked, or handed to scroll-back, in place, and the rotation then moves them to
    // the bottom. For example, a region 0..23 scrolled by 2 ends with the blanked rows 0 and 1 at
    // rows 22 and 23.
    for (int i = 0; i < count; ++i) {
        Line& first = lines[size_t(top + i)];
        if (keepInScrollback) {
            pushScrollback(first);
        } else {
            first.cells.assign(size_t(columns_), Cell::blank(pen_.bg));
            first.wrapped = false;
        }
    }
    rotateLines(lines.begin() + top, lines.begin() + top + count, lines.begin() + bottom + 1);
    // The recorded last cell has moved, so later marks must not attach to that position.
    if (lastPrinted_)
        lastPrinted_.reset();
}

void TerminalScreen::scrollRegionDown(int top, int bottom, int count) {
    count = std::min(count, bottom - top + 1);
    if (count <= 0)
        return;
    auto& lines = active_->lines;
    // For example, with region 3..10 and count 2, rows 9 and 10 are blanked and rotated to rows 3
    // and 4, while the old rows 3..8 move to 5..10.
    for (int i = 0; i < count; ++i) {
        Line& last = lines[size_t(bottom - i)];
        last.cells.assign(size_t(columns_), Cell::blank(pen_.bg));
        last.wrapped = false;
    }
    rotateLines(lines.begin() + top, lines.begin() + bottom + 1 - count, lines.begin() + bottom + 1);
    lastPrinted_.reset();
}

void TerminalScreen::scrollUp(int count) {
    scrollRegionUp(scrollTop_, scrollBottom_, count);
}
void TerminalScreen::scrollDown(int count) {
    scrollRegionDown(scrollTop_, scrollBottom_, count);
}

void TerminalScreen::setScrollRegion(int top, int bottom) {
    top = std::clamp(top, 0, rows_ - 1);
    bottom = std::clamp(bottom, 0, rows_ - 1);
    if (top >= bottom)
        return; // a region needs at least two lines
    scrollTop_ = top;
    scrollBottom_ = bottom;
    // Homes the cursor; under origin mode that means the new top margin.
    moveCursorTo(0, 0);
}

void TerminalScreen::insertLines(int count) {
    Cursor& c = cur();
    // Inserting lines from outside the region does nothing.
    if (c.row < scrollTop_ || c.row > scrollBottom_)
        return;
    scrollRegionDown(c.row, scrollBottom_, count);
    c.column = 0;
    c.pendingWrap = false;
}

void TerminalScreen::deleteLines(int count) {
    Cursor& c = cur();
    if (c.row < scrollTop_ || c.row > scrollBottom_)
        return;
    // Lines deleted inside the screen never go to the scroll-back.
    const int region = scrollBottom_ - c.row + 1;
    // The count is capped at the lines from the cursor to the bottom margin. Deleted lines are
    // blanked and rotated to the bottom of the region.
    count = std::min(count, region);
    auto& lines = active_->lines;
    for (int i = 0; i < count; ++i) {
        Line& first = lines[size_t(c.row + i)];
        first.cells.assign(size_t(columns_), Cell::blank(pen_.bg));
        first.wrapped = false;
    }
    rotateLines(lines.begin() + c.row, lines.begin() + c.row + count, lines.begin() + scrollBottom_ + 1);
    c.column = 0;
    c.pendingWrap = false;
    lastPrinted_.reset();
}

// ---- editing ----------------------------------------------------------------------

void TerminalScreen::eraseCells(int row, int from, int to) {
    // The range is half-open [from, to), clamped to the line.
    from = std::clamp(from, 0, columns_);
    to = std::clamp(to, 0, columns_);
    if (from >= to)
        return;
    Line& l = line(row);
    // Wide characters cut at either edge lose their outer half too.
    repairWideAt(l, from);
    repairWideAt(l, to - 1);
    std::fill(l.cells.begin() + from, l.cells.begin() + to, Cell::blank(pen_.bg));
    // A line erased through its end no longer continues onto the next one.
    if (to == columns_)
        l.wrapped = false;
}

void TerminalScreen::eraseInDisplay(int mode) {
    const Cursor& c = cur();
    // Mode 0 erases from the cursor to the end, 1 from the start through the cursor cell, 2 the
    // whole screen and 3 only the scroll-back; other values do nothing.
    switch (mode) {
    case 0:
        eraseCells(c.row, c.column, columns_);
        for (int r = c.row + 1; r < rows_; ++r)
            eraseCells(r, 0, columns_);
        break;
    case 1:
        for (int r = 0; r < c.row; ++r)
            eraseCells(r, 0, columns_);
        eraseCells(c.row, 0, c.column + 1);
        break;
    case 2:
        for (int r = 0; r < rows_; ++r)
            eraseCells(r, 0, columns_);
        break;
    case 3:
        clearScrollback();
        break;
    default:
        break;
    }
}

void TerminalScreen::eraseInLine(int mode) {
    Cursor& c = cur();
    c.pendingWrap = false;
    // Mode 0 erases from the cursor to the end of the line, 1 from its start through the cursor
    // cell and 2 the whole line.
    switch (mode) {
    case 0:
        eraseCells(c.row, c.column, columns_);
        break;
    case 1:
        eraseCells(c.row, 0, c.column + 1);
        break;
    case 2:
        eraseCells(c.row, 0, columns_);
        break;
    default:
        break;
    }
}

void TerminalScreen::eraseCharacters(int count) {
    Cursor& c = cur();
    c.pendingWrap = false;
    eraseCells(c.row, c.column, c.column + std::min(count, columns_));
}

// Shifts the cells from `column` right by `count`, blanking what it opens; a wide
// character cut by the shift point or pushed half over the margin is blanked.
void TerminalScreen::insertBlanks(Line& l, int column, int count) {
    // For example, on 80 columns at column 76 with count 10, count becomes 4, cells 76..79 are
    // blanked and the cells that stood there move off the end.
    count = std::min(count, columns_ - column);
    // Inserting at a tail splits a wide character, so both of its halves are blanked first.
    if (l.cells[size_t(column)].isWideTail()) {
        repairWideAt(l, column);
        l.cells[size_t(column)] = Cell::blank(l.cells[size_t(column)].bg);
    }
    auto first = l.cells.begin() + column;
    std::move_backward(first, l.cells.end() - count, l.cells.end());
    std::fill(first, first + count, Cell::blank(pen_.bg));
    // A wide head shifted into the last column has lost its tail past the margin.
    if (l.cells.back().isWide())
        l.cells.back() = Cell::blank(l.cells.back().bg);
}

// Editing the cursor's line (ICH, DCH, ECH, EL) ends a pending wrap: the next character
// lands in the last column again, as on DEC terminals and xterm.
void TerminalScreen::insertCharacters(int count) {
    Cursor& c = cur();
    c.pendingWrap = false;
    insertBlanks(line(c.row), c.column, count);
}

void TerminalScreen::deleteCharacters(int count) {
    Cursor& c = cur();
    c.pendingWrap = false;
    // For example, at column 70 of 80 a count of 20 becomes 10. Cells after the deleted span move
    // left and the freed end is blanked with the pen's background.
    count = std::min(count, columns_ - c.column);
    Line& l = line(c.row);
    repairWideAt(l, c.column);
    repairWideAt(l, c.column + count - 1);
    auto first = l.cells.begin() + c.column;
    std::move(first + count, l.cells.end(), first);
    std::fill(l.cells.end() - count, l.cells.end(), Cell::blank(pen_.bg));
}

void TerminalScreen::fillWithE() {
    for (auto& l : active_->lines) {
        // Fills the screen with 'E' in default colours, ignoring the pen, and resets the margins
        // and origin mode before homing the cursor.
        std::fill(l.cells.begin(), l.cells.end(), Cell{'E', {}, {}});
        l.wrapped = false;
    }
    scrollTop_ = 0;
    scrollBottom_ = rows_ - 1;
    originMode_ = false;
    moveCursorTo(0, 0);
}

void TerminalScreen::clearScrollback() {
    // Frees the ring's memory. The selection may refer to scroll-back lines, so it is dropped.
    scrollback_.clear();
    scrollback_.shrink_to_fit();
    scrollbackStart_ = 0;
    scrollbackCount_ = 0;
    selection_.reset();
}

void TerminalScreen::setScrollbackLimit(int lines) {
    lines = std::clamp(lines, 0, kMaxScrollbackLines);
    if (lines == scrollbackLimit_)
        return;
    scrollbackLimit_ = lines;
    // Oldest line first again, so that the ring can grow at its end or lose its start.
    std::rotate(scrollback_.begin(), scrollback_.begin() + scrollbackStart_, scrollback_.end());
    scrollbackStart_ = 0;
    const int dropped = std::max(0, int(scrollback_.size()) - lines);
    if (dropped == 0)
        return;
    scrollback_.erase(scrollback_.begin(), scrollback_.begin() + dropped);
    scrollback_.shrink_to_fit();
    scrollbackCount_ = int(scrollback_.size());
    if (selection_) {
        selection_->start.line -= dropped;
        selection_->end.line -= dropped;
        if (selection_->start.line < 0 || selection_->end.line < 0)
            selection_.reset();
    }
}

// ---- tab stops --------------------------------------------------------------------

void TerminalScreen::resetTabStops(int fromColumn) {
    // Resizing keeps stops left of fromColumn. From there on, stops sit every 8 columns (8, 16,
    // ...), never at column 0.
    tabStops_.resize(size_t(columns_), false);
    for (int col = fromColumn; col < columns_; ++col)
        tabStops_[size_t(col)] = col % 8 == 0 && col != 0;
}

void TerminalScreen::setTabStop() {
    tabStops_[size_t(cur().column)] = true;
}
void TerminalScreen::clearTabStop() {
    tabStops_[size_t(cur().column)] = false;
}
void TerminalScreen::clearAllTabStops() {
    std::fill(tabStops_.begin(), tabStops_.end(), false);
}

// ---- cursor save, buffers, resets --------------------------------------------------

void TerminalScreen::saveCursor(uint8_t charsets) {
    // Each buffer has its own saved state. The charsets byte is opaque here and is handed back by
    // restoreCursor.
    active_->saved = SavedState{cur(), pen_, originMode_, autoWrap_, charsets};
}

uint8_t TerminalScreen::restoreCursor() {
    const SavedState& saved = active_->saved;
    pen_ = saved.pen;
    originMode_ = saved.originMode;
    autoWrap_ = saved.autoWrap;
    Cursor& c = cur();
    // Saved positions are clamped to the current size. With nothing saved, the default SavedState
    // applies.
    c.row = std::clamp(saved.cursor.row, 0, rows_ - 1);
    c.column = std::clamp(saved.cursor.column, 0, columns_ - 1);
    c.pendingWrap = false; // the restored cursor stands on its cell; a wrap is not pending
    return saved.charsets;
}

void TerminalScreen::enterAlternateScreen(bool clear) {
    if (active_ == &alternate_)
        return;
    // The alternate screen starts at the main cursor's position. Clearing it uses the pen's
    // background.
    alternate_.cursor = main_.cursor;
    active_ = &alternate_;
    if (clear) {
        for (auto& l : alternate_.lines) {
            l.cells.assign(size_t(columns_), Cell::blank(pen_.bg));
            l.wrapped = false;
        }
    }
    // The selection and the last printed cell refer to the buffer being left.
    selection_.reset();
    lastPrinted_.reset();
}

void TerminalScreen::leaveAlternateScreen(bool clearFirst) {
    if (active_ != &alternate_)
        return;
    if (clearFirst) {
        for (auto& l : alternate_.lines) {
            l.cells.assign(size_t(columns_), Cell::blank());
            l.wrapped = false;
        }
    }
    // The main buffer takes over the alternate buffer's cursor position.
    main_.cursor = alternate_.cursor;
    active_ = &main_;
    selection_.reset();
    lastPrinted_.reset();
}

void TerminalScreen::softReset() {
    // Screen contents, tab stops and the cursor position stay. Modes, margins and both saved
    // states return to their defaults.
    pen_ = Pen{};
    autoWrap_ = true;
    insertMode_ = false;
    originMode_ = false;
    scrollTop_ = 0;
    scrollBottom_ = rows_ - 1;
    main_.saved = SavedState{};
    alternate_.saved = SavedState{};
    cur().pendingWrap = false;
}

void TerminalScreen::setHyperlink(std::string_view uri, std::string_view id) {
    link_ = 0; // a link being recycled below must not count as live for this one
    if (!uri.empty())
        link_ = hyperlinks_.add(uri, id, [this](std::vector<bool>& live) { markLiveHyperlinks(live); });
}

void TerminalScreen::markLiveHyperlinks(std::vector<bool>& live) const {
    auto mark = [&live](const Line& l) {
        for (const Cell& cell : l.cells)
            if (const uint16_t link = cell.link(); link < live.size())
                live[link] = true;
    };
    for (const Buffer* buffer : {&main_, &alternate_})
        for (const Line& l : buffer->lines)
            mark(l);
    for (int i = 0; i < scrollbackCount_; ++i)
        mark(scrollbackLine(i));
}

void TerminalScreen::reset() {
    // Also clears the alternate buffer, then blanks both buffers with default colours and homes
    // both cursors. Scroll-back is kept.
    leaveAlternateScreen(true);
    softReset();
    link_ = 0;
    for (Buffer* buffer : {&main_, &alternate_}) {
        for (auto& l : buffer->lines) {
            l.cells.assign(size_t(columns_), Cell::blank());
            l.wrapped = false;
        }
        buffer->cursor = Cursor{};
    }
    resetTabStops(0);
    lastPrinted_.reset();
    lastGraphic_ = 0;
    selection_.reset();
}

// ---- selection --------------------------------------------------------------------

void TerminalScreen::setSelection(std::optional<SelectionRange> range) {
    if (range) {
        const int lastLine = bufferLineCount() - 1;
        for (CellPosition* p : {&range->start, &range->end}) {
            // Column columns_ is allowed, standing for the position past the last cell, as
            // selectAll uses for its end.
            p->line = std::clamp(p->line, 0, lastLine);
            p->column = std::clamp(p->column, 0, columns_);
        }
    }
    selection_ = range;
}

void TerminalScreen::selectAll() {
    const int top = scrollbackSize();
    // Covers the screen rows only, starting after the scroll-back lines.
    selection_ = SelectionRange{{top, 0}, {top + rows_ - 1, columns_}};
}

std::string TerminalScreen::textOfRange(SelectionRange range) const {
    return selectionText(*this, range);
}

std::optional<SelectionRange> TerminalScreen::wordAt(CellPosition position) const {
    return wordRangeAt(*this, position);
}

size_t TerminalScreen::scrollbackBytes() const {
    // Counts allocated capacity, of the ring and of each line's cells, rather than the number in
    // use; cluster texts are not included.
    size_t bytes = scrollback_.capacity() * sizeof(Line);
    for (const auto& l : scrollback_)
        bytes += l.cells.capacity() * sizeof(Cell);
    return bytes;
}

size_t TerminalScreen::scrollbackCells() const {
    // Counts cells in use, not capacity, across all stored lines.
    size_t cells = 0;
    for (const auto& l : scrollback_)
        cells += l.cells.size();
    return cells;
}

} // namespace corvane::terminal
