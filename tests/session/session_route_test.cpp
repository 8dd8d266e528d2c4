// A session through jump hosts resolved by the controller (saved hosts by name, addresses)
// and through a proxy command, against real OpenSSH servers.
#include "session/session_controller.h"
#include "session_sshd_test.h"
#include "ssh/sftp_client.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

namespace corvane::test {
namespace {

// Each test also gets a second OpenSSH server that serves as the jump host.
class SessionRouteTest : public SessionSshdTest {
protected:
    void SetUp() override {
        SessionSshdTest::SetUp();
        SshdOptions options;
        // jumpForwardedToTarget searches the jump server's log for these lines.
        options.logLevel = QStringLiteral("DEBUG1"); // logs direct-tcpip requests
        jump = std::make_unique<SshdFixture>(options);
        // The jump server authorizes only this key, protected by "bastion words", so the session's
        // own key is refused there unless a test authorizes it as well.
        generateKeyPair(jumpKeyPath(), "ed25519", "bastion words");
        jump->authorizeKeyFile(jumpKeyPath() + ".pub");
        ASSERT_TRUE(jump->start()) << jump->errorString().toStdString();
    }
    void TearDown() override { EXPECT_TRUE(waitUntilConnectionsEnded()); }

    QString jumpKeyPath() const { return scratch.filePath("bastion_key"); }

    // Saves the jump server as a host of its own: its own user, key and stored passphrase.
    void saveBastion(const QString& name) {
        HostProfileFields f;
        f.name = name;
        f.host = jump->host();
        f.port = jump->port();
        f.username = jump->user();
        f.authKind = AuthKind::privateKey;
        f.privateKeyPath = jumpKeyPath();
        // The stored passphrase matches the one the key was generated with, so connecting through
        // this host needs no prompt.
        await(store.upsertHost(HostProfile::create(f), std::nullopt, QStringLiteral("bastion words"), false,
                               false));
    }

    // A controller that trusts every host key it is asked about and records its output.
    std::unique_ptr<SessionController> start(const HostProfile& profile) {
        auto controller = std::make_unique<SessionController>(profile, store);
        controller->setKnownHostsFiles(scratch.filePath("known_hosts"), scratch.filePath("user_known_hosts"));
        // The controller itself is the receiver, so these connections end with it.
        auto* c = controller.get();
        QObject::connect(c, &SessionController::output, c,
                         [this](const QByteArray& bytes) { output += bytes; });
        QObject::connect(c, &SessionController::stateChanged, c,
                         [this](HostSessionState state) { states << hostSessionStateName(state); });
        QObject::connect(c, &SessionController::hostKeyQuestion, c, [this, c](const HostKeyInfo& info) {
            // Ports are recorded in question order, which lets a test check that the hop is asked
            // about before the target.
            askedPorts << info.port;
            c->answerHostKey(true);
        });
        controller->start();
        return controller;
    }
    bool waitForState(const QString& state) {
        return QTest::qWaitFor([&] { return states.contains(state); }, kSessionWaitMs);
    }
    bool waitForOutput(const QByteArray& text) {
        return QTest::qWaitFor([&] { return output.contains(text); }, kSessionWaitMs);
    }
    bool jumpForwardedToTarget() const {
        return jump->log().contains(QRegularExpression(
            QStringLiteral("server_request_direct_tcpip: originator .* target 127\\.0\\.0\\.1 port %1")
                .arg(sshd.port())));
    }

