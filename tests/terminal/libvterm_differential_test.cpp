// Differential test: generated sequences from the families both engines implement are
// fed to this engine and to libvterm (used here only as a reference), and the screens
// are compared cell by cell: text, width, attributes, colours, and the cursor. The whole
// stream is then fed again whole, byte by byte and at random cuts, and each of those must
// end exactly as the step-by-step feed did: the parser's fast paths (runs of text, whole
// control sequences, whole UTF-8 characters) must agree with its byte-by-byte path.
//
// Deliberate differences, kept out of the generated families:
//  - Combining marks: libvterm keeps at most 6 code points per cell and has no grapheme
//    rules; this engine clusters by the Unicode rules. Only single marks are generated.
//  - Dim (SGR 2) and invisible (SGR 8) are not kept by libvterm's screen cells.
//  - Erasing in libvterm leaves cells with no character (0) and the pen's foreground;
//    here they hold a space and the default foreground, which shows the same. Blank
//    cells are compared by background only.
//  - Wide characters are left out: where one is cut in half (overwritten, erased,
//    shifted by insert or delete), libvterm keeps the other half and shows U+FFFD or a
//    stale width, while this engine blanks the whole character; and after a wide
//    character in the last two columns libvterm reports the cursor on its first half.
//    Wide characters have their own unit tests.
#include "terminal_comparison.h"
#include "terminal_test_helpers.h"

