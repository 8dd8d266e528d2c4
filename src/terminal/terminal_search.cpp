/*
 * Turns the buffer into searchable text. appendLine flattens one row's cells into code points,
 * LogicalLine::read chains the rows that soft wraps join, and findAll scans each logical line in
 * turn. Each code point appended carries the start and end cell of the cell it came from, so a
 * match found by index in the text maps straight back to a cell range.
 */
#include "terminal/terminal_search.h"

#include <algorithm>
#include <utf8proc.h>

namespace corvane::terminal {

namespace {

// Case-insensitive matching comes from lower-casing the text and the query with this same
// function; code points are compared one for one, so a lower-case form is always a single code
// point.
char32_t folded(char32_t codePoint, bool caseSensitive) {
    return caseSensitive ? codePoint : char32_t(utf8proc_tolower(utf8proc_int32_t(codePoint)));
}

// Appends the cells of buffer line `lineIndex` to `out`.
void appendLine(const TerminalScreen& screen, int lineIndex, bool caseSensitive, LogicalLine& out) {
    const Line& line = screen.bufferLine(lineIndex);
    const int width = std::min(screen.columns(), int(line.cells.size()));
    for (int column = 0; column < width; ++column) {
        const Cell& cell = line.cells[size_t(column)];
        // Wide tails and wrap pads add no character: a wide character gives one code point, and
        // the pad at a wrapped row's end gives none.
        if (cell.isWideTail() || cell.isWrapPad())
            continue;
        const CellPosition start{lineIndex, column};
        const CellPosition end{lineIndex, std::min(width, column + (cell.isWide() ? 2 : 1))};
        if (!cell.isCluster()) {
            out.text.push_back(folded(char32_t(cell.code()), caseSensitive));
            out.starts.push_back(start);
            out.ends.push_back(end);
            continue;
        }
        for (char32_t codePoint : screen.cellText(cell)) {
            out.text.push_back(folded(codePoint, caseSensitive));
            out.starts.push_back(start);
            out.ends.push_back(end);
        }
    }
}

} // namespace

// Example: rows 3 and 4 wrapped and row 5 not; read(3) appends rows 3, 4 and 5 and returns 5, so
// the caller continues at row 6.
int LogicalLine::read(const TerminalScreen& screen, int first, bool caseSensitive) {
    text.clear();
    starts.clear();
    ends.clear();
    const int lineCount = screen.bufferLineCount();
    int last = first;
    appendLine(screen, last, caseSensitive, *this);
    while (screen.bufferLine(last).wrapped && last + 1 < lineCount)
        appendLine(screen, ++last, caseSensitive, *this);
    return last;
}

int LogicalLine::startOf(const TerminalScreen& screen, int line) {
    while (line > 0 && screen.bufferLine(line - 1).wrapped)
        --line;
    return line;
}

std::vector<SelectionRange> TerminalSearch::findAll(const TerminalScreen& screen, std::u32string_view query,
                                                    bool caseSensitive) {
    std::vector<SelectionRange> matches;
    if (query.empty())
        return matches;
    std::u32string needle(query);
    for (char32_t& codePoint : needle)
        codePoint = folded(codePoint, caseSensitive);

    LogicalLine logical;
    const int lineCount = screen.bufferLineCount();
    for (int first = 0; first < lineCount;) {
        const int last = logical.read(screen, first, caseSensitive);
        // The next search starts where the last match ended, so matches never overlap: "aa" in
        // "aaa" is found once, at 0.
        for (size_t at = logical.text.find(needle); at != std::u32string::npos;
             at = logical.text.find(needle, at + needle.size()))
            matches.push_back({logical.starts[at], logical.ends[at + needle.size() - 1]});
        first = last + 1;
    }
    return matches;
}

} // namespace corvane::terminal
