#include "ssh/ssh_connection.h"

#include "ssh/agent_relay.h"
#include "ssh/proxy_command.h"
#include "ssh/ssh_agent.h"

#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

namespace {

constexpr int kMaxKbdintRounds = 16;
// Public keys refused before the password step (servers end the connection after about six
// failures of any kind).
constexpr int kMaxPublicKeyFailures = 5;
// Passwords typed for one connection, and keyboard-interactive exchanges answered by typing.
constexpr int kMaxTypedPasswordTries = 3;
constexpr qsizetype kWriteChunk = 32 * 1024;
constexpr int kPollRoundsPerWakeUp = 32;
// Flow control towards the UI: reading from the socket pauses once this much output is
// queued for the UI thread and not yet handled (TCP and the channel window then hold the
// server back), and resumes only once the UI caught up to half of it (the acknowledgement
// that gets there restarts the reads: nothing else may come along to do so).
constexpr qint64 kPauseReadingAt = 4 * 1024 * 1024;
constexpr qint64 kResumeReadingAt = kPauseReadingAt / 2;
// Keep-alive periods in a row without a packet from the server before the connection counts
// as lost.
constexpr int kUnansweredKeepAliveLimit = 3;

std::atomic<int> g_liveConnections{0};

void initLibssh() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// AES-GCM first: with the processor's AES instructions it costs both ends a fraction of
// ChaCha20-Poly1305, which is what bulk transfers and forwarded ports spend their time on.
// Every cipher of libssh's default list stays allowed, so servers that lack GCM still work.
void preferFastCiphers(ssh_session session) {
    static const char* const kCiphers = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,"
                                        "chacha20-poly1305@openssh.com,"
                                        "aes256-ctr,aes192-ctr,aes128-ctr";
    ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, kCiphers);
    ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, kCiphers);
}

} // namespace

int liveSshConnectionCount() {
    return g_liveConnections.load();
}

SshConnection::SshConnection() = default;

SshConnection::~SshConnection() {
    shutdown();
}

