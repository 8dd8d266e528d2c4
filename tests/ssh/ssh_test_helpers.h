#pragma once
// Helpers shared by the SSH layer tests.
#include "ssh/known_hosts.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_session.h"
#include "support/async_wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTest>

#include <deque>
#include <memory>
#include <optional>

namespace corvane::test {

inline constexpr int kSshWaitMs = 30000;

// Records everything an SshSession delivers, in order.
class SessionProbe {
public:
    explicit SessionProbe(SshSession* session, bool trustFirstContact = true) : m_session(session) {
        QObject::connect(session, &SshSession::hostKeyDecisionNeeded, session,
                         [this, trustFirstContact](const HostKeyInfo& info) {
                             events << QStringLiteral("hostKey");
                             hostKeys.push_back(info);
                             if (autoAnswer)
                                 m_session->answerHostKey(trustFirstContact);
                         });
        QObject::connect(session, &SshSession::authQuestion, session, [this](const AuthQuestion& question) {
            events << QStringLiteral("question");
            questions.push_back(question);
            if (!answers.empty()) {
                const std::optional<QStringList> answer = answers.front();
                answers.pop_front();
                m_session->answerAuth(answer);
            }
        });
        QObject::connect(session, &SshSession::passwordAccepted, session, [this](const QString& password) {
            events << QStringLiteral("passwordAccepted");
            acceptedPasswords << password;
        });
        QObject::connect(session, &SshSession::authenticated, session,
                         [this] { events << QStringLiteral("authenticated"); });
        QObject::connect(session, &SshSession::environmentRefused, session, [this](const QString& text) {
            events << QStringLiteral("environmentRefused");
            envError = text;
        });
        QObject::connect(session, &SshSession::shellOpened, session,
                         [this] { events << QStringLiteral("shellOpened"); });
        QObject::connect(session, &SshSession::standardOutput, session,
                         [this](const QByteArray& data) { output += data; });
        QObject::connect(session, &SshSession::standardError, session,
                         [this](const QByteArray& data) { errors += data; });
        QObject::connect(session, &SshSession::shellEnded, session, [this](int status) {
            events << QStringLiteral("shellEnded");
            exitStatus = status;
        });
        QObject::connect(session, &SshSession::failed, session, [this](const QString& message) {
            events << QStringLiteral("failed");
            error = message;
        });
        QObject::connect(session, &SshSession::connectionLost, session, [this](const QString& message) {
            events << QStringLiteral("connectionLost");
            error = message;
        });
    }

    bool waitForEvent(const QString& event, int timeoutMs = kSshWaitMs) {
        return QTest::qWaitFor([&] { return events.contains(event); }, timeoutMs);
    }
    // Waits for the shell or a failure; true when the shell opened.
    bool waitForShell(int timeoutMs = kSshWaitMs) {
        (void)QTest::qWaitFor(
            [&] {
                return events.contains(QStringLiteral("shellOpened")) ||
                       events.contains(QStringLiteral("failed"));
            },
            timeoutMs);
        return events.contains(QStringLiteral("shellOpened"));
    }
    bool waitForFailure(int timeoutMs = kSshWaitMs) {
        return waitForEvent(QStringLiteral("failed"), timeoutMs);
    }
    bool waitForOutput(const QByteArray& text, int timeoutMs = kSshWaitMs) {
        return QTest::qWaitFor([&] { return output.contains(text); }, timeoutMs);
    }
    // Sends a command line and waits until `expected` appears in the output after it.
    bool run(const QByteArray& command, const QByteArray& expected, int timeoutMs = kSshWaitMs) {
        const qsizetype from = output.size();
        m_session->write(command + '\n');
        return QTest::qWaitFor([&] { return output.indexOf(expected, from) >= 0; }, timeoutMs);
    }

    bool autoAnswer = true;
    // Given in order to the authentication questions (nullopt cancels); none left = unanswered.
    std::deque<std::optional<QStringList>> answers;
    std::vector<AuthQuestion> questions;
    QStringList acceptedPasswords;
    QStringList events;
    std::vector<HostKeyInfo> hostKeys;
    QByteArray output;
    QByteArray errors;
    QString error;
    QString envError;
    int exitStatus = -2;

private:
    SshSession* m_session;
};

// Waits until every worker thread and libssh connection of every session is gone.
inline bool waitForAllConnectionsGone(int timeoutMs = kSshWaitMs) {
    return QTest::qWaitFor(
        [] { return SshSession::liveConnectionCount() == 0 && SshSession::liveWorkerCount() == 0; },
        timeoutMs);
}

// A barrier through the session's worker thread: true once the worker ran everything queued
// to it before (writes, resizes) and one more I/O round, and this thread handled everything
// the worker delivered meanwhile (its signals were queued before the answer).
inline bool roundTripThroughWorker(SshSession& session, int timeoutMs = kSshWaitMs) {
    auto reached = std::make_shared<bool>(false);
    QObject* ui = QCoreApplication::instance();
    session.runOnConnection([reached, ui](SshConnection& connection) {
        connection.pumpIo();
        QMetaObject::invokeMethod(
            ui, [reached] { *reached = true; }, Qt::QueuedConnection);
    });
    return QTest::qWaitFor([&] { return *reached; }, timeoutMs);
}

// A barrier for this thread's queue: true once every event posted to it before the call was
// handled (what a finished worker sent is among them).
inline bool handlePostedEvents(int timeoutMs = kSshWaitMs) {
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return *reached; }, timeoutMs);
}

inline QString readTextFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

inline void writeTextFile(const QString& path, const QString& text) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.toUtf8());
}

inline void appendTextFile(const QString& path, const QString& text) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Append);
    file.write(text.toUtf8());
}

// Records a server's host key (its `.pub` file) in corvane's known_hosts as an earlier visit
// would have: connecting to 127.0.0.1:port asks no question.
inline void trustHostKeyFile(const QString& publicKeyPath, int port) {
    QDir().mkpath(QFileInfo(corvaneKnownHostsPath()).absolutePath());
    const QStringList pub = readTextFile(publicKeyPath).split(' ');
    writeTextFile(corvaneKnownHostsPath(),
                  QStringLiteral("[127.0.0.1]:%1 %2 %3\n").arg(port).arg(pub.value(0), pub.value(1)));
}

} // namespace corvane::test
