#include "ssh/sftp_channel.h"

#include "ssh/ssh_connection.h"

#include <QFile>
#include <QMetaObject>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <limits>
#include <utility>

namespace corvane {

namespace {

constexpr quint32 kSftpVersion = 3;
const char* const kLimitsExtension = "limits@openssh.com";

SftpError lostChannel() {
    return SftpError(QStringLiteral("SFTP channel closed"), sftp::fxConnectionLost);
}

// The error carried by a reply that should have been something else.
SftpError replyError(const SftpChannel::Reply& reply) {
    if (reply.failure)
        return *reply.failure;
    if (reply.type == sftp::fxpStatus) {
        SftpReader body(reply.body);
        const SftpStatus status = decodeStatus(body);
        return SftpError(status.message.isEmpty() ? sftp::statusText(status.code) : status.message, status.code);
    }
    return SftpError(QStringLiteral("Unexpected reply from the SFTP server"), sftp::fxBadMessage);
}

// The usual "status OK" reply.
SftpOutcome<std::monostate> expectOk(const SftpChannel::Reply& reply) {
    if (!reply.failure && reply.type == sftp::fxpStatus) {
        SftpReader body(reply.body);
        if (decodeStatus(body).code == sftp::fxOk)
            return std::monostate{};
    }
    return replyError(reply);
}

SftpOutcome<SftpHandle> expectHandle(const SftpChannel::Reply& reply) {
    if (!reply.failure && reply.type == sftp::fxpHandle) {
        SftpReader body(reply.body);
        return body.string();
    }
    return replyError(reply);
}

QByteArray pathBody(const QByteArray& path) {
    return SftpWriter().string(path).bytes();
}

} // namespace

// ---- transfers ------------------------------------------------------------------------------

class SftpChannel::Job {
public:
    explicit Job(SftpChannel& channel) : m_channel(channel) {}
    virtual ~Job() = default;
    // Issues what it can; called every round and after each of its replies.
    virtual void pump() = 0;
    bool finished() const { return m_finished; }

protected:
    SftpChannel& m_channel;
    bool m_finished = false;
};

namespace {

// A transfer whose requests go out on lanes: the job's own channel and, for a large file,
// the channel's extra transfer lanes (other SFTP channels of the same connection, each with
// its own handle on the remote file), so that more than one channel window's worth of data
// travels per round trip. Each lane keeps up to kTransferDepth requests in flight. An extra
// lane that fails hands its requests back to the others; only a failure of the job's own
// channel fails the transfer. Every handle on every lane is closed at the end.
class LaneJob : public SftpChannel::Job, public std::enable_shared_from_this<LaneJob> {
protected:
    struct Lane {
        explicit Lane(SftpChannel* laneChannel) : channel(laneChannel) {}
        QPointer<SftpChannel> channel;
        SftpHandle handle; // empty until its OPEN succeeded
        int inFlight = 0;
        bool opening = false; // its OPEN is in flight
        bool dead = false;    // its channel failed, or the file could not be opened on it
        bool usable() const { return !dead && !handle.isNull() && channel && channel->isOpen(); }
    };

    explicit LaneJob(SftpChannel& channel) : Job(channel) { m_lanes.emplace_back(&channel); }

    // Every handle is closed (or went with its channel) and every request answered: the job
    // reports, the first error first.
    virtual void finishClosed() = 0;

    // Opens the file (`openBody` of an OPEN) on each extra lane once that channel is ready;
    // the job's own lane works meanwhile.
    void addExtraLanes(const QByteArray& openBody) {
        const std::vector<SftpChannel*> extra = m_channel.transferLanes();
        m_lanes.reserve(m_lanes.size() + extra.size());
        for (SftpChannel* channel : extra)
            m_lanes.emplace_back(channel);
        auto self = shared_from_this();
        for (size_t index = 1; index < m_lanes.size(); ++index)
            m_lanes[index].channel->whenOpen(
                [self, index, openBody](const SftpError* error) { self->openOnLane(index, openBody, error); });
    }

    int usableLanes() const {
        return int(std::count_if(m_lanes.begin(), m_lanes.end(), [](const Lane& lane) { return lane.usable(); }));
    }

    // The usable lane with the fewest requests in flight, when it has room for one more.
    Lane* laneWithRoom() {
        Lane* best = nullptr;
        for (Lane& lane : m_lanes)
            if (lane.usable() && (best == nullptr || lane.inFlight < best->inFlight))
                best = &lane;
        return best != nullptr && best->inFlight < laneDepth(*best->channel) ? best : nullptr;
    }

    // Requests the job keeps in flight on one lane.
    virtual int laneDepth(const SftpChannel&) const { return SftpChannel::kTransferDepth; }

    size_t indexOf(const Lane& lane) const { return size_t(&lane - m_lanes.data()); }

    // Counts an answered request of lane `index`; true when it failed with an extra lane's
    // channel, which is then out of the transfer (the caller hands the request to another).
    bool answered(size_t index, const SftpChannel::Reply& reply) {
        --m_lanes[index].inFlight;
        --m_inFlight;
        if (reply.failure == nullptr || index == 0)
            return false;
        m_lanes[index].dead = true;
        return true;
    }

