// Where a connection goes: through jump hosts (two real sshd, the second reached through a
// direct-tcpip channel of the first) and through a proxy command (nc).
#include "ssh/known_hosts.h"
#include "ssh/proxy_command.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_session.h"
#include "ssh_test_helpers.h"
#include "support/qt_printers.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace corvane::test {
namespace {

// ---- substitution --------------------------------------------------------------------------

struct SubstitutionCase {
    const char* command;
    const char* expected;
};

// The table fixes the token rules: %h, %p and %r become host, port and user, and %% becomes one
// literal %. Scanning goes left to right, so "echo %%%p" reads %% as "%" and then %p as "2222",
// which gives "echo %2222". Unknown tokens and a trailing lone % are copied unchanged.
TEST(ProxyCommandSubstitution, ReplacesHostPortUserAndPercent) {
    const SubstitutionCase cases[] = {
        {"nc %h %p", "nc db.example.org 2222"},
        {"ssh -W %h:%p %r@bastion", "ssh -W db.example.org:2222 alice@bastion"},
        {"echo 100%%", "echo 100%"},
        {"echo %%h", "echo %h"},     // an escaped % is not the start of another token
        {"echo %x %", "echo %x %"},  // unknown tokens and a lone % at the end stay
        {"echo %%%p", "echo %2222"}, // %% then %p
        {"%h%h", "db.example.orgdb.example.org"},
        {"", ""},
    };
    // The command is streamed with each failure so the row that broke can be told apart from the
    // others.
    for (const auto& c : cases) {
        // The argument order is command, host, port, user, and the same fixed values are used for
        // every row.
        EXPECT_EQ(substituteProxyCommand(QString::fromUtf8(c.command), "db.example.org", 2222, "alice"),
                  QString::fromUtf8(c.expected))
            << c.command;
    }
}

TEST(ProxyCommandSubstitution, NamesThatAShellWouldInterpretAreRefused) {
    // Names of every usual form go in as they are.
    EXPECT_EQ(substituteProxyCommand("nc %h %p", "fe80::1%eth0", 22, "x"), "nc fe80::1%eth0 22");
    // An IPv6 literal in brackets for %h and a user with dots and a plus sign for %r are ordinary
    // names and pass unchanged.
    EXPECT_EQ(substituteProxyCommand("ssh -W %h:%p %r@b", "[::1]", 22, "first.last+ops"),
              "ssh -W [::1]:22 first.last+ops@b");
    // Each string holds one thing a shell would act on: a command separator, command substitution,
    // a space, backticks, a pipe, a quote or a newline.
    for (const QString& hostile :
         {QStringLiteral("a;touch /tmp/x"), QStringLiteral("$(id)"), QStringLiteral("a b"),
          QStringLiteral("`id`"), QStringLiteral("a|b"), QStringLiteral("a'b"), QStringLiteral("a\nb")}) {
        // The check applies to the host when %h is in the command.
        EXPECT_THROW(substituteProxyCommand("nc %h %p", hostile, 22, "alice"), SshError)
            << hostile.toStdString();
        // The same check applies to the user when %r is in the command, so both substituted fields
        // are guarded alike.
        EXPECT_THROW(substituteProxyCommand("ssh %r@bastion", "h", 22, hostile), SshError)
            << hostile.toStdString();
        // Not substituted, not checked.
        EXPECT_EQ(substituteProxyCommand("nc fixed 22", hostile, 22, hostile), "nc fixed 22");
    }
}

// Names that would become an option or a glob of the command: a leading "-", brackets other
// than around an IPv6 address.
TEST(ProxyCommandSubstitution, NamesThatWouldBecomeOptionsOrGlobsAreRefused) {
    // In this table an empty refusal means the host must be accepted, and a non-empty one is the
    // text the error must contain.
    const struct {
        const char* host;
        const char* refusal; // empty: substituted as written
    } hosts[] = {
        {"-lvp", "begins with \"-\""},
        {"-oProxyCommand=id", "begins with \"-\""},
        {"--", "begins with \"-\""},
        {"-", "begins with \"-\""},
        {"[abc]", "brackets belong only around an IPv6 address"},
        {"db[1-3].example.org", "brackets belong only around an IPv6 address"},
        {"[127.0.0.1]", "brackets belong only around an IPv6 address"},
        {"[::1", "brackets belong only around an IPv6 address"},
        {"::1]", "brackets belong only around an IPv6 address"},
        {"[]", "brackets belong only around an IPv6 address"},
        {"[::1][::2]", "brackets belong only around an IPv6 address"},
        {"[-::1]", "brackets belong only around an IPv6 address"},
        {"[::g]", "brackets belong only around an IPv6 address"},
        {"[::1]", ""},
        {"[2001:db8::7]", ""},
        {"[fe80::1%eth0]", ""},
        {"fe80::1%eth0", ""},
        {"db-1.example.org", ""},
        {"host-", ""},
        {"10.0.0.1", ""},
    };
    // Accepted hosts are compared against the literal output, and refused hosts against the error
    // text.
    for (const auto& c : hosts) {
        const QString host = QString::fromUtf8(c.host);
        // An empty refusal string selects the accepting branch, and the loop then skips the
        // exception check below.
        if (*c.refusal == '\0') {
            // An accepted host appears verbatim, so "[fe80::1%eth0]" keeps its brackets and the %
            // inside it is not read as a token.
            EXPECT_EQ(substituteProxyCommand("nc %h %p", host, 22, "alice"), "nc " + host + " 22") << c.host;
            continue;
        }
        // A try/catch is used instead of EXPECT_THROW because the caught SshError's message has to
        // be inspected.
        try {
            substituteProxyCommand("nc %h %p", host, 22, "alice");
            // This line runs only when no exception was thrown, meaning a host that should be
            // refused was substituted.
            ADD_FAILURE() << c.host << " was substituted";
        } catch (const SshError& error) {
            // The message must carry the specific reason, either the leading "-" or the misplaced
            // brackets.
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.refusal)))
                << error.message().toStdString();
            // The message must also say that the host name is the refused field, so that it is not
            // confused with the user name.
            EXPECT_TRUE(error.message().contains("host name")) << error.message().toStdString();
        }
    }
    // The user name the same way; names not substituted are not checked.
    EXPECT_THROW(substituteProxyCommand("ssh -l %r bastion", "h", 22, "-oProxyCommand=id"), SshError);
    // A user name is refused for brackets too, even though brackets would never be around an IPv6
    // address there.
    EXPECT_THROW(substituteProxyCommand("ssh -l %r bastion", "h", 22, "[ab]"), SshError);
    // "-x" as host is ignored because the command has no %h. "first-last" passes because only a
    // leading "-" is refused, not a dash inside the name.
    EXPECT_EQ(substituteProxyCommand("ssh -l %r bastion", "-x", 22, "first-last"),
              "ssh -l first-last bastion");
}

