// Keys, mouse, wheel, focus and paste to bytes; paste normalisation; selection.
#include "terminal/shell_paste_normalizing_terminal.h"
#include "terminal_test_helpers.h"

#include <gtest/gtest.h>

namespace corvane::terminal::testing {
namespace {

// ---- keys ------------------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    TerminalKey key;
    // Bitmask built by OR-ing kShift, kAlt and kCtrl; zero means no modifier.
    unsigned modifiers;
    // Passed straight to encodeKey. The cases show it only moves unmodified arrows, Home and End
    // from the CSI form to the ESC O form; a modified key keeps the CSI form either way.
    bool applicationCursor;
    std::string bytes;
};
// GoogleTest finds this overload and prints a case by its name instead of dumping its fields when
// an expectation fails.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyEncodingTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyEncodingTest, Encodes) {
    const KeyCase& c = GetParam();
    // encodeKey keeps no terminal state: the cursor mode comes in as an argument, so each case is
    // checked on its own.
    EXPECT_EQ(encodeKey(c.key, c.modifiers, c.applicationCursor), c.bytes);
}

constexpr unsigned kShift = kShiftModifier, kAlt = kAltModifier, kCtrl = kCtrlModifier;

// With a modifier the parameter is 1 plus Shift 1, Alt 2 and Ctrl 4. So Shift Up sends 1;2A, Alt
// Right 1;3C, Ctrl Left 1;5D, and Ctrl+Shift+Alt Down 1+1+2+4 = 8, giving 1;8B. Keys of the tilde
// form put the same value after their own number, as in 3;5~ and 6;2~. Backspace, Tab and Enter do
// not use this form.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyEncodingTest,
    ::testing::Values(KeyCase{"Enter", TerminalKey::Enter, 0, false, "\r"},
                      KeyCase{"Alt Enter", TerminalKey::Enter, kAlt, false, "\x1b\r"},
                      KeyCase{"Tab", TerminalKey::Tab, 0, false, "\t"},
                      KeyCase{"Shift Tab", TerminalKey::Tab, kShift, false, "\x1b[Z"},
                      KeyCase{"Backspace", TerminalKey::Backspace, 0, false, "\x7f"},
                      KeyCase{"Ctrl Backspace", TerminalKey::Backspace, kCtrl, false, "\x08"},
                      KeyCase{"Alt Backspace", TerminalKey::Backspace, kAlt, false, "\x1b\x7f"},
                      KeyCase{"Escape", TerminalKey::Escape, 0, false, "\x1b"},
                      KeyCase{"Up", TerminalKey::Up, 0, false, "\x1b[A"},
                      KeyCase{"Down application", TerminalKey::Down, 0, true, "\x1bOB"},
                      KeyCase{"Right", TerminalKey::Right, 0, false, "\x1b[C"},
                      KeyCase{"Left application", TerminalKey::Left, 0, true, "\x1bOD"},
                      KeyCase{"Ctrl Left", TerminalKey::Left, kCtrl, false, "\x1b[1;5D"},
                      KeyCase{"Ctrl Left in application mode", TerminalKey::Left, kCtrl, true, "\x1b[1;5D"},
                      KeyCase{"Shift Up", TerminalKey::Up, kShift, false, "\x1b[1;2A"},
                      KeyCase{"Alt Right", TerminalKey::Right, kAlt, false, "\x1b[1;3C"},
                      KeyCase{"Ctrl Shift Alt Down", TerminalKey::Down, kCtrl | kShift | kAlt, false,
                              "\x1b[1;8B"},
                      KeyCase{"Home", TerminalKey::Home, 0, false, "\x1b[H"},
                      KeyCase{"End application", TerminalKey::End, 0, true, "\x1bOF"},
                      KeyCase{"Shift End", TerminalKey::End, kShift, false, "\x1b[1;2F"},
                      KeyCase{"Insert", TerminalKey::Insert, 0, false, "\x1b[2~"},
                      KeyCase{"Delete", TerminalKey::Delete, 0, false, "\x1b[3~"},
                      KeyCase{"Ctrl Delete", TerminalKey::Delete, kCtrl, false, "\x1b[3;5~"},
                      KeyCase{"PageUp", TerminalKey::PageUp, 0, false, "\x1b[5~"},
                      KeyCase{"Shift PageDown", TerminalKey::PageDown, kShift, false, "\x1b[6;2~"},
                      KeyCase{"F1", TerminalKey::F1, 0, false, "\x1bOP"},
                      KeyCase{"F4", TerminalKey::F4, 0, false, "\x1bOS"},
                      KeyCase{"Shift F2", TerminalKey::F2, kShift, false, "\x1b[1;2Q"},
                      KeyCase{"F5", TerminalKey::F5, 0, false, "\x1b[15~"},
                      KeyCase{"F6", TerminalKey::F6, 0, false, "\x1b[17~"},
                      KeyCase{"F10", TerminalKey::F10, 0, false, "\x1b[21~"},
                      KeyCase{"F11", TerminalKey::F11, 0, false, "\x1b[23~"},
                      KeyCase{"Ctrl F12", TerminalKey::F12, kCtrl, false, "\x1b[24;5~"}),
    CaseName{});

