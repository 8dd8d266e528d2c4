#pragma once

#include "terminal/terminal_screen.h"

#include <string>
#include <string_view>
#include <vector>

namespace corvane::terminal {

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
