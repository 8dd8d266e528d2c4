#pragma once
// SessionController: the connection of one session tab, without any view.
//
// It makes one connection attempt at a time: start() the first, reconnect() a fresh one once
// an attempt failed or its shell ended. An attempt:
//   report `connecting` -> read ~/.ssh/config (on a pool thread) -> read the password or the
//   key passphrase from the secure store ->
//   read and parse the key file, or the default key files ~/.ssh/id_ed25519, id_ecdsa, id_rsa
//   when the profile names no key (on a pool thread; encrypted default keys are skipped) ->
//   "Connecting to user@host:port..." -> SshSession (host-key check, authentication with
//   the profile's key, the agent of SSH_AUTH_SOCK, the default keys, the stored password,
//   then questions; shell) -> report `connected`.
// A jump chain (proxyJump, see jump_chain.h) is resolved before the session
// starts: a saved host named there brings its own user, key and secrets (read like the
// session's own), an address uses the session's user and keys; each hop's host key is
// asked about like the host's own. The proxy command is passed on as written.
// A failure anywhere reports `failed` and writes "Connection failed: <error>" to the output;
// the end of the shell reports `disconnected` and writes "[Session closed]" (after the
// reason in red when the server stopped answering). close() (or destruction) reports
// `disconnected` once more, as the release of the tab, and nothing is delivered after it,
// whatever was still on its way.
//
// Questions to the user are requests the view answers: a signal carries what to ask, and
// the matching answer...() call carries the reply back (the host key of a first contact:
// hostKeyQuestion() and answerHostKey(); the server's password and keyboard-interactive
// prompts: authQuestion() and answerAuth(), where `save` writes the typed password that
// logged in to the secure store; the passphrase of an encrypted key file:
// passphraseQuestion() and answerPassphrase()). An answer without a pending question is
// ignored; a cancelled login question fails the connection with "Authentication cancelled.".
//
// The shell's bytes reach the view through output(); the view's keys go to write() and its
// size to resizeTerminal(). The SFTP client of the same connection is opened on request
// (ensureSftp()), once; a failed attempt does not block a new one. Once the connection has
// failed, the SFTP client cannot open either, and its error is the connection's own. When the
// open client's channel ends while the connection stays up (the server's SFTP process ended),
// a new client is opened on the same connection and replaces it once open (sftpChanged());
// the old one is deleted later. Only a channel that had opened is renewed, and a failed
// renewal is not tried again by itself: sftpError() says why, and ensureSftp() may try anew.
//
// Typical use:
//   auto* c = new SessionController(profile, store, this);
//   connect(c, &SessionController::output, view, ...write to the terminal...);
//   connect(c, &SessionController::hostKeyQuestion, ...ask..., c->answerHostKey(trusted));
//   connect(c, &SessionController::stateChanged, ...);
//   c->start();
#include "models/host_profile.h"
#include "models/host_session_state.h"
#include "session/ssh_config_hosts.h"
#include "ssh/auth_question.h"
#include "ssh/known_hosts.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace corvane {

class HostStore;
class PrivateKey;
struct JumpHop;
struct SshConnectParams;
class SftpClient;
class SshSession;

class SessionController : public QObject {
    Q_OBJECT
public:
    // Delay between the shell opening and the profile's startup command.
    static constexpr int kStartupCommandDelayMs = 500;

    SessionController(HostProfile profile, HostStore& store, QObject* parent = nullptr);
    // Same as close().
    ~SessionController() override;

    const HostProfile& profile() const { return m_profile; }
    // The latest profile; the connection reads it when it starts and when the shell opens.
    void setProfile(const HostProfile& profile) { m_profile = profile; }
    // Files of recorded host keys; empty means the defaults.
    void setKnownHostsFiles(QString corvaneFile, QString userFile);
    // The connect timeout and the keep-alive period of the next attempts, in milliseconds;
    // until set, the connection's own (15 s and 10 s).
    void setNetworkTimings(int connectTimeoutMs, int keepAliveIntervalMs);

    // Before start(): the connection only carries port forwarding. No shell is opened:
    // `connected` is reported once logged in, and the connection's loss reports
    // `disconnected` (the attempt has ended then).
    void setForwardingOnly() { m_forwardingOnly = true; }
    bool isForwardingOnly() const { return m_forwardingOnly; }

    // Starts the first connection attempt (once; later calls and calls after close() do nothing).
    void start();
    // True once the attempt failed or its shell ended (and the controller is not closed).
    bool canReconnect() const { return m_started && m_attemptEnded && !m_closed; }
    // A fresh attempt in place of the ended one, with the latest profile: emits reconnecting(),
    // closes the old SFTP client and session, forgets their errors, questions and everything
    // of the old attempt still on its way, and starts again. Does nothing unless
    // canReconnect().
    void reconnect();
    // Reports `disconnected`, closes the SFTP client and the connection; nothing is delivered
    // afterwards. Later calls do nothing.
    void close();
    bool isClosed() const { return m_closed; }

    // The reply to hostKeyQuestion(): true records the key and goes on, false fails the
    // connection. Ignored when no question is pending.
    void answerHostKey(bool trust);
    // The reply to authQuestion(): one answer per prompt, or none to cancel. `save` keeps a
    // typed password in the secure store once the login succeeded.
    void answerAuth(std::optional<QStringList> answers, bool save);
    // The reply to passphraseQuestion(): the passphrase, or none to cancel. `save` writes it
    // to the secure store once the key could be read with it. A wrong passphrase is asked
    // again, up to kPassphraseTries typed ones.
    void answerPassphrase(std::optional<QString> passphrase, bool save);
    static constexpr int kPassphraseTries = 3;

