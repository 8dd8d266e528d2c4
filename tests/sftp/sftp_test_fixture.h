#pragma once
// A session to a real sshd and an SftpClient on it, for the SFTP tests.
#include "../ssh/ssh_test_helpers.h"
#include "ssh/known_hosts.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_session.h"
#include "support/async_wait.h"
#include "support/file_bytes.h"
#include "support/qt_printers.h"
#include "support/sftp_server_process.h"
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
    qint64 sftpServerProcess() { return waitForSftpServerProcess(*m_sshd, kSshWaitMs); }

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
