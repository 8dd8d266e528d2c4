// The SSH session when the network misbehaves: a server that never answers the connect, and
// a link that goes silent under an open shell. A relay between client and a real sshd plays
// the network.
#include "ssh/known_hosts.h"
#include "ssh/ssh_session.h"
#include "ssh_test_helpers.h"
#include "support/qt_printers.h"
#include "support/sshd_fixture.h"
#include "support/tcp_relay.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

const QString kTimedOut = QStringLiteral("Connection timed out");
const QString kServerSilent = QStringLiteral("Connection lost (the server stopped answering)");

class NetworkFailureTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(m_home.path() + "/.ssh")); }
    void TearDown() override { EXPECT_TRUE(waitForAllConnectionsGone()); }

    void startServer() {
        generateKeyPair(keyPath(), QStringLiteral("ed25519"));
        m_sshd.authorizeKeyFile(keyPath() + ".pub");
        ASSERT_TRUE(m_sshd.start()) << m_sshd.errorString().toStdString();
    }
    QString keyPath() const { return m_keys.filePath(QStringLiteral("id")); }

    // Parameters for the server reached through `port` (the server's own or a relay's).
    SshConnectParams params(int port) const {
        SshConnectParams p;
        p.host = m_sshd.host();
        p.port = port;
        p.username = m_sshd.user();
        p.identities = parsePrivateKeys(readTextFile(keyPath()), std::nullopt);
        return p;
    }
    static SshConnectParams silentParams(int port, int timeoutMs) {
        SshConnectParams p;
        p.host = QStringLiteral("127.0.0.1");
        p.port = port;
        p.username = QStringLiteral("nobody");
        p.connectTimeoutMs = timeoutMs;
        return p;
    }

    TempHome m_home;
    QTemporaryDir m_keys;
    SshdFixture m_sshd;
};

TEST_F(NetworkFailureTest, ConnectTimeoutDefaultsToFifteenSeconds) {
    EXPECT_EQ(SshConnectParams{}.connectTimeoutMs, 15'000);
}

TEST_F(NetworkFailureTest, ListenerThatNeverSpeaksTimesOut) {
    TcpRelay silent; // accepts, never says a word
    ASSERT_TRUE(silent.start()) << silent.errorString().toStdString();
    SshSession session;
    SessionProbe probe(&session);
    session.start(silentParams(silent.port(), 300));
    ASSERT_TRUE(probe.waitForFailure());
    EXPECT_EQ(probe.error, kTimedOut);
    EXPECT_EQ(silent.acceptedCount(), 1);
    EXPECT_EQ(probe.events, QStringList{QStringLiteral("failed")});
    // The attempt was torn down: its socket is closed without the session being closed.
    EXPECT_TRUE(QTest::qWaitFor([] { return SshSession::liveConnectionCount() == 0; }, kSshWaitMs));
}

// The timeout covers the way to the server's host key; the user's time to decide about it
// and everything after does not count.
TEST_F(NetworkFailureTest, TimeoutEndsWithTheKeyExchange) {
    startServer();
    const int timeoutMs = 300;
    SshSession session;
    SessionProbe probe(&session);
    probe.autoAnswer = false;
    SshConnectParams p = params(m_sshd.port());
    p.connectTimeoutMs = timeoutMs;
    session.start(p);
    ASSERT_TRUE(probe.waitForEvent(QStringLiteral("hostKey")));

    // A second attempt with a longer timeout, started later, has timed out: the first one's
    // timer would have fired by now.
    TcpRelay silent;
    ASSERT_TRUE(silent.start()) << silent.errorString().toStdString();
    SshSession witness;
    SessionProbe clock(&witness);
    witness.start(silentParams(silent.port(), 2 * timeoutMs));
    ASSERT_TRUE(clock.waitForFailure());
    ASSERT_EQ(clock.error, kTimedOut);
    ASSERT_TRUE(roundTripThroughWorker(session));
    EXPECT_FALSE(probe.events.contains(QStringLiteral("failed"))) << probe.error.toStdString();

    session.answerHostKey(true);
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    EXPECT_TRUE(probe.run("echo after-$((6*7))", "after-42"));
}

TEST_F(NetworkFailureTest, FrozenLinkEndsTheShellAsLost) {
    m_sshd.options().logLevel = QStringLiteral("DEBUG1"); // logs every keep-alive
    startServer();
    TcpRelay relay(m_sshd.port());
    ASSERT_TRUE(relay.start()) << relay.errorString().toStdString();
    SshConnectParams p = params(relay.port());
    p.keepAliveIntervalMs = 100;
    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    // More keep-alives than the limit over a healthy, idle link end nothing.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_sshd.log().count(QStringLiteral("keepalive@openssh.com")) >= 4; }, kSshWaitMs));
    ASSERT_TRUE(probe.run("echo before-$((2*21))", "before-42"));
    ASSERT_FALSE(probe.events.contains(QStringLiteral("shellEnded")));

    relay.freeze();
    ASSERT_TRUE(probe.waitForEvent(QStringLiteral("shellEnded")));
    EXPECT_EQ(probe.error, kServerSilent);
    EXPECT_EQ(probe.events.mid(probe.events.indexOf(QStringLiteral("shellOpened"))),
              (QStringList{QStringLiteral("shellOpened"), QStringLiteral("connectionLost"),
                           QStringLiteral("shellEnded")}));
    EXPECT_EQ(probe.exitStatus, -1);
    // The socket is closed although the session object still lives.
    auto connected = std::make_shared<std::atomic<int>>(-1);
    session.runOnConnection(
        [connected](SshConnection& connection) { *connected = ssh_is_connected(connection.session()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected->load() != -1; }, kSshWaitMs));
    EXPECT_EQ(connected->load(), 0);
}

} // namespace
} // namespace corvane::test
