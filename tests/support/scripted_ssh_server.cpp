#include "support/scripted_ssh_server.h"

#include "support/sshd_fixture.h"

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace corvane::test {

namespace {

// Maps a libssh auth subtype to the name recorded in methodsTried(); any subtype not listed here
// is recorded as "other".
QString methodName(int subtype) {
    switch (subtype) {
    case SSH_AUTH_METHOD_NONE:
        return QStringLiteral("none");
    case SSH_AUTH_METHOD_PASSWORD:
        return QStringLiteral("password");
    case SSH_AUTH_METHOD_INTERACTIVE:
        return QStringLiteral("keyboard-interactive");
    case SSH_AUTH_METHOD_PUBLICKEY:
        return QStringLiteral("publickey");
    default:
        return QStringLiteral("other");
    }
}

// Wraps the deprecated libssh accessor for the password in a password auth message; the push/pop
// pair silences only that warning and leaves the rest of the file under normal diagnostics.
const char* messagePassword(ssh_message message) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return ssh_message_auth_password(message);
#pragma GCC diagnostic pop
}

} // namespace

// The host key is generated here rather than in start(), so hostKeyPath() names an Ed25519 key in
// the temporary folder before listening begins.
ScriptedSshServer::ScriptedSshServer(ScriptedServerOptions options) : m_options(std::move(options)) {
    generateKeyPair(hostKeyPath(), QStringLiteral("ed25519"));
}

// When the server was never started, stop() finds no session socket, no joinable thread and no
// listener, so it does nothing beyond setting the flag.
ScriptedSshServer::~ScriptedSshServer() {
    stop();
}

// Each record getter returns a copy taken under the mutex, so the server thread can keep appending
// while the caller iterates.
QStringList ScriptedSshServer::methodsTried() const {
    std::lock_guard lock(m_mutex);
    return m_methods;
}

QStringList ScriptedSshServer::channelRequests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

QList<int> ScriptedSshServer::keyboardInteractiveAnswerCounts() const {
    std::lock_guard lock(m_mutex);
    return m_answerCounts;
}

QList<QStringList> ScriptedSshServer::keyboardInteractiveAnswers() const {
    std::lock_guard lock(m_mutex);
    return m_answers;
}

QStringList ScriptedSshServer::passwordsTried() const {
    std::lock_guard lock(m_mutex);
    return m_passwords;
}

// m_port is assigned even when listening fails.
bool ScriptedSshServer::start() {
    ssh_bind bind = ssh_bind_new();
    m_port = freeLocalPort();
    const QByteArray key = hostKeyPath().toLocal8Bit();
    // libssh takes the bind port as a pointer to unsigned int, hence the local copy.
    const unsigned int port = unsigned(m_port);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &port);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, key.constData());
    // On failure the bind is freed and m_bind stays null, so no thread is started and stop() has
    // no listener to free.
    if (ssh_bind_listen(bind) != SSH_OK) {
        ssh_bind_free(bind);
        return false;
    }
    // m_stop is cleared before the thread starts, so a server that was stopped can be started
    // again.
    m_bind = bind;
    m_stop = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void ScriptedSshServer::stop() {
    // Setting the flag first lets run() leave its poll loop within 50 ms, and serve() leave its
    // message and read loops at their next check.
    m_stop = true;
    // Only a connection currently inside serve() has a non-negative descriptor, because run()
    // resets it to -1 after each session.
    const int fd = m_sessionFd.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR); // wakes a blocked read in the server thread
    // Join before freeing the bind, because run() keeps polling the listener descriptor until it
    // sees m_stop.
    if (m_thread.joinable())
        m_thread.join();
    if (m_bind != nullptr) {
        ssh_bind_free(static_cast<ssh_bind>(m_bind));
        m_bind = nullptr;
    }
}

// Polls the listener with a 50 ms timeout so m_stop is rechecked regularly. Connections are served
// in turn on this thread, so a second client waits in the listen backlog until the first session
// ends.
void ScriptedSshServer::run() {
    auto* bind = static_cast<ssh_bind>(m_bind);
    while (!m_stop) {
        pollfd pfd{ssh_bind_get_fd(bind), POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0)
            continue;
        ssh_session session = ssh_new();
        // A failed accept frees the new session and goes back to listening.
        if (ssh_bind_accept(bind, session) != SSH_OK) {
            ssh_free(session);
            continue;
        }
        ++m_accepted;
        // Publishes the session socket so stop() can shut it down from another thread.
        m_sessionFd = ssh_get_fd(session);
        // Covers a stop() that ran between the accept and the publication above: it read -1 and
        // skipped the shutdown, so the socket is shut down here instead.
        if (m_stop)
            ::shutdown(m_sessionFd.load(), SHUT_RDWR);
        serve(session);
        // Cleared before the session is freed, so a later stop() does not act on a descriptor
        // libssh has closed.
        m_sessionFd = -1;
        ssh_disconnect(session);
        ssh_free(session);
        // m_ended counts every accepted session, including ones whose key exchange or login
        // failed.
        ++m_ended;
    }
}

