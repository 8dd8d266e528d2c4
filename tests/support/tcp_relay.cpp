/*
 * Relays loopback TCP connections on a thread of its own, with one poll loop that accepts clients
 * and, when a target port is set, connects each one to the target and copies bytes both ways
 * through one buffer per direction. start() binds an ephemeral port, opens a self-pipe and then
 * starts the thread; freeze() and the destructor set atomic flags and write to the pipe, so a poll
 * that blocks with no timeout returns and sees the flags. Links live in m_links and are touched
 * only by the relay thread until the destructor has joined it. Without a target, links are
 * accepted but never polled, so they stay open and silent.
 */
#include "support/tcp_relay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::test {

namespace {

// A side is polled for input only while its buffer is below this, so a slow reader backs up into
// the kernel's socket buffers; one read of up to 64 KiB can still push the buffer just past the
// limit.
constexpr size_t kBufferLimit = 256 * 1024; // per direction; reading pauses above it

// A read or send on a link must return EAGAIN rather than stall the one relay thread that serves
// every link.
void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Port 0 lets bind() pick a free port, which start() then reads back.
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

// One accepted connection and, when forwarding, its connection to the target. pending[i] is
// what was read from fds[i] and waits to be written to the other side.
struct TcpRelay::Link {
    int fds[2] = {-1, -1};
    std::vector<char> pending[2];
    bool closed = false;

    // A Link owns its descriptors, so erasing it from m_links closes both sockets.
    ~Link() {
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    // fds[1] is set only after the connect to the target succeeded; a link without it is never
    // polled.
    bool forwarding() const { return fds[1] >= 0; }
};

TcpRelay::TcpRelay(int targetPort) : m_targetPort(targetPort) {}

// The flag is set before the wake-up so the loop sees it when poll returns, and the join comes
// before clearing m_links because only the relay thread touches the links.
TcpRelay::~TcpRelay() {
    m_stopping = true;
    if (m_thread.joinable()) {
        wake();
        m_thread.join();
    }
    m_links.clear();
    for (int fd : {m_listenFd, m_wakeFds[0], m_wakeFds[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

// The error text comes from errno of the first call that failed; a listen socket already opened is
// left to the destructor to close.
bool TcpRelay::start() {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(0);
    if (m_listenFd < 0 ||
        ::bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 16) != 0 || ::pipe2(m_wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Reads back the port the kernel chose for the port-0 bind.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&bound), &length);
    m_port = ntohs(bound.sin_port);
    // The thread starts only after m_port and the pipe are set, so run() and port() see them.
    m_thread = std::thread([this] { run(); });
    return true;
}

// Without the wake-up, a poll waiting on link sockets would keep the frozen links' events pending
// until some other fd turned ready.
void TcpRelay::freeze() {
    m_frozen = true;
    wake();
}

// The result is ignored: if the non-blocking pipe is full, a wake-up is already pending.
void TcpRelay::wake() {
    const char byte = 1;
    (void)!::write(m_wakeFds[1], &byte, 1);
}

void TcpRelay::acceptOne() {
    // Called only after poll reported the listener readable, so this blocking accept does not
    // hang.
    const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    // Counted before the target is tried, so acceptedCount() includes clients dropped because the
    // target refused.
    ++m_accepted;
    auto link = std::make_unique<Link>();
    link->fds[0] = client;
    // The connect runs while the socket is still blocking, so the link is fully connected before
    // it joins the loop.
    if (m_targetPort != 0) {
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = loopback(m_targetPort);
        if (upstream < 0 ||
            ::connect(upstream, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            if (upstream >= 0)
                ::close(upstream);
            return; // the link's destructor closes the client: the target is not there
        }
        link->fds[1] = upstream;
        setNonBlocking(upstream);
    }
    setNonBlocking(client);
    m_links.push_back(std::move(link));
}

// Each round rebuilds the poll set: entries 0 and 1 are the listener and the pipe, then two per
// forwarding link, with owners[i] naming entry i + 2; with two links, polls[5] is owners[3], the
// second link's target side.
void TcpRelay::run() {
    while (!m_stopping) {
        std::vector<pollfd> polls{{m_listenFd, POLLIN, 0}, {m_wakeFds[0], POLLIN, 0}};
        std::vector<std::pair<Link*, int>> owners; // the link and side of each further entry
        if (!m_frozen) {
            for (const auto& link : m_links) {
                if (link->closed || !link->forwarding())
                    continue;
                for (int side = 0; side < 2; ++side) {
                    short events = 0;
                    if (link->pending[side].size() < kBufferLimit)
                        events |= POLLIN;
                    // A side is polled for writing only when the other side has bytes waiting for
                    // it.
                    if (!link->pending[1 - side].empty())
                        events |= POLLOUT;
                    polls.push_back({link->fds[side], events, 0});
                    owners.emplace_back(link.get(), side);
                }
            }
        }
        // No timeout: only socket activity or a wake() ends the wait; an error other than EINTR
        // ends the thread.
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The pipe is drained fully, or poll would report it ready again at once.
        if (polls[1].revents != 0) {
            char drain[64];
            while (::read(m_wakeFds[0], drain, sizeof drain) > 0) {
            }
        }
        if (polls[0].revents & POLLIN)
            acceptOne();
        // Checked again after poll because freeze() may have been called while poll waited; events
        // already reported are then left unhandled.
        if (m_frozen)
            continue;
        for (size_t i = 0; i < owners.size(); ++i) {
            auto [link, side] = owners[i];
            const short revents = polls[i + 2].revents;
            // A link closed earlier in this round by its other side is skipped.
            if (link->closed || revents == 0)
                continue;
            const int fd = link->fds[side];
            // Hang-ups and errors are read too, so they surface as a read of 0 or -1 and close the
            // link.
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[64 * 1024];
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    link->closed = true; // one side ended: the other one ends with it
                    continue;
                }
                if (got > 0)
                    link->pending[side].insert(link->pending[side].end(), buffer, buffer + got);
            }
            std::vector<char>& out = link->pending[1 - side];
            if ((revents & POLLOUT) && !out.empty()) {
                // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE; a
                // partial send drops only the bytes that went out.
                const ssize_t sent = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
                if (sent > 0)
                    out.erase(out.begin(), out.begin() + sent);
                else if (sent < 0 && errno != EAGAIN && errno != EINTR)
                    link->closed = true;
            }
        }
        // Closed links are erased only after the round, so the raw Link pointers in owners stay
        // valid while it runs.
        std::erase_if(m_links, [](const auto& each) { return each->closed; });
    }
}

} // namespace corvane::test