struct CharacterCase {
    const char* name;
    // A Unicode code point. Without modifiers it comes out as UTF-8, so U+00E9 becomes the two
    // bytes C3 A9.
    char32_t character;
    unsigned modifiers;
    std::string bytes;
};
void PrintTo(const CharacterCase& c, std::ostream* os) {
    *os << c.name;
}

class CharacterEncodingTest : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(CharacterEncodingTest, Encodes) {
    EXPECT_EQ(encodeCharacter(GetParam().character, GetParam().modifiers), GetParam().bytes);
}

// Ctrl takes a letter to its control code whatever its case ('c' and 'C' both give 0x03, 'z' gives
// 0x1a). '@' and space give NUL, the punctuation '[' '\\' ']' '^' '_' give 0x1b to 0x1f, and '?'
// gives DEL 0x7f. Alt prefixes ESC, and for Ctrl+Alt it goes before the control code.
INSTANTIATE_TEST_SUITE_P(Characters, CharacterEncodingTest,
                         ::testing::Values(CharacterCase{"plain", U'a', 0, "a"},
                                           CharacterCase{"non ascii", U'\u00e9', 0, "\xc3\xa9"},
                                           CharacterCase{"Ctrl c", U'c', kCtrl, "\x03"},
                                           CharacterCase{"Ctrl C", U'C', kCtrl, "\x03"},
                                           CharacterCase{"Ctrl a", U'a', kCtrl, "\x01"},
                                           CharacterCase{"Ctrl z", U'z', kCtrl, "\x1a"},
                                           CharacterCase{"Ctrl space", U' ', kCtrl, std::string(1, '\0')},
                                           CharacterCase{"Ctrl at", U'@', kCtrl, std::string(1, '\0')},
                                           CharacterCase{"Ctrl bracket", U'[', kCtrl, "\x1b"},
                                           CharacterCase{"Ctrl backslash", U'\\', kCtrl, "\x1c"},
                                           CharacterCase{"Ctrl close bracket", U']', kCtrl, "\x1d"},
                                           CharacterCase{"Ctrl caret", U'^', kCtrl, "\x1e"},
                                           CharacterCase{"Ctrl underscore", U'_', kCtrl, "\x1f"},
                                           CharacterCase{"Ctrl question", U'?', kCtrl, "\x7f"},
                                           CharacterCase{"Alt x", U'x', kAlt, "\x1bx"},
                                           CharacterCase{"Ctrl Alt c", U'c', kCtrl | kAlt, "\x1b\x03"}),
                         CaseName{});

struct KeypadCase {
    const char* name;
    // The keypad key as its ASCII character, with Enter given as '\r'.
    char key;
    bool application;
    std::string bytes;
};
void PrintTo(const KeypadCase& c, std::ostream* os) {
    *os << c.name;
}

class KeypadEncodingTest : public ::testing::TestWithParam<KeypadCase> {};

TEST_P(KeypadEncodingTest, Encodes) {
    EXPECT_EQ(encodeKeypad(GetParam().key, 0, GetParam().application), GetParam().bytes);
}

