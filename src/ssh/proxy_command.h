#pragma once
// A connection's transport through a user's proxy command: `/bin/sh -c COMMAND` whose
// standard input and output are one end of a socket pair (the other end is handed to libssh
// as its socket) and whose standard error is kept, the last kStderrLimit bytes of it, for
// the failure text. The process runs in a process group of its own; destroying the object
// ends that group (SIGTERM, SIGKILL if it outlives a short grace period) and reaps the
// process, so none is left behind, not even as a zombie.
//
// Lives on the connection's worker thread (its standard error is read through a socket
// notifier of that thread).
#include <QByteArray>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace corvane {

// The command with %h, %p, %r replaced by host, port and user and %% by a single %; a % before
// anything else (or at the end) stays as written. A host or user name that would be put in
// and holds characters a shell interprets (blanks, quotes, `;`, `$`, `|`, …), begins with `-`
// (the command would take it for an option) or holds `[` or `]` other than around an IPv6
// address (a glob) is refused with an SshError: the profile's, a HostName line's or a link's
// names never become shell syntax or options.
QString substituteProxyCommand(const QString& command, const QString& host, int port, const QString& user);

// `text` as one line fit for a failure text: control characters dropped, lines joined with
// " / ", surrounding blanks trimmed. For output of other programs and servers.
QString plainOneLine(const QByteArray& text);

class ProxyCommand {
public:
    static constexpr qsizetype kStderrLimit = 4096;

    // Starts `/bin/sh -c command` (already substituted). Throws SshError when it cannot start.
    explicit ProxyCommand(const QString& command);
    ~ProxyCommand();
    ProxyCommand(const ProxyCommand&) = delete;
    ProxyCommand& operator=(const ProxyCommand&) = delete;

    // The socket for libssh; owned by this object (closed by the destructor).
    int socket() const { return m_socket; }

    // What the command wrote to its standard error so far (at most kStderrLimit bytes, the
    // latest), including what is waiting in the pipe right now.
    QByteArray standardError();
    // `error` with the command's standard error appended when it wrote any.
    QString describeFailure(const QString& error);

private:
    void readStandardError();
    void terminate();

    int m_socket = -1;
    int m_stderr = -1;
    qint64 m_pid = -1;
    QByteArray m_stderrTail;
    std::unique_ptr<QSocketNotifier> m_stderrNotifier;
};

} // namespace corvane
