// The terminal view on the offscreen platform: fitting, keys, shortcuts, read-only mode,
// mouse selection, wheel, cell positions, painting.
#include "terminal/shell_paste_normalizing_terminal.h"
#include "terminal/terminal_view.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace corvane::terminal {
namespace {

// Fixture shared by the tests below: a terminal, a view drawing it, and `sent`, which collects
// every byte the terminal passes towards the shell, so each test can compare exactly what a key,
// click or wheel produced.
class TerminalViewTest : public ::testing::Test {
protected:
    // `terminal` is declared before `view`, so it is already constructed when the view is given
    // it; swapping the two member declarations would hand the view an unconstructed terminal.
    TerminalViewTest() : view(terminal) {
        terminal.onOutput = [this](std::string_view bytes) { sent += bytes; };
        // Asks for 40 columns by 10 rows of cells; the first test checks that the view refits the
        // terminal to exactly that grid, whatever size it was constructed with.
        view.resize(QSize(int(view.cellWidth() * 40) + 2, int(view.lineHeight() * 10) + 2));
        // Without the standard shortcuts, Ctrl+Shift+A/C/V would not select, copy or paste, and
        // the window-key test would fail.
        view.setShortcuts(view.standardShortcuts());
        view.show();
        view.setFocus();
    }

    // Waits for the frame that the output written so far scheduled.
    void waitForFrame() {
        // Asserting a pending frame first makes a write that scheduled nothing fail here rather
        // than pass silently. Being ASSERTs in a void helper, a failure returns from the helper
        // only, not from the test.
        ASSERT_TRUE(view.hasPendingFrame());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.hasPendingFrame(); }));
    }

    // Screen row r is cell line scrollbackSize()+r, because lines are numbered from the oldest
    // scroll-back line. Aiming at the centre keeps rounding from landing in a neighbouring cell.
    QPoint centreOf(int row, int column) {
        const QPointF topLeft = view.cellTopLeft({terminal.screen().scrollbackSize() + row, column});
        return (topLeft + QPointF(view.cellWidth() / 2, view.lineHeight() / 2)).toPoint();
    }

    // The 80x24 is only the starting size; the view resizes the terminal to fit its viewport.
    ShellPasteNormalizingTerminal terminal{80, 24};
    TerminalView view;
    std::string sent;
};

// 20.5 cells by 5.5 lines fit 20 whole columns and 5 whole rows; the part cells are dropped. Each
// resize emits sizeChanged exactly once, carrying columns, rows and the viewport's pixel size.
TEST_F(TerminalViewTest, FitsWholeCellsAndReportsEverySizeChange) {
    EXPECT_EQ(terminal.columns(), 40);
    EXPECT_EQ(terminal.rows(), 10);
    QSignalSpy spy(&view, &TerminalView::sizeChanged);
    view.resize(QSize(int(view.cellWidth() * 20.5), int(view.lineHeight() * 5.5)));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 20);
    EXPECT_EQ(spy[0][1].toInt(), 5);
    EXPECT_EQ(spy[0][2].toInt(), view.viewport()->width());
    EXPECT_EQ(spy[0][3].toInt(), view.viewport()->height());
    EXPECT_EQ(terminal.columns(), 20);
    // A pixel change without a cell change is reported too.
    view.resize(view.size() + QSize(1, 0));
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[1][0].toInt(), 20);
}

// The view starts hidden while another widget holds the focus; the window has to be active first,
// or focus could not move to the view at all.
TEST(TerminalViewFocusTest, TakesTheFocusWhenShown) {
    QWidget window;
    QLineEdit other(&window);
    Terminal terminal(10, 5);
    TerminalView view(terminal, &window);
    view.hide();
    window.show();
    other.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    view.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.hasFocus(); }));
}

