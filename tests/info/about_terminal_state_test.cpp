// The About terminal's state: login message, reveal, keys and commands, without pixels.
#include "support/qt_printers.h"
#include "widgets/info/about_terminal_state.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Gives every test one name for the prompt text, so each expected echo is built as prompt()
// followed by exactly what was typed.
const QString& prompt() {
    return AboutTerminalState::prompt();
}

// Builds a key event of kind press. Only the key code, text and modifiers vary between tests, and
// the defaults give a plain press with no text and no modifier.
AboutKeyEvent press(int key, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    return {AboutKeyEvent::Kind::press, key, modifiers, text};
}

// A typed character is a press with key code zero whose text carries the character, so these cases
// go through the text path rather than any particular key.
AboutKeyEvent character(const QString& text) {
    return press(0, text);
}

// A state whose prompt is live.
AboutTerminalState liveState() {
    // The login time is fixed so the message is the same on every run. finishBoot makes the prompt
    // live without waiting for the timed reveal. ClearKeepsTheLoginMessage later looks for this
    // exact time in the boot text.
    AboutTerminalState state(buildMotd(QDateTime(QDate(2026, 1, 5), QTime(9, 3, 7))));
    state.finishBoot();
    return state;
}

// Sends one event per code point, so a character outside the basic plane arrives as one event
// holding both halves of its surrogate pair. Every keystroke must report redrawAndScroll. A failed
// ASSERT_EQ returns from this helper only, and the calling test goes on.
void type(AboutTerminalState& state, const QString& text) {
    for (const uint codePoint : text.toUcs4()) {
        const char32_t c = codePoint;
        ASSERT_EQ(state.onKey(character(QString::fromUcs4(&c, 1))),
                  AboutTerminalState::KeyAction::redrawAndScroll);
    }
}

// The help answer in the shape every command answer has: an empty line, a heading, one indented
// line per command with its description, and a closing empty line.
QStringList helpLines() {
    return {QString(),
            QStringLiteral("  Commands:"),
            QStringLiteral("    about      — What Corvane is"),
            QStringLiteral("    developer  — Credits & maintainer"),
            QStringLiteral("    features   — What you can do here"),
            QStringLiteral("    version    — App version"),
            QStringLiteral("    license    — License note"),
            QStringLiteral("    tips       — SSH / SFTP tips"),
            QStringLiteral("    clear      — Clear this screen"),
            QString()};
}

} // namespace

// Each case keeps the day of month unpadded while hours, minutes and seconds keep two digits. For
// example, 5 January 2026 at 9:03:07 becomes "Mon Jan 5 09:03:07 2026". The leap-day and year-end
// cases also check weekday and month names at the edges of the calendar.
TEST(FormatLastLogin, PlainDayAndTwoDigitTimeFields) {
    struct Case {
        QDateTime when;
        const char* expected;
    };
    const Case cases[] = {
        {QDateTime(QDate(2026, 1, 5), QTime(9, 3, 7)), "Mon Jan 5 09:03:07 2026"},
        {QDateTime(QDate(2026, 3, 1), QTime(7, 5, 9)), "Sun Mar 1 07:05:09 2026"},
        {QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59)), "Wed Dec 31 23:59:59 2025"},
        {QDateTime(QDate(2024, 2, 29), QTime(0, 0, 0)), "Thu Feb 29 00:00:00 2024"},
        {QDateTime(QDate(2026, 10, 18), QTime(12, 40, 10)), "Sun Oct 18 12:40:10 2026"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatLastLogin(c.when), QString::fromUtf8(c.expected));
}