    // Sends CLOSE for every open handle; finishClosed() follows once all are answered and no
    // request is in flight (an upload may close right behind its last WRITEs).
    void closeAllLanes() {
        m_closing = true;
        ++m_closesPending; // held while the closes go out, so none finishes the job early
        for (size_t index = 0; index < m_lanes.size(); ++index)
            if (!m_lanes[index].handle.isNull())
                closeLane(index);
        --m_closesPending;
        finishWhenClosed();
    }

    void finishWhenClosed() {
        if (m_finished || m_closesPending > 0 || m_inFlight > 0)
            return;
        for (const Lane& lane : m_lanes)
            if (lane.opening)
                return; // its handle is closed when its OPEN answers
        finishClosed();
    }

    std::vector<Lane> m_lanes; // [0] is the job's own channel
    int m_inFlight = 0;        // on all lanes
    bool m_closing = false;    // closeAllLanes() ran
    std::optional<SftpError> m_closeError;

private:
    void openOnLane(size_t index, const QByteArray& openBody, const SftpError* channelError) {
        Lane& lane = m_lanes[index];
        if (channelError || !lane.channel || m_closing || m_finished) {
            lane.dead = true;
            return;
        }
        lane.opening = true;
        auto self = shared_from_this();
        lane.channel->request(sftp::fxpOpen, openBody, [self, index](const SftpChannel::Reply& reply) {
            Lane& opened = self->m_lanes[index];
            opened.opening = false;
            auto outcome = expectHandle(reply);
            if (std::holds_alternative<SftpError>(outcome))
                opened.dead = true;
            else
                opened.handle = std::get<SftpHandle>(outcome);
            if (!self->m_closing)
                self->pump();
            else if (!opened.handle.isNull())
                self->closeLane(index); // opened while the job was ending
            else
                self->finishWhenClosed();
        });
    }

    void closeLane(size_t index) {
        Lane& lane = m_lanes[index];
        const SftpHandle handle = std::exchange(lane.handle, SftpHandle());
        if (!lane.channel)
            return; // the channel, and the handle with it, is gone
        ++m_closesPending;
        auto self = shared_from_this();
        lane.channel->request(sftp::fxpClose, SftpWriter().string(handle).bytes(), [self, index](const SftpChannel::Reply& reply) {
            --self->m_closesPending;
            // The server's answer counts on every lane; an extra lane's lost channel does not.
            auto closed = expectOk(reply);
            if (auto* error = std::get_if<SftpError>(&closed);
                error && !self->m_closeError && (index == 0 || reply.failure == nullptr))
                self->m_closeError = *error;
            self->finishWhenClosed();
        });
    }

    int m_closesPending = 0;
};

// Writes a local file to a handle with WRITE requests in flight and reports bytes as they
// are acknowledged; optionally opens and closes the handle itself. A large file opened here
// is written on the extra lanes too (each opens it for writing after our own OPEN created and
// truncated it).
class UploadJob : public LaneJob {
public:
    UploadJob(SftpChannel& channel, const QString& localPath, SftpProgressCallback progress, SftpCallback<qint64> done)
        : LaneJob(channel), m_file(localPath), m_progress(std::move(progress)), m_done(std::move(done)) {}

    void start(const SftpHandle& handle, const QByteArray& openPath) {
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            finish(SftpError(m_file.errorString(), sftp::fxFailure));
            return;
        }
        m_expectedSize = m_file.size();
        if (!handle.isNull()) {
            m_lanes.front().handle = handle;
            pump();
            return;
        }
        m_ownsHandle = true;
        auto self = std::static_pointer_cast<UploadJob>(shared_from_this());
        m_channel.request(sftp::fxpOpen,
                          SftpWriter()
                              .string(openPath)
                              .u32(sftp::openWrite | sftp::openCreate | sftp::openTruncate)
                              .u32(0) // no attributes
                              .bytes(),
                          [self, openPath](const SftpChannel::Reply& reply) {
                              auto outcome = expectHandle(reply);
                              if (auto* error = std::get_if<SftpError>(&outcome)) {
                                  self->finish(*error);
                                  return;
                              }
                              self->m_lanes.front().handle = std::get<SftpHandle>(outcome);
                              if (quint64(self->m_file.size()) >= SftpChannel::kMultiLaneTransferSize)
                                  self->addExtraLanes(SftpWriter().string(openPath).u32(sftp::openWrite).u32(0).bytes());
                              self->pump();
                          });
    }

    void pump() override {
        if (m_finished || m_closing || m_lanes.front().handle.isNull())
            return;
        if (const SftpError* failure = m_channel.failure(); failure && !m_error)
            m_error = *failure;
        issueWrites();
        const bool done = m_error || (m_readEnd && m_retry.empty());
        if (!m_ownsHandle) {
            if (done && m_inFlight == 0)
                finishClosed();
        } else if (done && (m_inFlight == 0 || (m_lanes.size() == 1 && !m_error))) {
            // On one lane the CLOSE goes right behind the last WRITEs: the server handles the
            // requests on one handle in order, and every WRITE still gets its own status.
            closeAllLanes();
        }
    }

private:
    int laneDepth(const SftpChannel& channel) const override { return channel.writeDepth(); }

