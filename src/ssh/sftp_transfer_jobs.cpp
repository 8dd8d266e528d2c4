#include "ssh/sftp_transfer_jobs.h"

#include "ssh/sftp_local_file.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <utility>

namespace corvane {

SftpError cancelledError() {
    return SftpError(QStringLiteral("Transfer cancelled."), sftp::fxFailure);
}

QByteArray uploadTemporaryPath(const QByteArray& target) {
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = target.left(slash + 1);
    const QByteArray name = target.mid(slash + 1);
    // Short enough for any file name limit with what is added; the tag tells long names apart.
    return folder + '.' + name.left(200) + '.' + sftpTemporaryTag(name) + ".upload";
}

SftpError replyError(const SftpReply& reply) {
    if (reply.failure)
        return *reply.failure;
    if (reply.type == sftp::fxpStatus) {
        SftpReader body(reply.body);
        const SftpStatus status = decodeStatus(body);
        return SftpError(status.message.isEmpty() ? sftp::statusText(status.code) : status.message,
                         status.code);
    }
    return SftpError(QStringLiteral("Unexpected reply from the SFTP server"), sftp::fxBadMessage);
}

SftpOutcome<std::monostate> expectOk(const SftpReply& reply) {
    if (!reply.failure && reply.type == sftp::fxpStatus) {
        SftpReader body(reply.body);
        if (decodeStatus(body).code == sftp::fxOk)
            return std::monostate{};
    }
    return replyError(reply);
}

SftpOutcome<SftpHandle> expectHandle(const SftpReply& reply) {
    if (!reply.failure && reply.type == sftp::fxpHandle) {
        SftpReader body(reply.body);
        return body.string();
    }
    return replyError(reply);
}

namespace {

// A transfer whose requests go out on lanes: the job's own channel and, for a large file,
// the channel's extra transfer lanes (other SFTP channels of the same connection, each with
// its own handle on the remote file), so that more than one channel window's worth of data
// travels per round trip. Each lane keeps up to kTransferDepth requests in flight. An extra
// lane that fails hands its requests back to the others; only a failure of the job's own
// channel fails the transfer. Every handle on every lane is closed at the end; then the job
// reports once, the first error first.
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

    LaneJob(SftpChannel& channel, const QString& localPath, SftpProgressCallback progress,
            SftpCallback<qint64> done, SftpCancelled cancelled)
        : Job(channel), m_local(localPath), m_progress(std::move(progress)),
          m_cancelled(std::move(cancelled)), m_done(std::move(done)) {
        m_lanes.emplace_back(&channel);
    }

    void abandon(const SftpError& failure) override {
        m_local.abandon();
        finish(m_error ? *m_error : failure);
    }

    // True once the caller cancelled; the job then ends as after an error.
    bool cancelRequested() {
        if (!m_cancelled || !m_cancelled())
            return false;
        if (!m_error)
            m_error = cancelledError();
        return true;
    }

    // The bytes moved so far (the result of a transfer that succeeds).
    virtual qint64 transferred() const = 0;
    // Lets go of the blocks the job still holds, once it reported.
    virtual void dropBlocks() = 0;

    // Every handle is closed (or went with its channel) and every request answered: the job
    // reports, the first error first.
    virtual void finishClosed() { finish(closedOutcome(m_error, m_closeError, transferred())); }

    void finish(SftpOutcome<qint64> outcome) {
        if (m_finished)
            return;
        m_finished = true;
        dropBlocks();
        auto done = std::move(m_done);
        m_progress = nullptr;
        done(std::move(outcome));
    }

    // Opens the file (`openBody` of an OPEN) on each extra lane once that channel is ready;
    // the job's own lane works meanwhile.
    void addExtraLanes(const QByteArray& openBody) {
        const std::vector<SftpChannel*> extra = m_channel.transferLanes();
        m_lanes.reserve(m_lanes.size() + extra.size());
        for (SftpChannel* channel : extra)
            m_lanes.emplace_back(channel);
        auto self = shared_from_this();
        for (size_t index = 1; index < m_lanes.size(); ++index)
            m_lanes[index].channel->whenOpen([self, index, openBody](const SftpError* error) {
                self->openOnLane(index, openBody, error);
            });
    }

    // Where every pump starts: false while there is nothing to do (finished, closing, or the
    // file not open yet); takes over a failure of the job's own channel.
    bool readyToPump() {
        if (m_finished || m_closing || m_lanes.front().handle.isNull())
            return false;
        if (const SftpError* failure = m_channel.failure(); failure && !m_error)
            m_error = *failure;
        cancelRequested();
        return true;
    }

    int usableLanes() const {
        return int(
            std::count_if(m_lanes.begin(), m_lanes.end(), [](const Lane& lane) { return lane.usable(); }));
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

    // A completion of the local file came after the job's own channel was destroyed: the job
    // ends (true) instead of using it.
    bool channelGone() {
        if (m_lanes.front().channel)
            return false;
        finish(m_error ? *m_error : SftpError(QStringLiteral("SFTP client closed"), sftp::fxConnectionLost));
        return true;
    }

    SftpLocalFile m_local;
    SftpProgressCallback m_progress;
    SftpCancelled m_cancelled;
    std::optional<SftpError> m_error;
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
        lane.channel->request(sftp::fxpClose, SftpWriter().string(handle).bytes(),
                              [self, index](const SftpChannel::Reply& reply) {
                                  --self->m_closesPending;
                                  // The server's answer counts on every lane; an extra lane's lost channel
                                  // does not.
                                  auto closed = expectOk(reply);
                                  if (auto* error = std::get_if<SftpError>(&closed);
                                      error && !self->m_closeError &&
                                      (index == 0 || reply.failure == nullptr))
                                      self->m_closeError = *error;
                                  self->finishWhenClosed();
                              });
    }

