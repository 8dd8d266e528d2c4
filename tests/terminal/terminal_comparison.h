#pragma once
// Output fed in different pieces must leave a terminal in the same state: the parser has
// fast paths for whole runs of text, whole control sequences and whole UTF-8 characters,
// and the byte-by-byte path must agree with them. Shared by the tests and the fuzzer.
#include "terminal/terminal.h"
#include "terminal/utf8_decoder.h"

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

namespace corvane::terminal::testing {

// How a stream is cut into the pieces handed to Terminal::write.
enum class Pieces {
    Whole,      // one write
    ByteByByte, // one write per byte
    RandomCuts, // writes of 1 to 32 bytes, the cuts drawn from a seed
};

inline const char* piecesName(Pieces pieces) {
    switch (pieces) {
    case Pieces::Whole:
        return "whole";
    case Pieces::ByteByByte:
        return "byte by byte";
    case Pieces::RandomCuts:
        return "at random cuts";
    }
    return "";
}

// Writes `bytes` to `terminal` in pieces; `cuts` draws the random cuts (and carries on from
// one call to the next, so that a whole run is reproducible from its seed).
inline void writeInPieces(Terminal& terminal, std::string_view bytes, Pieces pieces, std::mt19937& cuts) {
    switch (pieces) {
    case Pieces::Whole:
        terminal.write(bytes);
        return;
    case Pieces::ByteByByte:
        for (size_t i = 0; i < bytes.size(); ++i)
            terminal.write(bytes.substr(i, 1));
        return;
    case Pieces::RandomCuts:
        while (!bytes.empty()) {
            const size_t length = std::uniform_int_distribution<size_t>(1, 32)(cuts);
            terminal.write(bytes.substr(0, length));
            bytes.remove_prefix(std::min(length, bytes.size()));
        }
        return;
    }
}

namespace detail {

inline bool sameCell(const TerminalScreen& x, const Cell& p, const TerminalScreen& y, const Cell& q) {
    if (p.fg != q.fg || p.bg != q.bg)
        return false;
    if (!p.isCluster() && !q.isCluster())
        return p.glyph == q.glyph;
    // Clusters are compared by their text: an id only says where the table keeps it.
    constexpr uint32_t kFlagsAndAttributes = ~Cell::kCodeMask;
    return (p.glyph & kFlagsAndAttributes) == (q.glyph & kFlagsAndAttributes) &&
           x.cellText(p) == y.cellText(q);
}

inline std::string describeCell(const TerminalScreen& screen, const Cell& cell) {
    return "'" + encodeUtf8(screen.cellText(cell)) + "' glyph " + std::to_string(cell.glyph) + " fg " +
           std::to_string(cell.fg.bits()) + " bg " + std::to_string(cell.bg.bits());
}

inline std::string lineDifference(const TerminalScreen& x, const Line& a, const TerminalScreen& y,
                                  const Line& b, const std::string& where) {
    if (a.wrapped != b.wrapped)
        return where + ": soft wrap " + std::to_string(a.wrapped) + " vs " + std::to_string(b.wrapped);
    if (a.cells.size() != b.cells.size())
        return where + ": " + std::to_string(a.cells.size()) + " vs " + std::to_string(b.cells.size()) +
               " cells";
    for (size_t column = 0; column < a.cells.size(); ++column) {
        if (!sameCell(x, a.cells[column], y, b.cells[column]))
            return where + " column " + std::to_string(column) + ": " + describeCell(x, a.cells[column]) +
                   " vs " + describeCell(y, b.cells[column]);
    }
    return {};
}

} // namespace detail

// The first difference between what two terminals show and would answer, described; empty
// when they agree. Compared: the size, the cursor (with its pending wrap), which screen is
// shown, the scroll region, the pen, the modes, the title, and every cell and soft wrap of
// the screen and, with `withScrollback`, of the scroll-back.
inline std::string firstDifference(const Terminal& a, const Terminal& b, bool withScrollback = true) {
    const TerminalScreen& x = a.screen();
    const TerminalScreen& y = b.screen();
    auto pair = [](auto p, auto q) { return std::to_string(p) + " vs " + std::to_string(q); };
    if (x.columns() != y.columns() || x.rows() != y.rows())
        return "size: " + pair(x.columns(), y.columns()) + " columns, " + pair(x.rows(), y.rows()) + " rows";
    const Cursor& c = x.cursor();
    const Cursor& d = y.cursor();
    if (c.row != d.row || c.column != d.column || c.pendingWrap != d.pendingWrap)
        return "cursor: row " + pair(c.row, d.row) + ", column " + pair(c.column, d.column) +
               ", pending wrap " + pair(c.pendingWrap, d.pendingWrap);
    if (x.isAlternateScreen() != y.isAlternateScreen())
        return "alternate screen: " + pair(x.isAlternateScreen(), y.isAlternateScreen());
    if (x.scrollTop() != y.scrollTop() || x.scrollBottom() != y.scrollBottom())
        return "scroll region: top " + pair(x.scrollTop(), y.scrollTop()) + ", bottom " +
               pair(x.scrollBottom(), y.scrollBottom());
    if (!(x.pen() == y.pen()))
        return "pen";
    if (x.isAutoWrapOn() != y.isAutoWrapOn() || x.isInsertModeOn() != y.isInsertModeOn() ||
        x.isOriginModeOn() != y.isOriginModeOn() || !(a.modes() == b.modes()))
        return "modes";
    if (a.title() != b.title() || a.iconName() != b.iconName())
        return "title: '" + a.title() + "' vs '" + b.title() + "'";
    for (int row = 0; row < x.rows(); ++row) {
        const std::string difference = detail::lineDifference(x, x.screenLine(row), y, y.screenLine(row),
                                                              "screen row " + std::to_string(row));
        if (!difference.empty())
            return difference;
    }
    if (!withScrollback)
        return {};
    if (x.scrollbackSize() != y.scrollbackSize())
        return "scroll-back lines: " + pair(x.scrollbackSize(), y.scrollbackSize());
    for (int line = 0; line < x.scrollbackSize(); ++line) {
        const std::string difference = detail::lineDifference(x, x.bufferLine(line), y, y.bufferLine(line),
                                                              "scroll-back line " + std::to_string(line));
        if (!difference.empty())
            return difference;
    }
    return {};
}

} // namespace corvane::terminal::testing
