#pragma once
// The worker side of SftpClient: one "sftp" subsystem channel on an SshConnection, driven on
// the connection's worker thread without ever blocking it.
//
// The channel waits until the connection is authenticated, opens a session channel, asks for
// the "sftp" subsystem, exchanges INIT/VERSION (version 3) and, when the server offers it,
// asks for limits@openssh.com. Requests carry ids and any number may be in flight; replies are
// matched by id. All progress happens in the connection's I/O rounds (an I/O listener), so the
// shell of the same connection keeps flowing: each round does a bounded amount of work.
//
// Every callback given to an operation is called exactly once, on the worker thread: with
// the result, or with an SftpError (the server's status message, or the loss of the channel,
// the connection, or the object itself).
#include "ssh/sftp_protocol.h"
#include "ssh/sftp_request_queue.h"

#include <QObject>
#include <QPointer>

class QTimer;

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace corvane {

class SshConnection;

template <typename T> using SftpOutcome = std::variant<T, SftpError>;
template <typename T> using SftpCallback = std::function<void(SftpOutcome<T>)>;
using SftpProgressCallback = std::function<void(qint64 bytes)>;
// Asked by a transfer every round: true once the caller cancelled it (any thread may set it).
using SftpCancelled = std::function<bool()>;

class SftpChannel : public QObject {
    Q_OBJECT
public:
    // Requests kept in flight by one transfer lane and their block size (before the
    // server's limits, which OpenSSH puts near 255 KiB); memory of a transfer is bounded by
    // their product per lane. Larger blocks with fewer requests moved uploads through a
    // 20 ms round trip from about 94 to 119 MB/s here.
    static constexpr int kTransferDepth = 16;
    static constexpr quint32 kBlockSize = 256 * 1024;
    // Uploads keep less: at most half the server's initial channel window per lane (see
    // writeDepth()). OpenSSH's sshd stalls for most of a second at the start of a session's
    // first large upload when the client keeps the whole 2 MiB window full; its process
    // spends that time copying and faulting in buffers. Measured here for 256 MiB: about
    // 180 MB/s with the window full, about 300 MB/s with half of it.
    // A download or upload of at least this size also runs on the extra transfer lanes: one
    // channel moves at most its window per round trip (libssh caps our receive window near
    // 1.28 MB; OpenSSH's sshd offers 2 MiB).
    static constexpr quint64 kMultiLaneTransferSize = 8 * 1024 * 1024;
    static constexpr int kExtraTransferLanes = 5;
    // Downloads use the extra lanes only from this round trip on. Measured here for 256 MiB:
    // on loopback one channel read about 330 MB/s and four about 260; through a 20 ms round
    // trip one channel's window allows about 60 MB/s, and six channels read about 145.
    static constexpr qint64 kMultiLaneDownloadRoundTripNs = 4'000'000;
    // Tests on loopback lower it to see downloads spread over the lanes.
    static void setMultiLaneDownloadRoundTripNs(qint64 ns);
    static qint64 multiLaneDownloadRoundTripNs();

    // When requests wait this long without any reply while the connection lives, they fail
    // with "The SFTP server stopped answering."; what they send in turn (closing handles,
    // removing an upload's temporary file) still goes out but is not waited for. Tests
    // shorten it.
    static constexpr qint64 kNoAnswerTimeoutMs = 60'000;
    static void setNoAnswerTimeoutMs(qint64 ms);
    static qint64 noAnswerTimeoutMs();

    // Bounds of what a server may send: a listing ends with an error past kMaxListingEntries
    // names or kMaxListingNameBytes bytes of names; a download past the size the server gave
    // plus kDownloadGrowthMargin. Tests lower them.
    struct Bounds {
        quint64 listingEntries = 1'000'000;
        quint64 listingNameBytes = 256ull * 1024 * 1024;
        quint64 downloadGrowthMargin = 64ull * 1024 * 1024;
    };
    static void setBounds(const Bounds& bounds);
    static Bounds bounds();

    // Opens a channel on `connection` at once; it becomes a child of `parent`, or of the
    // connection when there is none.
    explicit SftpChannel(SshConnection& connection, QObject* parent = nullptr);
    ~SftpChannel() override;

    // Called once the version exchange is done (no error) or opening failed (the error).
    void whenOpen(std::function<void(const SftpError*)> callback);

    void list(const QByteArray& path, SftpCallback<QList<SftpEntry>> done);
    void stat(const QByteArray& path, SftpCallback<SftpAttributes> done);
    // The server's absolute, canonical form of `path` ("." is the login folder).
    void realPath(const QByteArray& path, SftpCallback<QString> done);
    void mkdir(const QByteArray& path, SftpCallback<std::monostate> done);
    void open(const QByteArray& path, quint32 flags, SftpCallback<SftpHandle> done);
    void closeHandle(const SftpHandle& handle, SftpCallback<std::monostate> done);
    // Writes the whole local file at offsets from 0 to `handle`; progress gets the bytes
    // acknowledged so far. The handle stays open.
    void writeFile(const SftpHandle& handle, const QString& localPath, SftpProgressCallback progress,
                   SftpCallback<qint64> done);
    // Writes the local file to a new hidden file in the folder of `remotePath` (through a
    // symbolic link: the folder of the file it names), gives it the permission bits of the
    // file it replaces, and renames it over `remotePath` once every byte is acknowledged and
    // the handle closed. On failure or when `cancelled` turns true, the temporary file is
    // removed and the old file stays as it was. `options` may give a new file its permission
    // bits and the file its times.
    void upload(const QString& localPath, const QByteArray& remotePath, SftpProgressCallback progress,
                SftpCallback<qint64> done, SftpCancelled cancelled = {},
                const SftpUploadOptions& options = {});
    // Opens `remotePath` for reading, writes it in order to `localPath` (made anew, or
    // continued with `options.resume`; never through a link), closes both (also after a failure);
    // progress gets the size of the local file so far, which is also the result.
    // When `cancelled` turns true it stops, leaving the partial local file.
    void download(const QByteArray& remotePath, const QString& localPath, SftpProgressCallback progress,
                  SftpCallback<qint64> done, SftpCancelled cancelled = {},
                  const SftpDownloadOptions& options = {});
    // The attributes of `path` itself: a symbolic link is not followed.
    void lstat(const QByteArray& path, SftpCallback<SftpAttributes> done);
    // Removes a file or a symbolic link (never what it points to).
    void remove(const QByteArray& path, SftpCallback<std::monostate> done);
    // Removes an empty folder.
    void rmdir(const QByteArray& path, SftpCallback<std::monostate> done);
    // The plain RENAME of SFTP version 3: fails when `to` exists.
    void rename(const QByteArray& from, const QByteArray& to, SftpCallback<std::monostate> done);
    // SETSTAT with the fields of `attrs` that are present (permissions, times, ...).
    void setAttributes(const QByteArray& path, const SftpAttributes& attrs,
                       SftpCallback<std::monostate> done);

    bool isOpen() const { return m_state == State::ready; }
    // The server's version reply listed posix-rename@openssh.com (a rename that replaces the
    // target in one step).
    bool offersPosixRename() const { return m_posixRename; }
    // What the channel failed with, or null while it has not failed.
    const SftpError* failure() const { return m_state == State::failed ? &m_failure : nullptr; }
    // The extra SFTP channels of the same connection that large transfers spread over: opened
    // on first use (ready or still opening), kept and reused while they live. They are our
    // children and close with us.
    std::vector<SftpChannel*> transferLanes();
    // The quickest reply seen so far, in nanoseconds from request to reply; -1 before any.
    qint64 roundTripNs() const { return m_requests.roundTripNs(); }
    quint32 readBlockSize() const { return m_readBlock; }
    quint32 writeBlockSize() const { return m_writeBlock; }
    // WRITE requests an upload keeps in flight on this channel (see kTransferDepth).
    int writeDepth() const { return m_writeDepth; }

    // A reply, or the failure that stands for it.
    using Reply = SftpReply;
    using ReplyHandler = SftpReplyHandler;

    // Sends one request (type, body after the id) and calls `handler` with its reply. When the
    // channel has failed, `handler` is called at once with the failure.
    void request(quint8 type, const QByteArray& body, ReplyHandler handler);

    // Large requests are built in place, so that their data is never copied on our side: the
    // caller takes a buffer from packetBuffer(), fills the body from kPacketHeaderSize on and
    // hands the buffer over with requestPrepared(), which writes the header (length, type,
    // id) into the room left for it. Buffers return to a small pool of the channel once sent.
    static constexpr qsizetype kPacketHeaderSize = SftpRequestQueue::kPacketHeaderSize;
    QByteArray packetBuffer(qsizetype size);
    void requestPrepared(quint8 type, QByteArray packet, ReplyHandler handler);
    // One I/O step from outside a round: processes, flushes, and lets the connection run a
    // round so its socket notifiers follow.
    void kick();

    class Job;

signals:
    // The channel failed or could not be opened (not emitted when destroyed).
    void channelFailed(const QString& error);

private:
    enum class State {
        waitingForAuth,
        openingChannel,
        requestingSubsystem,
        awaitingVersion,
        awaitingLimits,
        ready,
        failed
    };

    void process();  // one bounded round of work
    bool stepOpen(); // channel and subsystem setup; true when it progressed
    bool connectionDown() const;
    void flushOutput();
    bool handleInput();
    void onPacket(quint8 type, const QByteArray& body);
    void onReady();
    void fail(const QString& message, quint32 status);
    void releaseChannel();
    void startJob(std::shared_ptr<Job> job); // kept and pumped until it finished
    void finishJobs();
    void scheduleKick();  // one more round soon, after the events already waiting
    void watchAnswers();  // arms or stops the no-answer timer
    void giveUpWaiting(); // fails every pending request: no answer for too long
    void statRequest(quint8 type, const QByteArray& path, SftpCallback<SftpAttributes> done);
    void statusRequest(quint8 type, const QByteArray& body, SftpCallback<std::monostate> done);

    static int onChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self);
    static void onChannelClose(ssh_session, ssh_channel, void* self);
    static void onChannelEof(ssh_session, ssh_channel, void* self);

    QPointer<SshConnection> m_connection;
    ssh_channel m_channel = nullptr;
    ssh_channel_callbacks_struct m_callbacks{};
    State m_state = State::waitingForAuth;
    SftpError m_failure{QString()};
    bool m_channelEnded = false;
    bool m_inProcess = false;
    bool m_destroying = false;
    bool m_kickQueued = false;
    bool m_posixRename = false;
    QTimer* m_answerTimer = nullptr;
    SftpError m_noAnswer{QString()};

    QByteArray m_in;
    QByteArray m_inSpare; // the input buffer of the last round, emptied, for the next one
    SftpRequestQueue m_requests;
    std::vector<std::function<void(const SftpError*)>> m_openWaiters;
    std::vector<std::shared_ptr<Job>> m_jobs;
    std::vector<QPointer<SftpChannel>> m_lanes;
    bool m_lanesOpened = false;

    quint32 m_readBlock = kBlockSize;
    quint32 m_writeBlock = kBlockSize;
    int m_writeDepth = kTransferDepth;
    quint32 m_initialWindow = 0; // the server's window for the channel when it opened
};

} // namespace corvane