    SftpCallback<qint64> m_done;
    int m_closesPending = 0;
};

// Writes a local file to a handle with WRITE requests in flight and reports bytes as they
// are acknowledged; optionally opens and closes the handle itself. A large file opened here
// is written on the extra lanes too (each opens it for writing after our own OPEN created and
// truncated it).
class UploadJob : public LaneJob {
public:
    UploadJob(SftpChannel& channel, const QString& localPath, const SftpHandle& handle,
              const QByteArray& openPath, SftpProgressCallback progress, SftpCallback<qint64> done,
              SftpCancelled cancelled)
        : LaneJob(channel, localPath, std::move(progress), std::move(done), std::move(cancelled)),
          m_handle(handle), m_target(openPath) {}

    void setOptions(const SftpUploadOptions& options) { m_options = options; }

    void start() override {
        auto job = std::static_pointer_cast<UploadJob>(shared_from_this());
        m_local.open(QIODevice::ReadOnly | QIODevice::Unbuffered, [job](const QString& error, qint64 size) {
            if (job->m_finished || job->channelGone())
                return;
            if (!error.isEmpty()) {
                job->finish(SftpError(error, sftp::fxFailure));
                return;
            }
            job->m_expectedSize = size;
            job->startRemote();
        });
    }

private:
    void startRemote() {
        if (!m_handle.isNull()) {
            m_lanes.front().handle = m_handle;
            pump();
            return;
        }
        m_ownsHandle = true;
        // A resumed upload reads from where the temporary file ends, known once it is seen.
        if (!m_options.resume)
            readAhead();
        // What the target is decides the permissions of the temporary file, and where it goes
        // when the target is a link; it is asked together with the OPEN of the temporary file
        // (one round trip), which waits for the answer.
        auto self = std::static_pointer_cast<UploadJob>(shared_from_this());
        m_channel.request(sftp::fxpLstat, SftpWriter().string(m_target).bytes(),
                          [self](const SftpChannel::Reply& reply) { self->onTargetSeen(reply, true); });
        openTemporary();
        m_channel.kick();
    }

    // The attributes of the target (`direct`: from LSTAT, so a link shows as one). A link is
    // followed to the file it names, which is then replaced in its own folder. Anything but
    // attributes (no such file, or it cannot be examined) means a new file; the OPEN tells
    // what is wrong when something is.
    void onTargetSeen(const SftpChannel::Reply& reply, bool direct) {
        if (m_finished)
            return;
        if (!reply.failure && reply.type == sftp::fxpAttrs) {
            SftpReader body(reply.body);
            const SftpAttributes attrs = body.attributes();
            if (direct && attrs.isSymlink()) {
                m_targetIsLink = true;
            } else {
                m_targetExists = true;
                if (attrs.permissions)
                    m_permissions = *attrs.permissions & 07777u;
            }
        } else if (reply.failure && !direct) {
            finish(*reply.failure);
            return;
        }
        // Nothing is replaced (no file, or a link that names none): the new file takes the
        // bits asked for, without set-id or sticky bits.
        if (!m_targetExists && !(direct && m_targetIsLink) && m_options.newFilePermissions)
            m_permissions = *m_options.newFilePermissions & 0777u;
        m_targetKnown = true;
        if (!direct)
            openTemporary();
        else if (!m_tempHandle.isNull())
            temporaryReady();
    }

    void resolveLink() {
        auto self = std::static_pointer_cast<UploadJob>(shared_from_this());
        m_channel.request(sftp::fxpRealpath, SftpWriter().string(m_target).bytes(),
                          [self](const SftpChannel::Reply& reply) {
                              if (!reply.failure && reply.type == sftp::fxpName) {
                                  SftpReader body(reply.body);
                                  const QList<SftpEntry> names = decodeNames(body);
                                  if (names.size() == 1 && names.front().rawName.startsWith('/')) {
                                      self->m_target = names.front().rawName;
                                      self->m_channel.request(sftp::fxpStat,
                                                              SftpWriter().string(self->m_target).bytes(),
                                                              [self](const SftpChannel::Reply& stat) {
                                                                  self->onTargetSeen(stat, false);
                                                              });
                                      return;
                                  }
                              }
                              self->finish(reply.failure ? *reply.failure : replyError(reply));
                          });
    }