void SshConnection::start(const SshConnectParams& params) {
    if (m_phase != Phase::idle || m_down)
        return;
    initLibssh();
    m_params = params;
    if (m_params.knownHostsPath.isEmpty())
        m_params.knownHostsPath = corvaneKnownHostsPath();
    if (m_params.userKnownHostsPath.isEmpty())
        m_params.userKnownHostsPath = userKnownHostsPath();
    m_columns = params.columns;
    m_rows = params.rows;
    if (!params.openShell)
        m_forwardOnly = true;

    m_session = ssh_new();
    if (m_session == nullptr) {
        fail(QStringLiteral("Could not create an SSH session"));
        return;
    }
    ++g_liveConnections;
    ssh_set_counters(m_session, nullptr, &m_received);

    const QByteArray host = params.host.toUtf8();
    const QByteArray user = params.username.toUtf8();
    const unsigned int port = unsigned(params.port);
    const int on = 1;
    const int off = 0;
    ssh_options_set(m_session, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(m_session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(m_session, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(m_session, SSH_OPTIONS_NODELAY, &on);
    // The connection is made exactly as the profile says: no ~/.ssh/config rewriting it.
    ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &off);
    preferFastCiphers(m_session);
    configureKnownHosts(m_session, m_params.knownHostsPath, m_params.userKnownHostsPath);
    if (!startTransport())
        return;

    if (serveAgent()) {
        m_agent = std::make_unique<ForwardedAgent>(params.identities);
        m_sessionCallbacks.userdata = this;
        m_sessionCallbacks.channel_open_request_auth_agent_function = &SshConnection::onAgentChannelRequest;
        ssh_callbacks_init(&m_sessionCallbacks);
        ssh_set_callbacks(m_session, &m_sessionCallbacks);
    }

    m_channelCallbacks.userdata = this;
    m_channelCallbacks.channel_data_function = &SshConnection::onChannelData;
    m_channelCallbacks.channel_close_function = &SshConnection::onChannelClose;
    m_channelCallbacks.channel_eof_function = &SshConnection::onChannelEof;
    m_channelCallbacks.channel_exit_status_function = &SshConnection::onChannelExitStatus;
    ssh_callbacks_init(&m_channelCallbacks);

    ssh_set_blocking(m_session, 0);
    m_keepAlive = new QTimer(this);
    m_keepAlive->setInterval(std::max(1, params.keepAliveIntervalMs));
    connect(m_keepAlive, &QTimer::timeout, this, &SshConnection::onKeepAliveTick);
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, &SshConnection::onConnectTimeout);
    if (params.connectTimeoutMs > 0)
        m_connectTimer->start(params.connectTimeoutMs);

    m_phase = Phase::connecting;
    runIo();
}

void SshConnection::setTransport(int fd) {
    if (m_transportFd >= 0)
        ::close(m_transportFd);
    m_transportFd = fd;
}

// The socket the session runs over when it is not a TCP connection libssh makes itself: a
// tunnel's socket (jump hosts win over a proxy command), else the proxy command's.
bool SshConnection::startTransport() {
    int fd = m_transportFd;
    if (fd < 0 && !m_params.proxyCommand.trimmed().isEmpty()) {
        try {
            m_proxy = std::make_unique<ProxyCommand>(substituteProxyCommand(
                m_params.proxyCommand, m_params.host, m_params.port, m_params.username));
        } catch (const SshError& error) {
            fail(error.message());
            return false;
        }
        fd = m_proxy->socket();
    }
    if (fd >= 0)
        ssh_options_set(m_session, SSH_OPTIONS_FD, &fd);
    return true;
}

void SshConnection::onConnectTimeout() {
    if (m_phase == Phase::connecting)
        fail(QStringLiteral("Connection timed out"));
}

void SshConnection::onKeepAliveTick() {
    if (m_session == nullptr || m_down)
        return;
    // While the UI holds reading back nothing is read: that silence is ours, not the server's.
    if (readingPaused() || m_received.in_packets != m_packetsAtLastKeepAlive) {
        m_unansweredKeepAlives = 0;
    } else if (++m_unansweredKeepAlives >= kUnansweredKeepAliveLimit) {
        onServerSilent();
        return;
    }
    m_packetsAtLastKeepAlive = m_received.in_packets;
    ssh_send_keepalive(m_session);
    runIo();
}

void SshConnection::onServerSilent() {
    const QString error = QStringLiteral("Connection lost (the server stopped answering)");
    if (m_phase != Phase::shellOpen && m_phase != Phase::shellEnded) {
        fail(error);
        return;
    }
    m_serverSilent = true;
    m_keepAlive->stop();
    // Ends the TCP connection without a word to the silent server; libssh reads the end of
    // the socket in the next round, so every channel of the connection learns it is gone.
    const int fd = ssh_get_fd(m_session);
    if (fd != SSH_INVALID_SOCKET)
        ::shutdown(fd, SHUT_RDWR);
    emit connectionLost(error);
    runIo();
}

void SshConnection::answerHostKey(bool trust) {
    if (m_phase != Phase::awaitingHostKey || m_down)
        return;
    if (!trust) {
        fail(untrustedHostKeyMessage(m_hostKey));
        return;
    }
    try {
        recordServerHostKey(m_session, m_params.knownHostsPath);
    } catch (const SshError& error) {
        fail(error.message());
        return;
    }
    m_phase = Phase::authenticating;
    runIo();
}

void SshConnection::write(const QByteArray& data) {
    if (m_phase != Phase::shellOpen || m_down || m_channelClosed)
        return; // before the shell or after it ended: dropped silently
    m_pendingWrite += data;
    runIo();
}

void SshConnection::resize(int columns, int rows) {
    m_columns = columns;
    m_rows = rows;
    if (m_phase == Phase::shellOpen && !m_channelClosed && !m_down &&
        (columns != m_ptyColumns || rows != m_ptyRows)) {
        if (ssh_channel_change_pty_size(m_channel, columns, rows) == SSH_OK) {
            m_ptyColumns = columns;
            m_ptyRows = rows;
        }
        runIo();
    }
}

void SshConnection::shutdown() {
    if (m_down)
        return;
    m_down = true;
    blockSignals(true);
    if (m_keepAlive)
        m_keepAlive->stop();
    if (m_connectTimer)
        m_connectTimer->stop();
    removeNotifiers();
    if (m_session != nullptr) {
        if (m_channel != nullptr) {
            ssh_remove_channel_callbacks(m_channel, &m_channelCallbacks);
            ssh_channel_free(m_channel);
            m_channel = nullptr;
        }
        if (m_agent)
            m_agent->releaseChannels();
        // The event goes whether or not reading is paused (paused reading only skips polls).
        if (m_event != nullptr) {
            ssh_event_remove_session(m_event, m_session);
            ssh_event_free(m_event);
            m_event = nullptr;
        }
        ssh_disconnect(m_session);
        ssh_free(m_session);
        m_session = nullptr;
        --g_liveConnections;
    }
    m_agentRelay.reset(); // after the session closed its end of the relay
    // libssh leaves a socket it was given open; the proxy command ends with its object.
    if (m_transportFd >= 0)
        ::close(m_transportFd);
    m_transportFd = -1;
    m_proxy.reset();
}

// ---- I/O rounds ----------------------------------------------------------------------------

void SshConnection::onSocketActivity() {
    runIo();
}

void SshConnection::runIo() {
    if (m_down || m_session == nullptr || m_inIo)
        return;
    m_inIo = true;
    if (m_event != nullptr && !readingPaused()) {
        // Reads and dispatches whatever arrived and flushes output; a few rounds per wake-up
        // (each reads one socket buffer), bounded so other events of this thread still run.
        for (int round = 0; round < kPollRoundsPerWakeUp && !m_down; ++round) {
            if (ssh_event_dopoll(m_event, 0) != SSH_OK)
                break;
        }
    }
    advance();
    if (!m_down && m_agent)
        m_agent->flush();
    // By index, calling a copy: a listener may add listeners (a channel opening another
    // channel) while the round runs, which moves the vector.
    for (size_t i = 0; i < m_ioListeners.size() && !m_down; ++i) {
        const auto listener = m_ioListeners[i];
        listener();
    }
    if (!m_down) {
        deliverOutput();
        checkConnection();
    }
    m_inIo = false;
    if (!m_down)
        updateNotifiers();
}

void SshConnection::advance() {
    try {
        bool progressed = true;
        while (progressed && !m_down) {
            switch (m_phase) {
            case Phase::connecting:
                progressed = stepConnect();
                break;
            case Phase::authenticating:
                progressed = stepAuth();
                break;
            case Phase::openingShell:
                progressed = stepShell();
                break;
            case Phase::shellOpen:
                flushWrites();
                progressed = false;
                break;
            default:
                progressed = false;
                break;
            }
        }
    } catch (const SshError& error) {
        fail(error.message());
    }
}

QString SshConnection::connectionError() const {
    const bool closed = (ssh_get_status(m_session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
    // Once the server has spoken, a failure is the connection ending under us.
    if (closed && ssh_get_serverbanner(m_session) != nullptr)
        return QStringLiteral("Connection closed before authentication");
    const QString error = QString::fromUtf8(ssh_get_error(m_session));
    return error.isEmpty() ? QStringLiteral("Connection closed before authentication") : error;
}

bool SshConnection::stepConnect() {
    const int rc = ssh_connect(m_session);
    if (rc == SSH_AGAIN)
        return false;
    if (rc != SSH_OK)
        throw SshError(connectionError());
    m_connectTimer->stop();

    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_session, &key) != SSH_OK || key == nullptr)
        throw SshError(QStringLiteral("The server offered no host key"));
    const std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> owner(key, &ssh_key_free);
    m_hostKey = describeHostKey(key, m_params.host, m_params.port);
    const HostKeyCheck check = checkServerHostKey(key, m_params.host, m_params.port, m_params.knownHostsPath,
                                                  m_params.userKnownHostsPath);

    switch (check.status) {
    case HostKeyStatus::recorded:
        m_phase = Phase::authenticating;
        return true;
    case HostKeyStatus::changed:
        emit hostKeyChanged(m_hostKey);
        throw SshError(changedHostKeyMessage(m_hostKey));
    case HostKeyStatus::revoked:
        throw SshError(revokedHostKeyMessage(m_hostKey, check.file));
    case HostKeyStatus::unknown:
        m_phase = Phase::awaitingHostKey;
        emit hostKeyDecisionNeeded(m_hostKey);
        return false;
    }
    return false;
}

// Authentication. Public keys first: the profile's own, the agent's, the default files;
// never more than kMaxPublicKeyFailures refused in all, as the server ends the connection
// after a few more. Then the password method and keyboard-interactive with the stored
// password. With questions allowed (interactiveAuth) the server's method list decides what
// is tried, keyboard-interactive rounds the stored password cannot answer are asked, and a
// password is asked when none is stored or the stored one was refused, up to
// kMaxTypedPasswordTries times. "none" comes last, unless it was sent to learn the methods.
bool SshConnection::stepAuth() {
    switch (m_authStep) {
    case AuthStep::publicKey:
        return stepPublicKey(m_params.identities, AuthStep::agent);
    case AuthStep::agent:
        return stepAgent();
    case AuthStep::defaultKeys:
        return stepPublicKey(m_params.defaultIdentities, AuthStep::methodList);
    case AuthStep::methodList:
        return stepMethodList();
    case AuthStep::password:
        return stepPassword();
    case AuthStep::keyboardInteractive:
        return stepKeyboardInteractive();
    case AuthStep::askPassword:
        return stepAskPassword();
    case AuthStep::none:
        return stepNone();
    }
    return false;
}

bool SshConnection::settleAuth(int rc) {
    if (rc == SSH_AUTH_AGAIN)
        return false;
    if (rc == SSH_AUTH_SUCCESS) {
        onAuthenticated();
        return true;
    }
    if (!ssh_is_connected(m_session) || (ssh_get_status(m_session) & (SSH_CLOSED | SSH_CLOSED_ERROR)))
        throw SshError(QStringLiteral("Connection closed before authentication"));
    throw SshError(QString::fromUtf8(ssh_get_error(m_session)));
}

bool SshConnection::serverAccepts(int method) const {
    // Without questions every method is tried whatever the server listed.
    return !m_params.interactiveAuth || (ssh_userauth_list(m_session, nullptr) & method) != 0;
}

bool SshConnection::stepPublicKey(const std::vector<PrivateKey>& keys, AuthStep next) {
    if (m_keyIndex >= keys.size() || m_publicKeyFailures >= kMaxPublicKeyFailures) {
        m_keyIndex = 0;
        m_authStep = next;
        return true;
    }
    const int rc = ssh_userauth_publickey(m_session, nullptr, keys[m_keyIndex].handle());
    if (rc == SSH_AUTH_DENIED) {
        ++m_keyIndex;
        ++m_publicKeyFailures;
        return true;
    }
    if (rc == SSH_AUTH_PARTIAL) { // the key is accepted and the server wants more
        m_authStep = AuthStep::methodList;
        return true;
    }
    return settleAuth(rc);
}

bool SshConnection::stepAgent() {
    const int budget = kMaxPublicKeyFailures - m_publicKeyFailures;
    if (m_params.agentSocketPath.isEmpty() || budget <= 0) {
        m_authStep = AuthStep::defaultKeys;
        return true;
    }
    if (!m_agentRelay) {
        m_agentRelay = std::make_unique<AgentRelay>(m_params.agentSocketPath, budget);
        const int fd = m_agentRelay->takeClientSocket();
        if (fd < 0 || ssh_set_agent_socket(m_session, fd) != SSH_OK) {
            if (fd >= 0)
                ::close(fd);
            m_authStep = AuthStep::defaultKeys;
            return true;
        }
    }
    const int rc = ssh_userauth_agent(m_session, nullptr);
    if (rc == SSH_AUTH_DENIED) {
        // libssh offered every identity the relay listed, and each was refused.
        m_publicKeyFailures += m_agentRelay->identitiesListed();
        m_authStep = AuthStep::defaultKeys;
        return true;
    }
    if (rc == SSH_AUTH_PARTIAL) {
        m_authStep = AuthStep::methodList;
        return true;
    }
    return settleAuth(rc);
}

bool SshConnection::stepMethodList() {
    // The server lists its methods in its first refusal; "none" asks for that list.
    if (!m_params.interactiveAuth || ssh_userauth_list(m_session, nullptr) != 0) {
        m_authStep = AuthStep::password;
        return true;
    }
    const int rc = ssh_userauth_none(m_session, nullptr);
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
        m_noneTried = true;
        m_authStep = AuthStep::password;
        return true;
    }
    return settleAuth(rc);
}

