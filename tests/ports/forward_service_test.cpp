// The service that runs saved rules: one connection per host for all its rules, asking the
// same questions as a session; failures and the lost connection shown on the rules, which
// start again; "start with the host's first session".
#include "forward_test_helpers.h"
#include "ports/forward_service.h"
#include "ports/forward_store.h"
#include "session/session_controller.h"
#include "session/session_sshd_test.h"
#include "support/qt_printers.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

// Runs against the test SSH server set up by SessionSshdTest. Each connection the service starts
// is counted, and its host-key question is counted and answered with trustHost, so setting
// trustHost false makes the next connection fail.
class ForwardServiceTest : public SessionSshdTest {
protected:
    void SetUp() override {
        SessionSshdTest::SetUp();
        // The rules are loaded and the host saved before any test starts a rule.
        await(rules.load());
        host = keyHost();
        await(store.upsertHost(*host, std::nullopt, std::nullopt, false, false));
        // The echo server listens on any free port on localhost; every rule forwards to it.
        ASSERT_TRUE(echo.listen(QHostAddress::LocalHost));
        QObject::connect(service.get(), &ForwardService::connectionStarted, service.get(),
                         [this](const QString&, SessionController* controller) {
                             ++connections;
                             QObject::connect(controller, &SessionController::hostKeyQuestion, controller,
                                              [this, controller](const HostKeyInfo&) {
                                                  ++hostKeyQuestions;
                                                  controller->answerHostKey(trustHost);
                                              });
                         });
    }
    void TearDown() override {
        // The service is destroyed first so that its connections close, and only then is the end
        // of all connections awaited.
        service.reset();
        EXPECT_TRUE(waitUntilConnectionsEnded());
    }

    // A local rule to the echo server, saved.
    ForwardRule saveEchoRule(const QString& label, int port = 0) {
        ForwardRule rule = ForwardRule::create();
        rule.label = label;
        rule.hostId = host->id();
        rule.kind = ForwardKind::local;
        // A port of 0 means a free local port is picked.
        rule.bindPort = port != 0 ? port : freeLocalPort();
        rule.destinationHost = QStringLiteral("127.0.0.1");
        rule.destinationPort = echo.serverPort();
        await(rules.upsert(rule));
        return rule;
    }
    bool waitForState(const ForwardRule& rule, ForwardState state) {
        // Polls the rule's status while running the event loop.
        return QTest::qWaitFor([&] { return service->status(rule.id).state == state; }, kSessionWaitMs);
    }
    // True when a line written to the rule's port comes back.
    bool echoes(const ForwardRule& rule) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(rule.bindPort));
        client.write("ping\n");
        // Five bytes is the length of "ping\n".
        return QTest::qWaitFor([&] { return client.bytesAvailable() >= 5; }, kSessionWaitMs) &&
               client.readAll() == "ping\n";
    }

    // The rules file lives in the scratch folder. rules is declared before service, so it already
    // exists when service is built from it.
    ForwardStore rules{scratch.filePath("corvane/forwards.json")};
    std::unique_ptr<ForwardService> service = std::make_unique<ForwardService>(rules, store);
    std::optional<HostProfile> host;
    EchoServer echo;
    int connections = 0;
    int hostKeyQuestions = 0;
    bool trustHost = true;
};

TEST_F(ForwardServiceTest, RulesOfOneHostShareOneConnection) {
    const ForwardRule first = saveEchoRule(QStringLiteral("first"));
    const ForwardRule second = saveEchoRule(QStringLiteral("second"));
    service->start(first.id);
    // start returns with the rule in starting; listening comes later, once the shared connection
    // is up.
    EXPECT_EQ(service->status(first.id).state, ForwardState::starting);
    service->start(second.id);
    ASSERT_TRUE(waitForState(first, ForwardState::listening))
        << service->status(first.id).error.toStdString();
    ASSERT_TRUE(waitForState(second, ForwardState::listening))
        << service->status(second.id).error.toStdString();
    // Two rules, yet one connection, one host-key question and one live SSH connection in total.
    EXPECT_EQ(connections, 1);
    EXPECT_EQ(hostKeyQuestions, 1); // the first contact's question, as a session asks it
    EXPECT_EQ(SshSession::liveConnectionCount(), 1);
    EXPECT_TRUE(echoes(first));
    EXPECT_TRUE(echoes(second));
    // The first rule's received-bytes count reaches the five bytes of its echo.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return service->status(first.id).stats.bytesReceived == 5; }, kSessionWaitMs));

    // The connection stays while a rule runs, and goes with the last one.
    service->stop(first.id);
    // Stopping takes effect at once, and the other rule keeps working over the same connection.
    EXPECT_EQ(service->status(first.id).state, ForwardState::stopped);
    EXPECT_TRUE(echoes(second));
    EXPECT_EQ(SshSession::liveConnectionCount(), 1);
    service->stop(second.id);
    // Once the last rule of the host stops, the host has no connection at once; the SSH connection
    // ends soon after.
    EXPECT_EQ(service->connection(host->id()), nullptr);
    EXPECT_TRUE(waitUntilConnectionsEnded());
}

