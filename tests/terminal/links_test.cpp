// Addresses in the output: what is detected, where it ends, which may be opened.
#include "terminal/terminal_link_opening.h"
#include "terminal/terminal_links.h"
#include "terminal/utf8_decoder.h"
#include "terminal_test_helpers.h"

#include <gtest/gtest.h>

namespace corvane::terminal::testing {
namespace {

// One row of the detection table: the text scanned and the addresses expected, in the order they
// appear from left to right. The name only labels the instance, through PrintTo and CaseName.
struct DetectCase {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
};
// gtest calls this overload when it prints a failing parameter. Printing only the name keeps the
// message to one short label instead of the whole text.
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

// Taken together, the cases pin these rules. Trailing punctuation (full stop, comma, colon, "!")
// is dropped. Enclosing brackets, parentheses, quotes and angle brackets are dropped, while a
// balanced pair inside the address stays. The scheme matches in any case but not right after a
// letter. A bare scheme is no link. Only http, https, ftp and mailto are detected. Non-ASCII
// characters stay part of the path.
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
    // With 20 columns, "go " takes columns 0..2 and the 29-character address starts at column 3.
    // Its first 17 characters fill columns 3..19, and the other 12 take columns 0..11 of row 1.
    // The range end {1, 12} is one past its last cell.
    CapturingTerminal t(20, 4);
    t.terminal.write("go https://example.com/long/path ok");
    // "https://example.com/long/path" runs from row 0 column 3 to row 1 column 12.
    const auto onSecondRow = TerminalLinks::at(t.screen(), {1, 5});
    ASSERT_TRUE(onSecondRow.has_value());
    EXPECT_EQ(onSecondRow->url, "https://example.com/long/path");
    EXPECT_EQ(onSecondRow->range, (SelectionRange{{0, 3}, {1, 12}}));
    // Asking at the first cell gives the same result as asking on the second row, so at() must
    // join the soft-wrapped rows and walk back to the start of the address.
    EXPECT_EQ(TerminalLinks::at(t.screen(), {0, 3}), onSecondRow);
    // Column 1 of row 0 is part of "go", before the address starts.
    EXPECT_FALSE(TerminalLinks::at(t.screen(), {0, 1}).has_value());
    // Column 12 of row 1 is the blank before "ok": the cell just past the exclusive range end.
    EXPECT_FALSE(TerminalLinks::at(t.screen(), {1, 13}).has_value());
}

TEST(LinkSafetyTest, OnlyWebFtpAndMailAddressesOpen) {
    // The accepted schemes are http, https, ftp and mailto, in any letter case. A missing host, a
    // space, an escape byte and the empty string all make isSafeToOpen return false.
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
    // Streaming the url names the failing entry in the message.
    for (const auto& [url, safe] : cases)
        EXPECT_EQ(TerminalLinks::isSafeToOpen(url), safe) << url;
}

// ---- hyperlinks written by the program (OSC 8) ---------------------------------------

std::string openLink(const std::string& uri, const std::string& parameters = "") {
    // Builds an OSC 8 sequence: ESC ] 8 ; parameters ; URI, ended by ST (ESC backslash). Empty
    // parameters and an empty URI together make the closing sequence.
    return "\x1b]8;" + parameters + ";" + uri + "\x1b\\";
}
// Closes whatever link is open, so the cells written after it carry no link.
const std::string kCloseLink = "\x1b]8;;\x1b\\";

TEST(HyperlinkTest, CellsCarryTheLinkUntilItIsClosed) {
    // Layout on row 0: "a " in columns 0..1, "link" in 2..5, " b" in 6..7. A link() of 0 means the
    // cell carries no link.
    CapturingTerminal t(20, 4);
    // SGR in the middle of the link does not end it; BEL ends the string as well as ST.
    t.terminal.write("a " + openLink("https://example.com/x") + "li\x1b[1mnk\x1b[0m" + "\x1b]8;;\a" + " b");
    EXPECT_EQ(t.row(0), "a link b");
    EXPECT_EQ(t.cell(0, 0).link(), 0);
    EXPECT_EQ(t.cell(0, 6).link(), 0);
    // The link index is read from the first linked cell; all four letters must share it, including
    // those written after the SGR changed the pen.
    const uint16_t link = t.cell(0, 2).link();
    ASSERT_NE(link, 0);
    for (int column = 2; column < 6; ++column)
        EXPECT_EQ(t.cell(0, column).link(), link) << column;
    // The colours stay what the pen said: the link rides in bits the colour ignores.
    EXPECT_TRUE(t.cell(0, 2).fg.isDefault());
    // Column 4 is the "n" written after CSI 1m, so it is bold while still carrying the link.
    EXPECT_TRUE(t.cell(0, 4).has(kBold));
    const auto found = TerminalLinks::at(t.screen(), {0, 3});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->url, "https://example.com/x");
    // The range covers the four letters, and its end {0, 6} is exclusive. Column 7 is "b", written
    // after the close.
    EXPECT_EQ(found->range, (SelectionRange{{0, 2}, {0, 6}}));
    EXPECT_FALSE(TerminalLinks::at(t.screen(), {0, 7}).has_value());
    // Erasing a linked cell leaves a plain one.
    t.terminal.write("\x1b[1;4H\x1b[X");
    EXPECT_EQ(t.cell(0, 3).link(), 0);
}

