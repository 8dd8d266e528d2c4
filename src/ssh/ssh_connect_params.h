#pragma once
// What SshSession hands its worker-side SshConnection, and what comes back for a decision:
// the parameters of one connection attempt and the host key offered.
#include "models/host_profile.h"
#include "ssh/known_hosts.h"
#include "ssh/private_keys.h"

#include <QMetaType>
#include <QString>

#include <optional>
#include <vector>

namespace corvane {

struct SshConnectParams {
    QString host;
    int port = 22;
    QString username;
    // Used for password and keyboard-interactive authentication; none skips both.
    std::optional<QString> password;
    // Tried in order for public-key authentication.
    std::vector<PrivateKey> identities;
    // The user's agent (a Unix socket path): its identities are offered after `identities`.
    // Empty = no agent.
    QString agentSocketPath;
    // Offered after the agent's identities (the user's default key files).
    std::vector<PrivateKey> defaultIdentities;
    // Ask the user (SshSession::authQuestion) for what is missing: a password the server
    // would take, keyboard-interactive answers, a password again after a refused one.
    // When false nothing is asked and authentication fails instead.
    bool interactiveAuth = false;
    // Request agent forwarding and serve exactly `identities` to the server's agent
    // channels. Ignored (no request) when there are no identities.
    bool agentForwarding = false;
    // Requested in this order; empty requests nothing.
    EnvironmentVars environment;
    QString terminalType = QStringLiteral("xterm-256color");
    int columns = 80;
    int rows = 24;
    int pixelWidth = 0;
    int pixelHeight = 0;
    // Keep-alive period once authenticated. Three periods in a row in which nothing came
    // back from the server end the connection as lost.
    int keepAliveIntervalMs = 10'000;
    // Time allowed from the start until the key exchange is done (the server's host key in
    // hand); 0 or less waits without limit.
    int connectTimeoutMs = 15'000;
    // Where keys are recorded (written on trust); empty = <app-support>/corvane/known_hosts.
    QString knownHostsPath;
    // Read-only keys that count as recorded; empty = ~/.ssh/known_hosts.
    QString userKnownHostsPath;
    // False: authenticate and then only carry the channels others open (port forwarding);
    // no shell, authenticated() is the end of the connection attempt.
    bool openShell = true;
    // Jump hosts, first hop first: each one is reached through a direct-tcpip channel of the
    // one before (the first directly), and the last one's channel carries this connection.
    // Each hop is a full parameter set of its own (its shell fields are not used); empty
    // known-hosts paths take this connection's.
    std::vector<SshConnectParams> jumpHosts;
    // Run through /bin/sh -c with %h, %p, %r (this connection's host, port, user) and %%
    // substituted; its standard input and output carry the connection. Empty = TCP. Not used
    // when there are jump hosts.
    QString proxyCommand;
};

} // namespace corvane

Q_DECLARE_METATYPE(corvane::HostKeyInfo)
