/*
 * Tracks the requests of one SFTP channel: send() writes a fresh id and the header into a prepared
 * packet and queues it, flush() hands the queued bytes to the channel while its window allows, and
 * takeHandler(), takeAllHandlers() or abandonAll() hand each waiting handler back once. Sent
 * buffers of the pooled size go to a small pool that packetBuffer() draws from. The pool is
 * emptied whenever nothing is queued or pending. Round trips are timed on the given clock, or on a
 * monotonic one started at construction.
 */
#include "ssh/sftp_request_queue.h"

#include <QElapsedTimer>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <utility>

namespace corvane {

namespace {

// The lambda's copies share one timer, so every copy measures from the same start.
SftpRequestQueue::Clock monotonicClock() {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->nsecsElapsed(); };
}

} // namespace

SftpRequestQueue::SftpRequestQueue(Clock clock) : m_clock(clock ? std::move(clock) : monotonicClock()) {}

QByteArray SftpRequestQueue::packetBuffer(qsizetype size) {
    // A pooled buffer too small for `size` is dropped while searching, not put back.
    while (!m_spareBuffers.empty()) {
        QByteArray buffer = std::move(m_spareBuffers.back());
        m_spareBuffers.pop_back();
        if (buffer.capacity() >= size) {
            buffer.resize(size);
            return buffer;
        }
    }
    return QByteArray(size, Qt::Uninitialized);
}

quint32 SftpRequestQueue::send(quint8 type, QByteArray packet, SftpReplyHandler handler) {
    // The header is 4 bytes of length, which counts everything after those 4, then 1 type byte,
    // then a 4-byte id, all big-endian. For example, a 1033-byte packet gets a length of 1029.
    Q_ASSERT(packet.size() >= kPacketHeaderSize);
    const quint32 id = m_nextId++;
    char* header = packet.data();
    qToBigEndian(quint32(packet.size() - 4), header);
    header[4] = char(type);
    qToBigEndian(id, header + 5);
    queue(std::move(packet));
    const qint64 now = m_clock();
    // With nothing pending, waitingNs() counts from this send rather than from an older reply.
    if (m_pending.empty())
        m_lastAnswerNs = now;
    m_pending.emplace(id, Pending{std::move(handler), now});
    return id;
}

void SftpRequestQueue::sendUnnumbered(QByteArray packet) {
    queue(std::move(packet));
}

void SftpRequestQueue::queue(QByteArray packet) {
    // Small packets join a small chunk at the end of the queue, so that a burst of requests
    // goes out in few channel writes.
    constexpr qsizetype kJoinBelow = 16 * 1024;
    // For example, a 100-byte packet joins a 10 KiB chunk at the back, while a 20 KiB packet gets
    // its own entry. Once the back chunk reaches 16 KiB, the next small packet starts a new one.
    if (packet.size() < kJoinBelow && !m_out.empty() && m_out.back().size() < kJoinBelow)
        m_out.back().append(packet);
    else
        m_out.push_back(std::move(packet));
}

void SftpRequestQueue::recycle(QByteArray buffer) {
    // A few buffers of the transfer block's size are kept: new ones of that size would be
    // fresh memory the system must fault in and zero on every block.
    constexpr size_t kSpareBuffers = 8;
    // Only a buffer that no other QByteArray shares is pooled, so that filling it later changes no
    // other copy.
    if (buffer.capacity() >= m_pooledSize && buffer.isDetached() && m_spareBuffers.size() < kSpareBuffers)
        m_spareBuffers.push_back(std::move(buffer));
}

bool SftpRequestQueue::flush(const std::function<quint32()>& window,
                             const std::function<int(const char*, quint32)>& write) {
    while (!m_out.empty()) {
        const quint32 room = window();
        if (room == 0)
            break;
        const QByteArray& front = m_out.front();
        // Each write takes the smallest of three amounts: the rest of the front chunk, the
        // window's room, and 256 KiB.
        const qsizetype chunk = std::min<qsizetype>({front.size() - m_outPos, qsizetype(room), 256 * 1024});
        const int written = write(front.constData() + m_outPos, quint32(chunk));
        if (written == -1) // SSH_ERROR
            return false;
        // When nothing is taken now, the position stays where it is and the next flush goes on
        // from there.
        if (written <= 0)
            break;
        m_outPos += written;
        if (m_outPos == front.size()) {
            recycle(std::move(m_out.front()));
            m_out.pop_front();
            m_outPos = 0;
        }
    }
    if (m_out.empty() && m_pending.empty())
        m_spareBuffers.clear(); // idle: the pool's memory goes back
    return true;
}

std::optional<SftpReplyHandler> SftpRequestQueue::takeHandler(quint32 id) {
    auto it = m_pending.find(id);
    if (it == m_pending.end())
        return std::nullopt;
    SftpReplyHandler handler = std::move(it->second.handler);
    // The quickest answer seen is the round trip: others waited behind transfers in flight.
    const qint64 now = m_clock();
    m_lastAnswerNs = now;
    const qint64 roundTrip = now - it->second.sentAtNs;
    // Only the smallest round trip is kept.
    if (m_roundTripNs < 0 || roundTrip < m_roundTripNs)
        m_roundTripNs = roundTrip;
    m_pending.erase(it);
    return handler;
}

std::vector<SftpReplyHandler> SftpRequestQueue::takeAllHandlers() {
    std::vector<SftpReplyHandler> handlers;
    handlers.reserve(m_pending.size());
    for (auto& [id, request] : m_pending)
        handlers.push_back(std::move(request.handler));
    m_pending.clear();
    return handlers;
}

std::vector<SftpReplyHandler> SftpRequestQueue::abandonAll() {
    for (const auto& [id, request] : m_pending)
        m_abandoned.insert(id);
    return takeAllHandlers();
}

bool SftpRequestQueue::takeAbandoned(quint32 id) {
    // An unknown id gives false. A late reply to an abandoned request still counts as an answer
    // for waitingNs().
    if (m_abandoned.erase(id) == 0)
        return false;
    m_lastAnswerNs = m_clock();
    return true;
}

qint64 SftpRequestQueue::waitingNs() const {
    return m_pending.empty() ? 0 : m_clock() - m_lastAnswerNs;
}

void SftpRequestQueue::dropOutput() {
    m_out.clear();
    m_outPos = 0;
    m_spareBuffers.clear();
}

int SftpRequestQueue::depthWithin(quint32 window, quint32 block, int most) {
    // For example, a 2 MiB window with 256 KiB blocks gives 2097152 / 2 / 262144 = 4. A window
    // smaller than two blocks still gives 1.
    return int(std::clamp<quint64>(window / 2 / block, 1, quint64(most)));
}

} // namespace corvane
