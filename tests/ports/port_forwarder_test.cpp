// Port forwarding through a real sshd: local forwards and the SOCKS proxy fetched with curl
// from a local HTTP server, a remote forward reached from the server's side, many connections
// at once, the listener's own errors, the server refusing, and stopping.
#include "forward_test_helpers.h"
#include "ssh/port_forwarding.h"
#include "ssh/private_keys.h"
#include "ssh/ssh_session.h"
#include "ssh/ssh_test_helpers.h"
#include "support/qt_printers.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace corvane::test {
namespace {

// A static file server on 127.0.0.1 (and ::1 when asked): `python3 -m http.server`.
class HttpServer {
public:
    explicit HttpServer(const QString& bindAddress = QStringLiteral("127.0.0.1")) {
        m_port = freeLocalPort();
        m_process.setProgram(QStringLiteral("python3"));
        m_process.setArguments({QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(m_port),
                                QStringLiteral("--bind"), bindAddress, QStringLiteral("--directory"),
                                m_dir.path()});
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        m_bindAddress = bindAddress;
    }
    ~HttpServer() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool waitUntilServing() {
        return QTest::qWaitFor(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress(m_bindAddress), quint16(m_port));
                return probe.waitForConnected(200);
            },
            kSshWaitMs);
    }
    void addFile(const QString& name, const QByteArray& content) {
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    int port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_bindAddress;
    int m_port = 0;
};

// curl with `arguments`; its standard output once it ended, or nullopt when it failed.
std::optional<QByteArray> curl(QStringList arguments) {
    QProcess process;
    process.start(QStringLiteral("curl"),
                  QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("30")} +
                      arguments);
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kSshWaitMs + 10000))
        return std::nullopt;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "curl " << arguments.join(' ').toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

class Forwarding : public ::testing::Test {
protected:
    void TearDown() override {
        m_forwarding.reset();
        m_probe.reset();
        m_session.reset();
        EXPECT_TRUE(waitForAllConnectionsGone());
        // Every connection gave its place in the process's total back.
        EXPECT_TRUE(QTest::qWaitFor([] { return PortForwarder::openConnectionsInTotal() == 0; }, kSshWaitMs))
            << PortForwarder::openConnectionsInTotal();
    }

    // A connection without a shell, with the forwarding handle on it.
    bool connectTo(SshdFixture& sshd, const ForwardLimits& limits = {}) {
        const QString key = m_keys.filePath(QStringLiteral("id"));
        generateKeyPair(key, QStringLiteral("ed25519"));
        sshd.authorizeKeyFile(key + ".pub");
        if (!sshd.start()) {
            ADD_FAILURE() << sshd.errorString().toStdString();
            return false;
        }
        QDir().mkpath(QFileInfo(corvaneKnownHostsPath()).absolutePath());
        writeTextFile(corvaneKnownHostsPath(), sshd.knownHostsLine() + "\n");
        SshConnectParams p;
        p.host = sshd.host();
        p.port = sshd.port();
        p.username = sshd.user();
        p.identities = parsePrivateKeys(readTextFile(key), std::nullopt);
        p.openShell = false;
        m_session = std::make_unique<SshSession>();
        m_probe = std::make_unique<SessionProbe>(m_session.get());
        m_session->start(p);
        if (!m_probe->waitForEvent(QStringLiteral("authenticated"))) {
            ADD_FAILURE() << m_probe->error.toStdString();
            return false;
        }
        EXPECT_FALSE(m_probe->events.contains(QStringLiteral("shellOpened")));
        m_forwarding = std::make_unique<PortForwarding>(*m_session, nullptr, limits);
        QObject::connect(m_forwarding.get(), &PortForwarding::stateChanged, m_forwarding.get(),
                         [this](const QString& id, ForwardState state, const QString& error) {
                             m_states[id] = state;
                             m_errors[id] = error;
                         });
        QObject::connect(m_forwarding.get(), &PortForwarding::statsChanged, m_forwarding.get(),
                         [this](const QString& id, const ForwardStats& stats) { m_stats[id] = stats; });
        return true;
    }