TEST(ProxyCommandSubstitution, OutsideTextBecomesOnePlainLine) {
    // For the expected output, the ESC bytes are dropped while the printable "[31m" that follows
    // is kept. CR and LF end a line, blank lines vanish, and each line is trimmed. The surviving
    // lines are joined with " / ".
    EXPECT_EQ(plainOneLine("nc: connect failed\n\x1b[31mred\x1b[0m\r\n\n  second line \n"),
              QStringLiteral("nc: connect failed / [31mred[0m / second line"));
    // Text made only of control characters and line ends gives an empty QString.
    EXPECT_EQ(plainOneLine("\x07\x08\n"), QString());
}

// ---- against real servers ----------------------------------------------------------------

class SshRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The client's .ssh folder under the temporary home must exist before any known_hosts file
        // is written there.
        ASSERT_TRUE(QDir().mkpath(m_home.path() + "/.ssh"));
        // A single Ed25519 key pair per test is authorized on every server that startServer
        // creates.
        generateKeyPair(keyPath(), QStringLiteral("ed25519"));
    }
    // Every test, including the chained ones, must leave no connection alive, including the
    // tunnelled hop connections.
    void TearDown() override { EXPECT_TRUE(waitForAllConnectionsGone()); }

    // The private key lives here, and the public half is the same path with ".pub" appended.
    QString keyPath() const { return m_keys.filePath(QStringLiteral("id")); }

    // A server that takes the test key; the jump host logs direct-tcpip requests (DEBUG1).
    std::unique_ptr<SshdFixture> startServer(const QString& logLevel = QStringLiteral("VERBOSE")) {
        SshdOptions options;
        options.logLevel = logLevel;
        // A single fixture options object gives each server the requested log level.
        auto sshd = std::make_unique<SshdFixture>(options);
        sshd->authorizeKeyFile(keyPath() + ".pub");
        // On a start failure the test is marked failed and nullptr is returned, so callers must
        // check the pointer before using it.
        if (!sshd->start()) {
            ADD_FAILURE() << sshd->errorString().toStdString();
            return nullptr;
        }
        return sshd;
    }

    // The key is appended rather than written, so that the jump host and the target can both be
    // recorded in the same file.
    static void recordHostKey(const SshdFixture& sshd) {
        // The parent folder of the known_hosts file is created first, because appending does not
        // create it.
        QDir().mkpath(QFileInfo(corvaneKnownHostsPath()).absolutePath());
        appendTextFile(corvaneKnownHostsPath(), sshd.knownHostsLine() + "\n");
    }

    SshConnectParams params(const SshdFixture& sshd) const {
        SshConnectParams p;
        p.host = sshd.host();
        p.port = sshd.port();
        p.username = sshd.user();
        // The identities are parsed from the test key with no passphrase, because the key was
        // generated unencrypted.
        p.identities = parsePrivateKeys(readTextFile(keyPath()), std::nullopt);
        return p;
    }

    // Two servers; the final one is reached through the jump host.
    void startChain() {
        // The jump host runs at DEBUG1 so that its direct-tcpip requests show up in its log. The
        // target keeps the VERBOSE default.
        m_jump = startServer(QStringLiteral("DEBUG1"));
        m_target = startServer();
        // Both servers must have started, otherwise the chain cannot be built.
        ASSERT_TRUE(m_jump && m_target);
    }
    SshConnectParams chainParams() const {
        // The final destination is the target, and the jump list leads the session to it.
        SshConnectParams p = params(*m_target);
        // The single jump host is reached first, and the target is opened through it.
        p.jumpHosts.push_back(params(*m_jump));
        return p;
    }
    // The jump host's log line for a direct-tcpip channel to the target.
    bool jumpForwardedToTarget() const {
        return m_jump->log().contains(QRegularExpression(
            QStringLiteral("server_request_direct_tcpip: originator .* target 127\\.0\\.0\\.1 port %1")
                .arg(m_target->port())));
    }

    TempHome m_home;
    QTemporaryDir m_keys;
    std::unique_ptr<SshdFixture> m_jump, m_target;
};

