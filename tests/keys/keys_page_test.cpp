// The Keys page drawn over a real key store, real known_hosts files and the real secure
// store; driven through its controls' accessible names and actions.
#include "keys/key_store.h"
#include "keys/known_hosts_list.h"
#include "platform/keychain_secure_store.h"
#include "services/host_store.h"
#include "support/async_wait.h"
#include "support/live_text_recorder.h"
#include "support/scripted_file_dialogs.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"
#include "widgets/keys/generate_key_dialog.h"
#include "widgets/keys/keys_page.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvane;

namespace {

constexpr int kWaitMs = 30000;

QList<QPushButton*> buttonsNamed(QWidget* root, const QString& name) {
    QList<QPushButton*> found;
    for (QPushButton* b : root->findChildren<QPushButton*>()) {
        if (b->accessibleName() == name)
            found << b;
    }
    return found;
}

void press(QPushButton* button) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->actionInterface(), nullptr);
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

class KeysPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile file(scratch.filePath("known_hosts"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "example.org ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n");
        file.close();
        test::await(keys.load());
    }

    test::TempHome home;
    QTemporaryDir scratch;
    KeychainSecureStore secrets;
    HostStore hosts{secrets, scratch.filePath("corvane/hosts.json")};
    KeyStore keys{secrets, scratch.filePath("corvane/keys"), scratch.filePath("ssh")};
    KnownHostsList knownHosts{scratch.filePath("known_hosts"), scratch.filePath("user_known_hosts")};
    test::ScriptedFileDialogs dialogs;
};

TEST_F(KeysPageTest, GenerateThroughTheDialogThenCopyAndRemoveAKnownHost) {
    KeysPage page(keys, knownHosts, hosts, dialogs);
    page.show();
    ASSERT_EQ(buttonsNamed(&page, "Generate key…").size(), 1);
    ASSERT_EQ(buttonsNamed(&page, "Import key…").size(), 1);
    for (QPushButton* b : page.findChildren<QPushButton*>())
        EXPECT_FALSE(b->accessibleName().isEmpty()) << b->text().toStdString();

    press(buttonsNamed(&page, "Generate key…").front());
    // A shown button answers the press action with an animated click: wait for its effect.
    GenerateKeyDialog* dialog = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = page.findChild<GenerateKeyDialog*>()) != nullptr; }, kWaitMs));
    EXPECT_EQ(dialog->typeBox()->currentText(), "Ed25519"); // the default
    EXPECT_FALSE(dialog->generateButton()->isEnabled());    // no label yet
    dialog->labelField()->setText("Laptop");
    dialog->commentField()->setText("me@laptop");
    dialog->passphraseField()->setText("one");
    dialog->confirmField()->setText("two");
    EXPECT_FALSE(dialog->generateButton()->isEnabled()); // the passphrases differ
    dialog->confirmField()->setText("one");
    ASSERT_TRUE(dialog->generateButton()->isEnabled());
    press(dialog->generateButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys.keys().size() == 1; }, kWaitMs));
    const KeyEntry key = keys.keys().front();
    EXPECT_TRUE(key.encrypted);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.status().startsWith("Generated Laptop"); }, kWaitMs))
        << page.status().toStdString();

    ASSERT_EQ(buttonsNamed(&page, "Copy public key").size(), 1);
    press(buttonsNamed(&page, "Copy public key").front());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QApplication::clipboard()->text() == key.publicKeyLine; }, kWaitMs));
    EXPECT_EQ(buttonsNamed(&page, "Delete…").size(), 1);

    // The host recorded in the program's own file can be removed from the page.
    const QList<QPushButton*> removes = buttonsNamed(&page, "Remove");
    ASSERT_EQ(removes.size(), 1);
    press(removes.front());
    ASSERT_TRUE(QTest::qWaitFor([&] { return knownHosts.rows().isEmpty(); }, kWaitMs));
    QFile file(scratch.filePath("known_hosts"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray());
    EXPECT_TRUE(buttonsNamed(&page, "Remove").isEmpty());
}

TEST_F(KeysPageTest, ImportingAFileThatIsNoKeySaysSo) {
    // A file name that reads as markup is shown as it is.
    const QString notes = scratch.filePath("<b>notes.txt");
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a key\n");
    file.close();
    KeysPage page(keys, knownHosts, hosts, dialogs);
    dialogs.answerNext(notes);
    press(buttonsNamed(&page, "Import key…").front());
    test::LiveTextRecorder events;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.status().isEmpty(); }, kWaitMs));
    EXPECT_TRUE(page.status().startsWith("<b>notes.txt is not a private key")) << page.status().toStdString();
    EXPECT_TRUE(keys.keys().isEmpty());

    // Assistive tools read the status itself, not a fixed "Status", and hear it change.
    QLabel* status = nullptr;
    for (QLabel* label : page.findChildren<QLabel*>())
        if (label->text() == page.status())
            status = label;
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(status);
    EXPECT_EQ(face->text(QAccessible::Name), page.status());
    EXPECT_EQ(face->text(QAccessible::Description), "Status");
    EXPECT_EQ(events.announced(), QStringList{page.status()});
}

} // namespace
