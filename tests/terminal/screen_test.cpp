// UTF-8 decoding, wide and combining characters, scroll-back, alternate screen, re-flow.
#include "terminal/utf8_decoder.h"
#include "terminal_test_helpers.h"

#include <gtest/gtest.h>

namespace corvane::terminal::testing {
namespace {

// ---- UTF-8 ------------------------------------------------------------------------------

struct DecodeCase {
    // The raw bytes fed to the decoder and the code points expected back, with U+FFFD for each
    // replaced part.
    const char* name;
    std::string bytes;
    std::u32string expected;
};
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Utf8DecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8DecoderTest, DecodesWhole) {
    EXPECT_EQ(decodeUtf8(GetParam().bytes), GetParam().expected);
}

// Split at every byte boundary into two chunks, and fed byte by byte: the same result.
TEST_P(Utf8DecoderTest, DecodesTheSameWhenSplitAnywhere) {
    const std::string& bytes = GetParam().bytes;
    // Cuts run from 0 through bytes.size(), so one chunk may be empty. Both calls share one
    // decoder, so a sequence split across them has to be carried over. A sequence still pending at
    // the end is counted as one kReplacement, as decodeUtf8 gives for "truncated at end".
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        Utf8Decoder decoder;
        std::u32string out;
        decoder.decode(std::string_view(bytes).substr(0, cut), out);
        decoder.decode(std::string_view(bytes).substr(cut), out);
        if (decoder.isPending())
            out.push_back(Utf8Decoder::kReplacement);
        EXPECT_EQ(out, GetParam().expected) << "cut at " << cut;
    }
    Utf8Decoder decoder;
    std::u32string out;
    // Feeding one byte per call gives the decoder the most carry-over between calls.
    for (char byte : bytes)
        decoder.decode(std::string_view(&byte, 1), out);
    if (decoder.isPending())
        out.push_back(Utf8Decoder::kReplacement);
    EXPECT_EQ(out, GetParam().expected);
}

// In these cases a truncated sequence becomes one replacement, whether it is followed by ASCII or
// by a new lead byte. Overlong forms, surrogates, values past U+10FFFF and invalid lead bytes give
// one replacement per byte: two, three and four bytes here.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8DecoderTest,
    ::testing::Values(DecodeCase{"ascii", "abc", U"abc"}, DecodeCase{"two byte", "\xc3\xa9", U"\u00e9"},
                      DecodeCase{"three byte", "\xe4\xb8\xad\xe6\x96\x87", U"\u4e2d\u6587"},
                      DecodeCase{"four byte", "\xf0\x9f\x98\x80!", U"\U0001F600!"},
                      DecodeCase{"lone continuation",
                                 "a\x80"
                                 "b",
                                 U"a\uFFFDb"},
                      DecodeCase{"truncated then ascii",
                                 "\xe4\xb8"
                                 "a",
                                 U"\uFFFDa"},
                      DecodeCase{"truncated at end", "a\xf0\x9f\x98", U"a\uFFFD"},
                      DecodeCase{"overlong", "\xc0\xaf", U"\uFFFD\uFFFD"},
                      DecodeCase{"overlong three byte", "\xe0\x80\xaf", U"\uFFFD\uFFFD\uFFFD"},
                      DecodeCase{"surrogate", "\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},
                      DecodeCase{"beyond U+10FFFF", "\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      DecodeCase{"invalid lead",
                                 "\xff\xfe"
                                 "a",
                                 U"\uFFFD\uFFFDa"},
                      DecodeCase{"new lead interrupts", "\xe4\xc3\xa9", U"\uFFFD\u00e9"}),
    CaseName{});

// A chunked stream shows exactly what the whole stream shows, wherever it was cut.
TEST(Utf8StreamTest, TerminalShowsTheSameScreenForEveryCut) {
    // The stream mixes two-, three- and four-byte characters, a combining mark, the SGR CSI 1m and
    // a three-byte character. Cuts from 1 to size - 1 fall inside UTF-8 sequences and inside the
    // escape sequence.
    const std::string stream = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"
                               "e\xcc\x81\x1b[1mb\xe2\x94\x80";
    CapturingTerminal whole(20, 2);
    whole.terminal.write(stream);
    // The SGR prints nothing, and the mark stays with the "e" before it, so the row holds the text
    // alone.
    ASSERT_EQ(whole.row(0), "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"
                            "e\xcc\x81"
                            "b\xe2\x94\x80");
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        CapturingTerminal split(20, 2);
        split.terminal.write(stream.substr(0, cut));
        split.terminal.write(stream.substr(cut));
        EXPECT_EQ(split.row(0), whole.row(0)) << "cut at " << cut;
        EXPECT_EQ(split.cursor(), whole.cursor()) << "cut at " << cut;
        // Comparing whole cells also checks attributes, such as the bold that the SGR gives "b".
        for (int c = 0; c < 20; ++c)
            EXPECT_EQ(split.cell(0, c), whole.cell(0, c)) << "cut at " << cut << " column " << c;
    }
}