    bool waitForState(const QString& id, ForwardState state) {
        return QTest::qWaitFor([&] { return m_states.count(id) != 0 && m_states[id] == state; }, kSshWaitMs);
    }
    bool start(const ForwardSetup& setup) {
        m_forwarding->start(setup);
        (void)QTest::qWaitFor(
            [&] {
                return m_states.count(setup.id) != 0 && (m_states[setup.id] == ForwardState::listening ||
                                                         m_states[setup.id] == ForwardState::failed);
            },
            kSshWaitMs);
        return m_states.count(setup.id) != 0 && m_states[setup.id] == ForwardState::listening;
    }

    TempHome m_home;
    QTemporaryDir m_keys;
    std::unique_ptr<SshSession> m_session;
    std::unique_ptr<SessionProbe> m_probe;
    std::unique_ptr<PortForwarding> m_forwarding;
    std::map<QString, ForwardState> m_states;
    std::map<QString, QString> m_errors;
    std::map<QString, ForwardStats> m_stats;
};

ForwardSetup setup(const QString& id, ForwardKind kind, int bindPort, const QString& host = {},
                   int port = 0) {
    ForwardSetup s;
    s.id = id;
    s.kind = kind;
    s.bindPort = bindPort;
    s.destinationHost = host;
    s.destinationPort = port;
    return s;
}

TEST_F(Forwarding, LocalForwardFetchesFromTheDestination) {
    SshdFixture sshd;
    ASSERT_TRUE(connectTo(sshd));
    HttpServer http;
    const QByteArray content = randomBytes(3 * 1024 * 1024);
    http.addFile(QStringLiteral("blob"), content);
    ASSERT_TRUE(http.waitUntilServing());

    const int port = freeLocalPort();
    ASSERT_TRUE(start(setup("web", ForwardKind::local, port, "127.0.0.1", http.port())))
        << m_errors["web"].toStdString();
    const auto body = curl({QStringLiteral("http://127.0.0.1:%1/blob").arg(port)});
    ASSERT_TRUE(body);
    EXPECT_TRUE(*body == content);
    // The bytes are counted both ways once the connection ended.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return m_stats["web"].bytesReceived > content.size() && m_stats["web"].openConnections == 0; },
        kSshWaitMs));
    EXPECT_GT(m_stats["web"].bytesSent, 0);
    EXPECT_EQ(m_stats["web"].failedConnections, 0);
}

struct SocksCase {
    const char* name;
    const char* option;
    const char* urlHost; // as curl is given it
    bool ipv6Server;
};

class SocksForwarding : public Forwarding, public ::testing::WithParamInterface<SocksCase> {};

