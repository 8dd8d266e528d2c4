#pragma once

#include "terminal/terminal_screen.h"

#include <string>
#include <string_view>
#include <vector>

namespace corvane::terminal {

// The text of one logical line (a row and the rows its soft wraps continue onto) and, for
// each of its characters, the cell it starts in and the cell just after it. Wide
// characters are one character; a cluster is as many as it has code points.
struct LogicalLine {
    std::u32string text;
    std::vector<CellPosition> starts;
    std::vector<CellPosition> ends;

    // Reads the logical line that starts at buffer line `first`, lower-cased unless
    // `caseSensitive`; returns its last buffer line.
    int read(const TerminalScreen& screen, int first, bool caseSensitive = true);
    // The first buffer line of the logical line that holds `line`.
    static int startOf(const TerminalScreen& screen, int line);
};

// Finds text in the scroll-back and on the screen. The buffer is read as logical lines: a
// line that wrapped at the right margin and its continuation are one line, so a match may
// run from the end of one row onto the next. Each character of the query matches one
// character of the text, whatever its width: a wide character is one character though it
// takes two cells; a cluster (a base with combining marks) is as many characters as it
// has code points.
class TerminalSearch {
public:
    // Every match of `query`, in reading order, not overlapping. A match's range starts at
    // its first cell and ends after its last (a range may end at a row's last column + 1).
    // An empty query finds nothing.
    static std::vector<SelectionRange> findAll(const TerminalScreen& screen, std::u32string_view query,
                                               bool caseSensitive);
};

} // namespace corvane::terminal