TEST_F(SshRouteTest, ShellAndSftpWorkThroughAJumpHost) {
    startChain();
    recordHostKey(*m_jump);
    recordHostKey(*m_target);
    // The folder sits in the key temp dir on this machine, which the target sshd also serves, so
    // SFTP can list it.
    const QString folder = m_keys.filePath(QStringLiteral("listed"));
    ASSERT_TRUE(QDir().mkpath(folder + "/inner-folder"));
    // A file and a subfolder make two known entries for the listing to return.
    writeTextFile(folder + "/through-the-chain.txt", "hello");

    SshSession session;
    SessionProbe probe(&session);
    // The session reaches the target by way of the single jump host.
    session.start(chainParams());
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    EXPECT_TRUE(probe.hostKeys.empty()); // both keys were recorded
    // The jump's log is printed on failure so that a missing forward can be diagnosed.
    EXPECT_TRUE(jumpForwardedToTarget()) << m_jump->log().toStdString();
    // The target itself authenticated the key, which shows the shell runs there and not on the
    // jump host.
    EXPECT_TRUE(m_target->log().contains("Accepted publickey"));
    // The arithmetic appears only in the command, so the "chain-42" result can come only from the
    // remote shell's output and not from the echoed command line.
    EXPECT_TRUE(probe.run("echo chain-$((6*7))", "chain-42"));
    // Enough output that the tunnel's buffers fill and drain many times.
    EXPECT_TRUE(probe.run("seq 1 200000 | tr '\\n' ' '; echo; echo END-$((1+1))", "END-2"));
    // The last numbers are present, so the tail of a large output crossed the tunnel without loss.
    EXPECT_TRUE(probe.output.contains("199999 200000"));

    // SFTP opens on the same session, so it also travels through the jump host.
    SftpClient sftp(&session);
    ASSERT_TRUE(waitFor(sftp.opened(), kSshWaitMs));
    QStringList names;
    for (const SftpEntry& entry : await(sftp.listDirectory(folder), kSshWaitMs)) {
        // The "." and ".." entries are dropped so that only the real contents are compared.
        if (entry.name != "." && entry.name != "..")
            names << entry.name;
    }
    // The listing order is up to the server, so the names are sorted before comparing.
    names.sort();
    EXPECT_EQ(names, (QStringList{"inner-folder", "through-the-chain.txt"}));
    // SFTP is closed before the session that carries it.
    sftp.close();
    session.close();
}

