// Feeds arbitrary bytes to the terminal engine in arbitrary chunks with resizes, input
// and selection in between, and checks the screen's invariants after every step: the
// cursor inside the screen, every row exactly as wide as the screen, wide characters
// whole, the scroll-back and cluster table within their caps.
#include "terminal/shell_paste_normalizing_terminal.h"

#include "fuzz_check.h"

#include <cstdint>
#include <string_view>

using namespace corvane::terminal;

namespace {

void checkInvariants(const Terminal& terminal) {
    const TerminalScreen& screen = terminal.screen();
    const Cursor& cursor = screen.cursor();
    check(cursor.row >= 0 && cursor.row < screen.rows());
    check(cursor.column >= 0 && cursor.column < screen.columns());
    check(screen.scrollTop() >= 0 && screen.scrollTop() < screen.scrollBottom() + (screen.rows() == 1 ? 1 : 0));
    check(screen.scrollBottom() < screen.rows());
    check(screen.scrollbackSize() <= TerminalScreen::kScrollbackLines);
    check(screen.clusters().size() <= ClusterTable::kMaxClusters);
    for (int row = 0; row < screen.rows(); ++row) {
        const auto& cells = screen.screenLine(row).cells;
        check(int(cells.size()) == screen.columns());
        for (size_t c = 0; c < cells.size(); ++c) {
            if (cells[c].isWide())
                check(c + 1 < cells.size() && cells[c + 1].isWideTail());
            if (cells[c].isWideTail())
                check(c > 0 && cells[c - 1].isWide());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    ShellPasteNormalizingTerminal terminal(1 + data[0] % 100, 1 + data[1] % 40);
    terminal.onOutput = [](std::string_view) {};
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    // Control bytes 0xF8..0xFF at chunk starts steer the harness: resize, select, type.
    while (!rest.empty()) {
        const uint8_t steer = uint8_t(rest[0]);
        if (steer >= 0xF8 && rest.size() >= 3) {
            const uint8_t a = uint8_t(rest[1]);
            const uint8_t b = uint8_t(rest[2]);
            switch (steer) {
            case 0xF8:
                terminal.resize(1 + a % 120, 1 + b % 50);
                break;
            case 0xF9: {
                const int lines = terminal.screen().bufferLineCount();
                const SelectionRange range{{a % lines, b % (terminal.columns() + 1)}, {b % lines, a % (terminal.columns() + 1)}};
                terminal.screen().setSelection(range);
                (void)terminal.screen().selectedText();
                (void)terminal.screen().wordAt({a % lines, b % terminal.columns()});
                break;
            }
            case 0xFA:
                terminal.screen().selectAll();
                (void)terminal.screen().selectedText();
                break;
            case 0xFB:
                terminal.mouseInput({MouseButton(a % 6), MouseAction(b % 3), a, b, unsigned(a >> 5)});
                (void)terminal.wheelInput(int(a % 7) - 3, a, b, 0);
                break;
            case 0xFC:
                terminal.keyInput(TerminalKey(a % 26), b % 8);
                terminal.characterInput(char32_t(a), b % 8);
                break;
            case 0xFD:
                terminal.paste(rest.substr(3, a % 64));
                break;
            default:
                break;
            }
            rest.remove_prefix(3);
            checkInvariants(terminal);
            continue;
        }
        // An ordinary chunk runs to the next steering byte (or at most 257 bytes).
        size_t length = 1;
        while (length < rest.size() && length < 257 && uint8_t(rest[length]) < 0xF8)
            ++length;
        terminal.write(rest.substr(0, length));
        rest.remove_prefix(length);
        checkInvariants(terminal);
    }
    return 0;
}