    void issueWrites() {
        while (!m_error) {
            Lane* lane = laneWithRoom();
            if (lane == nullptr)
                break;
            quint64 offset = m_offset;
            qint64 length = 0;
            const bool retry = !m_retry.empty();
            if (retry) {
                std::tie(offset, length) = m_retry.front();
                m_retry.pop_front();
            } else if (!m_readEnd) {
                length = nextReadLength(lane->channel->writeBlockSize());
            } else {
                break;
            }
            // The packet is built around the data read straight into it: header, handle,
            // offset, data length, data.
            SftpChannel& channel = *lane->channel;
            const QByteArray& handle = lane->handle;
            const qsizetype dataAt = SftpChannel::kPacketHeaderSize + 4 + handle.size() + 8 + 4;
            QByteArray packet = channel.packetBuffer(dataAt + length);
            if (retry && !m_file.seek(qint64(offset))) {
                m_error = SftpError(m_file.errorString(), sftp::fxFailure);
                break;
            }
            const qint64 got = m_file.read(packet.data() + dataAt, length);
            if (retry && !m_file.seek(qint64(m_offset))) {
                m_error = SftpError(m_file.errorString(), sftp::fxFailure);
                break;
            }
            if (got < 0 || (retry && got != length)) {
                m_error = SftpError(got < 0 ? m_file.errorString() : QStringLiteral("The file changed while it was sent"),
                                    sftp::fxFailure);
                break;
            }
            if (got == 0) {
                m_readEnd = true;
                break;
            }
            if (!retry) {
                m_offset += quint64(got);
                if (qint64(m_offset) > m_expectedSize) // it grew while we read it
                    m_expectedSize = std::max(m_file.size(), qint64(m_offset));
            }
            packet.truncate(dataAt + got);
            char* body = packet.data() + SftpChannel::kPacketHeaderSize;
            qToBigEndian(quint32(handle.size()), body);
            std::memcpy(body + 4, handle.constData(), size_t(handle.size()));
            qToBigEndian(offset, body + 4 + handle.size());
            qToBigEndian(quint32(got), body + 4 + handle.size() + 8);

            ++lane->inFlight;
            ++m_inFlight;
            auto self = std::static_pointer_cast<UploadJob>(shared_from_this());
            channel.requestPrepared(sftp::fxpWrite, std::move(packet),
                                    [self, index = indexOf(*lane), offset, got](const SftpChannel::Reply& reply) {
                                        self->onWriteReply(index, reply, offset, got);
                                    });
        }
    }

    // How much the next block reads: a whole block, or what remains of the size the file had
    // (so a small file takes a small buffer); at that size, a small read to see the end.
    qint64 nextReadLength(quint32 block) const {
        const qint64 remaining = m_expectedSize - qint64(m_offset);
        if (remaining <= 0)
            return 4096;
        return std::min<qint64>(block, remaining);
    }

    void onWriteReply(size_t index, const SftpChannel::Reply& reply, quint64 offset, qint64 length) {
        if (answered(index, reply)) {
            m_retry.emplace_back(offset, length); // another lane writes it, read again
        } else if (auto outcome = expectOk(reply); auto* error = std::get_if<SftpError>(&outcome)) {
            if (!m_error)
                m_error = *error;
        } else if (!m_error) {
            m_acked += length;
            if (m_progress)
                m_progress(m_acked);
        }
        if (m_closing)
            finishWhenClosed();
        else
            pump();
    }

    void finishClosed() override {
        if (m_error)
            finish(*m_error);
        else if (m_closeError)
            finish(*m_closeError);
        else
            finish(m_acked);
    }

    void finish(SftpOutcome<qint64> outcome) {
        if (m_finished)
            return;
        m_finished = true;
        m_file.close();
        m_retry.clear();
        auto done = std::move(m_done);
        m_progress = nullptr;
        done(std::move(outcome));
    }

    QFile m_file;
    SftpProgressCallback m_progress;
    SftpCallback<qint64> m_done;
    bool m_ownsHandle = false;
    bool m_readEnd = false;
    std::optional<SftpError> m_error;
    quint64 m_offset = 0;
    qint64 m_acked = 0;
    qint64 m_expectedSize = 0; // the file's size when opened, or when last seen growing
    std::deque<std::pair<quint64, qint64>> m_retry; // sent on a lane that failed
};

// Reads a remote file and writes it in order to a local file; a large file is read on the
// extra lanes too. Blocks that arrive out of order wait in m_ready; requests in flight plus
// waiting blocks stay below kTransferDepth per usable lane, which bounds memory.
class DownloadJob : public LaneJob {
public:
    DownloadJob(SftpChannel& channel, const QString& localPath, SftpProgressCallback progress, SftpCallback<qint64> done)
        : LaneJob(channel), m_file(localPath), m_progress(std::move(progress)), m_done(std::move(done)) {}

