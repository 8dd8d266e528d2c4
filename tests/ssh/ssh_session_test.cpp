// The SSH session against a real OpenSSH sshd on 127.0.0.1.
#include "ssh/known_hosts.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_session.h"
#include "ssh_test_helpers.h"
#include "support/qt_printers.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace corvane::test {
namespace {

class SshSessionTest : public ::testing::Test {
protected:
    // The .ssh folder under the temp home must exist for the known_hosts and user key files.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(m_home.path() + "/.ssh")); }
    // Each test must end with every connection released, including sessions that closed on their
    // own.
    void TearDown() override { EXPECT_TRUE(waitForAllConnectionsGone()); }

    // Starts sshd with `options` and a fresh Ed25519 client key authorized.
    void startServer(SshdOptions options = {}) {
        // A second call replaces the server, and the old fixture is destroyed, as the start-up
        // files test does on each loop turn.
        m_sshd = std::make_unique<SshdFixture>(std::move(options));
        generateKeyPair(keyPath(), QStringLiteral("ed25519"));
        // The freshly generated default key is authorized on each server started here.
        m_sshd->authorizeKeyFile(keyPath() + ".pub");
        // The error string is printed when sshd fails to start.
        ASSERT_TRUE(m_sshd->start()) << m_sshd->errorString().toStdString();
    }
    QString keyPath() const { return m_keys.filePath(QStringLiteral("id")); }

    // The file is overwritten rather than appended, so it holds exactly this server's line and
    // stale keys from a replaced server cannot linger.
    void recordHostKey() {
        QDir().mkpath(QFileInfo(corvaneKnownHostsPath()).absolutePath());
        writeTextFile(corvaneKnownHostsPath(), m_sshd->knownHostsLine() + "\n");
    }

    // An empty key path means the default test key. Any other path is parsed instead, with no
    // passphrase.
    SshConnectParams params(const QString& key = {}) const {
        SshConnectParams p;
        p.host = m_sshd->host();
        p.port = m_sshd->port();
        p.username = m_sshd->user();
        p.identities = parsePrivateKeys(readTextFile(key.isEmpty() ? keyPath() : key), std::nullopt);
        return p;
    }

