#pragma once
// SshSession: one SSH connection with one interactive shell, driven from the UI thread.
//
// The object lives on the UI thread and never blocks it. It owns a worker thread of its own
// on which a non-blocking libssh session runs in that thread's event loop (socket notifiers,
// TCP_NODELAY on); every exchange with the worker is a queued call or a queued signal.
//
// Sequence after start():
//   TCP connect -> key exchange -> host-key check -> authentication -> shell channel.
//
// Host key: a key matching one recorded in corvane's known_hosts or in ~/.ssh/known_hosts
// goes on silently. A key that differs from a recorded one fails the connection
// (hostKeyChanged() with the offered key, then failed(), naming host, port and the offered
// key's SHA256 fingerprint). A host seen for the first time emits hostKeyDecisionNeeded();
// the connection waits until answerHostKey(): true records the key and goes on, false fails
// the connection.
//
// Authentication, in this order: public key (the given identities, then the agent's when
// an agent socket is given, then the default identities; at most 5 refused in all), password,
// keyboard-interactive, none. Without interactiveAuth nothing is asked: password and
// keyboard-interactive (every prompt answered with the password) are skipped when no
// password was given. With interactiveAuth the server's method list decides: the given
// password is tried first (password method, then a keyboard-interactive round of one hidden
// prompt); any other keyboard-interactive round, and a password when none was given or the
// given one was refused (retry), are asked through authQuestion() and wait for answerAuth()
// (up to 3 typed tries); answerAuth(nullopt) fails with "Authentication cancelled.". A typed
// password that logged in is reported by passwordAccepted(). When all fail:
// "All authentication methods failed"; when the server closes the connection first:
// "Connection closed before authentication". Once authenticated a keep-alive goes out every
// 10 seconds (keepAliveIntervalMs); when three periods in a row bring nothing from the server
// the connection is lost: connectionLost("Connection lost (the server stopped answering)"),
// the socket is closed and shellEnded() follows (before the shell opened: failed() with that
// text). A connection that has not finished the key exchange within connectTimeoutMs
// (15 s) fails with "Connection timed out".
//
// Shell channel requests, in this order: one "env" per variable (stopping at the first one
// refused), agent forwarding (when keys are served), pty, shell. A refused environment
// variable emits environmentRefused("Failed to set environment variable: NAME"), closes that
// channel and opens the shell again on a new channel without any environment. Any other
// refusal closes the channel and fails: "Failed to request agent forwarding",
// "Failed to start pty", "Failed to start shell".
//
// Jump hosts (params.jumpHosts): each hop is a connection of its own on the same worker
// thread, reached through a direct-tcpip channel of the one before; the last one carries
// this connection. Every hop's host key goes through hostKeyDecisionNeeded() (with the
// hop's HostKeyInfo) and the answer reaches the connection that asked. A hop's failure
// fails the session with "Jump host HOST:PORT: <error>". A proxy command
// (params.proxyCommand, not used with jump hosts) carries the connection over its standard
// input and output; its standard error is appended to a failure; it ends with the session.
//
// Every signal is delivered on the UI thread. After close() (or destruction) no signal is
// delivered any more, whatever was pending, and the connection is torn down on the worker
// (the TCP socket is closed also when it was still connecting).
//
// Typical use:
//   auto* s = new SshSession(this);
//   connect(s, &SshSession::hostKeyDecisionNeeded, ...ask..., s->answerHostKey(trusted));
//   connect(s, &SshSession::authQuestion, ...ask..., s->answerAuth(answers or nullopt));
//   connect(s, &SshSession::shellOpened, ...);
//   connect(s, &SshSession::standardOutput, ...); connect(s, &SshSession::standardError, ...);
//   connect(s, &SshSession::shellEnded, ...); connect(s, &SshSession::failed, ...);
//   s->start(params);
//   s->write(bytes); s->resize(cols, rows, 0, 0);
//   delete s; // or s->close()
#include "ssh/auth_question.h"
#include "ssh/ssh_connect_params.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QThread;

namespace corvane {

class SshConnection;
class SshJumpRoute;

class SshSession : public QObject {
    Q_OBJECT
public:
    explicit SshSession(QObject* parent = nullptr);
    // Same as close(): no signal is delivered afterwards; the worker tears the connection
    // down on its own thread and then ends.
    ~SshSession() override;

    // Starts the one connection attempt of this object. Later calls are ignored.
    void start(const SshConnectParams& params);

    // The answer to hostKeyDecisionNeeded(): true records the key and continues; false fails
    // the connection with a "Host key not trusted" error.
    void answerHostKey(bool trust);

    // The answer to authQuestion(): one text per prompt, in order; nullopt cancels and fails
    // the connection with "Authentication cancelled.". Ignored when nothing was asked.
    void answerAuth(std::optional<QStringList> answers);

    // Bytes for the shell's standard input. Dropped before the shell is open and after it
    // ended, without any error.
    void write(const QByteArray& data);

    // Window-change request; before the shell is open the size is remembered for the pty
    // request instead. (libssh sends pixel sizes as 0.)
    void resize(int columns, int rows, int pixelWidth, int pixelHeight);

    // Closes the shell and the connection. Nothing is delivered afterwards.
    void close();

    bool isClosed() const { return m_closed; }

    // Runs `work` on the worker thread with the connection (for further channels on the same
    // connection, e.g. the "sftp" subsystem). Ignored after close().
    void runOnConnection(std::function<void(SshConnection&)> work);
    // The worker thread (for objects that serve the connection there); null before start()
    // and after close().
    QThread* workerThread() const { return m_thread; }

    // Number of libssh connections alive in this process (all sessions), for checks that
    // nothing is left open.
    static int liveConnectionCount();
    // Number of worker threads not yet finished (all sessions).
    static int liveWorkerCount();

signals:
    // First contact: answer with answerHostKey().
    void hostKeyDecisionNeeded(const corvane::HostKeyInfo& info);
    // The key offered by the host (or a jump host) differs from the recorded one; failed()
    // follows.
    void hostKeyChanged(const corvane::HostKeyInfo& offered);
    // A password or keyboard-interactive answers are needed: answer with answerAuth().
    // Everything in it that came from the server is untrusted text.
    void authQuestion(const corvane::AuthQuestion& question);
    // The password the user typed logged in (just before authenticated()).
    void passwordAccepted(const QString& password);
    void authenticated();
    // The server refused an environment variable; the shell is being opened without any.
    void environmentRefused(const QString& error);
    void shellOpened();
    void standardOutput(const QByteArray& data);
    void standardError(const QByteArray& data);
    // The shell channel ended, whatever the way: the remote shell exited, the server closed
    // the channel, or the connection was lost. exitStatus is -1 when the server sent none.
    void shellEnded(int exitStatus);
    // The connection attempt failed (before shellOpened()); `error` is the text to show.
    void failed(const QString& error);
    // The server stopped answering after the shell opened; shellEnded() follows when the
    // shell was still open. `error` is the text to show.
    void connectionLost(const QString& error);

private:
    // The one place where the questions a connection (the target or a hop) may ask are
    // relayed to this object's signals.
    void relayQuestions(SshConnection* connection);
    // Runs `work` on the worker thread for every connection of the session, hops first; only
    // the one with a pending question acts on an answer.
    void toEveryConnection(std::function<void(SshConnection&)> work);

    QThread* m_thread = nullptr;
    SshConnection* m_connection = nullptr; // lives on m_thread
    SshJumpRoute* m_route = nullptr;       // lives on m_thread; null without jump hosts
    bool m_started = false;
    bool m_closed = false;
};

} // namespace corvane