// ---- wide and combining ----------------------------------------------------------------------

TEST(WideCharacterTest, TakesTwoCellsAndAdvancesTwo) {
    // "a" takes column 0, the three-byte wide character columns 1..2, "b" column 3 and the
    // four-byte one columns 4..5, so the cursor ends at column 6.
    CapturingTerminal t(10, 3);
    t.terminal.write("a\xe4\xb8\xad"
                     "b\xf0\x9f\x98\x80");
    EXPECT_TRUE(t.cell(0, 1).isWide());
    EXPECT_TRUE(t.cell(0, 2).isWideTail());
    EXPECT_EQ(t.cell(0, 3).code(), uint32_t('b'));
    EXPECT_TRUE(t.cell(0, 4).isWide());
    EXPECT_EQ(t.cell(0, 4).code(), 0x1F600u);
    EXPECT_EQ(t.cursor(), std::make_pair(0, 6));
}

TEST(WideCharacterTest, WrapsWhenOnlyOneColumnIsLeft) {
    // On 5 columns, "abcd" fills columns 0..3, and the wide character needs two cells when only
    // column 4 is left. Column 4 becomes a wrap pad, the row is marked wrapped, and the character
    // goes to columns 0..1 of row 1. rows() shows the pad as nothing.
    CapturingTerminal t(5, 3);
    t.terminal.write("abcd\xe4\xb8\xad");
    EXPECT_TRUE(t.cell(0, 4).isWrapPad());
    EXPECT_TRUE(t.screen().screenLine(0).wrapped);
    EXPECT_TRUE(t.cell(1, 0).isWide());
    EXPECT_EQ(t.cursor(), std::make_pair(1, 2));
    EXPECT_EQ(t.rows(), "abcd|\xe4\xb8\xad|");
}

TEST(WideCharacterTest, FillingTheLineExactlyLeavesWrapPending) {
    // The wide character takes columns 2..3 and ends the 4-column row exactly. The cursor stays at
    // column 3 with the wrap pending, so "c" lands on row 1 and nothing blanks the wide character.
    CapturingTerminal t(4, 3);
    t.terminal.write("ab\xe4\xb8\xad");
    EXPECT_EQ(t.cursor(), std::make_pair(0, 3));
    EXPECT_TRUE(t.screen().cursor().pendingWrap);
    t.terminal.write("c");
    EXPECT_EQ(t.rows(), "ab\xe4\xb8\xad|c|");
}

TEST(WideCharacterTest, WithoutAutoWrapLandsInTheLastTwoColumns) {
    CapturingTerminal t(5, 2);
    // CSI ?7l turns auto-wrap off. The wide character then overwrites the last two columns, 3..4,
    // and "d" is lost.
    t.terminal.write("\x1b[?7labcd\xe4\xb8\xad");
    EXPECT_EQ(t.rows(), "abc\xe4\xb8\xad|");
    EXPECT_TRUE(t.cell(0, 3).isWide());
}

TEST(WideCharacterTest, OverwritingHalfBlanksTheOtherHalf) {
    CapturingTerminal t(6, 2);
    // The two wide characters take columns 0..1 and 2..3. CSI 1;2H puts the cursor on the tail at
    // column 1, so writing "x" there leaves column 0 a plain blank.
    t.terminal.write("\xe4\xb8\xad\xe6\x96\x87\x1b[1;2Hx");
    EXPECT_EQ(t.cell(0, 0).code(), uint32_t(' '));
    EXPECT_FALSE(t.cell(0, 0).isWide());
    EXPECT_EQ(t.cell(0, 1).code(), uint32_t('x'));
    EXPECT_TRUE(t.cell(0, 2).isWide());
    // Column 2 is the head of the second wide character, so "y" there blanks its tail at column 3.
    // row() drops trailing blanks, giving " xy".
    t.terminal.write("\x1b[1;3Hy");
    EXPECT_EQ(t.cell(0, 3).code(), uint32_t(' '));
    EXPECT_FALSE(t.cell(0, 3).isWideTail());
    EXPECT_EQ(t.row(0), " xy");
}

TEST(WideCharacterTest, DeletingInsideAWideCharacterBlanksIt) {
    CapturingTerminal t(6, 2);
    // "a" takes column 0, the wide character 1..2 and "bc" 3..4. CSI 1;3H lands on the tail at
    // column 2, and CSI P deletes it. The head at column 1 turns blank and "bc" shifts left, so no
    // tail is left without its head.
    t.terminal.write("a\xe4\xb8\xad"
                     "bc\x1b[1;3H\x1b[P");
    EXPECT_EQ(t.row(0), "a bc");
    for (int c = 0; c < 6; ++c)
        EXPECT_FALSE(t.cell(0, c).isWideTail()) << c;
}