TEST_F(SshRouteTest, EachHopIsCarriedByTheOneBefore) {
    startChain();
    recordHostKey(*m_jump);
    recordHostKey(*m_target);
    SshConnectParams p = chainParams();
    // The jump list becomes [jump, jump]: the second hop is the jump server reached through its
    // own first connection, and the target is reached after that.
    p.jumpHosts.push_back(params(*m_jump)); // the jump server again, reached through itself

    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    EXPECT_TRUE(probe.run("echo two-hops-$((6*7))", "two-hops-42"));
    const QString log = m_jump->log();
    // A forward to the jump's own port proves that the second hop went through the first.
    const QRegularExpression toJump(
        QStringLiteral("server_request_direct_tcpip: originator .* target 127\\.0\\.0\\.1 port %1")
            .arg(m_jump->port()));
    EXPECT_TRUE(log.contains(toJump)) << log.toStdString();
    EXPECT_TRUE(jumpForwardedToTarget());
    // There are three live connections: the direct one to the jump, the jump reached through
    // itself, and the target.
    EXPECT_EQ(SshSession::liveConnectionCount(), 3);
    session.close();
    // Closing the outer session must also tear down both hop connections.
    EXPECT_TRUE(waitForAllConnectionsGone());
}

TEST_F(SshRouteTest, UnknownJumpHostKeyIsAskedAboutAndRefusalNamesTheHop) {
    startChain();
    // Only the target's key is recorded, so the first unknown key is the jump host's.
    recordHostKey(*m_target);

    SshSession session;
    // The probe refuses first contact, so the unknown jump key ends the attempt.
    SessionProbe probe(&session, /*trustFirstContact=*/false);
    session.start(chainParams());
    ASSERT_TRUE(probe.waitForFailure());
    // Exactly one host key question is asked, because the target is never reached.
    ASSERT_EQ(probe.hostKeys.size(), 1u);
    EXPECT_EQ(probe.hostKeys[0].port, m_jump->port());
    EXPECT_EQ(probe.hostKeys[0].fingerprint, m_jump->hostKeyFingerprint());
    // The refusal is prefixed with "Jump host <host>:<port>: " so that it names the hop that
    // failed.
    EXPECT_EQ(probe.error, QStringLiteral("Jump host 127.0.0.1:%1: ").arg(m_jump->port()) +
                               untrustedHostKeyMessage(probe.hostKeys[0]));
    // The jump host never opened a channel toward the target.
    EXPECT_FALSE(jumpForwardedToTarget());
}

