// The About page's widget: the reveal on an injected clock, keys and clicks through real
// Qt events, the clipboard, focus and the cursor.
#include "support/qt_printers.h"
#include "widgets/info/about_terminal_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Fixture building the panel with an injected clock that returns `now` and a fixed login time; the
// window is shown and activated because the focus checks need an active window.
class AboutPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        panel = std::make_unique<AboutTerminalPanel>([this] { return now; },
                                                     QDateTime(QDate(2026, 3, 1), QTime(7, 5, 9)));
        panel->resize(700, 500);
        panel->show();
        QApplication::setActiveWindow(panel.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
        // `total` is the length of the full boot text, which the reveal steps are checked against.
        total = static_cast<int>(panel->state().bootFull().size());
    }

    // Moves the clock to `elapsedMs` after the panel started and runs one timer tick.
    void tickAt(qint64 elapsedMs) {
        // Only the clock moves here; the reveal is recomputed when `tick()` runs, not by any real
        // timer.
        now = kStart + elapsedMs;
        panel->tick();
    }

    // Ends the reveal and waits for the panel to take the focus after the next frame.
    void goInteractive() {
        // Jumping straight to the boot duration ends the reveal in one tick; focus arrives later,
        // so it is awaited.
        tickAt(AboutTerminalState::kBootDurationMs);
        ASSERT_TRUE(panel->state().interactive());
        ASSERT_TRUE(QTest::qWaitFor([this] { return panel->hasFocus(); }));
    }

    // Sends one key press; returns whether the panel consumed it.
    bool sendPress(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
        // `sendEvent` delivers synchronously, so `isAccepted()` reflects the panel's own handling
        // of this press.
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(panel.get(), &event);
        return event.isAccepted();
    }

    // A start above zero keeps the elapsed time separate from the raw clock value.
    static constexpr qint64 kStart = 100000;
    qint64 now = kStart;
    std::unique_ptr<AboutTerminalPanel> panel;
    int total = 0;
};

} // namespace

// The shown count is elapsed × total / 5000, rounded down; 1250 ms gives total/4, and a later tick
// at 1200 ms shows fewer characters again because only the clock counts.
TEST_F(AboutPanelTest, RevealFollowsTheInjectedClock) {
    EXPECT_EQ(panel->state().bootShown(), 0);
    EXPECT_TRUE(panel->bootTimerActive());
    EXPECT_TRUE(panel->blinkTimerActive());
    ASSERT_GT(total, 500);

    const std::pair<qint64, int> steps[] = {
        {16, static_cast<int>(16LL * total / 5000)},
        {1250, total / 4},
        {1200, total * 6 / 25}, // the clock decides, not the number of ticks
        {4000, total * 4 / 5},
        {4999, static_cast<int>(4999LL * total / 5000)},
    };
    for (const auto& [elapsed, shown] : steps) {
        tickAt(elapsed);
        EXPECT_EQ(panel->state().bootShown(), shown) << elapsed;
        EXPECT_FALSE(panel->state().interactive());
        EXPECT_TRUE(panel->bootTimerActive());
    }
    // A tick past the end shows all of the text, stops the boot timer and keeps the blink timer
    // running.
    tickAt(7000); // a late tick finishes at once
    EXPECT_EQ(panel->state().bootShown(), total);
    EXPECT_TRUE(panel->state().interactive());
    EXPECT_FALSE(panel->bootTimerActive());
    EXPECT_TRUE(panel->blinkTimerActive());
    EXPECT_TRUE(QTest::qWaitFor([this] { return panel->hasFocus(); }));
    EXPECT_TRUE(panel->state().bootFull().contains(
        QStringLiteral("Last login: Sun Mar 1 07:05:09 2026 from 127.0.0.1")));
}