// With a 13-pixel font the line height is 15.6 pixels. The family list has 15 entries and starts
// with the generic "monospace".
TEST_F(TerminalViewTest, UsesItsFontAndLineHeight) {
    EXPECT_DOUBLE_EQ(view.lineHeight(), 13 * 1.2);
    EXPECT_EQ(TerminalView::fontFamilies().first(), "monospace");
    EXPECT_EQ(TerminalView::fontFamilies().size(), 15);
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::IBeamCursor);
}

// One keystroke: a label for failures, the Qt key code, its modifiers, the text the event carries,
// and the exact bytes the shell should receive.
struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    std::string bytes;
};

// Backspace sends DEL (0x7f), not the "\b" in its text. A key with no code sends its text as
// UTF-8. Ctrl+Alt carrying text such as "@" counts as AltGr and sends the text; with no text it
// sends ESC followed by Ctrl+Q (0x11).
TEST_F(TerminalViewTest, KeysReachTheShell) {
    const KeyCase cases[] = {
        {"letter", Qt::Key_A, Qt::NoModifier, "a", "a"},
        {"enter", Qt::Key_Return, Qt::NoModifier, "\r", "\r"},
        {"backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", "\x7f"},
        {"tab", Qt::Key_Tab, Qt::NoModifier, "\t", "\t"},
        {"shift tab", Qt::Key_Backtab, Qt::ShiftModifier, "", "\x1b[Z"},
        {"ctrl c without shift is the interrupt", Qt::Key_C, Qt::ControlModifier, "\x03", "\x03"},
        {"ctrl c without text", Qt::Key_C, Qt::ControlModifier, "", "\x03"},
        {"alt x", Qt::Key_X, Qt::AltModifier, "x", "\x1bx"},
        {"up", Qt::Key_Up, Qt::NoModifier, "", "\x1b[A"},
        {"ctrl right", Qt::Key_Right, Qt::ControlModifier, "", "\x1b[1;5C"},
        {"f5", Qt::Key_F5, Qt::NoModifier, "", "\x1b[15~"},
        {"character without a key", Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xc3\xa9"),
         "\xc3\xa9"},
        {"text naming a key", Qt::Key_unknown, Qt::NoModifier, "\r", "\r"},
        {"shift letter", Qt::Key_B, Qt::ShiftModifier, "B", "B"},
        {"AltGr character", Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier, "@", "@"},
        {"ctrl alt letter without text", Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier, "", "\x1b\x11"},
    };
    // `sent` is cleared for each case. The release is sent as well, so any bytes produced on
    // release would also show up in the comparison.
    for (const KeyCase& c : cases) {
        sent.clear();
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
        QApplication::sendEvent(&view, &press);
        QKeyEvent release(QEvent::KeyRelease, c.key, c.modifiers, c.text);
        QApplication::sendEvent(&view, &release);
        EXPECT_EQ(sent, c.bytes) << c.name;
    }
}

// Ctrl+Shift combinations are the window's own and send nothing. The pasted "one\r\n\r\ntwo\r\n"
// arrives as "one\r\rtwo": each CRLF becomes CR and the trailing line break is dropped. The paste
// also clears the selection.
TEST_F(TerminalViewTest, WindowKeysTakeShiftAndLeaveCtrlLettersToTheShell) {
    terminal.write("hello");
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sent, "");
    ASSERT_TRUE(terminal.screen().selection().has_value());
    // The whole screen: the text, then a line break for each of the nine rows below it.
    const std::string everything = "hello" + std::string(9, '\n');
    EXPECT_EQ(terminal.screen().selectedText(), everything);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), everything);
    QGuiApplication::clipboard()->setText("one\r\n\r\ntwo\r\n");
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sent, "one\r\rtwo");
    EXPECT_FALSE(terminal.screen().selection().has_value());

    // Every Ctrl+letter is the program's: readline's start of line, vim's block
    // selection, a multiplexer's prefix, the interrupt.
    terminal.screen().selectAll();
    // Each Ctrl+letter paired with the control byte it must send: its position in the alphabet, so
    // A is 0x01 and V is 0x16.
    const struct {
        int key;
        std::string bytes;
    } controls[] = {{Qt::Key_A, "\x01"}, {Qt::Key_V, "\x16"}, {Qt::Key_C, "\x03"}, {Qt::Key_F, "\x06"}};
    // The selection set just above stays in place, so Ctrl+C here must still send the interrupt
    // rather than copy.
    for (const auto& c : controls) {
        sent.clear();
        QTest::keyClick(&view, Qt::Key(c.key), Qt::ControlModifier);
        EXPECT_EQ(sent, c.bytes) << QKeySequence(c.key).toString().toStdString();
    }
    // The clipboard still holds the earlier text, proving that none of the Ctrl+letters copied.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "one\r\n\r\ntwo\r\n");
}

