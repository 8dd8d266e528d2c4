// A session tab's connection when the network misbehaves: a lost server, and a fresh
// attempt in the same controller after a failure or the end of the shell.
#include "session/session_controller.h"
#include "session_sshd_test.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_session.h"
#include "support/qt_printers.h"
#include "support/tcp_relay.h"

#include <QFile>

using namespace corvane;

namespace {

// One wait bound, taken from the shared session-test setting, used by every poll in this file.
constexpr int kWaitMs = test::kSessionWaitMs;

// What a controller reports, and the host-key questions it asks (answered with `trust`).
// Its connections end with it, also when the controller outlives it.
struct Observer {
    // Every connection below uses this object as its receiver, so Qt drops them when the Observer
    // is destroyed, and the lambdas that capture `this` cannot run afterwards.
    QObject context;
    // State names in the order they were reported; tests take a slice from a recorded size to
    // compare the exact sequence of one attempt, e.g. {"connecting", "failed"}.
    QStringList states;
    // All terminal output so far; tests search from a remembered size so text from an earlier
    // attempt cannot satisfy a later check.
    QByteArray output;
    int questions = 0;
    int reconnecting = 0;
    // Read when each question arrives, so a test can change it between attempts.
    bool trust = true;

    explicit Observer(SessionController& c) {
        QObject::connect(&c, &SessionController::stateChanged, &context,
                         [this](HostSessionState s) { states << hostSessionStateName(s); });
        QObject::connect(&c, &SessionController::output, &context,
                         [this](const QByteArray& b) { output += b; });
        // The answer is given inside the signal handler with the current `trust`; the controller
        // is captured by reference, so it must still exist whenever a question arrives.
        QObject::connect(&c, &SessionController::hostKeyQuestion, &context, [this, &c](const HostKeyInfo&) {
            ++questions;
            c.answerHostKey(trust);
        });
        // Counts only attempts that reconnect actually started; a refused call leaves it
        // unchanged.
        QObject::connect(&c, &SessionController::reconnecting, &context, [this] { ++reconnecting; });
    }
    // Waits until the reports since `from` include `state`.
    bool waitForState(const QString& state, qsizetype from = 0) const {
        // qWaitFor runs the event loop while it polls, which is what lets the queued signals
        // arrive; `from` 0 searches every report.
        return QTest::qWaitFor([&] { return states.mid(from).contains(state); }, kWaitMs);
    }
    bool waitForOutput(const QByteArray& text, qsizetype from = 0) const {
        return QTest::qWaitFor([&] { return output.indexOf(text, from) >= 0; }, kWaitMs);
    }
};

class SessionReconnectTest : public test::SessionSshdTest {
protected:
    // Runs after each test body, so a connection left open by any case fails that case.
    void TearDown() override { EXPECT_TRUE(test::waitUntilConnectionsEnded()); }

    std::unique_ptr<SessionController> makeController(const HostProfile& profile) {
        auto controller = std::make_unique<SessionController>(profile, store);
        // Known-hosts files live in the scratch folder, so the first contact meets an unknown key
        // and asks; later attempts in the same test find the key saved there.
        controller->setKnownHostsFiles(scratch.filePath("known_hosts"), scratch.filePath("user_known_hosts"));
        return controller;
    }
};

} // namespace