    // Opens the temporary file: the one an earlier try left when resuming and it can be
    // continued, else a new one.
    void openTemporary() {
        if (cancelRequested()) {
            finish(*m_error);
            return;
        }
        m_tempPath = uploadTemporaryPath(m_target);
        if (!m_options.resume) {
            createTemporary();
            return;
        }
        // Only a file of this user's own, that no other account can write, is continued: who
        // owns the login folder ("." of the session) tells who this user is on the server. A
        // login folder of someone else's makes every upload start over.
        auto self = std::static_pointer_cast<UploadJob>(shared_from_this());
        auto left = std::make_shared<std::optional<SftpAttributes>>();
        m_channel.request(sftp::fxpLstat, SftpWriter().string(m_tempPath).bytes(),
                          [left](const SftpChannel::Reply& reply) { *left = attributesOf(reply); });
        m_channel.request(sftp::fxpStat, SftpWriter().string(".", 1).bytes(),
                          [self, left](const SftpChannel::Reply& reply) {
                              if (self->m_finished)
                                  return;
                              if (const std::optional<SftpAttributes> login = attributesOf(reply);
                                  login && login->uid)
                                  self->m_ownUid = *login->uid;
                              // Larger than the file sent, it cannot be its beginning.
                              if (*left && self->isOwnTemporary(**left) && (*left)->size &&
                                  *(*left)->size <= quint64(self->m_expectedSize)) {
                                  self->reopenTemporary(self->safeResumeOffset(*(*left)->size));
                                  return;
                              }
                              self->createTemporary();
                          });
    }

    static std::optional<SftpAttributes> attributesOf(const SftpChannel::Reply& reply) {
        if (reply.failure || reply.type != sftp::fxpAttrs)
            return std::nullopt;
        SftpReader body(reply.body);
        return body.attributes();
    }

    // Whether a temporary file (seen with LSTAT or FSTAT) may be continued: a regular file of
    // this user that group and others cannot write.
    bool isOwnTemporary(const SftpAttributes& attrs) const { return attrs.isOwnUnsharedFile(m_ownUid); }

    // Where a temporary file of `size` bytes left by an interrupted try is complete up to. On
    // one lane the server wrote the blocks in order, so all of it is. A large file went over
    // several lanes, whose writes land out of order: the file may end with blocks of one lane
    // while blocks of another below them never arrived. Blocks go out in order and only so
    // many are in flight (or waiting to be sent again) at once, so everything more than twice
    // that below the end was written.
    quint64 safeResumeOffset(quint64 size) const {
        if (quint64(m_expectedSize) < SftpChannel::kMultiLaneTransferSize)
            return size;
        constexpr quint64 kUnsure = 2ull * (SftpChannel::kExtraTransferLanes + 1) *
                                    SftpChannel::kTransferDepth * SftpChannel::kBlockSize;
        return size > kUnsure ? size - kUnsure : 0;
    }

    // Opens the temporary file an earlier try left, without truncating it, to write on
    // from `size`. When that fails, or what was opened is no longer this user's own file (it
    // was swapped after it was seen), the upload starts over.
    void reopenTemporary(quint64 size) {
        auto self = std::static_pointer_cast<UploadJob>(shared_from_this());
        m_channel.request(
            sftp::fxpOpen, SftpWriter().string(m_tempPath).u32(sftp::openWrite).u32(0).bytes(),
            [self, size](const SftpChannel::Reply& reply) {
                if (self->m_finished)
                    return;
                if (reply.failure || reply.type != sftp::fxpHandle) {
                    if (reply.failure)
                        self->finish(*reply.failure);
                    else
                        self->createTemporary();
                    return;
                }
                // The reply's bytes live only as long as this handler: the handle is copied.
                const QByteArray replied = std::get<SftpHandle>(expectHandle(reply));
                const SftpHandle handle(replied.constData(), replied.size());
                self->m_channel.request(
                    sftp::fxpFstat, SftpWriter().string(handle).bytes(),
                    [self, size, handle](const SftpChannel::Reply& stat) {
                        if (self->m_finished)
                            return;
                        const std::optional<SftpAttributes> attrs = attributesOf(stat);
                        if (!attrs || !self->isOwnTemporary(*attrs) || !attrs->size || *attrs->size < size) {
                            self->m_channel.request(sftp::fxpClose, SftpWriter().string(handle).bytes(),
                                                    [](const SftpChannel::Reply&) {});
                            self->createTemporary();
                            return;
                        }
                        self->m_resumeFrom = size;
                        self->temporaryOpened(handle);
                    });
            });
    }

    // Creates the temporary file, exclusively (never over an existing one), for this user
    // only; setFinalAttributes() gives it its permissions once written.
    void createTemporary() {
        m_resumeFrom = 0;
        createTemporaryTry(CreateTry::asIs);
    }

    // Creating the temporary file: the usual name first; when something is there, it goes and
    // the name is tried again; when that fails too (another account's file that cannot go, or
    // something put back at once), a fresh name next to it.
    enum class CreateTry { asIs, afterRemove, freshName };

    void createTemporaryTry(CreateTry attempt) {
        if (attempt == CreateTry::afterRemove)
            m_channel.request(sftp::fxpRemove, SftpWriter().string(m_tempPath).bytes(),
                              [](const SftpChannel::Reply&) {});
        if (attempt == CreateTry::freshName)
            m_tempPath =
                m_tempPath.chopped(int(sizeof(".upload") - 1)) + '.' +
                QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0') +
                ".upload";
        SftpWriter open;
        open.string(m_tempPath)
            .u32(sftp::openWrite | sftp::openCreate | sftp::openExclusive | sftp::openTruncate);
        // Readable and writable by this user only while it is written, whatever the target's
        // permissions turn out to be; the exact ones come once every byte is there.
        SftpAttributes attrs;
        attrs.permissions = 0600u;
        open.attributes(attrs);
        auto self = std::static_pointer_cast<UploadJob>(shared_from_this());
        m_channel.request(sftp::fxpOpen, open.bytes(), [self, attempt](const SftpChannel::Reply& reply) {
            if (self->m_finished)
                return;
            if (!reply.failure && reply.type == sftp::fxpStatus && attempt != CreateTry::freshName) {
                self->createTemporaryTry(attempt == CreateTry::asIs ? CreateTry::afterRemove
                                                                    : CreateTry::freshName);
                return;
            }
            self->temporaryOpened(reply);
        });
    }