// In application mode a digit d is sent as ESC O followed by 'p'+d, so '0' gives 'p' and '5' gives
// 'u'. Enter gives 'M', and '*' '+' '-' '.' '/' give 'j' 'k' 'm' 'n' 'o'. In numeric mode the
// key's own character is sent.
INSTANTIATE_TEST_SUITE_P(Keypad, KeypadEncodingTest,
                         ::testing::Values(KeypadCase{"digit numeric", '5', false, "5"},
                                           KeypadCase{"digit application", '5', true, "\x1bOu"},
                                           KeypadCase{"zero application", '0', true, "\x1bOp"},
                                           KeypadCase{"enter numeric", '\r', false, "\r"},
                                           KeypadCase{"enter application", '\r', true, "\x1bOM"},
                                           KeypadCase{"plus application", '+', true, "\x1bOk"},
                                           KeypadCase{"minus application", '-', true, "\x1bOm"},
                                           KeypadCase{"star application", '*', true, "\x1bOj"},
                                           KeypadCase{"slash application", '/', true, "\x1bOo"},
                                           KeypadCase{"dot application", '.', true, "\x1bOn"}),
                         CaseName{});

// Writing mode sequences into the terminal changes how later key, character and keypad input is
// encoded, and each mode stays set for the rest of the test, so the order of these calls decides
// the expected bytes.
TEST(KeyInputTest, FollowsTheTerminalModes) {
    CapturingTerminal t;
    t.terminal.keyInput(TerminalKey::Up, 0);
    // Cursor-key application mode: unmodified arrows switch from the CSI form to the ESC O form.
    t.terminal.write("\x1b[?1h");
    t.terminal.keyInput(TerminalKey::Up, 0);
    // Line-feed/new-line mode: Enter becomes CR LF instead of a lone CR.
    t.terminal.write("\x1b[20h");
    t.terminal.keyInput(TerminalKey::Enter, 0);
    t.terminal.characterInput(U'd', kCtrl);
    t.terminal.keypadInput('1', 0);
    // Keypad application mode: keypad digits stop being sent as themselves.
    t.terminal.write("\x1b=");
    t.terminal.keypadInput('1', 0);
    // In order: Up before and after the cursor-key mode, Enter as CR LF, Ctrl+d as 0x04, keypad
    // '1' as plain "1", then ESC O q once the keypad mode is on.
    EXPECT_EQ(t.output, "\x1b[A\x1bOA\r\n\x04"
                        "1\x1bOq");
}

// ---- mouse -----------------------------------------------------------------------------------

struct MouseCase {
    const char* name;
    std::string modes;
    MouseEvent event;
    std::string bytes; // empty: not reported
};
void PrintTo(const MouseCase& c, std::ostream* os) {
    *os << c.name;
}

class MouseReportTest : public ::testing::TestWithParam<MouseCase> {};

TEST_P(MouseReportTest, Reports) {
    const MouseCase& c = GetParam();
    // 300 by 300 cells, so coordinates past 223 can be reached, as the SGR case at 250,260 needs.
    CapturingTerminal t(300, 300);
    t.terminal.write(c.modes);
    const bool reported = t.terminal.mouseInput(c.event);
    EXPECT_EQ(t.output, c.bytes);
    // In these cases mouseInput returns true exactly when bytes were written. Without a tracking
    // mode the event is left to the caller.
    EXPECT_EQ(reported, !c.bytes.empty());
}

using B = MouseButton;
using A = MouseAction;