// Runs one connection to completion. It returns early when key exchange fails, when the client
// goes away, or when no shell was granted; run() disconnects and frees the session afterwards.
void ScriptedSshServer::serve(void* sessionPtr) {
    auto session = static_cast<ssh_session>(sessionPtr);
    if (ssh_handle_key_exchange(session) != SSH_OK)
        return;
    const QByteArray user = m_options.username.toUtf8();
    const QByteArray password = m_options.password.toUtf8();
    // Bitmask sent with each authentication failure. publickey can be listed, but no branch below
    // accepts a key.
    int methods = 0;
    if (m_options.allowPassword)
        methods |= SSH_AUTH_METHOD_PASSWORD;
    if (m_options.allowKeyboardInteractive)
        methods |= SSH_AUTH_METHOD_INTERACTIVE;
    if (m_options.listPublicKey)
        methods |= SSH_AUTH_METHOD_PUBLICKEY;
    // Without explicit rounds, one round is built from keyboardInteractivePrompts that expects the
    // password for every prompt; for example, the default single "Password: " prompt expects
    // [password].
    std::vector<ScriptedKbdintRound> rounds = m_options.keyboardInteractiveRounds;
    if (rounds.empty()) {
        ScriptedKbdintRound round;
        round.prompts = m_options.keyboardInteractivePrompts;
        for (qsizetype i = 0; i < round.prompts.size(); ++i)
            round.answers << m_options.password;
        rounds.push_back(round);
    }
    // Sends round `index` of the keyboard-interactive exchange.
    auto sendRound = [&rounds](ssh_message message, size_t index) {
        // The UTF-8 copies live in `prompts` for the whole call, so the const char* pointers
        // handed to libssh stay valid; echo flags missing from round.echo default to off.
        const ScriptedKbdintRound& round = rounds[index];
        std::vector<QByteArray> prompts;
        for (const QString& prompt : round.prompts)
            prompts.push_back(prompt.toUtf8());
        std::vector<const char*> promptPtrs;
        std::vector<char> echo;
        for (qsizetype i = 0; i < round.prompts.size(); ++i) {
            promptPtrs.push_back(prompts[size_t(i)].constData());
            echo.push_back(round.echo.value(i, false) ? 1 : 0);
        }
        // The name and instruction temporaries last until the end of this full expression, which
        // covers the libssh call.
        ssh_message_auth_interactive_request(message, round.name.toUtf8().constData(),
                                             round.instruction.toUtf8().constData(),
                                             unsigned(promptPtrs.size()), promptPtrs.data(), echo.data());
    };

    bool authenticated = false;
    bool kbdintUserOk = false;
    // Index of the round the next keyboard-interactive response must answer; it is reset to 0 when
    // a new keyboard-interactive request starts.
    size_t kbdintRound = 0;
    ssh_channel channel = nullptr;
    bool shell = false;
    // The loop ends when a shell request succeeds, on stop, or when ssh_message_get returns null.
    while (!m_stop && !shell) {
        ssh_message message = ssh_message_get(session);
        if (message == nullptr)
            return; // the client went away
        const int type = ssh_message_type(message);
        const int subtype = ssh_message_subtype(message);
        bool handled = false;
        // Auth messages that arrive after success skip this branch and get the default reply at
        // the end of the loop.
        if (type == SSH_REQUEST_AUTH && !authenticated) {
            ++m_authRequests;
            // A keyboard-interactive response answers earlier prompts rather than starting a new
            // attempt, so it is not recorded as a method tried, though m_authRequests counts it.
            const bool response =
                subtype == SSH_AUTH_METHOD_INTERACTIVE && ssh_message_auth_kbdint_is_response(message);
            if (!response) {
                std::lock_guard lock(m_mutex);
                m_methods << methodName(subtype);
            }
            // The message is freed with no reply, so the client keeps waiting; the counters above
            // have still recorded it.
            if (m_options.stallAuthentication) {
                ssh_message_free(message);
                continue; // no reply at all
            }
            // A keyboard-interactive response carries no user name: the request before it did.
            const char* name = ssh_message_auth_user(message);
            // Example: a keyboard-interactive request from "alice" sets kbdintUserOk to true, and
            // the response that follows inherits that even though it carries no name.
            const bool userOk = response ? kbdintUserOk : (name != nullptr && user == name);
            if (subtype == SSH_AUTH_METHOD_INTERACTIVE && !response)
                kbdintUserOk = userOk;
            // When password login is disabled, a password attempt falls through to the failure
            // reply listing the allowed methods.
            if (subtype == SSH_AUTH_METHOD_PASSWORD && m_options.allowPassword) {
                // Every password sent is recorded before it is checked, whether it is right or
                // wrong.
                const char* given = messagePassword(message);
                {
                    std::lock_guard lock(m_mutex);
                    m_passwords << QString::fromUtf8(given);
                }
                // The user name and the password must both match; anything else falls through to
                // the failure reply below.
                if (userOk && given != nullptr && password == given) {
                    ssh_message_auth_reply_success(message, 0);
                    authenticated = true;
                    handled = true;
                }
            } else if (subtype == SSH_AUTH_METHOD_INTERACTIVE && m_options.allowKeyboardInteractive) {
                // A new request restarts at round 0, so a client that starts keyboard-interactive
                // again must answer every round again.
                if (!response) {
                    kbdintRound = 0;
                    sendRound(message, kbdintRound);
                    handled = true;
                } else {
                    // The answers are read through the session and recorded whether or not they
                    // pass.
                    const int count = ssh_userauth_kbdint_getnanswers(session);
                    QStringList answers;
                    for (int i = 0; i < count; ++i)
                        answers << QString::fromUtf8(ssh_userauth_kbdint_getanswer(session, unsigned(i)));
                    {
                        std::lock_guard lock(m_mutex);
                        m_answerCounts << count;
                        m_answers << answers;
                    }
                    // The answers must equal the round's list exactly, in count and order. With
                    // two rounds, a right first response sends round 1 and a right second one
                    // succeeds; a mismatch gets the failure reply.
                    if (userOk && answers == rounds[kbdintRound].answers) {
                        if (++kbdintRound < rounds.size()) {
                            sendRound(message, kbdintRound);
                        } else {
                            ssh_message_auth_reply_success(message, 0);
                            authenticated = true;
                        }
                        handled = true;
                    }
                }
            }
            // Any auth message not answered above gets a failure that carries the configured
            // method list.
            if (!handled) {
                ssh_message_auth_set_methods(message, methods);
                ssh_message_reply_default(message);
                handled = true;
            }
            if (authenticated)
                m_loggedIn = true;
        } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION && authenticated) {
            // A client whose request was refused closes that channel and may open another.
            if (channel != nullptr)
                ssh_channel_free(channel);
            // Only session channels opened after login reach here; other opens get the default
            // refusal at the end of the loop. The newest channel replaces the one kept before.
            channel = ssh_message_channel_request_open_reply_accept(message);
            ++m_channelsOpened;
            handled = true;
        } else if (type == SSH_REQUEST_CHANNEL && channel != nullptr) {
            // Only pty, env, shell and window-change requests are recorded and answered here;
            // other request types get the default reply.
            QString name;
            if (subtype == SSH_CHANNEL_REQUEST_PTY)
                name = QStringLiteral("pty");
            else if (subtype == SSH_CHANNEL_REQUEST_ENV)
                name = QStringLiteral("env");
            else if (subtype == SSH_CHANNEL_REQUEST_SHELL)
                name = QStringLiteral("shell");
            else if (subtype == SSH_CHANNEL_REQUEST_WINDOW_CHANGE)
                name = QStringLiteral("window-change");
            if (!name.isEmpty()) {
                {
                    std::lock_guard lock(m_mutex);
                    // An env entry carries the variable name, for example "env LANG", so tests can
                    // check which variables the client sent.
                    m_requests << (name == QLatin1String("env")
                                       ? name + QLatin1Char(' ') +
                                             QString::fromUtf8(ssh_message_channel_request_env_name(message))
                                       : name);
                }
                // A refused shell keeps the loop running, so the client can open another channel
                // and try again.
                if (m_options.refusedRequests.contains(name)) {
                    ssh_message_reply_default(message); // failure
                } else {
                    ssh_message_channel_request_reply_success(message);
                    // A successful shell request ends the message loop.
                    shell = name == QLatin1String("shell");
                }
                handled = true;
            }
        }
        if (!handled)
            ssh_message_reply_default(message);
        ssh_message_free(message);
    }
    // Also reached when stop ended the loop before a shell started.
    if (!shell || channel == nullptr)
        return;

    // The greeting goes out before any input is read, so the client sees it first.
    ssh_channel_write(channel, m_options.greeting.constData(), uint32_t(m_options.greeting.size()));
    QByteArray input;
    char buffer[4096];
    while (!m_stop && ssh_channel_is_open(channel) && !ssh_channel_is_eof(channel)) {
        // Reads with a 100 ms timeout so m_stop and the channel state are rechecked; a timeout
        // returns 0 and the loop continues.
        const int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 100);
        if (n == SSH_ERROR)
            break;
        if (n <= 0)
            continue;
        // Each chunk is echoed as received, and all input is kept, so the checks below also see
        // text split across reads.
        ssh_channel_write(channel, buffer, uint32_t(n));
        input.append(buffer, n);
        // Matches each time a read leaves the accumulated input ending in a "stderr" line.
        if (input.endsWith("stderr\n")) {
            static const char text[] = "on standard error\r\n";
            ssh_channel_write_stderr(channel, text, sizeof text - 1);
        }
        // Any "exit" anywhere in the input so far sends exit status 0, then EOF, then closes the
        // channel.
        if (input.contains("exit")) {
            ssh_channel_request_send_exit_status(channel, 0);
            ssh_channel_send_eof(channel);
            ssh_channel_close(channel);
            break;
        }
    }
    // Freed however the loop ended: by exit, error, EOF or stop.
    ssh_channel_free(channel);
}

} // namespace corvane::test