TEST(WideCharacterTest, InsertingBeforeAWideCharacterMovesItWhole) {
    CapturingTerminal t(6, 2);
    t.terminal.write("\xe4\xb8\xad"
                     "ab\x1b[1;1H\x1b[2@");
    EXPECT_EQ(t.row(0), "  \xe4\xb8\xad"
                        "ab");
    EXPECT_TRUE(t.cell(0, 2).isWide());
    EXPECT_TRUE(t.cell(0, 3).isWideTail());
    // Inserting inside it blanks it; a wide character pushed half over the margin goes.
    t.terminal.write("\x1b[1;4H\x1b[@");
    EXPECT_EQ(t.row(0), "     a");
    // On row 1, "abcd" and a wide character fill all 6 columns. Inserting one blank at column 0
    // would put the character on columns 5..6, past the margin, so it is removed.
    t.terminal.write("\x1b[2;1Habcd\xe4\xb8\xad\x1b[2;1H\x1b[@");
    EXPECT_EQ(t.row(1), " abcd");
    EXPECT_FALSE(t.cell(1, 5).isWide());
}

TEST(WideCharacterTest, InsertModeTypingKeepsWideCharactersWhole) {
    CapturingTerminal t(6, 2);
    // CSI 4h turns on insert mode. "x" at column 0 pushes the wide character to 1..2, and "y" at
    // column 3 goes in before "a", so nothing splits the wide character.
    t.terminal.write("\xe4\xb8\xad"
                     "ab\x1b[4h\x1b[1;1Hx\x1b[1;4Hy");
    EXPECT_EQ(t.row(0), "x\xe4\xb8\xad"
                        "yab");
    EXPECT_TRUE(t.cell(0, 1).isWide());
}

TEST(CombiningTest, MarksJoinThePreviousCell) {
    CapturingTerminal t(10, 2);
    // The mark joins cell 0, and cellText returns both code points. The mark does not move the
    // cursor, so "x" lands at column 1.
    t.terminal.write("e\xcc\x81x");
    EXPECT_TRUE(t.cell(0, 0).isCluster());
    EXPECT_EQ(t.screen().cellText(t.cell(0, 0)), U"e\u0301");
    EXPECT_EQ(t.cell(0, 1).code(), uint32_t('x'));
    EXPECT_EQ(t.cursor(), std::make_pair(0, 2));
}

TEST(CombiningTest, MarkAfterTheLastColumnJoinsTheLastCell) {
    CapturingTerminal t(4, 2);
    // After "d" in the last column the wrap is pending. The mark still joins column 3 instead of
    // starting row 1, and it keeps the wrap pending, so "e" wraps.
    t.terminal.write("abcd\xcc\x81");
    EXPECT_EQ(t.screen().cellText(t.cell(0, 3)), U"d\u0301");
    EXPECT_TRUE(t.screen().cursor().pendingWrap);
    t.terminal.write("e");
    EXPECT_EQ(t.rows(), "abcd\xcc\x81|e");
}

TEST(CombiningTest, MarkAfterAWideCharacterAtTheMarginJoinsIt) {
    CapturingTerminal t(4, 2);
    // The wide character in columns 2..3 fills the row. The mark joins its head at column 2, and
    // the cursor stays at column 3.
    t.terminal.write("ab\xe4\xb8\xad\xe3\x82\x99");
    EXPECT_EQ(t.screen().cellText(t.cell(0, 2)), U"\u4e2d\u3099");
    EXPECT_TRUE(t.cell(0, 2).isWide());
    EXPECT_EQ(t.cursor(), std::make_pair(0, 3));
}