TEST_P(SocksForwarding, CurlFetchesThroughTheProxy) {
    const SocksCase& c = GetParam();
    SshdFixture sshd;
    ASSERT_TRUE(connectTo(sshd));
    HttpServer http(c.ipv6Server ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"));
    const QByteArray content = randomBytes(256 * 1024);
    http.addFile(QStringLiteral("page"), content);
    ASSERT_TRUE(http.waitUntilServing());

    const int port = freeLocalPort();
    ASSERT_TRUE(start(setup("socks", ForwardKind::dynamic, port))) << m_errors["socks"].toStdString();
    const auto body =
        curl({QString::fromLatin1(c.option), QStringLiteral("127.0.0.1:%1").arg(port),
              QStringLiteral("http://%1:%2/page").arg(QString::fromLatin1(c.urlHost)).arg(http.port())});
    ASSERT_TRUE(body);
    EXPECT_TRUE(*body == content);
}

INSTANTIATE_TEST_SUITE_P(Versions, SocksForwarding,
                         ::testing::Values(SocksCase{"socks5Hostname", "--socks5-hostname", "localhost",
                                                     false},
                                           SocksCase{"socks5Ipv4", "--socks5", "127.0.0.1", false},
                                           SocksCase{"socks5Ipv6", "--socks5", "[::1]", true},
                                           SocksCase{"socks4", "--socks4", "127.0.0.1", false},
                                           SocksCase{"socks4a", "--socks4a", "localhost", false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Forwarding, RemoteForwardIsReachedFromTheServerSide) {
    SshdFixture sshd;
    ASSERT_TRUE(connectTo(sshd));
    HttpServer http;
    const QByteArray content = randomBytes(512 * 1024);
    http.addFile(QStringLiteral("file"), content);
    ASSERT_TRUE(http.waitUntilServing());

    // The server listens on its own 127.0.0.1 (this machine too, as sshd runs here).
    const int serverPort = freeLocalPort();
    ASSERT_TRUE(start(setup("back", ForwardKind::remote, serverPort, "127.0.0.1", http.port())))
        << m_errors["back"].toStdString();
    const auto body = curl({QStringLiteral("http://127.0.0.1:%1/file").arg(serverPort)});
    ASSERT_TRUE(body);
    EXPECT_TRUE(*body == content);

    // Stopped, the server gives the port up.
    m_forwarding->stop(QStringLiteral("back"));
    ASSERT_TRUE(waitForState(QStringLiteral("back"), ForwardState::stopped));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !portAcceptsConnections(serverPort); }, kSshWaitMs));
}

TEST_F(Forwarding, FiftyConcurrentConnectionsAreByteIdentical) {
    SshdFixture sshd;
    ASSERT_TRUE(connectTo(sshd));
    EchoServer echo;
    ASSERT_TRUE(echo.listen(QHostAddress::LocalHost));
    const int port = freeLocalPort();
    ASSERT_TRUE(start(setup("echo", ForwardKind::local, port, "127.0.0.1", echo.serverPort())))
        << m_errors["echo"].toStdString();

    constexpr int kConnections = 50;
    constexpr qsizetype kSize = 256 * 1024;
    struct Client {
        std::unique_ptr<QTcpSocket> socket;
        QByteArray sent, received;
    };
    std::vector<Client> clients(kConnections);
    for (Client& client : clients) {
        client.sent = randomBytes(kSize);
        client.socket = std::make_unique<QTcpSocket>();
        QTcpSocket* socket = client.socket.get();
        QByteArray* received = &client.received;
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [socket, received] { *received += socket->readAll(); });
        socket->connectToHost(QHostAddress::LocalHost, quint16(port));
        socket->write(client.sent);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_stats["echo"].openConnections == kConnections; }, kSshWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](const Client& client) { return client.received.size() >= kSize; });
        },
        kSshWaitMs * 2));
    for (const Client& client : clients)
        EXPECT_TRUE(client.received == client.sent);
    for (Client& client : clients)
        client.socket->disconnectFromHost();
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_stats["echo"].openConnections == 0; }, kSshWaitMs));
    EXPECT_EQ(m_stats["echo"].bytesSent, kConnections * kSize);
    EXPECT_EQ(m_stats["echo"].bytesReceived, kConnections * kSize);
}