    void temporaryOpened(const SftpChannel::Reply& reply) {
        auto outcome = expectHandle(reply);
        if (auto* error = std::get_if<SftpError>(&outcome)) {
            finish(*error);
            return;
        }
        temporaryOpened(std::get<SftpHandle>(outcome));
    }

    void temporaryOpened(const SftpHandle& handle) {
        m_tempCreated = true;
        m_tempHandle = handle;
        if (m_targetKnown)
            temporaryReady();
    }

    // The temporary file is open and the target known: the data goes in.
    void temporaryReady() {
        Lane& lane = m_lanes.front();
        const SftpHandle handle = std::exchange(m_tempHandle, SftpHandle());
        if (m_targetIsLink && !m_linkFollowed) {
            // Made next to the link: it goes, and a new one is made next to the file the link
            // names. Nobody waits for the CLOSE and REMOVE; the server does them in order.
            m_linkFollowed = true;
            m_tempCreated = false;
            m_channel.request(sftp::fxpClose, SftpWriter().string(handle).bytes(),
                              [](const SftpChannel::Reply&) {});
            m_channel.request(sftp::fxpRemove, SftpWriter().string(m_tempPath).bytes(),
                              [](const SftpChannel::Reply&) {});
            resolveLink();
            return;
        }
        lane.handle = handle;
        auto self = std::static_pointer_cast<UploadJob>(shared_from_this());
        if (m_resumeFrom > 0) {
            // What the temporary file holds is not sent again: reading goes on from its end
            // (the local file does what is asked in order, so the reads below come after).
            m_offset = m_requested = m_resumeFrom;
            m_acked = qint64(m_resumeFrom);
            m_local.seek(qint64(m_resumeFrom), [self](const QString& error) {
                if (self->m_finished || self->channelGone())
                    return;
                if (!error.isEmpty() && !self->m_error)
                    self->m_error = SftpError(error, sftp::fxFailure);
            });
            if (m_progress)
                m_progress(m_acked);
        }
        if (quint64(m_expectedSize) >= SftpChannel::kMultiLaneTransferSize)
            addExtraLanes(SftpWriter().string(m_tempPath).u32(sftp::openWrite).u32(0).bytes());
        pump();
    }

    // Every handle is closed: the temporary file replaces the target, or goes.
    void finishClosed() override {
        if (std::exchange(m_replacing, true))
            return; // a lane's late OPEN was closed after the others
        if (!m_ownsHandle || !m_tempCreated) {
            LaneJob::finishClosed();
            return;
        }
        if (m_error || m_closeError || cancelRequested()) {
            removeTemporary();
            return;
        }
        if (m_permissionsByPath) {
            SftpAttributes mode;
            mode.permissions = m_permissions;
            auto self = std::static_pointer_cast<UploadJob>(shared_from_this());
            m_channel.request(sftp::fxpSetstat, SftpWriter().string(m_tempPath).attributes(mode).bytes(),
                              [self](const SftpChannel::Reply& set) {
                                  if (std::holds_alternative<SftpError>(expectOk(set))) {
                                      self->m_error = replyError(set);
                                      self->removeTemporary();
                                  } else {
                                      self->renameOver(false);
                                  }
                              });
            return;
        }
        renameOver(false);
    }

    // posix-rename replaces the target in one step. The plain RENAME of SFTP version 3 fails
    // when the target exists (OpenSSH links the new name), so then the target is removed
    // first and renamed again: in between, for one round trip, the target is missing.
    void renameOver(bool targetRemoved) {
        auto self = std::static_pointer_cast<UploadJob>(shared_from_this());
        const bool posix = m_channel.offersPosixRename();
        auto onRenamed = [self, targetRemoved, posix](const SftpChannel::Reply& reply) {
            auto renamed = expectOk(reply);
            auto* error = std::get_if<SftpError>(&renamed);
            if (error == nullptr) {
                self->LaneJob::finishClosed();
                return;
            }
            if (!posix && !targetRemoved && !reply.failure && self->m_targetExists) {
                self->m_channel.request(sftp::fxpRemove, SftpWriter().string(self->m_target).bytes(),
                                        [self](const SftpChannel::Reply& removed) {
                                            if (std::holds_alternative<SftpError>(expectOk(removed))) {
                                                self->m_error = replyError(removed);
                                                self->removeTemporary();
                                            } else {
                                                self->renameOver(true);
                                            }
                                        });
                return;
            }
            self->m_error = *error;
            self->removeTemporary();
        };
        if (posix)
            m_channel.request(sftp::fxpExtended,
                              SftpWriter()
                                  .string("posix-rename@openssh.com", 24)
                                  .string(m_tempPath)
                                  .string(m_target)
                                  .bytes(),
                              onRenamed);
        else
            m_channel.request(sftp::fxpRename, SftpWriter().string(m_tempPath).string(m_target).bytes(),
                              onRenamed);
    }