bool SshConnection::stepPassword() {
    if (!m_params.password.has_value() || !serverAccepts(SSH_AUTH_METHOD_PASSWORD)) {
        m_authStep = AuthStep::keyboardInteractive;
        return true;
    }
    QByteArray password = m_params.password->toUtf8();
    const int rc = ssh_userauth_password(m_session, nullptr, password.constData());
    password.fill('\0');
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
        m_passwordRefused = m_passwordRefused || rc == SSH_AUTH_DENIED;
        m_authStep = AuthStep::keyboardInteractive;
        return true;
    }
    return settleAuth(rc);
}

void SshConnection::endKeyboardInteractiveAttempt() {
    if (m_kbdint.sentPassword)
        m_passwordRefused = true;
    if (m_kbdint.asked)
        ++m_kbdintTypedAttempts;
    m_kbdint = {};
}

bool SshConnection::stepKeyboardInteractive() {
    const bool interactive = m_params.interactiveAuth;
    const bool usable =
        interactive ? m_kbdintTypedAttempts < kMaxTypedPasswordTries : m_params.password.has_value();
    if (!usable || m_kbdintRounds > kMaxKbdintRounds || !serverAccepts(SSH_AUTH_METHOD_INTERACTIVE)) {
        m_authStep = AuthStep::askPassword;
        return true;
    }
    const int rc = ssh_userauth_kbdint(m_session, nullptr, nullptr);
    if (rc == SSH_AUTH_INFO) {
        ++m_kbdintRounds;
        const int count = std::max(0, ssh_userauth_kbdint_getnprompts(m_session));
        if (!interactive) { // every prompt gets the stored password
            QByteArray password = m_params.password->toUtf8();
            for (int i = 0; i < count; ++i)
                ssh_userauth_kbdint_setanswer(m_session, unsigned(i), password.constData());
            password.fill('\0');
            return true; // sends the answers on the next call
        }
        AuthQuestion question;
        question.kind = AuthQuestion::Kind::keyboardInteractive;
        question.name = QString::fromUtf8(ssh_userauth_kbdint_getname(m_session));
        question.instruction = QString::fromUtf8(ssh_userauth_kbdint_getinstruction(m_session));
        for (int i = 0; i < count; ++i) {
            char echo = 0;
            const char* text = ssh_userauth_kbdint_getprompt(m_session, unsigned(i), &echo);
            question.prompts.push_back({QString::fromUtf8(text), echo != 0});
        }
        if (count == 0)
            return true; // nothing to answer
        // The first round asking one hidden answer is taken for the password.
        const bool passwordRound = count == 1 && !question.prompts[0].echo && !m_kbdint.passwordRoundSeen;
        m_kbdint.passwordRoundSeen = m_kbdint.passwordRoundSeen || passwordRound;
        if (passwordRound && m_params.password.has_value() && !m_storedPasswordInKbdint) {
            m_storedPasswordInKbdint = true;
            m_kbdint.sentPassword = true;
            QByteArray password = m_params.password->toUtf8();
            ssh_userauth_kbdint_setanswer(m_session, 0, password.constData());
            password.fill('\0');
            return true;
        }
        question.retry = passwordRound && m_passwordRefused;
        m_pendingPasswordRound = passwordRound;
        m_kbdint.asked = true;
        m_kbdintAsked = true;
        ask(std::move(question));
        return false;
    }
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
        // A refused exchange that used a password or asked something is tried again (it then
        // asks); any other goes on to the next method.
        const bool again = interactive && rc == SSH_AUTH_DENIED && (m_kbdint.sentPassword || m_kbdint.asked);
        endKeyboardInteractiveAttempt();
        if (!again)
            m_authStep = interactive ? AuthStep::askPassword : AuthStep::none;
        return true;
    }
    if (rc == SSH_AUTH_SUCCESS && m_kbdint.typedPassword)
        emit passwordAccepted(*m_kbdint.typedPassword);
    return settleAuth(rc);
}