// A reader that holds still: the forwarder keeps at most one chunk of what the server sends
// for it, and everything still arrives, in order, once the reader reads again.
TEST_F(Forwarding, AReaderHoldingStillKeepsTheHeldBytesBounded) {
    SshdFixture sshd;
    ASSERT_TRUE(connectTo(sshd));
    QTcpServer source;
    ASSERT_TRUE(source.listen(QHostAddress::LocalHost));
    const int port = freeLocalPort();
    ASSERT_TRUE(start(setup("bulk", ForwardKind::local, port, "127.0.0.1", source.serverPort())))
        << m_errors["bulk"].toStdString();

    // More than the channel window and both sockets' buffers hold, so the reader's side fills.
    const QByteArray content = randomBytes(16 * 1024 * 1024);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    const int small = 64 * 1024; // no growing receive buffer
    ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(source.waitForNewConnection(kSshWaitMs));
    const int sending = int(source.nextPendingConnection()->socketDescriptor());
    ::fcntl(sending, F_SETFL, ::fcntl(sending, F_GETFL) & ~O_NONBLOCK); // the thread below blocks
    std::thread sender([&] {
        for (qsizetype done = 0; done < content.size();) {
            const ssize_t sent =
                ::send(sending, content.constData() + done, size_t(content.size() - done), MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            done += sent;
        }
        ::shutdown(sending, SHUT_WR);
    });

    // Held bytes show the reader's socket is full.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_stats["bulk"].mostHeld > 0; }, kSshWaitMs));
    EXPECT_LT(m_stats["bulk"].bytesReceived, content.size());
    QByteArray received;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        received.append(buffer.data(), got);
    }
    ::close(client);
    sender.join();
    EXPECT_EQ(received.size(), content.size());
    EXPECT_TRUE(received == content);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_stats["bulk"].bytesReceived == content.size(); }, kSshWaitMs));
    EXPECT_GT(m_stats["bulk"].mostHeld, 0);
    EXPECT_LE(m_stats["bulk"].mostHeld, PortForwarder::kChunk);
}

TEST_F(Forwarding, APortInUseFailsTheRule) {
    SshdFixture sshd;
    ASSERT_TRUE(connectTo(sshd));
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    EXPECT_FALSE(start(setup("busy", ForwardKind::local, taken.serverPort(), "127.0.0.1", 9)));
    EXPECT_EQ(m_states["busy"], ForwardState::failed);
    EXPECT_EQ(m_errors["busy"],
              QStringLiteral("Port %1 is already in use on this machine.").arg(taken.serverPort()));
    // The same for a SOCKS rule; the other rules of the connection go on.
    EXPECT_FALSE(start(setup("busySocks", ForwardKind::dynamic, taken.serverPort())));
    EXPECT_EQ(m_errors["busySocks"], m_errors["busy"]);
    EXPECT_TRUE(start(setup("free", ForwardKind::dynamic, freeLocalPort())));
}

// Whether this process may listen on `port` (below 1024): false when the system refuses it for
// want of the right (CAP_NET_BIND_SERVICE), true when it allows it or the port is merely taken.
bool mayListenOn(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool refused = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                         (errno == EACCES || errno == EPERM);
    ::close(fd);
    return !refused;
}

// Tests run as root, which may listen anywhere: the test then runs itself again under setpriv
// with CAP_NET_BIND_SERVICE taken out of the child's bounding set, so the refusal is met for real.
TEST_F(Forwarding, APortBelow1024WithoutTheRightFailsTheRule) {
    const QString test = QStringLiteral("Forwarding.APortBelow1024WithoutTheRightFailsTheRule");
    const char* const kChild = "CORVANE_TEST_WITHOUT_LOW_PORTS";
    if (mayListenOn(1023) && qEnvironmentVariableIsEmpty(kChild)) {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--bounding-set=-net_bind_service"),
                     QStringLiteral("--inh-caps=-net_bind_service"), QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=") + test});
        ASSERT_TRUE(QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 4 * kSshWaitMs));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
        return;
    }
    SshdFixture sshd;
    ASSERT_TRUE(connectTo(sshd));
    if (!mayListenOn(1023)) {
        EXPECT_FALSE(start(setup("low", ForwardKind::local, 1023, "127.0.0.1", 9)));
        EXPECT_EQ(m_states["low"], ForwardState::failed);
        EXPECT_EQ(m_errors["low"], QStringLiteral("Ports below 1024 need administrator rights."));
        EXPECT_FALSE(start(setup("lowSocks", ForwardKind::dynamic, 1023)));
        EXPECT_EQ(m_errors["lowSocks"], m_errors["low"]);
        EXPECT_TRUE(start(setup("high", ForwardKind::dynamic, freeLocalPort())));
        return;
    }
    // A system that lets everyone listen below 1024 (net.ipv4.ip_unprivileged_port_start): the
    // rule listens; no refusal is made up from the port number alone.
    int port = 1023;
    while (port > 1000 && !QTcpServer().listen(QHostAddress::LocalHost, quint16(port)))
        --port;
    EXPECT_TRUE(start(setup("low", ForwardKind::dynamic, port))) << m_errors["low"].toStdString();
}

