/*
 * Stands between an SSH client and the user's agent, passing on only identity listings and
 * signature requests. It caps how many identities it offers. The constructor makes a socket pair:
 * one end goes out through takeClientSocket, and a thread serves the other, answering each framed
 * message through handleMessage. The agent is connected on the first forwarded request. Its
 * descriptor is atomic, so the destructor can shut it down and wake the thread. Only keys from the
 * last good listing may sign.
 */
#include "ssh/agent_relay.h"

#include "ssh/agent_wire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace corvane {

namespace {

using namespace agentwire;

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. EINTR retries, and a send that
        // returns zero or fails reports false.
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads exactly size bytes. End of stream before that counts as failure, so a short message is
// never returned.
bool readAll(int fd, char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// One framed message from `fd` (its body); nullopt at the end of the stream or on garbage.
std::optional<QByteArray> readMessage(int fd) {
    char header[4];
    if (!readAll(fd, header, sizeof header))
        return std::nullopt;
    qsizetype pos = 0;
    quint32 size = 0;
    // fromRawData wraps the stack header without copying it.
    readU32(QByteArray::fromRawData(header, 4), pos, size);
    // A zero length, or one above kMaxMessage, counts as garbage and is never allocated.
    if (size == 0 || size > kMaxMessage)
        return std::nullopt;
    QByteArray body(qsizetype(size), Qt::Uninitialized);
    if (!readAll(fd, body.data(), size))
        return std::nullopt;
    return body;
}

int connectUnix(const QString& path) {
    const QByteArray encoded = path.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path plus its terminating zero must fit in sun_path. address was zero-initialised, so
    // the copied bytes stay terminated.
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

AgentRelay::AgentRelay(QString agentSocketPath, int maxIdentities)
    : m_agentPath(std::move(agentSocketPath)), m_max(std::max(0, maxIdentities)) {
    int pair[2];
    // If socketpair fails, no thread starts and no client socket is set.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    m_clientFd = pair[0];
    m_relayFd = pair[1];
    m_thread = std::thread([this] { serve(); });
}

AgentRelay::~AgentRelay() {
    // Wakes the thread from a read on either socket; it then ends.
    if (m_relayFd >= 0)
        ::shutdown(m_relayFd, SHUT_RDWR);
    // Loaded atomically, because the serving thread may connect or close the agent at the same
    // time.
    const int agent = m_agentFd.load();
    if (agent >= 0)
        ::shutdown(agent, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_relayFd >= 0)
        ::close(m_relayFd);
    // After takeClientSocket this is -1, so the descriptor the caller now owns is not closed.
    if (m_clientFd >= 0)
        ::close(m_clientFd);
}

int AgentRelay::takeClientSocket() {
    // Hands ownership to the caller. A second call returns -1.
    return std::exchange(m_clientFd, -1);
}

void AgentRelay::serve() {
    // Ends when the client closes the stream, sends garbage, or a reply cannot be written.
    while (const auto message = readMessage(m_relayFd)) {
        if (!writeAll(m_relayFd, frame(handleMessage(*message))))
            break;
    }
    // exchange leaves -1 behind, so no one else shuts down or closes this descriptor again.
    const int agent = m_agentFd.exchange(-1);
    if (agent >= 0)
        ::close(agent);
}

QByteArray AgentRelay::askAgent(const QByteArray& message) {
    // Connects lazily and reuses the connection. A failed connect leaves -1, so the next request
    // tries again.
    if (m_agentFd.load() < 0)
        m_agentFd = connectUnix(m_agentPath);
    const int agent = m_agentFd.load();
    if (agent < 0 || !writeAll(agent, frame(message)))
        return {};
    // A failed write or read gives an empty reply, which the callers turn into a failure.
    return readMessage(agent).value_or(QByteArray());
}

QByteArray AgentRelay::handleMessage(const QByteArray& message) {
    const QByteArray failure(1, kFailure);
    if (message.isEmpty())
        return failure;
    if (message.at(0) == kRequestIdentities) {
        const QByteArray answer = askAgent(message);
        QByteArray entries;
        quint32 listed = 0;
        qsizetype pos = 1;
        quint32 count = 0;
        // Parsing starts past the type byte. m_allowed is replaced only after a proper answer, so
        // a failed listing keeps the keys allowed before.
        if (!answer.isEmpty() && answer.at(0) == kIdentitiesAnswer && readU32(answer, pos, count)) {
            m_allowed.clear();
            QByteArray blob, comment;
            // Stops at m_max entries or at the first malformed entry. For example, an agent
            // listing 5 keys with m_max 2 yields a reply of 2, and only those 2 blobs may sign.
            for (quint32 i = 0; i < count && listed < quint32(m_max); ++i) {
                if (!readString(answer, pos, blob) || !readString(answer, pos, comment))
                    break;
                putString(entries, blob);
                putString(entries, comment);
                m_allowed.push_back(blob);
                ++listed;
            }
        }
        // An agent that cannot be reached or answers oddly holds nothing for us.
        QByteArray reply(1, kIdentitiesAnswer);
        // The count written is the number actually copied, not the agent's count, so it agrees
        // with the entries that follow.
        putU32(reply, listed);
        // m_listed keeps the largest count that any listing has returned.
        m_listed = std::max(m_listed.load(), int(listed));
        return reply + entries;
    }
    if (message.at(0) == kSignRequest) {
        qsizetype pos = 1;
        QByteArray blob;
        // A request naming a key outside the latest listing gets a failure without reaching the
        // agent.
        if (!readString(message, pos, blob) ||
            std::find(m_allowed.cbegin(), m_allowed.cend(), blob) == m_allowed.cend())
            return failure;
        const QByteArray reply = askAgent(message);
        // An agent that is unreachable or silent yields a failure, never an empty reply.
        return reply.isEmpty() ? failure : reply;
    }
    return failure; // nothing else is relayed
}

} // namespace corvane
