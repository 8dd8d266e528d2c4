// The login dialogs: what they show for each question, and driven the way an assistive tool
// drives them. The session panel asking them is tested in host_session_panel_test.cpp.
#include "accessible_controls.h"
#include "support/qt_printers.h"
#include "widgets/common/bottom_sheet.h"
#include "widgets/session/auth_dialogs.h"
#include "widgets/session/host_session_panel.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

AuthQuestion passwordQuestion(bool retry) {
    AuthQuestion q;
    q.kind = AuthQuestion::Kind::password;
    q.prompts = {{"Password", false}};
    q.retry = retry;
    q.destination = "ops@web.example.org:22";
    return q;
}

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
        // The server's words without control characters; one-time answers are never kept.
        {"keyboard-interactive",
         AuthPromptForm::forQuestion(twoFactorQuestion()),
         "Two-factor[2J login",
         "Enter your password,\nthen the code from your phone.",
         "",
         {{"Password:", true}, {"<b>One-time code</b>:", false}},
         "",
         "Log in"},
        {"keyboard-interactive without a name or prompt text",
         AuthPromptForm::forQuestion(unnamed),
         "Server login for ops@web.example.org:22",
         "Enter your password,\nthen the code from your phone.",
         "",
         {{"Answer 1", false}},
         "",
         "Log in"},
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
        for (const AuthPromptField& field : c.form.fields)
            fields.emplace_back(field.label, field.masked);
        EXPECT_EQ(fields, c.fields);
        EXPECT_EQ(c.form.saveText, c.saveText);
        EXPECT_EQ(c.form.acceptText, c.acceptText);
    }
}

TEST(AuthDialogTest, AssistiveToolsFillToggleAndAnswer) {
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
         {{"Password:", "pw", true}, {"<b>One-time code</b>:", "123456", false}},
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
        QWidget window;
        window.resize(900, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        int calls = 0;
        std::optional<QStringList> answers;
        bool save = false;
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
        for (QWidget* control : window.findChildren<QWidget*>()) {
            if (control->focusPolicy() != Qt::NoFocus) {
                EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
            }
        }
        EXPECT_EQ(window.findChildren<QCheckBox*>().size(), c.form.saveText.isEmpty() ? 0 : 1);
        EXPECT_EQ(window.findChildren<QLineEdit*>().size(), qsizetype(c.fields.size()));

        for (const Field& f : c.fields)
            fillField(&window, f.name, f.text, f.masked);
        if (!c.saveBox.isEmpty())
            tickBox(&window, c.saveBox);
        pressButton(&window, c.button);
        ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }));
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(save, c.save);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ModalLayer::topmostOver(&window) == nullptr; }));
        EXPECT_EQ(calls, 1);
    }
}
