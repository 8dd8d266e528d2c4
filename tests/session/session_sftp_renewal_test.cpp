// The SFTP channel of a session ends while its connection stays up (the server's SFTP process
// ended): the controller opens a new one over the same connection, once per loss.
#include "session/session_controller.h"
#include "session_sshd_test.h"
#include "ssh/sftp_client.h"
#include "support/qt_printers.h"
#include "support/sftp_server_process.h"

#include <QFile>
#include <QPointer>

#include <csignal>

using namespace corvane;
using corvane::test::await;
using corvane::test::drainEvents;

namespace {

constexpr int kWaitMs = test::kSessionWaitMs;

class SessionSftpRenewalTest : public test::SessionSshdTest {
protected:
    // A controller on `server` that trusts its key, with the shell and the SFTP client open.
    std::unique_ptr<SessionController> openController(const test::SshdFixture& server) {
        // The same key-authenticated profile, pointed at `server`'s port.
        auto controller = std::make_unique<SessionController>(
            keyHost([&](HostProfileFields& f) { f.port = server.port(); }), store);
        controller->setKnownHostsFiles(scratch.filePath("known_hosts"), scratch.filePath("user_known_hosts"));
        auto* c = controller.get();
        QObject::connect(c, &SessionController::hostKeyQuestion, c, [c] { c->answerHostKey(true); });
        QObject::connect(c, &SessionController::output, c,
                         [this](const QByteArray& bytes) { output += bytes; });
        QObject::connect(c, &SessionController::sftpChanged, c, [this] { ++sftpChanges; });
        controller->start();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns
        // void.
        EXPECT_TRUE(QTest::qWaitFor([c] { return c->hasShell(); }, kWaitMs));
        controller->ensureSftp();
        EXPECT_TRUE(QTest::qWaitFor([c] { return c->sftpClient() != nullptr; }, kWaitMs))
            << c->sftpError().value_or("").toStdString();
        return controller;
    }

    // Kills the SFTP server process of `server`'s one session; its pid, 0 when none was found.
    static qint64 killSftpServer(const test::SshdFixture& server) {
        // Waits for the server's SFTP process and returns its pid, or 0 when none turns up within
        // the wait.
        const qint64 pid = test::waitForSftpServerProcess(server, kWaitMs);
        EXPECT_NE(pid, 0);
        if (pid != 0) {
            // SIGKILL ends only the SFTP process; the connection and its shell stay up.
            EXPECT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        }
        return pid;
    }

    bool shellAnswers(SessionController& controller, const QByteArray& tag) {
        // The shell computes 42, so the match cannot come from the typed command; "\r" acts as
        // Enter.
        controller.write("echo $((40+2))-" + tag + "\r");
        return QTest::qWaitFor([&] { return output.contains("42-" + tag); }, kWaitMs);
    }

    QByteArray output;
    int sftpChanges = 0;
};

} // namespace

TEST_F(SessionSftpRenewalTest, AKilledSftpServerIsReplacedByANewChannelOnTheSameConnection) {
    // A second server started with the SFTP server program given by test::kSftpServer.
    const auto server = startSecondServer(test::withServer(test::kSftpServer));
    ASSERT_TRUE(server);
    auto controller = openController(*server);
    ASSERT_NE(controller->sftpClient(), nullptr);
    // Kept so each round can check that the renewal used the same connection.
    SshSession* const session = controller->session();

    // A second loss is handled like the first.
    for (int loss = 1; loss <= 2; ++loss) {
        SCOPED_TRACE(loss);
        // QPointer becomes null once the old client is deleted, which the end of each round waits
        // for.
        QPointer<SftpClient> old = controller->sftpClient();
        const qint64 killed = killSftpServer(*server);
        ASSERT_NE(killed, 0);
        // Waits for a client that is both new and non-null; the old pointer may briefly remain or
        // be cleared first.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return controller->sftpClient() != old && controller->sftpClient() != nullptr; }, kWaitMs))
            << controller->sftpError().value_or("").toStdString();
        EXPECT_FALSE(controller->sftpError().has_value());
        EXPECT_FALSE(controller->sftpOpening());
        EXPECT_EQ(controller->session(), session);
        EXPECT_TRUE(controller->sftpClient()->isOpen());
        const auto entries = await(controller->sftpClient()->listDirectory("/"));
        EXPECT_TRUE(std::any_of(entries.cbegin(), entries.cend(),
                                [](const SftpEntry& e) { return e.name == "tmp"; }));
        // A pid different from the killed one shows that a new SFTP process was started for the
        // new channel.
        const qint64 now = test::waitForSftpServerProcess(*server, kWaitMs);
        EXPECT_NE(now, 0);
        EXPECT_NE(now, killed);
        // The lost client goes once the views were told.
        EXPECT_TRUE(QTest::qWaitFor([&] { return old.isNull(); }, kWaitMs));
        EXPECT_TRUE(shellAnswers(*controller, QByteArray::number(loss)));
    }
    // Both renewals ran over the first connection, so only one connection ever existed.
    EXPECT_TRUE(QTest::qWaitFor([] { return SshSession::liveConnectionCount() == 1; }, kWaitMs));
}

TEST_F(SessionSftpRenewalTest, ANewChannelThatFailsToOpenSaysWhyAndIsNotTriedAgain) {
    // The SFTP server starts the first time; later runs exit at once.
    const QString runs = scratch.filePath("sftp-runs");
    const QString script = scratch.filePath("sftp-once.sh");
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each run appends one line; the first run, counting one line, execs the real SFTP server,
        // and any later run exits with status 1.
        file.write(QStringLiteral("#!/bin/sh\necho run >> '%1'\n"
                                  "[ \"$(wc -l < '%1')\" -le 1 ] && exec %2\nexit 1\n")
                       .arg(runs, test::kSftpServer)
                       .toUtf8());
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // Number of runs so far, 0 while the file does not exist yet.
    auto runCount = [&] {
        QFile file(runs);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    const auto server = startSecondServer(test::withServer(script));
    ASSERT_TRUE(server);
    auto controller = openController(*server);
    ASSERT_NE(controller->sftpClient(), nullptr);
    EXPECT_EQ(runCount(), 1);

    ASSERT_NE(killSftpServer(*server), 0);
    // The renewal's server exits at once, so opening fails and leaves an error with no client.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->sftpError().has_value(); }, kWaitMs));
    EXPECT_FALSE(controller->sftpError()->isEmpty());
    EXPECT_EQ(controller->sftpClient(), nullptr);
    // Lets any queued work run, so a retry would already have started if one were scheduled.
    drainEvents();
    EXPECT_FALSE(controller->sftpOpening()); // nothing tries again by itself
    // Two runs: the first channel and exactly one renewal attempt.
    EXPECT_EQ(runCount(), 2);
    EXPECT_FALSE(controller->connectionError().has_value());
    EXPECT_TRUE(shellAnswers(*controller, "shell"));
    // Using the shell afterwards does not start another SFTP run.
    EXPECT_EQ(runCount(), 2);
}
