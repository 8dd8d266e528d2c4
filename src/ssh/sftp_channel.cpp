#include "ssh/sftp_channel.h"

#include "ssh/sftp_transfer_jobs.h"
#include "ssh/ssh_connection.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace corvane {

namespace {

constexpr quint32 kSftpVersion = 3;
const char* const kLimitsExtension = "limits@openssh.com";
const char* const kPosixRenameExtension = "posix-rename@openssh.com";

SftpError malformedReply() {
    return SftpError(QStringLiteral("Malformed reply from the SFTP server"), sftp::fxBadMessage);
}

SftpError lostChannel() {
    return SftpError(QStringLiteral("SFTP channel closed"), sftp::fxConnectionLost);
}

QByteArray pathBody(const QByteArray& path) {
    return SftpWriter().string(path).bytes();
}

} // namespace

// ---- the channel ----------------------------------------------------------------------------

namespace {
std::atomic<qint64> g_multiLaneDownloadRoundTripNs{SftpChannel::kMultiLaneDownloadRoundTripNs};
std::atomic<qint64> g_noAnswerTimeoutMs{SftpChannel::kNoAnswerTimeoutMs};
std::mutex g_boundsMutex;
SftpChannel::Bounds g_bounds;
} // namespace

void SftpChannel::setNoAnswerTimeoutMs(qint64 ms) {
    g_noAnswerTimeoutMs = ms;
}

qint64 SftpChannel::noAnswerTimeoutMs() {
    return g_noAnswerTimeoutMs;
}

void SftpChannel::setBounds(const Bounds& bounds) {
    std::lock_guard lock(g_boundsMutex);
    g_bounds = bounds;
}

SftpChannel::Bounds SftpChannel::bounds() {
    std::lock_guard lock(g_boundsMutex);
    return g_bounds;
}

void SftpChannel::setMultiLaneDownloadRoundTripNs(qint64 ns) {
    g_multiLaneDownloadRoundTripNs = ns;
}

qint64 SftpChannel::multiLaneDownloadRoundTripNs() {
    return g_multiLaneDownloadRoundTripNs;
}

SftpChannel::SftpChannel(SshConnection& connection, QObject* parent)
    : QObject(parent != nullptr ? parent : &connection), m_connection(&connection) {
    m_requests.setPooledSize(m_writeBlock);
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
    connect(&connection, &SshConnection::failed, this,
            [this](const QString& error) { fail(error, sftp::fxNoConnection); });
    m_answerTimer = new QTimer(this);
    connect(m_answerTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::failed || m_requests.inFlight() == 0)
            m_answerTimer->stop();
        else if (m_requests.waitingNs() >= noAnswerTimeoutMs() * 1'000'000)
            giveUpWaiting();
    });
    kick();
}

void SftpChannel::watchAnswers() {
    if (m_state == State::failed || m_requests.inFlight() == 0) {
        m_answerTimer->stop();
        return;
    }
    if (m_answerTimer->isActive())
        return;
    // Checked a few times per timeout, at most every second: a late check only makes the
    // failure a little later.
    m_answerTimer->start(int(std::clamp<qint64>(noAnswerTimeoutMs() / 8, 1, 1000)));
}

void SftpChannel::giveUpWaiting() {
    m_noAnswer = SftpError(QStringLiteral("The SFTP server stopped answering."), sftp::fxConnectionLost);
    // What the handlers send in turn (CLOSE, REMOVE) is given up on too: it goes out and the
    // server may still do it, but nobody waits for it. Late replies are dropped.
    while (m_state != State::failed && m_requests.inFlight() > 0) {
        Reply reply;
        reply.failure = &m_noAnswer;
        for (auto& handler : m_requests.abandonAll())
            handler(reply);
    }
    finishJobs();
    watchAnswers();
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
    m_answerTimer->stop();
    m_requests.dropOutput();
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
    while (m_requests.inFlight() > 0) {
        Reply reply;
        reply.failure = &m_failure;
        for (auto& handler : m_requests.takeAllHandlers())
            handler(reply);
    }
    // A job still waiting for its local file would be kept alive by that completion, posted
    // into the event queue of a thread that is about to end.
    if (m_destroying)
        for (const auto& job : m_jobs)
            job->abandon(m_failure);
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
    return m_requests.packetBuffer(size);
}