// The handler sees every key before the view does; a true return consumes the key, so Shift+Insert
// sends nothing, while B returns false and is still sent as "b".
TEST_F(TerminalViewTest, KeyHandlerIsAskedFirst) {
    std::vector<int> asked;
    view.setKeyHandler([&](QKeyEvent* event) {
        asked.push_back(event->key());
        return event->key() == Qt::Key_Insert;
    });
    QTest::keyClick(&view, Qt::Key_Insert, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_B);
    EXPECT_NE(std::find(asked.begin(), asked.end(), int(Qt::Key_Insert)), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), int(Qt::Key_B)), asked.end());
    EXPECT_EQ(sent, "b"); // the handled Insert sent nothing
}

// Read-only drops typed keys but still allows selection. Column 6 lies inside "words" (columns 5
// to 9), so the double-click selects that word.
TEST_F(TerminalViewTest, ReadOnlyTakesNoKeysButSelects) {
    view.setReadOnly(true);
    terminal.write("some words here");
    QTest::keyClick(&view, Qt::Key_A);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(sent, "");
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(0, 6));
    EXPECT_EQ(terminal.screen().selectedText(), "words");
}

TEST_F(TerminalViewTest, DragSelectsAndAPressClearsTheSelection) {
    terminal.write("0123456789");
    const QPointF start = view.cellTopLeft({0, 2}) + QPointF(1, view.lineHeight() / 2);
    const QPointF end = view.cellTopLeft({0, 6}) + QPointF(1, view.lineHeight() / 2);
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, start.toPoint());
    // The move carries the held left button, which makes it a drag between press and release
    // rather than a hover.
    QMouseEvent move(QEvent::MouseMove, end, view.viewport()->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, end.toPoint());
    EXPECT_EQ(terminal.screen().selectedText(), "2345");
    // A fresh press anywhere else clears the finished selection.
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(3, 3));
    EXPECT_FALSE(terminal.screen().selection().has_value());
}

// Mode 1000 turns on button reports and 1006 the SGR format. Cell (row 2, column 3) is reported
// 1-based as column 4, row 3; button 0 is the left button, M marks the press and m the release.
// The press is reported instead of starting a selection.
TEST_F(TerminalViewTest, MouseReportsWhenTheProgramAsks) {
    terminal.write("\x1b[?1000h\x1b[?1006h");
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(2, 3));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(2, 3));
    EXPECT_EQ(sent, "\x1b[<0;4;3M\x1b[<0;4;3m");
    EXPECT_FALSE(terminal.screen().selection().has_value());
}