TEST_F(SshRouteTest, TrustedKeysOfEveryHopAreRecordedInTurn) {
    startChain();
    SshSession session;
    // The probe accepts each unknown key, so both keys are offered and then recorded.
    SessionProbe probe(&session, /*trustFirstContact=*/true);
    session.start(chainParams());
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    ASSERT_EQ(probe.hostKeys.size(), 2u);
    // Keys are asked about in route order, so each hop is verified before the next one is opened
    // through it.
    EXPECT_EQ(probe.hostKeys[0].port, m_jump->port()); // the hop first, then the target
    EXPECT_EQ(probe.hostKeys[1].port, m_target->port());
    const QString recorded = readTextFile(corvaneKnownHostsPath());
    // Non-default ports are stored in the bracketed "[host]:port" form, and each server appears
    // under its own port.
    EXPECT_TRUE(recorded.contains(QStringLiteral("[127.0.0.1]:%1").arg(m_jump->port())));
    EXPECT_TRUE(recorded.contains(QStringLiteral("[127.0.0.1]:%1").arg(m_target->port())));
}

TEST_F(SshRouteTest, JumpHostWithBadCredentialsNamesTheHop) {
    startChain();
    recordHostKey(*m_jump);
    recordHostKey(*m_target);
    SshConnectParams p = chainParams();
    const QString stranger = m_keys.filePath(QStringLiteral("stranger"));
    generateKeyPair(stranger, QStringLiteral("ed25519"));
    // Only the hop gets the unauthorized key. The target's identities are unchanged, so any
    // failure must come from the jump host.
    p.jumpHosts[0].identities = parsePrivateKeys(readTextFile(stranger), std::nullopt);

    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForFailure());
    // An authentication failure at the hop carries the same "Jump host" prefix.
    EXPECT_EQ(
        probe.error,
        QStringLiteral("Jump host 127.0.0.1:%1: All authentication methods failed").arg(m_jump->port()));
    // No "authenticated" event is raised, because the target's authentication never happens.
    EXPECT_FALSE(probe.events.contains("authenticated"));
}

TEST_F(SshRouteTest, UnreachableDestinationOfTheLastHopNamesIt) {
    m_jump = startServer(QStringLiteral("DEBUG1"));
    ASSERT_TRUE(m_jump);
    recordHostKey(*m_jump);
    // The destination is the jump server's own address, with its port replaced by a free one
    // below.
    SshConnectParams p = params(*m_jump);
    p.port = freeLocalPort(); // nothing listens there
    // The single hop is the working jump host, so only the last step fails.
    p.jumpHosts.push_back(params(*m_jump));

    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForFailure());
    // startsWith is used because the failure text may go on after the host and port it names.
    EXPECT_TRUE(probe.error.startsWith(QStringLiteral("Jump host 127.0.0.1:%1: Could not open a channel to "
                                                      "127.0.0.1:%2")
                                           .arg(m_jump->port())
                                           .arg(p.port)))
        << probe.error.toStdString();
    // The refused channel is let go without a close for it: the server never knew it, and
    // a close naming it would be answered by dropping the whole jump connection.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Waiting for either line shows that the jump connection has ended after the failure.
            return m_jump->log().contains(QStringLiteral("Connection closed by")) ||
                   m_jump->log().contains(QStringLiteral("Disconnect"));
        },
        kSshWaitMs))
        << m_jump->log().toStdString();
    // sshd logs "nonexistent channel" when a peer names a channel it does not know, and this must
    // not happen here.
    EXPECT_FALSE(m_jump->log().contains(QStringLiteral("nonexistent channel")))
        << m_jump->log().toStdString();
}

TEST_F(SshRouteTest, ProxyCommandWithNetcatLogsIn) {
    m_target = startServer();
    ASSERT_TRUE(m_target);
    recordHostKey(*m_target);
    SshConnectParams p = params(*m_target);
    // With nc as the proxy, %h and %p become the target's address, and nc carries the SSH stream
    // over its standard input and output.
    p.proxyCommand = QStringLiteral("nc %h %p");

    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    // A shell reached through nc runs commands like a direct connection.
    EXPECT_TRUE(probe.run("echo proxied-$((2*21))", "proxied-42"));
    // sshd saw a local client, not the test's own socket: nc made the TCP connection.
    EXPECT_TRUE(m_target->log().contains("Accepted publickey"));
}

