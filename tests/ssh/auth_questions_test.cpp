// Authentication that asks: passwords and keyboard-interactive rounds answered through
// SshSession's questions (against the scripted libssh server), and the limit on refused
// public keys across the profile's keys, a real ssh-agent's keys and the default keys.
#include "scripted_server_test.h"
#include "ssh/agent_relay.h"
#include "ssh/agent_wire.h"
#include "ssh/ssh_session.h"
#include "ssh_test_helpers.h"
#include "support/qt_printers.h"
#include "support/scripted_ssh_server.h"
#include "support/ssh_agent_process.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane::test {
namespace {

// Shared password that the cases below expect to log in with; twoFactorServer also scripts it as
// the expected answer to its first round.
const QString kPassword = QStringLiteral("correct horse");

class AuthQuestionsTest : public ScriptedServerTest {
protected:
    // Hides the base params() so that every session here starts with interactiveAuth set. The
    // optional password is passed through as the stored one, and std::nullopt means nothing is
    // stored, so any password has to come from a question.
    SshConnectParams params(std::optional<QString> password) const {
        SshConnectParams p = ScriptedServerTest::params(std::move(password));
        p.interactiveAuth = true;
        return p;
    }
    QString destination() const { return QStringLiteral("alice@127.0.0.1:%1").arg(m_server->port()); }
    // A fresh key pair no server knows, loaded.
    PrivateKey unknownKey(const QString& name) {
        // Callers pass distinct names (profile0, default1, ...) so that each key gets its own file
        // in m_keys.
        const QString path = m_keys.filePath(name);
        generateKeyPair(path, QStringLiteral("ed25519"));
        // The generated file is unencrypted, so no passphrase is given and the first parsed key is
        // taken.
        return parsePrivateKeys(readTextFile(path), std::nullopt).at(0);
    }