TEST(HyperlinkTest, IdsGroupTheCellsOfOneLink) {
    // An id comes from the colon-separated key=value parameters, so "x=1:id=a" carries id a. Cells
    // share a table entry only when both the id and the URI match. An open without an id, or with
    // another id, makes a new entry.
    CapturingTerminal t(20, 4);
    const std::string uri = "https://example.com/doc";
    t.terminal.write(openLink(uri, "id=a") + "first" + kCloseLink + "\r\n");
    t.terminal.write(openLink(uri, "x=1:id=a") + "again" + kCloseLink + "\r\n");
    t.terminal.write(openLink(uri, "id=b") + "other" + kCloseLink + "\r\n");
    t.terminal.write(openLink(uri) + "plain" + kCloseLink);
    const uint16_t first = t.cell(0, 0).link();
    ASSERT_NE(first, 0);
    EXPECT_EQ(t.cell(1, 0).link(), first); // same id and URI: the same link
    EXPECT_NE(t.cell(2, 0).link(), first); // another id
    EXPECT_NE(t.cell(3, 0).link(), first); // no id
    EXPECT_NE(t.cell(3, 0).link(), t.cell(2, 0).link());
    // Every row resolves to the same URI, even though the rows hold different table entries.
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(TerminalLinks::at(t.screen(), {row, 2})->url, uri) << row;
}

TEST(HyperlinkTest, ALinkSpansLinesAndSurvivesReflowAndScrollback) {
    // On 10 columns, "ab" takes columns 0..1. The 13 linked characters fill columns 2..9 (8 of
    // them) and columns 0..4 of row 1 (the other 5), so the range ends, exclusively, at {1, 5}.
    CapturingTerminal t(10, 4);
    const std::string uri = "https://example.com/wrapped";
    t.terminal.write("ab" + openLink(uri) + "0123456789abc" + kCloseLink + " z");
    // Row 0 columns 2..9, row 1 columns 0..4.
    auto found = TerminalLinks::at(t.screen(), {1, 2});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->url, uri);
    EXPECT_EQ(found->range, (SelectionRange{{0, 2}, {1, 5}}));
    EXPECT_EQ(TerminalLinks::at(t.screen(), {0, 9}), found);

    // At 20 columns the line becomes the single row "ab" + 13 linked characters + " z". The link
    // covers columns 2..14 and ends at 15, and column 16 holds "z".
    t.terminal.resize(20, 4); // re-flow joins the two rows
    EXPECT_EQ(t.row(0), "ab0123456789abc z");
    found = TerminalLinks::at(t.screen(), {0, 14});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->range, (SelectionRange{{0, 2}, {0, 15}}));
    EXPECT_FALSE(TerminalLinks::at(t.screen(), {0, 16}).has_value());

    // The cursor stays on row 0 after the re-flow. Five line feeds on a 4-row screen scroll twice,
    // moving the linked row and the blank row under it into the scroll-back.
    t.terminal.write("\r\n\r\n\r\n\r\n\r\n"); // the line goes to the scroll-back
    ASSERT_EQ(t.screen().scrollbackSize(), 2);
    // Row 0 of at() is now the oldest scroll-back line, so the linked cells must still resolve
    // after leaving the screen.
    found = TerminalLinks::at(t.screen(), {0, 5});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->url, uri);
}

struct MalformedCase {
    const char* name;
    std::string sequence;
};
void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class MalformedHyperlinkTest : public ::testing::TestWithParam<MalformedCase> {};

// A malformed OSC 8 links nothing and ends the link before it, so that the text after it
// is not credited to the earlier address.
TEST_P(MalformedHyperlinkTest, LinksNothing) {
    // Writes a valid open, "a", the malformed sequence, then "b". The cases expect "a" to keep the
    // earlier link, "b" and the screen's current hyperlink to have none, and the sequence itself
    // to print nothing.
    CapturingTerminal t(40, 4);
    t.terminal.write(openLink("https://before.example/") + "a" + GetParam().sequence + "b");
    EXPECT_NE(t.cell(0, 0).link(), 0);
    EXPECT_EQ(t.cell(0, 1).link(), 0);
    EXPECT_EQ(t.screen().hyperlink(), 0);
    EXPECT_EQ(t.row(0), "ab");
}

