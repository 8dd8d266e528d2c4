/*
 * Runs the SFTP browser's file transfers: single-file uploads and downloads, and whole-tree
 * transfers, each behind conflict checks and user questions. Each public entry returns a
 * QFuture<void> that ends only after the whole chain of steps has ended: questions, the queue job,
 * and reloading the pane. A download writes into a hidden ".part" file next to its target, created
 * exclusively with mode 0600. That file is then given the umask-derived mode and optionally the
 * remote time, and renamed over the target. A job claims the footer when it starts, feeds it from
 * its progress callbacks, and only the job that still owns the footer clears it. cancelTransfer
 * cancels the tracked future, and queued() mirrors the queue's end state of a job into the
 * caller's future.
 */
#include "files/sftp_transfers.h"

#include "files/sftp_async.h"
#include "files/sftp_paths.h"
#include "ssh/sftp_local_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QFutureWatcher>
#include <QPromise>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace corvane {

namespace {

enum class LocalKind { nothing, folder, file };

// What is at a local path now, following links.
LocalKind localKindAt(const QString& path) {
    // Errors such as a dangling link or no permission do not fail the call; they yield nothing.
    std::error_code ec;
    const auto status = std::filesystem::status(localFsPath(path), ec);
    if (ec || !std::filesystem::exists(status))
        return LocalKind::nothing;
    // Anything that exists and is not a folder, such as a device or socket, counts as a file and
    // so gets the replace question.
    return std::filesystem::is_directory(status) ? LocalKind::folder : LocalKind::file;
}

// A promise shared by the steps of one operation; dropping the last copy (the browser
// went away mid-way) cancels its future.
using Done = std::shared_ptr<QPromise<void>>;

// Started at once so the future reports running; each path below must end it with finish(), after
// a cancel or an exception where needed.
Done startDone() {
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    return done;
}

// Waits for a future that never fails (ours), then runs `next` while `owner` lives.
template <typename F> void thenAlways(QObject* owner, const QFuture<void>& future, F next) {
    // The future's result is not looked at: `next` only learns that it ended.
    whenFinished(owner, future, [next = std::move(next)](const QFuture<void>&) mutable { next(); });
}

// Titles passed to xferBegin, so the footer's first line reads like "Uploading notes.txt".
const QString kUploading = QStringLiteral("Uploading");
const QString kDownloading = QStringLiteral("Downloading");
const QString kCancelled = QStringLiteral("Transfer cancelled.");

} // namespace

// The queue has this object as its parent and is deleted with it.
SftpTransfers::SftpTransfers(SftpBrowserState& state, RemoteFileSystem& remote, SftpTransferFooter& footer,
                             Ui ui, QObject* parent)
    : QObject(parent), m_state(state), m_remote(remote), m_footer(footer), m_ui(std::move(ui)),
      m_queue(new SftpTransferQueue(this)) {}

// Without a notice callback the text is dropped without a trace.
void SftpTransfers::notice(const QString& text, bool floating) {
    if (m_ui.notice)
        m_ui.notice(text, floating);
}

// Id 0 means the footer was never taken (an automatic upload, or a failure before the job ran).
// Another owner means a later transfer now shows the footer, and it must not be hidden.
void SftpTransfers::clearFooter(quint64 footerId) {
    if (footerId == 0 || m_footer.owner() != footerId)
        return;
    m_footer.xferClear();
    emit footerChanged();
}

// Bridges a queue job to a plain future: when the queue signals that this job ended, its state
// becomes a cancel, a failure or a normal finish of the returned future.
QFuture<void> SftpTransfers::queued(const QString& label, SftpTransferQueue::Direction direction,
                                    SftpTransferQueue::Start start, SftpTransferQueue::Resume onResume) {
    Done done = startDone();
    const quint64 id = m_queue->enqueue(label, direction, std::move(start), std::move(onResume));
    // A job the queue no longer knows counts as cancelled. A failed resumable job becomes an
    // SftpError with fxConnectionLost so it reads as a lost connection; any other failure becomes
    // a RemoteFsError.
    auto mirror = [this, id, done] {
        const std::optional<SftpTransferQueue::Job> job = m_queue->job(id);
        if (!job || job->state == SftpTransferQueue::State::cancelled)
            QFuture<void>(done->future()).cancel();
        else if (job->state == SftpTransferQueue::State::failed && job->resumable)
            done->setException(std::make_exception_ptr(SftpError(job->error, sftp::fxConnectionLost)));
        else if (job->state == SftpTransferQueue::State::failed)
            done->setException(std::make_exception_ptr(RemoteFsError(job->error)));
        // Reached on every branch: a cancelled or failed promise still needs finish() before its
        // future ends.
        done->finish();
    };
    // Held in a shared pointer so the handler, which keeps a copy, can disconnect itself after its
    // first match.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        connect(m_queue, &SftpTransferQueue::jobEnded, this, [id, connection, mirror](quint64 ended) {
            // jobEnded is emitted for every job; only this id is acted on.
            if (ended != id)
                return;
            QObject::disconnect(*connection);
            mirror();
        });
    return done->future();
}