extern "C" {
#include <vterm.h>
}

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace corvane::terminal::testing {
namespace {

constexpr int kColumns = 20;
constexpr int kRows = 8;

std::string escaped(const std::string& bytes) {
    std::ostringstream out;
    for (unsigned char c : bytes) {
        if (c == 0x1b)
            out << "\\e";
        else if (c < 0x20 || c >= 0x7f)
            out << "\\x" << std::hex << int(c) << std::dec;
        else
            out << c;
    }
    return out.str();
}

class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    std::string sequence(int operations) {
        std::string out;
        for (int i = 0; i < operations; ++i)
            appendOperation(out);
        return out;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    std::string number(int low, int high) { return std::to_string(pick(low, high)); }

    void appendText(std::string& out, bool withMarks = true) {
        const int length = pick(1, 12);
        for (int i = 0; i < length; ++i) {
            const int kind = pick(0, withMarks ? 9 : 8);
            if (kind < 7)
                out.push_back(char(pick('!', '~')));
            else if (kind < 9)
                appendUtf8(out, char32_t(pick(0xC0, 0x17F))); // Latin letters
            else
                out += "e\xcc\x81"; // one combining mark
        }
    }

    void appendSgr(std::string& out) {
        static const char* const kSimple[] = {"0",  "1",  "3",  "4",  "5",  "7",  "9",  "22",
                                              "23", "24", "25", "27", "29", "39", "49", ""};
        switch (pick(0, 5)) {
        case 0:
            out += std::string("\x1b[") + kSimple[pick(0, 15)] + "m";
            break;
        case 1:
            out += "\x1b[3" + number(0, 7) + ";4" + number(0, 7) + "m";
            break;
        case 2:
            out += "\x1b[9" + number(0, 7) + "m";
            break;
        case 3:
            out += "\x1b[38;5;" + number(0, 255) + "m";
            break;
        case 4:
            out += "\x1b[48;5;" + number(0, 255) + "m";
            break;
        default:
            // Components from 1: libvterm reports never-written colours as RGB 0,0,0.
            out += "\x1b[38;2;" + number(1, 255) + ";" + number(1, 255) + ";" + number(1, 255) + "m";
            break;
        }
    }

    void appendOperation(std::string& out) {
        switch (pick(0, 31)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            appendText(out);
            break;
        case 6:
            out += "\r\n";
            break;
        case 7:
            out += pick(0, 1) ? "\r" : "\n";
            break;
        case 8:
            out += pick(0, 1) ? "\b" : "\t";
            break;
        case 9:
            out += "\x1b[" + number(1, kRows + 2) + ";" + number(1, kColumns + 2) + "H";
            break;
        case 10:
            // libvterm lets CUU/CUD leave a scroll region; the VT rule stops them at its
            // margins. Vertical moves are generated only without a region.
            out += "\x1b[" + number(1, 5) + (regionActive_ ? "CD"[pick(0, 1)] : "ABCD"[pick(0, 3)]);
            break;
        case 11:
            out += "\x1b[" + number(1, kColumns) + (pick(0, 1) ? "G" : "d");
            break;
        case 12:
            out += "\x1b[" + number(0, 2) + "J";
            break;
        // EL, ECH, ICH and DCH end a pending wrap (the VT rule); libvterm keeps it, so a
        // CR follows them.
        case 13:
            out += "\x1b[" + number(0, 2) + "K\r";
            break;
        case 14:
            out += "\x1b[" + number(1, 6) + "X\r";
            break;
        case 15:
            // libvterm ignores ICH and DCH outside the scroll region; xterm does not.
            if (!regionActive_)
                out += "\x1b[" + number(1, 6) + "@\r";
            break;
        case 16:
            if (!regionActive_)
                out += "\x1b[" + number(1, 6) + "P\r";
            break;
        case 17:
            // IL and DL move the cursor to the first column (VT rule); libvterm keeps the
            // column, so a CR follows.
            out += "\x1b[" + number(1, 3) + "L\r";
            break;
        case 18:
            out += "\x1b[" + number(1, 3) + "M\r";
            break;
        case 19:
            out += "\x1b[" + number(1, 3) + (pick(0, 1) ? "S" : "T");
            break;
        case 20: {
            const int top = pick(1, kRows - 1);
            out += "\x1b[" + std::to_string(top) + ";" + number(top + 1, kRows) + "r";
            regionActive_ = true;
            break;
        }
        case 21:
            out += "\x1b[r";
            regionActive_ = false;
            break;
        case 22:
            out += pick(0, 1) ? "\x1b"
                                "D"
                              : "\x1bM";
            break;
        case 23:
            out += "\x1b"
                   "E";
            break;
        case 24:
        case 25:
        case 26:
            appendSgr(out);
            break;
        case 27:
            // DECRC, and leaving the alternate screen with 1049 (here always from the main
            // screen), restore the auto-wrap mode saved by DECSC (DEC's rule); libvterm
            // leaves the mode alone, so auto-wrap is switched on after a restore.
            switch (pick(0, 2)) {
            case 0:
                out += "\x1b"
                       "7";
                break;
            case 1:
                out += "\x1b"
                       "8\x1b[?7h";
                break;
            default:
                out += "\x1b[?1049l\x1b[?7h";
                break;
            }
            break;
        case 28:
            insertMode_ = pick(0, 1) == 1;
            out += insertMode_ ? "\x1b[4h" : "\x1b[4l";
            break;
        case 29:
            // A wrap still pending when auto-wrap is switched: libvterm wraps anyway, so a
            // CR follows.
            out += pick(0, 3) ? "\x1b[?7h\r" : "\x1b[?7l\r";
            break;
        case 30:
            // REP right after text (after anything else it repeats nothing, which libvterm
            // does not follow; see the unit tests). libvterm's REP neither inserts in
            // insert mode nor wraps at the margin, so it is generated from the first column
            // to short of the last column and without insert mode. After a combining mark libvterm
            // repeats the whole cell, this engine the code point before the mark (as text
            // of several code points, a cell is not one graphic character), so the text
            // has no marks.
            if (!insertMode_) {
                out += "\r";
                appendText(out, false);
                out += "\x1b[" + number(1, 6) + "b";
            }
            break;
        default:
            if (!regionActive_)
                out += "\x1b[" + number(1, 4) + "E";
            break;
        }
    }

    std::mt19937 rng_;
    bool regionActive_ = false;
    bool insertMode_ = false;
};

struct Vterm {
    Vterm() {
        vt = vterm_new(kRows, kColumns);
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }
    ~Vterm() { vterm_free(vt); }
    Vterm(const Vterm&) = delete;
    Vterm& operator=(const Vterm&) = delete;
    VTerm* vt;
    VTermScreen* screen;
};

std::string describeColor(const VTermColor& color, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color))
        return "default";
    // Cells libvterm fills by scrolling or inserting lines, and a pen restored without a
    // save, are zeroed: RGB 0,0,0 without the default flag. They read as default (the
    // generator never asks for RGB 0,0,0).
    if (VTERM_COLOR_IS_RGB(&color) && color.rgb.red == 0 && color.rgb.green == 0 && color.rgb.blue == 0)
        return "default";
    if (VTERM_COLOR_IS_INDEXED(&color))
        return "index " + std::to_string(color.indexed.idx);
    return "rgb " + std::to_string(color.rgb.red) + "," + std::to_string(color.rgb.green) + "," +
           std::to_string(color.rgb.blue);
}

