#pragma once
// A small SSH server on libssh's server API, for what sshd cannot stage without system
// accounts: password and keyboard-interactive logins (also several rounds of prompts), public
// keys that are all refused, and a server that never answers an authentication request. It serves one
// connection at a time on 127.0.0.1 on its own thread; after a successful login it accepts a session channel
// with pty, env and shell requests, writes a greeting and echoes what it receives until it reads "exit"; a
// line "stderr" is also answered with "on standard error" on the standard error stream.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvane::test {

// One keyboard-interactive round: its prompts (with their echo flags) and the answers that
// pass it.
struct ScriptedKbdintRound {
    QString name = QStringLiteral("corvane-test");
    QString instruction = QStringLiteral("Answer every prompt");
    QStringList prompts;
    QList<bool> echo; // per prompt; missing = off
    QStringList answers;
};

struct ScriptedServerOptions {
    QString username = QStringLiteral("alice");
    QString password = QStringLiteral("correct horse");
    bool allowPassword = true;
    bool allowKeyboardInteractive = true;
    QStringList keyboardInteractivePrompts = {QStringLiteral("Password: ")};
    // When set, keyboard-interactive asks these rounds in order instead (each answered
    // right leads to the next; a wrong answer fails the exchange).
    std::vector<ScriptedKbdintRound> keyboardInteractiveRounds;
    // List "publickey" among the methods; every key is refused.
    bool listPublicKey = false;
    // Never answer an authentication request (the client waits until it gives up or closes).
    bool stallAuthentication = false;
    QByteArray greeting = "scripted shell ready\r\n";
    // Channel requests answered with failure: any of "env", "pty", "shell".
    QStringList refusedRequests;
};

class ScriptedSshServer {
public:
    explicit ScriptedSshServer(ScriptedServerOptions options = {});
    ~ScriptedSshServer();
    ScriptedSshServer(const ScriptedSshServer&) = delete;
    ScriptedSshServer& operator=(const ScriptedSshServer&) = delete;

    // Listens on a free port and starts serving. Returns false when it could not listen.
    bool start();
    void stop();

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }
    QString hostKeyPath() const { return m_dir.path() + QStringLiteral("/host_key"); }

    // Counters and records, readable from any thread.
    int connectionsAccepted() const { return m_accepted.load(); }
    int connectionsEnded() const { return m_ended.load(); }
    int authRequests() const { return m_authRequests.load(); }
    bool loggedIn() const { return m_loggedIn.load(); }
    // The methods the client tried, in order ("none", "password", "keyboard-interactive",
    // "publickey").
    QStringList methodsTried() const;
    // How many answers came with each keyboard-interactive response, in order.
    QList<int> keyboardInteractiveAnswerCounts() const;
    // The answers of each keyboard-interactive response, and the passwords sent, in order.
    QList<QStringList> keyboardInteractiveAnswers() const;
    QStringList passwordsTried() const;
    // The channel requests received, in order ("env NAME", "pty", "shell", "window-change").
    QStringList channelRequests() const;
    // Session channels the client opened.
    int channelsOpened() const { return m_channelsOpened.load(); }

private:
    void run();
    void serve(void* session);

    ScriptedServerOptions m_options;
    QTemporaryDir m_dir;
    void* m_bind = nullptr;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sessionFd{-1};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_ended{0};
    std::atomic<int> m_authRequests{0};
    std::atomic<bool> m_loggedIn{false};
    std::atomic<int> m_channelsOpened{0};
    QStringList m_requests;
    mutable std::mutex m_mutex;
    QStringList m_methods;
    QList<int> m_answerCounts;
    QList<QStringList> m_answers;
    QStringList m_passwords;
};

} // namespace corvane::test