// Thirty lines plus the empty line the cursor ends on make 31 lines on a 10-row screen, so 21 are
// in scroll-back. A 120 angle delta is one notch and scrolls back wheelScrollLines() lines.
TEST_F(TerminalViewTest, WheelScrollsTheScrollbackOnTheMainScreen) {
    for (int i = 0; i < 30; ++i)
        view.write("line " + std::to_string(i) + "\r\n");
    waitForFrame();
    ASSERT_EQ(terminal.screen().scrollbackSize(), 21);
    QWheelEvent up(view.viewport()->rect().center(),
                   view.viewport()->mapToGlobal(view.viewport()->rect().center()), QPoint(), QPoint(0, 120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &up);
    EXPECT_EQ(view.scrollbackOffset(), QApplication::wheelScrollLines());
    EXPECT_EQ(sent, "");
    // The top-left of a cell follows the scroll position.
    const int topVisible = terminal.screen().scrollbackSize() - view.scrollbackOffset();
    EXPECT_EQ(view.cellTopLeft({topVisible + 2, 3}), QPointF(3 * view.cellWidth(), 2 * view.lineHeight()));
    // The scroll bar runs from 0 at the oldest line to 21 at the bottom, so its value is 21 minus
    // the offset.
    EXPECT_EQ(view.verticalScrollBar()->value(), 21 - view.scrollbackOffset());
    // Typing returns to the bottom.
    QTest::keyClick(&view, Qt::Key_X);
    EXPECT_EQ(view.scrollbackOffset(), 0);
}

// The scroll-back is full, so each new line pushes the oldest one out. topCell is a pixel just
// inside the top-left cell; cellAt maps it back to a line, and the text there must not change when
// five more lines arrive, meaning the view moved with the lines that dropped out.
TEST_F(TerminalViewTest, ScrolledBackViewKeepsItsPlaceWhileOutputArrives) {
    // Fill the scroll-back to its cap so that old lines drop out as new ones come.
    for (int i = 0; i < TerminalScreen::kDefaultScrollbackLines + 20; ++i)
        view.write("line " + std::to_string(i) + "\r\n");
    waitForFrame();
    QWheelEvent up(view.viewport()->rect().center(),
                   view.viewport()->mapToGlobal(view.viewport()->rect().center()), QPoint(), QPoint(0, 240),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &up);
    ASSERT_GT(view.scrollbackOffset(), 0);
    const QPoint topCell =
        (view.cellTopLeft({terminal.screen().scrollbackSize() - view.scrollbackOffset(), 0}) + QPointF(1, 1))
            .toPoint();
    const std::string shownBefore = terminal.screen().textOfRange(
        {view.cellAt(topCell), {view.cellAt(topCell).line, terminal.columns()}});
    for (int i = 0; i < 5; ++i)
        view.write("more " + std::to_string(i) + "\r\n");
    waitForFrame();
    const std::string shownAfter = terminal.screen().textOfRange(
        {view.cellAt(topCell), {view.cellAt(topCell).line, terminal.columns()}});
    EXPECT_EQ(shownAfter, shownBefore);
}

TEST_F(TerminalViewTest, KeypadFollowsTheKeypadMode) {
    // ESC = turns on application keypad mode: keypad 5 sends ESC O u and keypad Enter sends ESC O
    // M. After ESC > the same 5 event sends a plain "5".
    terminal.write("\x1b=");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_5, Qt::KeypadModifier, "5");
    QApplication::sendEvent(&view, &press);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, "\r");
    QApplication::sendEvent(&view, &enter);
    terminal.write("\x1b>");
    QApplication::sendEvent(&view, &press);
    EXPECT_EQ(sent, "\x1bOu\x1bOM5");
}

// Mode 1049 switches to the alternate screen, with no mouse reporting on; one notch down then
// sends one cursor-down (ESC [ B) for each line a notch would scroll.
TEST_F(TerminalViewTest, WheelOnTheAlternateScreenSendsArrowKeys) {
    terminal.write("\x1b[?1049h");
    QWheelEvent down(view.viewport()->rect().center(),
                     view.viewport()->mapToGlobal(view.viewport()->rect().center()), QPoint(),
                     QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &down);
    std::string expected;
    for (int i = 0; i < QApplication::wheelScrollLines(); ++i)
        expected += "\x1b[B";
    EXPECT_EQ(sent, expected);
}