// The cases cover a missing ";" between parameters and URI, a blank, a delete and non-ASCII bytes
// in the URI, an over-long URI, a string cut by the parser, an over-long id and a control
// character in the id.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedHyperlinkTest,
    ::testing::Values(
        MalformedCase{"no parameters part", "\x1b]8;https://x.example/\x1b\\"},
        MalformedCase{"a blank in the URI", openLink("https://x.example/a b")},
        MalformedCase{"a delete in the URI", openLink("https://x.example/\x7f")},
        MalformedCase{"non-ASCII in the URI", openLink("https://x.example/caf\xc3\xa9")},
        MalformedCase{"a URI too long", openLink("https://x.example/" + std::string(2048, 'a'))},
        // The parser keeps the first 4,096 bytes of a string: what is left of the URI would
        // look whole.
        MalformedCase{"a string the parser cut",
                      openLink("https://x.example/" + std::string(200, 'a'), "x=" + std::string(4000, 'p'))},
        MalformedCase{"an id too long", openLink("https://x.example/", "id=" + std::string(300, 'i'))},
        MalformedCase{"a control in the id", openLink("https://x.example/", "id=a\x7f")}),
    CaseName());

// The URI is the server's text: it is shown as a link whatever it says, but only the
// schemes any address may have open.
TEST(HyperlinkTest, UnsafeSchemesAreFoundButNotSafeToOpen) {
    // Each URI carries a fixed expectation for isSafeToOpen; at() must find every one of them as a
    // link.
    CapturingTerminal t(40, 4);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.com/ok", true}, {"mailto:me@example.com", true}, {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},   {"ssh://host", false},
    };
    for (const auto& [uri, safe] : cases) {
        // CSI 2J clears the screen and CSI H homes the cursor, so the previous round's link cannot
        // answer at {0, 1}.
        t.terminal.write("\x1b[2J\x1b[H" + openLink(uri) + "here" + kCloseLink);
        const auto found = TerminalLinks::at(t.screen(), {0, 1});
        ASSERT_TRUE(found.has_value()) << uri;
        EXPECT_EQ(found->url, uri);
        EXPECT_EQ(TerminalLinks::isSafeToOpen(found->url), safe) << uri;
    }
}

// The table of links is bounded: links no cell shows any more are recycled; while every
// index is on screen, new links show as plain text and the old ones keep their address.
TEST(HyperlinkTest, TheTableIsBoundedAndRecyclesUnusedLinks) {
    // With a scroll-back limit of 0, every line scrolled off loses its cells, and its link is no
    // longer shown anywhere. Each of the kMaxLinks + 905 links gets its own line.
    CapturingTerminal gone(20, 4);
    gone.screen().setScrollbackLimit(0);
    const int total = HyperlinkTable::kMaxLinks + 905;
    for (int i = 0; i < total; ++i)
        gone.terminal.write(openLink("https://example.com/" + std::to_string(i)) + "L" + kCloseLink + "\r\n");
    EXPECT_LE(gone.screen().hyperlinks().size(), size_t(HyperlinkTable::kMaxLinks));
    // On 4 rows the final line feed leaves row 3 blank, so the newest link sits on row 2.
    const auto last = TerminalLinks::at(gone.screen(), {2, 0});
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->url, "https://example.com/" + std::to_string(total - 1));

    // Here no newlines are written, so link i lands at row i / 100, column i % 100. The kMaxLinks
    // + 1 links must fit in the 100 x 50 cells, so none scrolls off and no index is freed.
    CapturingTerminal full(100, 50); // room for every index on screen at once
    for (int i = 0; i <= HyperlinkTable::kMaxLinks; ++i)
        full.terminal.write(openLink("https://example.com/" + std::to_string(i)) + "L" + kCloseLink);
    const int lastColumn = HyperlinkTable::kMaxLinks % 100;
    const int lastRow = HyperlinkTable::kMaxLinks / 100;
    // The cell written last, number kMaxLinks, gets no link, because every index is still shown.
    // The earlier cells keep their addresses.
    EXPECT_EQ(full.cell(lastRow, lastColumn).link(), 0);
    EXPECT_EQ(TerminalLinks::at(full.screen(), {0, 0})->url, "https://example.com/0");
    EXPECT_EQ(TerminalLinks::at(full.screen(), {lastRow, lastColumn - 1})->url,
              "https://example.com/" + std::to_string(HyperlinkTable::kMaxLinks - 1));
}