TEST_F(SessionReconnectTest, ReconnectAfterTheServerRestartsOpensAFreshShellWithTheLatestProfile) {
    auto controller = makeController(keyHost());
    Observer o(*controller);
    controller->start();
    ASSERT_TRUE(o.waitForState("connected")) << o.output.toStdString();
    // A connected session cannot be reconnected.
    EXPECT_FALSE(controller->canReconnect());
    SshSession* first = controller->session();
    controller->reconnect(); // a live session is not replaced
    EXPECT_EQ(controller->session(), first);
    EXPECT_EQ(o.reconnecting, 0);

    // The server goes away: its listener, then this session's own process.
    sshd.stop();
    // In the remote shell $PPID is its parent process; SIGKILL to it drops the connection without
    // a clean shutdown, while the listener is already down, so nothing answers a new attempt.
    controller->write("kill -9 $PPID\n");
    ASSERT_TRUE(o.waitForState("disconnected"));
    ASSERT_TRUE(controller->canReconnect());

    // Reconnecting while nothing listens fails as a connection does.
    qsizetype from = o.states.size();
    controller->reconnect();
    ASSERT_TRUE(o.waitForState("failed", from)) << o.output.toStdString();
    // A failed attempt reports exactly connecting then failed, with no connected in between.
    EXPECT_EQ(o.states.mid(from), (QStringList{"connecting", "failed"}));
    EXPECT_TRUE(controller->connectionError().has_value());
    ASSERT_TRUE(controller->canReconnect());

    // Back again on the same port, with a startup command saved meanwhile.
    ASSERT_TRUE(sshd.restart()) << sshd.errorString().toStdString();
    // The profile is replaced before reconnecting, and the output must show latest-9: the shell
    // computes 3*3, so the match cannot come from the command text itself.
    controller->setProfile(keyHost([](HostProfileFields& f) { f.startupCommand = "echo latest-$((3*3))"; }));
    from = o.states.size();
    const qsizetype outputFrom = o.output.size();
    controller->reconnect();
    ASSERT_TRUE(o.waitForState("connected", from)) << o.output.toStdString();
    EXPECT_EQ(o.states.mid(from), (QStringList{"connecting", "connected"}));
    // Two attempts started: the one that failed and this one; the refused call at the start did
    // not count.
    EXPECT_EQ(o.reconnecting, 2);
    EXPECT_FALSE(controller->connectionError().has_value());
    // The fresh attempt prints its own "Connecting to" line after the earlier output.
    EXPECT_TRUE(o.output.indexOf("Connecting to", outputFrom) >= 0);
    EXPECT_TRUE(o.waitForOutput("latest-9", outputFrom));
    controller->write("echo again-$((2*21))\n");
    EXPECT_TRUE(o.waitForOutput("again-42", outputFrom));
    EXPECT_EQ(o.questions, 1); // the key recorded at first contact is still known
}

TEST_F(SessionReconnectTest, AFreshAttemptAsksAboutAnUnknownKeyAgain) {
    auto controller = makeController(keyHost());
    Observer o(*controller);
    // Rejecting the key makes the first attempt fail at the host-key step.
    o.trust = false;
    controller->start();
    ASSERT_TRUE(o.waitForState("failed"));
    EXPECT_EQ(o.questions, 1);
    controller->answerHostKey(true); // no question pending: ignored
    // A rejected key still leaves the controller able to reconnect.
    EXPECT_TRUE(controller->canReconnect());

    // The rejected key was not recorded, so the next attempt asks again, which makes two questions
    // in all.
    o.trust = true;
    const qsizetype from = o.states.size();
    controller->reconnect();
    ASSERT_TRUE(o.waitForState("connected", from)) << o.output.toStdString();
    EXPECT_EQ(o.questions, 2);
}

TEST_F(SessionReconnectTest, SftpOfAFreshAttemptUsesItsConnection) {
    auto controller = makeController(keyHost());
    Observer o(*controller);
    controller->start();
    ASSERT_TRUE(o.waitForState("connected"));
    // ensureSftp opens the client asynchronously, hence the poll for a non-null client.
    controller->ensureSftp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->sftpClient() != nullptr; }, kWaitMs));
    // Ending the shell ends the session, which reports disconnected.
    controller->write("exit\n");
    ASSERT_TRUE(o.waitForState("disconnected"));

    const qsizetype from = o.states.size();
    controller->reconnect();
    // Reconnect drops the previous attempt's SFTP client and error at once, before the new
    // connection is up.
    EXPECT_EQ(controller->sftpClient(), nullptr);
    EXPECT_FALSE(controller->sftpError().has_value());
    ASSERT_TRUE(o.waitForState("connected", from));
    // SFTP is not reopened by itself; it must be requested again for the new attempt.
    controller->ensureSftp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->sftpClient() != nullptr; }, kWaitMs))
        << controller->sftpError().value_or(QString()).toStdString();
    const auto entries = test::await(controller->sftpClient()->listDirectory("/"));
    EXPECT_TRUE(
        std::any_of(entries.cbegin(), entries.cend(), [](const SftpEntry& e) { return e.name == "tmp"; }));
    // The ended attempt's connection is gone: one is left, the fresh one.
    EXPECT_TRUE(QTest::qWaitFor([] { return SshSession::liveConnectionCount() == 1; }, kWaitMs));
}