    void removeTemporary() {
        auto self = std::static_pointer_cast<UploadJob>(shared_from_this());
        m_channel.request(sftp::fxpRemove, SftpWriter().string(m_tempPath).bytes(),
                          [self](const SftpChannel::Reply&) { self->LaneJob::finishClosed(); });
    }

public:
    void pump() override {
        if (!readyToPump())
            return;
        issueWrites();
        const bool done = m_error || (m_readEnd && m_retry.empty() && m_reading == 0 && m_blocks.empty());
        if (done && m_ownsHandle && !m_error && !m_finalAttributesSent &&
            (m_inFlight == 0 || m_lanes.size() == 1)) {
            if (setFinalAttributes(true) && m_lanes.size() > 1)
                return; // closed once it is answered
        }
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

    // Once every byte is written, one FSETSTAT on the handle gives the file its exact
    // permissions (created with no more than those, it never showed more while it was written)
    // and its times, which then stay through the CLOSE and the rename. On one lane the CLOSE
    // goes right behind. A server that refuses the times still gets the file: the permissions
    // are then set alone, and only their refusal fails the upload.
    // True when the request went out.
    bool setFinalAttributes(bool withTimes) {
        SftpAttributes attrs;
        attrs.permissions = m_permissions;
        if (withTimes && m_options.mtime) {
            attrs.mtime = m_options.mtime;
            attrs.atime = m_options.atime ? m_options.atime : m_options.mtime;
        }
        m_finalAttributesSent = true;
        if (!attrs.permissions && !attrs.mtime)
            return false;
        Lane& lane = m_lanes.front();
        ++lane.inFlight;
        ++m_inFlight;
        auto self = std::static_pointer_cast<UploadJob>(shared_from_this());
        m_channel.request(sftp::fxpFsetstat, SftpWriter().string(lane.handle).attributes(attrs).bytes(),
                          [self, timesToo = bool(attrs.mtime)](const SftpChannel::Reply& set) {
                              self->answered(0, set);
                              auto done = expectOk(set);
                              if (auto* failed = std::get_if<SftpError>(&done); failed && !self->m_error) {
                                  if (timesToo && self->m_permissions && !set.failure && !self->m_closing)
                                      self->setFinalAttributes(false);
                                  else if (timesToo && self->m_permissions && !set.failure)
                                      self->m_permissionsByPath = true; // the handle is closing
                                  else if (self->m_permissions)
                                      self->m_error = *failed;
                              }
                              if (self->m_closing)
                                  self->finishWhenClosed();
                              else
                                  self->pump();
                          });
        return true;
    }

    // Sends the blocks read so far while a lane has room, and asks the local file for more.
    void issueWrites() {
        while (!m_error && !m_blocks.empty()) {
            Lane* lane = laneWithRoom();
            if (lane == nullptr)
                break;
            Block block = std::move(m_blocks.front());
            m_blocks.pop_front();
            // The packet is built around the data read straight into it: header, handle,
            // offset, data length, data. Read for a handle of another length, it is copied.
            SftpChannel& channel = *lane->channel;
            const QByteArray& handle = lane->handle;
            const qsizetype dataAt = writeDataAt(handle);
            QByteArray packet = std::move(block.packet);
            if (dataAt != block.dataAt) {
                QByteArray moved = channel.packetBuffer(dataAt + block.length);
                std::memcpy(moved.data() + dataAt, packet.constData() + block.dataAt, size_t(block.length));
                packet = std::move(moved);
            }
            char* body = packet.data() + SftpChannel::kPacketHeaderSize;
            qToBigEndian(quint32(handle.size()), body);
            std::memcpy(body + 4, handle.constData(), size_t(handle.size()));
            qToBigEndian(block.offset, body + 4 + handle.size());
            qToBigEndian(quint32(block.length), body + 4 + handle.size() + 8);

            ++lane->inFlight;
            ++m_inFlight;
            auto self = std::static_pointer_cast<UploadJob>(shared_from_this());
            channel.requestPrepared(sftp::fxpWrite, std::move(packet),
                                    [self, index = indexOf(*lane), offset = block.offset,
                                     length = block.length](const SftpChannel::Reply& reply) {
                                        self->onWriteReply(index, reply, offset, length);
                                    });
        }
        readAhead();
    }

    // Where the data of a WRITE on `handle` starts. Before the handle is known, reads guess
    // the size OpenSSH's handles have (a block read for another size is copied once).
    static qsizetype writeDataAt(const SftpHandle& handle) {
        constexpr qsizetype kLikelyHandleSize = 4;
        return SftpChannel::kPacketHeaderSize + 4 + (handle.isNull() ? kLikelyHandleSize : handle.size()) +
               8 + 4;
    }

    // Keeps reads of the local file queued (on its own thread) so that blocks are ready when
    // a lane has room: never more than the lanes keep in flight, and a few at most.
    void readAhead() {
        constexpr int kReadAhead = 4;
        // While the remote file is being opened, the first blocks are read already.
        int lanesDepth = m_lanes.front().handle.isNull() ? kReadAhead : 0;
        for (const Lane& lane : m_lanes)
            if (lane.usable())
                lanesDepth += laneDepth(*lane.channel);
        while (!m_error && m_reading + int(m_blocks.size()) < kReadAhead &&
               m_reading + int(m_blocks.size()) + m_inFlight < lanesDepth) {
            Lane* lane = laneWithRoom();
            if (lane == nullptr)
                lane = &m_lanes.front();
            if (!lane->channel)
                break;
            quint64 offset = 0;
            qint64 length = 0;
            const bool retry = !m_retry.empty();
            if (retry) {
                std::tie(offset, length) = m_retry.front();
                m_retry.pop_front();
            } else if (!m_readEnd) {
                length = nextReadLength(lane->channel->writeBlockSize());
                m_requested += quint64(length);
            } else {
                break;
            }
            const qsizetype dataAt = writeDataAt(lane->handle);
            ++m_reading;
            auto self = std::static_pointer_cast<UploadJob>(shared_from_this());
            m_local.read(
                lane->channel->packetBuffer(dataAt + length), dataAt, length, retry ? qint64(offset) : -1,
                [self, retry, offset, length, dataAt](QByteArray packet, qint64 got, const QString& error) {
                    self->onRead(std::move(packet), dataAt, retry, offset, length, got, error);
                });
        }
    }

    void onRead(QByteArray packet, qsizetype dataAt, bool retry, quint64 offset, qint64 length, qint64 got,
                const QString& error) {
        --m_reading;
        if (m_finished || channelGone())
            return;
        if (m_error) {
            // ends below
        } else if (got < 0 || (retry && got != length)) {
            m_error = SftpError(got < 0 ? error : QStringLiteral("The file changed while it was sent"),
                                sftp::fxFailure);
        } else if (!retry && (got == 0 || m_readEnd)) {
            m_readEnd = true; // what a read queued behind the end brings is not sent
        } else {
            if (!retry) {
                offset = m_offset;
                m_offset += quint64(got);
                m_expectedSize = std::max(m_expectedSize, qint64(m_offset)); // it grew while we read it
            }
            packet.truncate(dataAt + got);
            m_blocks.push_back(Block{offset, std::move(packet), dataAt, got});
        }
        if (m_closing)
            finishWhenClosed();
        else
            pump();
    }

    // How much the next block reads: a whole block, or what remains of the size the file had
    // (so a small file takes a small buffer); at that size, a small read to see the end.
    qint64 nextReadLength(quint32 block) const {
        const qint64 remaining = m_expectedSize - qint64(m_requested);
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

    qint64 transferred() const override { return m_acked; }
    void dropBlocks() override {
        m_retry.clear();
        m_blocks.clear();
    }

    // A block read, waiting for room on a lane.
    struct Block {
        quint64 offset;
        QByteArray packet; // the data from dataAt on
        qsizetype dataAt;
        qint64 length;
    };

    SftpHandle m_handle; // given by the caller; null when the job uploads to m_target itself
    QByteArray m_target; // where the file goes (the file a link names, once followed)
    QByteArray m_tempPath;
    bool m_tempCreated = false;
    SftpHandle m_tempHandle;  // opened, waiting for the target's attributes
    quint64 m_resumeFrom = 0; // what the temporary file an earlier try left holds
    bool m_targetKnown = false;
    bool m_targetExists = false;
    bool m_targetIsLink = false;
    bool m_linkFollowed = false;
    bool m_replacing = false;             // finishClosed() ran
    std::optional<quint32> m_permissions; // of the file replaced, or for a new one
    SftpUploadOptions m_options;
    bool m_ownsHandle = false;
    std::optional<quint32> m_ownUid; // this user's on the server, once known
    bool m_finalAttributesSent = false;
    bool m_permissionsByPath = false; // set on the closed file before the rename
    bool m_readEnd = false;
    quint64 m_offset = 0;    // read from the file so far
    quint64 m_requested = 0; // asked for so far (reads may be queued behind the end)
    int m_reading = 0;       // reads queued on the local file
    std::deque<Block> m_blocks;
    qint64 m_acked = 0;
    qint64 m_expectedSize = 0;                      // the file's size when opened, or when last seen growing
    std::deque<std::pair<quint64, qint64>> m_retry; // sent on a lane that failed
};

// Reads a remote file and writes it in order to a local file; a large file is read on the
// extra lanes too. Blocks that arrive out of order wait in m_ready; requests in flight plus
// waiting blocks stay below kTransferDepth per usable lane, which bounds memory.
class DownloadJob : public LaneJob {
public:
    DownloadJob(SftpChannel& channel, const QByteArray& remotePath, const QString& localPath,
                SftpProgressCallback progress, SftpCallback<qint64> done, SftpCancelled cancelled,
                const SftpDownloadOptions& options)
        : LaneJob(channel, localPath, std::move(progress), std::move(done), std::move(cancelled)),
          m_remotePath(remotePath), m_growthMargin(SftpChannel::bounds().downloadGrowthMargin),
          m_options(options) {}

    void start() override {
        const QByteArray& remotePath = m_remotePath;
        auto self = std::static_pointer_cast<DownloadJob>(shared_from_this());
        // The size, asked together with the open, lets the reads stop at the end of the file
        // instead of learning it from short reads one round trip later.
        if (m_options.knownSize) {
            m_sizeHint = m_announcedSize = *m_options.knownSize;
        } else {
            m_channel.request(sftp::fxpStat, SftpWriter().string(remotePath).bytes(),
                              [self](const SftpChannel::Reply& reply) {
                                  if (!reply.failure && reply.type == sftp::fxpAttrs) {
                                      SftpReader body(reply.body);
                                      const SftpAttributes attrs = body.attributes();
                                      if (attrs.size && attrs.isRegularFile()) {
                                          self->m_sizeHint = *attrs.size;
                                          self->m_announcedSize = *attrs.size;
                                      }
                                  }
                              });
        }
        const QByteArray openBody = SftpWriter().string(remotePath).u32(sftp::openRead).u32(0).bytes();
        m_channel.request(sftp::fxpOpen, openBody, [self, openBody](const SftpChannel::Reply& reply) {
            auto outcome = expectHandle(reply);
            if (auto* error = std::get_if<SftpError>(&outcome)) {
                self->finish(*error);
                return;
            }
            self->m_lanes.front().handle = std::get<SftpHandle>(outcome);
            if (self->cancelRequested()) {
                self->complete();
                return;
            }
            const SftpLocalFile::WriteMode mode = self->m_options.resume
                                                      ? SftpLocalFile::WriteMode::continueOwn
                                                      : SftpLocalFile::WriteMode::replace;
            self->m_local.openForWriting(mode, [self, openBody](const QString& error, qint64 size) {
                if (self->m_finished || self->channelGone())
                    return;
                if (!error.isEmpty()) {
                    self->m_error = SftpError(error, sftp::fxFailure);
                    self->complete();
                    return;
                }
                self->m_fileOpen = true;
                if (size > 0)
                    self->continueFrom(quint64(size));
                // More channels help only where a channel's receive window,
                // not the work on both ends, limits the rate; on a short
                // round trip they cost more than they bring.
                if (self->m_sizeHint != std::numeric_limits<quint64>::max() &&
                    self->m_sizeHint >= SftpChannel::kMultiLaneTransferSize &&
                    self->m_channel.roundTripNs() >= SftpChannel::multiLaneDownloadRoundTripNs())
                    self->addExtraLanes(openBody);
                self->pump();
                self->m_channel.kick();
            });
        });
    }

    void pump() override {
        if (!m_fileOpen || !readyToPump())
            return;
        const int usable = usableLanes();
        while (!m_error) {
            // Blocks to read again (of a lost lane, or the rest of a short read) go out even
            // when the waiting blocks fill the bound: they are the gap the others wait on.
            if (m_inFlight + int(m_ready.size()) + m_writing >= SftpChannel::kTransferDepth * usable &&
                m_retry.empty())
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
                // A file that keeps growing past what the server announced (or an endless
                // one) stops here instead of filling the disk.
                if (m_nextOffset >= m_announcedSize + m_growthMargin) {
                    m_error = SftpError(QStringLiteral("The file grew far past its size while it was read"),
                                        sftp::fxFailure);
                    break;
                }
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
            lane->channel->request(
                sftp::fxpRead, SftpWriter().string(lane->handle).u64(offset).u32(length).bytes(),
                [self, index = indexOf(*lane), offset, length](const SftpChannel::Reply& reply) {
                    if (self->answered(index, reply))
                        self->m_retry.emplace_back(offset, length); // another lane reads it
                    else
                        self->onData(reply, offset, length);
                    self->pump();
                });
        }
        if (m_inFlight == 0 && m_writing == 0 && (m_error || (m_retry.empty() && m_nextOffset >= m_eofAt)))
            complete();
    }

private:
    // The local file, opened to be continued, holds `size` bytes: when the remote file is at
    // least that large they are its beginning and reading starts behind them; else the local
    // file starts over. (The size asked with the OPEN is known here: the server answers in
    // order.)
    void continueFrom(quint64 size) {
        if (m_announcedSize == 0 && m_sizeHint == std::numeric_limits<quint64>::max()) {
            // The remote size is unknown: nothing tells whether the local bytes fit.
            startOver();
            return;
        }
        if (size > m_sizeHint) {
            startOver();
            return;
        }
        m_nextOffset = m_queued = m_written = size;
        if (m_progress)
            m_progress(qint64(m_written));
    }

    void startOver() {
        auto self = std::static_pointer_cast<DownloadJob>(shared_from_this());
        m_local.resize(0, [self](const QString& error) {
            if (self->m_finished || self->channelGone())
                return;
            if (!error.isEmpty() && !self->m_error)
                self->m_error = SftpError(error, sftp::fxFailure);
        });
    }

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
                m_error =
                    SftpError(QStringLiteral("Unexpected reply from the SFTP server"), sftp::fxBadMessage);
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

    // Hands the blocks that follow what was written, in order, to the local file's thread.
    void writeReady() {
        while (!m_ready.empty() && m_ready.begin()->first == m_queued) {
            QByteArray data = std::move(m_ready.begin()->second);
            m_ready.erase(m_ready.begin());
            const qint64 size = data.size();
            m_queued += quint64(size);
            ++m_writing;
            auto self = std::static_pointer_cast<DownloadJob>(shared_from_this());
            m_local.write(std::move(data), [self, size](const QString& error) {
                --self->m_writing;
                if (self->m_finished || self->channelGone())
                    return;
                if (!error.isEmpty()) {
                    if (!self->m_error)
                        self->m_error = SftpError(error, sftp::fxFailure);
                } else if (!self->m_error) {
                    self->m_written += quint64(size);
                    if (self->m_progress)
                        self->m_progress(qint64(self->m_written));
                }
                self->pump();
                self->m_channel.kick();
            });
        }
    }

    // Every read is answered and every block written: checks the end, closes the local file,
    // then every handle.
    void complete() {
        if (m_closing || std::exchange(m_completing, true))
            return;
        if (!m_error && (!m_ready.empty() || m_written != m_eofAt))
            m_error = SftpError(QStringLiteral("The file ended early while it was read"), sftp::fxFailure);
        m_ready.clear();
        if (!m_fileOpen) {
            closeAllLanes();
            return;
        }
        auto self = std::static_pointer_cast<DownloadJob>(shared_from_this());
        m_local.close([self](const QString& error) {
            if (self->m_finished || self->channelGone())
                return;
            if (!error.isEmpty() && !self->m_error)
                self->m_error = SftpError(error, sftp::fxFailure);
            self->closeAllLanes();
            self->m_channel.kick();
        });
    }

    qint64 transferred() const override { return qint64(m_written); }
    void dropBlocks() override { m_ready.clear(); }

    QByteArray m_remotePath;
    quint64 m_growthMargin;
    SftpDownloadOptions m_options;
    quint64 m_nextOffset = 0;
    quint64 m_eofAt = std::numeric_limits<quint64>::max();
    quint64 m_sizeHint = std::numeric_limits<quint64>::max(); // from STAT; unknown = max
    quint64 m_announcedSize = 0;                              // from STAT; unknown = 0
    bool m_probing = false;
    bool m_fileOpen = false;
    bool m_completing = false; // complete() ran
    quint64 m_written = 0;     // written to the local file
    quint64 m_queued = 0;      // handed to the local file's thread
    int m_writing = 0;         // blocks handed over and not yet written
    std::deque<std::pair<quint64, quint32>> m_retry;
    std::map<quint64, QByteArray> m_ready;
};

// OPENDIR, READDIR until EOF, CLOSE.
struct ListState : std::enable_shared_from_this<ListState> {
    SftpChannel* channel = nullptr;
    SftpHandle handle;
    QList<SftpEntry> entries;
    quint64 nameBytes = 0;
    SftpChannel::Bounds bounds = SftpChannel::bounds();
    SftpCallback<QList<SftpEntry>> done;

    void readNext() {
        auto self = shared_from_this();
        channel->request(
            sftp::fxpReaddir, SftpWriter().string(handle).bytes(), [self](const SftpChannel::Reply& reply) {
                if (!reply.failure && reply.type == sftp::fxpName) {
                    SftpReader body(reply.body);
                    for (SftpEntry& entry : decodeNames(body)) {
                        self->nameBytes += quint64(entry.rawName.size() + entry.longName.size());
                        self->entries.append(std::move(entry));
                    }
                    if (quint64(self->entries.size()) > self->bounds.listingEntries ||
                        self->nameBytes > self->bounds.listingNameBytes) {
                        self->entries.clear();
                        self->closeWith(SftpError(QStringLiteral("The folder listing is too long to show"),
                                                  sftp::fxFailure));
                        return;
                    }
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
        channel->request(sftp::fxpClose, SftpWriter().string(handle).bytes(),
                         [self, error](const SftpChannel::Reply& reply) {
                             auto closed = expectOk(reply);
                             const auto* closeError = std::get_if<SftpError>(&closed);
                             self->done(closedOutcome(error,
                                                      closeError ? std::optional(*closeError) : std::nullopt,
                                                      std::move(self->entries)));
                         });
    }
};

} // namespace

std::shared_ptr<SftpChannel::Job> makeWriteJob(SftpChannel& channel, const SftpHandle& handle,
                                               const QString& localPath, SftpProgressCallback progress,
                                               SftpCallback<qint64> done) {
    // A null handle would mean "open it here": an empty one stands for the caller's.
    return std::make_shared<UploadJob>(channel, localPath, handle.isNull() ? QByteArray("") : handle,
                                       QByteArray(), std::move(progress), std::move(done), SftpCancelled());
}

std::shared_ptr<SftpChannel::Job> makeUploadJob(SftpChannel& channel, const QString& localPath,
                                                const QByteArray& remotePath, SftpProgressCallback progress,
                                                SftpCallback<qint64> done, SftpCancelled cancelled,
                                                const SftpUploadOptions& options) {
    auto job = std::make_shared<UploadJob>(channel, localPath, SftpHandle(), remotePath, std::move(progress),
                                           std::move(done), std::move(cancelled));
    job->setOptions(options);
    return job;
}

std::shared_ptr<SftpChannel::Job> makeDownloadJob(SftpChannel& channel, const QByteArray& remotePath,
                                                  const QString& localPath, SftpProgressCallback progress,
                                                  SftpCallback<qint64> done, SftpCancelled cancelled,
                                                  const SftpDownloadOptions& options) {
    return std::make_shared<DownloadJob>(channel, remotePath, localPath, std::move(progress), std::move(done),
                                         std::move(cancelled), options);
}

void listFolder(SftpChannel& channel, const QByteArray& path, SftpCallback<QList<SftpEntry>> done) {
    auto state = std::make_shared<ListState>();
    state->channel = &channel;
    state->done = std::move(done);
    channel.request(sftp::fxpOpendir, SftpWriter().string(path).bytes(), [state](const SftpReply& reply) {
        auto outcome = expectHandle(reply);
        if (auto* error = std::get_if<SftpError>(&outcome)) {
            state->done(*error);
            return;
        }
        state->handle = std::get<SftpHandle>(outcome);
        state->readNext();
    });
}

} // namespace corvane