// Checks the message in three parts: a fixed opening, the banner found between the restart notice
// and the welcome text, and the tail after "Last login: ". The tail must be the formatted time
// followed by the loopback source.
TEST(BuildMotd, JoinsTheFivePiecesInOrder) {
    const QString motd = buildMotd(QDateTime(QDate(2026, 3, 1), QTime(7, 5, 9)));
    EXPECT_TRUE(
        motd.startsWith(QStringLiteral("\n14 updates can be applied immediately.\nTo see these additional "
                                       "updates run: apt list --upgradable\n\nEnable ESM Apps to receive "
                                       "additional future security updates.\nSee https://")));
    const QString restart = QStringLiteral(" or run: sudo pro status\n\n*** System restart required ***\n\n");
    const QString welcome =
        QStringLiteral("\n\nWelcome!\n\nThis workspace is built and maintained by veshko "
                       "(Corvane). For in-app help,\ntype help at the prompt below.\n\nLast login: ");
    // If the restart text were missing, indexOf would give -1 and bannerStart would be
    // restart.size() minus one. The next assertion rejects that case, and also the case where the
    // text stands at the very start.
    const qsizetype bannerStart = motd.indexOf(restart) + restart.size();
    // Requiring bannerEnd after bannerStart proves the welcome text exists and follows the restart
    // notice, so the mid() call below gets a positive length.
    const qsizetype bannerEnd = motd.indexOf(welcome);
    ASSERT_GT(bannerStart, restart.size());
    ASSERT_GT(bannerEnd, bannerStart);
    EXPECT_EQ(motd.mid(bannerStart, bannerEnd - bannerStart), buildBanner());
    // The tail is everything after the welcome text, so this also proves that only two line breaks
    // follow the login line.
    EXPECT_EQ(motd.mid(bannerEnd + welcome.size()),
              QStringLiteral("Sun Mar 1 07:05:09 2026 from 127.0.0.1\n\n"));
}

// The banner must not end in a line break, so split gives exactly six rows and none of them is
// empty. Every row must be as wide as the first and use only spaces, full blocks and the listed
// box-drawing characters.
TEST(BuildMotd, BannerIsSixEqualRowsOfBlocksAndShadows) {
    const QString banner = buildBanner();
    EXPECT_FALSE(banner.endsWith(QLatin1Char('\n')));
    const QStringList rows = banner.split(QLatin1Char('\n'));
    ASSERT_EQ(rows.size(), 6);
    for (const QString& row : rows) {
        EXPECT_EQ(row.size(), rows.first().size()) << row.toStdString();
        for (const QChar c : row)
            EXPECT_TRUE(QStringLiteral(" █╗╔═║╚╝").contains(c)) << row.toStdString();
    }
    // The first row must hold a block and the last a bottom-left corner, so rows made only of
    // spaces would not pass.
    EXPECT_TRUE(rows.first().contains(QStringLiteral("█")));
    EXPECT_TRUE(rows.last().contains(QStringLiteral("╚")));
}