    void start(const QByteArray& remotePath) {
        auto self = std::static_pointer_cast<DownloadJob>(shared_from_this());
        // The size, asked together with the open, lets the reads stop at the end of the file
        // instead of learning it from short reads one round trip later.
        m_channel.request(sftp::fxpStat, SftpWriter().string(remotePath).bytes(), [self](const SftpChannel::Reply& reply) {
            if (!reply.failure && reply.type == sftp::fxpAttrs) {
                SftpReader body(reply.body);
                const SftpAttributes attrs = body.attributes();
                if (attrs.size && attrs.isRegularFile())
                    self->m_sizeHint = *attrs.size;
            }
        });
        const QByteArray openBody = SftpWriter().string(remotePath).u32(sftp::openRead).u32(0).bytes();
        m_channel.request(sftp::fxpOpen, openBody, [self, openBody](const SftpChannel::Reply& reply) {
            auto outcome = expectHandle(reply);
            if (auto* error = std::get_if<SftpError>(&outcome)) {
                self->finish(*error);
                return;
            }
            self->m_lanes.front().handle = std::get<SftpHandle>(outcome);
            if (!self->m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                self->m_error = SftpError(self->m_file.errorString(), sftp::fxFailure);
                self->complete();
                return;
            }
            // More channels help only where a channel's receive window, not the work on both
            // ends, limits the rate; on a short round trip they cost more than they bring.
            if (self->m_sizeHint != std::numeric_limits<quint64>::max() &&
                self->m_sizeHint >= SftpChannel::kMultiLaneTransferSize &&
                self->m_channel.roundTripNs() >= SftpChannel::multiLaneDownloadRoundTripNs())
                self->addExtraLanes(openBody);
            self->pump();
        });
    }

    void pump() override {
        if (m_finished || m_closing || m_lanes.front().handle.isNull())
            return;
        if (const SftpError* failure = m_channel.failure(); failure && !m_error)
            m_error = *failure;
        const int usable = usableLanes();
        while (!m_error) {
            // Blocks to read again (of a lost lane, or the rest of a short read) go out even
            // when the waiting blocks fill the bound: they are the gap the others wait on.
            if (m_inFlight + int(m_ready.size()) >= SftpChannel::kTransferDepth * usable && m_retry.empty())
                break;
            Lane* lane = laneWithRoom();
            if (lane == nullptr)
                break;
            quint64 offset = 0;
            quint32 length = 0;
            if (!m_retry.empty()) {
                std::tie(offset, length) = m_retry.front();
                m_retry.pop_front();
            } else if (m_nextOffset < m_eofAt) {
                const quint32 block = lane->channel->readBlockSize();
                offset = m_nextOffset;
                if (m_nextOffset < m_sizeHint) {
                    length = quint32(std::min<quint64>(block, m_sizeHint - m_nextOffset));
                } else {
                    // At the expected size: one read to see the end (or that the file grew).
                    if (m_probing)
                        break;
                    m_probing = true;
                    length = block;
                }
                m_nextOffset += length;
            } else {
                break;
            }
            ++lane->inFlight;
            ++m_inFlight;
            auto self = std::static_pointer_cast<DownloadJob>(shared_from_this());
            lane->channel->request(sftp::fxpRead, SftpWriter().string(lane->handle).u64(offset).u32(length).bytes(),
                                   [self, index = indexOf(*lane), offset, length](const SftpChannel::Reply& reply) {
                                       if (self->answered(index, reply))
                                           self->m_retry.emplace_back(offset, length); // another lane reads it
                                       else
                                           self->onData(reply, offset, length);
                                       self->pump();
                                   });
        }
        if (m_inFlight == 0 && (m_error || (m_retry.empty() && m_nextOffset >= m_eofAt)))
            complete();
    }

private:
    void onData(const SftpChannel::Reply& reply, quint64 offset, quint32 length) {
        if (m_error)
            return;
        if (m_probing && offset + length == m_nextOffset && offset >= m_sizeHint) {
            // The read past the expected size came back: from here on read until the end.
            m_probing = false;
            m_sizeHint = std::numeric_limits<quint64>::max();
        }
        if (!reply.failure && reply.type == sftp::fxpData) {
            SftpReader body(reply.body);
            QByteArray data = body.string();
            if (data.isEmpty() || quint64(data.size()) > length) {
                m_error = SftpError(QStringLiteral("Unexpected reply from the SFTP server"), sftp::fxBadMessage);
                return;
            }
            if (quint64(data.size()) < length) // a short read: ask again for the rest
                m_retry.emplace_back(offset + quint64(data.size()), length - quint32(data.size()));
            m_ready.emplace(offset, std::move(data));
            writeReady();
            return;
        }
        if (!reply.failure && reply.type == sftp::fxpStatus) {
            SftpReader body(reply.body);
            if (decodeStatus(body).code == sftp::fxEof) {
                m_eofAt = std::min(m_eofAt, offset);
                m_nextOffset = std::min(m_nextOffset, m_eofAt);
                return;
            }
        }
        m_error = replyError(reply);
    }

    void writeReady() {
        while (!m_ready.empty() && m_ready.begin()->first == m_written) {
            const QByteArray& data = m_ready.begin()->second;
            if (m_file.write(data) != data.size()) {
                m_error = SftpError(m_file.errorString(), sftp::fxFailure);
                return;
            }
            m_written += quint64(data.size());
            m_ready.erase(m_ready.begin());
            if (m_progress)
                m_progress(qint64(m_written));
        }
    }

    // Every read is answered: checks the end, closes the local file, then every handle.
    void complete() {
        if (m_closing)
            return;
        if (!m_error && (!m_ready.empty() || m_written != m_eofAt))
            m_error = SftpError(QStringLiteral("The file ended early while it was read"), sftp::fxFailure);
        if (!m_error && !m_file.flush())
            m_error = SftpError(m_file.errorString(), sftp::fxFailure);
        m_file.close();
        m_ready.clear();
        closeAllLanes();
    }

