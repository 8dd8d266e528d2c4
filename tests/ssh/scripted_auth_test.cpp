// Password and keyboard-interactive logins, and closing a session while it connects, against
// the scripted libssh server (sshd cannot stage these without system accounts).
#include "scripted_server_test.h"
#include "ssh/ssh_session.h"
#include "ssh_test_helpers.h"
#include "support/qt_printers.h"
#include "support/scripted_ssh_server.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace corvane::test {
namespace {

using ScriptedAuthTest = ScriptedServerTest;

TEST_F(ScriptedAuthTest, PasswordLogsIn) {
    ScriptedServerOptions options;
    options.allowKeyboardInteractive = false;
    startServer(options);
    SshSession session;
    SessionProbe probe(&session);
    session.start(params(QStringLiteral("correct horse")));
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    EXPECT_EQ(m_server->methodsTried(), (QStringList{"password"}));
    EXPECT_TRUE(probe.waitForOutput("scripted shell ready"));
    EXPECT_TRUE(probe.run("hello", "hello"));
}

TEST_F(ScriptedAuthTest, ShellRequestsGoInOrderAndRefusalsEndAsTheirTexts) {
    const struct {
        const char* name;
        QStringList refused;
        QStringList expectedEvents;
        QString error;
        QStringList expectedRequests;
        int channels;
    } cases[] = {
        {"accepted", {}, {"authenticated", "shellOpened"}, {}, {"env LANG", "env LC_ALL", "pty", "shell"}, 1},
        {"env refused",
         {"env"},
         {"authenticated", "environmentRefused", "shellOpened"},
         {},
         {"env LANG", "pty", "shell"},
         2},
        {"pty refused",
         {"pty"},
         {"authenticated", "failed"},
         QStringLiteral("Failed to start pty"),
         {"env LANG", "env LC_ALL", "pty"},
         1},
        {"shell refused",
         {"shell"},
         {"authenticated", "failed"},
         QStringLiteral("Failed to start shell"),
         {"env LANG", "env LC_ALL", "pty", "shell"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServerOptions options;
        options.refusedRequests = c.refused;
        startServer(options);
        SshConnectParams p = params(QStringLiteral("correct horse"));
        p.environment = {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
        SshSession session;
        SessionProbe probe(&session);
        session.start(p);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return probe.events.size() >= c.expectedEvents.size(); }, kSshWaitMs));
        EXPECT_EQ(probe.events, c.expectedEvents);
        EXPECT_EQ(probe.error, c.error);
        EXPECT_EQ(m_server->channelRequests(), c.expectedRequests);
        EXPECT_EQ(m_server->channelsOpened(), c.channels);
        if (c.refused == QStringList{"env"}) {
            EXPECT_EQ(probe.envError, QStringLiteral("Failed to set environment variable: LANG"));
        }
    }
}

TEST_F(ScriptedAuthTest, StandardErrorArrivesOnItsOwnSignal) {
    ScriptedServerOptions options;
    startServer(options);
    SshSession session;
    SessionProbe probe(&session);
    session.start(params(QStringLiteral("correct horse")));
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    session.write("stderr\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.errors.contains("on standard error"); }, kSshWaitMs));
    EXPECT_FALSE(probe.output.contains("on standard error"));
    EXPECT_TRUE(probe.output.contains("stderr\n")); // the echo came on standard output
}

TEST_F(ScriptedAuthTest, KeyboardInteractiveAnswersEveryPromptWithThePassword) {
    ScriptedServerOptions options;
    options.allowPassword = false;
    options.keyboardInteractivePrompts = {QStringLiteral("Password: "), QStringLiteral("Again: ")};
    startServer(options);
    SshSession session;
    SessionProbe probe(&session);
    session.start(params(QStringLiteral("correct horse")));
    ASSERT_TRUE(probe.waitForShell())
        << probe.error.toStdString() << " " << m_server->methodsTried().join(',').toStdString() << " "
        << m_server->keyboardInteractiveAnswerCounts().size();
    EXPECT_EQ(m_server->methodsTried(), (QStringList{"password", "keyboard-interactive"}));
    EXPECT_EQ(m_server->keyboardInteractiveAnswerCounts(), (QList<int>{2}));
}

TEST_F(ScriptedAuthTest, WrongPasswordTriesEveryMethodInOrderThenFails) {
    startServer({});
    SshSession session;
    SessionProbe probe(&session);
    session.start(params(QStringLiteral("wrong")));
    ASSERT_TRUE(probe.waitForFailure());
    EXPECT_EQ(probe.error, QStringLiteral("All authentication methods failed"));
    EXPECT_EQ(m_server->methodsTried(), (QStringList{"password", "keyboard-interactive", "none"}));
    EXPECT_FALSE(probe.events.contains("authenticated"));
}

TEST_F(ScriptedAuthTest, WithoutPasswordOnlyNoneIsTried) {
    startServer({});
    SshSession session;
    SessionProbe probe(&session);
    session.start(params(std::nullopt));
    ASSERT_TRUE(probe.waitForFailure());
    EXPECT_EQ(probe.error, QStringLiteral("All authentication methods failed"));
    EXPECT_EQ(m_server->methodsTried(), (QStringList{"none"}));
}

TEST_F(ScriptedAuthTest, ServerClosingDuringAuthenticationFails) {
    ScriptedServerOptions options;
    options.stallAuthentication = true;
    startServer(options);
    SshSession session;
    SessionProbe probe(&session);
    session.start(params(QStringLiteral("correct horse")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_server->authRequests() > 0; }, kSshWaitMs));
    m_server->stop(); // drops the connection without answering
    ASSERT_TRUE(probe.waitForFailure());
    EXPECT_EQ(probe.error, QStringLiteral("Connection closed before authentication"));
}

TEST_F(ScriptedAuthTest, ServerHangingUpAfterItsGreetingFailsAsClosedBeforeAuthentication) {
    // A peer that greets like an SSH server and then hangs up.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(listener, 1);
    std::thread peer([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        const char greeting[] = "SSH-2.0-HangUp\r\n";
        (void)!::write(fd, greeting, sizeof greeting - 1);
        char buffer[256];
        (void)!::read(fd, buffer, sizeof buffer); // the client's greeting
        ::close(fd);
    });

    SshConnectParams p;
    p.host = QStringLiteral("127.0.0.1");
    p.port = ntohs(addr.sin_port);
    p.username = QStringLiteral("alice");
    p.password = QStringLiteral("pw");
    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    const bool failed = probe.waitForFailure();
    peer.join();
    ::close(listener);
    ASSERT_TRUE(failed);
    EXPECT_EQ(probe.error, QStringLiteral("Connection closed before authentication"));
}

// ---- closing while connecting ---------------------------------------------------------------

// A listener whose accept queue is full: a new connection attempt stays in SYN_SENT.
class BlackholeListener {
public:
    BlackholeListener() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        ::listen(m_listener, 0);
        // Fill the queue: connections that complete but are never accepted.
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            m_fillers.push_back(fd);
        }
        m_full = QTest::qWaitFor([this] { return acceptQueueFull(); }, kSshWaitMs);
    }
    ~BlackholeListener() {
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_listener);
    }
    int port() const { return m_port; }
    // The fillers' handshakes are done and no further connection can complete.
    bool full() const { return m_full; }

