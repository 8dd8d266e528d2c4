#pragma once
// The requests of one SFTP channel: their ids, the handlers waiting for their replies, the
// packets waiting for the channel's window, and the round trip seen so far. No I/O of its
// own: the channel hands it the window and the write of its libssh channel.
#include "ssh/sftp_protocol.h"

#include <QByteArray>

#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvane {

// A reply, or the failure that stands for it.
struct SftpReply {
    const SftpError* failure = nullptr;
    quint8 type = 0;
    QByteArray body; // after the request id; a view of the channel's input, valid during the handler
};
using SftpReplyHandler = std::function<void(const SftpReply&)>;

class SftpRequestQueue {
public:
    // uint32 length, byte type, uint32 id: the room a prepared packet leaves in front.
    static constexpr qsizetype kPacketHeaderSize = 9;
    // Nanoseconds on a monotonic clock.
    using Clock = std::function<qint64()>;

    // `clock` times the round trip; by default a monotonic clock started here.
    explicit SftpRequestQueue(Clock clock = {});

    // A buffer of `size` bytes for a prepared packet, from the pool when one fits.
    QByteArray packetBuffer(qsizetype size);
    // Buffers of at least this capacity return to the pool once sent (the transfer block).
    void setPooledSize(qsizetype size) { m_pooledSize = size; }

    // Writes the header (length, type, a new id) into the room left in front of `packet`,
    // queues it and keeps `handler` for its reply; the round trip counts from now.
    quint32 send(quint8 type, QByteArray packet, SftpReplyHandler handler);
    // Queues a whole packet that expects no reply by id (INIT).
    void sendUnnumbered(QByteArray packet);

    // Hands the queued bytes to `write` in order while `window()` allows: `write(data, size)`
    // returns the bytes taken, 0 (or less) when it takes none now, SSH_ERROR (-1) when the
    // channel is lost, which ends the flush with false.
    bool flush(const std::function<quint32()>& window, const std::function<int(const char*, quint32)>& write);

    // The handler of request `id`, which is no longer pending, or none when no such request
    // waits (never sent, or answered already). Counts the round trip.
    std::optional<SftpReplyHandler> takeHandler(quint32 id);
    // Every pending handler, in no particular order; none is pending afterwards.
    std::vector<SftpReplyHandler> takeAllHandlers();
    // Like takeAllHandlers(), but a late reply to one of these requests is expected: the
    // request stays known to isAbandoned() until it is answered.
    std::vector<SftpReplyHandler> abandonAll();
    // True (once) for the reply to an abandoned request.
    bool takeAbandoned(quint32 id);
    // Nanoseconds on the clock since the last reply, or since the request that found none
    // pending was sent; 0 while none is pending.
    qint64 waitingNs() const;
    // Drops the queued output and the pool (the channel failed).
    void dropOutput();

    int inFlight() const { return int(m_pending.size()); }
    bool hasOutput() const { return !m_out.empty(); }
    // The quickest reply seen so far, in nanoseconds from request to reply; -1 before any.
    qint64 roundTripNs() const { return m_roundTripNs; }

    // WRITE requests that keep at most half of a channel `window` in flight with blocks of
    // `block` bytes, from 1 to `most`.
    static int depthWithin(quint32 window, quint32 block, int most);

private:
    void queue(QByteArray packet);
    void recycle(QByteArray buffer);

    struct Pending {
        Pending(SftpReplyHandler replyHandler, qint64 sentAt)
            : handler(std::move(replyHandler)), sentAtNs(sentAt) {}
        SftpReplyHandler handler;
        qint64 sentAtNs; // on m_clock
    };

    Clock m_clock;
    quint32 m_nextId = 1;
    std::unordered_map<quint32, Pending> m_pending;
    std::unordered_set<quint32> m_abandoned;
    qint64 m_lastAnswerNs = 0; // the last reply, or the send that found nothing pending
    qint64 m_roundTripNs = -1;
    // Packets waiting for the channel's window, sent in order; m_outPos bytes of the first one
    // are sent already. Small packets share a chunk so that they travel together.
    std::deque<QByteArray> m_out;
    qsizetype m_outPos = 0;
    std::vector<QByteArray> m_spareBuffers; // sent prepared packets, for reuse
    qsizetype m_pooledSize = 0;
};

} // namespace corvane