// The second row has two wide characters followed by trailing spaces, and the third ends with a
// space just before the cursor, which exercises both the trimming rule and wide-cell offsets.
TEST_F(TerminalViewTest, AssistiveToolsReadTheVisibleText) {
    view.write("hello world\r\n\xE6\x97\xA5\xE6\x9C\xAC x   \r\n$ ");
    waitForFrame();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Terminal);
    QAccessibleTextInterface* text = accessible->textInterface();
    ASSERT_NE(text, nullptr);
    // Ten rows, trailing blanks dropped except those before the cursor.
    const QString shown = QString::fromUtf8("hello world\n\u65E5\u672C x\n$ ") + QString(7, '\n');
    EXPECT_EQ(text->characterCount(), shown.size());
    EXPECT_EQ(text->text(0, text->characterCount()), shown);
    EXPECT_EQ(text->text(6, 11), "world");
    EXPECT_EQ(text->cursorPosition(), shown.indexOf("$ ") + 2);

    // Offsets and cells map onto each other, wide characters taking two cells.
    const QPoint origin = view.viewport()->mapToGlobal(QPoint(0, 0));
    // Character rectangles are in global coordinates, so the viewport's global origin is added to
    // the cell position.
    EXPECT_EQ(text->characterRect(6).topLeft(), origin + view.cellTopLeft({0, 6}).toPoint());
    EXPECT_EQ(text->offsetAtPoint(origin + centreOf(0, 7)), 7);
    // 日 fills cells 0–1 and 本 fills cells 2–3, so cell 3 maps back to 本's offset and cell 4, the
    // space after it, maps to the next offset.
    const int wide = shown.indexOf(QChar(0x672C));
    EXPECT_EQ(text->offsetAtPoint(origin + centreOf(1, 3)), wide); // the second half of 本
    EXPECT_EQ(text->offsetAtPoint(origin + centreOf(1, 4)), wide + 1);

    // Selection both ways.
    text->setSelection(0, 6, 11);
    EXPECT_EQ(terminal.screen().selectedText(), "world");
    int start = -1, end = -1;
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(6, 11));
    text->removeSelection(0);
    EXPECT_EQ(text->selectionCount(), 0);

    // Scrolled back, the text is what the view shows.
    for (int i = 0; i < 12; ++i)
        view.write("row " + std::to_string(i) + "\r\n");
    waitForFrame();
    EXPECT_FALSE(text->text(0, text->characterCount()).contains("hello"));
    view.verticalScrollBar()->setValue(0);
    EXPECT_TRUE(text->text(0, text->characterCount()).startsWith("hello world\n"));
}

