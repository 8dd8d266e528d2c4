#pragma once

#include "terminal/terminal_cell.h"

#include <optional>
#include <string>

namespace corvane::terminal {

class TerminalScreen;

// Reading a selection out of a screen's buffer (scroll-back and screen), through the
// screen's public view of its lines only.

// The text of the cells in `range` (either direction): soft-wrapped lines join, hard
// line ends become '\n', trailing blanks of a hard line are dropped, a range starting on
// the second half of a wide character takes all of it.
std::string selectionText(const TerminalScreen& screen, SelectionRange range);

// The word under a cell, across soft wraps, as a range ending after its last character;
// nullopt on a blank, a separator or a position outside the buffer.
std::optional<SelectionRange> wordRangeAt(const TerminalScreen& screen, CellPosition position);

} // namespace corvane::terminal