bool SshConnection::stepAskPassword() {
    // Not when keyboard-interactive asked already: that was the server's way to ask.
    if (!m_params.interactiveAuth || m_kbdintAsked || m_typedPasswordTries >= kMaxTypedPasswordTries ||
        !serverAccepts(SSH_AUTH_METHOD_PASSWORD)) {
        m_authStep = AuthStep::none;
        return true;
    }
    if (!m_typedPassword) {
        AuthQuestion question;
        question.kind = AuthQuestion::Kind::password;
        question.prompts.push_back({QStringLiteral("Password:"), false});
        question.retry = m_passwordRefused;
        ask(std::move(question));
        return false;
    }
    QByteArray password = m_typedPassword->toUtf8();
    const int rc = ssh_userauth_password(m_session, nullptr, password.constData());
    password.fill('\0');
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
        ++m_typedPasswordTries;
        m_passwordRefused = m_passwordRefused || rc == SSH_AUTH_DENIED;
        m_typedPassword.reset();
        if (rc == SSH_AUTH_PARTIAL)
            m_authStep = AuthStep::none;
        return true;
    }
    if (rc == SSH_AUTH_SUCCESS)
        emit passwordAccepted(*m_typedPassword);
    return settleAuth(rc);
}

bool SshConnection::stepNone() {
    if (m_noneTried)
        throw SshError(QStringLiteral("All authentication methods failed"));
    const int rc = ssh_userauth_none(m_session, nullptr);
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL)
        throw SshError(QStringLiteral("All authentication methods failed"));
    return settleAuth(rc);
}