std::string describeColor(CellColor color) {
    switch (color.kind()) {
    case CellColor::Kind::Default:
        return "default";
    case CellColor::Kind::Indexed:
        return "index " + std::to_string(color.index());
    case CellColor::Kind::Rgb:
        return "rgb " + std::to_string(color.red()) + "," + std::to_string(color.green()) + "," +
               std::to_string(color.blue());
    }
    return {};
}

// One cell as both engines can describe it.
std::string describe(const VTermScreenCell& cell, bool oursIsWide) {
    std::u32string text;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
        text.push_back(char32_t(cell.chars[i]));
    std::ostringstream out;
    // libvterm shows a wide character whose other half was erased as U+FFFD; here the
    // whole character is blanked.
    if (text.empty() || text == U" " || text == U"\uFFFD") {
        out << "blank bg " << describeColor(cell.bg, false);
        return out.str();
    }
    // A narrow character written over the first half of a wide one: libvterm keeps the
    // old second half and reports width 2; here the second half is blanked.
    out << encodeUtf8(text) << " w" << (oursIsWide ? int(cell.width) : 1) << " b" << cell.attrs.bold << " u"
        << (cell.attrs.underline != 0) << " i" << cell.attrs.italic << " k" << cell.attrs.blink << " r"
        << cell.attrs.reverse << " s" << cell.attrs.strike << " fg " << describeColor(cell.fg, true) << " bg "
        << describeColor(cell.bg, false);
    return out.str();
}

std::string describe(const TerminalScreen& screen, const Cell& cell) {
    std::u32string text = cell.isWrapPad() ? U" " : screen.cellText(cell);
    std::ostringstream out;
    if (text == U" ") {
        out << "blank bg " << describeColor(cell.bg);
        return out.str();
    }
    out << encodeUtf8(text) << " w" << (cell.isWide() ? 2 : 1) << " b" << cell.has(kBold) << " u"
        << cell.has(kUnderline) << " i" << cell.has(kItalic) << " k" << cell.has(kBlink) << " r"
        << cell.has(kInverse) << " s" << cell.has(kStrikethrough) << " fg " << describeColor(cell.fg)
        << " bg " << describeColor(cell.bg);
    return out.str();
}

// Both screens as text, shown when a check fails.
std::string screens(CapturingTerminal& ours, const Vterm& reference) {
    std::string text = "\nthis engine:";
    for (int row = 0; row < kRows; ++row)
        text += "\n  [" + ours.row(row) + "]";
    text += "\nlibvterm:";
    for (int row = 0; row < kRows; ++row) {
        std::u32string line;
        for (int col = 0; col < kColumns; ++col) {
            VTermScreenCell theirs;
            vterm_screen_get_cell(reference.screen, VTermPos{row, col}, &theirs);
            line.push_back(theirs.chars[0] && theirs.chars[0] != uint32_t(-1) ? char32_t(theirs.chars[0])
                                                                              : U' ');
        }
        text += "\n  [" + encodeUtf8(line) + "]";
    }
    return text;
}

