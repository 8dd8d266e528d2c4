// The login dialogs: what they show for each question, and driven the way an assistive tool
// drives them. The session panel asking them is tested in host_session_panel_test.cpp.
#include "accessible_controls.h"
#include "services/terminal_settings.h"
#include "session_sshd_test.h"
#include "support/qt_printers.h"
#include "support/scripted_ssh_server.h"
#include "widgets/common/bottom_sheet.h"
#include "widgets/session/auth_dialogs.h"
#include "widgets/session/host_session_panel.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// The prompt's flag is false here, and the expected forms below turn a false flag into a masked
// field; `retry` alone decides whether the form carries a retry note.
AuthQuestion passwordQuestion(bool retry) {
    AuthQuestion q;
    q.kind = AuthQuestion::Kind::password;
    q.prompts = {{"Password", false}};
    q.retry = retry;
    q.destination = "ops@web.example.org:22";
    return q;
}

// The name and instruction carry an escape, a CR LF and a bell. The expected form keeps "[2J" but
// drops the escape, turns "\r\n" into "\n" and removes the bell. The HTML-like prompt stays
// literal text, and its true flag gives an unmasked field.
AuthQuestion twoFactorQuestion() {
    AuthQuestion q;
    q.kind = AuthQuestion::Kind::keyboardInteractive;
    q.name = "Two-factor\x1b[2J login";
    q.instruction = "Enter your password,\r\nthen the code\x07 from your phone.";
    q.prompts = {{"Password: ", false}, {"<b>One-time code</b>: ", true}};
    q.destination = "ops@web.example.org:22";
    return q;
}

} // namespace

// Each case is input, keepLines, expected. Escapes, bells, NUL and the right-to-left override
// vanish, while leading and trailing spaces are trimmed. Without keepLines a line break becomes
// one space, so "two\nlines\r\n" gives "two lines". With it, "\r\n" is kept as "\n", but a tab
// still becomes a space.
TEST(PlainServerText, RemovesControlAndFormatCharacters) {
    const QString rtlOverride(QChar(0x202E));
    const std::vector<std::tuple<QString, bool, QString>> cases = {
        {"plain", false, "plain"},
        {"\x1b[31mred\x1b[0m", false, "[31mred[0m"},
        {"bell\x07 and nul" + QString(QChar(0)) + "!", false, "bell and nul!"},
        {"two\nlines\r\n", false, "two lines"},
        {"two\nlines\r\n", true, "two\nlines"},
        {"tab\there", true, "tab here"},
        {"evil" + rtlOverride + "txt.exe", false, "eviltxt.exe"},
        {"  <b>bold?</b>  ", false, "<b>bold?</b>"},
    };
    for (const auto& [in, keepLines, out] : cases)
        EXPECT_EQ(plainServerText(in, keepLines), out) << in.toStdString();
}

