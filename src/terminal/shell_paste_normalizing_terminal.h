#pragma once

#include "terminal/terminal.h"

#include <string>
#include <string_view>

namespace corvane::terminal {

// Prepares pasted text for a shell (UTF-8 in and out): byte-order marks removed, every
// line ending (CR LF, CR, U+2028, U+2029) made a line feed, blank lines dropped,
// white space after a final backslash removed, no line feed at the end, so that the last
// line waits at the prompt for Enter. Normalising twice changes nothing.
std::string normalizePastedShellText(std::string_view text);

// The session's terminal: pastes, and multi-line text typed in one go, are normalised
// before they reach the shell.
class ShellPasteNormalizingTerminal : public Terminal {
public:
    using Terminal::Terminal;

    void paste(std::string_view text) override;
    void textInput(std::string_view text) override;
};

} // namespace corvane::terminal
