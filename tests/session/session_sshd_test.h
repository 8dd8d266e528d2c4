#pragma once
// The base of the session tests: a real OpenSSH sshd on 127.0.0.1 that accepts a fresh
// ed25519 key, the host store over the real secure store, and profiles for that server.
#include "platform/keychain_secure_store.h"
#include "services/host_store.h"
#include "ssh/ssh_session.h"
#include "support/async_wait.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace corvane::test {

inline constexpr int kSessionWaitMs = 30000;

// Runs every event already posted to this thread, including timers that are due.
inline void drainEvents() {
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// The barrier after a session was closed: every connection is torn down, its worker has
// ended, and whatever they posted before has been delivered.
inline bool waitUntilConnectionsEnded() {
    const bool ended = QTest::qWaitFor(
        [] { return SshSession::liveConnectionCount() == 0 && SshSession::liveWorkerCount() == 0; },
        kSessionWaitMs);
    drainEvents();
    return ended;
}

class SessionSshdTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        generateKeyPair(keyPath(), "ed25519");
        sshd.authorizeKeyFile(keyPath() + ".pub");
        ASSERT_TRUE(sshd.start()) << sshd.errorString().toStdString();
        await(store.load());
    }

    QString keyPath() const { return scratch.filePath("id_ed25519"); }

    // A profile for the test server that logs in with the key; `edit` changes it further.
    HostProfile keyHost(std::function<void(HostProfileFields&)> edit = {}) {
        HostProfileFields f;
        f.name = "local";
        f.host = sshd.host();
        f.port = sshd.port();
        f.username = sshd.user();
        f.authKind = AuthKind::privateKey;
        f.privateKeyPath = keyPath();
        f.preferUtf8Locale = false;
        if (edit)
            edit(f);
        return HostProfile::create(f);
    }

    // A second server for the same key, started with `options`; null (with a failure recorded)
    // when it could not start.
    std::unique_ptr<SshdFixture> startSecondServer(SshdOptions options) {
        auto server = std::make_unique<SshdFixture>(std::move(options));
        server->authorizeKeyFile(keyPath() + ".pub");
        if (!server->start()) {
            ADD_FAILURE() << server->errorString().toStdString();
            return nullptr;
        }
        return server;
    }
    // One without the "sftp" subsystem.
    std::unique_ptr<SshdFixture> startServerWithoutSftp() {
        SshdOptions options;
        options.sftpSubsystem = false;
        return startSecondServer(std::move(options));
    }

    static inline TempHome home; // one for the whole process, removed at exit
    QTemporaryDir scratch;
    SshdFixture sshd;
    KeychainSecureStore secrets;
    HostStore store{secrets, scratch.filePath("corvane/hosts.json")};
};

} // namespace corvane::test