// During the reveal a click takes no focus and typed keys, Enter and even Ctrl+A are swallowed
// without changing the input.
TEST_F(AboutPanelTest, KeysAndClicksBeforeThePromptHaveNoEffect) {
    tickAt(1000);
    QTest::mouseClick(panel->scrollArea()->viewport(), Qt::LeftButton);
    EXPECT_FALSE(panel->hasFocus());
    QTest::keyClicks(panel.get(), QStringLiteral("help"));
    EXPECT_TRUE(sendPress(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")));
    EXPECT_TRUE(sendPress(Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"))); // consumed too
    EXPECT_EQ(panel->state().input(), QString());

    goInteractive();
    EXPECT_EQ(panel->state().input(), QString());
    EXPECT_TRUE(panel->state().history().isEmpty());
    EXPECT_EQ(panel->promptLineText(), AboutTerminalState::prompt() + AboutTerminalState::cursorGlyph());
}

// Running "Ver" empties the input and adds five history lines: the echoed prompt line first, then
// the version line at index 2.
TEST_F(AboutPanelTest, TypingAndEnterRunACommand) {
    goInteractive();
    QTest::keyClicks(panel.get(), QStringLiteral("Ver"));
    EXPECT_EQ(panel->state().input(), QStringLiteral("Ver"));
    EXPECT_EQ(panel->promptLineText(),
              AboutTerminalState::prompt() + "Ver" + AboutTerminalState::cursorGlyph());
    QTest::keyClick(panel.get(), Qt::Key_Return);
    EXPECT_EQ(panel->state().input(), QString());
    ASSERT_EQ(panel->state().history().size(), 5);
    EXPECT_EQ(panel->state().history().at(0), AboutTerminalState::prompt() + "Ver");
    EXPECT_EQ(panel->state().history().at(2), QStringLiteral("  Corvane 1.0.0 (build 1)"));
}

TEST_F(AboutPanelTest, TabStaysInThePanelAndAddsNothing) {
    goInteractive();
    QTest::keyClick(panel.get(), Qt::Key_Tab);
    EXPECT_TRUE(panel->hasFocus());
    EXPECT_EQ(panel->state().input(), QString());
}

// A plain letter is accepted, while Ctrl or Alt combinations and the Up arrow are left for other
// handlers and the input stays "k".
TEST_F(AboutPanelTest, CtrlOrAltWithALetterIsPassedOn) {
    goInteractive();
    EXPECT_TRUE(sendPress(Qt::Key_K, Qt::NoModifier, QStringLiteral("k")));
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
    };
    const Case cases[] = {
        {Qt::Key_A, Qt::ControlModifier, "\x01"},
        {Qt::Key_L, Qt::ControlModifier, "\x0c"},
        {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "\x03"},
        {Qt::Key_X, Qt::AltModifier, "x"},
        {Qt::Key_F, Qt::AltModifier | Qt::ShiftModifier, "F"},
        {Qt::Key_Up, Qt::NoModifier, ""},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(sendPress(c.key, c.modifiers, QString::fromUtf8(c.text))) << c.key;
    EXPECT_EQ(panel->state().input(), QStringLiteral("k"));
}

// Each carriage return, line feed and tab in pasted text becomes one space, so "\r\n" yields two
// spaces and no command runs; pasting empty text changes nothing.
TEST_F(AboutPanelTest, PasteReplacesBreaksAndTabs) {
    goInteractive();
    QTest::keyClicks(panel.get(), QStringLiteral("echo "));
    QGuiApplication::clipboard()->setText(QStringLiteral("one\r\ntwo\tthree\n"));
    EXPECT_TRUE(sendPress(Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16")));
    EXPECT_EQ(panel->state().input(), QStringLiteral("echo one  two three "));
    EXPECT_TRUE(panel->state().history().isEmpty());

    QGuiApplication::clipboard()->setText(QString());
    EXPECT_TRUE(sendPress(Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16")));
    EXPECT_EQ(panel->state().input(), QStringLiteral("echo one  two three "));
}

// The clef is a surrogate pair of two `QChar`s, and one Backspace must remove both halves; a
// Backspace on empty input does nothing.
TEST_F(AboutPanelTest, BackspaceRemovesACharacterOutsideTheBasicPlane) {
    goInteractive();
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E"); // U+1D11E
    EXPECT_TRUE(sendPress(Qt::Key_B, Qt::NoModifier, QStringLiteral("b")));
    EXPECT_TRUE(sendPress(0, Qt::NoModifier, clef));
    EXPECT_EQ(panel->state().input(), QStringLiteral("b") + clef);
    QTest::keyClick(panel.get(), Qt::Key_Backspace);
    EXPECT_EQ(panel->state().input(), QStringLiteral("b"));
    QTest::keyClick(panel.get(), Qt::Key_Backspace);
    QTest::keyClick(panel.get(), Qt::Key_Backspace); // on an empty line: nothing
    EXPECT_EQ(panel->state().input(), QString());
}

// Without focus the prompt line drops the cursor glyph; clicking the text label gives the focus
// and the cursor back.
TEST_F(AboutPanelTest, CursorShowsOnlyWithFocusAndAClickTakesItBack) {
    goInteractive();
    EXPECT_TRUE(panel->cursorVisible());
    panel->clearFocus();
    EXPECT_FALSE(panel->cursorVisible());
    EXPECT_EQ(panel->promptLineText(), AboutTerminalState::prompt());

    auto* label = panel->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(panel->hasFocus());
    EXPECT_TRUE(panel->cursorVisible());
}

TEST_F(AboutPanelTest, ControlsCarryAccessibleNames) {
    EXPECT_EQ(panel->accessibleName(), QStringLiteral("About terminal"));
    for (auto* label : panel->findChildren<QLabel*>())
        EXPECT_FALSE(label->accessibleName().isEmpty());
}

// Gallery states are set directly, so the boot timer is not running and no clock ticks are needed.
TEST_F(AboutPanelTest, GalleryStatesNeedNoAnimation) {
    showAboutGalleryState(*panel, AboutGalleryState::typing);
    EXPECT_FALSE(panel->bootTimerActive());
    EXPECT_GT(panel->state().bootShown(), 0);
    EXPECT_LT(panel->state().bootShown(), total);

    showAboutGalleryState(*panel, AboutGalleryState::afterHelpInput);
    EXPECT_TRUE(panel->state().interactive());
    EXPECT_TRUE(panel->hasFocus());
    ASSERT_FALSE(panel->state().history().isEmpty());
    EXPECT_EQ(panel->state().history().first(), AboutTerminalState::prompt() + "help");
}

// Blinking toggles the cursor only once interactive and focused; unfocused, a blink leaves it on,
// and a click shows it at once.
TEST_F(AboutPanelTest, CursorBlinksOnlyWhileLiveAndFocused) {
    panel->blink(); // still typing: nothing to blink
    EXPECT_TRUE(panel->state().cursorOn());
    goInteractive();
    panel->blink();
    EXPECT_FALSE(panel->state().cursorOn());
    EXPECT_EQ(panel->promptLineText(), AboutTerminalState::prompt());
    panel->blink();
    EXPECT_TRUE(panel->cursorVisible());
    panel->clearFocus();
    panel->blink();
    EXPECT_TRUE(panel->state().cursorOn());
    QTest::mouseClick(panel->scrollArea()->viewport(), Qt::LeftButton); // a click shows it at once
    EXPECT_TRUE(panel->cursorVisible());
}

// The small size makes the text overflow, and scrolling to the top first shows that each command
// brings the view back to the bottom.
TEST_F(AboutPanelTest, CommandsScrollTheListToItsEnd) {
    panel->resize(500, 200);
    goInteractive();
    QScrollBar* bar = panel->scrollArea()->verticalScrollBar();
    bar->setValue(0);
    for (int i = 0; i < 3; ++i) {
        QTest::keyClicks(panel.get(), QStringLiteral("help"));
        QTest::keyClick(panel.get(), Qt::Key_Return);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
}