TEST(CombiningTest, EmojiSequencesAreOneCluster) {
    CapturingTerminal t(10, 2);
    // family: man ZWJ woman ZWJ girl, then a flag made of two regional indicators
    t.terminal.write("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"
                     "|"
                     "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa|");
    // The joined sequence is one wide cluster in columns 0..1, "|" lands at column 2, and the pair
    // of indicators forms one cluster starting at column 3.
    EXPECT_TRUE(t.cell(0, 0).isWide());
    EXPECT_EQ(t.screen().cellText(t.cell(0, 0)), U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    EXPECT_EQ(t.cell(0, 2).code(), uint32_t('|'));
    EXPECT_EQ(t.screen().cellText(t.cell(0, 3)), U"\U0001F1E9\U0001F1EA");
}

// Widths of grapheme clusters. Each code point counts as wcwidth counts it, the cluster
// taking the width of its first (so programs that count with wcwidth put the cursor
// where this screen does), except where terminals that draw emoji agree on another:
//  - a pair of regional indicators is one flag of two cells (wcwidth: 1 + 1); a lone
//    indicator takes one cell, a third starts a new one;
//  - emoji joined by ZWJ and skin-tone modifiers make one picture the width of the first
//    emoji (wcwidth would add up every part);
//  - variation selectors change no width: U+2764 with VS16 stays one cell (wcwidth 1),
//    an emoji with VS15 stays two.
// libvterm disagrees on flags, ZWJ sequences and modifiers (it gives each part its own
// cells), so these are pinned here rather than in the differential test.
struct GraphemeWidthCase {
    // columns sets the width of a 2-row terminal. rows and the cursor are what the case expects
    // after writing input.
    const char* name;
    int columns;
    std::string input;
    std::string rows; // the two rows joined with '|'
    int cursorRow;
    int cursorColumn;
};
void PrintTo(const GraphemeWidthCase& c, std::ostream* os) {
    *os << c.name;
}

class GraphemeWidthTest : public ::testing::TestWithParam<GraphemeWidthCase> {};

TEST_P(GraphemeWidthTest, TakesTheColumnsTerminalsGiveIt) {
    const GraphemeWidthCase& c = GetParam();
    CapturingTerminal t(c.columns, 2);
    t.terminal.write(c.input);
    EXPECT_EQ(t.rows(), c.rows);
    EXPECT_EQ(t.cursor(), std::make_pair(c.cursorRow, c.cursorColumn));
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < c.columns; ++column) {
            if (t.cell(row, column).isWide()) {
                // Every wide head must have its tail just to the right, within the row, and every
                // tail its head just to the left. No case may leave half a wide character.
                EXPECT_TRUE(column + 1 < c.columns && t.cell(row, column + 1).isWideTail())
                    << row << "," << column;
            }
            if (t.cell(row, column).isWideTail()) {
                EXPECT_TRUE(column > 0 && t.cell(row, column - 1).isWide()) << row << "," << column;
            }
        }
    }
}

// FLAG_DE is two regional indicators, which form one flag; RI_D is a single indicator.
#define FLAG_DE "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"
#define RI_D "\xf0\x9f\x87\xa9"

// Worked cases at 10 columns. A flag takes columns 0..1, "|" takes 2 and the cursor goes to 3. A
// lone indicator takes one cell, so the cursor goes to 2. A flag and then an indicator put "|" at
// 3 and the cursor at 4. At 5 columns, "abcd" leaves one column, so the flag wraps to row 1
// columns 0..1 and the cursor ends at (1, 3). The keycap, the marks and the jamo take their first
// code point's width: 1, 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Clusters, GraphemeWidthTest,
    ::testing::Values(
        GraphemeWidthCase{"flag", 10, FLAG_DE "|", FLAG_DE "||", 0, 3},
        GraphemeWidthCase{"lone regional indicator", 10, RI_D "|", RI_D "||", 0, 2},
        GraphemeWidthCase{"three regional indicators", 10, FLAG_DE RI_D "|", FLAG_DE RI_D "||", 0, 4},
        GraphemeWidthCase{"two flags", 10, FLAG_DE FLAG_DE "|", FLAG_DE FLAG_DE "||", 0, 5},
        GraphemeWidthCase{"flag after text in the last column wraps", 5, "abcd" FLAG_DE "|",
                          "abcd|" FLAG_DE "|", 1, 3},
        GraphemeWidthCase{"flag filling the line leaves the wrap pending", 4, "ab" FLAG_DE, "ab" FLAG_DE "|",
                          0, 3},
        GraphemeWidthCase{"flag without auto-wrap takes the last two columns", 5, "\x1b[?7labcd" FLAG_DE,
                          "abc" FLAG_DE "|", 0, 4},
        GraphemeWidthCase{"flag in insert mode pushes the line by two", 6, "xyz\x1b[1;2H\x1b[4h" FLAG_DE,
                          "x" FLAG_DE "yz|", 0, 3},
        GraphemeWidthCase{"flag over half a wide character blanks its other half", 6,
                          "ab\xe4\xb8\xad"
                          "c\x1b[1;2H" FLAG_DE,
                          "a" FLAG_DE " c|", 0, 3},
        GraphemeWidthCase{"emoji presentation selector", 10, "\xe2\x9d\xa4\xef\xb8\x8f|",
                          "\xe2\x9d\xa4\xef\xb8\x8f||", 0, 2},
        GraphemeWidthCase{"text presentation selector", 10, "\xf0\x9f\x98\x80\xef\xb8\x8e|",
                          "\xf0\x9f\x98\x80\xef\xb8\x8e||", 0, 3},
        GraphemeWidthCase{"ZWJ sequence", 10, "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb|",
                          "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb||", 0, 3},
        GraphemeWidthCase{"skin-tone modifier", 10, "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd|",
                          "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd||", 0, 3},
        GraphemeWidthCase{"keycap", 10, "1\xef\xb8\x8f\xe2\x83\xa3|", "1\xef\xb8\x8f\xe2\x83\xa3||", 0, 2},
        GraphemeWidthCase{"combining marks", 10, "e\xcc\x81\xcc\xa3|", "e\xcc\x81\xcc\xa3||", 0, 2},
        GraphemeWidthCase{"Hangul syllable from jamo", 10, "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8|",
                          "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8||", 0, 3}),
    CaseName{});