void SftpChannel::requestPrepared(quint8 type, QByteArray packet, ReplyHandler handler) {
    Q_ASSERT(packet.size() >= kPacketHeaderSize);
    if (m_state == State::failed) {
        Reply reply;
        reply.failure = &m_failure;
        handler(reply);
        return;
    }
    m_requests.send(type, std::move(packet), std::move(handler));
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
            for (int step = 0; progressed && m_state != State::failed && m_state >= State::awaitingVersion;
                 ++step) {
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
            if (m_state != State::failed)
                watchAnswers();
        }
    } catch (const SftpProtocolError&) {
        fail(malformedReply().message(), sftp::fxBadMessage);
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
            fail(QStringLiteral("Could not open a channel for SFTP: ") +
                     QString::fromUtf8(ssh_get_error(session)),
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
        m_requests.sendUnnumbered(SftpWriter::packet(sftp::fxpInit, SftpWriter().u32(kSftpVersion).bytes()));
        return true;
    }
    default:
        return false;
    }
}

void SftpChannel::flushOutput() {
    const bool sent = m_requests.flush(
        [this] { return m_channel != nullptr && !m_channelEnded ? ssh_channel_window_size(m_channel) : 0; },
        [this](const char* data, quint32 size) { return ssh_channel_write(m_channel, data, size); });
    if (!sent)
        fail(lostChannel().message(), sftp::fxConnectionLost);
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
        m_posixRename = version.hasExtension(kPosixRenameExtension);
        if (version.version < kSftpVersion) {
            fail(QStringLiteral("Unsupported SFTP version %1").arg(version.version), sftp::fxOpUnsupported);
            return;
        }
        if (!version.hasExtension(kLimitsExtension)) {
            onReady();
            return;
        }
        m_state = State::awaitingLimits;
        request(sftp::fxpExtended, SftpWriter().string(kLimitsExtension, 18).bytes(),
                [this](const Reply& reply) {
                    if (!reply.failure && reply.type == sftp::fxpExtendedReply) {
                        SftpReader limitsBody(reply.body);
                        // The open-handle limit is not used: we keep few handles open.
                        const SftpLimits limits = decodeLimits(limitsBody);
                        const quint64 maxPacket = limits.maxPacketLength;
                        const quint64 maxRead = limits.maxReadLength;
                        const quint64 maxWrite = limits.maxWriteLength;
                        // 0 means "no limit"; a WRITE packet carries about 64 bytes besides its data.
                        if (maxRead != 0)
                            m_readBlock =
                                quint32(std::min<quint64>(m_readBlock, std::max<quint64>(maxRead, 512)));
                        if (maxWrite != 0)
                            m_writeBlock =
                                quint32(std::min<quint64>(m_writeBlock, std::max<quint64>(maxWrite, 512)));
                        if (maxPacket != 0 && maxPacket > 1024)
                            m_writeBlock = quint32(std::min<quint64>(m_writeBlock, maxPacket - 1024));
                        m_requests.setPooledSize(m_writeBlock);
                    }
                    if (!reply.failure)
                        onReady();
                });
        return;
    }
    SftpReader reader(body);
    const quint32 id = decodeReplyId(type, reader); // throws for what is no reply: fails the channel
    std::optional<ReplyHandler> handler = m_requests.takeHandler(id);
    if (!handler && m_requests.takeAbandoned(id))
        return; // it came after we stopped waiting for it
    if (!handler) {
        fail(QStringLiteral("The SFTP server answered a request that was not sent"), sftp::fxBadMessage);
        return;
    }
    Reply reply;
    reply.type = type;
    reply.body = QByteArray::fromRawData(body.constData() + 4, body.size() - 4); // a view, see Reply
    if (!wellFormedReply(type, reply.body)) {
        // The request it answers fails with the rest of the channel; its handler is no longer
        // among the pending ones, so it is told here.
        const SftpError malformed = malformedReply();
        Reply failed;
        failed.failure = &malformed;
        (*handler)(failed);
        fail(malformed.message(), malformed.status());
        return;
    }
    (*handler)(reply);
}