    void finishClosed() override {
        if (m_error)
            finish(*m_error);
        else if (m_closeError)
            finish(*m_closeError);
        else
            finish(qint64(m_written));
    }

    void finish(SftpOutcome<qint64> outcome) {
        if (m_finished)
            return;
        m_finished = true;
        m_file.close();
        m_ready.clear();
        auto done = std::move(m_done);
        m_progress = nullptr;
        done(std::move(outcome));
    }

    QFile m_file;
    SftpProgressCallback m_progress;
    SftpCallback<qint64> m_done;
    std::optional<SftpError> m_error;
    quint64 m_nextOffset = 0;
    quint64 m_eofAt = std::numeric_limits<quint64>::max();
    quint64 m_sizeHint = std::numeric_limits<quint64>::max(); // from STAT; unknown = max
    bool m_probing = false;
    quint64 m_written = 0;
    std::deque<std::pair<quint64, quint32>> m_retry;
    std::map<quint64, QByteArray> m_ready;
};

// OPENDIR, READDIR until EOF, CLOSE.
struct ListState : std::enable_shared_from_this<ListState> {
    SftpChannel* channel = nullptr;
    SftpHandle handle;
    QList<SftpEntry> entries;
    SftpCallback<QList<SftpEntry>> done;

    void readNext() {
        auto self = shared_from_this();
        channel->request(sftp::fxpReaddir, SftpWriter().string(handle).bytes(), [self](const SftpChannel::Reply& reply) {
            if (!reply.failure && reply.type == sftp::fxpName) {
                SftpReader body(reply.body);
                self->entries.append(decodeNames(body));
                self->readNext();
                return;
            }
            if (!reply.failure && reply.type == sftp::fxpStatus) {
                SftpReader body(reply.body);
                if (decodeStatus(body).code == sftp::fxEof) {
                    self->closeWith(std::nullopt);
                    return;
                }
            }
            self->closeWith(replyError(reply));
        });
    }

    void closeWith(std::optional<SftpError> error) {
        auto self = shared_from_this();
        channel->request(sftp::fxpClose, SftpWriter().string(handle).bytes(), [self, error](const SftpChannel::Reply& reply) {
            auto closed = expectOk(reply);
            if (error)
                self->done(*error);
            else if (auto* closeError = std::get_if<SftpError>(&closed))
                self->done(*closeError);
            else
                self->done(std::move(self->entries));
        });
    }
};

} // namespace

// ---- the channel ----------------------------------------------------------------------------

namespace {
std::atomic<qint64> g_multiLaneDownloadRoundTripNs{SftpChannel::kMultiLaneDownloadRoundTripNs};
}

void SftpChannel::setMultiLaneDownloadRoundTripNs(qint64 ns) {
    g_multiLaneDownloadRoundTripNs = ns;
}

qint64 SftpChannel::multiLaneDownloadRoundTripNs() {
    return g_multiLaneDownloadRoundTripNs;
}

SftpChannel::SftpChannel(SshConnection& connection, QObject* parent)
    : QObject(parent != nullptr ? parent : &connection), m_connection(&connection) {
    m_clock.start();
    m_callbacks.userdata = this;
    m_callbacks.channel_data_function = &SftpChannel::onChannelData;
    m_callbacks.channel_close_function = &SftpChannel::onChannelClose;
    m_callbacks.channel_eof_function = &SftpChannel::onChannelEof;
    ssh_callbacks_init(&m_callbacks);

    QPointer<SftpChannel> self(this);
    connection.addIoListener([self] {
        if (self)
            self->process();
    });
    connect(&connection, &SshConnection::failed, this, [this](const QString& error) {
        fail(error, sftp::fxNoConnection);
    });
    kick();
}

SftpChannel::~SftpChannel() {
    m_destroying = true;
    // Destroyed with the connection, or closed by the client.
    if (m_connection && m_connection->session() != nullptr)
        fail(QStringLiteral("SFTP client closed"), sftp::fxConnectionLost);
    else
        fail(QStringLiteral("Connection closed"), sftp::fxNoConnection);
    // Our transfer lanes go first, while the jobs that read on them can still reach us.
    const auto lanes = findChildren<SftpChannel*>(Qt::FindDirectChildrenOnly);
    for (SftpChannel* lane : lanes)
        delete lane;
    releaseChannel();
}

std::vector<SftpChannel*> SftpChannel::transferLanes() {
    if (!m_connection || m_state != State::ready)
        return {};
    // Opened once; a lane the server refused or closed is not tried again (a server that
    // limits sessions keeps refusing them).
    if (!m_lanesOpened) {
        m_lanesOpened = true;
        for (int i = 0; i < kExtraTransferLanes; ++i)
            m_lanes.emplace_back(new SftpChannel(*m_connection, this));
    }
    std::vector<SftpChannel*> lanes;
    for (const auto& lane : m_lanes)
        if (lane && lane->m_state != State::failed)
            lanes.push_back(lane);
    return lanes;
}

