#pragma once
// A relay between a libssh session and the user's agent (the socket SSH_AUTH_SOCK names)
// that lists no more than a given number of the agent's identities and signs only with
// those, so the public-key step stays within the server's failure limit however many keys
// the agent holds. libssh reads its agent socket with blocking calls: the relay answers on
// a thread of its own, over a socket pair whose one end libssh gets
// (ssh_set_agent_socket).
#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {

class AgentRelay {
public:
    AgentRelay(QString agentSocketPath, int maxIdentities);
    // Stops the relay's thread (closing its end of the pair and its agent connection).
    ~AgentRelay();
    AgentRelay(const AgentRelay&) = delete;
    AgentRelay& operator=(const AgentRelay&) = delete;

    // The end for libssh, or -1 when the pair could not be made. The caller owns it from
    // now on (libssh closes it with its session).
    int takeClientSocket();
    // How many identities the relay listed (the most in one answer).
    int identitiesListed() const { return m_listed.load(); }

    // One agent message (type byte + payload) to its reply (same form). Called by the
    // relay's thread; public for tests of the filtering.
    QByteArray handleMessage(const QByteArray& message);

private:
    void serve();
    QByteArray askAgent(const QByteArray& message);

    QString m_agentPath;
    int m_max;
    int m_clientFd = -1;
    int m_relayFd = -1;
    std::atomic<int> m_agentFd{-1};
    std::atomic<int> m_listed{0};
    std::vector<QByteArray> m_allowed; // blobs listed; relay thread only
    std::thread m_thread;
};

} // namespace corvane
