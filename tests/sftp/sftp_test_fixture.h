#pragma once
// A session to a real sshd and an SftpClient on it, for the SFTP tests.
#include "../ssh/ssh_test_helpers.h"
#include "ssh/known_hosts.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_session.h"
#include "support/async_wait.h"
#include "support/file_bytes.h"
#include "support/qt_printers.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace corvane::test {

inline constexpr int kTransferWaitMs = 180000;

// OpenSSH's SFTP server as a program of its own, a process a test can stop or kill.
inline const QString kSftpServer = QStringLiteral("/usr/lib/openssh/sftp-server");

inline SshdOptions withServer(const QString& command) {
    SshdOptions options;
    options.sftpServerCommand = command;
    return options;
}

// The parent process id of `pid`, from /proc; 0 when unknown.
inline qint64 parentOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // "pid (name) state ppid ...": the name may hold spaces, so start after its ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

// The processes running `program` below `root` (this test's sshd, not another one's).
inline QList<qint64> descendantsRunning(qint64 root, const QString& program) {
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != program)
            continue;
        for (qint64 up = parentOf(pid); up > 1; up = parentOf(up))
            if (up == root) {
                found.append(pid);
                break;
            }
    }
    return found;
}

class SftpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(m_home.path() + "/.ssh"));
        ASSERT_TRUE(m_remote.isValid());
        ASSERT_TRUE(m_local.isValid());
    }
    void TearDown() override {
        m_client.reset();
        m_probe.reset();
        m_session.reset();
        EXPECT_TRUE(waitForAllConnectionsGone());
    }

    // Starts sshd with `options` and a fresh Ed25519 client key authorized, host key recorded.
    void startServer(SshdOptions options = {}) {
        m_sshd = std::make_unique<SshdFixture>(std::move(options));
        generateKeyPair(keyPath(), QStringLiteral("ed25519"));
        m_sshd->authorizeKeyFile(keyPath() + ".pub");
        ASSERT_TRUE(m_sshd->start()) << m_sshd->errorString().toStdString();
        QDir().mkpath(QFileInfo(corvaneKnownHostsPath()).absolutePath());
        writeTextFile(corvaneKnownHostsPath(), m_sshd->knownHostsLine() + "\n");
    }
    QString keyPath() const { return m_keys.filePath(QStringLiteral("id")); }

    SshConnectParams params(const QString& key = {}) const {
        SshConnectParams p;
        p.host = m_sshd->host();
        p.port = m_sshd->port();
        p.username = m_sshd->user();
        p.identities = parsePrivateKeys(readTextFile(key.isEmpty() ? keyPath() : key), std::nullopt);
        return p;
    }

    // Starts the session and creates the client right away (before authentication).
    void connect(const QString& key = {}) {
        m_session = std::make_unique<SshSession>();
        m_probe = std::make_unique<SessionProbe>(m_session.get());
        m_session->start(params(key));
        m_client = std::make_unique<SftpClient>(m_session.get());
    }

    // Server, session, shell and an open client.
    void open(SshdOptions options = {}) {
        startServer(std::move(options));
        connect();
        ASSERT_TRUE(m_probe->waitForShell()) << m_probe->error.toStdString();
        ASSERT_NO_THROW(await(m_client->opened(), kSshWaitMs));
        ASSERT_TRUE(m_client->isOpen());
    }

    // The one sftp-server process of our session (see withServer(kSftpServer)).
    qint64 sftpServerProcess() {
        qint64 pid = 0;
        const bool found = QTest::qWaitFor(
            [&] {
                const QList<qint64> pids = descendantsRunning(m_sshd->processId(), kSftpServer);
                pid = pids.size() == 1 ? pids.front() : 0;
                return pid != 0;
            },
            kSshWaitMs);
        return found ? pid : 0;
    }

    QString remotePath(const QString& name) const { return m_remote.filePath(name); }
    QString localPath(const QString& name) const { return m_local.filePath(name); }

    // The error a failed future carries; fails the test when it succeeded.
    template <typename T> SftpError errorOf(QFuture<T> future, int timeoutMs = kSshWaitMs) {
        try {
            if constexpr (std::is_void_v<T>)
                await(future, timeoutMs);
            else
                (void)await(future, timeoutMs);
        } catch (const SftpError& error) {
            return error;
        }
        ADD_FAILURE() << "the operation succeeded";
        return SftpError(QString());
    }

    TempHome m_home;
    QTemporaryDir m_keys;
    QTemporaryDir m_remote; // the server's side (same machine)
    QTemporaryDir m_local;
    std::unique_ptr<SshdFixture> m_sshd;
    std::unique_ptr<SshSession> m_session;
    std::unique_ptr<SessionProbe> m_probe;
    std::unique_ptr<SftpClient> m_client;
};

inline QByteArray randomBytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    auto* words = reinterpret_cast<quint32*>(data.data());
    QRandomGenerator::global()->fillRange(words, size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));
    return data;
}

} // namespace corvane::test
