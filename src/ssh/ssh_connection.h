#pragma once
// The worker side of SshSession: a non-blocking libssh session driven by the event loop of
// the thread the object lives on. Only SshSession creates it; code that adds channels to the
// same connection (SFTP) runs on that thread through SshSession::runOnConnection().
#include "ssh/auth_question.h"
#include "ssh/ssh_connect_params.h"

#include <QObject>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h> // ssh_send_keepalive (usable by clients too)

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace corvane {

class AgentRelay;
class ForwardedAgent;
class ProxyCommand;

class SshConnection : public QObject {
    Q_OBJECT
public:
    SshConnection();
    ~SshConnection() override;

    // The libssh session (authenticated once authenticated() was emitted). Worker thread only.
    ssh_session session() const { return m_session; }
    bool isAuthenticated() const { return m_phase >= Phase::openingShell && m_phase != Phase::failed; }

    // Called after every round of socket I/O on the worker thread, so other channel users
    // can progress their own non-blocking operations.
    void addIoListener(std::function<void()> listener) { m_ioListeners.push_back(std::move(listener)); }
    // Runs one I/O round now, for channel users that queued output outside a round (a no-op
    // inside one; the round in progress re-arms the socket notifiers itself).
    void pumpIo() { runIo(); }

    // Before start(): carry the connection over `fd` (one end of a socket pair served by a
    // tunnel) instead of TCP or the proxy command; the connection owns it from now on.
    void setTransport(int fd);
    // Before start(): authenticate and then only serve channels others open (a jump host):
    // no shell is opened.
    void setForwardOnly() { m_forwardOnly = true; }
    // Fails the connection with `error` whatever it is doing (also before start()).
    void abort(const QString& error) { fail(error); }

    // Slots, invoked on the worker thread.
    void start(const SshConnectParams& params);
    void answerHostKey(bool trust);
    // The answer to authQuestion(): one text per prompt; nullopt cancels the connection
    // ("Authentication cancelled."). Ignored when no question is pending.
    void answerAuth(std::optional<QStringList> answers);
    void write(const QByteArray& data);
    // The UI has handled `bytes` of delivered output (flow control, see kPauseReadingAt).
    void acknowledgeOutput(qint64 bytes);
    void resize(int columns, int rows);
    // Tears everything down; emits nothing afterwards.
    void shutdown();
    // True from the moment more than kPauseReadingAt bytes of output wait for the UI until
    // it has acknowledged all but kResumeReadingAt of them: the socket is not read meanwhile.
    bool readingPaused() const;

signals:
    void hostKeyDecisionNeeded(const corvane::HostKeyInfo& info);
    // The server offered a key that differs from the one recorded (failed() follows).
    void hostKeyChanged(const corvane::HostKeyInfo& offered);
    void authQuestion(const corvane::AuthQuestion& question);
    // A password the user typed logged in (emitted just before authenticated()).
    void passwordAccepted(const QString& password);
    void authenticated();
    void environmentRefused(const QString& error);
    void shellOpened();
    void standardOutput(const QByteArray& data);
    void standardError(const QByteArray& data);
    void shellEnded(int exitStatus);
    void failed(const QString& error);
    // The server stopped answering once authenticated: the socket is closed, and
    // shellEnded() follows when a shell was open.
    void connectionLost(const QString& error);

private:
    enum class Phase {
        idle,
        connecting,
        awaitingHostKey,
        authenticating,
        awaitingAuthAnswer,
        openingShell,
        shellOpen,
        forwarding, // authenticated, serving other channels only (setForwardOnly)
        shellEnded,
        failed
    };
    // The order of the steps; agent, default keys and the method list are skipped when
    // there is nothing to offer (the method list is asked for only when questions may follow).
    enum class AuthStep {
        publicKey,
        agent,
        defaultKeys,
        methodList,
        password,
        keyboardInteractive,
        askPassword,
        none
    };
    enum class ShellStep { openChannel, environment, agent, pty, shell };

    void onSocketActivity();
    bool startTransport();
    void runIo(); // pump, advance the state machine, deliver output, re-arm notifiers
    void advance();
    bool stepConnect();
    bool stepAuth();
    bool stepPublicKey(const std::vector<PrivateKey>& keys, AuthStep next);
    bool stepAgent();
    bool stepMethodList();
    bool stepPassword();
    bool stepKeyboardInteractive();
    bool stepAskPassword();
    bool stepNone();
    bool settleAuth(int rc);
    bool serverAccepts(int method) const;
    void ask(AuthQuestion question);
    void endKeyboardInteractiveAttempt();
    bool stepShell();
    void flushWrites();
    void deliverOutput();
    void checkConnection();
    void updateNotifiers();
    void removeNotifiers();
    void onAuthenticated();
    void onConnectTimeout();
    void onKeepAliveTick();
    void onServerSilent();
    void closeShellChannel();
    void fail(const QString& error);
    QString connectionError() const;
    bool serveAgent() const { return m_params.agentForwarding && !m_params.identities.empty(); }

    static int onChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self);
    static void onChannelClose(ssh_session, ssh_channel, void* self);
    static void onChannelEof(ssh_session, ssh_channel, void* self);
    static void onChannelExitStatus(ssh_session, ssh_channel, int status, void* self);
    static ssh_channel onAgentChannelRequest(ssh_session, void* self);

    SshConnectParams m_params;
    ssh_session m_session = nullptr;
    ssh_event m_event = nullptr;
    ssh_channel m_channel = nullptr;
    ssh_channel_callbacks_struct m_channelCallbacks{};
    ssh_callbacks_struct m_sessionCallbacks{};
    std::unique_ptr<ForwardedAgent> m_agent;
    std::unique_ptr<AgentRelay> m_agentRelay; // during the agent step of authentication
    std::unique_ptr<ProxyCommand> m_proxy;
    int m_transportFd = -1;
    bool m_forwardOnly = false;
    int m_fd = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QTimer* m_keepAlive = nullptr;
    QTimer* m_connectTimer = nullptr;
    ssh_counter_struct m_received{}; // libssh counts the packets read into in_packets
    uint64_t m_packetsAtLastKeepAlive = 0;
    int m_unansweredKeepAlives = 0;
    bool m_serverSilent = false;
    std::vector<std::function<void()>> m_ioListeners;

    Phase m_phase = Phase::idle;
    AuthStep m_authStep = AuthStep::publicKey;
    size_t m_keyIndex = 0;
    int m_publicKeyFailures = 0;
    int m_kbdintRounds = 0;
    bool m_noneTried = false;
    // Passwords and questions (see stepAuth()).
    bool m_passwordRefused = false;        // a stored or typed password was refused
    bool m_storedPasswordInKbdint = false; // the stored one answered a keyboard-interactive round
    bool m_kbdintAsked = false;            // some keyboard-interactive round was asked
    int m_kbdintTypedAttempts = 0;
    int m_typedPasswordTries = 0;
    std::optional<QString> m_typedPassword; // for the password method
    // The keyboard-interactive exchange in progress.
    struct KbdintAttempt {
        bool passwordRoundSeen = false;
        bool sentPassword = false;
        bool asked = false;
        std::optional<QString> typedPassword;
    } m_kbdint;
    std::optional<AuthQuestion::Kind> m_pendingQuestion;
    bool m_pendingPasswordRound = false;
    ShellStep m_shellStep = ShellStep::openChannel;
    qsizetype m_envIndex = 0;
    bool m_useEnvironment = true;
    int m_columns = 80, m_rows = 24;
    int m_ptyColumns = 0, m_ptyRows = 0;
    HostKeyInfo m_hostKey;

    QByteArray m_stdout, m_stderr, m_pendingWrite;
    bool m_channelClosed = false;
    int m_exitStatus = -1;
    qint64 m_unacknowledged = 0; // output emitted but not yet handled by the UI
    bool m_readingPaused = false;
    bool m_inIo = false;
    bool m_down = false;
};

} // namespace corvane