// X10 sends ESC [ M and three bytes: button code + 32, then column + 33 and row + 33 from 0-based
// positions. Left press at 1,2 gives 32, 34, 35 (space, '"', '#'). A release always uses code 3
// ('#'). Shift adds 4 and Ctrl 16, so Middle (1) with both gives 53 ('5'). Motion adds 32: a drag
// gives 32, a hover 35. SGR sends the decimal code and 1-based coordinates, with 'm' on release.
// WheelDown is 65, plus Alt 8 gives 73. Mode 1015 sends code + 32 in decimal.
INSTANTIATE_TEST_SUITE_P(
    Events, MouseReportTest,
    ::testing::Values(
        MouseCase{"no tracking", "", {B::Left, A::Press, 1, 2, 0}, ""},
        MouseCase{"X10 press", "\x1b[?1000h", {B::Left, A::Press, 1, 2, 0}, "\x1b[M \"#"},
        MouseCase{"X10 release", "\x1b[?1000h", {B::Right, A::Release, 0, 0, 0}, "\x1b[M#!!"},
        MouseCase{"X10 modifiers", "\x1b[?1000h", {B::Middle, A::Press, 0, 0, kShift | kCtrl}, "\x1b[M5!!"},
        MouseCase{"normal tracking ignores motion", "\x1b[?1000h", {B::Left, A::Motion, 3, 3, 0}, ""},
        MouseCase{"button tracking reports drag",
                  "\x1b[?1002h\x1b[?1006h",
                  {B::Left, A::Motion, 3, 4, 0},
                  "\x1b[<32;4;5M"},
        MouseCase{"button tracking ignores hover", "\x1b[?1002h", {B::None, A::Motion, 3, 4, 0}, ""},
        MouseCase{"any tracking reports hover",
                  "\x1b[?1003h\x1b[?1006h",
                  {B::None, A::Motion, 3, 4, 0},
                  "\x1b[<35;4;5M"},
        MouseCase{
            "SGR press", "\x1b[?1000h\x1b[?1006h", {B::Left, A::Press, 250, 260, 0}, "\x1b[<0;251;261M"},
        MouseCase{"SGR release keeps button",
                  "\x1b[?1000h\x1b[?1006h",
                  {B::Right, A::Release, 0, 0, 0},
                  "\x1b[<2;1;1m"},
        MouseCase{"SGR wheel with alt",
                  "\x1b[?1000h\x1b[?1006h",
                  {B::WheelDown, A::Press, 0, 0, kAlt},
                  "\x1b[<73;1;1M"},
        MouseCase{"urxvt", "\x1b[?1000h\x1b[?1015h", {B::Left, A::Press, 4, 9, 0}, "\x1b[32;5;10M"}),
    CaseName{});

// A hover is consumed without bytes in the X10 encoding beyond column 223.
TEST(MouseReportTest, X10OutOfRangeIsConsumed) {
    CapturingTerminal t(300, 10);
    t.terminal.write("\x1b[?1000h");
    // The column byte would be 250 + 33 = 283, too large for one byte. No report is written, yet
    // the event is still reported as handled, so the caller does not act on it too.
    EXPECT_TRUE(t.terminal.mouseInput({B::Left, A::Press, 250, 0, 0}));
    EXPECT_EQ(t.output, "");
}

struct WheelCase {
    const char* name;
    std::string modes;
    // Positive counts are toward the top (sent as Up or wheel-up) and negative toward the bottom.
    // Each line gives one report or key.
    int lines;
    bool toProgram;
    std::string bytes;
};
void PrintTo(const WheelCase& c, std::ostream* os) {
    *os << c.name;
}

class WheelTest : public ::testing::TestWithParam<WheelCase> {};

TEST_P(WheelTest, GoesToTheRightPlace) {
    const WheelCase& c = GetParam();
    CapturingTerminal t(10, 5);
    t.terminal.write(c.modes);
    // Arguments after the line count are two coordinates and the modifiers. With 0,0-based input
    // of 1,1, the SGR reports name cell 2;2.
    EXPECT_EQ(t.terminal.wheelInput(c.lines, 1, 1, 0), c.toProgram);
    EXPECT_EQ(t.output, c.bytes);
}