void SshConnection::ask(AuthQuestion question) {
    question.destination =
        QStringLiteral("%1@%2:%3").arg(m_params.username, m_params.host).arg(m_params.port);
    m_pendingQuestion = question.kind;
    m_phase = Phase::awaitingAuthAnswer;
    emit authQuestion(question);
}

void SshConnection::answerAuth(std::optional<QStringList> answers) {
    if (m_phase != Phase::awaitingAuthAnswer || m_down || !m_pendingQuestion)
        return;
    const AuthQuestion::Kind kind = *m_pendingQuestion;
    m_pendingQuestion.reset();
    if (!answers) {
        fail(QStringLiteral("Authentication cancelled."));
        return;
    }
    if (kind == AuthQuestion::Kind::password) {
        m_typedPassword = answers->value(0);
    } else {
        const int count = std::max(0, ssh_userauth_kbdint_getnprompts(m_session));
        for (int i = 0; i < count; ++i) {
            QByteArray answer = answers->value(i).toUtf8();
            ssh_userauth_kbdint_setanswer(m_session, unsigned(i), answer.constData());
            answer.fill('\0');
        }
        if (m_pendingPasswordRound) {
            m_kbdint.sentPassword = true;
            m_kbdint.typedPassword = answers->value(0);
        }
    }
    m_phase = Phase::authenticating;
    runIo();
}

