#pragma once
// One connection attempt through a session controller against the test server, as a tab
// makes it: the host-key question answered as given, passphrases never typed.
#include "session/session_controller.h"
#include "session/session_sshd_test.h"

namespace corvane::test {

struct ConnectAttempt {
    QString state; // "connected" or "failed"
    QByteArray output;
    int hostKeyQuestions = 0;
    int passphraseQuestions = 0;
};

// Connects with `profile`, known hosts in `scratch` ("known_hosts", "user_known_hosts");
// once connected, runs a command and waits for its answer, then closes.
inline ConnectAttempt connectOnce(const HostProfile& profile, HostStore& store, const QTemporaryDir& scratch,
                                  bool trustFirstContact = true) {
    ConnectAttempt attempt;
    SessionController controller(profile, store);
    controller.setKnownHostsFiles(scratch.filePath("known_hosts"), scratch.filePath("user_known_hosts"));
    QString state;
    QObject::connect(&controller, &SessionController::stateChanged, &controller,
                     [&](HostSessionState s) { state = hostSessionStateName(s); });
    QObject::connect(&controller, &SessionController::output, &controller,
                     [&](const QByteArray& bytes) { attempt.output += bytes; });
    QObject::connect(&controller, &SessionController::hostKeyQuestion, &controller, [&](const HostKeyInfo&) {
        ++attempt.hostKeyQuestions;
        controller.answerHostKey(trustFirstContact);
    });
    QObject::connect(&controller, &SessionController::passphraseQuestion, &controller, [&] {
        ++attempt.passphraseQuestions;
        controller.answerPassphrase(std::nullopt, false);
    });
    controller.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return state == "connected" || state == "failed"; }, kSessionWaitMs));
    attempt.state = state; // before closing reports "disconnected"
    if (attempt.state == "connected") {
        controller.write("echo $((6*7))-logged-in\r");
        EXPECT_TRUE(QTest::qWaitFor([&] { return attempt.output.contains("42-logged-in"); }, kSessionWaitMs));
    }
    controller.close();
    EXPECT_TRUE(waitUntilConnectionsEnded());
    return attempt;
}

// Makes `folder` the login folder SFTP starts in, and its .ssh/authorized_keys a file the
// server reads keys from besides its own (a Match block overrides the global setting), so
// that installing a key never touches the real home folder; restarts the server.
inline bool useScratchLoginFolder(SshdFixture& sshd, const QString& folder) {
    sshd.options().sftpServerCommand = "internal-sftp -d " + folder;
    sshd.options().extraConfig << "Match all"
                               << QStringLiteral(
                                      "AuthorizedKeysFile %1/authorized_keys %2/.ssh/authorized_keys")
                                      .arg(sshd.dir(), folder);
    return sshd.restart();
}

} // namespace corvane::test