TEST_F(Forwarding, AnUnreachableDestinationFailsTheConnectionNotTheRule) {
    SshdFixture sshd;
    ASSERT_TRUE(connectTo(sshd));
    const int closedPort = freeLocalPort();
    const int port = freeLocalPort();
    ASSERT_TRUE(start(setup("nowhere", ForwardKind::local, port, "127.0.0.1", closedPort)));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(client.waitForConnected(kSshWaitMs));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, kSshWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_stats["nowhere"].failedConnections == 1; }, kSshWaitMs));
    EXPECT_TRUE(m_stats["nowhere"].lastConnectionError.startsWith(
        QStringLiteral("Cannot reach 127.0.0.1:%1: ").arg(closedPort)))
        << m_stats["nowhere"].lastConnectionError.toStdString();
    EXPECT_EQ(m_states["nowhere"], ForwardState::listening) << m_errors["nowhere"].toStdString();
}

TEST_F(Forwarding, TheRefusingServerFailsTheRules) {
    SshdOptions options;
    options.allowTcpForwarding = false;
    SshdFixture sshd(options);
    ASSERT_TRUE(connectTo(sshd));
    EXPECT_FALSE(start(setup("remote", ForwardKind::remote, freeLocalPort(), "127.0.0.1", 9)));
    EXPECT_TRUE(m_errors["remote"].startsWith(QStringLiteral("The server refused the forwarding: ")))
        << m_errors["remote"].toStdString();

    // A local rule listens here; the server's refusal of its first connection fails it.
    const int port = freeLocalPort();
    ASSERT_TRUE(start(setup("local", ForwardKind::local, port, "127.0.0.1", sshd.port())));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(waitForState(QStringLiteral("local"), ForwardState::failed));
    EXPECT_EQ(m_errors["local"],
              QStringLiteral("The server refused the forwarding: administratively prohibited (open failed)"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, kSshWaitMs));
    EXPECT_FALSE(portAcceptsConnections(port));
}

TEST_F(Forwarding, StoppingARuleClosesItsConnections) {
    SshdFixture sshd;
    ASSERT_TRUE(connectTo(sshd));
    EchoServer echo;
    ASSERT_TRUE(echo.listen(QHostAddress::LocalHost));
    const int port = freeLocalPort();
    ASSERT_TRUE(start(setup("echo", ForwardKind::local, port, "127.0.0.1", echo.serverPort())));
    QTcpSocket client;
    QByteArray received;
    QObject::connect(&client, &QTcpSocket::readyRead, &client, [&] { received += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    client.write("ping");
    ASSERT_TRUE(QTest::qWaitFor([&] { return received == "ping"; }, kSshWaitMs));

    m_forwarding->stop(QStringLiteral("echo"));
    ASSERT_TRUE(waitForState(QStringLiteral("echo"), ForwardState::stopped));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, kSshWaitMs));
    EXPECT_FALSE(portAcceptsConnections(port));
    // Started again on the same port, it serves again.
    ASSERT_TRUE(start(setup("echo", ForwardKind::local, port, "127.0.0.1", echo.serverPort())));
    QTcpSocket again;
    again.connectToHost(QHostAddress::LocalHost, quint16(port));
    again.write("pong");
    EXPECT_TRUE(QTest::qWaitFor([&] { return again.bytesAvailable() >= 4; }, kSshWaitMs));
    EXPECT_EQ(again.readAll(), QByteArray("pong"));
}