// Only the latest footer-owning transfer is remembered; cancelTransfer acts on that one alone.
void SftpTransfers::track(quint64 footerId, const QFuture<void>& transfer) {
    m_trackedFooterId = footerId;
    m_tracked = transfer;
}

// Refuses when nothing is shown, a cancel is already pending, another transfer has taken the
// footer, or the tracked future has already ended; true means a cancel was sent.
bool SftpTransfers::cancelTransfer() {
    if (!m_footer.shown() || m_footer.cancelling() || m_footer.owner() != m_trackedFooterId ||
        m_tracked.isFinished())
        return false;
    m_footer.xferCancelling();
    emit footerChanged();
    // The footer stays shown; whoever ends the transfer clears it.
    m_tracked.cancel();
    return true;
}

// A hidden file in the target's folder: for a target "/home/u/notes.txt" it is
// ".notes.txt.<tag>.part" in "/home/u". The name is cut to 200 characters, and the tag is computed
// from the full UTF-8 name, so two long names that share the same first 200 characters still
// differ.
QString SftpTransfers::partialDownloadPath(const QString& target) {
    const PathStyle style = hostPathStyle();
    const QString name = localBaseName(target, style);
    // Short enough for any file name limit with what is added; the tag tells long names apart.
    return joinLocal(localParent(target, style),
                     u'.' + name.left(200) + u'.' + QString::fromLatin1(sftpTemporaryTag(name.toUtf8())) +
                         QStringLiteral(".part"),
                     style);
}

QFuture<SftpResumeAnswer> SftpTransfers::resumeAnswer(const QString& name, bool upload,
                                                      std::optional<qint64> partialSize,
                                                      std::optional<qint64> sourceSize) {
    // With nothing resumable, or no way to ask, the answer is start over and no question is shown.
    // Dereferencing partialSize below relies on sftpCanResume having already refused an unknown
    // size.
    if (!sftpCanResume(partialSize, sourceSize) || !m_ui.askResume)
        return QtFuture::makeReadyFuture(SftpResumeAnswer::startOver);
    return m_ui.askResume(sftpResumeText(name, upload, *partialSize, sourceSize));
}

