/*
 * Reads selections and words out of a screen through its public line accessors only. selectionText
 * walks the lines of a normalized range, turns each cell into UTF-8, and decides line by line
 * whether trailing blanks go and whether a newline follows. wordRangeAt grows a range left and
 * right from one cell under the isWordCharacter rule, crossing rows only where the earlier row
 * soft-wrapped.
 */
#include "terminal/terminal_selection.h"

#include "terminal/terminal_screen.h"
#include "terminal/utf8_decoder.h"

#include <algorithm>

namespace corvane::terminal {

namespace {

// DEC line-drawing characters have no business in a word; neither do these.
bool isWordSeparator(char32_t cp) {
    switch (cp) {
    case ' ':
    case '\t':
    case '"':
    case '\'':
    case '`':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '<':
    case '>':
    case '|':
    case ',':
    case ';':
    case 0x00A0:
    case 0x3000:
        return true;
    default:
        return false;
    }
}

// A wrap pad never belongs to a word; a cluster always does, whatever its base character, since
// only single code points are checked against the separators.
bool isWordCharacter(const Cell& cell) {
    if (cell.isWrapPad())
        return false;
    if (cell.isCluster())
        return true;
    return !isWordSeparator(char32_t(cell.code()));
}

} // namespace

std::string selectionText(const TerminalScreen& screen, SelectionRange range) {
    // Normalizing puts start before end, so the loops below run forwards; a collapsed range or an
    // empty buffer gives an empty string.
    range = range.normalized();
    const int lineCount = screen.bufferLineCount();
    std::string text;
    if (range.isCollapsed() || lineCount == 0)
        return text;
    const int firstLine = std::clamp(range.start.line, 0, lineCount - 1);
    const int lastLine = std::clamp(range.end.line, 0, lineCount - 1);
    for (int index = firstLine; index <= lastLine; ++index) {
        const Line& l = screen.bufferLine(index);
        const int width = int(l.cells.size());
        int from = index == range.start.line ? std::clamp(range.start.column, 0, width) : 0;
        const int to = index == range.end.line ? std::clamp(range.end.column, 0, width) : width;
        // A selection starting on the second half of a wide character takes all of it.
        if (from > 0 && from < width && l.cells[size_t(from)].isWideTail())
            --from;
        std::string piece;
        int keepUpTo = from; // end of the text without trailing blanks
        for (int col = from; col < to; ++col) {
            const Cell& cell = l.cells[size_t(col)];
            if (cell.isWideTail() || cell.isWrapPad())
                continue;
            for (char32_t cp : screen.cellText(cell))
                appendUtf8(piece, cp);
            // keepUpTo is a byte offset into piece, moved past every non-blank cell, so cutting at
            // it drops only the trailing spaces.
            if (cell.code() != ' ')
                keepUpTo = int(piece.size());
        }
        const bool continuesOnNextLine = l.wrapped && index < lastLine;
        // Blanks are dropped only when the line ends hard and the range reaches its end: a fully
        // selected "ab  " gives "ab", while a range that stops inside the blanks keeps them.
        if (!continuesOnNextLine && to == width)
            piece.resize(size_t(keepUpTo)); // trailing blanks of a hard line are not text
        text += piece;
        if (index < lastLine && !l.wrapped)
            text.push_back('\n');
    }
    return text;
}

std::optional<SelectionRange> wordRangeAt(const TerminalScreen& screen, CellPosition position) {
    const int lineCount = screen.bufferLineCount();
    if (position.line < 0 || position.line >= lineCount || position.column < 0 ||
        position.column >= screen.columns())
        return std::nullopt;
    auto cellAt = [&](CellPosition p) -> const Cell& {
        const Line& l = screen.bufferLine(p.line);
        // A column beyond a line's cells reads its last cell, because the position was checked
        // only against the screen width.
        return l.cells[size_t(std::min(p.column, int(l.cells.size()) - 1))];
    };
    // A click on the second half of a wide character counts as a click on its first half.
    if (cellAt(position).isWideTail() && position.column > 0)
        --position.column;
    if (!isWordCharacter(cellAt(position)))
        return std::nullopt;
    // Walk left and right within the logical line (across soft wraps).
    CellPosition start = position;
    while (true) {
        CellPosition previous = start;
        if (previous.column > 0) {
            --previous.column;
        } else if (previous.line > 0 && screen.bufferLine(previous.line - 1).wrapped) {
            --previous.line;
            previous.column = int(screen.bufferLine(previous.line).cells.size()) - 1;
        } else {
            break;
        }
        const Cell& cell = cellAt(previous);
        if (cell.isWideTail()) {
            // A wide tail joins the word only if its first half is a word character; the walk then
            // lands on that first half, so start never points into a tail.
            if (previous.column == 0 || !isWordCharacter(cellAt({previous.line, previous.column - 1})))
                break;
            --previous.column;
        } else if (!isWordCharacter(cell)) {
            break;
        }
        start = previous;
    }
    CellPosition end = position;
    while (true) {
        const Line& l = screen.bufferLine(end.line);
        CellPosition next = end;
        if (next.column + 1 < int(l.cells.size())) {
            ++next.column;
        } else if (l.wrapped && next.line + 1 < lineCount) {
            ++next.line;
            next.column = 0;
        } else {
            break;
        }
        const Cell& cell = cellAt(next);
        // Moving right, a wide tail belongs to the character before it and is taken without a
        // check.
        if (!cell.isWideTail() && !isWordCharacter(cell))
            break;
        end = next;
    }
    // The range ends after the last cell of the word.
    return SelectionRange{start, {end.line, end.column + 1}};
}

} // namespace corvane::terminal