TEST_F(SshRouteTest, ProxyCommandErrorOutputIsInTheFailure) {
    // No server is started, because the proxy command fails on its own before any SSH exchange.
    SshConnectParams p;
    p.host = QStringLiteral("db.internal");
    p.port = 2200;
    p.username = QStringLiteral("alice");
    // The command writes two lines to stderr, one of them with an ESC sequence, and then exits
    // with status 3.
    p.proxyCommand =
        QStringLiteral("echo \"no route to %h:%p for %r\" >&2; printf '\\033[31mbye\\n' >&2; exit 3");

    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForFailure());
    // Stderr is appended as "(proxy command: ...)" in the same one-line form as plainOneLine, and
    // the %h, %p and %r inside the echo are already substituted.
    EXPECT_TRUE(probe.error.endsWith(
        QStringLiteral("(proxy command: no route to db.internal:2200 for alice / [31mbye)")))
        << probe.error.toStdString();
}

// A real proxy command: a host that would be an option or a glob of nc never reaches a shell
// (nothing runs, not even the command's first step); a plain one logs in through it.
TEST_F(SshRouteTest, ProxyCommandRunsOnlyWithPlainHostNames) {
    m_target = startServer();
    ASSERT_TRUE(m_target);
    recordHostKey(*m_target);
    // The proxy command creates this marker file as its first step, so the file's existence shows
    // that the command ran.
    const QString marker = m_keys.filePath(QStringLiteral("proxy-ran"));
    const struct {
        QString host;
        bool logsIn;
    } cases[] = {
        {QStringLiteral("-lvp"), false},
        {QStringLiteral("127.0.0.[1]"), false},
        {QStringLiteral("[127.0.0.1]"), false},
        {m_target->host(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        // The marker is removed before each case so that one case cannot leave evidence for the
        // next.
        QFile::remove(marker);
        SshConnectParams p = params(*m_target);
        p.host = c.host;
        // A timeout is set explicitly for each attempt, both the one that should connect and the
        // ones that should be refused.
        p.connectTimeoutMs = 10000;
        // The shell touches the marker first and only then becomes nc, so a refused host must stop
        // the command before it starts at all.
        p.proxyCommand = QStringLiteral("touch '%1'; exec nc %h %p").arg(marker);
        SshSession session;
        SessionProbe probe(&session);
        session.start(p);
        if (c.logsIn) {
            ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
            EXPECT_TRUE(QFileInfo::exists(marker));
            continue;
        }
        // Refused hosts fail before launch with a message that names the host.
        ASSERT_TRUE(probe.waitForFailure());
        EXPECT_TRUE(probe.error.startsWith(
            QStringLiteral("The host name \"%1\" cannot be put into the proxy command").arg(c.host)))
            << probe.error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(marker)) << "the proxy command ran";
    }
}

TEST_F(SshRouteTest, ProxyProcessEndsWithTheSession) {
    m_target = startServer();
    ASSERT_TRUE(m_target);
    recordHostKey(*m_target);
    const QString pidFile = m_keys.filePath(QStringLiteral("proxy.pid"));
    SshConnectParams p = params(*m_target);
    // The shell records its pid and becomes nc (exec), so the pid is the proxy's.
    p.proxyCommand = QStringLiteral("echo $$ > '%1'; exec nc %h %p").arg(pidFile);

    // A unique_ptr lets the test choose the moment the session is destroyed.
    auto session = std::make_unique<SshSession>();
    SessionProbe probe(session.get());
    session->start(p);
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    // The pid written by the shell is nc's pid, because exec keeps the same process.
    const pid_t pid = pid_t(readTextFile(pidFile).trimmed().toInt());
    ASSERT_GT(pid, 0);
    // Signal 0 only checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0); // running

    // Destroying the session is the only thing that ends the proxy in this test.
    session.reset();
    ASSERT_TRUE(waitForAllConnectionsGone());
    // Ended and reaped: not even a zombie is left.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

} // namespace
} // namespace corvane::test