namespace {

// Takes errno as an argument; callers pass it right after the failing call, before anything else
// can change it.
QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The bits a new file of this process gets: the umask read without changing it (setting it
// to read it would race with other threads making files).
mode_t readNewFileMode() {
    // Linux-specific; where the file is missing or no usable line is found, the fallback 0644 is
    // used.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        // At most 100 lines of at most 256 bytes each are read, so an unexpected file cannot keep
        // this looping.
        for (int line = 0; line < 100 && !status.atEnd(); ++line) {
            const QByteArray text = status.readLine(256);
            if (text.startsWith("Umask:")) {
                bool ok = false;
                // The value is octal: "\t0022\n" trims to "0022", giving mask 022 and mode 0666 &
                // ~022 = 0644; a umask of 077 gives 0600.
                const uint mask = text.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(0666 & ~mask & 0777);
            }
        }
    }
    return 0644;
}

// Closes a descriptor when it goes.
struct Descriptor {
    // -1, the result of a failed open, is never closed, and copying is deleted so each descriptor
    // is closed exactly once.
    int fd = -1;
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

} // namespace

// The size of a leftover at the usual temporary name, or none when it cannot be opened, is a link
// (O_NOFOLLOW makes the open fail), or sftpForeignFileReason gives a reason. O_NONBLOCK keeps a
// FIFO at that name from blocking the open; a size of 0 is returned as it is.
std::optional<qint64> SftpTransfers::resumablePartialSize(const QString& target) {
    const Descriptor file(::open(QFile::encodeName(partialDownloadPath(target)).constData(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // fstat on the open descriptor measures the very file that was checked, not whatever the path
    // may name later.
    struct stat st {};
    if (file.fd < 0 || !sftpForeignFileReason(file.fd).isEmpty() || ::fstat(file.fd, &st) != 0)
        return std::nullopt;
    return qint64(st.st_size);
}

std::optional<QString> SftpTransfers::createPartialDownload(const QString& target, QString& error) {
    // Returns the path of a new empty temporary file, or none with `error` set.
    const QString usual = partialDownloadPath(target);
    // unlink() removes a link itself, never what it names.
    ::unlink(QFile::encodeName(usual).constData());
    // A fresh name keeps the usual one's form, with random digits before ".part".
    constexpr int kTries = 8;
    // Attempt 0 uses the usual name, then up to 8 random ones follow: 9 opens in all.
    for (int attempt = 0; attempt <= kTries; ++attempt) {
        // For example ".notes.txt.<tag>.part" becomes ".notes.txt.<tag>.0a1b2c3d.part": chopped(5)
        // drops ".part", and the 32-bit random number in hex is padded to 8 digits.
        const QString path =
            attempt == 0
                ? usual
                : usual.chopped(5) + u'.' +
                      QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, u'0') +
                      QStringLiteral(".part");
        // O_CREAT with O_EXCL fails with EEXIST when anything, a link included, is already at the
        // name, so no existing file is opened. Mode 0600 keeps the contents private while they are
        // written.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only the name is needed: the descriptor is closed at once and later steps use the path.
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Any error other than a taken name, such as no permission in the folder, stops the tries
        // at once.
        if (errno != EEXIST) {
            error = systemError(errno);
            return std::nullopt;
        }
    }
    // Reached only when all 9 names were taken.
    error = QStringLiteral("Could not make a temporary file next to ") + target;
    return std::nullopt;
}

// Returns an empty string on success, otherwise the error text; on failure the target is left
// untouched.
QString SftpTransfers::finishPartialDownload(const QString& partial, const QString& target,
                                             std::optional<quint32> mtime) {
    // Opened without following links and checked as this user's own before its mode and time are
    // changed.
    const Descriptor file(
        ::open(QFile::encodeName(partial).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0)
        return systemError(errno);
    if (const QString foreign = sftpForeignFileReason(file.fd); !foreign.isEmpty())
        return foreign;
    // Made readable by this user only while it was written; it ends as any new file would.
    // The umask is read once: a tree of downloads finishes many files.
    static const mode_t newFileMode = readNewFileMode();
    // fchmod on the descriptor changes the file that was checked, not what the path names now.
    if (::fchmod(file.fd, newFileMode) != 0)
        return systemError(errno);
    if (mtime) {
        // A time that cannot be set does not fail the download.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(*mtime), 0}};
        ::futimens(file.fd, times);
    }
    std::error_code ec;
    // Replaces an existing file at the target; the caller removes the temporary file if this
    // fails.
    std::filesystem::rename(localFsPath(partial), localFsPath(target), ec);
    return ec ? QString::fromLocal8Bit(ec.message().c_str()) : QString();
}

// Matches both forms of temporary name made above: a leading dot, anything, a dot, 1 to 12
// lowercase hex digits and ".part", as in ".a.txt.0a1b2c3d.part". The expression is compiled once.
bool SftpTransfers::isPartialDownloadName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.[0-9a-f]{1,12}\\.part$"));
    return pattern.match(name).hasMatch();
}

// Uploads into the current remote folder under the local base name, as a user-initiated upload
// with the footer.
QFuture<void> SftpTransfers::uploadFileFromDisk(const QString& localFilePath) {
    const QString name = localBaseName(localFilePath, hostPathStyle());
    return uploadLocalFileStreaming(localFilePath, joinRemote(m_state.remotePath(), name), true, name, true);
}

QFuture<void> SftpTransfers::pickLocalFilesToUpload() {
    Done done = startDone();
    // With no picker there is nothing to upload, and the future finishes at once.
    if (!m_ui.pickFiles) {
        done->finish();
        return done->future();
    }
    whenFinished(this, m_ui.pickFiles(), [this, done](const QFuture<std::optional<QStringList>>& picked) {
        AsyncOutcome<std::optional<QStringList>> outcome = takeOutcome(picked);
        // A failed picker future and a none answer both count as cancelled.
        if (!outcome.value || !*outcome.value) {
            done->finish(); // cancelled
            return;
        }
        // One after another: each waits for the previous upload, question and footer included.
        auto files = std::make_shared<QStringList>(**outcome.value);
        // The closure holds a shared pointer to itself so that each finished upload can start the
        // next one.
        auto next = std::make_shared<std::function<void()>>();
        *next = [this, done, files, next] {
            // Empty paths in the list are skipped.
            while (!files->isEmpty() && files->first().isEmpty())
                files->removeFirst();
            if (files->isEmpty()) {
                // Clearing *next destroys this very closure: keep what is used afterwards.
                const Done finished = done;
                *next = nullptr; // breaks the self-reference
                finished->finish();
                return;
            }
            const QString path = files->takeFirst();
            // The next file starts only after this upload's whole future has ended, however it
            // ended.
            thenAlways(this, uploadFileFromDisk(path), [next] {
                // Runs the chain again only while it is still set.
                if (*next)
                    (*next)();
            });
        };
        (*next)();
    });
    return done->future();
}

QFuture<SftpRemoteConflict> SftpTransfers::remoteConflict(const QString& remotePath) {
    auto result = std::make_shared<QPromise<SftpRemoteConflict>>();
    result->start();
    QFuture<SftpAttributes> statted = m_remote.stat(remotePath);
    // Any failure (nothing there, no permission, a lost channel) counts as no conflict.
    whenFinished(this, statted, [result](const QFuture<SftpAttributes>& f) {
        AsyncOutcome<SftpAttributes> outcome = takeOutcome(f);
        // The promise gets exactly one result here, so the caller's takeOutcome has a value.
        result->addResult(remoteConflictOf(outcome.value));
        result->finish();
    });
    return result->future();
}

// The steps: remote conflict check, then a folder notice or a replace question, then for user
// uploads a resume question, then the upload itself through the queue.
QFuture<void> SftpTransfers::uploadLocalFileStreaming(const QString& localFilePath,
                                                      const QString& remoteFilePath, bool userInitiated,
                                                      const QString& displayName, bool trackProgress,
                                                      bool showSuccessSnack) {
    Done done = startDone();
    // `resume` continues the temporary file an earlier try left. A job the queue runs can be
    // resumed from there when the connection is lost, which runs this again.
    auto transfer = std::make_shared<std::function<void(bool resume)>>();
    *transfer = [this, done, localFilePath, remoteFilePath, displayName, trackProgress, showSuccessSnack,
                 again = std::weak_ptr(transfer)](bool resume) {
        std::error_code ec;
        // Read on every run, a resumed one included, so the total reflects the file as it is now.
        const auto length = std::filesystem::file_size(localFsPath(localFilePath), ec);
        if (ec) {
            notice(QStringLiteral("Could not read file: ") + QString::fromLocal8Bit(ec.message().c_str()));
            done->finish();
            return;
        }
        const qint64 total = static_cast<qint64>(length);
        // The footer belongs to the job once it runs; automatic uploads have neither.
        auto footerId = std::make_shared<quint64>(0);
        // The queue calls this for tracked uploads; automatic ones call it directly with an empty
        // report.
        auto run = [this, localFilePath, remoteFilePath, displayName, trackProgress, total, footerId,
                    resume](const SftpTransferQueue::Report& report) {
            if (trackProgress) {
                *footerId = m_footer.xferBegin(kUploading, displayName, total);
                emit footerChanged();
            }
            // QPointer lets the progress callback outlive this object without touching it.
            QPointer<SftpTransfers> self(this);
            TransferProgress progress;
            if (trackProgress) {
                // Each report goes to the queue first; the footer is updated only while this
                // transfer owns it, and a redraw is signalled only when xferProgress asks for one.
                progress = [self, id = *footerId, total, report](qint64 bytes) {
                    report({0, 1, bytes, total, std::nullopt});
                    if (self && self->m_footer.xferProgress(id, bytes, total))
                        emit self->footerChanged();
                };
            }
            SftpUploadOptions options = uploadOptionsOf(localFilePath, m_keepTimes);
            options.resume = resume;
            QFuture<void> uploaded =
                m_remote.upload(localFilePath, remoteFilePath, std::move(progress), options);
            if (trackProgress)
                track(*footerId, uploaded);
            return uploaded;
        };
        SftpTransferQueue::Resume onResume;
        // The lock succeeds while `begin` or a lambda still holds the transfer; a resume then
        // reruns the whole closure with resume set to true.
        if (auto self = again.lock())
            onResume = [self] { (*self)(true); };
        const QFuture<void> uploaded =
            trackProgress
                ? queued(displayName, SftpTransferQueue::Direction::upload, run, std::move(onResume))
                : run({});
        whenFinished(this, uploaded,
                     [this, done, remoteFilePath, footerId, showSuccessSnack](const QFuture<void>& f) {
                         // Checked first, so a cancel gets its own notice instead of the failure
                         // text.
                         if (endedCancelled(f)) {
                             notice(kCancelled);
                             clearFooter(*footerId);
                             done->finish();
                             return;
                         }
                         AsyncOutcome<bool> outcome = takeVoidOutcome(f);
                         if (!outcome.value) {
                             // The last argument lets the notice offer a resume when the
                             // connection was lost.
                             notice(sftpTransferFailedNotice(true, outcome.error, endedByConnectionLoss(f)));
                             clearFooter(*footerId);
                             done->finish();
                             return;
                         }
                         if (showSuccessSnack)
                             notice(QStringLiteral("Uploaded to ") + remoteFilePath, true);
                         // On success the remote pane is reloaded before the footer is cleared and
                         // done finishes, so the new file is listed by the time the future ends.
                         thenAlways(this, m_state.loadRemote(), [this, done, footerId] {
                             clearFooter(*footerId);
                             done->finish();
                         });
                     });
    };

    // What an interrupted upload left on the server is offered to the user; other uploads
    // start over.
    auto begin = [this, done, transfer, userInitiated, localFilePath, remoteFilePath, displayName] {
        // Automatic uploads never ask and always start over.
        if (!userInitiated) {
            (*transfer)(false);
            return;
        }
        // Only a file of this user's own that no other account can write is offered: the
        // owner of the login folder tells who this user is on the server.
        const QFuture<SftpAttributes> login = m_remote.stat(QStringLiteral("."));
        // lstat rather than stat, so a link at the temporary path is described as itself, not as
        // what it points to.
        whenFinished(
            this, m_remote.lstat(m_remote.uploadTemporaryPath(remoteFilePath)),
            [this, done, transfer, localFilePath, displayName, login](const QFuture<SftpAttributes>& f) {
                // Stays none unless the leftover reports a size, the login folder's owner is
                // known, and isOwnUnsharedFile accepts the file for that uid; none makes
                // resumeAnswer start over without asking.
                std::optional<qint64> partial;
                // Asked first on the same channel, it has its answer by now; when not,
                // nothing is offered rather than the screen waiting.
                const AsyncOutcome<SftpAttributes> own =
                    login.isFinished() ? takeOutcome(login) : AsyncOutcome<SftpAttributes>{};
                if (AsyncOutcome<SftpAttributes> left = takeOutcome(f);
                    left.value && left.value->size && own.value &&
                    left.value->isOwnUnsharedFile(own.value->uid))
                    partial = static_cast<qint64>(*left.value->size);
                std::error_code ec;
                const auto length = std::filesystem::file_size(localFsPath(localFilePath), ec);
                const std::optional<qint64> source =
                    ec ? std::nullopt : std::optional(static_cast<qint64>(length));
                whenFinished(this, resumeAnswer(displayName, true, partial, source),
                             [done, transfer](const QFuture<SftpResumeAnswer>& a) {
                                 // A failed question counts as cancel: the upload ends with no
                                 // transfer and no notice.
                                 switch (takeOutcome(a).value.value_or(SftpResumeAnswer::cancel)) {
                                 case SftpResumeAnswer::resume:
                                     (*transfer)(true);
                                     break;
                                 case SftpResumeAnswer::startOver:
                                     (*transfer)(false);
                                     break;
                                 case SftpResumeAnswer::cancel:
                                     done->finish();
                                     break;
                                 }
                             });
            });
    };

    whenFinished(this, remoteConflict(remoteFilePath),
                 [this, done, begin, userInitiated, displayName,
                  remoteFilePath](const QFuture<SftpRemoteConflict>& f) {
                     const SftpRemoteConflict conflict =
                         takeOutcome(f).value.value_or(SftpRemoteConflict::none);
                     // A folder at the target is never replaced; the notice's wording depends on
                     // whether the user started the upload.
                     if (conflict == SftpRemoteConflict::directory) {
                         notice(sftpUploadFolderConflictNotice(displayName, userInitiated, remoteFilePath));
                         done->finish();
                         return;
                     }
                     // Only user uploads ask about an existing file; automatic ones fall through
                     // to begin() and replace it.
                     if (conflict == SftpRemoteConflict::file && userInitiated) {
                         // Without a confirm callback the answer is no.
                         QFuture<bool> answer = m_ui.confirmReplaceRemote
                                                    ? m_ui.confirmReplaceRemote(displayName)
                                                    : QtFuture::makeReadyFuture(false);
                         whenFinished(this, answer, [done, begin](const QFuture<bool>& a) {
                             if (takeOutcome(a).value.value_or(false))
                                 begin();
                             else
                                 done->finish(); // not replaced: silently nothing
                         });
                         return;
                     }
                     begin();
                 });
    return done->future();
}

// Stats the remote file for its size and time, then queues a job that downloads into `partial` and
// renames it onto the target. The returned future mirrors that job: cancelled, failed or finished.
QFuture<void> SftpTransfers::trackedDownload(const QString& remoteFilePath, const QString& target,
                                             const QString& partial, const QString& name,
                                             const std::shared_ptr<quint64>& footerId,
                                             SftpTransferQueue::Resume onResume) {
    auto result = std::make_shared<QPromise<void>>();
    result->start();
    // The size for the footer and the time to keep; any failure leaves them unknown.
    whenFinished(
        this, m_remote.stat(remoteFilePath),
        [this, result, remoteFilePath, target, partial, name, footerId,
         onResume = std::move(onResume)](const QFuture<SftpAttributes>& f) mutable {
            std::optional<qint64> total;
            std::optional<quint32> mtime;
            // The time is kept whenever stat succeeds; the total only when the server reports a
            // size.
            if (AsyncOutcome<SftpAttributes> st = takeOutcome(f); st.value) {
                if (st.value->size)
                    total = static_cast<qint64>(*st.value->size);
                mtime = st.value->mtime;
            }
            auto run = [this, remoteFilePath, target, partial, name, footerId, total,
                        mtime](const SftpTransferQueue::Report& report) {
                *footerId = m_footer.xferBegin(kDownloading, name, total);
                emit footerChanged();
                QPointer<SftpTransfers> self(this);
                TransferProgress progress = [self, id = *footerId, total, report](qint64 bytes) {
                    // The queue's report gets 0 when the total is unknown.
                    report({0, 1, bytes, total.value_or(0), std::nullopt});
                    if (self && self->m_footer.xferProgress(id, bytes, total))
                        emit self->footerChanged();
                };
                // The temporary file was made for it, or is one of this user's left by an
                // earlier try: either way it is continued, never written through a link.
                SftpDownloadOptions options;
                options.resume = true;
                QFuture<void> downloaded =
                    m_remote.download(remoteFilePath, partial, std::move(progress), options);
                track(*footerId, downloaded);
                // The job ends once the temporary file has been renamed or removed (or kept to
                // be resumed); cancelling the job cancels the download.
                auto moved = std::make_shared<QPromise<void>>();
                moved->start();
                // A watcher on the job's own future passes a cancel of the job on to the download;
                // it is deleted once the download ends.
                auto* cancelWatch = new QFutureWatcher<void>;
                connect(cancelWatch, &QFutureWatcherBase::canceled, cancelWatch,
                        [downloaded]() mutable { downloaded.cancel(); });
                cancelWatch->setFuture(moved->future());
                // The remote time is applied only when keeping times is on.
                const std::optional<quint32> keptTime = m_keepTimes ? mtime : std::nullopt;
                // Not tied to this object's life: the temporary file is renamed or removed
                // whatever happens to the browser meanwhile.
                whenFinished(QCoreApplication::instance(), downloaded,
                             [moved, partial, target, keptTime, cancelWatch](const QFuture<void>& d) {
                                 cancelWatch->deleteLater();
                                 // A cancelled download removes its temporary file, so nothing is
                                 // left to offer for resuming.
                                 if (endedCancelled(d)) {
                                     QFile::remove(partial);
                                     QFuture<void>(moved->future()).cancel(); // ends cancelled too
                                     moved->finish();
                                     return;
                                 }
                                 if (std::exception_ptr failure = failureOf(d)) {
                                     // What arrived before the connection was lost stays, to be
                                     // continued.
                                     if (!endedByConnectionLoss(d))
                                         QFile::remove(partial);
                                     moved->setException(failure);
                                     moved->finish();
                                     return;
                                 }
                                 // A failed check, mode change or rename removes the temporary
                                 // file and fails the job; the target stays as it was.
                                 if (const QString error = finishPartialDownload(partial, target, keptTime);
                                     !error.isEmpty()) {
                                     QFile::remove(partial);
                                     moved->setException(std::make_exception_ptr(RemoteFsError(error)));
                                 }
                                 moved->finish();
                             });
                return moved->future();
            };
            // The job's cancel or failure passes to `result` unchanged.
            whenFinished(this, queued(name, SftpTransferQueue::Direction::download, run, std::move(onResume)),
                         [result](const QFuture<void>& d) {
                             if (endedCancelled(d))
                                 QFuture<void>(result->future()).cancel();
                             else if (std::exception_ptr failure = failureOf(d))
                                 result->setException(failure);
                             result->finish();
                         });
        });
    return result->future();
}

QFuture<void> SftpTransfers::runDownload(const Download& asked, bool resume) {
    Done done = startDone();
    Download download = asked;
    // Unless resuming, a fresh temporary file is made first and its path goes into
    // download.partial; a resume reuses the partial already set in `asked`.
    if (!resume) {
        QString error;
        const std::optional<QString> made = createPartialDownload(download.target, error);
        if (!made) {
            notice(sftpTransferFailedNotice(false, error, false));
            done->finish();
            return done->future();
        }
        download.partial = *made;
    }
    auto footerId = std::make_shared<quint64>(0);
    // The queue's resume reruns this with resume set to true on the same temporary file; the
    // future of that new run is discarded, and the run sends its own notices.
    auto again = [this, download] { runDownload(download, true); };
    whenFinished(this,
                 trackedDownload(download.remotePath, download.target, download.partial, download.name,
                                 footerId, again),
                 [this, done, download, footerId](const QFuture<void>& d) {
                     AsyncOutcome<bool> outcome = takeVoidOutcome(d);
                     if (!outcome.value) {
                         // Cancelled and failed downloads both clear the footer, but each gets its
                         // own notice.
                         notice(endedCancelled(d) ? kCancelled
                                                  : sftpTransferFailedNotice(false, outcome.error,
                                                                             endedByConnectionLoss(d)));
                         clearFooter(*footerId);
                         done->finish();
                         return;
                     }
                     // intoLocalFolder chooses both the floating notice and whether the local pane
                     // is reloaded.
                     notice(QStringLiteral("Saved to ") + download.target, download.intoLocalFolder);
                     if (!download.intoLocalFolder) {
                         clearFooter(*footerId);
                         done->finish();
                         return;
                     }
                     thenAlways(this, m_state.loadLocal(), [this, done, footerId] {
                         clearFooter(*footerId);
                         done->finish();
                     });
                 });
    return done->future();
}

QFuture<void> SftpTransfers::startDownload(const Download& download) {
    Done done = startDone();
    // Only a file of this user's own is offered to be continued; anything else there (a link,
    // another account's file) is not, and the download starts over.
    const std::optional<qint64> partialSize = resumablePartialSize(download.target);
    // With no usable leftover, the download starts on a fresh temporary file without asking.
    if (!partialSize) {
        thenAlways(this, runDownload(download, false), [done] { done->finish(); });
        return done->future();
    }
    Download resumable = download;
    // The same usual path that resumablePartialSize measured.
    resumable.partial = partialDownloadPath(download.target);
    whenFinished(this, m_remote.stat(download.remotePath),
                 [this, done, download = resumable, partialSize](const QFuture<SftpAttributes>& f) {
                     std::optional<qint64> source;
                     if (AsyncOutcome<SftpAttributes> st = takeOutcome(f); st.value && st.value->size)
                         source = static_cast<qint64>(*st.value->size);
                     // An unknown remote size makes sftpCanResume say no, so the download starts
                     // over without a question.
                     whenFinished(this, resumeAnswer(download.name, false, partialSize, source),
                                  [this, done, download](const QFuture<SftpResumeAnswer>& a) {
                                      const SftpResumeAnswer answer =
                                          takeOutcome(a).value.value_or(SftpResumeAnswer::cancel);
                                      // A cancel, or a failed question: nothing is downloaded and
                                      // no notice is shown.
                                      if (answer == SftpResumeAnswer::cancel) {
                                          done->finish();
                                          return;
                                      }
                                      // Starting over calls runDownload with false, which replaces
                                      // the leftover with a fresh temporary file; resume continues
                                      // the leftover.
                                      thenAlways(this,
                                                 runDownload(download, answer == SftpResumeAnswer::resume),
                                                 [done] { done->finish(); });
                                  });
                 });
    return done->future();
}

QFuture<void> SftpTransfers::downloadToLocalFolder(const QString& remoteFilePath, const QString& name) {
    Done done = startDone();
    // A name from the server is joined into a local path only when it cannot leave the folder.
    if (!isSafeRemoteName(name)) {
        notice(sftpUnsafeNameNotice(name));
        done->finish();
        return done->future();
    }
    // The target is the current local folder joined with the checked name.
    const QString target = joinLocal(m_state.localPath(), name, hostPathStyle());

    auto fetch = [this, done, remoteFilePath, name, target] {
        // true marks a download into the local pane; the empty partial is filled in by
        // startDownload or runDownload.
        thenAlways(this, startDownload(Download{remoteFilePath, target, name, true, {}}),
                   [done] { done->finish(); });
    };

    // A folder at the target is never replaced, anything else there needs a confirmation, and an
    // empty spot proceeds at once.
    switch (localKindAt(target)) {
    case LocalKind::folder:
        notice(sftpDownloadFolderConflictNotice(name));
        done->finish();
        break;
    case LocalKind::file:
        // Without a confirm callback the answer is no.
        whenFinished(this,
                     m_ui.confirmReplaceLocal ? m_ui.confirmReplaceLocal(name)
                                              : QtFuture::makeReadyFuture(false),
                     [done, fetch](const QFuture<bool>& a) {
                         if (takeOutcome(a).value.value_or(false))
                             fetch();
                         else
                             done->finish();
                     });
        break;
    case LocalKind::nothing:
        fetch();
        break;
    }
    return done->future();
}

QFuture<void> SftpTransfers::browseSaveRemoteFile(const RemoteEntry& entry) {
    Done done = startDone();
    // With no save dialog there is nothing to do, and the future finishes at once.
    if (!m_ui.saveFile) {
        done->finish();
        return done->future();
    }
    const QString name = entry.name;
    whenFinished(this, m_ui.saveFile(QStringLiteral("Save file"), name),
                 [this, done, name](const QFuture<std::optional<QString>>& chosen) {
                     AsyncOutcome<std::optional<QString>> outcome = takeOutcome(chosen);
                     // A failed dialog, no answer and an empty path all count as cancelled.
                     if (!outcome.value || !*outcome.value || (*outcome.value)->isEmpty()) {
                         done->finish(); // cancelled
                         return;
                     }
                     const QString target = **outcome.value;
                     // Built from the current remote folder and the entry's name.
                     const QString remoteFilePath = joinRemote(m_state.remotePath(), name);
                     // false: no local pane reload, and the notice is not the floating kind.
                     thenAlways(this, startDownload(Download{remoteFilePath, target, name, false, {}}),
                                [done] { done->finish(); });
                 });
    return done->future();
}

QFuture<void> SftpTransfers::transferTree(SftpTreeTransfer::Direction direction, QStringList sources,
                                          QString targetFolder) {
    Done done = startDone();
    // Empty paths are dropped; with none left, it finishes without queueing a job.
    sources.removeAll(QString());
    if (sources.isEmpty()) {
        done->finish();
        return done->future();
    }
    const bool upload = direction == SftpTreeTransfer::Direction::upload;
    const PathStyle style = hostPathStyle();
    // A local source gives its base name, a remote one the part after its last '/'.
    const QString first = upload ? localBaseName(sources.first(), style)
                                 : sources.first().mid(sources.first().lastIndexOf(u'/') + 1);
    // For example, three sources starting with "docs" give "docs and 2 more".
    const QString label =
        sources.size() == 1 ? first : QStringLiteral("%1 and %2 more").arg(first).arg(sources.size() - 1);
    SftpTreeTransfer::AskConflict ask;
    // Without a conflict callback, every conflict is answered with skip.
    if (m_ui.askConflict)
        ask = [askConflict = m_ui.askConflict, upload](const QString& target) {
            return askConflict(target, upload);
        };
    else
        ask = [](const QString&) { return QtFuture::makeReadyFuture(SftpConflictAnswer::skip); };
    // The returned start function runs only once run() calls it from the queue.
    SftpTransferQueue::Start tree =
        m_queue->treeJob(m_remote, direction, sources, targetFolder, std::move(ask), m_keepTimes);
    // The footer follows the job's overall progress while it runs.
    auto footerId = std::make_shared<quint64>(0);
    auto run = [this, tree, label, upload, footerId](const SftpTransferQueue::Report& report) {
        *footerId = m_footer.xferBegin(upload ? kUploading : kDownloading, label, std::nullopt);
        emit footerChanged();
        QPointer<SftpTransfers> self(this);
        const QFuture<void> running =
            tree([self, report, id = *footerId](const SftpTransferQueue::Progress& progress) {
                report(progress);
                if (self && self->m_footer.xferProgress(id, progress.bytesDone, progress.bytesTotal,
                                                        progress.scanned))
                    emit self->footerChanged();
            });
        track(*footerId, running);
        return running;
    };
    const auto queueDirection =
        upload ? SftpTransferQueue::Direction::upload : SftpTransferQueue::Direction::download;
    // No resume callback is passed for a tree job.
    whenFinished(
        this, queued(label, queueDirection, run), [this, done, upload, footerId](const QFuture<void>& f) {
            if (endedCancelled(f)) {
                notice(kCancelled);
            } else if (AsyncOutcome<bool> outcome = takeVoidOutcome(f); !outcome.value) {
                // Unlike single files, a tree failure's notice carries no resume hint.
                notice((upload ? QStringLiteral("Upload failed: ") : QStringLiteral("Download failed: ")) +
                       outcome.error);
            }
            // Folders made before a cancel or a problem stay: the pane shows them.
            thenAlways(this, upload ? m_state.loadRemote() : m_state.loadLocal(), [this, done, footerId] {
                clearFooter(*footerId);
                done->finish();
            });
        });
    return done->future();
}

} // namespace corvane
