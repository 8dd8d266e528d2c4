// The known-hosts list against real files and a real sshd whose host key is trusted,
// removed and replaced.
#include "keys/key_store.h"
#include "keys/known_hosts_list.h"
#include "keys_sshd_test.h"
#include "ssh/known_hosts_file.h"
#include "support/qt_printers.h"

#include <QFile>

using namespace corvane;

namespace {

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray publicBlobOf(const QString& pubPath) {
    return QByteArray::fromBase64(readBytes(pubPath).split(' ').value(1));
}

class KnownHostsListTest : public test::SessionSshdTest {
protected:
    QString ownPath() const { return scratch.filePath("known_hosts"); }
    QString userPath() const { return scratch.filePath("user_known_hosts"); }
    test::ConnectAttempt connect() { return test::connectOnce(keyHost(), store, scratch); }
};

TEST_F(KnownHostsListTest, ListsBothFilesAndReadsHostsPortsAndHashedNames) {
    const QString other = scratch.filePath("other");
    test::generateKeyPair(other, "ecdsa");
    const QByteArray otherKey = readBytes(other + ".pub").split(' ').mid(0, 2).join(' ');
    writeBytes(ownPath(), "example.org " + otherKey + "\n[10.0.0.1]:2222 " + otherKey +
                              "\n@revoked bad.example " + otherKey + "\n");
    writeBytes(userPath(), "|1|c2FsdHNhbHRzYWx0c2FsdA==|aGFzaGhhc2hoYXNoaGFzaGhhc2g= " + otherKey + "\n");

    const KnownHostsList list(ownPath(), userPath());
    ASSERT_EQ(list.rows().size(), 3);
    const QString fingerprint = test::keyFingerprint(other + ".pub");
    const struct {
        QString host;
        int port;
        bool hashed;
        bool user;
        int line;
    } expected[] = {
        {"example.org", 22, false, false, 1}, {"10.0.0.1", 2222, false, false, 2}, {"", 22, true, true, 1}};
    for (int i = 0; i < 3; ++i) {
        const KnownHostRow& row = list.rows()[i];
        EXPECT_EQ(row.host, expected[i].host);
        EXPECT_EQ(row.port, expected[i].port);
        EXPECT_EQ(row.hashed, expected[i].hashed);
        EXPECT_EQ(row.inUserFile, expected[i].user);
        EXPECT_EQ(row.lineNumber, expected[i].line);
        EXPECT_EQ(row.keyType, "ECDSA");
        EXPECT_EQ(row.fingerprint, fingerprint);
    }
    EXPECT_EQ(list.rowsFor("10.0.0.1", 2222).size(), 1);
    EXPECT_TRUE(list.rowsFor("10.0.0.1", 22).isEmpty());
}

TEST_F(KnownHostsListTest, RemovingAHostBringsTheFirstContactQuestionBackAndKeepsOtherLines) {
    writeBytes(ownPath(), "# mine\nexample.org ssh-ed25519 "
                          "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n");
    ASSERT_EQ(connect().hostKeyQuestions, 1);
    const QByteArray userBefore =
        "[127.0.0.1]:1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";
    writeBytes(userPath(), userBefore);
    EXPECT_EQ(connect().hostKeyQuestions, 0); // recorded now

    KnownHostsList list(ownPath(), userPath());
    const QList<KnownHostRow> rows = list.rowsFor(sshd.host(), sshd.port());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].fingerprint, sshd.hostKeyFingerprint());
    EXPECT_FALSE(rows[0].inUserFile);

    // A row of ~/.ssh/known_hosts is never removed.
    const KnownHostRow userRow = list.rows().last();
    ASSERT_TRUE(userRow.inUserFile);
    EXPECT_THROW(list.remove(userRow), KeyError);
    EXPECT_EQ(readBytes(userPath()), userBefore);

    list.remove(rows[0]);
    EXPECT_TRUE(list.rowsFor(sshd.host(), sshd.port()).isEmpty());
    EXPECT_EQ(readBytes(ownPath()), "# mine\nexample.org ssh-ed25519 "
                                    "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n");
    EXPECT_EQ(QFile::permissions(ownPath()) & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const test::ConnectAttempt again = connect();
    EXPECT_EQ(again.hostKeyQuestions, 1);
    EXPECT_EQ(again.state, "connected");
}

TEST_F(KnownHostsListTest, AChangedKeyIsRefusedUntilReplacedAndNothingChangesWithoutThatChoice) {
    ASSERT_EQ(connect().state, "connected");
    sshd.replaceHostKey("ecdsa");
    ASSERT_TRUE(sshd.restart());
    const QByteArray before = readBytes(ownPath());

    const test::ConnectAttempt refused = connect();
    EXPECT_EQ(refused.state, "failed");
    EXPECT_TRUE(refused.output.contains("Host key verification failed")) << refused.output.toStdString();
    EXPECT_EQ(readBytes(ownPath()), before); // a refusal (and a cancelled review) writes nothing

    KnownHostsList list(ownPath(), userPath());
    list.replaceHostKey(sshd.host(), sshd.port(), publicBlobOf(sshd.hostKeyPath() + ".pub"));
    const QList<KnownHostRow> rows = list.rowsFor(sshd.host(), sshd.port());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].fingerprint, sshd.hostKeyFingerprint());
    const test::ConnectAttempt accepted = connect();
    EXPECT_EQ(accepted.state, "connected") << accepted.output.toStdString();
    EXPECT_EQ(accepted.hostKeyQuestions, 0);
}

} // namespace
