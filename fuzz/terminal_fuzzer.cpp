// Feeds arbitrary bytes to the terminal engine in arbitrary chunks with resizes, input
// and selection in between, and checks the screen's invariants after every step: the
// cursor inside the screen, every row exactly as wide as the screen, wide characters
// whole, the scroll-back and cluster table within their caps. Every chunk is fed three
// ways — whole, byte by byte and at random cuts drawn from the input — and the three
// terminals must agree after every step (screen and cursor) and at the end (scroll-back
// and the bytes sent to the host too).
#include "fuzz_check.h"
#include "terminal/shell_paste_normalizing_terminal.h"
#include "terminal_comparison.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

using namespace corvane::terminal;
using corvane::terminal::testing::firstDifference;
using corvane::terminal::testing::Pieces;
using corvane::terminal::testing::writeInPieces;

namespace {

void checkInvariants(const Terminal& terminal) {
    const TerminalScreen& screen = terminal.screen();
    const Cursor& cursor = screen.cursor();
    check(cursor.row >= 0 && cursor.row < screen.rows());
    check(cursor.column >= 0 && cursor.column < screen.columns());
    check(screen.scrollTop() >= 0 &&
          screen.scrollTop() < screen.scrollBottom() + (screen.rows() == 1 ? 1 : 0));
    check(screen.scrollBottom() < screen.rows());
    check(screen.scrollbackSize() <= screen.scrollbackLimit());
    check(screen.clusters().size() <= ClusterTable::kMaxClusters);
    check(screen.hyperlinks().size() <= HyperlinkTable::kMaxLinks);
    for (int row = 0; row < screen.rows(); ++row) {
        const auto& cells = screen.screenLine(row).cells;
        check(int(cells.size()) == screen.columns());
        for (size_t c = 0; c < cells.size(); ++c) {
            if (cells[c].isWide())
                check(c + 1 < cells.size() && cells[c + 1].isWideTail());
            if (cells[c].isWideTail())
                check(c > 0 && cells[c - 1].isWide());
            // A link index on screen always names a link still in the table.
            if (cells[c].link() != 0)
                check(screen.hyperlinks().get(cells[c].link()) != nullptr);
        }
    }
}

// Aborts with the difference when the terminals fed in other pieces differ from the first.
void checkSame(const std::array<ShellPasteNormalizingTerminal*, 3>& terminals, bool withScrollback) {
    for (size_t i = 1; i < terminals.size(); ++i) {
        const std::string difference = firstDifference(*terminals[0], *terminals[i], withScrollback);
        if (!difference.empty()) {
            std::fprintf(stderr, "fed in pieces (%zu), the terminal differs: %s\n", i, difference.c_str());
            check(difference.empty());
        }
    }
}

// FNV-1a of the input: the seed of its random cuts, so that a crash reproduces.
uint32_t seedOf(const uint8_t* data, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const int columns = 1 + data[0] % 100;
    const int rows = 1 + data[1] % 40;
    ShellPasteNormalizingTerminal whole(columns, rows);
    ShellPasteNormalizingTerminal byteByByte(columns, rows);
    ShellPasteNormalizingTerminal randomCuts(columns, rows);
    const std::array<ShellPasteNormalizingTerminal*, 3> terminals{&whole, &byteByByte, &randomCuts};
    constexpr Pieces kPieces[] = {Pieces::Whole, Pieces::ByteByByte, Pieces::RandomCuts};
    std::array<std::string, 3> sent;
    for (size_t i = 0; i < terminals.size(); ++i)
        terminals[i]->onOutput = [&sent, i](std::string_view bytes) { sent[i] += bytes; };
    std::mt19937 cuts(seedOf(data, size));
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    // Control bytes 0xF8..0xFF at chunk starts steer the harness: resize, select, type.
    while (!rest.empty()) {
        const uint8_t steer = uint8_t(rest[0]);
        if (steer >= 0xF8 && rest.size() >= 3) {
            const uint8_t a = uint8_t(rest[1]);
            const uint8_t b = uint8_t(rest[2]);
            for (ShellPasteNormalizingTerminal* terminal : terminals) {
                switch (steer) {
                case 0xF8:
                    terminal->resize(1 + a % 120, 1 + b % 50);
                    break;
                case 0xF9: {
                    const int lines = terminal->screen().bufferLineCount();
                    const SelectionRange range{{a % lines, b % (terminal->columns() + 1)},
                                               {b % lines, a % (terminal->columns() + 1)}};
                    terminal->screen().setSelection(range);
                    (void)terminal->screen().selectedText();
                    (void)terminal->screen().wordAt({a % lines, b % terminal->columns()});
                    break;
                }
                case 0xFA:
                    terminal->screen().selectAll();
                    (void)terminal->screen().selectedText();
                    break;
                case 0xFB:
                    terminal->mouseInput({MouseButton(a % 6), MouseAction(b % 3), a, b, unsigned(a >> 5)});
                    (void)terminal->wheelInput(int(a % 7) - 3, a, b, 0);
                    break;
                case 0xFC:
                    terminal->keyInput(TerminalKey(a % 26), b % 8);
                    terminal->characterInput(char32_t(a), b % 8);
                    break;
                case 0xFD:
                    terminal->paste(rest.substr(3, a % 64));
                    break;
                default:
                    break;
                }
            }
            rest.remove_prefix(3);
            checkInvariants(whole);
            checkSame(terminals, false);
            continue;
        }
        // An ordinary chunk runs to the next steering byte (or at most 257 bytes).
        size_t length = 1;
        while (length < rest.size() && length < 257 && uint8_t(rest[length]) < 0xF8)
            ++length;
        for (size_t i = 0; i < terminals.size(); ++i)
            writeInPieces(*terminals[i], rest.substr(0, length), kPieces[i], cuts);
        rest.remove_prefix(length);
        checkInvariants(whole);
        checkSame(terminals, false);
    }
    checkSame(terminals, true);
    check(sent[1] == sent[0]);
    check(sent[2] == sent[0]);
    check(whole.screen().selection() == byteByByte.screen().selection());
    check(whole.screen().selection() == randomCuts.screen().selection());
    return 0;
}
