// Bytes in, screen text and cursor out: one row of the table per behaviour.
#include "terminal_test_helpers.h"

#include <gtest/gtest.h>

namespace corvane::terminal::testing {
namespace {

// One row of the table: bytes fed in a single write to a 10-column, 5-row terminal, then the whole
// screen and the cursor expected after it.
struct ScreenCase {
    const char* name;
    std::string input;
    std::string rows; // 5 rows of a 10x5 screen joined with '|', trailing blanks dropped
    // Zero-based: "\x1b[3;4H" is one-based, so X lands at row 2, column 3, and the cursor ends at
    // (2, 4).
    int cursorRow;
    int cursorColumn;
};

// googletest finds this overload by argument-dependent lookup and prints only the name, so a
// failure names the case instead of dumping its escape bytes.
void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.name;
}

class EscapeSequenceTest : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(EscapeSequenceTest, ProducesScreenAndCursor) {
    const ScreenCase& c = GetParam();
    // The first argument is the column count: the cursor never passes column 9 and rows() has five
    // rows.
    CapturingTerminal t(10, 5);
    t.terminal.write(c.input);
    EXPECT_EQ(t.rows(), c.rows);
    EXPECT_EQ(t.cursor(), std::make_pair(c.cursorRow, c.cursorColumn));
}

// Five full rows; after the last character the cursor sits at (4, 9) with a wrap pending, which is
// where cases that never move the cursor, such as ED 2, SU and SD, expect it.
const std::string kFilled = "0123456789\r\nabcdefghij\r\nABCDEFGHIJ\r\nklmnopqrst\r\nKLMNOPQRST";

// Worked cases: a tab from column 8 has no further stop and clamps to 9; after "0123456789" the
// cursor waits at column 9, a backspace clears the pending wrap and moves to 8, so X lands at 8
// and the cursor returns to 9; ICH at column 2 shifts "23456789" right and drops the last two
// digits; the huge CUF count saturates and clamps at column 9.
INSTANTIATE_TEST_SUITE_P(
    Families, EscapeSequenceTest,
    ::testing::Values(
        ScreenCase{"plain", "hello", "hello||||", 0, 5}, ScreenCase{"crlf", "ab\r\ncd", "ab|cd|||", 1, 2},
        ScreenCase{"lf keeps column", "ab\ncd", "ab|  cd|||", 1, 4},
        ScreenCase{"backspace", "abc\b\bX", "aXc||||", 0, 2},
        ScreenCase{"tab stops every 8", "a\tb", "a       b||||", 0, 9},
        ScreenCase{"tab at end stays in last column", "\t\t\tz", "         z||||", 0, 9},
        ScreenCase{"autowrap with pending wrap", "0123456789", "0123456789||||", 0, 9},
        ScreenCase{"wrap on next char", "0123456789X", "0123456789|X|||", 1, 1},
        ScreenCase{"CR clears pending wrap", "0123456789\rX", "X123456789||||", 0, 1},
        ScreenCase{"BS at pending wrap moves left", "0123456789\bX", "01234567X9||||", 0, 9},
        ScreenCase{"erasing ends a pending wrap", "0123456789\x1b[X\x1b[KY", "012345678Y||||", 0, 9},
        ScreenCase{"DECRC restores auto-wrap mode",
                   "\x1b"
                   "7\x1b[?7l\x1b"
                   "80123456789X",
                   "0123456789|X|||", 1, 1},
        ScreenCase{"DECRC does not restore a pending wrap",
                   "0123456789\x1b"
                   "7\x1b"
                   "8X",
                   "012345678X||||", 0, 9},
        ScreenCase{"DECAWM off overwrites last column", "\x1b[?7l0123456789XYZ", "012345678Z||||", 0, 9},
        ScreenCase{"CUP", "\x1b[3;4HX", "||   X||", 2, 4},
        ScreenCase{"HVP and defaults", "abc\x1b[fX", "Xbc||||", 0, 1},
        ScreenCase{"CUP clamps", "\x1b[99;99HX", "||||         X", 4, 9},
        ScreenCase{"CUU CUD CUF CUB", "\x1b[3;3H\x1b[2A\x1b[1B\x1b[3C\x1b[1DX", "|    X|||", 1, 5},
        ScreenCase{"CNL and CPL", "\x1b[2;5H\x1b[2EX\x1b[3FY", "Y|||X|", 0, 1},
        ScreenCase{"CHA and HPA", "abc\x1b[7GX\x1b[2`Y", "aYc   X||||", 0, 2},
        ScreenCase{"VPA", "ab\x1b[4dX", "ab|||  X|", 3, 3},
        ScreenCase{"ED 0", kFilled + "\x1b[2;3H\x1b[J", "0123456789|ab|||", 1, 2},
        ScreenCase{"ED 1", kFilled + "\x1b[4;3H\x1b[1J", "|||   nopqrst|KLMNOPQRST", 3, 2},
        ScreenCase{"ED 2", kFilled + "\x1b[2J", "||||", 4, 9},
        ScreenCase{"EL 0 1 2", "0123456789\x1b[1;4H\x1b[K\r\n0123456789\x1b[2;4H\x1b[1K\r\n0123\x1b[2K",
                   "012|    456789|||", 2, 4},
        ScreenCase{"ECH", "0123456789\x1b[1;3H\x1b[3X", "01   56789||||", 0, 2},
        ScreenCase{"ICH", "0123456789\x1b[1;3H\x1b[2@", "01  234567||||", 0, 2},
        ScreenCase{"DCH", "0123456789\x1b[1;3H\x1b[2P", "01456789||||", 0, 2},
        ScreenCase{"IL", kFilled + "\x1b[2;5H\x1b[2L", "0123456789|||abcdefghij|ABCDEFGHIJ", 1, 0},
        ScreenCase{"DL", kFilled + "\x1b[2;5H\x1b[2M", "0123456789|klmnopqrst|KLMNOPQRST||", 1, 0},
        ScreenCase{"SU", kFilled + "\x1b[2S", "ABCDEFGHIJ|klmnopqrst|KLMNOPQRST||", 4, 9},
        ScreenCase{"SD", kFilled + "\x1b[2T", "||0123456789|abcdefghij|ABCDEFGHIJ", 4, 9},
        ScreenCase{"REP", "ab\x1b[3b", "abbbb||||", 0, 5},
        ScreenCase{"REP wraps at the margin", "abcdefghi\x1b[3b", "abcdefghii|ii|||", 1, 2},
        ScreenCase{"REP after a line break repeats nothing", "a\r\n\x1b[3b", "a||||", 1, 0},
        ScreenCase{"REP after SGR repeats nothing", "a\x1b[1m\x1b[3b", "a||||", 0, 1},
        ScreenCase{"REP after OSC repeats nothing", "a\x1b]0;t\x07\x1b[3b", "a||||", 0, 1},
        ScreenCase{"REP after REP repeats nothing", "a\x1b[2b\x1b[2b", "aaa||||", 0, 3},
        ScreenCase{"REP after a cursor move repeats nothing", "a\x1b[3;3H\x1b[2b", "a||||", 2, 2},
        ScreenCase{"1049 reset on the main screen restores the cursor",
                   "\x1b[?1049h\x1b[?1049l\x1b[4;10Hx\x1b[?1049lY", "Y|||         x|", 0, 1},
        ScreenCase{"IND at bottom scrolls",
                   "\x1b[5;1Hx\x1b"
                   "Dy",
                   "|||x| y", 4, 2},
        ScreenCase{"RI at top scrolls down", "x\x1bMy", " y|x|||", 0, 2},
        ScreenCase{"NEL",
                   "ab\x1b"
                   "Ecd",
                   "ab|cd|||", 1, 2},
        ScreenCase{"C1 NEL as UTF-8",
                   "ab\xc2\x85"
                   "cd",
                   "ab|cd|||", 1, 2},
        ScreenCase{"HTS and TBC", "\x1b[1;4H\x1bH\x1b[1;1H\tX\x1b[3g\x1b[1;1H\tY", "   X     Y||||", 0, 9},
        ScreenCase{"TBC current", "\x1b[1;9H\x1b[0g\x1b[1;1H\tX", "         X||||", 0, 9},
        ScreenCase{"CHT and CBT",
                   "\x1b[2I"
                   "a\x1b[1Zb",
                   "        ba||||", 0, 9},
        ScreenCase{"DECSC DECRC",
                   "ab\x1b"
                   "7\x1b[4;4Hx\x1b"
                   "8c",
                   "abc|||   x|", 0, 3},
        ScreenCase{"CSI s and u", "ab\x1b[s\x1b[4;4Hx\x1b[uc", "abc|||   x|", 0, 3},
        ScreenCase{"DECSTBM scrolls region", "\x1b[2;4r\x1b[4;1Ha\n\nb", "|a|| b|", 3, 2},
        ScreenCase{"DECSTBM homes the cursor", "xy\x1b[2;4rZ", "Zy||||", 0, 1},
        ScreenCase{"RI at region top", kFilled + "\x1b[2;4r\x1b[2;1H\x1bM",
                   "0123456789||abcdefghij|ABCDEFGHIJ|KLMNOPQRST", 1, 0},
        ScreenCase{"CUD stops at region bottom", "\x1b[2;3r\x1b[2;1H\x1b[9BX", "||X||", 2, 1},
        ScreenCase{"DECOM", "\x1b[2;4r\x1b[?6h\x1b[1;1HX\x1b[9;1HY", "|X||Y|", 3, 1},
        ScreenCase{"IRM insert mode", "abcd\x1b[1;2H\x1b[4hXY\x1b[4lZ", "aXYZcd||||", 0, 4},
        ScreenCase{"LNM", "\x1b[20hab\ncd", "ab|cd|||", 1, 2},
        ScreenCase{"DEC special graphics", "\x1b(0lqk\x1b(Bq", "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90q||||", 0,
                   4},
        ScreenCase{"SO and SI with G1", "\x1b)0\x0ex\x0fx", "\xe2\x94\x82x||||", 0, 2},
        ScreenCase{"DECALN", "\x1b#8", "EEEEEEEEEE|EEEEEEEEEE|EEEEEEEEEE|EEEEEEEEEE|EEEEEEEEEE", 0, 0},
        ScreenCase{"RIS",
                   "abc\x1b[3;3H\x1b"
                   "c",
                   "||||", 0, 0},
        ScreenCase{"CAN aborts a sequence",
                   "\x1b[3\x18"
                   "A",
                   "A||||", 0, 1},
        ScreenCase{"SUB aborts a sequence",
                   "\x1b[3\x1a"
                   "A",
                   "A||||", 0, 1},
        ScreenCase{"C0 inside CSI executes", "ab\x1b[\r2CX", "abX||||", 0, 3},
        ScreenCase{"ESC restarts a sequence", "\x1b[3\x1b[2CX", "  X||||", 0, 3},
        ScreenCase{"OSC consumed",
                   "a\x1b]0;title\x07"
                   "b\x1b]2;t\x1b\\c",
                   "abc||||", 0, 3},
        ScreenCase{"DCS consumed", "a\x1bP1$qm\x1b\\b", "ab||||", 0, 2},
        ScreenCase{"APC PM SOS consumed", "a\x1b_x\x1b\\b\x1b^y\x1b\\c\x1bXz\x1b\\d", "abcd||||", 0, 4},
        ScreenCase{"unknown sequences ignored", "a\x1b[?999h\x1b[5;5;5t\x1b[>4;1mb\x1b[1 qc", "abc||||", 0,
                   3},
        ScreenCase{"private marker in middle ignored", "a\x1b[1?2Hb", "ab||||", 0, 2},
        ScreenCase{"DEL ignored",
                   "a\x7f"
                   "b",
                   "ab||||", 0, 2},
        ScreenCase{"DECSTR resets origin and region", "\x1b[2;3r\x1b[?6h\x1b[!p\x1b[5;1HX", "||||X", 4, 1},
        ScreenCase{"huge parameter saturates", "\x1b[99999999999999999999CX", "         X||||", 0, 9},
        ScreenCase{"many parameters are bounded",
                   "\x1b[" + std::string(200, '1') + ";" + std::string(5000, ';') + "mX", "X||||", 0, 1}),
    CaseName{});

// ---- editing at a pending wrap -----------------------------------------------------------

// ICH, DCH, ECH and EL on a line filled to the margin end the pending wrap: the next
// character lands in the last column, not on the next line.
struct PendingWrapCase {
    // Expected text of row 0; the other five rows of the 20x6 screen must stay empty.
    const char* name;
    std::string input;
    std::string row0;
};
void PrintTo(const PendingWrapCase& c, std::ostream* os) {
    *os << c.name;
}

class EditingAtPendingWrapTest : public ::testing::TestWithParam<PendingWrapCase> {};

TEST_P(EditingAtPendingWrapTest, NextCharacterStaysInTheLastColumn) {
    // 20 columns, so kTwentyA fills row 0 exactly and leaves the wrap pending.
    CapturingTerminal t(20, 6);
    t.terminal.write(GetParam().input);
    EXPECT_EQ(t.rows(), GetParam().row0 + "|||||");
    EXPECT_EQ(t.cursor(), std::make_pair(0, 19));
    EXPECT_TRUE(t.screen().cursor().pendingWrap);
    EXPECT_FALSE(t.screen().screenLine(0).wrapped);
}

const std::string kTwentyA(20, 'a');
const std::string kNineteenA(19, 'a');

// EL 1 and EL 2 also clear the columns before the cursor, so X follows 19 blanks; DCH deletes the
// 'b' in column 19 and X takes its place.
INSTANTIATE_TEST_SUITE_P(
    Sequences, EditingAtPendingWrapTest,
    ::testing::Values(PendingWrapCase{"EL", kTwentyA + "\x1b[KX", kNineteenA + "X"},
                      PendingWrapCase{"EL to the start", kTwentyA + "\x1b[1KX", std::string(19, ' ') + "X"},
                      PendingWrapCase{"EL whole line", kTwentyA + "\x1b[2KX", std::string(19, ' ') + "X"},
                      PendingWrapCase{"ICH", kTwentyA + "\x1b[@X", kNineteenA + "X"},
                      PendingWrapCase{"ECH", kTwentyA + "\x1b[XX", kNineteenA + "X"},
                      PendingWrapCase{"DCH", kNineteenA + "b\x1b[PX", kNineteenA + "X"}),
    CaseName{});

// ---- SGR -------------------------------------------------------------------------------

struct SgrCase {
    const char* name;
    std::string sequence;
    // A bit mask of the k... attribute flags; a default-constructed CellColor in fg or bg means
    // the default colour.
    uint8_t attributes;
    CellColor fg;
    CellColor bg;
};

void PrintTo(const SgrCase& c, std::ostream* os) {
    *os << c.name;
}

class SgrTest : public ::testing::TestWithParam<SgrCase> {};

// Writes the sequence and then one 'x', and checks the pen that the 'x' cell at row 0, column 0
// received.
TEST_P(SgrTest, SetsPen) {
    const SgrCase& c = GetParam();
    CapturingTerminal t;
    t.terminal.write(c.sequence + "x");
    const Cell& cell = t.cell(0, 0);
    EXPECT_EQ(cell.code(), uint32_t('x'));
    EXPECT_EQ(cell.attributes(), c.attributes);
    EXPECT_EQ(cell.fg, c.fg);
    EXPECT_EQ(cell.bg, c.bg);
}

// 31 and 42 give indexes 1 and 2 (code minus 30 and 40), 97 and 100 give 15 and 8 (code minus 82
// and 92). In "38:2::1:2:3" the empty field is the colour space, which "48:2:0:4:5:6" fills with
// 0. A truncated or out-of-range colour changes no colour but keeps attributes from the same
// sequence.
INSTANTIATE_TEST_SUITE_P(
    Renditions, SgrTest,
    ::testing::Values(
        SgrCase{"none", "", 0, {}, {}},
        SgrCase{"each attribute",
                "\x1b[1;2;3;4;5;7;8;9m",
                kBold | kDim | kItalic | kUnderline | kBlink | kInverse | kInvisible | kStrikethrough,
                {},
                {}},
        SgrCase{"every attribute reset", "\x1b[1;2;3;4;5;7;8;9m\x1b[22;23;24;25;27;28;29m", 0, {}, {}},
        SgrCase{"22 clears bold and dim only", "\x1b[1;2;3m\x1b[22m", kItalic, {}, {}},
        SgrCase{"reset with 0", "\x1b[1;31;42m\x1b[0m", 0, {}, {}},
        SgrCase{"reset with empty", "\x1b[1;31;42m\x1b[m", 0, {}, {}},
        SgrCase{"8 colours", "\x1b[31;42m", 0, CellColor::indexed(1), CellColor::indexed(2)},
        SgrCase{"bright colours", "\x1b[97;100m", 0, CellColor::indexed(15), CellColor::indexed(8)},
        SgrCase{"default colours", "\x1b[31;42m\x1b[39;49m", 0, {}, {}},
        SgrCase{"256 with semicolons", "\x1b[38;5;196;48;5;21m", 0, CellColor::indexed(196),
                CellColor::indexed(21)},
        SgrCase{"256 with colons", "\x1b[38:5:196;48:5:21m", 0, CellColor::indexed(196),
                CellColor::indexed(21)},
        SgrCase{"rgb with semicolons", "\x1b[38;2;1;2;3;48;2;4;5;6m", 0, CellColor::rgb(1, 2, 3),
                CellColor::rgb(4, 5, 6)},
        SgrCase{"rgb with colons and colour space", "\x1b[38:2::1:2:3;48:2:0:4:5:6m", 0,
                CellColor::rgb(1, 2, 3), CellColor::rgb(4, 5, 6)},
        SgrCase{"rgb with colons without colour space", "\x1b[38:2:1:2:3m", 0, CellColor::rgb(1, 2, 3), {}},
        SgrCase{"colour followed by attribute", "\x1b[38;5;9;1m", kBold, CellColor::indexed(9), {}},
        SgrCase{"colon underline off", "\x1b[4m\x1b[4:0m", 0, {}, {}},
        SgrCase{"colon underline style", "\x1b[4:3m", kUnderline, {}, {}},
        SgrCase{"underline colour is skipped", "\x1b[58:2::9:9:9;1m", kBold, {}, {}},
        SgrCase{"out of range index ignored", "\x1b[38;5;300m", 0, {}, {}},
        SgrCase{"truncated extended colour", "\x1b[1;38;5m", kBold, {}, {}}),
    CaseName{});

// With background 44 set, EL from column 1 fills columns 1 to 9 with blanks in index 4, while
// column 0 keeps the default.
TEST(SgrTest, ErasingUsesThePenBackground) {
    CapturingTerminal t;
    t.terminal.write("abc\x1b[44m\x1b[1;2H\x1b[K");
    EXPECT_EQ(t.cell(0, 0).bg, CellColor{});
    EXPECT_EQ(t.cell(0, 1).bg, CellColor::indexed(4));
    EXPECT_EQ(t.cell(0, 9).bg, CellColor::indexed(4));
    EXPECT_EQ(t.cell(0, 1).code(), uint32_t(' '));
}

// ---- replies ---------------------------------------------------------------------------

struct ReplyCase {
    const char* name;
    std::string input;
    std::string reply;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// t.output collects what the terminal sends back; an empty reply means nothing was sent.
TEST_P(ReplyTest, Answers) {
    CapturingTerminal t(10, 5);
    t.terminal.write(GetParam().input);
    EXPECT_EQ(t.output, GetParam().reply);
}

// DSR 6 answers one-based: "3;7H" gives "3;7R". In origin mode it is relative to the region top,
// and at a pending wrap it reports column 10. DECRQM answers 1 for set, 2 for reset and 0 for
// unknown.
INSTANTIATE_TEST_SUITE_P(
    Queries, ReplyTest,
    ::testing::Values(ReplyCase{"DA1", "\x1b[c", "\x1b[?62;22c"},
                      ReplyCase{"DA1 with 0", "\x1b[0c", "\x1b[?62;22c"},
                      ReplyCase{"DA2", "\x1b[>c", "\x1b[>1;10;0c"}, ReplyCase{"DSR 5", "\x1b[5n", "\x1b[0n"},
                      ReplyCase{"DSR 6", "\x1b[3;7H\x1b[6n", "\x1b[3;7R"},
                      ReplyCase{"DSR 6 in origin mode", "\x1b[2;4r\x1b[?6h\x1b[2;2H\x1b[6n", "\x1b[2;2R"},
                      ReplyCase{"DSR 6 pending wrap", "0123456789\x1b[6n", "\x1b[1;10R"},
                      ReplyCase{"DECRQM set", "\x1b[?2004h\x1b[?2004$p", "\x1b[?2004;1$y"},
                      ReplyCase{"DECRQM reset", "\x1b[?1$p", "\x1b[?1;2$y"},
                      ReplyCase{"DECRQM autowrap default", "\x1b[?7$p", "\x1b[?7;1$y"},
                      ReplyCase{"DECRQM alternate screen", "\x1b[?1049h\x1b[?1049$p", "\x1b[?1049;1$y"},
                      ReplyCase{"DECRQM unknown", "\x1b[?4242$p", "\x1b[?4242;0$y"},
                      ReplyCase{"DECRQM ANSI insert", "\x1b[4h\x1b[4$p", "\x1b[4;1$y"},
                      ReplyCase{"DECRQM ANSI unknown", "\x1b[3$p", "\x1b[3;0$y"},
                      ReplyCase{"OSC 52 not honoured", "\x1b]52;c;aGVsbG8=\x07", ""},
                      ReplyCase{"DECRQSS not answered", "\x1bP$qm\x1b\\", ""}),
    CaseName{});

// What DECRQM reports for each mode after it is set and after it is reset again.
struct ModeReportCase {
    const char* name;
    std::string prefix; // "?" for a private mode
    int mode;
    // The state number DECRQM must report: 1 set, 2 reset, 0 not recognised.
    int whenSet;
    int whenReset;
};

void PrintTo(const ModeReportCase& c, std::ostream* os) {
    *os << c.name;
}

class ModeReportTest : public ::testing::TestWithParam<ModeReportCase> {};

// For "?2004" it writes "\x1b[?2004h\x1b[?2004$p" and expects "\x1b[?2004;1$y"; output is cleared
// before the second half so only the second reply is compared.
TEST_P(ModeReportTest, ReportsWhatSetAndResetDid) {
    const ModeReportCase& c = GetParam();
    const std::string mode = c.prefix + std::to_string(c.mode);
    auto reply = [&](int state) { return "\x1b[" + mode + ";" + std::to_string(state) + "$y"; };
    CapturingTerminal t(10, 5);
    t.terminal.write("\x1b[" + mode + "h\x1b[" + mode + "$p");
    EXPECT_EQ(t.output, reply(c.whenSet));
    t.output.clear();
    t.terminal.write("\x1b[" + mode + "l\x1b[" + mode + "$p");
    EXPECT_EQ(t.output, reply(c.whenReset));
}

// Modes 3 and 1048 report 0 both after set and after reset, i.e. as not recognised.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeReportTest,
    ::testing::Values(
        ModeReportCase{"insert", "", 4, 1, 2}, ModeReportCase{"new line", "", 20, 1, 2},
        ModeReportCase{"cursor keys", "?", 1, 1, 2}, ModeReportCase{"column mode ignored", "?", 3, 0, 0},
        ModeReportCase{"reverse video", "?", 5, 1, 2}, ModeReportCase{"origin", "?", 6, 1, 2},
        ModeReportCase{"auto wrap", "?", 7, 1, 2}, ModeReportCase{"cursor blinking", "?", 12, 1, 2},
        ModeReportCase{"cursor visible", "?", 25, 1, 2}, ModeReportCase{"alternate 47", "?", 47, 1, 2},
        ModeReportCase{"alternate 1047", "?", 1047, 1, 2},
        ModeReportCase{"cursor save not reported", "?", 1048, 0, 0},
        ModeReportCase{"alternate 1049", "?", 1049, 1, 2}, ModeReportCase{"mouse normal", "?", 1000, 1, 2},
        ModeReportCase{"mouse button", "?", 1002, 1, 2}, ModeReportCase{"mouse any", "?", 1003, 1, 2},
        ModeReportCase{"focus", "?", 1004, 1, 2}, ModeReportCase{"mouse sgr", "?", 1006, 1, 2},
        ModeReportCase{"mouse urxvt", "?", 1015, 1, 2}, ModeReportCase{"bracketed paste", "?", 2004, 1, 2}),
    CaseName{});

// The tracking modes share one value: after 1000 then 1002 the later one holds.
TEST(ModeTest, MouseModesReplaceEachOther) {
    CapturingTerminal t(10, 5);
    t.terminal.write("\x1b[?1000h\x1b[?1002h");
    EXPECT_EQ(t.terminal.modes().mouseTracking, MouseTracking::ButtonEvent);
    t.terminal.write("\x1b[?1000l"); // any tracking mode switched off stops tracking
    EXPECT_EQ(t.terminal.modes().mouseTracking, MouseTracking::Off);
    t.terminal.write("\x1b[?1006h\x1b[?1015l"); // an encoding not in use stays off
    EXPECT_EQ(t.terminal.modes().mouseEncoding, MouseEncoding::Sgr);
    // The encoding is a single value too: resetting 1015 falls back to Default, not to the Sgr
    // chosen earlier.
    t.terminal.write("\x1b[?1015h\x1b[?1015l");
    EXPECT_EQ(t.terminal.modes().mouseEncoding, MouseEncoding::Default);
}

TEST(ModeTest, OriginModeHomesTheCursorAndAlternateScreensKeepTheirRules) {
    CapturingTerminal t(10, 5);
    // A region of rows 2 to 4 and a cursor at (3, 4); enabling origin mode homes it to the region
    // top, (1, 0), and disabling it homes to (0, 0).
    t.terminal.write("\x1b[2;4r\x1b[4;5H\x1b[?6h");
    EXPECT_EQ(t.cursor(), std::make_pair(1, 0));
    t.terminal.write("\x1b[?6l");
    EXPECT_EQ(t.cursor(), std::make_pair(0, 0));
    // 1047 clears the alternate screen on leaving, 47 does not; 1049 clears it on entering
    // and restores the cursor on leaving.
    t.terminal.write("\x1b[r\x1b[?47hkept\x1b[?47l\x1b[?47h");
    EXPECT_EQ(t.row(0), "kept");
    // "gone" is written on the 1047 screen, which is cleared on leaving, so 47 re-enters an empty
    // alternate screen.
    t.terminal.write("\x1b[?47l\x1b[?1047h\x1b[Hgone\x1b[?1047l\x1b[?47h");
    EXPECT_EQ(t.row(0), "");
    // 1049 saves the cursor at (2, 2) on entering; the x goes to the alternate screen, and leaving
    // restores the cursor and the main screen's "main".
    t.terminal.write("\x1b[?47l\x1b[Hmain\x1b[3;3H\x1b[?1049hx\x1b[?1049l");
    EXPECT_EQ(t.row(0), "main");
    EXPECT_EQ(t.cursor(), std::make_pair(2, 2));
}

TEST(TitleTest, OscSetsTitleAndIconName) {
    CapturingTerminal t;
    std::vector<std::string> announced;
    t.terminal.onTitleChanged = [&](const std::string& title) { announced.push_back(title); };
    t.terminal.write("\x1b]0;both\x07");
    EXPECT_EQ(t.terminal.title(), "both");
    EXPECT_EQ(t.terminal.iconName(), "both");
    // OSC 1 changes only the icon name.
    t.terminal.write("\x1b]1;icon\x1b\\");
    EXPECT_EQ(t.terminal.title(), "both");
    EXPECT_EQ(t.terminal.iconName(), "icon");
    // A title split across chunks, with UTF-8 cut in the middle, ended by C1 ST.
    t.terminal.write("\x1b]2;caf\xc3");
    t.terminal.write("\xa9 \xe2\x9c");
    t.terminal.write("\x93\xc2\x9c");
    EXPECT_EQ(t.terminal.title(), "caf\xc3\xa9 \xe2\x9c\x93");
    // The callback fires once per title change: not for OSC 1, and once for the title assembled
    // from three writes rather than per chunk.
    EXPECT_EQ(announced, (std::vector<std::string>{"both", "caf\xc3\xa9 \xe2\x9c\x93"}));
    // No byte of the OSC strings reaches the screen.
    EXPECT_EQ(t.row(0), "");
}

// The stored OSC string, "2;" included, is capped at kMaxStringLength; the BEL still ends the
// string, so "ok" is printed.
TEST(TitleTest, OverlongTitleIsCapped) {
    CapturingTerminal t;
    t.terminal.write("\x1b]2;" + std::string(100000, 'x') + "\x07ok");
    EXPECT_EQ(t.terminal.title().size(), VtParser::kMaxStringLength - 2); // less the "2;"
    EXPECT_EQ(t.row(0), "ok");
}

TEST(ModeTest, PrivateModesToggleInputModes) {
    CapturingTerminal t;
    // A reference, so each check reads the modes as they are after the writes before it.
    const TerminalModes& m = t.terminal.modes();
    // "\x1b=" switches the keypad to application mode and "\x1b>" switches it back.
    t.terminal.write("\x1b[?1;25;1004;2004h\x1b[?1002h\x1b[?1006h\x1b=");
    EXPECT_TRUE(m.applicationCursorKeys);
    EXPECT_TRUE(m.focusEvents);
    EXPECT_TRUE(m.bracketedPaste);
    EXPECT_TRUE(m.applicationKeypad);
    EXPECT_EQ(m.mouseTracking, MouseTracking::ButtonEvent);
    EXPECT_EQ(m.mouseEncoding, MouseEncoding::Sgr);
    // 1015 replaces Sgr as the encoding.
    t.terminal.write("\x1b[?25l\x1b[?1015h\x1b>");
    EXPECT_FALSE(m.cursorVisible);
    EXPECT_EQ(m.mouseEncoding, MouseEncoding::Urxvt);
    EXPECT_FALSE(m.applicationKeypad);
    t.terminal.write("\x1b[?1002l\x1b[?1015l\x1b[?1;2004l");
    EXPECT_EQ(m.mouseTracking, MouseTracking::Off);
    EXPECT_EQ(m.mouseEncoding, MouseEncoding::Default);
    EXPECT_FALSE(m.applicationCursorKeys);
    EXPECT_FALSE(m.bracketedPaste);
    // Tracking set with 1003 is switched off by RIS ("\x1bc").
    t.terminal.write("\x1b[?1003h\x1b"
                     "c");
    EXPECT_EQ(m.mouseTracking, MouseTracking::Off);
}

} // namespace
} // namespace corvane::terminal::testing