// ---- opening a Ctrl+clicked link ---------------------------------------------------------

struct OpeningCase {
    // One opening case. decideLinkOpening receives url and visibleText. It is expected to return
    // action and, unless it refuses, the URL to open, the target host and the host named by the
    // visible text.
    const char* name;
    std::string url;
    std::string visibleText;
    LinkOpening::Action action;
    std::string opened;      // what is handed over to open
    std::string targetHost;  // where it goes
    std::string visibleHost; // asked: the host its text names
};
void PrintTo(const OpeningCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkOpeningTest : public ::testing::TestWithParam<OpeningCase> {};

TEST_P(LinkOpeningTest, DecidesWhatOpens) {
    const OpeningCase& c = GetParam();
    const LinkOpening opening = decideLinkOpening(c.url, c.visibleText);
    EXPECT_EQ(opening.action, c.action);
    // A refused opening makes no promise about its other fields, so only the action is compared.
    if (c.action == LinkOpening::Action::refuse)
        return;
    EXPECT_EQ(opening.url, c.opened);
    EXPECT_EQ(opening.targetHost, c.targetHost);
    EXPECT_EQ(opening.visibleHost, c.visibleHost);
}

using Action = LinkOpening::Action;
// The cases expect ask when the visible text contains an address whose host differs from the
// target. Hosts compare without case, scheme, port, path or a trailing dot. A user part before "@"
// is not the host. For mailto, only to, cc, subject and body stay, matched in any case ("Body"
// stays). Other fields and the fragment go, and targetHost is the mailto address without its
// query. visibleHost is empty unless the answer is ask.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkOpeningTest,
    ::testing::Values(
        OpeningCase{"text naming another host is asked about", "https://evil.example/login",
                    "https://bank.example/login", Action::ask, "https://evil.example/login", "evil.example",
                    "bank.example"},
        OpeningCase{"an address written out opens", "https://bank.example/a", "https://bank.example/a",
                    Action::open, "https://bank.example/a", "bank.example", ""},
        OpeningCase{"plain words as the text open", "https://docs.example/guide", "the guide", Action::open,
                    "https://docs.example/guide", "docs.example", ""},
        OpeningCase{"same host in other case, port and path", "https://Bank.Example:8443/x",
                    "see http://bank.example./login now", Action::open, "https://Bank.Example:8443/x",
                    "bank.example", ""},
        OpeningCase{"a user part does not make the host", "https://bank.example@evil.example/",
                    "https://bank.example/", Action::ask, "https://bank.example@evil.example/",
                    "evil.example", "bank.example"},
        OpeningCase{"another host inside longer text", "http://evil.example",
                    "log in at https://bank.example", Action::ask, "http://evil.example", "evil.example",
                    "bank.example"},
        OpeningCase{"an unsafe scheme is refused whatever its text", "file:///etc/passwd",
                    "https://x.example", Action::refuse, "", "", ""},
        OpeningCase{
            "mailto keeps to, cc, subject and body only",
            "mailto:a@x.example?subject=Hi&attach=/home/me/.ssh/id_ed25519&cc=b@x.example&Body=yo&bcc="
            "c@evil.example#frag",
            "write to us", Action::open, "mailto:a@x.example?subject=Hi&cc=b@x.example&Body=yo",
            "mailto:a@x.example", ""},
        OpeningCase{"mailto with only dropped fields", "mailto:a@x.example?ATTACH=/etc/passwd", "mail",
                    Action::open, "mailto:a@x.example", "mailto:a@x.example", ""},
        OpeningCase{"mailto behind a web address text", "mailto:a@evil.example", "https://bank.example",
                    Action::ask, "mailto:a@evil.example", "mailto:a@evil.example", "bank.example"}),
    CaseName{});

TEST(LinkOpeningTest, HostOfAddress) {
    // hostOfAddress lowercases the host and drops the user part, port, path, query and fragment.
    // It keeps the brackets of an IPv6 literal.
    EXPECT_EQ(hostOfAddress("https://user:pw@Host.Example:99/p?q#f"), "host.example");
    EXPECT_EQ(hostOfAddress("http://[::1]:8080/"), "[::1]");
    EXPECT_EQ(hostOfAddress("ftp://files.example"), "files.example");
    // A backslash is no separator: the host is what follows the last "@", as the opener reads it.
    EXPECT_EQ(hostOfAddress("https://a.example\\@b.example/"), "b.example");
    // A mailto address has no "//" authority, so it yields an empty host.
    EXPECT_EQ(hostOfAddress("mailto:a@b.example"), "");
}

} // namespace
} // namespace corvane::terminal::testing