bool SftpChannel::connectionDown() const {
    // Null while the connection is being destroyed; no session once it was shut down.
    if (!m_connection || m_connection->session() == nullptr)
        return true;
    if (m_state == State::waitingForAuth)
        return false;
    ssh_session session = m_connection->session();
    return (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 || !ssh_is_connected(session);
}

void SftpChannel::releaseChannel() {
    if (m_channel == nullptr)
        return;
    // Freeing the session freed its channels; only a live session still owns ours.
    if (m_connection && m_connection->session() != nullptr) {
        ssh_remove_channel_callbacks(m_channel, &m_callbacks);
        ssh_channel_free(m_channel); // sends our close when the channel is still open
    }
    m_channel = nullptr;
}

void SftpChannel::fail(const QString& message, quint32 status) {
    if (m_state == State::failed)
        return;
    m_state = State::failed;
    m_failure = SftpError(message, status);
    m_out.clear();
    m_outPos = 0;
    m_spareBuffers.clear();
    m_in.clear();
    m_inSpare.clear();
    if (!m_destroying && connectionDown())
        m_channel = nullptr; // owned and freed by the session already
    else if (!m_destroying)
        releaseChannel();

    auto waiters = std::move(m_openWaiters);
    m_openWaiters.clear();
    for (auto& waiter : waiters)
        waiter(&m_failure);
    // Answer every request in flight with the failure; their handlers may send more, which
    // is answered at once the same way.
    while (!m_pending.empty()) {
        auto pending = std::move(m_pending);
        m_pending.clear();
        Reply reply;
        reply.failure = &m_failure;
        for (auto& [id, request] : pending)
            request.handler(reply);
    }
    m_jobs.clear();
    if (!m_destroying)
        emit channelFailed(message);
}

void SftpChannel::whenOpen(std::function<void(const SftpError*)> callback) {
    if (m_state == State::ready)
        callback(nullptr);
    else if (m_state == State::failed)
        callback(&m_failure);
    else
        m_openWaiters.push_back(std::move(callback));
}

void SftpChannel::request(quint8 type, const QByteArray& body, ReplyHandler handler) {
    if (m_state == State::failed) {
        Reply reply;
        reply.failure = &m_failure;
        handler(reply);
        return;
    }
    QByteArray packet(kPacketHeaderSize + body.size(), Qt::Uninitialized);
    std::memcpy(packet.data() + kPacketHeaderSize, body.constData(), size_t(body.size()));
    requestPrepared(type, std::move(packet), std::move(handler));
}

QByteArray SftpChannel::packetBuffer(qsizetype size) {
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

void SftpChannel::requestPrepared(quint8 type, QByteArray packet, ReplyHandler handler) {
    Q_ASSERT(packet.size() >= kPacketHeaderSize);
    if (m_state == State::failed) {
        Reply reply;
        reply.failure = &m_failure;
        handler(reply);
        return;
    }
    const quint32 id = m_nextId++;
    char* header = packet.data();
    qToBigEndian(quint32(packet.size() - 4), header);
    header[4] = char(type);
    qToBigEndian(id, header + 5);
    queuePacket(std::move(packet));
    m_pending.emplace(id, Pending{std::move(handler), m_clock.nsecsElapsed()});
    // Sent from outside our own round (a transfer spread over lanes answers on another
    // channel): flush it soon, since no socket activity may be coming to do so.
    if (!m_inProcess)
        scheduleKick();
}

void SftpChannel::scheduleKick() {
    if (m_kickQueued)
        return;
    m_kickQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_kickQueued = false;
            kick();
        },
        Qt::QueuedConnection);
}

void SftpChannel::kick() {
    process();
    if (m_connection && m_connection->session() != nullptr)
        m_connection->pumpIo();
}

void SftpChannel::process() {
    if (m_inProcess || m_state == State::failed)
        return;
    m_inProcess = true;
    QPointer<SftpChannel> self(this);
    try {
        if (connectionDown()) {
            fail(QStringLiteral("Connection closed"), sftp::fxNoConnection);
        } else {
            while (m_state != State::ready && m_state != State::failed && stepOpen()) {
            }
            // A bounded number of steps: writing to the channel also reads what the socket
            // holds, so while a transfer flows every step finds new replies, and an unbounded
            // loop would keep the rest of this thread (the shell's writes) waiting until the
            // transfer ends. What is left goes on in a round queued behind those events.
            constexpr int kStepsPerRound = 8;
            bool progressed = true;
            for (int step = 0; progressed && m_state != State::failed && m_state >= State::awaitingVersion; ++step) {
                if (step == kStepsPerRound) {
                    scheduleKick();
                    break;
                }
                flushOutput();
                progressed = handleInput();
                if (m_state == State::ready) {
                    // Transfers top up their requests; finished ones leave the list.
                    for (size_t i = 0; i < m_jobs.size(); ++i)
                        m_jobs[i]->pump();
                    finishJobs();
                }
            }
            if (m_state != State::failed && m_state >= State::awaitingVersion) {
                flushOutput();
                if (m_channelEnded && m_state != State::failed)
                    fail(lostChannel().message(), sftp::fxConnectionLost);
            }
        }
    } catch (const SftpProtocolError&) {
        fail(QStringLiteral("Malformed reply from the SFTP server"), sftp::fxBadMessage);
    }
    if (self)
        m_inProcess = false;
}