    TempHome m_home;
    QTemporaryDir m_keys;
    std::unique_ptr<SshdFixture> m_sshd;
};

// ---- key authentication --------------------------------------------------------------------

struct KeyAuthCase {
    const char* name;
    const char* type;
    // When true, generateKeyPair writes the key in PEM form instead of its default format.
    bool pem;
    // nullptr means the key is not encrypted. In that case no passphrase is given to generation or
    // parsing.
    const char* passphrase;
    bool pkcs8 = false; // made by openssl instead of ssh-keygen
};

// Each KeyAuthCase runs the same login test on the shared fixture.
class KeyAuthentication : public SshSessionTest, public ::testing::WithParamInterface<KeyAuthCase> {};

TEST_P(KeyAuthentication, LogsInAndRunsTheShell) {
    const KeyAuthCase& c = GetParam();
    startServer();
    const QString path = m_keys.filePath(QStringLiteral("user_key"));
    // A key without a passphrase is generated with an empty QString.
    const QString passphraseText = c.passphrase ? QString::fromUtf8(c.passphrase) : QString();
    if (c.pkcs8)
        generatePkcs8KeyPair(path, QString::fromLatin1(c.type), passphraseText);
    else
        generateKeyPair(path, QString::fromLatin1(c.type), passphraseText, c.pem);
    // The fixture's default key stays authorized, but the identities below contain only this
    // case's key.
    m_sshd->authorizeKeyFile(path + ".pub");
    recordHostKey();

    SshConnectParams p = params();
    // std::nullopt, not an empty string, marks the key as unencrypted when it is parsed.
    std::optional<QString> passphrase;
    if (c.passphrase)
        passphrase = QString::fromUtf8(c.passphrase);
    // The identities are replaced, so only this key format can authenticate.
    p.identities = parsePrivateKeys(readTextFile(path), passphrase);

    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString() << "\n" << m_sshd->log().toStdString();
    // The host key was recorded in advance, so no "hostKey" event comes before authentication.
    EXPECT_EQ(probe.events, (QStringList{"authenticated", "shellOpened"}));
    EXPECT_TRUE(probe.run("echo corvane-$((6*7))", "corvane-42"));
    EXPECT_TRUE(m_sshd->log().contains(QStringLiteral("Accepted publickey")));
}

// The case's name field becomes the test-name suffix, for example
// Keys/KeyAuthentication.LogsInAndRunsTheShell/RsaPkcs8.
INSTANTIATE_TEST_SUITE_P(Keys, KeyAuthentication,
                         ::testing::Values(KeyAuthCase{"Ed25519", "ed25519", false, nullptr},
                                           KeyAuthCase{"RsaPkcs1", "rsa", true, nullptr},
                                           KeyAuthCase{"EcdsaSec1", "ecdsa", true, nullptr},
                                           KeyAuthCase{"EncryptedEd25519", "ed25519", false, "open sesame"},
                                           KeyAuthCase{"EncryptedRsaPkcs1", "rsa", true, "open sesame"},
                                           KeyAuthCase{"RsaPkcs8", "rsa", false, nullptr, true},
                                           KeyAuthCase{"EncryptedEcdsaPkcs8", "ecdsa", false, "open sesame",
                                                       true}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- ciphers -------------------------------------------------------------------------------

struct CipherCase {
    const char* name;
    // This value is appended as a "Ciphers" line to the server's configuration.
    const char* serverCiphers; // sshd's Ciphers line; nullptr keeps its own default list
    // This cipher must show up in the server's log for both directions.
    const char* chosen;        // what the connection must settle on
};

class Ciphers : public SshSessionTest, public ::testing::WithParamInterface<CipherCase> {};

// AES-GCM is chosen when the server offers it, and a server without it is still reached.
TEST_P(Ciphers, TheSessionSettlesOnTheExpectedCipherAndWorks) {
    const CipherCase& c = GetParam();
    SshdOptions options;
    options.logLevel = QStringLiteral("DEBUG1"); // logs "kex: client->server cipher: ..."
    // The case's cipher list is added to the sshd config only when one is given.
    if (c.serverCiphers != nullptr)
        options.extraConfig << QStringLiteral("Ciphers ") + QString::fromLatin1(c.serverCiphers);
    startServer(options);
    recordHostKey();

    SshSession session;
    SessionProbe probe(&session);
    session.start(params());
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString() << "\n" << m_sshd->log().toStdString();
    EXPECT_TRUE(probe.run("echo corvane-$((6*7))", "corvane-42"));
    const QString chosen = QString::fromLatin1(c.chosen);
    // Both directions must use the same cipher.
    EXPECT_TRUE(m_sshd->log().contains(QStringLiteral("client->server cipher: ") + chosen))
        << m_sshd->log().toStdString();
    EXPECT_TRUE(m_sshd->log().contains(QStringLiteral("server->client cipher: ") + chosen));
}

// SSH picks the first cipher on the client's list that the server also offers. So the client ranks
// AES-GCM above chacha20-poly1305 even when the server lists chacha first, and it falls back to
// chacha or CTR when those are all the server has.
INSTANTIATE_TEST_SUITE_P(Negotiation, Ciphers,
                         ::testing::Values(CipherCase{"ServerDefault", nullptr, "aes128-gcm@openssh.com"},
                                           CipherCase{"ServerPrefersChacha",
                                                      "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com",
                                                      "aes256-gcm@openssh.com"},
                                           CipherCase{"ChachaOnly", "chacha20-poly1305@openssh.com",
                                                      "chacha20-poly1305@openssh.com"},
                                           CipherCase{"CtrOnly", "aes192-ctr", "aes192-ctr"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SshSessionTest, EveryKeyIsTriedInOrderUntilOneIsAccepted) {
    startServer();
    recordHostKey();
    const QString stranger = m_keys.filePath(QStringLiteral("stranger"));
    generateKeyPair(stranger, QStringLiteral("ed25519"));
    SshConnectParams p = params();
    // The unauthorized key first, the authorized one second (as two keys of one file would be).
    auto keys = parsePrivateKeys(readTextFile(stranger) + readTextFile(keyPath()), std::nullopt);
    // Concatenated key texts parse into two identities, kept in file order.
    ASSERT_EQ(keys.size(), 2u);
    // Only these two keys are offered, and the session must move on from the rejected first key to
    // the second.
    p.identities = keys;

    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    EXPECT_TRUE(probe.run("echo ok-$((1+1))", "ok-2"));
}

TEST_F(SshSessionTest, NoAcceptedKeyFailsWithAllMethodsFailed) {
    startServer();
    recordHostKey();
    const QString stranger = m_keys.filePath(QStringLiteral("stranger"));
    generateKeyPair(stranger, QStringLiteral("ed25519"));

    SshSession session;
    SessionProbe probe(&session);
    // Only the unauthorized key is offered, so authentication cannot succeed.
    session.start(params(stranger));
    ASSERT_TRUE(probe.waitForFailure());
    // The error is exactly this text, with no host or port added.
    EXPECT_EQ(probe.error, QStringLiteral("All authentication methods failed"));
    EXPECT_FALSE(probe.events.contains("authenticated"));
}

// ---- host keys -----------------------------------------------------------------------------

TEST_F(SshSessionTest, FirstContactAsksAndTrustRecordsTheKey) {
    startServer();
    // No file exists before the test, so the first contact really is unknown.
    ASSERT_FALSE(QFile::exists(corvaneKnownHostsPath()));
    {
        SshSession session;
        SessionProbe probe(&session, /*trust*/ true);
        session.start(params());
        ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
        // The host key question comes before authentication.
        EXPECT_EQ(probe.events, (QStringList{"hostKey", "authenticated", "shellOpened"}));
        ASSERT_EQ(probe.hostKeys.size(), 1u);
        const HostKeyInfo& info = probe.hostKeys.front();
        EXPECT_EQ(info.host, m_sshd->host());
        EXPECT_EQ(info.port, m_sshd->port());
        EXPECT_EQ(info.keyType, QStringLiteral("ED25519"));
        EXPECT_EQ(info.algorithm, QStringLiteral("ssh-ed25519"));
        // An Ed25519 key is reported as 256 bits.
        EXPECT_EQ(info.bits, 256);
        EXPECT_EQ(info.fingerprint, m_sshd->hostKeyFingerprint());
        // The fingerprint uses the SHA256 form, the same one the fixture reports.
        EXPECT_TRUE(info.fingerprint.startsWith(QStringLiteral("SHA256:")));
    }
    // Trusting writes exactly one line, identical to the line the fixture would produce.
    EXPECT_EQ(readTextFile(corvaneKnownHostsPath()).trimmed(), m_sshd->knownHostsLine());

    // The recorded key is trusted from now on: no question.
    SshSession again;
    SessionProbe probe(&again);
    again.start(params());
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    // On the second connection the recorded key answers the question, so no "hostKey" event is
    // raised.
    EXPECT_EQ(probe.events, (QStringList{"authenticated", "shellOpened"}));
}

TEST_F(SshSessionTest, FirstContactCancelledFailsAndRecordsNothing) {
    startServer();
    SshSession session;
    SessionProbe probe(&session, /*trust*/ false);
    session.start(params());
    ASSERT_TRUE(probe.waitForFailure());
    // Refusing ends the session right after the question, before any authentication.
    EXPECT_EQ(probe.events, (QStringList{"hostKey", "failed"}));
    EXPECT_TRUE(probe.error.startsWith(QStringLiteral("Host key not trusted")));
    // The refusal message carries the fingerprint and the port, so the user can check the key.
    EXPECT_TRUE(probe.error.contains(m_sshd->hostKeyFingerprint()));
    EXPECT_TRUE(probe.error.contains(QString::number(m_sshd->port())));
    // Nothing is written when trust is refused.
    EXPECT_TRUE(readTextFile(corvaneKnownHostsPath()).isEmpty());
}

TEST_F(SshSessionTest, ChangedHostKeyIsRefusedNamingHostPortAndFingerprint) {
    startServer();
    recordHostKey();
    const QString recorded = readTextFile(corvaneKnownHostsPath());
    // The server keeps its address but presents a new host key after the restart.
    m_sshd->replaceHostKey();
    ASSERT_TRUE(m_sshd->restart()) << m_sshd->errorString().toStdString();

    SshSession session;
    SessionProbe probe(&session);
    session.start(params());
    ASSERT_TRUE(probe.waitForFailure());
    // A changed key fails at once and is never offered for trust.
    EXPECT_EQ(probe.events, (QStringList{"failed"}));
    EXPECT_TRUE(probe.error.contains(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(probe.error.contains(QStringLiteral("port %1").arg(m_sshd->port())));
    EXPECT_TRUE(probe.error.contains(m_sshd->hostKeyFingerprint())) << probe.error.toStdString();
    // The recorded line is left exactly as it was, so the old key is not overwritten.
    EXPECT_EQ(readTextFile(corvaneKnownHostsPath()), recorded);
}

TEST_F(SshSessionTest, DamagedKnownHostsLinesDoNotHideAChangedKey) {
    startServer();
    QDir().mkpath(QFileInfo(corvaneKnownHostsPath()).absolutePath());
    // Damaged lines naming the same host: a key that is not base64, a host without a key.
    const QString hostField = m_sshd->knownHostsLine().section(' ', 0, 0);
    // Two unusable lines come before the real entry for the same host.
    writeTextFile(corvaneKnownHostsPath(), hostField + " ssh-ed25519 AAAA!!!not-base64\n" + hostField + "\n" +
                                               m_sshd->knownHostsLine() + "\n");
    m_sshd->replaceHostKey();
    ASSERT_TRUE(m_sshd->restart()) << m_sshd->errorString().toStdString();

    SshSession session;
    // Trust would be granted if it were asked for, so any failure here comes from the mismatch
    // with the valid line.
    SessionProbe probe(&session, /*trust*/ true);
    session.start(params());
    ASSERT_TRUE(probe.waitForFailure());
    EXPECT_EQ(probe.events, (QStringList{"failed"}));
    EXPECT_TRUE(probe.error.contains(QStringLiteral("differs from the key recorded")))
        << probe.error.toStdString();
}

TEST_F(SshSessionTest, RevokedHostKeyIsRefusedFromEitherFile) {
    startServer();
    // "@revoked" with "*" applies to every host, and section(' ', 1) keeps the key type and key
    // data without the host field.
    const QString revoked = QStringLiteral("@revoked * ") + m_sshd->knownHostsLine().section(' ', 1) + "\n";
    struct Case {
        const char* name;
        QString revokingFile;
        bool alsoRecorded;
    };
    // The revocation appears in the program's own file in the first case and in the user's
    // known_hosts file in the second.
    for (const Case& c : {Case{"ours, also recorded", corvaneKnownHostsPath(), true},
                          Case{"the user's, nothing recorded", userKnownHostsPath(), false}}) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(QFileInfo(corvaneKnownHostsPath()).absolutePath());
        // Both files are removed on each pass so that the first case's revocation cannot affect
        // the second.
        QFile::remove(corvaneKnownHostsPath());
        QFile::remove(userKnownHostsPath());
        if (c.alsoRecorded)
            recordHostKey();
        // The revocation is appended, so in the first case it follows a valid recorded line for
        // the same key.
        appendTextFile(c.revokingFile, revoked);

        SshSession session;
        SessionProbe probe(&session, /*trust*/ true);
        session.start(params());
        ASSERT_TRUE(probe.waitForFailure());
        EXPECT_EQ(probe.events, (QStringList{"failed"})); // never offered for trust
        // The error names the file that holds the revocation.
        EXPECT_TRUE(probe.error.contains(QStringLiteral("is marked as revoked in ") + c.revokingFile))
            << probe.error.toStdString();
        EXPECT_TRUE(probe.error.contains(m_sshd->hostKeyFingerprint()));
    }
}

TEST_F(SshSessionTest, KeysInTheUsersOwnKnownHostsCountAsRecordedAndStayUntouched) {
    startServer();
    const QString userFile = userKnownHostsPath();
    // The user's known_hosts file resolves inside the temp home, so the test never touches the
    // real account's file.
    EXPECT_TRUE(userFile.startsWith(m_home.path()));
    for (bool hashed : {false, true}) {
        SCOPED_TRACE(hashed ? "hashed" : "plain");
        // A comment line before the entry must survive unchanged.
        writeTextFile(userFile, QStringLiteral("# mine\n") + m_sshd->knownHostsLine() + "\n");
        if (hashed) {
            // ssh-keygen -H rewrites the host names in hashed form, which begins with "|1|".
            runSshKeygen({"-H", "-f", userFile});
            ASSERT_TRUE(readTextFile(userFile).contains(QStringLiteral("|1|")));
        }
        const QString before = readTextFile(userFile);

        SshSession session;
        SessionProbe probe(&session);
        session.start(params());
        ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
        // The hashed or plain entry counts as known, so no question is asked.
        EXPECT_FALSE(probe.events.contains("hostKey"));
        EXPECT_EQ(readTextFile(userFile), before);
        // Nothing is copied into the program's own known_hosts file.
        EXPECT_FALSE(QFile::exists(corvaneKnownHostsPath()));
    }
}

// ---- the shell channel ---------------------------------------------------------------------

TEST_F(SshSessionTest, EnvironmentIsSentWhenTheServerAcceptsIt) {
    startServer();
    recordHostKey();
    SshConnectParams p = params();
    // A value containing a space must arrive intact.
    p.environment = {{"CORVANE_A", "one"}, {"CORVANE_B", "two words"}};

    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    EXPECT_FALSE(probe.events.contains("environmentRefused"));
    EXPECT_TRUE(probe.run("echo \"[${CORVANE_A}|${CORVANE_B}]\"", "[one|two words]"));
}

TEST_F(SshSessionTest, RefusedEnvironmentIsReportedAndTheShellOpensWithoutIt) {
    SshdOptions options;
    // With acceptEnv empty the server accepts no variables, so the request is refused.
    options.acceptEnv = {};
    startServer(options);
    recordHostKey();
    SshConnectParams p = params();
    p.environment = {{"CORVANE_A", "one"}, {"CORVANE_B", "two"}};

    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    // The refusal is reported between authentication and the shell, and the shell still opens.
    EXPECT_EQ(probe.events, (QStringList{"authenticated", "environmentRefused", "shellOpened"}));
    // Only the first variable, CORVANE_A, is named.
    EXPECT_EQ(probe.envError, QStringLiteral("Failed to set environment variable: CORVANE_A"));
    // Both variables are empty in the remote shell.
    EXPECT_TRUE(probe.run("echo \"[${CORVANE_A}|${CORVANE_B}]\"", "[|]"));
}

TEST_F(SshSessionTest, NoEnvironmentMeansNoRequestAndNoRefusal) {
    SshdOptions options;
    options.acceptEnv = {};
    startServer(options);
    recordHostKey();
    SshSession session;
    SessionProbe probe(&session);
    session.start(params());
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    // No variables means no request is sent, so no "environmentRefused" event appears even though
    // the server would refuse one.
    EXPECT_EQ(probe.events, (QStringList{"authenticated", "shellOpened"}));
}

TEST_F(SshSessionTest, RefusedPtyClosesTheChannelAndFails) {
    SshdOptions options;
    // The server refuses pseudo-terminals, so the pty request fails after authentication.
    options.permitTty = false;
    startServer(options);
    recordHostKey();
    SshSession session;
    SessionProbe probe(&session);
    session.start(params());
    ASSERT_TRUE(probe.waitForFailure());
    EXPECT_EQ(probe.events, (QStringList{"authenticated", "failed"}));
    EXPECT_EQ(probe.error, QStringLiteral("Failed to start pty"));
}

TEST_F(SshSessionTest, ResizeReachesTheRemoteTerminal) {
    startServer();
    recordHostKey();
    SshConnectParams p = params();
    p.columns = 91;
    p.rows = 27;
    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    // stty size prints rows and then columns, so the 91x27 request shows up as "27 91".
    EXPECT_TRUE(probe.run("stty size", "27 91"));
    EXPECT_TRUE(probe.run("echo $TERM", "xterm-256color"));
    // The first two arguments are columns and rows, so this becomes "33 120" in stty.
    session.resize(120, 33, 0, 0);
    EXPECT_TRUE(probe.run("stty size", "33 120"));
}

// The test server's logins get a HOME of their own, so the account's start-up files (version
// managers, prompts: seconds per login on a busy machine) never run, unless a test asks for
// them; the shell starts in the account's home folder either way.
TEST_F(SshSessionTest, TestServerLoginsRunTheAccountsStartupFilesOnlyWhenAsked) {
    const passwd* account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    // The account's home folder from the password database is the expected working directory in
    // both cases.
    const QByteArray accountHome = QByteArray(account->pw_dir);
    for (const bool accountStartupFiles : {false, true}) {
        SshdOptions options;
        options.accountStartupFiles = accountStartupFiles;
        // Each pass starts a new server with or without the account's start-up files.
        startServer(options);
        recordHostKey();
        SshSession session;
        SessionProbe probe(&session);
        session.start(params());
        ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
        // HOME is the account's home only when start-up files are asked for. Otherwise it is the
        // fixture's session home.
        const QByteArray home = accountStartupFiles ? accountHome : m_sshd->sessionHome().toUtf8();
        // The trailing CR LF ties the match to the output line, because the echoed command
        // contains "$HOME" and not the path.
        EXPECT_TRUE(probe.run("echo \"[home:$HOME]\"", "[home:" + home + "]\r\n"))
            << probe.output.toStdString();
        // The working directory is the account home in both cases.
        EXPECT_TRUE(probe.run("echo \"[pwd:$PWD]\"", "[pwd:" + accountHome + "]\r\n"))
            << probe.output.toStdString();
        // The session must be closed and every connection released before the next pass replaces
        // the server.
        session.close();
        ASSERT_TRUE(waitForAllConnectionsGone());
    }
}

TEST_F(SshSessionTest, RemoteShellExitEndsTheChannelWithItsStatus) {
    startServer();
    recordHostKey();
    SshSession session;
    SessionProbe probe(&session);
    session.start(params());
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    // The shell exits with status 7, which must come back as the exit status.
    session.write("exit 7\n");
    ASSERT_TRUE(probe.waitForEvent("shellEnded"));
    EXPECT_EQ(probe.exitStatus, 7);
    // The end is reported exactly once.
    EXPECT_EQ(probe.events.count("shellEnded"), 1);
    // Writing to the ended shell is silently dropped.
    session.write("echo late\n");
    // A resize after the end must also be ignored without an error.
    session.resize(100, 40, 0, 0);
    // A round trip through the worker shows that the late write and resize have been handled.
    ASSERT_TRUE(roundTripThroughWorker(session));
    // The dropped calls raise no failure.
    EXPECT_FALSE(probe.events.contains("failed"));
}

TEST_F(SshSessionTest, ShellStandardErrorReachesTheOutputThroughThePty) {
    startServer();
    recordHostKey();
    SshConnectParams p = params();
    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForShell());
    // With a pty the server sends the shell's standard error through the terminal.
    EXPECT_TRUE(probe.run("echo to-stderr-$((2*3)) >&2", "to-stderr-6"));
}

TEST_F(SshSessionTest, ServerGoingAwayEndsTheShell) {
    startServer();
    recordHostKey();
    SshSession session;
    SessionProbe probe(&session);
    session.start(params());
    ASSERT_TRUE(probe.waitForShell());
    // Kill this session's server process (the shell's parent) from inside the shell.
    session.write("kill -9 $PPID\n");
    ASSERT_TRUE(probe.waitForEvent("shellEnded"));
    // The server going away is reported as the shell ending, not as a failure.
    EXPECT_FALSE(probe.events.contains("failed"));
}

TEST_F(SshSessionTest, KeepAlivesGoOutOnceAuthenticatedWithoutDisturbingTheShell) {
    SshdOptions options;
    options.logLevel = QStringLiteral("DEBUG1");
    startServer(options);
    recordHostKey();
    SshConnectParams p = params();
    // A 100 ms interval lets several keep-alives arrive within the wait.
    p.keepAliveIntervalMs = 100; // the product's period is 10 s; shortened to see several
    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForShell());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_sshd->log().count(QStringLiteral("keepalive@openssh.com")) >= 3; }, kSshWaitMs));
    // The shell still answers after the keep-alives.
    EXPECT_TRUE(probe.run("echo alive-$((4*4))", "alive-16"));
    EXPECT_FALSE(probe.events.contains("shellEnded"));
}

TEST_F(SshSessionTest, KeepAliveDefaultsToTenSeconds) {
    // A default-constructed SshConnectParams uses 10 000 ms.
    EXPECT_EQ(SshConnectParams{}.keepAliveIntervalMs, 10'000);
}

TEST_F(SshSessionTest, LargeOutputArrivesCompleteAndInOrder) {
    startServer();
    recordHostKey();
    SshSession session;
    SessionProbe probe(&session);
    session.start(params());
    ASSERT_TRUE(probe.waitForShell());
    // The wait is raised to 120000 ms for a million lines of output.
    ASSERT_TRUE(probe.run("echo start-$((2+2)); seq 1 1000000; echo end-$((5+5))", "end-10", 120000));
    // The echoed command holds "start-$((2+2))", so the first "start-4\r\n" is the output. 9 is
    // the length of that marker.
    const qsizetype start = probe.output.indexOf("start-4\r\n");
    // "end-10" likewise appears only in the output, never in the echoed command.
    const qsizetype end = probe.output.indexOf("end-10");
    ASSERT_GE(start, 0);
    // Only the numbers between the two markers are split into lines.
    const QList<QByteArray> lines = probe.output.mid(start + 9, end - start - 9).split('\n');
    qint64 expected = 1;
    for (const QByteArray& line : lines) {
        // Trimming removes the CR that the pty adds before each LF.
        const QByteArray text = line.trimmed();
        if (text.isEmpty() || text.startsWith("end-"))
            continue;
        // Each number must follow the one before it, so any loss or reordering fails at the first
        // bad line.
        ASSERT_EQ(text.toLongLong(), expected) << "line " << expected;
        ++expected;
    }
    EXPECT_EQ(expected, 1000001);
}

TEST_F(SshSessionTest, SessionsRunSideBySide) {
    startServer();
    recordHostKey();
    SshSession first, second;
    SessionProbe one(&first), two(&second);
    first.start(params());
    // Both sessions connect to the same server at the same time.
    second.start(params());
    ASSERT_TRUE(one.waitForShell());
    ASSERT_TRUE(two.waitForShell());
    first.write("for i in 1 2 3; do echo first-$((i*100)); sleep 0.1; done\n");
    second.write("for i in 1 2 3; do echo second-$((i*100)); sleep 0.1; done\n");
    // The arithmetic appears only in the commands, so "first-300" can come only from the output.
    EXPECT_TRUE(one.waitForOutput("first-300"));
    EXPECT_TRUE(two.waitForOutput("second-300"));
    // Neither session's output contains text from the other.
    EXPECT_FALSE(one.output.contains("second-"));
    EXPECT_FALSE(two.output.contains("first-"));
}

TEST_F(SshSessionTest, ConnectionRefusedFails) {
    SshConnectParams p;
    p.host = QStringLiteral("127.0.0.1");
    // Nothing listens on this port, so the TCP connection is refused.
    p.port = freeLocalPort();
    p.username = QStringLiteral("nobody");
    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForFailure());
    // The wording comes from the operating system's error text, so the check is a case-insensitive
    // substring match.
    EXPECT_TRUE(probe.error.contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << probe.error.toStdString();
}

TEST_F(SshSessionTest, CloseAfterShellOpenDeliversNothingMore) {
    startServer();
    recordHostKey();
    SshSession session;
    SessionProbe probe(&session);
    session.start(params());
    ASSERT_TRUE(probe.waitForShell());
    // The loop keeps output flowing until the session is closed.
    session.write("while true; do echo tick; sleep 0.01; done\n");
    ASSERT_TRUE(probe.waitForOutput("tick\r\ntick"));
    session.close();
    // The events and output are taken as a snapshot immediately after close.
    const QStringList events = probe.events;
    const QByteArray output = probe.output;
    // Once every connection is gone, the worker can send nothing more.
    ASSERT_TRUE(waitForAllConnectionsGone());
    // The worker has ended: whatever it sent before is queued here already.
    ASSERT_TRUE(handlePostedEvents());
    EXPECT_EQ(probe.events, events);
    EXPECT_EQ(probe.output, output);
}

// Asks the worker, without handling any event on this thread (so nothing is acknowledged),
// until the connection has paused reading; false when it did not within kSshWaitMs.
bool waitUntilReadingPaused(SshSession& session) {
    // Answers is shared with the worker callback through shared_ptr, because a callback may still
    // run after this function returns at the deadline.
    struct Answers {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
        bool paused = false;
    };
    auto answers = std::make_shared<Answers>();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSshWaitMs);
    bool paused = false;
    while (!paused && std::chrono::steady_clock::now() < deadline) {
        // The lock is held while the request is posted. The callback cannot update the answer
        // until wait_until releases the lock, so its notification cannot be missed.
        std::unique_lock lock(answers->mutex);
        // Comparing against the current count lets the wait tell a fresh answer from an earlier
        // one.
        const int asked = answers->count;
        // The callback runs on the connection's worker and reads the pause state there.
        session.runOnConnection([answers](SshConnection& connection) {
            std::lock_guard guard(answers->mutex);
            answers->paused = connection.readingPaused();
            ++answers->count;
            answers->changed.notify_all();
        });
        // The wait ends when a new answer arrives or the overall deadline passes, and it never
        // waits past kSshWaitMs.
        answers->changed.wait_until(lock, deadline, [&] { return answers->count > asked; });
        paused = answers->paused;
    }
    return paused;
}

// Closing while the output waits for a view that does not keep up (reading paused) releases
// the whole connection; the leak checker of the sanitizer build sees anything left behind.
TEST_F(SshSessionTest, CloseWhileReadingIsPausedReleasesEverything) {
    startServer();
    recordHostKey();
    auto session = std::make_unique<SshSession>();
    SessionProbe probe(session.get());
    session->start(params());
    ASSERT_TRUE(probe.waitForShell());
    // About 40 MB of output is more than can be handled without acknowledgement, so reading
    // pauses.
    session->write("head -c 40000000 /dev/zero | tr '\\0' x\n");

    // This thread handles no events from here on, so nothing is acknowledged.
    const bool paused = waitUntilReadingPaused(*session);
    ASSERT_TRUE(paused);
    // The session is destroyed while reading is still paused.
    session.reset();
    // All connections must be released even though output was still pending.
    EXPECT_TRUE(waitForAllConnectionsGone());
}

// Reading paused for a view that fell behind starts again as soon as the view has caught up,
// however its acknowledgements are cut: no keep-alive or key press has to come along first.
TEST_F(SshSessionTest, PausedReadingResumesOnceTheViewCatchesUp) {
    startServer();
    recordHostKey();
    SshSession session;
    SessionProbe probe(&session);
    SshConnectParams p = params();
    // The interval is one day, so no keep-alive can wake the connection during the test.
    p.keepAliveIntervalMs = 24 * 60 * 60 * 1000; // no keep-alive round wakes the connection
    session.start(p);
    ASSERT_TRUE(probe.waitForShell());
    // stty -echo stops the shell from echoing the commands that follow, so later output is only
    // their results.
    ASSERT_TRUE(probe.run("stty -echo; echo quiet-$((2*3))", "quiet-6"));
    // Output is searched only from here, so earlier text cannot satisfy the wait.
    const qsizetype from = probe.output.size();
    // About 16 MB is followed by a marker, and the marker arrives only if reading starts again.
    session.write("head -c 16000000 /dev/zero | tr '\\0' x; echo; echo all-$((6*7))\n");
    // Reading must actually pause before the test lets the view catch up.
    ASSERT_TRUE(waitUntilReadingPaused(session));
    // The output queued here is handled (and acknowledged) piece by piece from now on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe.output.indexOf("all-42", from) >= 0; }, kSshWaitMs))
        << (probe.output.size() - from) << " bytes arrived";
}

} // namespace
} // namespace corvane::test