TEST_F(SessionReconnectTest, NothingAfterClose) {
    auto controller = makeController(keyHost());
    Observer o(*controller);
    controller->start();
    ASSERT_TRUE(o.waitForState("connected"));
    controller->write("exit\n");
    ASSERT_TRUE(o.waitForState("disconnected"));
    controller->close();
    const QStringList states = o.states;
    EXPECT_FALSE(controller->canReconnect());
    controller->reconnect();
    EXPECT_EQ(controller->session(), nullptr);
    EXPECT_EQ(o.states, states);
    EXPECT_EQ(o.reconnecting, 0);
}

TEST_F(SessionReconnectTest, ServerThatStopsAnsweringEndsTheSessionAsLost) {
    // The controller connects to the relay's port rather than the server's, so the test can later
    // freeze the traffic between them.
    test::TcpRelay relay(sshd.port());
    ASSERT_TRUE(relay.start()) << relay.errorString().toStdString();
    auto controller = makeController(keyHost([&](HostProfileFields& f) { f.port = relay.port(); }));
    // Unlike the last test (300, 10'000), the first value here is long and the second short, and
    // the session ends by loss after connecting rather than by a timeout before it.
    controller->setNetworkTimings(15'000, 100);
    Observer o(*controller);
    controller->start();
    ASSERT_TRUE(o.waitForState("connected")) << o.output.toStdString();
    // The shell computes 25, proving the relayed link carries traffic before it is frozen.
    controller->write("echo live-$((5*5))\n");
    ASSERT_TRUE(o.waitForOutput("live-25"));

    relay.freeze();
    ASSERT_TRUE(o.waitForState("disconnected"));
    // Standard ANSI codes: the loss reason in red (31), then the session-closed marker in yellow
    // (33), each reset by 0.
    EXPECT_TRUE(o.output.endsWith("\r\n\033[31mConnection lost (the server stopped answering)\033[0m"
                                  "\r\n\033[33m[Session closed]\033[0m\r\n"))
        << o.output.toStdString();
    // The stored error is the same text without the color codes.
    EXPECT_EQ(controller->connectionError(), QString("Connection lost (the server stopped answering)"));
    EXPECT_TRUE(controller->canReconnect());
    // The SFTP page says why nothing can open.
    controller->ensureSftp();
    // With no live connection, SFTP reports the connection's error instead of opening anything.
    EXPECT_EQ(controller->sftpError(), controller->connectionError());
}

TEST_F(SessionReconnectTest, ServerThatNeverSpeaksTimesOut) {
    // Constructed without a target port, this relay accepts the connection but no server ever
    // speaks through it.
    test::TcpRelay silent;
    ASSERT_TRUE(silent.start()) << silent.errorString().toStdString();
    auto controller = makeController(keyHost([&](HostProfileFields& f) { f.port = silent.port(); }));
    controller->setNetworkTimings(300, 10'000);
    Observer o(*controller);
    controller->start();
    ASSERT_TRUE(o.waitForState("failed"));
    // The short first timing turns the silence into a connect timeout that ends the attempt as
    // failed.
    EXPECT_TRUE(o.output.endsWith("\r\n\033[31mConnection failed: Connection timed out\033[0m\r\n"))
        << o.output.toStdString();
}