TEST_F(ForwardServiceTest, AFailedConnectionFailsTheRulesWhichStartAgain) {
    const ForwardRule rule = saveEchoRule(QStringLiteral("echo"));
    trustHost = false;
    service->start(rule.id);
    // A rejected host key fails the rule with a "Could not connect: " error and leaves no
    // connection behind.
    ASSERT_TRUE(waitForState(rule, ForwardState::failed));
    EXPECT_TRUE(service->status(rule.id).error.startsWith(QStringLiteral("Could not connect: ")))
        << service->status(rule.id).error.toStdString();
    EXPECT_EQ(service->connection(host->id()), nullptr);

    trustHost = true;
    service->start(rule.id);
    // Starting again opens a new connection, the second one counted, and clears the old error.
    ASSERT_TRUE(waitForState(rule, ForwardState::listening)) << service->status(rule.id).error.toStdString();
    EXPECT_TRUE(service->status(rule.id).error.isEmpty());
    EXPECT_EQ(connections, 2);
    EXPECT_TRUE(echoes(rule));
}

TEST_F(ForwardServiceTest, ALostConnectionIsShownOnTheRulesWhichStartAgain) {
    const ForwardRule first = saveEchoRule(QStringLiteral("first"));
    const ForwardRule second = saveEchoRule(QStringLiteral("second"));
    service->start(first.id);
    service->start(second.id);
    ASSERT_TRUE(waitForState(first, ForwardState::listening));
    ASSERT_TRUE(waitForState(second, ForwardState::listening));

    // Ends the server's session processes so that the shared connection drops.
    ASSERT_GT(endSessionProcesses(sshd.processId()), 0);
    ASSERT_TRUE(waitForState(first, ForwardState::failed));
    ASSERT_TRUE(waitForState(second, ForwardState::failed));
    // Both rules fail with the same lost-connection message.
    EXPECT_EQ(service->status(first.id).error, QStringLiteral("The connection to the server was lost."));
    EXPECT_EQ(service->status(second.id).error, QStringLiteral("The connection to the server was lost."));
    EXPECT_TRUE(waitUntilConnectionsEnded());

    service->start(first.id);
    ASSERT_TRUE(waitForState(first, ForwardState::listening))
        << service->status(first.id).error.toStdString();
    EXPECT_TRUE(echoes(first));
    // Only the rule started again runs; the other stays failed.
    EXPECT_EQ(service->status(second.id).state, ForwardState::failed);
}

TEST_F(ForwardServiceTest, ARuleThatCannotListenFailsAloneAndTheIdleConnectionCloses) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    // The rule's port is held by a local server, so binding it on this machine fails.
    const ForwardRule busy = saveEchoRule(QStringLiteral("busy"), taken.serverPort());
    service->start(busy.id);
    ASSERT_TRUE(waitForState(busy, ForwardState::failed));
    EXPECT_EQ(service->status(busy.id).error,
              QStringLiteral("Port %1 is already in use on this machine.").arg(taken.serverPort()));
    // No other rule needs the connection, so it closes.
    EXPECT_EQ(service->connection(host->id()), nullptr);
    EXPECT_TRUE(waitUntilConnectionsEnded());
}

TEST_F(ForwardServiceTest, TheHostsFirstSessionStartsTheMarkedRules) {
    ForwardRule marked = saveEchoRule(QStringLiteral("marked"));
    // startWithHost is set and saved again, before the unmarked rule is added.
    marked.startWithHost = true;
    await(rules.upsert(marked));
    const ForwardRule unmarked = saveEchoRule(QStringLiteral("unmarked"));
    service->hostSessionOpened(QStringLiteral("another-host"));
    // A session of another host starts nothing.
    EXPECT_EQ(service->status(marked.id).state, ForwardState::stopped);
    service->hostSessionOpened(host->id());
    ASSERT_TRUE(waitForState(marked, ForwardState::listening))
        << service->status(marked.id).error.toStdString();
    // The host's first session starts only the marked rule.
    EXPECT_EQ(service->status(unmarked.id).state, ForwardState::stopped);
    // A second session of the host changes nothing.
    service->hostSessionOpened(host->id());
    EXPECT_EQ(service->status(marked.id).state, ForwardState::listening);
    // A second session neither restarts the rule nor opens another connection.
    EXPECT_EQ(connections, 1);
}

} // namespace
} // namespace corvane::test
