#pragma once
// A TCP relay on 127.0.0.1 for tests of a network that misbehaves. It accepts connections on
// a port of its own and forwards each one to 127.0.0.1:targetPort, on a thread of its own.
// freeze() stops forwarding both ways without closing anything: the link goes silent, as a
// cable pulled somewhere between client and server. Without a target it accepts connections
// and never says a word (a server that hangs before its greeting).
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::test {

class TcpRelay {
public:
    // targetPort 0: accept and hold every connection, never forwarding anything.
    explicit TcpRelay(int targetPort = 0);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    // Listens on a free port and starts the thread; false (with errorString()) on failure.
    bool start();
    int port() const { return m_port; }
    QString errorString() const { return m_error; }

    // Stops forwarding in both directions; every socket stays open.
    void freeze();
    // Connections accepted so far.
    int acceptedCount() const { return m_accepted.load(); }

private:
    struct Link;
    void run();
    void acceptOne();
    void wake();

    int m_targetPort;
    int m_port = 0;
    int m_listenFd = -1;
    int m_wakeFds[2] = {-1, -1};
    QString m_error;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_frozen{false};
    std::atomic<int> m_accepted{0};
    std::vector<std::unique_ptr<Link>> m_links; // relay thread only
};

} // namespace corvane::test