// The cases follow a linear reveal over five seconds, rounded down: shown = floor(elapsed × total
// / 5000), clamped to 0..total. For example, 16 ms of 1207 gives 3.86, so 3, and 4990 ms gives
// 1204.58, so 1204. Negative time gives 0, any time from 5000 ms on gives the total, and a total
// of zero gives zero.
TEST(AboutReveal, CountFollowsTheElapsedTimeAndEndsAtFiveSeconds) {
    struct Case {
        qint64 elapsedMs;
        int total;
        int shown;
    };
    const Case cases[] = {
        {0, 1000, 0},       {16, 1000, 3},      {2500, 1000, 500}, {4999, 1000, 999},
        {5000, 1000, 1000}, {9000, 1000, 1000}, {-40, 1000, 0},    {16, 1207, 3},
        {33, 1207, 7},      {4990, 1207, 1204}, {1000, 0, 0},      {6000, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AboutTerminalState::revealCount(c.elapsedMs, c.total), c.shown)
            << c.elapsedMs << " ms of " << c.total;
}

// The full text is 1003 characters, so halfway through the five seconds 501 are shown, all still
// 'x'. advanceBoot returns true only once the whole text is out. Even then interactive stays false
// until finishBoot is called, so the caller must make that call itself.
TEST(AboutReveal, AdvanceShowsAPrefixUntilComplete) {
    AboutTerminalState state(QString(1000, QLatin1Char('x')) + QStringLiteral("END"));
    EXPECT_EQ(state.bootShown(), 0);
    EXPECT_FALSE(state.advanceBoot(2500));
    EXPECT_EQ(state.bootShown(), 501); // floor(2500 × 1003 / 5000)
    EXPECT_EQ(state.bootText(), QString(501, QLatin1Char('x')));
    EXPECT_TRUE(state.advanceBoot(5000));
    EXPECT_EQ(state.bootText(), state.bootFull());
    EXPECT_FALSE(state.interactive());
    state.finishBoot();
    EXPECT_TRUE(state.interactive());
}

// Before finishBoot, every event is consumed, including releases, shortcuts and Return. Once the
// prompt goes live the input is empty and the history is untouched, so keys pressed during the
// reveal are dropped, not queued.
TEST(AboutKeys, EverythingIsSwallowedBeforeThePromptIsLive) {
    AboutTerminalState state(QStringLiteral("motd"));
    const AboutKeyEvent keys[] = {character("l"),
                                  character("s"),
                                  press(Qt::Key_Return, "\r"),
                                  press(Qt::Key_V, "\x16", Qt::ControlModifier),
                                  press(Qt::Key_Left),
                                  {AboutKeyEvent::Kind::release, Qt::Key_L, Qt::NoModifier, "l"}};
    for (const AboutKeyEvent& key : keys)
        EXPECT_EQ(state.onKey(key), AboutTerminalState::KeyAction::consume);
    state.finishBoot();
    EXPECT_EQ(state.input(), QString());
    EXPECT_TRUE(state.history().isEmpty());
}

// Each case starts from a live state with "ab" typed, so the expected input shows whether the key
// added text, removed a character or did nothing. Text with no modifier, or with Shift only, is
// inserted. V with Control or Meta asks for a paste. Other Control or Alt chords, arrows, function
// keys and releases are passed on. Escape, Tab, Delete and keypad Enter are swallowed. No case may
// add history.
TEST(AboutKeys, DecisionTable) {
    using A = AboutTerminalState::KeyAction;
    struct Case {
        const char* name;
        AboutKeyEvent key;
        A action;
        const char* inputAfter; // typed before: "ab"
    };
    const Case cases[] = {
        {"letter", character("c"), A::redrawAndScroll, "abc"},
        {"auto-repeated letter",
         {AboutKeyEvent::Kind::autoRepeat, Qt::Key_C, {}, "c"},
         A::redrawAndScroll,
         "abc"},
        {"release", {AboutKeyEvent::Kind::release, Qt::Key_C, {}, "c"}, A::passOn, "ab"},
        {"ctrl+v", press(Qt::Key_V, "\x16", Qt::ControlModifier), A::paste, "ab"},
        {"meta+v", press(Qt::Key_V, "v", Qt::MetaModifier), A::paste, "ab"},
        {"backspace", press(Qt::Key_Backspace, "\b"), A::redraw, "a"},
        {"arrow", press(Qt::Key_Left), A::passOn, "ab"},
        {"function key", press(Qt::Key_F5), A::passOn, "ab"},
        {"shift alone", press(Qt::Key_Shift, {}, Qt::ShiftModifier), A::passOn, "ab"},
        {"ctrl+a", press(Qt::Key_A, "\x01", Qt::ControlModifier), A::passOn, "ab"},
        {"ctrl+l", press(Qt::Key_L, "\x0c", Qt::ControlModifier), A::passOn, "ab"},
        {"alt+x", press(Qt::Key_X, "x", Qt::AltModifier), A::passOn, "ab"},
        {"escape", press(Qt::Key_Escape, "\x1b"), A::consume, "ab"},
        {"tab", press(Qt::Key_Tab, "\t"), A::consume, "ab"},
        {"delete", press(Qt::Key_Delete, "\x7f"), A::consume, "ab"},
        {"keypad enter", press(Qt::Key_Enter, "\r", Qt::KeypadModifier), A::consume, "ab"},
        {"shifted letter", press(Qt::Key_Q, "Q", Qt::ShiftModifier), A::redrawAndScroll, "abQ"},
        {"non-latin", character("ж"), A::redrawAndScroll, "abж"},
    };
    for (const Case& c : cases) {
        // A fresh state per case keeps one case's typing out of the next.
        AboutTerminalState state = liveState();
        type(state, QStringLiteral("ab"));
        EXPECT_EQ(state.onKey(c.key), c.action) << c.name;
        EXPECT_EQ(state.input(), QString::fromUtf8(c.inputAfter)) << c.name;
        EXPECT_TRUE(state.history().isEmpty()) << c.name;
    }
}

// Return submits whether nothing, Shift or Control is held. The input is cleared and the line is
// echoed as the first history entry. The answer follows with its leading empty line, which puts
// the version line at index 2.
TEST(AboutKeys, EnterSubmitsTheLineWithOrWithoutModifiers) {
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier),
          Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        AboutTerminalState state = liveState();
        type(state, QStringLiteral("ver"));
        EXPECT_EQ(state.onKey(press(Qt::Key_Return, "\r", modifiers)),
                  AboutTerminalState::KeyAction::redrawAndScroll);
        EXPECT_EQ(state.input(), QString());
        ASSERT_FALSE(state.history().isEmpty());
        EXPECT_EQ(state.history().first(), prompt() + "ver");
        EXPECT_EQ(state.history().at(2), QStringLiteral("  Corvane 1.0.0 (build 1)"));
    }
}