void SftpChannel::onReady() {
    m_state = State::ready;
    if (m_initialWindow > 0)
        m_writeDepth = SftpRequestQueue::depthWithin(m_initialWindow, m_writeBlock, kTransferDepth);
    auto waiters = std::move(m_openWaiters);
    m_openWaiters.clear();
    for (auto& waiter : waiters)
        waiter(nullptr);
}

void SftpChannel::finishJobs() {
    m_jobs.erase(
        std::remove_if(m_jobs.begin(), m_jobs.end(), [](const auto& job) { return job->finished(); }),
        m_jobs.end());
}

// ---- operations -----------------------------------------------------------------------------

void SftpChannel::list(const QByteArray& path, SftpCallback<QList<SftpEntry>> done) {
    listFolder(*this, path, std::move(done));
    kick();
}

void SftpChannel::stat(const QByteArray& path, SftpCallback<SftpAttributes> done) {
    statRequest(sftp::fxpStat, path, std::move(done));
}

void SftpChannel::statRequest(quint8 type, const QByteArray& path, SftpCallback<SftpAttributes> done) {
    request(type, pathBody(path), [done = std::move(done)](const Reply& reply) {
        if (!reply.failure && reply.type == sftp::fxpAttrs) {
            SftpReader body(reply.body);
            done(body.attributes());
            return;
        }
        done(replyError(reply));
    });
    kick();
}

void SftpChannel::realPath(const QByteArray& path, SftpCallback<QString> done) {
    request(sftp::fxpRealpath, pathBody(path), [done = std::move(done)](const Reply& reply) {
        if (!reply.failure && reply.type == sftp::fxpName) {
            SftpReader body(reply.body);
            const QList<SftpEntry> names = decodeNames(body);
            if (names.size() == 1 && names.front().rawName.startsWith('/')) {
                done(names.front().name);
                return;
            }
            done(SftpError(QStringLiteral("The server gave no absolute folder")));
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
    startJob(makeWriteJob(*this, handle, localPath, std::move(progress), std::move(done)));
}

void SftpChannel::upload(const QString& localPath, const QByteArray& remotePath,
                         SftpProgressCallback progress, SftpCallback<qint64> done, SftpCancelled cancelled,
                         const SftpUploadOptions& options) {
    startJob(makeUploadJob(*this, localPath, remotePath, std::move(progress), std::move(done),
                           std::move(cancelled), options));
}

void SftpChannel::download(const QByteArray& remotePath, const QString& localPath,
                           SftpProgressCallback progress, SftpCallback<qint64> done, SftpCancelled cancelled,
                           const SftpDownloadOptions& options) {
    startJob(makeDownloadJob(*this, remotePath, localPath, std::move(progress), std::move(done),
                             std::move(cancelled), options));
}

void SftpChannel::lstat(const QByteArray& path, SftpCallback<SftpAttributes> done) {
    statRequest(sftp::fxpLstat, path, std::move(done));
}

void SftpChannel::statusRequest(quint8 type, const QByteArray& body, SftpCallback<std::monostate> done) {
    request(type, body, [done = std::move(done)](const Reply& reply) { done(expectOk(reply)); });
    kick();
}

void SftpChannel::remove(const QByteArray& path, SftpCallback<std::monostate> done) {
    statusRequest(sftp::fxpRemove, pathBody(path), std::move(done));
}

void SftpChannel::rmdir(const QByteArray& path, SftpCallback<std::monostate> done) {
    statusRequest(sftp::fxpRmdir, pathBody(path), std::move(done));
}

void SftpChannel::rename(const QByteArray& from, const QByteArray& to, SftpCallback<std::monostate> done) {
    statusRequest(sftp::fxpRename, SftpWriter().string(from).string(to).bytes(), std::move(done));
}

void SftpChannel::setAttributes(const QByteArray& path, const SftpAttributes& attrs,
                                SftpCallback<std::monostate> done) {
    statusRequest(sftp::fxpSetstat, SftpWriter().string(path).attributes(attrs).bytes(), std::move(done));
}

void SftpChannel::startJob(std::shared_ptr<Job> job) {
    m_jobs.push_back(job);
    job->start();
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
