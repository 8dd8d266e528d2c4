// Addresses in the output: what is detected, where it ends, which may be opened.
#include "terminal/terminal_links.h"
#include "terminal/utf8_decoder.h"
#include "terminal_test_helpers.h"

#include <gtest/gtest.h>

namespace corvane::terminal::testing {
namespace {

struct DetectCase {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
};
void PrintTo(const DetectCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkDetectionTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(LinkDetectionTest, FindsTheAddresses) {
    const std::u32string text = decodeUtf8(GetParam().text);
    std::vector<std::string> found;
    for (const auto& [start, end] : TerminalLinks::find(text)) {
        std::string url;
        for (size_t i = start; i < end; ++i)
            appendUtf8(url, text[i]);
        found.push_back(url);
    }
    EXPECT_EQ(found, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkDetectionTest,
    ::testing::Values(
        DetectCase{
            "plain https", "see https://example.com/a?b=1&c=2#d now", {"https://example.com/a?b=1&c=2#d"}},
        DetectCase{"a full stop ends the sentence", "Go to http://example.com.", {"http://example.com"}},
        DetectCase{"commas and colons",
                   "ftp://files.example.org/x, mailto:me@example.com: done",
                   {"ftp://files.example.org/x", "mailto:me@example.com"}},
        DetectCase{"in parentheses", "(https://example.com/page)", {"https://example.com/page"}},
        DetectCase{"balanced parentheses stay",
                   "(https://en.example.org/wiki/Foo_(bar))",
                   {"https://en.example.org/wiki/Foo_(bar)"}},
        DetectCase{"brackets", "[https://example.com/x]", {"https://example.com/x"}},
        DetectCase{"quoted", "href=\"https://example.com/q\"", {"https://example.com/q"}},
        DetectCase{"angle brackets", "<https://example.com/>", {"https://example.com/"}},
        DetectCase{"capitals", "HTTPS://EXAMPLE.COM/Path!", {"HTTPS://EXAMPLE.COM/Path"}},
        DetectCase{"two on a line",
                   "http://a.example b https://c.example",
                   {"http://a.example", "https://c.example"}},
        DetectCase{"not inside a word", "xhttps://example.com", {}},
        DetectCase{"a scheme alone", "https:// and mailto:", {}},
        DetectCase{"other schemes", "file:///etc/passwd javascript:alert(1) data:text/html,x ssh://host", {}},
        DetectCase{"non-ASCII path", "https://example.com/caf\xc3\xa9", {"https://example.com/caf\xc3\xa9"}}),
    CaseName());

TEST(LinkAtCellTest, ReadsAnAddressAcrossASoftWrap) {
    CapturingTerminal t(20, 4);
    t.terminal.write("go https://example.com/long/path ok");
    // "https://example.com/long/path" runs from row 0 column 3 to row 1 column 12.
    const auto onSecondRow = TerminalLinks::at(t.screen(), {1, 5});
    ASSERT_TRUE(onSecondRow.has_value());
    EXPECT_EQ(onSecondRow->url, "https://example.com/long/path");
    EXPECT_EQ(onSecondRow->range, (SelectionRange{{0, 3}, {1, 12}}));
    EXPECT_EQ(TerminalLinks::at(t.screen(), {0, 3}), onSecondRow);
    EXPECT_FALSE(TerminalLinks::at(t.screen(), {0, 1}).has_value());
    EXPECT_FALSE(TerminalLinks::at(t.screen(), {1, 13}).has_value());
}

TEST(LinkSafetyTest, OnlyWebFtpAndMailAddressesOpen) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.com/", true},
        {"http://example.com", true},
        {"ftp://files.example.org/x", true},
        {"mailto:me@example.com", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<b>x</b>", false},
        {"ssh://host", false},
        {"https:///path-without-host", false},
        {"https://example.com/with space", false},
        {"https://example.com/\x1b[31m", false},
        {"", false},
    };
    for (const auto& [url, safe] : cases)
        EXPECT_EQ(TerminalLinks::isSafeToOpen(url), safe) << url;
}

} // namespace
} // namespace corvane::terminal::testing