// The server answers a channel's open request only once its own connection to the destination
// is made. A rule stopped before that must still have the channel closed when the answer comes,
// or the server keeps that connection to the destination open until the whole connection ends.
TEST_F(Forwarding, AChannelStillOpeningWhenTheRuleStopsIsClosedOnceTheServerAnswers) {
    SshdOptions options;
    options.logLevel = QStringLiteral("DEBUG1"); // logs each direct-tcpip request
    SshdFixture sshd(options);
    ASSERT_TRUE(connectTo(sshd));
    // A destination whose queue of waiting connections is full (one, held by `filler`): the
    // server's connect to it waits until the test makes room.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const int port = freeLocalPort();
    ASSERT_TRUE(start(setup("slow", ForwardKind::local, port, "127.0.0.1", ntohs(address.sin_port))));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(client.waitForConnected(kSshWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_stats["slow"].openConnections == 1; }, kSshWaitMs));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return sshd.log().contains(QStringLiteral("direct-tcpip")); }, kSshWaitMs))
        << sshd.log().toStdString();
    m_forwarding->stop(QStringLiteral("slow"));
    ASSERT_TRUE(waitForState(QStringLiteral("slow"), ForwardState::stopped));

    // Room in the queue: the server's connection arrives (its connect tries again), and ends.
    const int first = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(first, 0);
    ::fcntl(listener, F_SETFL, O_NONBLOCK);
    int fromServer = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (fromServer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;
        },
        kSshWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            char byte;
            return ::recv(fromServer, &byte, 1, MSG_DONTWAIT) == 0; // the server closed it
        },
        kSshWaitMs));
    for (int fd : {fromServer, first, filler, listener})
        ::close(fd);
}

TEST_F(Forwarding, ALostConnectionFailsTheRules) {
    SshdFixture sshd;
    ASSERT_TRUE(connectTo(sshd));
    const int port = freeLocalPort();
    ASSERT_TRUE(start(setup("socks", ForwardKind::dynamic, port)));
    // The server side of this connection ends (the process sshd forked for it), as when the
    // server goes away.
    ASSERT_GT(endSessionProcesses(sshd.processId()), 0);
    ASSERT_TRUE(waitForState(QStringLiteral("socks"), ForwardState::failed));
    EXPECT_EQ(m_errors["socks"], QStringLiteral("The connection to the server was lost."));
    EXPECT_TRUE(m_probe->waitForEvent(QStringLiteral("connectionLost")));
    EXPECT_FALSE(portAcceptsConnections(port));
}

// ---- what clients and the server may take ----------------------------------------------------