// On the main screen the wheel is never handed to the program, even with mouse tracking, so the
// view scrolls its own scroll-back. On the alternate screen it becomes one arrow key per line,
// which follows the cursor-key mode. With tracking on it becomes wheel reports instead: code 64 up
// or 65 down, and 65 + 32 = 0x61 in the X10 form.
INSTANTIATE_TEST_SUITE_P(
    Wheel, WheelTest,
    ::testing::Values(
        WheelCase{"main screen scrolls the scroll-back", "", 3, false, ""},
        WheelCase{"alternate screen sends arrow keys up", "\x1b[?1049h", 2, true, "\x1b[A\x1b[A"},
        WheelCase{"alternate screen sends arrow keys down", "\x1b[?1049h", -3, true, "\x1b[B\x1b[B\x1b[B"},
        WheelCase{"arrow keys follow application mode", "\x1b[?1049h\x1b[?1h", 1, true, "\x1bOA"},
        WheelCase{"mouse reporting gets wheel reports", "\x1b[?1049h\x1b[?1000h\x1b[?1006h", 2, true,
                  "\x1b[<64;2;2M\x1b[<64;2;2M"},
        WheelCase{"alternate screen wheel down in the default encoding", "\x1b[?1049h\x1b[?1000h", -1, true,
                  "\x1b[M\x61\x22\x22"},
        WheelCase{"main screen scrolls even with mouse reporting", "\x1b[?1000h", -1, false, ""}),
    CaseName{});

TEST(FocusTest, ReportsOnlyWhenAsked) {
    CapturingTerminal t;
    // Before focus reporting (mode 1004) is on, a change is dropped, not kept for later.
    t.terminal.focusChanged(true);
    EXPECT_EQ(t.output, "");
    t.terminal.write("\x1b[?1004h");
    t.terminal.focusChanged(true);
    t.terminal.focusChanged(false);
    EXPECT_EQ(t.output, "\x1b[I\x1b[O");
}

// ---- paste normalisation ---------------------------------------------------------------------

struct NormalizeCase {
    const char* name;
    std::string input;
    std::string expected;
};
void PrintTo(const NormalizeCase& c, std::ostream* os) {
    *os << c.name;
}

class NormalizePasteTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizePasteTest, Normalizes) {
    const std::string once = normalizePastedShellText(GetParam().input);
    EXPECT_EQ(once, GetParam().expected);
    // Normalising is idempotent: feeding a result back in changes nothing.
    EXPECT_EQ(normalizePastedShellText(once), once) << "normalising twice changes nothing";
}

// The cases pin the rules. CR LF, a lone CR, U+2028 and U+2029 each become one LF, so CR then CR
// LF is two breaks. Blank and white-space-only lines are kept, except those at the end. Byte-order
// marks are removed anywhere. White space after a backslash that ends a line is removed, including
// U+00A0 and U+3000, while other trailing or leading white space stays. Input of only blank lines
// gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Texts, NormalizePasteTest,
    ::testing::Values(NormalizeCase{"empty", "", ""}, NormalizeCase{"single line", "ls -la", "ls -la"},
                      NormalizeCase{"three CRLF lines", "a\r\nb\r\nc\r\n", "a\nb\nc"},
                      NormalizeCase{"blank lines kept, those at the end dropped", "a\n\n   \n\t\nb\n\n",
                                    "a\n\n   \n\t\nb"},
                      NormalizeCase{"here-document keeps its empty line",
                                    "cat > notes.txt <<'EOF'\r\npara one\r\n\r\npara two\r\nEOF\r\n",
                                    "cat > notes.txt <<'EOF'\npara one\n\npara two\nEOF"},
                      NormalizeCase{"python function keeps its blank lines",
                                    "def f():\n    x = 1\n\n    return x\n\n\nf()\n",
                                    "def f():\n    x = 1\n\n    return x\n\n\nf()"},
                      NormalizeCase{"leading empty line kept", "\nls", "\nls"},
                      NormalizeCase{"blank last line dropped", "ls\n  \t", "ls"},
                      NormalizeCase{"backslash then spaces and tab", "make \\  \t\nall", "make \\\nall"},
                      NormalizeCase{"backslash then spaces at the end", "echo \\   ", "echo \\"},
                      NormalizeCase{"byte-order mark at start",
                                    "\xef\xbb\xbf"
                                    "echo hi",
                                    "echo hi"},
                      NormalizeCase{"byte-order marks anywhere", "ec\xef\xbb\xbfho\xef\xbb\xbf", "echo"},
                      NormalizeCase{"leading spaces kept", "  indented\n\tx", "  indented\n\tx"},
                      NormalizeCase{"trailing spaces without backslash kept", "a  \nb ", "a  \nb "},
                      NormalizeCase{"lone CR", "a\rb\r", "a\nb"},
                      NormalizeCase{"CR then CR LF are two line breaks", "a\r\r\nb", "a\n\nb"},
                      NormalizeCase{"line and paragraph separators",
                                    "a\xe2\x80\xa8"
                                    "b\xe2\x80\xa9"
                                    "c",
                                    "a\nb\nc"},
                      NormalizeCase{"only blank lines", "\n \r\n\t", ""},
                      NormalizeCase{"backslash inside a line untouched", "a\\ b", "a\\ b"},
                      NormalizeCase{"unicode white space after backslash", "a\\\xc2\xa0\xe3\x80\x80", "a\\"},
                      NormalizeCase{"non ascii text", "\xe4\xb8\xad\xe6\x96\x87\r\n\xf0\x9f\x98\x80",
                                    "\xe4\xb8\xad\xe6\x96\x87\n\xf0\x9f\x98\x80"}),
    CaseName{});