bool SftpChannel::stepOpen() {
    ssh_session session = m_connection->session();
    switch (m_state) {
    case State::waitingForAuth:
        if (!m_connection->isAuthenticated())
            return false;
        m_state = State::openingChannel;
        return true;
    case State::openingChannel: {
        if (m_channel == nullptr) {
            m_channel = ssh_channel_new(session);
            if (m_channel == nullptr) {
                fail(QStringLiteral("Could not create a channel"), sftp::fxFailure);
                return false;
            }
            ssh_set_channel_callbacks(m_channel, &m_callbacks);
        }
        const int rc = ssh_channel_open_session(m_channel);
        if (rc == SSH_AGAIN)
            return false;
        if (rc != SSH_OK) {
            fail(QStringLiteral("Could not open a channel for SFTP: ") + QString::fromUtf8(ssh_get_error(session)),
                 sftp::fxNoConnection);
            return false;
        }
        m_state = State::requestingSubsystem;
        return true;
    }
    case State::requestingSubsystem: {
        const int rc = ssh_channel_request_subsystem(m_channel, "sftp");
        if (rc == SSH_AGAIN)
            return false;
        if (rc != SSH_OK) {
            fail(QStringLiteral("The server refused the SFTP subsystem"), sftp::fxNoConnection);
            return false;
        }
        m_state = State::awaitingVersion;
        m_initialWindow = ssh_channel_window_size(m_channel);
        queuePacket(SftpWriter::packet(sftp::fxpInit, SftpWriter().u32(kSftpVersion).bytes()));
        return true;
    }
    default:
        return false;
    }
}

void SftpChannel::queuePacket(QByteArray packet) {
    // Small packets join a small chunk at the end of the queue, so that a burst of requests
    // goes out in few channel writes.
    constexpr qsizetype kJoinBelow = 16 * 1024;
    if (packet.size() < kJoinBelow && !m_out.empty() && m_out.back().size() < kJoinBelow)
        m_out.back().append(packet);
    else
        m_out.push_back(std::move(packet));
}

void SftpChannel::recycle(QByteArray buffer) {
    // A few buffers of the transfer block's size are kept: new ones of that size would be
    // fresh memory the system must fault in and zero on every block.
    constexpr size_t kSpareBuffers = 8;
    if (buffer.capacity() >= qsizetype(m_writeBlock) && buffer.isDetached() && m_spareBuffers.size() < kSpareBuffers)
        m_spareBuffers.push_back(std::move(buffer));
}

void SftpChannel::flushOutput() {
    while (!m_out.empty() && m_channel != nullptr && !m_channelEnded) {
        const quint32 window = ssh_channel_window_size(m_channel);
        if (window == 0)
            break;
        const QByteArray& front = m_out.front();
        const qsizetype chunk = std::min<qsizetype>({front.size() - m_outPos, qsizetype(window), 256 * 1024});
        const int written = ssh_channel_write(m_channel, front.constData() + m_outPos, uint32_t(chunk));
        if (written == SSH_ERROR) {
            fail(lostChannel().message(), sftp::fxConnectionLost);
            return;
        }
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
}

bool SftpChannel::handleInput() {
    // Replies are handed to their handlers as views of this buffer, which stays untouched
    // until they are done; what arrives meanwhile (a handler may let the connection read)
    // collects in m_in behind the rest of this buffer.
    QByteArray input = std::exchange(m_in, std::move(m_inSpare));
    m_in.resize(0); // keeps its memory: a buffer grown again every round would be fresh pages
    qsizetype pos = 0;
    quint8 type = 0;
    QByteArray body;
    bool handled = false;
    while (m_state != State::failed && takePacket(input, pos, type, body)) {
        handled = true;
        onPacket(type, body);
    }
    if (m_state != State::failed && pos < input.size())
        m_in.prepend(input.constData() + pos, input.size() - pos);
    input.resize(0);
    m_inSpare = std::move(input);
    return handled;
}

void SftpChannel::onPacket(quint8 type, const QByteArray& body) {
    if (m_state == State::awaitingVersion) {
        if (type != sftp::fxpVersion) {
            fail(QStringLiteral("The SFTP server did not answer with its version"), sftp::fxBadMessage);
            return;
        }
        SftpReader reader(body);
        const SftpVersion version = decodeVersion(reader);
        if (version.version < kSftpVersion) {
            fail(QStringLiteral("Unsupported SFTP version %1").arg(version.version), sftp::fxOpUnsupported);
            return;
        }
        if (!version.hasExtension(kLimitsExtension)) {
            onReady();
            return;
        }
        m_state = State::awaitingLimits;
        request(sftp::fxpExtended, SftpWriter().string(kLimitsExtension, 18).bytes(), [this](const Reply& reply) {
            if (!reply.failure && reply.type == sftp::fxpExtendedReply) {
                SftpReader limitsBody(reply.body);
                // The open-handle limit is not used: we keep few handles open.
                const SftpLimits limits = decodeLimits(limitsBody);
                const quint64 maxPacket = limits.maxPacketLength;
                const quint64 maxRead = limits.maxReadLength;
                const quint64 maxWrite = limits.maxWriteLength;
                // 0 means "no limit"; a WRITE packet carries about 64 bytes besides its data.
                if (maxRead != 0)
                    m_readBlock = quint32(std::min<quint64>(m_readBlock, std::max<quint64>(maxRead, 512)));
                if (maxWrite != 0)
                    m_writeBlock = quint32(std::min<quint64>(m_writeBlock, std::max<quint64>(maxWrite, 512)));
                if (maxPacket != 0 && maxPacket > 1024)
                    m_writeBlock = quint32(std::min<quint64>(m_writeBlock, maxPacket - 1024));
            }
            if (!reply.failure)
                onReady();
        });
        return;
    }
    SftpReader reader(body);
    const quint32 id = decodeReplyId(type, reader); // throws for what is no reply: fails the channel
    auto it = m_pending.find(id);
    if (it == m_pending.end()) {
        fail(QStringLiteral("The SFTP server answered a request that was not sent"), sftp::fxBadMessage);
        return;
    }
    ReplyHandler handler = std::move(it->second.handler);
    // The quickest answer seen is the round trip: others waited behind transfers in flight.
    const qint64 roundTrip = m_clock.nsecsElapsed() - it->second.sentAtNs;
    if (m_roundTripNs < 0 || roundTrip < m_roundTripNs)
        m_roundTripNs = roundTrip;
    m_pending.erase(it);
    Reply reply;
    reply.type = type;
    reply.body = QByteArray::fromRawData(body.constData() + 4, body.size() - 4); // a view, see Reply
    handler(reply);
}

void SftpChannel::onReady() {
    m_state = State::ready;
    if (m_initialWindow > 0)
        m_writeDepth = int(std::clamp<quint64>(m_initialWindow / 2 / m_writeBlock, 1, kTransferDepth));
    auto waiters = std::move(m_openWaiters);
    m_openWaiters.clear();
    for (auto& waiter : waiters)
        waiter(nullptr);
}

void SftpChannel::finishJobs() {
    m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(), [](const auto& job) { return job->finished(); }),
                 m_jobs.end());
}

