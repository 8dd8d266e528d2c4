// Finding text in the scroll-back and on the screen: logical lines across soft wraps, wide
// characters, clusters, case.
#include "terminal/terminal_search.h"
#include "terminal_test_helpers.h"

#include <gtest/gtest.h>

namespace corvane::terminal::testing {
namespace {

// One row of the table below; ranges are end-exclusive and count lines from the oldest scroll-back
// line, so the first "ab" of "ab ab ab" is {0, 0, 0, 2}.
struct SearchCase {
    const char* name;
    std::string output; // written to a 10×3 terminal
    std::u32string query;
    bool caseSensitive;
    // Each match as {start line, start column, end line, end column} of the whole buffer.
    std::vector<std::array<int, 4>> expected;
};
// gtest calls this to show a parameter in failure messages, so a failing row appears by its name.
void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

class TerminalSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(TerminalSearchTest, FindsEveryMatch) {
    CapturingTerminal t(10, 3);
    t.terminal.write(GetParam().output);
    std::vector<std::array<int, 4>> found;
    // Matches are kept in the order findAll returns them, and the comparison below only passes if
    // that is buffer order.
    for (const SelectionRange& match :
         TerminalSearch::findAll(t.screen(), GetParam().query, GetParam().caseSensitive))
        found.push_back({match.start.line, match.start.column, match.end.line, match.end.column});
    EXPECT_EQ(found, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalSearchTest,
    ::testing::Values(
        SearchCase{"two on one row", "ab ab ab", U"ab", true, {{0, 0, 0, 2}, {0, 3, 0, 5}, {0, 6, 0, 8}}},
        SearchCase{"not overlapping", "aaaa", U"aa", true, {{0, 0, 0, 2}, {0, 2, 0, 4}}},
        SearchCase{"across a soft wrap", "0123456789abcdef", U"89ab", true, {{0, 8, 1, 2}}},
        SearchCase{"not across a line feed", "0123\r\n4567", U"34", true, {}},
        SearchCase{"ending at the right margin", "0123456789\r\n", U"789", true, {{0, 7, 0, 10}}},
        SearchCase{"a wide character is one character",
                   "ab\xe4\xb8\xad\xe6\x96\x87"
                   "cd",
                   U"\u6587c",
                   true,
                   {{0, 4, 0, 7}}},
        SearchCase{"a wide character wrapped past a pad",
                   "abcdefghi\xe4\xb8\xad"
                   "x",
                   U"i\u4e2dx",
                   true,
                   {{0, 8, 1, 3}}},
        SearchCase{"a cluster is its code points", "xe\xcc\x81y", U"e\u0301y", true, {{0, 1, 0, 3}}},
        SearchCase{"ignoring case",
                   "Hello HELLO hello",
                   U"hello",
                   false,
                   {{0, 0, 0, 5}, {0, 6, 1, 1}, {1, 2, 1, 7}}},
        SearchCase{"matching case", "Hello HELLO hello", U"hello", true, {{1, 2, 1, 7}}},
        SearchCase{
            "ignoring case beyond ASCII", "\xc3\x89t\xc3\xa9", U"\u00e9T\u00c9", false, {{0, 0, 0, 3}}},
        SearchCase{
            "in the scroll-back", "one\r\ntwo\r\none\r\ntwo\r\n", U"one", true, {{0, 0, 0, 3}, {2, 0, 2, 3}}},
        SearchCase{"an empty query", "abc", U"", true, {}}, SearchCase{"no match", "abc", U"abd", true, {}}),
    CaseName());

// A long scroll-back: every line is found, with its place in the buffer.
TEST(TerminalSearchScrollback, FindsAWordInEveryLineOfALongScrollback) {
    CapturingTerminal t(20, 5);
    for (int i = 0; i < 900; ++i)
        t.terminal.write("line " + std::to_string(i) + (i == 450 ? " needle" : "") + "\r\n");
    const auto matches = TerminalSearch::findAll(t.screen(), U"needle", true);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(t.screen().textOfRange(matches[0]), "needle");
    // Text from column 0 of the match's line up to its start shows the match sits in the line
    // written for i == 450.
    EXPECT_EQ(t.screen().textOfRange({{matches[0].start.line, 0}, matches[0].start}), "line 450 ");
    // One "line" per written line, so the count is 900 only if the scroll-back keeps every line.
    EXPECT_EQ(TerminalSearch::findAll(t.screen(), U"line", true).size(), 900u);
}

TEST(TerminalSearchScrollback, FindsOneWordInFiftyThousandLinesAtTheLargestSetting) {
    CapturingTerminal t(80, 24);
    // Raised so that none of the 50000 lines is dropped; the assertion below checks that all but
    // the 24 on screen stayed.
    t.screen().setScrollbackLimit(100000);
    std::string output;
    for (int i = 0; i < 50000; ++i)
        output += "build step " + std::to_string(i) + (i == 1234 ? " deprecated" : " ok") + "\r\n";
    t.terminal.write(output);
    ASSERT_GE(t.screen().scrollbackSize(), 50000 - 24);
    // An upper-case query with case ignored must find the lower-case "deprecated" of step 1234.
    const auto matches = TerminalSearch::findAll(t.screen(), U"DEPRECATED", false);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(t.screen().textOfRange({{matches[0].start.line, 0}, matches[0].end}),
              "build step 1234 deprecated");
}

} // namespace
} // namespace corvane::terminal::testing