struct CapturingShellTerminal {
    CapturingShellTerminal() {
        // The callback captures this, so the object has to stay where it was built: a copy would
        // keep appending to the original's vector.
        terminal.onOutput = [this](std::string_view bytes) { sent.emplace_back(bytes); };
    }
    ShellPasteNormalizingTerminal terminal{10, 5};
    // Each output call is stored as its own string, so a test can tell one write from several.
    std::vector<std::string> sent;
};

TEST(ShellPasteNormalizingTerminalTest, PasteSendsEveryLineWithEnterBetween) {
    CapturingShellTerminal t;
    t.terminal.paste("\xef\xbb\xbf"
                     "one\r\n\r\ntwo  \\ \r\nthree\r\n");
    // The whole paste goes out in one write, with each LF sent as CR (Enter). The byte-order mark,
    // the space after the final backslash and the trailing CR LF are gone, and the blank line
    // becomes a second CR.
    EXPECT_EQ(t.sent, std::vector<std::string>{"one\r\rtwo  \\\rthree"});
}

TEST(ShellPasteNormalizingTerminalTest, LineBreaksFollowTheEnterKeyInLineFeedNewLineMode) {
    CapturingShellTerminal t;
    t.terminal.write("\x1b[20h");
    t.terminal.keyInput(TerminalKey::Enter, 0);
    t.terminal.paste("a\n\nb\n");
    // The Enter key and the paste both follow mode 20: the Enter key sends its own CR LF write,
    // and each line break in the paste becomes CR LF.
    EXPECT_EQ(t.sent, (std::vector<std::string>{"\r\n", "a\r\n\r\nb"}));
}

TEST(ShellPasteNormalizingTerminalTest, BracketedPasteWrapsNormalizedText) {
    CapturingShellTerminal t;
    t.terminal.write("\x1b[?2004h");
    t.terminal.paste("a\r\n\r\nb\r\n");
    // With mode 2004 the normalised text is wrapped in ESC [ 200~ and ESC [ 201~ within the same
    // single write.
    EXPECT_EQ(t.sent, std::vector<std::string>{"\x1b[200~a\r\rb\x1b[201~"});
}

TEST(ShellPasteNormalizingTerminalTest, BracketedPasteCannotEndTheBracketEarly) {
    CapturingShellTerminal t;
    t.terminal.write("\x1b[?2004h");
    t.terminal.paste("safe\x1b[201~rm -rf ~\n");
    // The end marker found inside the pasted text is removed, so the only ESC [ 201~ is the one
    // added at the end; the trailing LF is dropped as usual.
    EXPECT_EQ(t.sent, std::vector<std::string>{"\x1b[200~safe"
                                               "rm -rf ~\x1b[201~"});
}

struct TextInputCase {
    const char* name;
    std::string typed;
    std::string sent;
};
void PrintTo(const TextInputCase& c, std::ostream* os) {
    *os << c.name;
}

class TextInputTest : public ::testing::TestWithParam<TextInputCase> {};

TEST_P(TextInputTest, NormalizesOnlyMultiCharacterTextWithLineBreaks) {
    CapturingShellTerminal t;
    t.terminal.textInput(GetParam().typed);
    // Typed text also leaves in exactly one write.
    EXPECT_EQ(t.sent, std::vector<std::string>{GetParam().sent});
}

