// Installing a public key over a real sshd: the SFTP client of a session controller writes
// ~/.ssh/authorized_keys of a scratch login folder, which the server also reads keys from;
// a login with only the installed key then proves the line is right.
#include "keys/key_installer.h"
#include "keys/key_store.h"
#include "keys_sshd_test.h"
#include "ssh/sftp_client.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace corvane;

namespace {

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(AuthorizedKeysLines, AKeyCountsAsThereWhateverItsCommentOrOptions) {
    const QString key =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl me@laptop";
    const struct {
        QByteArray file;
        bool contains;
    } cases[] = {
        {"", false},
        {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n", true},
        {"ssh-rsa AAAAB3Nz other\nssh-ed25519  "
         "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl "
         "old comment",
         true},
        {"no-pty,command=\"echo hi\" ssh-ed25519 "
         "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n",
         true},
        {"# ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n", false},
        {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJm\n", false},
        {"ecdsa-sha2-nistp256 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(authorizedKeysContain(c.file, key), c.contains) << c.file.toStdString();

    EXPECT_EQ(withAuthorizedKey("", key), key.toUtf8() + "\n");
    EXPECT_EQ(withAuthorizedKey("ssh-rsa AAAA x", key), "ssh-rsa AAAA x\n" + key.toUtf8() + "\n");
    EXPECT_EQ(withAuthorizedKey("ssh-rsa AAAA x\n", key), "ssh-rsa AAAA x\n" + key.toUtf8() + "\n");
}

class KeyInstallerTest : public test::SessionSshdTest {
protected:
    void SetUp() override {
        SessionSshdTest::SetUp();
        ASSERT_TRUE(remoteHome.isValid());
        ASSERT_TRUE(test::useScratchLoginFolder(sshd, remoteHome.path())) << sshd.errorString().toStdString();
        test::generateKeyPair(newKey(), "ed25519");
    }

    QString newKey() const { return scratch.filePath("new_key"); }
    QString newKeyLine() const { return QString::fromUtf8(readBytes(newKey() + ".pub")).trimmed(); }
    QString authorizedKeys() const { return remoteHome.filePath(".ssh/authorized_keys"); }

    // Connects as a tab does (first-contact key trusted), opens SFTP and installs `line`;
    // the install's message, or its error.
    QString install(const QString& line) {
        SessionController controller(keyHost(), store);
        controller.setKnownHostsFiles(scratch.filePath("known_hosts"), scratch.filePath("user_known_hosts"));
        QObject::connect(&controller, &SessionController::hostKeyQuestion, &controller,
                         [&](const HostKeyInfo&) { controller.answerHostKey(true); });
        QObject::connect(&controller, &SessionController::sessionStarted, &controller,
                         [&] { controller.ensureSftp(); });
        controller.start();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return controller.sftpClient() != nullptr || controller.sftpError().has_value(); },
            test::kSessionWaitMs));
        QString message;
        if (SftpClient* sftp = controller.sftpClient()) {
            QFuture<KeyInstallResult> done = installPublicKey(*sftp, line);
            EXPECT_TRUE(test::waitFor(done, test::kSessionWaitMs));
            try {
                message = keyInstallMessage(done.result(), "local");
            } catch (const KeyError& error) {
                message = error.message();
            }
        } else {
            message = controller.sftpError().value_or("no SFTP");
        }
        controller.close();
        EXPECT_TRUE(test::waitUntilConnectionsEnded());
        return message;
    }

    QTemporaryDir remoteHome;
};

TEST_F(KeyInstallerTest, CreatesTheFolderAndFileThenAKeyOnlyLoginWorksAndASecondInstallAddsNothing) {
    EXPECT_EQ(
        test::connectOnce(keyHost([&](HostProfileFields& f) { f.privateKeyPath = newKey(); }), store, scratch)
            .state,
        "failed"); // not installed yet

    EXPECT_EQ(install(newKeyLine()), "Installed on local: added to ~/.ssh/authorized_keys.");
    EXPECT_EQ(QFileInfo(remoteHome.filePath(".ssh")).permissions() & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(QFileInfo(authorizedKeys()).permissions() & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(readBytes(authorizedKeys()), newKeyLine().toUtf8() + "\n");

    const test::ConnectAttempt login = test::connectOnce(keyHost([&](HostProfileFields& f) {
                                                             f.privateKeyPath = newKey();
                                                             f.useAgentAndDefaultKeys = false;
                                                         }),
                                                         store, scratch);
    EXPECT_EQ(login.state, "connected") << login.output.toStdString() << sshd.log().toStdString();

    // The same key with another comment is the same key.
    const QString otherComment = newKeyLine().section(' ', 0, 1) + " someone@else";
    EXPECT_EQ(install(otherComment), "Already installed on local.");
    EXPECT_EQ(readBytes(authorizedKeys()), newKeyLine().toUtf8() + "\n");
}

TEST_F(KeyInstallerTest, AnExistingFileKeepsItsLinesAndItsMode) {
    ASSERT_TRUE(QDir(remoteHome.path()).mkdir(".ssh"));
    const QByteArray before = "# mine\nssh-rsa AAAAB3NzaC1yc2E other@host"; // no final newline
    QFile file(authorizedKeys());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(before);
    file.close();
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(authorizedKeys(), mode));

    EXPECT_EQ(install(newKeyLine()), "Installed on local: added to ~/.ssh/authorized_keys.");
    EXPECT_EQ(readBytes(authorizedKeys()), before + "\n" + newKeyLine().toUtf8() + "\n");
    EXPECT_EQ(QFileInfo(authorizedKeys()).permissions() & 0x7077, mode);
    EXPECT_TRUE(QDir(remoteHome.filePath(".ssh")).entryList(QDir::Files | QDir::Hidden).size() == 1)
        << "no temporary file is left";
}

TEST_F(KeyInstallerTest, WhatCannotBeUsedIsToldAndLeftAlone) {
    // ~/.ssh is a file; authorized_keys is a folder (the server's own words say why).
    const struct {
        const char* folder;
        const char* message;
        bool serverWords; // the message goes on with what the server said
    } cases[] = {
        {"", "Cannot use ~/.ssh: it is not a folder", false},
        {".ssh/authorized_keys", "Cannot read ~/.ssh/authorized_keys: ", true},
    };
    for (const auto& c : cases) {
        QDir(remoteHome.filePath(".ssh")).removeRecursively();
        QFile::remove(remoteHome.filePath(".ssh"));
        if (*c.folder) {
            ASSERT_TRUE(QDir(remoteHome.path()).mkpath(c.folder));
        } else {
            QFile file(remoteHome.filePath(".ssh"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const QString message = install(newKeyLine());
        EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
        EXPECT_EQ(message.size() > qsizetype(strlen(c.message)), c.serverWords) << message.toStdString();
    }
}

} // namespace
