#pragma once

#include "terminal/terminal_cell.h"
#include "terminal/terminal_hyperlinks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::terminal {

// Number of cells a code point takes: 0 (combining, joins the previous cell), 1 or 2.
int codePointWidth(char32_t codePoint);

// The graphic rendition new characters are written with.
struct Pen {
    uint8_t attributes = 0;
    CellColor fg;
    CellColor bg;
    bool operator==(const Pen&) const = default;
};

struct Cursor {
    int row = 0;
    int column = 0;
    // Set after writing into the last column with auto-wrap on: the next printable
    // character first moves to the start of the next line.
    bool pendingWrap = false;
};

// Grapheme clusters (a base character with combining marks, emoji sequences) that do
// not fit in one code point. A cluster grows one code point at a time, so each is known
// by the cell content it grew from and the code point added; each distinct cluster is
// stored once. The table is capped so that hostile output cannot grow it without bound.
class ClusterTable {
public:
    static constexpr size_t kMaxClusters = 1 << 16;
    static constexpr size_t kMaxClusterLength = 32;

    // Id of the cluster made of `text` (the content of cell code `from`) followed by
    // `added`; nullopt when the table is full or the cluster too long.
    std::optional<uint32_t> extend(uint32_t from, std::u32string_view text, char32_t added);
    const std::u32string& get(uint32_t id) const { return clusters_[id]; }
    size_t size() const { return clusters_.size(); }

private:
    std::vector<std::u32string> clusters_;
    std::unordered_map<uint64_t, uint32_t> ids_;
};

// The character grid: main screen with scroll-back, alternate screen, cursor, pen,
// scroll region, tab stops, re-flow on resize (terminal_reflow.cpp) and the selection
// (reading it out: terminal_selection.h). Knows nothing of escape sequences; the Terminal
// drives it.
class TerminalScreen {
public:
    // Lines kept above the screen: this many unless setScrollbackLimit() says otherwise.
    static constexpr int kDefaultScrollbackLines = 1000;
    static constexpr int kMaxScrollbackLines = 100000;
    static constexpr int kMaxColumns = 2048;
    static constexpr int kMaxRows = 1024;

    TerminalScreen(int columns, int rows);

    int columns() const { return columns_; }
    int rows() const { return rows_; }

    // ---- content -------------------------------------------------------------------
    const Line& screenLine(int row) const { return active_->lines[size_t(row)]; }
    int scrollbackSize() const { return active_ == &main_ ? scrollbackCount_ : 0; }
    // Lines of the whole buffer: scroll-back first, then the screen.
    int bufferLineCount() const { return scrollbackSize() + rows_; }
    const Line& bufferLine(int line) const;
    // The text shown by one cell: its code point or its whole cluster; empty for the
    // second half of a wide character.
    std::u32string cellText(const Cell& cell) const;
    // The screen rows as text, trailing blanks dropped (handy for tests and debugging).
    std::string screenText(int row) const;
    const ClusterTable& clusters() const { return clusters_; }

    // ---- cursor and pen ------------------------------------------------------------
    const Cursor& cursor() const { return active_->cursor; }
    // The rendition new characters are written with (and erased cells take the background of).
    const Pen& pen() const { return pen_; }
    void setPen(const Pen& pen) { pen_ = pen; }
    // The hyperlink characters are written under (OSC 8), kept apart from the pen: SGR does
    // not end it. An empty URI ends it; so does a full link table.
    void setHyperlink(std::string_view uri, std::string_view id);
    uint16_t hyperlink() const { return link_; }
    const HyperlinkTable& hyperlinks() const { return hyperlinks_; }

