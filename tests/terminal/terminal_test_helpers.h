/*
 * Wraps a Terminal so that every byte it sends back is appended to `output`, with shorthands for
 * reading rows, cells and the cursor, and names parameterized tests after each case's `name`.
 */
#pragma once

#include "terminal/terminal.h"

#include <cctype>
#include <string>
#include <vector>

namespace corvane::terminal::testing {

// A terminal with its output captured.
struct CapturingTerminal {
    explicit CapturingTerminal(int columns = 10, int rows = 5) : terminal(columns, rows) {
        // The callback holds `this`, so the object must stay where it was built; a copy or move
        // would still feed the first object's `output`.
        terminal.onOutput = [this](std::string_view bytes) { output += bytes; };
    }
    Terminal terminal;
    std::string output;

    TerminalScreen& screen() { return terminal.screen(); }
    std::string row(int r) { return terminal.screen().screenText(r); }
    // All screen rows, trailing blanks dropped, joined with '|'.
    std::string rows() {
        std::string all;
        for (int r = 0; r < terminal.rows(); ++r) {
            if (r)
                all += '|';
            all += row(r);
        }
        return all;
    }
    const Cell& cell(int r, int c) { return terminal.screen().screenLine(r).cells[size_t(c)]; }
    std::pair<int, int> cursor() {
        const auto& c = terminal.screen().cursor();
        return {c.row, c.column};
    }
};

// Test names for tables whose rows carry a `name`.
struct CaseName {
    // Every character other than a letter or digit becomes '_', so "two on one row" names the test
    // two_on_one_row.
    template <class ParamInfo> std::string operator()(const ParamInfo& paramInfo) const {
        std::string name;
        for (char ch : std::string(paramInfo.param.name))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    }
};

} // namespace corvane::terminal::testing
