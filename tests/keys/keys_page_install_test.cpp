// "Install on host…" on the Keys page against a real sshd, as a new user tries it: generate
// a key, install it on a saved host, switch the host to that key, log in with it alone.
#include "keys/key_store.h"
#include "keys/known_hosts_list.h"
#include "keys_sshd_test.h"
#include "support/qt_printers.h"
#include "support/scripted_file_dialogs.h"
#include "widgets/keys/keys_page.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFile>
#include <QInputDialog>
#include <QPushButton>

using namespace corvane;

namespace {

constexpr int kWaitMs = test::kSessionWaitMs;

class KeysPageInstallTest : public test::SessionSshdTest {
protected:
    void SetUp() override {
        SessionSshdTest::SetUp();
        ASSERT_TRUE(remoteHome.isValid());
        ASSERT_TRUE(test::useScratchLoginFolder(sshd, remoteHome.path())) << sshd.errorString().toStdString();
        test::await(keys.load());
    }

    QTemporaryDir remoteHome;
    KeyStore keys{secrets, scratch.filePath("corvane/keys"), scratch.filePath("ssh")};
    KnownHostsList knownHosts{scratch.filePath("known_hosts"), scratch.filePath("user_known_hosts")};
    test::ScriptedFileDialogs dialogs;
};

// The install button of the page's only key.
QPushButton* installButton(const KeysPage& page) {
    for (QPushButton* b : page.findChildren<QPushButton*>()) {
        if (b->accessibleName() == "Install on host…")
            return b;
    }
    return nullptr;
}

TEST_F(KeysPageInstallTest, AGeneratedKeyInstalledOnASavedHostLogsInAloneAndASecondInstallSaysSo) {
    KeysPage page(keys, knownHosts, store, dialogs);
    int hostKeyQuestions = 0;
    page.setHostKeyPrompt([&](QWidget*, const HostKeyInfo&, std::function<void(bool)> answer) {
        ++hostKeyQuestions;
        answer(true);
    });
    page.show();
    const KeyEntry key =
        test::await(keys.generate(KeyAlgorithm::ed25519, "Laptop", "me@laptop", std::nullopt));
    ASSERT_NE(installButton(page), nullptr);
    EXPECT_FALSE(installButton(page)->isEnabled()); // no saved host yet

    const HostProfile web = keyHost([](HostProfileFields& f) { f.name = "web-1"; });
    test::await(store.upsertHost(web, std::nullopt, std::nullopt, false, false));
    page.refresh();
    ASSERT_TRUE(installButton(page)->isEnabled());

    for (const QString expected :
         {"Installed on web-1: added to ~/.ssh/authorized_keys.", "Already installed on web-1."}) {
        QAccessible::queryAccessibleInterface(installButton(page))
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
        QInputDialog* ask = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (ask = page.findChild<QInputDialog*>("InstallOnHost")) != nullptr; }, kWaitMs));
        ASSERT_EQ(ask->comboBoxItems().size(), 1);
        EXPECT_TRUE(ask->comboBoxItems().front().startsWith("web-1 ("));
        ask->setTextValue(ask->comboBoxItems().front());
        ask->accept();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.status() == expected; }, kWaitMs))
            << page.status().toStdString() << sshd.log().toStdString();
        ASSERT_TRUE(test::waitUntilConnectionsEnded());
    }
    EXPECT_EQ(hostKeyQuestions, 1); // the first contact, recorded as a session records it
    QFile authorized(remoteHome.filePath(".ssh/authorized_keys"));
    ASSERT_TRUE(authorized.open(QIODevice::ReadOnly));
    EXPECT_EQ(authorized.readAll(), key.publicKeyLine.toUtf8() + "\n");

    // The host switched to the new key logs in with it alone.
    const HostProfile switched = web.copyWith([&] {
        HostProfileFields f = web.fields();
        f.privateKeyPath = key.privateKeyPath;
        f.useAgentAndDefaultKeys = false;
        return f;
    }());
    const test::ConnectAttempt login = test::connectOnce(switched, store, scratch);
    EXPECT_EQ(login.state, "connected") << login.output.toStdString();
    EXPECT_EQ(login.hostKeyQuestions, 0);
}

} // namespace