    // ---- modes that change how text is written --------------------------------------
    // Auto-wrap (DECAWM): a character written past the last column continues on the next
    // line; off, it overwrites the last column.
    bool isAutoWrapOn() const { return autoWrap_; }
    void setAutoWrap(bool on) { autoWrap_ = on; }
    // Insert mode (IRM): characters written push the rest of the line right.
    bool isInsertModeOn() const { return insertMode_; }
    void setInsertMode(bool on) { insertMode_ = on; }
    // Origin mode (DECOM): cursor rows count from the top margin and stay inside the
    // scroll region. Switching it does not move the cursor.
    bool isOriginModeOn() const { return originMode_; }
    void setOriginMode(bool on) { originMode_ = on; }

    int scrollTop() const { return scrollTop_; }
    int scrollBottom() const { return scrollBottom_; }

    // ---- writing -------------------------------------------------------------------
    void printAscii(const char* text, size_t length);
    void print(char32_t codePoint);
    // Prints a run of printable code points (no controls, all valid).
    void print(const char32_t* text, size_t length);
    // Repeats the graphic character printed last (REP), unless the run of text it ended
    // was interrupted since.
    void repeatLastCharacter(int count);
    // Forgets the cell that a following combining mark would join.
    void endGraphemeCluster() { lastPrinted_.reset(); }
    // Ends the run of text (a control or an escape sequence came): nothing joins the last
    // cell and REP has nothing to repeat.
    void endTextRun() {
        lastPrinted_.reset();
        lastGraphic_ = 0;
    }

    // ---- cursor movement (all clamp to the screen, origin mode applied where the VT
    // rules say so) ---------------------------------------------------------------------
    void moveCursorTo(int row, int column); // CUP: origin mode aware, 0-based
    void setCursorRow(int row);             // VPA
    void setCursorColumn(int column);       // CHA, HPA
    void cursorUp(int count);               // CUU: stops at the top margin when inside
    void cursorDown(int count);
    void cursorForward(int count);
    void cursorBackward(int count);
    void carriageReturn();
    void backspace();
    void lineFeed(); // IND
    void reverseIndex();
    void tab(int count);
    void backTab(int count);

    // ---- editing -------------------------------------------------------------------
    void eraseInDisplay(int mode);
    void eraseInLine(int mode);
    void eraseCharacters(int count);
    void insertCharacters(int count);
    void deleteCharacters(int count);
    void insertLines(int count);
    void deleteLines(int count);
    void scrollUp(int count);
    void scrollDown(int count);
    void setScrollRegion(int top, int bottom); // 0-based inclusive; homes the cursor
    void fillWithE();                          // DECALN
    void clearScrollback();
    int scrollbackLimit() const { return scrollbackLimit_; }
    // Keeps at most `lines` lines (clamped to 0..kMaxScrollbackLines); a lower limit drops
    // the oldest lines at once.
    void setScrollbackLimit(int lines);

    // ---- tab stops -----------------------------------------------------------------
    void setTabStop();
    void clearTabStop();
    void clearAllTabStops();

    // ---- cursor save / buffers -----------------------------------------------------
    // What DECSC saves: position, pen, origin mode, auto-wrap mode, charsets.
    struct SavedState {
        Cursor cursor;
        Pen pen;
        bool originMode = false;
        bool autoWrap = true;
        uint8_t charsets = 0; // opaque to the screen; owned by the Terminal
    };
    void saveCursor(uint8_t charsets);
    // Returns the charset state saved with the cursor.
    uint8_t restoreCursor();
    bool isAlternateScreen() const { return active_ == &alternate_; }
    void enterAlternateScreen(bool clear);
    void leaveAlternateScreen(bool clearFirst);

    // Full reset (RIS): both screens cleared, modes and pen reset. Scroll-back stays.
    void reset();
    // Soft reset (DECSTR).
    void softReset();

    // ---- size ----------------------------------------------------------------------
    // Changes the size. On the main screen a change of width re-wraps soft-wrapped lines
    // of the screen and the scroll-back; the cursor stays on its character. The
    // alternate screen is cut or padded.
    void resize(int columns, int rows);