// Backspace on an empty line changes nothing and reports consume, not redraw. With a surrogate
// pair after "a", one backspace must remove both halves and leave "a", and only the next one
// removes "a".
TEST(AboutKeys, BackspaceRemovesWholeCodePoints) {
    AboutTerminalState state = liveState();
    EXPECT_EQ(state.onKey(press(Qt::Key_Backspace, "\b")), AboutTerminalState::KeyAction::consume);
    EXPECT_EQ(state.input(), QString());

    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, a surrogate pair
    ASSERT_EQ(face.size(), 2);
    type(state, QStringLiteral("a"));
    EXPECT_EQ(state.onKey(character(face)), AboutTerminalState::KeyAction::redrawAndScroll);
    EXPECT_EQ(state.input(), QStringLiteral("a") + face);
    EXPECT_EQ(state.onKey(press(Qt::Key_Backspace, "\b")), AboutTerminalState::KeyAction::redraw);
    EXPECT_EQ(state.input(), QStringLiteral("a"));
    EXPECT_EQ(state.onKey(press(Qt::Key_Backspace, "\b")), AboutTerminalState::KeyAction::redraw);
    EXPECT_EQ(state.input(), QString());
}

// Each carriage return, line feed and tab becomes one space, so "\r\n" gives two spaces. The text
// is appended after what was already typed. paste returns false only when nothing was added, and a
// trailing line break never submits the line.
TEST(AboutPaste, BreaksAndTabsBecomeOneSpaceEach) {
    struct Case {
        const char* clipboard;
        const char* input; // after typing "x" and pasting
        bool changed;
    };
    const Case cases[] = {
        {"ls -la", "xls -la", true},
        {"a\r\nb\tc\n", "xa  b c ", true},
        {"\t", "x ", true},
        {"", "x", false},
    };
    for (const Case& c : cases) {
        AboutTerminalState state = liveState();
        type(state, QStringLiteral("x"));
        EXPECT_EQ(state.paste(QString::fromUtf8(c.clipboard)), c.changed) << c.clipboard;
        EXPECT_EQ(state.input(), QString::fromUtf8(c.input)) << c.clipboard;
        EXPECT_TRUE(state.history().isEmpty());
    }
}

// The command is matched after trimming blanks and ignoring case, so "  Help\t " and " COMMANDS"
// both bring up help. The echo keeps the line exactly as typed, spaces and case included.
TEST(AboutCommands, CaseAndBlanksAreIgnoredButTheEchoIsExact) {
    for (const char* typed : {"help", "HELP", "  Help\t ", "?", "commands", " COMMANDS"}) {
        AboutTerminalState state = liveState();
        state.submit(QString::fromUtf8(typed));
        QStringList expected{prompt() + QString::fromUtf8(typed)};
        expected += helpLines();
        EXPECT_EQ(state.history(), expected) << typed;
    }
}