#undef FLAG_DE
#undef RI_D

TEST(CombiningTest, LeadingMarkWithNothingBeforeItIsDropped) {
    CapturingTerminal t(10, 2);
    // A mark with no cell before it to join is discarded, and "x" takes column 0.
    t.terminal.write("\xcc\x81x");
    EXPECT_EQ(t.row(0), "x");
}

TEST(CombiningTest, ClusterLengthIsBounded) {
    // After "e" come 500 marks. The cluster stops at kMaxClusterLength code points, the extra
    // marks are discarded without moving the cursor, and "x" still lands in the next cell.
    CapturingTerminal t(10, 2);
    std::string marks;
    for (int i = 0; i < 500; ++i)
        marks += "\xcc\x81";
    t.terminal.write("e" + marks + "x");
    EXPECT_EQ(t.screen().cellText(t.cell(0, 0)).size(), ClusterTable::kMaxClusterLength);
    EXPECT_EQ(t.row(0).back(), 'x');
}

// ---- scroll-back ---------------------------------------------------------------------------

TEST(ScrollbackTest, KeepsTheLastThousandLines) {
    CapturingTerminal t(10, 5);
    for (int i = 0; i < 1500; ++i)
        t.terminal.write(std::to_string(i) + "\r\n");
    EXPECT_EQ(t.screen().scrollbackSize(), TerminalScreen::kDefaultScrollbackLines);
    // 1500 lines and an empty one under the cursor: the screen shows 1496..1499 and it.
    EXPECT_EQ(t.rows(), "1496|1497|1498|1499|");
    // In textOfRange, row 0 is the oldest scroll-back line, and {0, 10} spans its full width.
    EXPECT_EQ(t.screen().textOfRange({{0, 0}, {0, 10}}), "496");
    EXPECT_EQ(t.screen().textOfRange({{999, 0}, {999, 10}}), "1495");
}

// The limit is honoured as lines arrive, and lowering it drops the oldest lines at once;
// raising it after the ring went round keeps the order. Each step: a new limit, then some
// more numbered lines; then the count kept and the oldest and newest of them.
struct ScrollbackLimitCase {
    // Each step sets the limit and then writes its count of lines. kept is the expected
    // scroll-back size, and oldest and newest are its first and last lines.
    const char* name;
    std::vector<std::pair<int, int>> steps; // {limit, lines written after setting it}
    int kept;
    std::string oldest;
    std::string newest;
};
void PrintTo(const ScrollbackLimitCase& c, std::ostream* os) {
    *os << c.name;
}

class ScrollbackLimitTest : public ::testing::TestWithParam<ScrollbackLimitCase> {};

TEST_P(ScrollbackLimitTest, KeepsTheNewestLinesUpToTheLimit) {
    CapturingTerminal t(10, 5);
    // written keeps counting across steps, so every line's text is unique and gives its position
    // in the stream.
    int written = 0;
    for (const auto& [limit, lines] : GetParam().steps) {
        t.screen().setScrollbackLimit(limit);
        for (int i = 0; i < lines; ++i)
            t.terminal.write(std::to_string(written++) + "\r\n");
    }
    // ASSERT stops here, because the checks below index row kept - 1.
    ASSERT_EQ(t.screen().scrollbackSize(), GetParam().kept);
    if (GetParam().kept == 0)
        return;
    EXPECT_EQ(t.screen().textOfRange({{0, 0}, {0, 10}}), GetParam().oldest);
    EXPECT_EQ(t.screen().textOfRange({{GetParam().kept - 1, 0}, {GetParam().kept - 1, 10}}),
              GetParam().newest);
    // The screen is untouched by the limit: the last four lines and the empty one.
    EXPECT_EQ(t.row(3), std::to_string(written - 1));
}