// An escape alone cleans to nothing, so `serverName` stays empty instead of becoming a pair of
// quotation marks. An empty prompt text falls back to the label "Answer 1".
TEST(AuthPromptFormTest, WhatEachQuestionShows) {
    AuthQuestion unnamed = twoFactorQuestion();
    unnamed.name = "\x1b";
    unnamed.prompts = {{"", true}};
    struct Case {
        const char* name;
        AuthPromptForm form;
        QString title, text, retryNote;
        std::vector<std::pair<QString, bool>> fields; // label, masked
        QString saveText, acceptText;
        // Both default to empty so the two local cases, which quote no server, can leave them out.
        QString serverName = {}, serverInstruction = {};
    };
    const Case cases[] = {
        {"password asked again",
         AuthPromptForm::forQuestion(passwordQuestion(true)),
         "Password",
         "Enter the password for ops@web.example.org:22.",
         "The password was not accepted. Try again.",
         {{"Password", true}},
         "Save password",
         "Log in"},
        // The title names who asks; the server's words are quoted, without control
        // characters; one-time answers are never kept.
        {"keyboard-interactive",
         AuthPromptForm::forQuestion(twoFactorQuestion()),
         "ops@web.example.org:22 asks",
         "Quoted text comes from the server. Your answers are sent to it.",
         "",
         {{"\u201cPassword:\u201d", true}, {"\u201c<b>One-time code</b>:\u201d", false}},
         "",
         "Log in",
         "\u201cTwo-factor[2J login\u201d",
         "Enter your password,\nthen the code from your phone."},
        {"keyboard-interactive without a name or prompt text",
         AuthPromptForm::forQuestion(unnamed),
         "ops@web.example.org:22 asks",
         "Quoted text comes from the server. Your answers are sent to it.",
         "",
         {{"Answer 1", false}},
         "",
         "Log in",
         "",
         "Enter your password,\nthen the code from your phone."},
        {"passphrase asked again",
         AuthPromptForm::forPassphrase("/home/me/.ssh/id_ed25519", true),
         "Key passphrase",
         "The key file /home/me/.ssh/id_ed25519 is encrypted.",
         "The passphrase was wrong. Try again.",
         {{"Passphrase", true}},
         "Save passphrase",
         "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.form.title, c.title);
        EXPECT_EQ(c.form.text, c.text);
        EXPECT_EQ(c.form.retryNote, c.retryNote);
        std::vector<std::pair<QString, bool>> fields;
        // Fields are flattened into label and masked pairs so one comparison covers their count,
        // order and masking.
        for (const AuthPromptField& field : c.form.fields)
            fields.emplace_back(field.label, field.masked);
        EXPECT_EQ(fields, c.fields);
        EXPECT_EQ(c.form.saveText, c.saveText);
        EXPECT_EQ(c.form.acceptText, c.acceptText);
        EXPECT_EQ(c.form.serverName, c.serverName);
        EXPECT_EQ(c.form.serverInstruction, c.serverInstruction);
    }
}

// A server words its round like this program's own passphrase dialog: the form still names
// the server in its own title, and the server's words only appear quoted, apart from it.
TEST(AuthPromptFormTest, ServerCannotPassForALocalDialog) {
    AuthQuestion imitation;
    imitation.kind = AuthQuestion::Kind::keyboardInteractive;
    imitation.name = "Key passphrase";
    imitation.instruction = "The key file ~/.ssh/id_ed25519 is encrypted.";
    imitation.prompts = {{"Passphrase", false}};
    imitation.destination = "root@203.0.113.9:22";
    const AuthPromptForm fake = AuthPromptForm::forQuestion(imitation);
    const AuthPromptForm local = AuthPromptForm::forPassphrase("~/.ssh/id_ed25519", false);

    // The title comes from the destination, never from the server's name, which here copies the
    // local title.
    EXPECT_EQ(fake.title, "root@203.0.113.9:22 asks");
    EXPECT_NE(fake.title, local.title);
    EXPECT_NE(fake.text, local.text);
    EXPECT_FALSE(fake.text.contains("Key passphrase"));
    EXPECT_FALSE(fake.text.contains("encrypted"));
    EXPECT_EQ(fake.serverName, "\u201cKey passphrase\u201d");
    EXPECT_EQ(fake.serverInstruction, "The key file ~/.ssh/id_ed25519 is encrypted.");
    // Asserted first so the indexing below cannot run on an empty list.
    ASSERT_EQ(fake.fields.size(), 1u);
    EXPECT_TRUE(fake.fields[0].fromServer);
    EXPECT_NE(fake.fields[0].label, local.fields[0].label);
    EXPECT_TRUE(fake.quotesServer());
    EXPECT_FALSE(local.quotesServer());
    EXPECT_FALSE(local.fields[0].fromServer);
    // No box offers to keep what the server asked for.
    EXPECT_TRUE(fake.saveText.isEmpty());

    // Without a destination the title still says that the server asks.
    imitation.destination.clear();
    // Even with no destination to name, the fallback title still marks the question as the
    // server's.
    EXPECT_EQ(AuthPromptForm::forQuestion(imitation).title, "The server asks");
}

// Every expectation here is an upper bound on the caps and cleaning, so the test holds whichever
// cap cuts the instruction first.
TEST(AuthPromptFormTest, ServerWordsAreCappedAndCleaned) {
    AuthQuestion flood;
    flood.kind = AuthQuestion::Kind::keyboardInteractive;
    flood.destination = "ops@web.example.org:22";
    // 20,000 lines, about 100 KiB.
    QString instruction;
    for (int line = 0; line < 20000; ++line)
        instruction += QString("line %1\n").arg(line, 4, 10, QChar('0'));
    flood.instruction = instruction;
    // 10,000 characters, then an override and an escape. After cleaning, the name is cut to the
    // cap, and the +2 below allows for the quotation marks. The ellipsis sits inside the closing
    // mark.
    flood.name = QString(10000, 'N') + QChar(0x202E) + "\x1b[2J";
    // An OSC title sequence: its escape and bell must go, and the label is cut like the name.
    flood.prompts = {{QString(5000, 'P') + "\x1b]0;title\x07", false}, {"Code:", true}};
    const AuthPromptForm form = AuthPromptForm::forQuestion(flood);

    EXPECT_EQ(form.title, "ops@web.example.org:22 asks");
    // The +1 is the extra line that holds the ellipsis, as in cappedLines("a\nb\nc", 2, 100)
    // below.
    EXPECT_LE(form.serverInstruction.count('\n') + 1, AuthPromptForm::kMaxInstructionLines + 1);
    EXPECT_LE(form.serverInstruction.size(), AuthPromptForm::kMaxInstructionChars);
    EXPECT_TRUE(form.serverInstruction.startsWith("line 0000\nline 0001\n"));
    EXPECT_TRUE(form.serverInstruction.endsWith(QChar(0x2026))); // the cut is marked
    EXPECT_TRUE(form.serverInstruction.contains("line 0039"));
    EXPECT_FALSE(form.serverInstruction.contains("line 0040"));
    // The name: at most the cap between its quotation marks, no control or override left.
    EXPECT_LE(form.serverName.size(), AuthPromptForm::kMaxServerNameChars + 2);
    EXPECT_TRUE(form.serverName.endsWith(QString(QChar(0x2026)) + QChar(0x201D)));
    ASSERT_EQ(form.fields.size(), 2u);
    EXPECT_LE(form.fields[0].label.size(), AuthPromptForm::kMaxPromptChars + 2);
    EXPECT_EQ(form.fields[1].label, "\u201cCode:\u201d");
    // Every cleaned text is checked character by character. Only the instruction's line feeds are
    // exempt.
    for (const QString& text : {form.serverName, form.serverInstruction, form.fields[0].label}) {
        for (const QChar c : text) {
            if (c == '\n')
                continue; // the instruction keeps its lines
            EXPECT_NE(c.category(), QChar::Other_Control) << text.left(40).toStdString();
            EXPECT_NE(c.category(), QChar::Other_Format) << text.left(40).toStdString();
        }
    }

    // One very long line is cut by characters.
    flood.instruction = QString(100 * 1024, 'x');
    EXPECT_EQ(AuthPromptForm::forQuestion(flood).serverInstruction.size(),
              AuthPromptForm::kMaxInstructionChars);

    // "eleven char" has 11 units against a cap of 10, so it keeps 9 plus the ellipsis. The emoji
    // takes two UTF-16 units at positions 9 and 10, so keeping 9 would split it. Only "abcdefgh"
    // is kept, giving 9 units.
    const std::vector<std::tuple<QString, qsizetype, QString>> cuts = {
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {"eleven char", 10, "eleven ch\u2026"},
        // A character outside the basic plane is never split in two.
        {"abcdefgh" + QString::fromUcs4(U"\U0001F600") + "z", 10, "abcdefgh\u2026"},
    };
    for (const auto& [text, max, expected] : cuts)
        EXPECT_EQ(cappedText(text, max), expected) << text.toStdString();
    // Three lines against a cap of 2: two are kept and the ellipsis stands on a third line.
    // Exactly two lines come back unchanged.
    EXPECT_EQ(cappedLines("a\nb\nc", 2, 100), "a\nb\n\u2026");
    EXPECT_EQ(cappedLines("a\nb", 2, 100), "a\nb");
}

TEST(AuthDialogTest, AssistiveToolsFillToggleAndAnswer) {
    // Dialogs open and close without animation for the whole test, so the waits below end quickly.
    InstantLayers instant;
    struct Field {
        QString name, text;
        bool masked;
    };
    struct Case {
        const char* name;
        AuthPromptForm form;
        std::vector<Field> fields;
        QString saveBox; // toggled when set
        QString button;
        std::optional<QStringList> answers;
        bool save;
    };
    // In the cancel case the save box is ticked, yet Cancel reports no answers and save stays
    // false.
    const Case cases[] = {
        {"password, saved",
         AuthPromptForm::forQuestion(passwordQuestion(false)),
         {{"Password", "s3cret pw", true}},
         "Save password",
         "Log in",
         QStringList{"s3cret pw"},
         true},
        {"password, not saved",
         AuthPromptForm::forQuestion(passwordQuestion(true)),
         {{"Password", "again", true}},
         "",
         "Log in",
         QStringList{"again"},
         false},
        {"keyboard-interactive with two prompts",
         AuthPromptForm::forQuestion(twoFactorQuestion()),
         {{"\u201cPassword:\u201d", "pw", true}, {"\u201c<b>One-time code</b>:\u201d", "123456", false}},
         "",
         "Log in",
         QStringList{"pw", "123456"},
         false},
        {"passphrase, saved",
         AuthPromptForm::forPassphrase("/k/id", false),
         {{"Passphrase", "secret words", true}},
         "Save passphrase",
         "OK",
         QStringList{"secret words"},
         true},
        {"passphrase, cancelled",
         AuthPromptForm::forPassphrase("/k/id", true),
         {{"Passphrase", "typed", true}},
         "Save passphrase",
         "Cancel",
         std::nullopt,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new window, so no control left from an earlier dialog can match a name.
        QWidget window;
        window.resize(900, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        int calls = 0;
        std::optional<QStringList> answers;
        bool save = false;
        // The callback counts its calls. The final check of exactly one shows that a dialog
        // answers once.
        showAuthDialog(&window, c.form, [&](std::optional<QStringList> given, bool saveIt) {
            ++calls;
            answers = std::move(given);
            save = saveIt;
        });

        // Texts are plain, every control is named, the save box only where it belongs.
        const QStringList shown = shownLabels(&window);
        EXPECT_TRUE(shown.contains(c.form.title));
        if (!c.form.retryNote.isEmpty()) {
            EXPECT_TRUE(shown.contains(c.form.retryNote));
        }
        for (QLabel* label : window.findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        // Every control that can take focus must carry an accessible name, because assistive tools
        // find controls by name.
        for (QWidget* control : window.findChildren<QWidget*>()) {
            if (control->focusPolicy() != Qt::NoFocus) {
                EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
            }
        }
        // The server's words stand in a quotation of their own, apart from the title.
        auto* quote = window.findChild<QFrame*>("serverQuote");
        // The quotation frame exists exactly when the form has server words to quote, and it never
        // holds the title.
        EXPECT_EQ(quote != nullptr, !c.form.serverName.isEmpty() || !c.form.serverInstruction.isEmpty());
        if (quote) {
            QStringList quoted;
            for (QLabel* label : quote->findChildren<QLabel*>())
                quoted << label->text();
            EXPECT_TRUE(quoted.contains(c.form.serverName)) << quoted.join('|').toStdString();
            EXPECT_TRUE(quoted.contains(c.form.serverInstruction)) << quoted.join('|').toStdString();
            EXPECT_FALSE(quoted.contains(c.form.title));
        }
        // A save box appears only when the form offers one, and there is one line edit per field.
        EXPECT_EQ(window.findChildren<QCheckBox*>().size(), c.form.saveText.isEmpty() ? 0 : 1);
        EXPECT_EQ(window.findChildren<QLineEdit*>().size(), qsizetype(c.fields.size()));

        // fillField also checks masking, and tickBox checks that the box ended up checked.
        for (const Field& f : c.fields)
            fillField(&window, f.name, f.text, f.masked);
        if (!c.saveBox.isEmpty())
            tickBox(&window, c.saveBox);
        pressButton(&window, c.button);
        // The answer may arrive after the press returns, so the test waits for it before reading
        // the results.
        ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }));
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(save, c.save);
        // After answering, no modal layer remains over the window.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ModalLayer::topmostOver(&window) == nullptr; }));
        EXPECT_EQ(calls, 1);
    }
}

// A server that words its keyboard-interactive round as this program's passphrase question,
// with an instruction of 20,000 lines: the panel's dialog names the server in its title,
// quotes the server's words, shows a bounded part of them, and the answer goes to the server.
class ServerQuestionPanelTest : public test::SessionSshdTest {
protected:
    void SetUp() override {
        SessionSshdTest::SetUp();
        // Loading settings on a fixture whose server failed to start would only add noise.
        if (HasFatalFailure())
            return;
        await(settings.load());
    }
    TerminalSettings settings;
    InstantLayers instant;
};

TEST_F(ServerQuestionPanelTest, AnImitatedPassphraseQuestionNamesTheServerAndIsCapped) {
    // The first line copies the local passphrase text. It is followed by 20,000 filler lines that
    // the dialog must cap.
    QString instruction = "The key file ~/.ssh/id_ed25519 is encrypted.";
    for (int line = 0; line < 20000; ++line)
        instruction += QString("\nfiller %1").arg(line);
    test::ScriptedServerOptions options;
    // With passwords refused, the keyboard-interactive round is the only login route.
    options.allowPassword = false;
    test::ScriptedKbdintRound round;
    round.name = "Key passphrase";
    round.instruction = instruction;
    round.prompts = {"Passphrase"};
    round.answers = {"typed words"};
    options.keyboardInteractiveRounds = {round};
    test::ScriptedSshServer server(options);
    ASSERT_TRUE(server.start());
    // The server's public host key, "type base64 comment", goes into the known-hosts file the
    // panel uses. It is written in the bracketed [host]:port form for a non-standard port.
    QFile publicKey(server.hostKeyPath() + ".pub");
    ASSERT_TRUE(publicKey.open(QIODevice::ReadOnly));
    const QStringList pub = QString::fromUtf8(publicKey.readAll()).split(' ');
    QFile knownHosts(scratch.filePath("known_hosts"));
    ASSERT_TRUE(knownHosts.open(QIODevice::WriteOnly));
    knownHosts.write(
        QString("[127.0.0.1]:%1 %2 %3\n").arg(server.port()).arg(pub.value(0), pub.value(1)).toUtf8());
    knownHosts.close();

    HostProfileFields f;
    f.name = "scripted";
    f.host = server.host();
    f.port = server.port();
    f.username = "alice";
    f.authKind = AuthKind::password;
    f.preferUtf8Locale = false;
    QStringList reports;
    HostSessionPanel panel("tab-1", HostProfile::create(f), store, settings,
                           [&reports](HostSessionState s) { reports << hostSessionStateName(s); });
    panel.setKnownHostsFiles(scratch.filePath("known_hosts"), scratch.filePath("user_known_hosts"));
    panel.resize(900, 600);
    panel.show();

    // The first modal layer over the panel is expected to be the server's question.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ModalLayer::topmostOver(&panel) != nullptr; }, test::kSessionWaitMs));
    ModalLayer* dialog = ModalLayer::topmostOver(&panel);
    const QString asks = QString("alice@127.0.0.1:%1 asks").arg(server.port());
    // The dialog's accessible name is its title, which names the account and port, not the
    // server's wording.
    EXPECT_EQ(dialog->accessibleName(), asks);
    const QStringList shown = shownLabels(&panel);
    EXPECT_TRUE(shown.contains(asks)) << shown.join('|').left(500).toStdString();
    // The server's words never stand alone as a title or text of this program.
    EXPECT_FALSE(shown.contains("Key passphrase"));
    EXPECT_TRUE(shown.contains("\u201cKey passphrase\u201d"));
    auto* quote = panel.findChild<QFrame*>("serverQuote");
    ASSERT_NE(quote, nullptr);
    // All quoted labels together stay within the instruction cap, the name cap and its two
    // quotation marks.
    qsizetype quotedChars = 0;
    for (QLabel* label : quote->findChildren<QLabel*>()) {
        quotedChars += label->text().size();
        EXPECT_LE(label->text().count('\n'), AuthPromptForm::kMaxInstructionLines);
    }
    EXPECT_LE(quotedChars, AuthPromptForm::kMaxInstructionChars + AuthPromptForm::kMaxServerNameChars + 2);

    // The field's label is quoted because the prompt text came from the server.
    fillField(&panel, "\u201cPassphrase\u201d", "typed words", true);
    pressButton(&panel, "Log in");
    // Reaching "connected" shows the round was answered, and the server's record confirms which
    // answer it got.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.contains("connected"); }, test::kSessionWaitMs))
        << reports.join(',').toStdString();
    EXPECT_EQ(server.keyboardInteractiveAnswers().value(0), QStringList{"typed words"});
}