// Calls responseForCommand directly, without a state. Every alias in a case must give exactly the
// lines of its main word, and an empty word gives a single empty line.
TEST(AboutCommands, EveryWordAndAlias) {
    struct Case {
        std::vector<const char*> words;
        QStringList lines;
    };
    // Each answer is framed by an empty line before and after, and every body line is indented by
    // two spaces.
    const QStringList about = {QString(), "  Corvane is a desktop SSH terminal and SFTP client for Linux,",
                               "  built with Qt. Connect to saved hosts, run shells, transfer",
                               "  files, and tune colors — without leaving one workspace.", QString()};
    const QStringList developer = {
        QString(), "  Author: Veshko", "  Stack: Qt · C++ · libssh · Corvane terminal engine",
        "  Thanks for trying Corvane — feedback and ideas are welcome.", QString()};
    const QStringList features = {QString(),
                                  "  • SSH sessions with multiple tabs per host",
                                  "  • SFTP browser (local ↔ remote)",
                                  "  • Terminal themes & appearance",
                                  "  • Secure credential storage (platform keychain)",
                                  "  • Session copy / paste helpers",
                                  QString()};
    const QStringList version = {QString(), "  Corvane 1.0.0 (build 1)",
                                 "  See the build manifest and the installer for exact build metadata.",
                                 QString()};
    const QStringList tips = {QString(), "  • Use the + tab to open another session to the same host.",
                              "  • Ctrl+Shift+C / Ctrl+Insert — copy; Ctrl+Shift+V / Shift+Insert — paste.",
                              "  • Hide the host list for a wider terminal (toolbar toggle).", QString()};
    const Case cases[] = {
        {{""}, {QString()}},      {{"help", "?", "commands"}, helpLines()},
        {{"about"}, about},       {{"developer", "developers", "author", "credits"}, developer},
        {{"features"}, features}, {{"version", "ver"}, version},
        {{"tips", "tip"}, tips},
    };
    for (const Case& c : cases)
        for (const char* word : c.words)
            EXPECT_EQ(AboutTerminalState::responseForCommand(QString::fromUtf8(word)), c.lines) << word;
}

// Only the shape of the license note is fixed: at least one body line, empty first and last lines,
// two-space indentation, and not the unknown-command reply.
TEST(AboutCommands, LicenseAnswersWithItsNote) {
    const QStringList lines = AboutTerminalState::responseForCommand(QStringLiteral("license"));
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.first(), QString());
    EXPECT_EQ(lines.last(), QString());
    EXPECT_FALSE(lines.at(1).contains(QStringLiteral("Unknown command")));
    for (qsizetype i = 1; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(lines.at(i).startsWith(QStringLiteral("  "))) << lines.at(i).toStdString();
}

// An unknown line gets a framed reply quoting the input trimmed and lower-cased, while the echo
// keeps it as typed. The first submit fills entries 0 to 3, so the second echo lands at 4, its
// empty line at 5 and its reply at 6.
TEST(AboutCommands, UnknownCommandIsEchoedInLowerCase) {
    AboutTerminalState state = liveState();
    state.submit(QStringLiteral("  Foo Bar "));
    EXPECT_EQ(state.history(),
              (QStringList{prompt() + "  Foo Bar ", QString(),
                           "  Unknown command: \"foo bar\". Type help for a list.", QString()}));
    // Neither the help word nor an alias of it is special unless it stands alone.
    state.submit(QStringLiteral("help me"));
    EXPECT_EQ(state.history().at(6), QStringLiteral("  Unknown command: \"help me\". Type help for a list."));
}

// A blank or empty line adds only its echo and one empty line, unlike a command, whose reply has
// an empty line on each side.
TEST(AboutCommands, EmptyLineAddsThePromptAndOneEmptyLine) {
    AboutTerminalState state = liveState();
    state.submit(QString());
    EXPECT_EQ(state.history(), (QStringList{prompt(), QString()}));
    state.submit(QStringLiteral("   "));
    EXPECT_EQ(state.history(), (QStringList{prompt(), QString(), prompt() + "   ", QString()}));
}

// After help and about, the history holds more than ten lines. clear, or cls in any case and with
// blanks, replaces all of them with its own echo and a framed note. The login message stays fully
// revealed and still carries the fixed time from liveState.
TEST(AboutCommands, ClearKeepsTheLoginMessage) {
    for (const char* typed : {"clear", "CLS", " Clear "}) {
        AboutTerminalState state = liveState();
        state.submit(QStringLiteral("help"));
        state.submit(QStringLiteral("about"));
        ASSERT_GT(state.history().size(), 10);
        state.submit(QString::fromUtf8(typed));
        EXPECT_EQ(state.history(), (QStringList{prompt() + QString::fromUtf8(typed), QString(),
                                                "  (screen cleared — type help)", QString()}))
            << typed;
        EXPECT_EQ(state.bootText(), state.bootFull());
        EXPECT_TRUE(state.bootText().contains(QStringLiteral("Last login: Mon Jan 5 09:03:07 2026")));
    }
}