// Worked: 300 lines leave 296..299 and a blank row on screen, so 0..295 scrolled off and a limit
// of 50 keeps 246..295. "lowered then more lines": the limit of 10 keeps 1486..1495, then 3 more
// lines push 1496..1498 off, leaving 1489..1498. "raised after the ring went round": 76..95, then
// 96..125 join, and 40 keep 86..125.
INSTANTIATE_TEST_SUITE_P(
    Limits, ScrollbackLimitTest,
    ::testing::Values(
        ScrollbackLimitCase{"a small limit", {{50, 300}}, 50, "246", "295"},
        ScrollbackLimitCase{"lowered after filling", {{1000, 1500}, {10, 0}}, 10, "1486", "1495"},
        ScrollbackLimitCase{"lowered then more lines", {{1000, 1500}, {10, 3}}, 10, "1489", "1498"},
        ScrollbackLimitCase{"raised after the ring went round", {{20, 100}, {40, 30}}, 40, "86", "125"},
        ScrollbackLimitCase{"raised, not yet filled", {{20, 100}, {200, 0}}, 20, "76", "95"},
        ScrollbackLimitCase{"none", {{0, 100}}, 0, "", ""},
        ScrollbackLimitCase{"clamped to the largest", {{1 << 30, 0}}, 0, "", ""}),
    CaseName());

TEST(ScrollbackTest, KeepsAHundredThousandLinesAtMost) {
    CapturingTerminal t(10, 5);
    // The limit reads back as kMaxScrollbackLines, not 1 << 30.
    t.screen().setScrollbackLimit(1 << 30);
    EXPECT_EQ(t.screen().scrollbackLimit(), TerminalScreen::kMaxScrollbackLines);
    std::string output;
    for (int i = 0; i < TerminalScreen::kMaxScrollbackLines + 50; ++i)
        output += std::to_string(i) + "\r\n";
    t.terminal.write(output);
    ASSERT_EQ(t.screen().scrollbackSize(), TerminalScreen::kMaxScrollbackLines);
    EXPECT_EQ(t.screen().textOfRange({{0, 0}, {0, 10}}), "46");
}

// A selection in the scroll-back moves with its lines when older ones are dropped, and
// goes when its own are.
TEST(ScrollbackTest, LoweringTheLimitMovesOrDropsTheSelection) {
    CapturingTerminal t(10, 5);
    for (int i = 0; i < 100; ++i)
        t.terminal.write(std::to_string(i) + "\r\n");
    t.screen().setSelection(SelectionRange{{90, 0}, {90, 2}});
    ASSERT_EQ(t.screen().selectedText(), "90");
    // A limit of 20 keeps 76..95, so "90" moves to row 14 and the selection moves with it.
    t.screen().setScrollbackLimit(20);
    EXPECT_EQ(t.screen().selectedText(), "90");
    t.screen().setSelection(SelectionRange{{2, 0}, {2, 2}});
    // Row 2 now holds "78", and a limit of 10 keeps only 86..95, so the selected line is dropped
    // and the selection cleared.
    t.screen().setScrollbackLimit(10);
    EXPECT_FALSE(t.screen().selection().has_value());
}

TEST(ScrollbackTest, RegionScrollingAndAlternateScreenKeepNoScrollback) {
    CapturingTerminal t(10, 5);
    // CSI 2;4r limits scrolling to rows 2..4, so lines leaving that region do not reach the
    // scroll-back.
    t.terminal.write("\x1b[2;4r\x1b[4;1H1\n2\n3\n4\n");
    EXPECT_EQ(t.screen().scrollbackSize(), 0);
    // CSI r resets the region, and ?1049h enters the alternate screen, whose scrolling also keeps
    // nothing.
    t.terminal.write("\x1b[r\x1b[?1049h\x1b[5;1H1\n2\n3\n4\n5\n6\n");
    EXPECT_EQ(t.screen().scrollbackSize(), 0);
    t.terminal.write("\x1b[?1049l");
    EXPECT_EQ(t.screen().scrollbackSize(), 0);
}

TEST(ScrollbackTest, EraseScrollbackClearsIt) {
    CapturingTerminal t(10, 2);
    // On 2 rows, "a" and "b" scroll off. CSI 3J erases only the scroll-back, so the screen still
    // shows "c" and "d".
    t.terminal.write("a\r\nb\r\nc\r\nd");
    EXPECT_EQ(t.screen().scrollbackSize(), 2);
    t.terminal.write("\x1b[3J");
    EXPECT_EQ(t.screen().scrollbackSize(), 0);
    EXPECT_EQ(t.rows(), "c|d");
}

TEST(ScrollbackTest, CellsAreCompact) {
    // sizeof bounds each Cell. The scroll-back is then filled with 3000 lines from an 80-column
    // terminal, and the average of bytes per stored cell is measured, overhead included.
    EXPECT_LE(sizeof(Cell), 16u);
    CapturingTerminal t(80, 24);
    for (int i = 0; i < 3000; ++i)
        t.terminal.write("some text of a line\r\n");
    const double perCell = double(t.screen().scrollbackBytes()) / double(t.screen().scrollbackCells());
    EXPECT_LE(perCell, 16.0);
}

// ---- alternate screen ------------------------------------------------------------------------

