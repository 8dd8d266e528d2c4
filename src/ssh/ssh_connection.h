#pragma once
// The worker side of SshSession: a non-blocking libssh session driven by the event loop of
// the thread the object lives on. Only SshSession creates it; code that adds channels to the
// same connection (SFTP) runs on that thread through SshSession::runOnConnection().
#include "ssh/ssh_connect_params.h"

#include <QObject>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h> // ssh_send_keepalive (usable by clients too)

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace corvane {

class ForwardedAgent;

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

    // Slots, invoked on the worker thread.
    void start(const SshConnectParams& params);
    void answerHostKey(bool trust);
    void write(const QByteArray& data);
    // The UI has handled `bytes` of delivered output (flow control, see kPauseReadingAt).
    void acknowledgeOutput(qint64 bytes);
    void resize(int columns, int rows);
    // Tears everything down; emits nothing afterwards.
    void shutdown();
    // True while output waits for the UI (more than kPauseReadingAt bytes not acknowledged):
    // the socket is not read until the UI catches up.
    bool readingPaused() const;

signals:
    void hostKeyDecisionNeeded(const corvane::HostKeyInfo& info);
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
        openingShell,
        shellOpen,
        shellEnded,
        failed
    };
    enum class AuthStep { publicKey, password, keyboardInteractive, none };
    enum class ShellStep { openChannel, environment, agent, pty, shell };

    void onSocketActivity();
    void runIo(); // pump, advance the state machine, deliver output, re-arm notifiers
    void advance();
    bool stepConnect();
    bool stepAuth();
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
    int m_kbdintRounds = 0;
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
    bool m_inIo = false;
    bool m_down = false;
};

} // namespace corvane