    // Scratch directory for the generated key files; it is removed together with the fixture.
    QTemporaryDir m_keys;
};

// Password, then a one-time code shown with echo: each round is asked as the server sent it.
ScriptedServerOptions twoFactorServer() {
    ScriptedServerOptions options;
    // Plain password authentication is off, so the password can only arrive through the first
    // keyboard-interactive round.
    options.allowPassword = false;
    ScriptedKbdintRound password;
    password.prompts = {QStringLiteral("Password: ")};
    password.answers = {kPassword};
    ScriptedKbdintRound code;
    code.name = QStringLiteral("Two-factor");
    code.instruction = QStringLiteral("Open your authenticator app");
    code.prompts = {QStringLiteral("One-time code: ")};
    // Echo flags run parallel to prompts; this true is what the test later checks as
    // prompts[0].echo on the code question.
    code.echo = {true};
    code.answers = {QStringLiteral("492817")};
    // The order matters: the server sends the password round first, then the code round.
    options.keyboardInteractiveRounds = {password, code};
    return options;
}

TEST_F(AuthQuestionsTest, KeyboardInteractiveRoundsAreAskedAsTheServerSendsThem) {
    // questions is how many AuthQuestions the probe must see. With a stored password, round 0 is
    // answered without asking, so the first question asked is round 1.
    const struct {
        const char* name;
        std::optional<QString> stored;
        int questions; // the first question asked is round ...
        int firstRound;
    } cases[] = {
        {"nothing stored", std::nullopt, 2, 0},
        {"stored password answers the password round", kPassword, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startServer(twoFactorServer());
        SshSession session;
        SessionProbe probe(&session);
        // The probe's answers are queued in the order the questions are expected, so the password
        // answer has to come before the code.
        if (!c.stored)
            probe.answers.push_back(QStringList{kPassword});
        probe.answers.push_back(QStringList{QStringLiteral("492817")});
        session.start(params(c.stored));
        ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
        ASSERT_EQ(int(probe.questions.size()), c.questions);
        if (c.firstRound == 0) {
            // The password round sets no name or instruction in twoFactorServer, so the values
            // checked below are the ones the scripted server supplies.
            const AuthQuestion& q = probe.questions[0];
            EXPECT_EQ(q.kind, AuthQuestion::Kind::keyboardInteractive);
            EXPECT_EQ(q.name, QStringLiteral("corvane-test"));
            EXPECT_EQ(q.instruction, QStringLiteral("Answer every prompt"));
            ASSERT_EQ(q.prompts.size(), 1u);
            EXPECT_EQ(q.prompts[0].text, QStringLiteral("Password: "));
            EXPECT_FALSE(q.prompts[0].echo);
            EXPECT_FALSE(q.retry);
        }
        // back() is the code round in both cases: index 1 with nothing stored, and index 0 with
        // the stored password.
        const AuthQuestion& code = probe.questions.back();
        EXPECT_EQ(code.kind, AuthQuestion::Kind::keyboardInteractive);
        EXPECT_EQ(code.name, QStringLiteral("Two-factor"));
        EXPECT_EQ(code.instruction, QStringLiteral("Open your authenticator app"));
        ASSERT_EQ(code.prompts.size(), 1u);
        EXPECT_EQ(code.prompts[0].text, QStringLiteral("One-time code: "));
        EXPECT_TRUE(code.prompts[0].echo);
        EXPECT_EQ(code.destination, destination());
        // The server received both answers in both cases, so a stored password is sent as the
        // round's answer just as a typed one is.
        EXPECT_EQ(m_server->keyboardInteractiveAnswers(),
                  (QList<QStringList>{{kPassword}, {QStringLiteral("492817")}}));
        // Only a typed password counts as one, never the code.
        EXPECT_EQ(probe.acceptedPasswords, c.stored ? QStringList() : QStringList{kPassword});
        EXPECT_TRUE(probe.waitForOutput("scripted shell ready"));
    }
}

TEST_F(AuthQuestionsTest, RefusedStoredPasswordAsksOnceWithRetryAndTheTypedOneLogsIn) {
    // passwordsSent is what the server's password method received, and kbdintAnswers is what each
    // keyboard-interactive round received. In "both", the stored "wrong" is refused once by
    // password and once by keyboard-interactive, and the typed password then goes only to
    // keyboard-interactive.
    const struct {
        const char* name;
        bool password, keyboardInteractive;
        AuthQuestion::Kind asked;
        QStringList passwordsSent;
        QList<QStringList> kbdintAnswers;
    } cases[] = {
        {"password server", true, false, AuthQuestion::Kind::password, {"wrong", kPassword}, {}},
        {"keyboard-interactive server",
         false,
         true,
         AuthQuestion::Kind::keyboardInteractive,
         {},
         {{"wrong"}, {kPassword}}},
        {"both", true, true, AuthQuestion::Kind::keyboardInteractive, {"wrong"}, {{"wrong"}, {kPassword}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServerOptions options;
        options.allowPassword = c.password;
        options.allowKeyboardInteractive = c.keyboardInteractive;
        startServer(options);
        SshSession session;
        SessionProbe probe(&session);
        probe.answers.push_back(QStringList{kPassword});
        session.start(params(QStringLiteral("wrong")));
        ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
        // Exactly one question: the stored password is never asked for, only the retry after it is
        // refused.
        ASSERT_EQ(probe.questions.size(), 1u);
        EXPECT_EQ(probe.questions[0].kind, c.asked);
        // retry is set because a stored password was already refused before this question.
        EXPECT_TRUE(probe.questions[0].retry);
        ASSERT_EQ(probe.questions[0].prompts.size(), 1u);
        EXPECT_FALSE(probe.questions[0].prompts[0].echo);
        EXPECT_EQ(m_server->passwordsTried(), c.passwordsSent);
        EXPECT_EQ(m_server->keyboardInteractiveAnswers(), c.kbdintAnswers);
        EXPECT_EQ(probe.acceptedPasswords, QStringList{kPassword});
        // Reported before the login itself.
        EXPECT_LT(probe.events.indexOf("passwordAccepted"), probe.events.indexOf("authenticated"));
    }
}

TEST_F(AuthQuestionsTest, TypedPasswordsAreAskedThreeTimesThenTheLoginFails) {
    ScriptedServerOptions options;
    options.allowKeyboardInteractive = false;
    startServer(options);
    SshSession session;
    SessionProbe probe(&session);
    // Four answers are queued, but only three may be consumed; the fourth shows that nothing is
    // asked after the third refusal.
    for (const char* typed : {"one", "two", "three", "never asked"})
        probe.answers.push_back(QStringList{QString::fromLatin1(typed)});
    session.start(params(std::nullopt));
    ASSERT_TRUE(probe.waitForFailure());
    EXPECT_EQ(probe.error, QStringLiteral("All authentication methods failed"));
    ASSERT_EQ(probe.questions.size(), 3u);
    EXPECT_EQ(probe.questions[0].kind, AuthQuestion::Kind::password);
    EXPECT_EQ(probe.questions[0].destination, destination());
    EXPECT_FALSE(probe.questions[0].retry);
    EXPECT_TRUE(probe.questions[1].retry);
    EXPECT_TRUE(probe.questions[2].retry);
    EXPECT_EQ(m_server->passwordsTried(), (QStringList{"one", "two", "three"}));
    // "none" came first, to learn the methods; it is not sent again at the end.
    EXPECT_EQ(m_server->methodsTried(), (QStringList{"none", "password", "password", "password"}));
    EXPECT_TRUE(probe.acceptedPasswords.isEmpty());
}

TEST_F(AuthQuestionsTest, CancellingAQuestionFailsAndClosesTheConnection) {
    // The loop runs once for each kind of question, so both the password path and the
    // keyboard-interactive path are cancelled.
    for (bool keyboardInteractive : {false, true}) {
        SCOPED_TRACE(keyboardInteractive ? "keyboard-interactive" : "password");
        ScriptedServerOptions options;
        options.allowPassword = !keyboardInteractive;
        options.allowKeyboardInteractive = keyboardInteractive;
        startServer(options);
        SshSession session;
        SessionProbe probe(&session);
        // std::nullopt as the answer is the cancel.
        probe.answers.push_back(std::nullopt);
        session.start(params(std::nullopt));
        ASSERT_TRUE(probe.waitForFailure());
        EXPECT_EQ(probe.error, QStringLiteral("Authentication cancelled."));
        // No other event comes between the question and the failure.
        EXPECT_EQ(probe.events, (QStringList{"question", "failed"}));
        // The check covers the server's side as well: the connection really ends there, and no
        // login happened.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_server->connectionsEnded() == 1; }, kSshWaitMs));
        EXPECT_FALSE(m_server->loggedIn());
    }
}

TEST_F(AuthQuestionsTest, AnswerWithoutAQuestionIsIgnored) {
    ScriptedServerOptions options;
    options.allowKeyboardInteractive = false;
    startServer(options);
    SshSession session;
    SessionProbe probe(&session);
    session.answerAuth(QStringList{kPassword}); // before the start: nothing is asked yet
    session.start(params(std::nullopt));
    // The answer given before start has not logged in by the time the question arrives.
    ASSERT_TRUE(probe.waitForEvent("question"));
    // The answer given before the start was not kept for this question.
    EXPECT_TRUE(m_server->passwordsTried().isEmpty());
    session.answerAuth(QStringList{kPassword});
    // A late cancel, after the question was already answered, must not fail the login; the checks
    // below confirm that.
    session.answerAuth(std::nullopt); // nothing pending any more
    ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
    // Lets the session's worker handle the late std::nullopt before the check for a failure.
    ASSERT_TRUE(roundTripThroughWorker(session));
    EXPECT_FALSE(probe.events.contains("failed"));
    // Only the answer given after the question reached the server.
    EXPECT_EQ(m_server->passwordsTried(), QStringList{kPassword});
}

TEST_F(AuthQuestionsTest, NoMoreThanFivePublicKeysAreRefusedBeforeThePassword) {
    SshAgentProcess agent;
    ASSERT_TRUE(agent.started());
    // Seven agent keys, more than the limit of five, so the agent alone can exceed it.
    for (int i = 0; i < 7; ++i) {
        const QString path = m_keys.filePath(QStringLiteral("agent%1").arg(i));
        generateKeyPair(path, QStringLiteral("ed25519"));
        ASSERT_TRUE(agent.add(path));
    }
    // offered is the number of publickey attempts expected before the password, counting every key
    // source. Agent alone has 7 keys, which is capped at 5. Profile, agent and default have
    // 1+7+1=9, also 5. Profile and default have 2+4=6, also 5. Few keys have 1+1=2, which stays 2.
    const struct {
        const char* name;
        int profileKeys;
        bool agent;
        int defaultKeys;
        int offered;
    } cases[] = {
        {"agent alone", 0, true, 0, 5},
        {"profile key, agent, default key", 1, true, 1, 5},
        {"profile keys and default keys", 2, false, 4, 5},
        {"few keys", 1, false, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServerOptions options;
        // With listPublicKey on, each refused key shows up in methodsTried, which is what the case
        // counts.
        options.listPublicKey = true;
        options.allowKeyboardInteractive = false;
        startServer(options);
        // The stored kPassword is what finally logs in after all the keys are refused.
        SshConnectParams p = params(kPassword);
        for (int i = 0; i < c.profileKeys; ++i)
            p.identities.push_back(unknownKey(QStringLiteral("profile%1").arg(i)));
        for (int i = 0; i < c.defaultKeys; ++i)
            p.defaultIdentities.push_back(unknownKey(QStringLiteral("default%1").arg(i)));
        if (c.agent)
            p.agentSocketPath = agent.socketPath();
        SshSession session;
        SessionProbe probe(&session);
        session.start(p);
        ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString();
        // For example, offered 2 expects publickey, publickey, password.
        QStringList expected(c.offered, QStringLiteral("publickey"));
        expected << QStringLiteral("password");
        EXPECT_EQ(m_server->methodsTried(), expected);
    }
}

// ---- the relay to the user's agent ----------------------------------------------------------

TEST(AgentRelayTest, ListsAndSignsWithNoMoreKeysThanAllowed) {
    using namespace agentwire;
    QTemporaryDir keys;
    SshAgentProcess agent;
    ASSERT_TRUE(agent.started());
    // The public key blobs in the order they were added; they are used both to check the listing
    // and to build sign requests.
    std::vector<QByteArray> blobs;
    for (int i = 0; i < 3; ++i) {
        const QString path = keys.filePath(QStringLiteral("key%1").arg(i));
        generateKeyPair(path, QStringLiteral("ed25519"));
        ASSERT_TRUE(agent.add(path));
        blobs.push_back(parsePrivateKeys(readTextFile(path), std::nullopt).at(0).publicKeyBlob());
    }
    // An agent sign request: type byte, key blob, data to sign, and a zero flags word.
    auto signRequest = [](const QByteArray& blob) {
        QByteArray message(1, kSignRequest);
        putString(message, blob);
        putString(message, QByteArray("data to sign"));
        putU32(message, 0);
        return message;
    };
    // Reads an identities answer: type byte, u32 count, then count pairs of blob and comment. It
    // stops at the first string that fails to read and returns nothing for any other reply type.
    auto listedBlobs = [](const QByteArray& answer) {
        std::vector<QByteArray> listed;
        // Reading starts past the type byte.
        qsizetype pos = 1;
        quint32 count = 0;
        QByteArray blob, comment;
        if (answer.isEmpty() || answer.at(0) != kIdentitiesAnswer || !readU32(answer, pos, count))
            return listed;
        for (quint32 i = 0; i < count && readString(answer, pos, blob) && readString(answer, pos, comment);
             ++i)
            listed.push_back(blob);
        return listed;
    };

    // With three keys in the agent, limit 0 lists none, 2 lists two, and 5 lists all three,
    // because min caps the count at the agent's three keys.
    for (int limit : {0, 2, 5}) {
        SCOPED_TRACE(limit);
        AgentRelay relay(agent.socketPath(), limit);
        const std::vector<QByteArray> listed =
            listedBlobs(relay.handleMessage(QByteArray(1, kRequestIdentities)));
        const size_t expected = std::min<size_t>(size_t(limit), blobs.size());
        ASSERT_EQ(listed.size(), expected);
        EXPECT_EQ(relay.identitiesListed(), int(expected));
        for (const QByteArray& blob : blobs) {
            // A key counts as allowed only if this relay listed it, so every unlisted key's sign
            // request must be refused.
            const bool allowed = std::find(listed.cbegin(), listed.cend(), blob) != listed.cend();
            const QByteArray reply = relay.handleMessage(signRequest(blob));
            ASSERT_FALSE(reply.isEmpty());
            EXPECT_EQ(reply.at(0), allowed ? kSignResponse : kFailure);
        }
        // Nothing but listing and signing reaches the agent (here: removing every key).
        EXPECT_EQ(relay.handleMessage(QByteArray(1, char(19))), QByteArray(1, kFailure));
    }
    // A fresh relay still lists all three keys, so the remove-all request refused earlier never
    // reached the agent.
    AgentRelay again(agent.socketPath(), 5);
    EXPECT_EQ(listedBlobs(again.handleMessage(QByteArray(1, kRequestIdentities))).size(), blobs.size());
    // An agent that cannot be reached lists nothing.
    AgentRelay unreachable(keys.filePath(QStringLiteral("no-agent.sock")), 5);
    EXPECT_TRUE(listedBlobs(unreachable.handleMessage(QByteArray(1, kRequestIdentities))).empty());
}

// ---- a real agent and sshd -------------------------------------------------------------------

TEST(AgentLoginTest, AKeyOnlyTheAgentHoldsLogsIn) {
    TempHome home;
    QTemporaryDir keys;
    SshAgentProcess agent;
    ASSERT_TRUE(agent.started());
    SshdFixture sshd;
    const QString key = keys.filePath(QStringLiteral("only_in_agent"));
    generateKeyPair(key, QStringLiteral("ed25519"));
    // The fingerprint is taken while the key file still exists; the sshd log is later matched
    // against it.
    const QString fingerprint = keyFingerprint(key);
    sshd.authorizeKeyFile(key + ".pub");
    ASSERT_TRUE(agent.add(key));
    // From now on the key exists nowhere but in the agent.
    ASSERT_TRUE(QFile::remove(key));
    ASSERT_TRUE(sshd.start()) << sshd.errorString().toStdString();
    // Records sshd's host key in the client's known_hosts under the temporary home before any
    // connection is made.
    QDir().mkpath(QFileInfo(corvaneKnownHostsPath()).absolutePath());
    writeTextFile(corvaneKnownHostsPath(), sshd.knownHostsLine() + "\n");

    // Without the agent no identity is configured at all, so the login has to fail. This shows the
    // agent is the only source of the key.
    for (bool withAgent : {false, true}) {
        SCOPED_TRACE(withAgent ? "with the agent" : "without the agent");
        SshConnectParams p;
        p.host = sshd.host();
        p.port = sshd.port();
        p.username = sshd.user();
        if (withAgent)
            p.agentSocketPath = agent.socketPath();
        SshSession session;
        SessionProbe probe(&session);
        session.start(p);
        if (!withAgent) {
            ASSERT_TRUE(probe.waitForFailure());
            EXPECT_EQ(probe.error, QStringLiteral("All authentication methods failed"));
            continue;
        }
        ASSERT_TRUE(probe.waitForShell()) << probe.error.toStdString() << sshd.log().toStdString();
        // The shell expands $((2*21)) to 42, so the output shows that the command really ran on
        // the server.
        EXPECT_TRUE(probe.run("echo agent-$((2*21))", "agent-42"));
        // The sshd log names the accepted key by its fingerprint, which ties the login to the key
        // held only by the agent.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return sshd.log().contains(QStringLiteral("Accepted publickey")) &&
                       sshd.log().contains(fingerprint);
            },
            kSshWaitMs))
            << sshd.log().toStdString();
    }
    EXPECT_TRUE(waitForAllConnectionsGone());
}

} // namespace
} // namespace corvane::test