struct AlternateCase {
    const char* name;
    std::string enter;
    std::string leave;
    std::string mainAfter;
    int cursorRow;
    int cursorColumn;
    std::string alternateOnReentry; // what the alternate screen shows when entered again with 47
};
void PrintTo(const AlternateCase& c, std::ostream* os) {
    *os << c.name;
}

class AlternateScreenTest : public ::testing::TestWithParam<AlternateCase> {};

TEST_P(AlternateScreenTest, SwitchesAndRestores) {
    const AlternateCase& c = GetParam();
    CapturingTerminal t(10, 4);
    // This leaves "main" on row 0 and the cursor at (1, 4) after "sh$ ".
    t.terminal.write("main\r\nsh$ ");
    t.terminal.write(c.enter);
    EXPECT_TRUE(t.screen().isAlternateScreen());
    // "full" takes columns 1..4 of alternate row 1, leaving the cursor at (1, 5).
    t.terminal.write("\x1b[2;2Hfull");
    t.terminal.write(c.leave);
    EXPECT_FALSE(t.screen().isAlternateScreen());
    EXPECT_EQ(t.rows(), c.mainAfter);
    // 1049 restores the cursor saved on entry, (1, 4). 1047 and 47 leave it where the alternate
    // screen left it, (1, 5).
    EXPECT_EQ(t.cursor(), std::make_pair(c.cursorRow, c.cursorColumn));
    // Entering again with 47 clears nothing, so the alternate screen shows whatever leaving left
    // there.
    t.terminal.write("\x1b[?47h");
    EXPECT_EQ(t.rows(), c.alternateOnReentry);
}

INSTANTIATE_TEST_SUITE_P(Modes, AlternateScreenTest,
                         ::testing::Values(AlternateCase{"1049 saves and restores the cursor", "\x1b[?1049h",
                                                         "\x1b[?1049l", "main|sh$||", 1, 4, "| full||"},
                                           AlternateCase{"1047 clears the alternate screen on leaving",
                                                         "\x1b[?1047h", "\x1b[?1047l", "main|sh$||", 1, 5,
                                                         "|||"},
                                           AlternateCase{"47 keeps both", "\x1b[?47h", "\x1b[?47l",
                                                         "main|sh$||", 1, 5, "| full||"}),
                         CaseName{});

TEST(AlternateScreenTest, EnteringWith1049StartsBlank) {
    CapturingTerminal t(10, 3);
    // "junk" is left in the alternate screen by 47. Entering with 1049 must clear it.
    t.terminal.write("\x1b[?47hjunk\x1b[?47l\x1b[?1049h");
    EXPECT_EQ(t.rows(), "||");
}

TEST(AlternateScreenTest, ResizeCutsInsteadOfReflowing) {
    CapturingTerminal t(10, 3);
    // Row 0 of the alternate screen fills all 10 columns, and "abc" sits on row 1.
    t.terminal.write("\x1b[?1049h0123456789\x1b[2;1Habc");
    // At 5 columns row 0 is cut to "01234" instead of wrapping "56789" onto new rows.
    t.terminal.resize(5, 3);
    EXPECT_EQ(t.rows(), "01234|abc|");
    // Widening does not bring the cut text back, and the shorter height drops the blank third row.
    t.terminal.resize(8, 2);
    EXPECT_EQ(t.rows(), "01234|abc");
    t.terminal.write("\x1b[?1049l");
    // The main screen was blank and is shown again unchanged.
    EXPECT_EQ(t.rows(), "|");
}

// ---- re-flow ---------------------------------------------------------------------------------

struct ReflowCase {
    const char* name;
    int columns;
    int rows;
    std::string input;
    int newColumns;
    int newRows;
    std::string screenAfter;
    int scrollbackAfter;
    int cursorRow;
    int cursorColumn;
};
void PrintTo(const ReflowCase& c, std::ostream* os) {
    *os << c.name;
}

class ReflowTest : public ::testing::TestWithParam<ReflowCase> {};

TEST_P(ReflowTest, RewrapsAndKeepsTheCursor) {
    // Each case writes input at one size and resizes. The rows, the scroll-back size and the
    // cursor must then match.
    const ReflowCase& c = GetParam();
    CapturingTerminal t(c.columns, c.rows);
    t.terminal.write(c.input);
    t.terminal.resize(c.newColumns, c.newRows);
    EXPECT_EQ(t.rows(), c.screenAfter);
    EXPECT_EQ(t.screen().scrollbackSize(), c.scrollbackAfter);
    EXPECT_EQ(t.cursor(), std::make_pair(c.cursorRow, c.cursorColumn));
}