private:
    // For a listening socket the kernel reports the accept queue's length and its bound.
    bool acceptQueueFull() const {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(m_listener, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
            return false;
        return info.tcpi_unacked > info.tcpi_sacked;
    }

    bool m_full = false;
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

// Sockets of this process connecting to `port` (state SYN_SENT in /proc/net/tcp).
int connectingSocketsTo(int port) {
    const QStringList lines = readTextFile(QStringLiteral("/proc/net/tcp")).split('\n');
    const QString remote = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    int count = 0;
    for (const QString& line : lines) {
        const QStringList f = line.simplified().split(' ');
        if (f.size() > 3 && f[2].endsWith(remote) && f[3] == QLatin1String("02"))
            ++count;
    }
    return count;
}

TEST_F(ScriptedAuthTest, ClosingDuringASlowTcpConnectDeliversNothingAndLeavesNoSocket) {
    BlackholeListener blackhole;
    ASSERT_TRUE(blackhole.full());
    const int before = connectingSocketsTo(blackhole.port());
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed");
        auto session = std::make_unique<SshSession>();
        SessionProbe probe(session.get());
        SshConnectParams p;
        p.host = QStringLiteral("127.0.0.1");
        p.port = blackhole.port();
        p.username = QStringLiteral("alice");
        session->start(p);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return connectingSocketsTo(blackhole.port()) > before; }, kSshWaitMs));
        EXPECT_EQ(SshSession::liveConnectionCount(), 1);
        if (destroy)
            session.reset();
        else
            session->close();
        ASSERT_TRUE(waitForAllConnectionsGone());
        EXPECT_EQ(connectingSocketsTo(blackhole.port()), before);
        QCoreApplication::processEvents();
        EXPECT_TRUE(probe.events.isEmpty()) << probe.events.join(',').toStdString();
    }
}

TEST_F(ScriptedAuthTest, ClosingDuringAuthenticationDeliversNothingAndClosesTheConnection) {
    ScriptedServerOptions options;
    options.stallAuthentication = true;
    startServer(options);
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed");
        const int ended = m_server->connectionsEnded();
        const int requests = m_server->authRequests();
        auto session = std::make_unique<SshSession>();
        SessionProbe probe(session.get());
        session->start(params(QStringLiteral("correct horse")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_server->authRequests() > requests; }, kSshWaitMs));
        if (destroy)
            session.reset();
        else
            session->close();
        // The server sees the client go away.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_server->connectionsEnded() > ended; }, kSshWaitMs));
        ASSERT_TRUE(waitForAllConnectionsGone());
        QCoreApplication::processEvents();
        EXPECT_TRUE(probe.events.isEmpty()) << probe.events.join(',').toStdString();
    }
}

} // namespace
} // namespace corvane::test
