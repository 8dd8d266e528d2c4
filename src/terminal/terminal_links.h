#pragma once

#include "terminal/terminal_screen.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::terminal {

// A link found in the output: its address and the cells it covers.
struct TerminalLink {
    std::string url; // UTF-8
    SelectionRange range;
    bool operator==(const TerminalLink&) const = default;
};

// Addresses written in the output: http://, https://, ftp:// and mailto: ones, starting at
// a word boundary and running to the first blank, quote or angle bracket. Punctuation
// that ends a sentence (". , ; : ! ?") is not part of one, nor is a closing bracket
// without its opening one inside the address.
class TerminalLinks {
public:
    // [start, end) offsets of every address in `text`.
    static std::vector<std::pair<size_t, size_t>> find(std::u32string_view text);
    // The link covering a cell: the hyperlink the program attached to it (OSC 8), else the
    // address read over the whole logical line the cell is on.
    static std::optional<TerminalLink> at(const TerminalScreen& screen, CellPosition cell);
    // Whether an address may be opened on this machine: http, https and ftp with a host,
    // and mailto. Anything else (file:, javascript:, data:, ...) names something that is
    // not the server's to choose here.
    static bool isSafeToOpen(std::string_view url);
};

} // namespace corvane::terminal