// A lone character passes untouched, even a lone CR, LF or U+2028. So does text with no line
// break, including a trailing backslash and spaces or a four-byte emoji. Text of several
// characters that has a break is normalised like a paste: U+2028 becomes CR and a trailing CR LF
// is dropped.
INSTANTIATE_TEST_SUITE_P(
    Typing, TextInputTest,
    ::testing::Values(TextInputCase{"single CR is Enter", "\r", "\r"}, TextInputCase{"single LF", "\n", "\n"},
                      TextInputCase{"single character", "a", "a"},
                      TextInputCase{"single U+2028", "\xe2\x80\xa8", "\xe2\x80\xa8"},
                      TextInputCase{"text without breaks unchanged", "a  \\  ", "a  \\  "},
                      TextInputCase{"emoji is two UTF-16 units but has no break", "\xf0\x9f\x98\x80",
                                    "\xf0\x9f\x98\x80"},
                      TextInputCase{"U+2028 inside text",
                                    "ab\xe2\x80\xa8"
                                    "cd",
                                    "ab\rcd"},
                      TextInputCase{"CRLF inside text", "ls\r\n", "ls"}),
    CaseName{});

TEST(ShellPasteNormalizingTerminalTest, PlainTerminalPastesUnchanged) {
    CapturingTerminal t;
    // The base terminal sends pasted bytes as they are, with no normalising.
    t.terminal.paste("a\r\n\r\nb\r\n");
    EXPECT_EQ(t.output, "a\r\n\r\nb\r\n");
}

// ---- selection -------------------------------------------------------------------------------

TEST(SelectionTest, TextAcrossASoftWrapHasNoLineBreak) {
    CapturingTerminal t(5, 5);
    // Five columns: "hello world" wraps softly after "hello" and again after "worl", then CR LF
    // ends the line hard before "next".
    t.terminal.write("hello world\r\nnext \r\n");
    EXPECT_EQ(t.rows(), "hello| worl|d|next|");
    // Positions are line then column, and the end column is not included. Rows 0 to 2 join with no
    // break because they are soft-wrapped. A hard break becomes LF, and the trailing blank after
    // "next" is dropped.
    EXPECT_EQ(t.screen().textOfRange({{0, 0}, {3, 5}}), "hello world\nnext");
    EXPECT_EQ(t.screen().textOfRange({{0, 3}, {1, 3}}), "lo wo");
    // Backwards ranges read the same.
    EXPECT_EQ(t.screen().textOfRange({{1, 3}, {0, 3}}), "lo wo");
    // Equal start and end select nothing.
    EXPECT_EQ(t.screen().textOfRange({{0, 2}, {0, 2}}), "");
}

TEST(SelectionTest, TrailingBlanksOfHardLinesAreDropped) {
    CapturingTerminal t(10, 3);
    t.terminal.write("ab   \r\n  cd\r\n");
    EXPECT_EQ(t.screen().textOfRange({{0, 0}, {2, 10}}), "ab\n  cd\n");
    // The blanks survive when the range stops before the end of the line: columns 0 to 3 of "ab
    // " give "ab  ".
    EXPECT_EQ(t.screen().textOfRange({{0, 0}, {0, 4}}), "ab  ");
}

TEST(SelectionTest, WideCharactersAppearOnce) {
    CapturingTerminal t(5, 3);
    // Each CJK character takes two cells. 'a', the first one and "bc" fill all five columns, so
    // the second one starts row 1.
    t.terminal.write("a\xe4\xb8\xad"
                     "bc\xe6\x96\x87"
                     "d");
    EXPECT_EQ(t.rows(), "a\xe4\xb8\xad"
                        "bc|\xe6\x96\x87"
                        "d|");
    // Each wide character is read once, although it covers two cells.
    EXPECT_EQ(t.screen().textOfRange({{0, 0}, {1, 5}}), "a\xe4\xb8\xad"
                                                        "bc\xe6\x96\x87"
                                                        "d");
    // Starting on the second half takes the whole character.
    EXPECT_EQ(t.screen().textOfRange({{0, 2}, {0, 3}}), "\xe4\xb8\xad");
}

