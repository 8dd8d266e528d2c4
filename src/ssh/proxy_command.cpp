#include "ssh/proxy_command.h"

#include "ssh/ssh_error.h"

#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvane {

namespace {

// How long the command may take to end after SIGTERM before it is killed.
constexpr int kTerminateGraceMs = 1000;
constexpr int kTerminatePollMs = 5;

void closeQuietly(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

namespace {

// A name put into a shell command line must not be able to change what the command does:
// letters, digits and the punctuation of host names, IPv6 addresses and user names only; no
// leading `-`, which the command would read as an option; brackets only around an IPv6
// address (elsewhere the shell reads them as a glob).
const QString& checkedForShell(const QString& value, const char* what) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._:@%+\\-]*$"));
    // "[address]" or "[address%zone]".
    static const QRegularExpression bracketed(
        QStringLiteral("^\\[([0-9A-Fa-f:.]+)(%[A-Za-z0-9._\\-]+)?\\]$"));
    auto refuse = [&](const char* why) {
        throw SshError(QStringLiteral("The %1 \"%2\" cannot be put into the proxy command: %3")
                           .arg(QLatin1String(what), plainOneLine(value.toUtf8()), QLatin1String(why)));
    };
    if (value.startsWith(QLatin1Char('-')))
        refuse("it begins with \"-\"");
    if (value.contains(QLatin1Char('[')) || value.contains(QLatin1Char(']'))) {
        const QRegularExpressionMatch match = bracketed.match(value);
        in6_addr address{};
        if (!match.hasMatch() ||
            ::inet_pton(AF_INET6, match.captured(1).toLatin1().constData(), &address) != 1)
            refuse("brackets belong only around an IPv6 address");
        return value;
    }
    if (!plain.match(value).hasMatch())
        refuse("it contains characters a shell would interpret");
    return value;
}

} // namespace

QString substituteProxyCommand(const QString& command, const QString& host, int port, const QString& user) {
    QString out;
    out.reserve(command.size() + host.size());
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar ch = command.at(i);
        if (ch != QLatin1Char('%') || i + 1 >= command.size()) {
            out += ch;
            continue;
        }
        const QChar next = command.at(i + 1);
        if (next == QLatin1Char('h'))
            out += checkedForShell(host, "host name");
        else if (next == QLatin1Char('p'))
            out += QString::number(port);
        else if (next == QLatin1Char('r'))
            out += checkedForShell(user, "user name");
        else if (next == QLatin1Char('%'))
            out += QLatin1Char('%');
        else {
            out += ch; // not ours: both characters stay
            continue;
        }
        ++i;
    }
    return out;
}

QString plainOneLine(const QByteArray& text) {
    QStringList lines;
    for (const QString& line : QString::fromUtf8(text).split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
        QString clean;
        for (const QChar ch : line) {
            if (ch.category() != QChar::Other_Control)
                clean += ch;
        }
        clean = clean.trimmed();
        if (!clean.isEmpty())
            lines << clean;
    }
    return lines.join(QStringLiteral(" / "));
}

ProxyCommand::ProxyCommand(const QString& command) {
    int sockets[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        throw SshError(QStringLiteral("Could not start the proxy command: ") + systemError(errno));
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(sockets[0]);
        ::close(sockets[1]);
        throw SshError(QStringLiteral("Could not start the proxy command: ") + systemError(error));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so ending it reaches whatever the shell started; default signal
    // handling and no blocked signals, whatever this process set up.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const QByteArray script = command.toLocal8Bit();
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {sh, dashC, const_cast<char*>(script.constData()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, sh, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(sockets[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(sockets[0]);
        ::close(errPipe[0]);
        throw SshError(QStringLiteral("Could not start the proxy command: ") + systemError(spawned));
    }
    m_pid = pid;
    m_socket = sockets[0];
    m_stderr = errPipe[0];
    ::fcntl(m_stderr, F_SETFL, ::fcntl(m_stderr, F_GETFL) | O_NONBLOCK);
    // Read as it comes, so a talkative command never blocks on a full pipe.
    m_stderrNotifier = std::make_unique<QSocketNotifier>(m_stderr, QSocketNotifier::Read);
    QObject::connect(m_stderrNotifier.get(), &QSocketNotifier::activated, m_stderrNotifier.get(),
                     [this] { readStandardError(); });
}

ProxyCommand::~ProxyCommand() {
    m_stderrNotifier.reset();
    closeQuietly(m_socket);
    closeQuietly(m_stderr);
    terminate();
}

void ProxyCommand::readStandardError() {
    if (m_stderr < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_stderr, buffer, sizeof buffer);
        if (n > 0) {
            m_stderrTail.append(buffer, n);
            if (m_stderrTail.size() > kStderrLimit)
                m_stderrTail.remove(0, m_stderrTail.size() - kStderrLimit);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            // The command closed it (ended): nothing more to watch.
            m_stderrNotifier.reset();
            closeQuietly(m_stderr);
        }
        return;
    }
}

QByteArray ProxyCommand::standardError() {
    readStandardError();
    return m_stderrTail;
}

QString ProxyCommand::describeFailure(const QString& error) {
    const QString said = plainOneLine(standardError());
    if (said.isEmpty())
        return error;
    return error + QStringLiteral(" (proxy command: ") + said + QLatin1Char(')');
}

void ProxyCommand::terminate() {
    if (m_pid <= 0)
        return;
    const pid_t pid = pid_t(m_pid);
    m_pid = -1;
    ::kill(-pid, SIGTERM);
    for (int waited = 0; waited < kTerminateGraceMs; waited += kTerminatePollMs) {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            return;
        ::usleep(kTerminatePollMs * 1000);
    }
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace corvane