// A TCP client of this test, connected (blocking connect) to 127.0.0.1:port.
class Client {
public:
    explicit Client(int port) : Client() { connectTo(port); }
    // Its socket only, to be connected later.
    Client() { m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
    void connectTo(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(port));
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(m_fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return m_connected; }
    void send(const QByteArray& bytes) {
        (void)::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    }
    // True once the other end closed the connection (end of stream or reset).
    bool closedByPeer() {
        char buffer[256];
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                m_received.append(buffer, got);
                continue;
            }
            return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
    }
    // What arrived so far (since the last forget).
    const QByteArray& received() {
        (void)closedByPeer();
        return m_received;
    }
    void forgetReceived() {
        (void)closedByPeer();
        m_received.clear();
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    QByteArray m_received;
};

QByteArray socks5ConnectTo(int port) {
    QByteArray request("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
    request.append(char(port >> 8)).append(char(port & 0xFF));
    return request;
}

// Sends `ping` over a client of a rule to the echo server and waits for it to come back (a
// SOCKS client asks for the echo server first).
bool echoes(Client& client, ForwardKind kind, int echoPort, const QByteArray& ping) {
    client.forgetReceived();
    QByteArray expected = ping;
    if (kind == ForwardKind::dynamic) {
        client.send(socks5ConnectTo(echoPort));
        expected = QByteArray("\x05\x00\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) + ping;
    }
    client.send(ping);
    return QTest::qWaitFor([&] { return client.received() == expected; }, kSshWaitMs);
}

struct CapCase {
    const char* name;
    ForwardKind kind;
};

class ForwardingCaps : public Forwarding, public ::testing::WithParamInterface<CapCase> {};

// A rule holds at most its cap of connections: one more is closed at once and counted as failed,
// the destination never sees it, and once one of them ends a new one is served again.
TEST_P(ForwardingCaps, AConnectionBeyondTheRulesCapIsClosedAtOnce) {
    const ForwardKind kind = GetParam().kind;
    SshdFixture sshd;
    ForwardLimits limits;
    limits.connectionsPerRule = 2;
    ASSERT_TRUE(connectTo(sshd, limits));
    EchoServer echo;
    int reached = 0;
    QObject::connect(&echo, &QTcpServer::newConnection, &echo, [&] { ++reached; });
    ASSERT_TRUE(echo.listen(QHostAddress::LocalHost));
    const int port = freeLocalPort();
    ASSERT_TRUE(start(setup("capped", kind, port, "127.0.0.1", echo.serverPort())))
        << m_errors["capped"].toStdString();

    // Two connections are held (a SOCKS client idle in its handshake).
    auto first = std::make_unique<Client>(port);
    Client second(port);
    ASSERT_TRUE(first->connected() && second.connected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_stats["capped"].openConnections == 2; }, kSshWaitMs));
    Client third(port);
    EXPECT_TRUE(QTest::qWaitFor([&] { return third.closedByPeer(); }, kSshWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_stats["capped"].failedConnections == 1; }, kSshWaitMs));
    EXPECT_EQ(m_stats["capped"].lastConnectionError,
              QStringLiteral("Refused a connection: the rule already has 2 open."));
    EXPECT_EQ(m_stats["capped"].openConnections, 2);
    EXPECT_FALSE(second.closedByPeer());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return reached == (kind == ForwardKind::dynamic ? 0 : 2); }, kSshWaitMs));

    // One ends: the next connection is served.
    first.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_stats["capped"].openConnections == 1; }, kSshWaitMs));
    Client fourth(port);
    EXPECT_TRUE(echoes(fourth, kind, echo.serverPort(), "ping"));
    EXPECT_EQ(m_stats["capped"].failedConnections, 1);
    // The refused one never reached the destination.
    EXPECT_EQ(reached, kind == ForwardKind::dynamic ? 1 : 3);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForwardingCaps,
                         ::testing::Values(CapCase{"local", ForwardKind::local},
                                           CapCase{"dynamic", ForwardKind::dynamic},
                                           CapCase{"remote", ForwardKind::remote}),
                         [](const auto& param) { return std::string(param.param.name); });

// The total counts every rule's connections: a rule under its own cap is refused once the
// total is reached.
TEST_F(Forwarding, AConnectionBeyondTheTotalCapIsClosedAtOnce) {
    SshdFixture sshd;
    ForwardLimits limits;
    limits.connectionsPerRule = 2;
    limits.connectionsInTotal = 3;
    ASSERT_TRUE(connectTo(sshd, limits));
    ASSERT_TRUE(QTest::qWaitFor([] { return PortForwarder::openConnectionsInTotal() == 0; }, kSshWaitMs));
    EchoServer echo;
    ASSERT_TRUE(echo.listen(QHostAddress::LocalHost));
    const int portA = freeLocalPort();
    ASSERT_TRUE(start(setup("a", ForwardKind::local, portA, "127.0.0.1", echo.serverPort())));
    const int portB = freeLocalPort();
    ASSERT_TRUE(start(setup("b", ForwardKind::remote, portB, "127.0.0.1", echo.serverPort())));

    Client a1(portA), a2(portA), b1(portB);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_stats["a"].openConnections == 2 && m_stats["b"].openConnections == 1; }, kSshWaitMs));
    Client b2(portB);
    EXPECT_TRUE(QTest::qWaitFor([&] { return b2.closedByPeer(); }, kSshWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_stats["b"].failedConnections == 1; }, kSshWaitMs));
    EXPECT_EQ(m_stats["b"].lastConnectionError,
              QStringLiteral("Refused a connection: 3 forwarded connections are already open."));
    EXPECT_EQ(PortForwarder::openConnectionsInTotal(), 3);
    EXPECT_TRUE(echoes(b1, ForwardKind::remote, echo.serverPort(), "still served"));
}