void SshConnection::onAuthenticated() {
    m_phase = m_forwardOnly ? Phase::forwarding : Phase::openingShell;
    m_typedPassword.reset();
    m_kbdint = {};
    m_agentRelay.reset(); // the agent is not asked again
    m_shellStep = ShellStep::openChannel;
    // From here on one poll round dispatches packets for every channel of the connection.
    m_event = ssh_event_new();
    if (m_event != nullptr)
        ssh_event_add_session(m_event, m_session);
    m_keepAlive->start();
    emit authenticated();
}

void SshConnection::closeShellChannel() {
    if (m_channel == nullptr)
        return;
    ssh_remove_channel_callbacks(m_channel, &m_channelCallbacks);
    ssh_channel_close(m_channel);
    ssh_channel_free(m_channel);
    m_channel = nullptr;
}

bool SshConnection::stepShell() {
    auto channelLost = [this]() -> SshError {
        const QString error = QString::fromUtf8(ssh_get_error(m_session));
        closeShellChannel();
        return SshError(error.isEmpty() ? QStringLiteral("Connection closed") : error);
    };
    // A request the server answered with failure, while the connection is fine.
    auto refused = [this](int rc) {
        return rc == SSH_ERROR && ssh_is_connected(m_session) && m_channel != nullptr;
    };

    int rc = SSH_OK;
    switch (m_shellStep) {
    case ShellStep::openChannel:
        if (m_channel == nullptr) {
            m_channel = ssh_channel_new(m_session);
            if (m_channel == nullptr)
                throw SshError(QStringLiteral("Could not create a channel"));
            m_channelClosed = false;
            m_exitStatus = -1;
            ssh_set_channel_callbacks(m_channel, &m_channelCallbacks);
        }
        rc = ssh_channel_open_session(m_channel);
        if (rc == SSH_AGAIN)
            return false;
        if (rc != SSH_OK)
            throw channelLost();
        m_envIndex = 0;
        m_shellStep = ShellStep::environment;
        return true;
    case ShellStep::environment: {
        if (!m_useEnvironment || m_envIndex >= m_params.environment.size()) {
            m_shellStep = ShellStep::agent;
            return true;
        }
        const auto& [name, value] = m_params.environment.at(m_envIndex);
        rc = ssh_channel_request_env(m_channel, name.toUtf8().constData(), value.toUtf8().constData());
        if (rc == SSH_AGAIN)
            return false;
        if (rc == SSH_OK) {
            ++m_envIndex;
            return true;
        }
        if (!refused(rc))
            throw channelLost();
        // Refused: close this channel and open the shell again without any environment.
        closeShellChannel();
        m_useEnvironment = false;
        m_shellStep = ShellStep::openChannel;
        emit environmentRefused(QStringLiteral("Failed to set environment variable: ") + name);
        return true;
    }
    case ShellStep::agent:
        if (!serveAgent()) {
            m_shellStep = ShellStep::pty;
            return true;
        }
        rc = ssh_channel_request_auth_agent(m_channel);
        if (rc == SSH_AGAIN)
            return false;
        if (rc == SSH_OK) {
            m_shellStep = ShellStep::pty;
            return true;
        }
        if (!refused(rc))
            throw channelLost();
        closeShellChannel();
        throw SshError(QStringLiteral("Failed to request agent forwarding"));
    case ShellStep::pty: {
        const QByteArray term = m_params.terminalType.toUtf8();
        rc = ssh_channel_request_pty_size(m_channel, term.constData(), m_columns, m_rows);
        if (rc == SSH_AGAIN)
            return false;
        if (rc == SSH_OK) {
            m_ptyColumns = m_columns;
            m_ptyRows = m_rows;
            m_shellStep = ShellStep::shell;
            return true;
        }
        if (!refused(rc))
            throw channelLost();
        closeShellChannel();
        throw SshError(QStringLiteral("Failed to start pty"));
    }
    case ShellStep::shell:
        rc = ssh_channel_request_shell(m_channel);
        if (rc == SSH_AGAIN)
            return false;
        if (rc != SSH_OK) {
            if (!refused(rc))
                throw channelLost();
            closeShellChannel();
            throw SshError(QStringLiteral("Failed to start shell"));
        }
        m_phase = Phase::shellOpen;
        emit shellOpened();
        if (m_columns != m_ptyColumns || m_rows != m_ptyRows)
            resize(m_columns, m_rows);
        return true;
    }
    return false;
}