// ---- operations -----------------------------------------------------------------------------

void SftpChannel::list(const QByteArray& path, SftpCallback<QList<SftpEntry>> done) {
    auto state = std::make_shared<ListState>();
    state->channel = this;
    state->done = std::move(done);
    request(sftp::fxpOpendir, pathBody(path), [state](const Reply& reply) {
        auto outcome = expectHandle(reply);
        if (auto* error = std::get_if<SftpError>(&outcome)) {
            state->done(*error);
            return;
        }
        state->handle = std::get<SftpHandle>(outcome);
        state->readNext();
    });
    kick();
}

void SftpChannel::stat(const QByteArray& path, SftpCallback<SftpAttributes> done) {
    request(sftp::fxpStat, pathBody(path), [done = std::move(done)](const Reply& reply) {
        if (!reply.failure && reply.type == sftp::fxpAttrs) {
            SftpReader body(reply.body);
            done(body.attributes());
            return;
        }
        done(replyError(reply));
    });
    kick();
}

void SftpChannel::mkdir(const QByteArray& path, SftpCallback<std::monostate> done) {
    request(sftp::fxpMkdir, SftpWriter().string(path).u32(0).bytes(),
            [done = std::move(done)](const Reply& reply) { done(expectOk(reply)); });
    kick();
}

void SftpChannel::open(const QByteArray& path, quint32 flags, SftpCallback<SftpHandle> done) {
    request(sftp::fxpOpen, SftpWriter().string(path).u32(flags).u32(0).bytes(),
            [done = std::move(done)](const Reply& reply) { done(expectHandle(reply)); });
    kick();
}

void SftpChannel::closeHandle(const SftpHandle& handle, SftpCallback<std::monostate> done) {
    request(sftp::fxpClose, SftpWriter().string(handle).bytes(),
            [done = std::move(done)](const Reply& reply) { done(expectOk(reply)); });
    kick();
}

void SftpChannel::writeFile(const SftpHandle& handle, const QString& localPath, SftpProgressCallback progress,
                            SftpCallback<qint64> done) {
    auto job = std::make_shared<UploadJob>(*this, localPath, std::move(progress), std::move(done));
    m_jobs.push_back(job);
    job->start(handle.isNull() ? QByteArray("") : handle, {});
    kick();
}

void SftpChannel::upload(const QString& localPath, const QByteArray& remotePath, SftpProgressCallback progress,
                         SftpCallback<qint64> done) {
    auto job = std::make_shared<UploadJob>(*this, localPath, std::move(progress), std::move(done));
    m_jobs.push_back(job);
    job->start(SftpHandle(), remotePath);
    kick();
}

void SftpChannel::download(const QByteArray& remotePath, const QString& localPath, SftpProgressCallback progress,
                           SftpCallback<qint64> done) {
    auto job = std::make_shared<DownloadJob>(*this, localPath, std::move(progress), std::move(done));
    m_jobs.push_back(job);
    job->start(remotePath);
    kick();
}

// ---- libssh callbacks (inside a libssh call on the worker thread) -----------------------------

int SftpChannel::onChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self) {
    if (!isStderr)
        static_cast<SftpChannel*>(self)->m_in.append(static_cast<const char*>(data), qsizetype(len));
    return int(len);
}

void SftpChannel::onChannelClose(ssh_session, ssh_channel, void* self) {
    static_cast<SftpChannel*>(self)->m_channelEnded = true;
}

void SftpChannel::onChannelEof(ssh_session, ssh_channel, void* self) {
    static_cast<SftpChannel*>(self)->m_channelEnded = true;
}

} // namespace corvane