// A SOCKS client that does not send its request in time is closed and counted as failed; one
// that does is served.
TEST_F(Forwarding, ASocksClientWithoutARequestInTimeIsClosed) {
    SshdFixture sshd;
    ForwardLimits limits;
    limits.socksHandshakeTimeoutMs = 1000;
    ASSERT_TRUE(connectTo(sshd, limits));
    EchoServer echo;
    ASSERT_TRUE(echo.listen(QHostAddress::LocalHost));
    const int port = freeLocalPort();
    ASSERT_TRUE(start(setup("socks", ForwardKind::dynamic, port)));

    Client silent(port);
    Client partial(port);
    partial.send(QByteArray("\x05\x01", 2)); // a greeting that never ends
    Client prompt(port);
    ASSERT_TRUE(echoes(prompt, ForwardKind::dynamic, echo.serverPort(), "hello"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return silent.closedByPeer() && partial.closedByPeer(); }, kSshWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return m_stats["socks"].failedConnections == 2 && m_stats["socks"].openConnections == 1; },
        kSshWaitMs));
    EXPECT_EQ(m_stats["socks"].lastConnectionError,
              QStringLiteral("A client sent no complete proxy request in time."));
    // The connection that made its request in time is not cut.
    EXPECT_FALSE(prompt.closedByPeer());
    EXPECT_TRUE(echoes(prompt, ForwardKind::local, echo.serverPort(), "again")); // plain data now
}

// Takes every free file descriptor of this process (the soft limit lowered to just above the
// ones open now) while it lives; the limit and the descriptors come back afterwards.
class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 0;
        if (DIR* dir = ::opendir("/proc/self/fd")) {
            while (const dirent* entry = ::readdir(dir))
                highest = std::max(highest, std::atoi(entry->d_name));
            ::closedir(dir);
        }
        rlimit low = m_saved;
        low.rlim_cur = rlim_t(highest) + 8;
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (rlim_t i = 0; i < low.rlim_cur; ++i) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            m_taken.push_back(fd);
        }
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        m_exhausted = probe < 0 && errno == EMFILE;
        if (probe >= 0)
            ::close(probe);
    }
    ~DescriptorsExhausted() {
        for (int fd : m_taken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;
    bool exhausted() const { return m_exhausted; }

private:
    rlimit m_saved{};
    std::vector<int> m_taken;
    bool m_exhausted = false;
};

// CPU time this process used so far (every thread), in milliseconds.
qint64 processCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// A connection waits in the listener's queue while the process has no descriptor left to
// accept it: the forwarder's thread must not keep waking for it (it stays idle, measured as CPU
// time of the whole process), and serves it once descriptors are free again.
TEST_F(Forwarding, RunningOutOfDescriptorsLeavesTheListenerIdle) {
    SshdFixture sshd;
    ASSERT_TRUE(connectTo(sshd));
    EchoServer echo;
    ASSERT_TRUE(echo.listen(QHostAddress::LocalHost));
    const int port = freeLocalPort();
    ASSERT_TRUE(start(setup("echo", ForwardKind::local, port, "127.0.0.1", echo.serverPort())));

    Client client; // made before: connecting takes no descriptor
    {
        DescriptorsExhausted exhausted;
        ASSERT_TRUE(exhausted.exhausted());
        client.connectTo(port); // the kernel queues it for the listener
        ASSERT_TRUE(client.connected());
        const qint64 before = processCpuMs();
        QTest::qWait(3000);
        const qint64 used = processCpuMs() - before;
        // Spinning takes a core for the whole wait; idle, a few wake-ups cost almost nothing.
        EXPECT_LT(used, 500) << "CPU ms while out of descriptors";
    }
    EXPECT_TRUE(echoes(client, ForwardKind::local, echo.serverPort(), "served"));
}

} // namespace
} // namespace corvane::test