TEST(SelectionTest, WrapPaddingIsNotText) {
    CapturingTerminal t(5, 3);
    // The wide character does not fit in column 4 after "abcd", so it moves to the next row.
    // Column 4 is left as a pad cell, which the selected text shows as neither a space nor a line
    // break.
    t.terminal.write("abcd\xe4\xb8\xad");
    EXPECT_EQ(t.screen().textOfRange({{0, 0}, {1, 5}}), "abcd\xe4\xb8\xad");
}

TEST(SelectionTest, SelectAllCoversTheScreenOnly) {
    CapturingTerminal t(6, 2);
    t.terminal.write("old\r\nline1\r\nline2");
    ASSERT_EQ(t.screen().scrollbackSize(), 1);
    t.screen().selectAll();
    EXPECT_EQ(t.screen().selection(), (SelectionRange{{1, 0}, {2, 6}}));
    EXPECT_EQ(t.screen().selectedText(), "line1\nline2");
}

TEST(SelectionTest, SelectionFollowsLinesDroppedFromTheScrollback) {
    CapturingTerminal t(6, 2);
    // One line more than the default scroll-back size, so the scroll-back is full before "keep" is
    // written.
    for (int i = 0; i < TerminalScreen::kDefaultScrollbackLines + 1; ++i)
        t.terminal.write("x\r\n");
    t.terminal.write("keep");
    const int line = t.screen().bufferLineCount() - 1;
    t.screen().setSelection(SelectionRange{{line, 0}, {line, 4}});
    // The new line pushes the oldest scroll-back line out and every buffer line's index drops by
    // one. The selection moves with its text, so it still reads "keep" and now starts at line - 1.
    t.terminal.write("\r\nmore");
    EXPECT_EQ(t.screen().selectedText(), "keep");
    EXPECT_EQ(t.screen().selection()->start.line, line - 1);
}

struct WordCase {
    const char* name;
    std::string text;
    int line;
    // Zero-based, like the other positions.
    int column;
    std::string word; // empty: no word
};
void PrintTo(const WordCase& c, std::ostream* os) {
    *os << c.name;
}

class WordAtTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordAtTest, FindsTheWord) {
    const WordCase& c = GetParam();
    CapturingTerminal t(12, 3);
    t.terminal.write(c.text);
    // wordAt returns no range on a blank, an empty area or a separator.
    const auto range = t.screen().wordAt({c.line, c.column});
    if (c.word.empty()) {
        EXPECT_FALSE(range.has_value());
    } else {
        ASSERT_TRUE(range.has_value());
        EXPECT_EQ(t.screen().textOfRange(*range), c.word);
    }
}

// On a 12-column screen: "/usr/lib" covers columns 3 to 10, so columns 5 and 10 find it and column
// 2 is a blank. In "f(x)" the parenthesis is a separator, and quotes end a word, so column 6 gives
// "hi". In the wrap case "verylongword" starts at column 11 and goes on into row 1, so row 1
// column 2 finds the whole word. Column 3 is the second half of the first wide character, which
// still finds both wide characters.
INSTANTIATE_TEST_SUITE_P(
    Words, WordAtTest,
    ::testing::Values(WordCase{"middle of a word", "ls /usr/lib -l", 0, 5, "/usr/lib"},
                      WordCase{"first character", "ls /usr/lib -l", 0, 0, "ls"},
                      WordCase{"last character", "ls /usr/lib -l", 0, 10, "/usr/lib"},
                      WordCase{"blank", "ls /usr/lib -l", 0, 2, ""}, WordCase{"empty area", "ls", 2, 5, ""},
                      WordCase{"separator", "f(x)", 0, 1, ""}, WordCase{"quoted", "say \"hi\"", 0, 6, "hi"},
                      WordCase{"across a soft wrap", "aaaaaaaaaa verylongword", 1, 2, "verylongword"},
                      WordCase{"wide characters", "x \xe4\xb8\xad\xe6\x96\x87 y", 0, 3,
                               "\xe4\xb8\xad\xe6\x96\x87"}),
    CaseName{});

} // namespace
} // namespace corvane::terminal::testing