    // Bytes typed into the terminal; dropped until the shell is open.
    void write(const QByteArray& bytes);
    // The terminal's size: sent to the server while the shell is open, else used when it
    // opens.
    void resizeTerminal(int columns, int rows, int pixelWidth, int pixelHeight);

    // Opens the SFTP channel on the connection once; safe to call at any time (does nothing
    // before the connection exists, while opening, once open, or after close()). After the
    // connection failed it fails at once with the connection's error.
    void ensureSftp();

    // The client: set as soon as it exists; replaced only by reconnect().
    SshSession* session() const { return m_session; }
    bool hasShell() const { return m_shellOpen; }
    // Set once open; replaced by reconnect() and by a new client after the channel alone
    // was lost (the old one stays until the events then queued have run). While a new one
    // opens, sftpOpening() is true and this is still the old one.
    SftpClient* sftpClient() const { return m_sftp; }
    const std::optional<QString>& sftpError() const { return m_sftpError; }
    // Why the connection failed; none while it has not.
    const std::optional<QString>& connectionError() const { return m_connectionError; }
    // The key the host (or a jump host) offered when the attempt was refused because it
    // differs from the recorded one; none otherwise.
    const std::optional<HostKeyInfo>& changedHostKey() const { return m_changedHostKey; }
    bool sftpOpening() const { return m_sftpOpening; }
    // The reading of the stored secret and the key file: finishes once its result was handled
    // (or dropped after close()); finished at once when nothing was to be read.
    QFuture<void> credentialsRead() const { return m_credentialsRead; }
    // The writing of a typed password to the secure store (answerAuth() with `save`):
    // finished once written or failed; finished at once while nothing is to be written.
    QFuture<void> passwordSaved() const { return m_passwordSaved; }

signals:
    void stateChanged(corvane::HostSessionState state);
    // Bytes for the terminal: the shell's output and error streams, and the connection's own
    // lines (connecting, failure, end of the session).
    void output(const QByteArray& bytes);
    // A notice for the window's notice bar (texts as the user sees them).
    void notice(const QString& text);
    // First contact with a host: ask the user, then answerHostKey().
    void hostKeyQuestion(const corvane::HostKeyInfo& info);
    // The server asks for a password or answers to its prompts: ask, then answerAuth().
    void authQuestion(const corvane::AuthQuestion& question);
    // The key file `keyPath` is encrypted and no passphrase for it is known (`retry`: the one
    // stored or typed before was wrong): ask, then answerPassphrase().
    void passphraseQuestion(const QString& keyPath, bool retry);
    // The SshSession exists (the connection is being made).
    void sessionStarted();
    // The shell is open: keys and resizes reach the server from now on.
    void shellOpened();
    // The SFTP client started opening, opened, or failed to open (or went with reconnect()).
    void sftpChanged();
    // reconnect() is about to close the ended attempt's SFTP client and session: views let go
    // of them (and of questions still open) now.
    void reconnecting();

private:
    // What the secure store and the key files gave.
    struct Credentials {
        std::optional<QString> password;
        std::vector<PrivateKey> keys;
        std::vector<PrivateKey> defaultKeys;
    };
    // Reads the profile's stored secret and key files for the attempt (m_target set), then
    // starts the session; finishes once that result was handled.
    QFuture<void> readCredentials(const HostProfile& profile);
    void startSession(Credentials credentials);
    // A hop's parameters: a saved host's own user, key and secrets, or an address with the
    // session's user and keys.
    QFuture<SshConnectParams> jumpHostParams(const JumpHop& hop, const SshConnectParams& session);
    void connectSession(const SshConnectParams& params, bool keysLoaded);
    void savePassword(const QString& password);
    // Reads the key file with `passphrase` on a pool thread; `typed` when the user gave it.
    void readKey(const QString& keyPath, std::optional<QString> passphrase, bool typed);
    void savePassphrase(const QString& passphrase);
    void onShellOpened(bool keysLoaded);
    // Opens a new SFTP client on the connection; it becomes sftpClient() once open.
    void openSftp();
    // `lost`'s channel ended while the connection may still be up.
    void onSftpChannelLost(SftpClient* lost);
    void failConnection(const QString& error);
    void closeConnection();
    void report(HostSessionState state);
    void scheduleStartupCommand();
    void scheduleNoticesAfterConnect(bool keysLoaded);

    HostProfile m_profile;
    // Where the current attempt goes: the profile with ~/.ssh/config applied.
    ConnectTarget m_target;
    HostStore& m_store;
    QString m_knownHostsFile, m_userKnownHostsFile;
    std::optional<int> m_connectTimeoutMs, m_keepAliveIntervalMs;
    int m_columns = 80;
    int m_rows = 24;

    SshSession* m_session = nullptr;
    SftpClient* m_sftp = nullptr;
    QPointer<SftpClient> m_sftpPending; // while opening
    std::optional<QString> m_sftpError;
    std::optional<QString> m_connectionError;
    std::optional<HostKeyInfo> m_changedHostKey;
    bool m_sftpOpening = false;
    bool m_shellOpen = false;
    bool m_started = false;
    bool m_attemptEnded = false;
    bool m_closed = false;
    bool m_forwardingOnly = false;
    bool m_hostKeyPending = false;
    bool m_authPending = false;
    bool m_savePassword = false;
    QString m_agentSocketPath;
    bool m_passphrasePending = false;
    QString m_passphraseKeyPath; // of the question asked
    int m_passphrasesTyped = 0;
    bool m_savePassphrase = false;
    QFuture<void> m_credentialsRead;
    QFuture<void> m_passwordSaved = QtFuture::makeReadyFuture();
    // Liveness token for continuations that do not run on this object's own signals.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace corvane
