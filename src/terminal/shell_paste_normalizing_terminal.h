#pragma once

#include "terminal/terminal.h"

#include <string>
#include <string_view>

namespace corvane::terminal {

// Prepares pasted text for a shell (UTF-8 in and out): byte-order marks removed, every
// line ending (CR LF, CR, U+2028, U+2029) made a line feed, every line kept (blank ones
// too), white space after a final backslash removed, blank lines and line feeds at the end
// removed, so that the last line waits at the prompt for Enter. Normalising twice changes
// nothing.
std::string normalizePastedShellText(std::string_view text);

// The normalised text with each line feed replaced by what the Enter key sends.
std::string withEnterLineBreaks(std::string_view normalized, std::string_view enter);

// The session's terminal: pastes, and multi-line text typed in one go, are normalised
// before they reach the shell, their line breaks sent as the Enter key sends them.
class ShellPasteNormalizingTerminal : public Terminal {
public:
    using Terminal::Terminal;

    void paste(std::string_view text) override;
    void textInput(std::string_view text) override;

private:
    std::string_view enterBytes() const;
};

} // namespace corvane::terminal