void SshConnection::flushWrites() {
    while (!m_pendingWrite.isEmpty() && m_channel != nullptr && !m_channelClosed) {
        const qsizetype chunk = std::min(m_pendingWrite.size(), kWriteChunk);
        const int written = ssh_channel_write(m_channel, m_pendingWrite.constData(), uint32_t(chunk));
        if (written == SSH_ERROR) {
            m_pendingWrite.clear();
            return;
        }
        if (written <= 0)
            return; // the server's window is full; a window adjust brings us back here
        m_pendingWrite.remove(0, written);
    }
    if (m_channelClosed)
        m_pendingWrite.clear();
}

void SshConnection::deliverOutput() {
    if (!m_stdout.isEmpty()) {
        m_unacknowledged += m_stdout.size();
        emit standardOutput(m_stdout);
        m_stdout.clear();
    }
    if (!m_stderr.isEmpty()) {
        m_unacknowledged += m_stderr.size();
        emit standardError(m_stderr);
        m_stderr.clear();
    }
    if (m_unacknowledged >= kPauseReadingAt)
        m_readingPaused = true;
}

bool SshConnection::readingPaused() const {
    return m_readingPaused;
}

void SshConnection::acknowledgeOutput(qint64 bytes) {
    m_unacknowledged = std::max<qint64>(0, m_unacknowledged - bytes);
    if (m_readingPaused && m_unacknowledged < kResumeReadingAt) {
        m_readingPaused = false;
        runIo();
    }
}

