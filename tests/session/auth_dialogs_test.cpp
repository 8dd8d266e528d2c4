// The login dialogs driven the way an assistive tool drives them, and the session panel
// asking for a key's passphrase against a real OpenSSH sshd on 127.0.0.1.
#include "services/terminal_settings.h"
#include "session_sshd_test.h"
#include "support/qt_printers.h"
#include "widgets/common/bottom_sheet.h"
#include "widgets/session/auth_dialogs.h"
#include "widgets/session/host_session_panel.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::await;

namespace {

constexpr int kWaitMs = test::kSessionWaitMs;

// The first interface under `iface` (itself included) whose name is `name` and, unless
// none is given, whose role is `role` (a field and its label share a name).
QAccessibleInterface* findAccessible(QAccessibleInterface* iface, const QString& name,
                                     std::optional<QAccessible::Role> role) {
    if (!iface)
        return nullptr;
    if (iface->text(QAccessible::Name) == name && (!role || iface->role() == *role))
        return iface;
    for (int i = 0; i < iface->childCount(); ++i)
        if (auto* found = findAccessible(iface->child(i), name, role))
            return found;
    return nullptr;
}

QAccessibleInterface* accessibleIn(QWidget* window, const QString& name,
                                   std::optional<QAccessible::Role> role = std::nullopt) {
    return findAccessible(QAccessible::queryAccessibleInterface(window), name, role);
}

// Types into the field named `name` and checks how it shows the text.
void fill(QWidget* window, const QString& name, const QString& text, bool masked) {
    QAccessibleInterface* field = accessibleIn(window, name, QAccessible::EditableText);
    ASSERT_NE(field, nullptr) << name.toStdString();
    ASSERT_NE(field->editableTextInterface(), nullptr) << name.toStdString();
    EXPECT_EQ(field->state().passwordEdit, masked) << name.toStdString();
    field->editableTextInterface()->insertText(0, text);
}

void press(QWidget* window, const QString& name) {
    QAccessibleInterface* button = accessibleIn(window, name, QAccessible::Button);
    ASSERT_NE(button, nullptr) << name.toStdString();
    ASSERT_NE(button->actionInterface(), nullptr);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

void toggle(QWidget* window, const QString& name) {
    QAccessibleInterface* box = accessibleIn(window, name, QAccessible::CheckBox);
    ASSERT_NE(box, nullptr) << name.toStdString();
    ASSERT_NE(box->actionInterface(), nullptr);
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(box->state().checked);
}

QStringList labelTexts(QWidget* window) {
    QStringList texts;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisible())
            texts << label->text();
    return texts;
}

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
    const AuthPromptForm password = AuthPromptForm::forQuestion(passwordQuestion(true));
    EXPECT_EQ(password.title, "Password");
    EXPECT_EQ(password.text, "Enter the password for ops@web.example.org:22.");
    EXPECT_EQ(password.retryNote, "The password was not accepted. Try again.");
    ASSERT_EQ(password.fields.size(), 1u);
    EXPECT_EQ(password.fields[0].label, "Password");
    EXPECT_TRUE(password.fields[0].masked);
    EXPECT_EQ(password.saveText, "Save password");
    EXPECT_EQ(password.acceptText, "Log in");

    const AuthPromptForm twoFactor = AuthPromptForm::forQuestion(twoFactorQuestion());
    EXPECT_EQ(twoFactor.title, "Two-factor[2J login");
    EXPECT_EQ(twoFactor.text, "Enter your password,\nthen the code from your phone.");
    EXPECT_TRUE(twoFactor.retryNote.isEmpty());
    ASSERT_EQ(twoFactor.fields.size(), 2u);
    EXPECT_EQ(twoFactor.fields[0].label, "Password:");
    EXPECT_TRUE(twoFactor.fields[0].masked);
    EXPECT_EQ(twoFactor.fields[1].label, "<b>One-time code</b>:");
    EXPECT_FALSE(twoFactor.fields[1].masked);
    EXPECT_TRUE(twoFactor.saveText.isEmpty()); // one-time answers are never kept

    AuthQuestion unnamed = twoFactorQuestion();
    unnamed.name = "\x1b";
    unnamed.prompts = {{"", true}};
    const AuthPromptForm fallback = AuthPromptForm::forQuestion(unnamed);
    EXPECT_EQ(fallback.title, "Server login for ops@web.example.org:22");
    EXPECT_EQ(fallback.fields[0].label, "Answer 1");

    const AuthPromptForm passphrase = AuthPromptForm::forPassphrase("/home/me/.ssh/id_ed25519", true);
    EXPECT_EQ(passphrase.title, "Key passphrase");
    EXPECT_EQ(passphrase.text, "The key file /home/me/.ssh/id_ed25519 is encrypted.");
    EXPECT_EQ(passphrase.retryNote, "The passphrase was wrong. Try again.");
    ASSERT_EQ(passphrase.fields.size(), 1u);
    EXPECT_EQ(passphrase.fields[0].label, "Passphrase");
    EXPECT_TRUE(passphrase.fields[0].masked);
    EXPECT_EQ(passphrase.saveText, "Save passphrase");
    EXPECT_EQ(passphrase.acceptText, "OK");
}