    // ---- selection -----------------------------------------------------------------
    const std::optional<SelectionRange>& selection() const { return selection_; }
    void setSelection(std::optional<SelectionRange> range);
    void clearSelection() { selection_.reset(); }
    // Everything from the first column of the screen's top line to the end of its last.
    void selectAll();
    std::string textOfRange(SelectionRange range) const;
    std::string selectedText() const { return selection_ ? textOfRange(*selection_) : std::string(); }
    // The word under a cell, as a range ending after its last character; nullopt on a
    // blank or a separator.
    std::optional<SelectionRange> wordAt(CellPosition position) const;

    // How many lines have ever entered the scroll-back (a view keeps its place with it).
    uint64_t scrollbackPushCount() const { return scrollbackPushCount_; }

    // Bytes held by the scroll-back and the number of cells it holds (for the memory figure).
    size_t scrollbackBytes() const;
    size_t scrollbackCells() const;

private:
    struct Buffer {
        std::vector<Line> lines;
        Cursor cursor;
        SavedState saved;
    };

    Cursor& cur() { return active_->cursor; }
    Line& line(int row) { return active_->lines[size_t(row)]; }
    Line blankLine() const;
    void wrapToNextLine();
    void index();
    void scrollRegionUp(int top, int bottom, int count);
    void scrollRegionDown(int top, int bottom, int count);
    void pushScrollback(Line& line);
    Line& scrollbackLine(int index);
    const Line& scrollbackLine(int index) const;
    void eraseCells(int row, int from, int to);
    void repairWideAt(Line& line, int column);
    void insertBlanks(Line& line, int column, int count);
    void appendToCluster(int row, int column, char32_t codePoint);
    // Writes a character (or, as its code, a cluster) of `width` cells at the cursor.
    void printWide(char32_t codePoint, int width);
    void widenToFlag();
    void reflowMain(int newColumns, int newRows);
    void resizeAlternate(int newColumns, int newRows);
    void resetTabStops(int fromColumn);
    uint32_t penGlyphBits() const { return uint32_t(pen_.attributes) << Cell::kAttributeShift; }
    // A cell of `glyph` (code and layout flags) written with the pen and the hyperlink.
    Cell penCell(uint32_t glyph) const { return Cell::make(glyph | penGlyphBits(), pen_.fg, pen_.bg, link_); }
    void markLiveHyperlinks(std::vector<bool>& live) const;
    // Width and grapheme class of a code point (see the table in the source).
    uint8_t propertiesOf(char32_t codePoint) const;

    // The table of widths and grapheme classes, built with the first screen rather than
    // mid-stream.
    const uint8_t* propertyTable_;
    int columns_;
    int rows_;
    Pen pen_;
    uint16_t link_ = 0;
    HyperlinkTable hyperlinks_;
    bool autoWrap_ = true;
    bool insertMode_ = false;
    bool originMode_ = false;
    Buffer main_;
    Buffer alternate_;
    Buffer* active_ = &main_;
    int scrollTop_ = 0;
    int scrollBottom_ = 0;
    std::vector<bool> tabStops_;

    // Scroll-back ring: the oldest line is at scrollbackStart_.
    int scrollbackLimit_ = kDefaultScrollbackLines;
    std::vector<Line> scrollback_;
    int scrollbackStart_ = 0;
    int scrollbackCount_ = 0;
    uint64_t scrollbackPushCount_ = 0;

    ClusterTable clusters_;
    struct ClusterCacheEntry {
        uint32_t code;
        char32_t added;
        uint32_t result;
        bool valid = false;
    };
    static constexpr uint32_t kClusterCacheSize = 4096;
    std::vector<ClusterCacheEntry> clusterCache_ = std::vector<ClusterCacheEntry>(kClusterCacheSize);
    // Cell of the last printed character (for combining marks) and the state of the
    // grapheme cluster rules after it.
    struct LastPrinted {
        int row;
        int column;
        char32_t codePoint;
        int32_t graphemeState;
    };
    std::optional<LastPrinted> lastPrinted_;
    char32_t lastGraphic_ = 0;

    std::optional<SelectionRange> selection_;
};

} // namespace corvane::terminal