// The first difference between the two engines' cursors and cells, described; empty
// when they agree.
std::string firstDifferenceFromVterm(CapturingTerminal& ours, const Vterm& reference) {
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(reference.vt), &cursor);
    if (ours.cursor() != std::make_pair(cursor.row, cursor.col))
        return "cursor " + std::to_string(ours.cursor().first) + "," + std::to_string(ours.cursor().second) +
               " vs " + std::to_string(cursor.row) + "," + std::to_string(cursor.col) +
               screens(ours, reference);
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kColumns; ++col) {
            const Cell& cell = ours.cell(row, col);
            if (cell.isWideTail())
                continue;
            VTermScreenCell theirs;
            vterm_screen_get_cell(reference.screen, VTermPos{row, col}, &theirs);
            const std::string mine = describe(ours.screen(), cell);
            const std::string theirsText = describe(theirs, cell.isWide());
            if (mine != theirsText)
                return "cell " + std::to_string(row) + "," + std::to_string(col) + ": " + mine + " vs " +
                       theirsText + screens(ours, reference);
        }
    }
    return {};
}

class LibvtermDifferentialTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(LibvtermDifferentialTest, ScreensMatchCellByCell) {
    Generator generator(GetParam());
    CapturingTerminal ours(kColumns, kRows);
    Vterm reference;
    std::string fed;
    for (int step = 0; step < 300; ++step) {
        const std::string before = fed;
        const std::string chunk = generator.sequence(1);
        fed += chunk;
        ours.terminal.write(chunk);
        vterm_input_write(reference.vt, chunk.data(), chunk.size());
        ASSERT_EQ(firstDifferenceFromVterm(ours, reference), "")
            << "after: " << escaped(before) << "  THEN  " << escaped(chunk);
    }

    // The same stream in other pieces ends in the same state (libvterm's, as checked above).
    std::mt19937 cuts(GetParam());
    for (const Pieces pieces : {Pieces::Whole, Pieces::ByteByByte, Pieces::RandomCuts}) {
        Terminal again(kColumns, kRows);
        writeInPieces(again, fed, pieces, cuts);
        EXPECT_EQ(firstDifference(ours.terminal, again), "")
            << "fed " << piecesName(pieces) << ": " << escaped(fed);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, LibvtermDifferentialTest, ::testing::Range(1u, 201u));

// Sequences that once went wrong, fed whole to both engines. Where libvterm itself
// strays from the VT rules the case is pinned by the unit tests instead:
//  - ICH, DCH, ECH and EL at a pending wrap end it (libvterm keeps it);
//  - REP after a control or another sequence repeats nothing (libvterm repeats), and
//    REP wraps at the margin like the text it repeats (libvterm stops there);
//  - a flag is one cluster two cells wide (libvterm keeps two narrow cells), and ZWJ
//    sequences and skin-tone modifiers join their emoji (libvterm gives each part cells).
struct FixedCase {
    const char* name;
    std::string input;
};
void PrintTo(const FixedCase& c, std::ostream* os) {
    *os << c.name;
}

class LibvtermFixedSequenceTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(LibvtermFixedSequenceTest, ScreensMatchCellByCell) {
    CapturingTerminal ours(kColumns, kRows);
    Vterm reference;
    ours.terminal.write(GetParam().input);
    vterm_input_write(reference.vt, GetParam().input.data(), GetParam().input.size());
    EXPECT_EQ(firstDifferenceFromVterm(ours, reference), "") << escaped(GetParam().input);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibvtermFixedSequenceTest,
    ::testing::Values(
        FixedCase{"1049 reset on the main screen restores the cursor",
                  "\x1b[?1049h\x1b[?1049l\x1b[4;10Hx\x1b[?1049lY"},
        FixedCase{"1049 reset without a save homes the cursor", "ab\x1b[3;5H\x1b[?1049lY"},
        FixedCase{"REP right after a character", "ab\x1b[3b"},
        FixedCase{"REP of a Latin letter", "x\xc3\xa9\x1b[2b"},
        FixedCase{"lone regional indicator takes one cell", "\xf0\x9f\x87\xa9|"},
        FixedCase{"text presentation selector keeps an emoji wide", "\xf0\x9f\x98\x80\xef\xb8\x8e|"},
        FixedCase{"emoji presentation selector keeps a narrow symbol narrow", "\xe2\x9d\xa4\xef\xb8\x8f|"},
        FixedCase{"combining mark joins its base", "e\xcc\x81|"}),
    CaseName{});

} // namespace
} // namespace corvane::terminal::testing