TEST(AuthDialogTest, AssistiveToolsFillToggleAndAnswer) {
    ModalLayer::setAnimationsEnabled(false);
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
        const QStringList shown = labelTexts(&window);
        EXPECT_TRUE(shown.contains(c.form.title));
        if (!c.form.retryNote.isEmpty())
            EXPECT_TRUE(shown.contains(c.form.retryNote));
        for (QLabel* label : window.findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        for (QWidget* control : window.findChildren<QWidget*>())
            if (control->focusPolicy() != Qt::NoFocus)
                EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
        EXPECT_EQ(window.findChildren<QCheckBox*>().size(), c.form.saveText.isEmpty() ? 0 : 1);
        EXPECT_EQ(window.findChildren<QLineEdit*>().size(), qsizetype(c.fields.size()));

        for (const Field& f : c.fields)
            fill(&window, f.name, f.text, f.masked);
        if (!c.saveBox.isEmpty())
            toggle(&window, c.saveBox);
        press(&window, c.button);
        ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }));
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(save, c.save);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ModalLayer::topmostOver(&window) == nullptr; }));
        EXPECT_EQ(calls, 1);
    }
}

// ---- the panel ------------------------------------------------------------------------

class PanelPassphraseTest : public test::SessionSshdTest {
protected:
    void SetUp() override {
        SessionSshdTest::SetUp();
        if (HasFatalFailure())
            return;
        ModalLayer::setAnimationsEnabled(false);
        await(settings.load());
        test::generateKeyPair(encryptedKey(), "ed25519", "secret words");
        sshd.authorizeKeyFile(encryptedKey() + ".pub");
        ASSERT_TRUE(sshd.restart());
    }
    QString encryptedKey() const { return scratch.filePath("id_encrypted"); }

    std::unique_ptr<HostSessionPanel> openPanel(const HostProfile& profile) {
        auto panel =
            std::make_unique<HostSessionPanel>("tab-1", profile, store, settings, [this](HostSessionState s) {
                reports << hostSessionStateName(s);
            });
        panel->setKnownHostsFiles(scratch.filePath("known_hosts"), scratch.filePath("user_known_hosts"));
        panel->setHostKeyPrompt(
            [](QWidget*, const HostKeyInfo&, std::function<void(bool)> answer) { answer(true); });
        panel->resize(900, 600);
        panel->show();
        return panel;
    }
    // The passphrase dialog over the panel, once it is asked.
    static bool waitForDialog(HostSessionPanel& panel, const QString& text) {
        return QTest::qWaitFor(
            [&] { return ModalLayer::topmostOver(&panel) && labelTexts(&panel).contains(text); }, kWaitMs);
    }
    bool waitForReport(const QString& state) {
        return QTest::qWaitFor([&] { return reports.contains(state); }, kWaitMs);
    }
    static QString screenText(HostSessionPanel& panel) {
        QString text;
        const auto& screen = panel.terminal().screen();
        for (int row = 0; row < screen.rows(); ++row)
            text += QString::fromStdString(screen.screenText(row)) + "\n";
        return text;
    }

    TerminalSettings settings;
    QStringList reports;
};

TEST_F(PanelPassphraseTest, AWrongThenRightPassphraseTypedInTheDialogConnectsAndIsSaved) {
    const HostProfile host = keyHost([&](HostProfileFields& f) { f.privateKeyPath = encryptedKey(); });
    auto panel = openPanel(host);
    ASSERT_TRUE(waitForDialog(*panel, "The key file " + encryptedKey() + " is encrypted."));
    EXPECT_FALSE(labelTexts(panel.get()).contains("The passphrase was wrong. Try again."));
    fill(panel.get(), "Passphrase", "not it", true);
    press(panel.get(), "OK");

    ASSERT_TRUE(waitForDialog(*panel, "The passphrase was wrong. Try again."));
    fill(panel.get(), "Passphrase", "secret words", true);
    toggle(panel.get(), "Save passphrase");
    press(panel.get(), "OK");
    ASSERT_TRUE(waitForReport("connected")) << screenText(*panel).toStdString();
    EXPECT_EQ(ModalLayer::topmostOver(panel.get()), nullptr);
    EXPECT_EQ(await(store.readKeyPassphrase(host.id())), std::optional<QString>("secret words"));
}

TEST_F(PanelPassphraseTest, CancellingTheDialogEndsTheSession) {
    const HostProfile host = keyHost([&](HostProfileFields& f) { f.privateKeyPath = encryptedKey(); });
    auto panel = openPanel(host);
    ASSERT_TRUE(waitForDialog(*panel, "Key passphrase"));
    fill(panel.get(), "Passphrase", "never sent", true);
    toggle(panel.get(), "Save passphrase");
    press(panel.get(), "Cancel");
    ASSERT_TRUE(waitForReport("failed"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return screenText(*panel).contains("Connection failed: Authentication cancelled."); }, kWaitMs))
        << screenText(*panel).toStdString();
    EXPECT_EQ(await(store.readKeyPassphrase(host.id())), std::nullopt);
}