// textChange returns the offset where the strings start to differ, the removed text and the
// inserted text. For "aaa" to "aa", the shared prefix "aa" and nothing else match, giving offset 2
// with "a" removed; identical strings give their length and no change.
TEST(TerminalViewTextChange, LeavesOutTheCommonStartAndEnd) {
    const struct {
        const char* before;
        const char* after;
        TextChange expected;
    } cases[] = {
        {"", "first\n\n", {0, "", "first\n\n"}},
        {"first\n\n", "first and more\n\n", {5, "", " and more"}},
        {"$ ls\n\n", "$ \n\n", {2, "ls", ""}},
        {"a\nb\nc", "b\nc\nd", {0, "a\nb\nc", "b\nc\nd"}},
        {"aaa", "aa", {2, "a", ""}},
        {"same", "same", {4, "", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textChange(c.before, c.after), c.expected) << c.before << " -> " << c.after;
}

// Wheel events as a mouse wheel (angle) or a touchpad (pixels) sends them.
struct WheelCase {
    const char* label;
    std::vector<int> deltas; // y travel of each event
    bool pixels;             // pixel deltas, else angle deltas
    int expected;            // lines scrolled, or wheel reports sent
};

// Sends one wheel event per delta at the viewport's centre, filling either the pixel delta or the
// angle delta and leaving the other empty.
void sendWheel(TerminalView& view, const WheelCase& c) {
    const QPointF centre = view.viewport()->rect().center();
    for (int delta : c.deltas) {
        const QPoint travel(0, delta);
        QWheelEvent event(centre, view.viewport()->mapToGlobal(centre), c.pixels ? travel : QPoint(),
                          c.pixels ? QPoint() : travel, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(view.viewport(), &event);
    }
}

// A fresh view of 40x10 cells over its own terminal, recording what it sends.
struct WheelRig {
    // Built fresh for each case, so wheel travel left over from one case cannot count in the next.
    // Unlike the fixture, it installs no shortcuts and takes no focus.
    WheelRig() : view(terminal) {
        terminal.onOutput = [this](std::string_view bytes) { sent += bytes; };
        view.resize(QSize(int(view.cellWidth() * 40) + 2, int(view.lineHeight() * 10) + 2));
        view.show();
    }
    ShellPasteNormalizingTerminal terminal{80, 24};
    TerminalView view;
    std::string sent;
};

TEST(TerminalViewWheelTest, SmallStepsAddUpAcrossEvents) {
    const int perNotch = QApplication::wheelScrollLines();
    WheelRig probe;
    const qreal lineHeight = probe.view.lineHeight();
    // With three lines per notch, one line is 40 angle units, so 20 scrolls nothing. Ten 4-pixel
    // touchpad steps make 40 pixels, which with 15.6-pixel lines is 2 lines. The 20 pixels down
    // are not taken from the 40 up. The final case gives 60 units, one line with half a line left
    // over; the reversal drops that remainder without scrolling, and the notch adds 3 more, so 4
    // lines in all.
    const std::vector<WheelCase> cases = {
        {"one notch", {120}, false, perNotch},
        {"quarter notches", {30, 30, 30, 30}, false, perNotch},
        {"eighth notches", {15, 15, 15, 15, 15, 15, 15, 15}, false, perNotch},
        {"less than a line", {120 / perNotch / 2}, false, 0},
        {"touchpad pixels", {4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, true, int(40 / lineHeight)},
        {"touchpad pixels down and up", {-20, 40}, true, int(40 / lineHeight)},
        {"turning back drops the rest", {30, 30, -30, 120}, false, 60 * perNotch / 120 + perNotch},
    };
    for (const WheelCase& c : cases) {
        WheelRig rig;
        for (int i = 0; i < 30; ++i)
            rig.view.write("line " + std::to_string(i) + "\r\n");
        rig.view.scheduleRepaint();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.view.hasPendingFrame(); })) << c.label;
        // As in the fixture, 30 lines on a 10-row screen leave 21 in scroll-back, so there is room
        // to scroll.
        ASSERT_EQ(rig.terminal.screen().scrollbackSize(), 21) << c.label;
        sendWheel(rig.view, c);
        EXPECT_EQ(rig.view.scrollbackOffset(), c.expected) << c.label;
        EXPECT_EQ(rig.sent, "") << c.label;
    }
}

// On the alternate screen with SGR mouse reporting, the wheel sends button 64 up or 65 down, one
// report per whole notch however many lines a notch scrolls. Three 40-unit steps make one notch;
// 60 units make none. Touchpad travel of 48 pixels is compared against a notch's worth of pixels.
TEST(TerminalViewWheelTest, ProgramsThatReadTheMouseGetOneReportPerNotch) {
    const int perNotch = QApplication::wheelScrollLines();
    WheelRig probe;
    const qreal notchPixels = perNotch * probe.view.lineHeight();
    const std::vector<WheelCase> cases = {
        {"one notch up", {120}, false, 1},
        {"one notch down", {-120}, false, 1},
        {"two notches at once", {240}, false, 2},
        {"a notch in thirds", {40, 40, 40}, false, 1},
        {"half a notch", {60}, false, 0},
        {"touchpad pixels", {12, 12, 12, 12}, true, int(48 / notchPixels)},
    };
    for (const WheelCase& c : cases) {
        WheelRig rig;
        rig.terminal.write("\x1b[?1049h\x1b[?1000h\x1b[?1006h");
        sendWheel(rig.view, c);
        // Every case moves in a single direction, so the first delta's sign picks the report to
        // count.
        const std::string report = c.deltas.front() > 0 ? "\x1b[<64;" : "\x1b[<65;";
        int reports = 0;
        for (size_t at = rig.sent.find(report); at != std::string::npos; at = rig.sent.find(report, at + 1))
            ++reports;
        EXPECT_EQ(reports, c.expected) << c.label << ": " << rig.sent;
        // Nothing but wheel reports went out.
        EXPECT_EQ(rig.sent.size(), reports * std::string("\x1b[<64;21;6M").size()) << c.label;
    }
}

TEST_F(TerminalViewTest, PaintsCellsWithThePalette) {
    // Colours are written as 0xAARRGGBB. SGR 41 paints cells 0–2 with the red slot, 48;5;21 paints
    // cells 3–4 from the 256-colour table, and 48;2;1;2;3 paints cell 5 directly; cell 20 is
    // untouched and shows the background.
    TerminalColors colors = view.colors()
                                .with(TerminalColorSlot::background, 0xFF102030)
                                .with(TerminalColorSlot::red, 0xFFFF0000)
                                .with(TerminalColorSlot::selection, 0x8000FF00);
    view.setColors(colors);
    terminal.write("\x1b[41m   \x1b[m\x1b[48;5;21m  \x1b[48;2;1;2;3m \x1b[m");
    const QImage image = view.viewport()->grab().toImage();
    auto pixelAt = [&](int column) {
        const QPointF p =
            view.cellTopLeft({0, column}) + QPointF(view.cellWidth() / 2, view.lineHeight() / 2);
        return image.pixelColor(p.toPoint());
    };
    EXPECT_EQ(pixelAt(1), QColor(0xFF, 0, 0));
    EXPECT_EQ(pixelAt(3), QColor(0, 0, 255)); // 21 in the colour cube
    EXPECT_EQ(pixelAt(5), QColor(1, 2, 3));
    EXPECT_EQ(pixelAt(20), QColor(0x10, 0x20, 0x30));
    // The selection is drawn over the cell with its alpha.
    terminal.screen().setSelection(SelectionRange{{0, 20}, {0, 22}});
    const QImage selected = view.viewport()->grab().toImage();
    const QPointF p = view.cellTopLeft({0, 20}) + QPointF(view.cellWidth() / 2, view.lineHeight() / 2);
    const QColor blended = selected.pixelColor(p.toPoint());
    // The selection is pure green at alpha 0x80, about half, so green lands near the midpoint of
    // 0x20 and 0xFF, and red near half of 0x10 because the overlay contributes no red.
    EXPECT_NEAR(blended.green(), (0x20 + 0xFF) / 2, 2);
    EXPECT_NEAR(blended.red(), 0x10 / 2, 2);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false lets the paint continue on to the viewport, so counting does not change
        // what is drawn.
        return false;
    }
};

// Each write is followed by a turn of the event loop, giving the view every chance to paint; the
// bound allows one paint per frame interval of elapsed time, plus two.
TEST_F(TerminalViewTest, RepaintsAtMostOncePerFrameHoweverFastOutputArrives) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    QElapsedTimer clock;
    clock.start();
    // Each write gets a turn of the event loop, as output from a socket would.
    for (int i = 0; i < 500; ++i) {
        view.write("output line\r\n");
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.hasPendingFrame() && counter.paints >= 1; }));
    // Paints come at least a frame apart (one more for the first exposure), however many
    // writes there were.
    EXPECT_LE(counter.paints, clock.elapsed() / TerminalView::kFrameIntervalMs + 2);
    // The last "\r\n" leaves the cursor on an empty bottom row, so the final "output line" sits on
    // the row above it.
    EXPECT_EQ(terminal.screen().screenText(terminal.rows() - 2), "output line");
}

} // namespace
} // namespace corvane::terminal
