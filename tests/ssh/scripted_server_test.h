#pragma once
// The base of the tests against the scripted libssh server: a throwaway home, the server
// started on demand with its host key already trusted, and parameters for user "alice".
#include "ssh/ssh_connect_params.h"
#include "ssh_test_helpers.h"
#include "support/scripted_ssh_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace corvane::test {

class ScriptedServerTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(waitForAllConnectionsGone()); }

    void startServer(ScriptedServerOptions options) {
        m_server = std::make_unique<ScriptedSshServer>(std::move(options));
        ASSERT_TRUE(m_server->start());
        // Known from an earlier visit: no question.
        trustHostKeyFile(m_server->hostKeyPath() + ".pub", m_server->port());
    }
    SshConnectParams params(std::optional<QString> password) const {
        SshConnectParams p;
        p.host = m_server->host();
        p.port = m_server->port();
        p.username = QStringLiteral("alice");
        p.password = std::move(password);
        return p;
    }

    TempHome m_home;
    std::unique_ptr<ScriptedSshServer> m_server;
};

} // namespace corvane::test