void SshConnection::checkConnection() {
    const bool lost =
        m_serverSilent || (ssh_get_status(m_session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
        (m_phase >= Phase::authenticating && m_phase <= Phase::shellOpen && !ssh_is_connected(m_session));
    if (m_phase == Phase::shellOpen && (m_channelClosed || lost)) {
        m_phase = Phase::shellEnded;
        m_pendingWrite.clear();
        emit shellEnded(m_exitStatus);
        if (m_channel != nullptr && !lost) {
            // Answer the server's close; libssh frees the channel once both sides closed.
            closeShellChannel();
        }
    } else if (lost && (m_phase == Phase::authenticating || m_phase == Phase::openingShell)) {
        const QString error = QString::fromUtf8(ssh_get_error(m_session));
        fail(m_phase == Phase::authenticating ? QStringLiteral("Connection closed before authentication")
             : error.isEmpty()                ? QStringLiteral("Connection closed")
                                              : error);
    } else if (lost && m_phase == Phase::forwarding) {
        // Only channels others opened ride on it; they learn it from the session's status.
        m_phase = Phase::shellEnded;
        const QString error = QString::fromUtf8(ssh_get_error(m_session));
        emit connectionLost(error.isEmpty() ? QStringLiteral("Connection closed") : error);
    }
    if (lost) {
        m_keepAlive->stop();
        removeNotifiers();
    }
}

void SshConnection::fail(const QString& error) {
    if (m_phase == Phase::failed || m_down)
        return;
    m_phase = Phase::failed;
    if (m_keepAlive)
        m_keepAlive->stop();
    if (m_connectTimer)
        m_connectTimer->stop();
    removeNotifiers();
    emit failed(m_proxy ? m_proxy->describeFailure(error) : error);
    // Nothing more can happen on this connection: close it right away.
    const bool blocked = signalsBlocked();
    shutdown();
    blockSignals(blocked);
}

void SshConnection::updateNotifiers() {
    if (m_session == nullptr || m_down)
        return;
    const int fd = ssh_get_fd(m_session);
    const bool usable = fd != SSH_INVALID_SOCKET && m_phase != Phase::failed && !m_serverSilent &&
                        (ssh_get_status(m_session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
    if (!usable || fd != m_fd)
        removeNotifiers();
    if (!usable)
        return;
    if (m_readNotifier == nullptr) {
        m_fd = fd;
        m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(m_readNotifier, &QSocketNotifier::activated, this, &SshConnection::onSocketActivity);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &SshConnection::onSocketActivity);
    }
    // While the user decides about the host key or types an answer nothing is read: the
    // server waits for us.
    const bool waiting = m_phase == Phase::awaitingHostKey || m_phase == Phase::awaitingAuthAnswer;
    m_readNotifier->setEnabled(!waiting && !readingPaused());
    m_writeNotifier->setEnabled(!waiting && (ssh_get_poll_flags(m_session) & SSH_WRITE_PENDING) != 0);
}

void SshConnection::removeNotifiers() {
    delete m_readNotifier;
    delete m_writeNotifier;
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    m_fd = -1;
}

// ---- libssh callbacks (worker thread, inside a libssh call) ---------------------------------

int SshConnection::onChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr,
                                 void* self) {
    auto* connection = static_cast<SshConnection*>(self);
    (isStderr ? connection->m_stderr : connection->m_stdout)
        .append(static_cast<const char*>(data), qsizetype(len));
    return int(len);
}

void SshConnection::onChannelClose(ssh_session, ssh_channel, void* self) {
    static_cast<SshConnection*>(self)->m_channelClosed = true;
}

void SshConnection::onChannelEof(ssh_session, ssh_channel, void*) {
    // The shell ends with the channel's close, which follows.
}

void SshConnection::onChannelExitStatus(ssh_session, ssh_channel, int status, void* self) {
    static_cast<SshConnection*>(self)->m_exitStatus = status;
}

ssh_channel SshConnection::onAgentChannelRequest(ssh_session session, void* self) {
    auto* connection = static_cast<SshConnection*>(self);
    if (!connection->m_agent || connection->m_down)
        return nullptr;
    return connection->m_agent->openChannel(session);
}

} // namespace corvane