    std::unique_ptr<SshdFixture> jump;
    QByteArray output;
    QStringList states;
    QList<int> askedPorts;
};

TEST_F(SessionRouteTest, SavedHostAsJumpHostBringsItsOwnKeyAndShellAndSftpWork) {
    saveBastion("Bastion Host");
    const QString folder = scratch.filePath("remote-folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile marker(folder + "/via-bastion.txt");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();

    // The name carries leading and trailing spaces, yet it still resolves to the saved host.
    auto controller = start(keyHost([](HostProfileFields& f) { f.proxyJump = " Bastion Host "; }));
    ASSERT_TRUE(waitForState("connected")) << output.toStdString();
    // Two questions: the jump server's key first, then the target's.
    EXPECT_EQ(askedPorts, (QList<int>{jump->port(), sshd.port()})); // the hop's key first
    EXPECT_TRUE(jumpForwardedToTarget()) << jump->log().toStdString();
    controller->write("echo hop-$((40+2))\r");
    EXPECT_TRUE(waitForOutput("hop-42"));

    controller->ensureSftp();
    // Waits for either outcome, so a failure can print the SFTP error below instead of timing out
    // silently.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return controller->sftpClient() || controller->sftpError(); }, kSessionWaitMs));
    ASSERT_TRUE(controller->sftpClient()) << controller->sftpError().value_or(QString()).toStdString();
    QStringList names;
    // The folder was created locally; both servers run on this machine, so listing it over SFTP
    // must show the marker file.
    for (const SftpEntry& entry : await(controller->sftpClient()->listDirectory(folder), kSessionWaitMs))
        names << entry.name;
    EXPECT_TRUE(names.contains("via-bastion.txt")) << names.join(",").toStdString();
    controller->close();
}

TEST_F(SessionRouteTest, AddressAsJumpHostUsesTheSessionsKeyAndAFailureNamesTheHop) {
    // The jump server knows only the bastion key, not the session's.
    auto controller = start(keyHost([this](HostProfileFields& f) {
        // An address rather than a saved host: the hop has no key of its own, so the session's key
        // is offered, and the jump server does not accept it.
        f.proxyJump = QStringLiteral("%1@127.0.0.1:%2").arg(jump->user()).arg(jump->port());
    }));
    ASSERT_TRUE(waitForState("failed"));
    // The error names the hop by address and port before the server's own reason.
    EXPECT_TRUE(output.contains(
        QStringLiteral("Connection failed: Jump host 127.0.0.1:%1: All authentication methods failed")
            .arg(jump->port())
            .toUtf8()))
        << output.toStdString();
    EXPECT_EQ(controller->connectionError(),
              QStringLiteral("Jump host 127.0.0.1:%1: All authentication methods failed").arg(jump->port()));
    // Authentication failed at the hop, so no forwarding to the target was ever requested.
    EXPECT_FALSE(jumpForwardedToTarget());
}

TEST_F(SessionRouteTest, AddressAsJumpHostLogsInWhenTheHopTakesTheSessionsKey) {
    // With the session's public key authorized on the hop as well, the same address form now logs
    // in.
    jump->authorizeKeyFile(keyPath() + ".pub");
    auto controller = start(keyHost([this](HostProfileFields& f) {
        f.proxyJump = QStringLiteral("127.0.0.1:%1").arg(jump->port()); // the session's user
    }));
    ASSERT_TRUE(waitForState("connected")) << output.toStdString();
    EXPECT_TRUE(jumpForwardedToTarget());
}

TEST_F(SessionRouteTest, SavedJumpHostsUnreadableKeyFailsNamingTheHop) {
    // The private key is deleted before the host is saved, so reading it fails before any
    // connection is made.
    ASSERT_TRUE(QFile::remove(jumpKeyPath()));
    saveBastion("bastion");
    auto controller = start(keyHost([](HostProfileFields& f) { f.proxyJump = "bastion"; }));
    ASSERT_TRUE(waitForState("failed"));
    const QString error = controller->connectionError().value_or(QString());
    // Only the start is compared, so whatever reason follows the key path is accepted.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Jump host 127.0.0.1:%1: Cannot open key file %2")
                                     .arg(jump->port())
                                     .arg(jumpKeyPath())))
        << error.toStdString();
    // No host key question means no server was reached.
    EXPECT_TRUE(askedPorts.isEmpty()); // nothing was connected
}

TEST_F(SessionRouteTest, UnreadableJumpChainFailsBeforeConnecting) {
    // The name matches no saved host and is not in user@host:port form, so the chain cannot be
    // built.
    auto controller = start(keyHost([](HostProfileFields& f) { f.proxyJump = "no such bastion"; }));
    ASSERT_TRUE(waitForState("failed"));
    // The name is quoted with curly quotation marks (U+201C and U+201D).
    EXPECT_EQ(controller->connectionError(),
              QString::fromUtf8(
                  "Jump host \u201cno such bastion\u201d is neither a saved host nor user@host:port"));
    EXPECT_TRUE(askedPorts.isEmpty());
}

TEST_F(SessionRouteTest, ProxyCommandCarriesTheSession) {
    // %h and %p in the command stand for the target's host and port, so nc connects the session to
    // the test server.
    auto controller = start(keyHost([](HostProfileFields& f) { f.proxyCommand = "nc %h %p"; }));
    ASSERT_TRUE(waitForState("connected")) << output.toStdString();
    controller->write("echo proxied-$((40+2))\r");
    EXPECT_TRUE(waitForOutput("proxied-42"));
}

// A HostName line of ~/.ssh/config that would be an option of the proxy command: the
// connection fails before any shell runs the command.
TEST_F(SessionRouteTest, AHostNameThatWouldBeAnOptionNeverReachesTheProxyCommand) {
    // The config is written into the test's home folder, so the host alias "lab-box" resolves to a
    // name that starts with "-".
    const QString configPath = userSshConfigPath(home.path());
    ASSERT_TRUE(QDir().mkpath(home.path() + "/.ssh"));
    QFile config(configPath);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("Host lab-box\n  HostName -lvp\n");
    config.close();
    // Removes the config however the test ends, including after a failed assertion.
    const auto removeConfig = qScopeGuard([&] { QFile::remove(configPath); });
    // The proxy command creates this file before anything else, so its absence proves the command
    // never ran.
    const QString marker = scratch.filePath("proxy-ran");

    auto controller = start(keyHost([&](HostProfileFields& f) {
        f.host = "lab-box";
        f.proxyCommand = QString("touch '%1'; exec nc %h %p").arg(marker);
    }));
    ASSERT_TRUE(waitForState("failed")) << output.toStdString();
    EXPECT_EQ(controller->connectionError(),
              QString("The host name \"-lvp\" cannot be put into the proxy command: it begins with \"-\""));
    // The check rejects the name before any shell is started.
    EXPECT_FALSE(QFile::exists(marker));
}

} // namespace
} // namespace corvane::test