// Worked: "0123456789" at 5 columns becomes two rows, so "$" lands on row 2 with the cursor at (2,
// 2). Then CSI 1;8H puts the cursor on "7", and at 4 columns "7" sits at (1, 3). Two 10-character
// lines at 5 columns make four rows, and the two "a" rows scroll off. "abc   " keeps one row, as
// its trailing blanks are not text. "abcd", the wide character and "e" join at 10 columns, and the
// cursor goes to column 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReflowTest,
    ::testing::Values(
        ReflowCase{"shrink wraps a long line", 10, 4, "0123456789\r\n$ ", 5, 4, "01234|56789|$|", 0, 2, 2},
        ReflowCase{"grow joins a wrapped line", 5, 4, "0123456789\r\n$ ", 10, 4, "0123456789|$||", 0, 1, 2},
        ReflowCase{"hard lines stay apart", 10, 3, "abc\r\ndef", 20, 3, "abc|def|", 0, 1, 3},
        ReflowCase{"cursor inside wrapped text follows its character", 10, 3, "0123456789ab\x1b[1;4H", 4, 4,
                   "0123|4567|89ab|", 0, 0, 3},
        ReflowCase{"cursor on second half of a line", 10, 3, "0123456789\x1b[1;8H", 4, 4, "0123|4567|89|", 0,
                   1, 3},
        ReflowCase{"shrink pushes into the scroll-back", 10, 3, "aaaaaaaaaa\r\nbbbbbbbbbb\r\n$ ", 5, 3,
                   "bbbbb|bbbbb|$", 2, 2, 2},
        ReflowCase{"grow pulls from the scroll-back", 5, 3, "aaaaaaaaaa\r\nbbbbbbbbbb\r\n$ ", 10, 3,
                   "aaaaaaaaaa|bbbbbbbbbb|$", 0, 2, 2},
        ReflowCase{"more rows pull lines back", 10, 2, "1\r\n2\r\n3\r\n4", 10, 4, "1|2|3|4", 0, 3, 1},
        ReflowCase{"fewer rows push lines out", 10, 4, "1\r\n2\r\n3\r\n4", 10, 2, "3|4", 2, 1, 1},
        ReflowCase{"fewer rows drop blank rows below the cursor first", 10, 4, "1\r\n2", 10, 2, "1|2", 0, 1,
                   1},
        ReflowCase{"wide character moves whole to the next line", 6, 3,
                   "abcde\xe4\xb8\xad"
                   "f",
                   5, 3,
                   "abcde|\xe4\xb8\xad"
                   "f|",
                   0, 1, 3},
        ReflowCase{"wrap padding disappears when joined", 5, 3,
                   "abcd\xe4\xb8\xad"
                   "e",
                   10, 3,
                   "abcd\xe4\xb8\xad"
                   "e||",
                   0, 0, 7},
        ReflowCase{"trailing blanks are not re-wrapped", 10, 3, "abc   \r\n", 4, 3, "abc||", 0, 1, 0},
        ReflowCase{"cursor past the text stays in place", 10, 2, "ab\x1b[1;7H", 20, 2, "ab|", 0, 0, 6}),
    CaseName{});

TEST(ReflowTest, ScrollbackLinesAreRewrappedToo) {
    // The 20-character line wraps to two rows, and with "x" and "y" the screen has four rows'
    // worth, so both halves go to the scroll-back.
    CapturingTerminal t(10, 2);
    t.terminal.write("0123456789abcdefghij\r\nx\r\ny");
    ASSERT_EQ(t.screen().scrollbackSize(), 2);
    // At 20 columns the two soft-wrapped halves join into one scroll-back line.
    t.terminal.resize(20, 2);
    EXPECT_EQ(t.screen().scrollbackSize(), 1);
    EXPECT_EQ(t.screen().textOfRange({{0, 0}, {0, 20}}), "0123456789abcdefghij");
    EXPECT_EQ(t.rows(), "x|y");
    // At 4 columns the 20 characters need five scroll-back rows. textOfRange over rows 0..4 joins
    // them without line breaks.
    t.terminal.resize(4, 2);
    EXPECT_EQ(t.screen().scrollbackSize(), 5);
    EXPECT_EQ(t.screen().textOfRange({{0, 0}, {4, 4}}), "0123456789abcdefghij");
}

TEST(ReflowTest, OutputContinuesCorrectlyAfterResize) {
    CapturingTerminal t(10, 3);
    t.terminal.write("$ ls");
    // At 3 columns "$ l" fills row 0 and "s" wraps to row 1, leaving the cursor just after it at
    // (1, 1), where "X" lands.
    t.terminal.resize(3, 3);
    t.terminal.write("X");
    EXPECT_EQ(t.rows(), "$ l|sX|");
    // Widening joins the rows into "$ lsX", and the cursor follows to (0, 5).
    t.terminal.resize(10, 3);
    EXPECT_EQ(t.rows(), "$ lsX||");
    EXPECT_EQ(t.cursor(), std::make_pair(0, 5));
}

} // namespace
} // namespace corvane::terminal::testing
