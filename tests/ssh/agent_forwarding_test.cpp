// The forwarded agent: a nested ssh run in the remote shell logs back into the same server
// with the keys the session loaded, through the forwarded agent.
#include "ssh/ssh_agent.h"
#include "ssh/ssh_session.h"
#include "ssh_test_helpers.h"
#include "support/qt_printers.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

struct AgentCase {
    const char* name;
    const char* type;
    bool pem;
};

class AgentForwarding : public ::testing::TestWithParam<AgentCase> {
protected:
    void TearDown() override { EXPECT_TRUE(waitForAllConnectionsGone()); }
    TempHome m_home;
    QTemporaryDir m_keys;
};

TEST_P(AgentForwarding, NestedSshLogsInThroughTheForwardedAgent) {
    const AgentCase& c = GetParam();
    SshdFixture sshd;
    const QString key = m_keys.filePath(QStringLiteral("id"));
    generateKeyPair(key, QString::fromLatin1(c.type), {}, c.pem);
    sshd.authorizeKeyFile(key + ".pub");
    ASSERT_TRUE(sshd.start()) << sshd.errorString().toStdString();
    QDir().mkpath(QFileInfo(corvaneKnownHostsPath()).absolutePath());
    writeTextFile(corvaneKnownHostsPath(), sshd.knownHostsLine() + "\n");

    SshConnectParams p;
    p.host = sshd.host();
    p.port = sshd.port();
    p.username = sshd.user();
    p.identities = parsePrivateKeys(readTextFile(key), std::nullopt);
    p.agentForwarding = true;

    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();

    // The agent lists exactly the loaded key.
    EXPECT_TRUE(probe.run("ssh-add -l", keyFingerprint(key).toUtf8())) << probe.output.toStdString();
    // No key file is offered by the nested client: only the agent can log it in.
    const QByteArray nested = QStringLiteral("ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no "
                                             "-o UserKnownHostsFile=/dev/null -o IdentityFile=/nonexistent "
                                             "-p %1 %2@127.0.0.1 'echo nested-$((3*5))'")
                                  .arg(sshd.port())
                                  .arg(sshd.user())
                                  .toUtf8();
    EXPECT_TRUE(probe.run(nested, "nested-15")) << probe.output.toStdString() << sshd.log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Keys, AgentForwarding,
                         ::testing::Values(AgentCase{"Ed25519", "ed25519", false},
                                           AgentCase{"Rsa", "rsa", true}, AgentCase{"Ecdsa", "ecdsa", true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(AgentForwardingServer, ServerThatDisallowsForwardingGivesTheShellNoAgent) {
    TempHome home;
    QTemporaryDir keys;
    SshdOptions options;
    options.allowAgentForwarding = false;
    SshdFixture sshd(options);
    const QString key = keys.filePath(QStringLiteral("id"));
    generateKeyPair(key, QStringLiteral("ed25519"));
    sshd.authorizeKeyFile(key + ".pub");
    ASSERT_TRUE(sshd.start());
    SshConnectParams p;
    p.host = sshd.host();
    p.port = sshd.port();
    p.username = sshd.user();
    p.identities = parsePrivateKeys(readTextFile(key), std::nullopt);
    p.agentForwarding = true;

    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    // The request carries no reply (as OpenSSH's client sends it), so the refusal shows only
    // as a shell without an agent.
    EXPECT_TRUE(probe.run("echo \"[agent:${SSH_AUTH_SOCK}]\"", "[agent:]"));
}

// How much the process may grow while a server floods the agent. AddressSanitizer keeps freed
// memory in quarantine and shadows every allocation, so under it the growth says less; its
// bound still separates replies held within the agent's limit from the hundreds of MiB an
// unbounded queue takes.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kAllowedFloodGrowth = 192LL * 1024 * 1024;
#else
constexpr qint64 kAllowedFloodGrowth = 48LL * 1024 * 1024;
#endif

// The resident memory of this process, in bytes.
qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Programs on the server flood the forwarded agent with requests, each on a connection of its
// own, and never read a reply. The replies waiting for them stay bounded: the agent closes those
// channels (the programs' writes fail), the client's memory does not grow with the flood, and
// the agent still serves a well-behaved client afterwards.
TEST(AgentForwardingServer, ServersThatNeverReadTheRepliesHaveTheirChannelsClosed) {
    TempHome home;
    QTemporaryDir keys;
    SshdFixture sshd;
    const QString key = keys.filePath(QStringLiteral("id"));
    generateKeyPair(key, QStringLiteral("ed25519"));
    sshd.authorizeKeyFile(key + ".pub");
    ASSERT_TRUE(sshd.start()) << sshd.errorString().toStdString();
    QDir().mkpath(QFileInfo(corvaneKnownHostsPath()).absolutePath());
    writeTextFile(corvaneKnownHostsPath(), sshd.knownHostsLine() + "\n");
    // 16 connections, each sending up to 2 MiB of identity requests (5 bytes; each reply is
    // about 75 bytes). Each write waits at most 10 s for the agent to take more.
    const QString flood = keys.filePath(QStringLiteral("flood.py"));
    writeTextFile(flood, QStringLiteral(R"(import os, socket, threading
results = []
held = []
def flood():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(os.environ["SSH_AUTH_SOCK"])
    held.append(s)
    s.settimeout(10)
    chunk = b"\0\0\0\x01\x0b" * 13107
    sent = 0
    try:
        while sent < 2 * 1024 * 1024:
            sent += s.send(chunk)
        results.append("all-sent")
    except (BrokenPipeError, ConnectionResetError):
        results.append("refused")
    except socket.timeout:
        results.append("stalled")
threads = [threading.Thread(target=flood) for _ in range(16)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("flood" + "-done refused=%d of %d." % (results.count("refused"), len(results)))
)"));

    SshConnectParams p;
    p.host = sshd.host();
    p.port = sshd.port();
    p.username = sshd.user();
    p.identities = parsePrivateKeys(readTextFile(key), std::nullopt);
    p.agentForwarding = true;
    SshSession session;
    SessionProbe probe(&session);
    session.start(p);
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    ASSERT_TRUE(probe.run("ssh-add -l", keyFingerprint(key).toUtf8())) << probe.output.toStdString();

    const qint64 before = residentBytes();
    ASSERT_GT(before, 0);
    const qsizetype from = probe.output.size();
    session.write("python3 " + flood.toUtf8() + '\n');
    static const QRegularExpression done(QStringLiteral("flood-done refused=(\\d+) of (\\d+)\\."));
    QRegularExpressionMatch outcome;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (outcome = done.match(QString::fromUtf8(probe.output.mid(from)))).hasMatch(); },
        2 * kSshWaitMs))
        << probe.output.mid(from).toStdString();
    EXPECT_EQ(outcome.captured(2), QStringLiteral("16"));
    EXPECT_EQ(outcome.captured(1), QStringLiteral("16")) << "connections the agent closed";
    EXPECT_LT(residentBytes() - before, kAllowedFloodGrowth);
    // The agent goes on serving new channels.
    EXPECT_TRUE(probe.run("ssh-add -l", keyFingerprint(key).toUtf8())) << probe.output.toStdString();
}

// ---- the agent protocol itself ---------------------------------------------------------------

QByteArray u32(quint32 v) {
    QByteArray out;
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    return out;
}
QByteArray str(const QByteArray& s) {
    return u32(quint32(s.size())) + s;
}

TEST(ForwardedAgentProtocol, ListsItsKeysAndRefusesEverythingElse) {
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("id"));
    generateKeyPair(key, QStringLiteral("ed25519"));
    const auto keys = parsePrivateKeys(readTextFile(key), std::nullopt);
    ForwardedAgent agent(keys);

    const QByteArray list = agent.handleMessage(QByteArray(1, 11));
    ASSERT_GE(list.size(), 5);
    EXPECT_EQ(list.at(0), 12);
    EXPECT_EQ(list.mid(1, 4), u32(1));
    EXPECT_EQ(list.mid(5, 4 + keys[0].publicKeyBlob().size()), str(keys[0].publicKeyBlob()));

    const QByteArray failure(1, 5);
    const struct {
        const char* name;
        QByteArray message;
    } refused[] = {
        {"empty", QByteArray()},
        {"add identity", QByteArray(1, 17) + str("ssh-ed25519")},
        {"remove all", QByteArray(1, 19)},
        {"lock", QByteArray(1, 22) + str("pw")},
        {"extension", QByteArray(1, 27) + str("session-bind@openssh.com")},
        {"sign with an unknown key", QByteArray(1, 13) + str("not a key") + str("data") + u32(0)},
        {"truncated sign request", QByteArray(1, 13) + str(keys[0].publicKeyBlob())},
    };
    for (const auto& r : refused)
        EXPECT_EQ(agent.handleMessage(r.message), failure) << r.name;

    const QByteArray signature =
        agent.handleMessage(QByteArray(1, 13) + str(keys[0].publicKeyBlob()) + str("data") + u32(0));
    ASSERT_FALSE(signature.isEmpty());
    EXPECT_EQ(signature.at(0), 14);
    // string(string "ssh-ed25519", string 64-byte signature)
    EXPECT_EQ(signature.mid(1, 4), u32(4 + 11 + 4 + 64));
    EXPECT_EQ(signature.mid(5, 15), str("ssh-ed25519"));
}

} // namespace
} // namespace corvane::test
