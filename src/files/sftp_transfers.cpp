#include "files/sftp_transfers.h"

#include "files/sftp_async.h"
#include "files/sftp_paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QPromise>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <filesystem>
#include <memory>
#include <system_error>

namespace corvane {

namespace {

enum class LocalKind { nothing, folder, file };

// What is at a local path now, following links.
LocalKind localKindAt(const QString& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(localFsPath(path), ec);
    if (ec || !std::filesystem::exists(status))
        return LocalKind::nothing;
    return std::filesystem::is_directory(status) ? LocalKind::folder : LocalKind::file;
}

// A promise shared by the steps of one operation; dropping the last copy (the browser
// went away mid-way) cancels its future.
using Done = std::shared_ptr<QPromise<void>>;

Done startDone() {
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    return done;
}

// Waits for a future that never fails (ours), then runs `next` while `owner` lives.
template <typename F> void thenAlways(QObject* owner, const QFuture<void>& future, F next) {
    whenFinished(owner, future, [next = std::move(next)](const QFuture<void>&) mutable { next(); });
}

const QString kUploading = QStringLiteral("Uploading");
const QString kDownloading = QStringLiteral("Downloading");
const QString kCancelled = QStringLiteral("Transfer cancelled.");

} // namespace

SftpTransfers::SftpTransfers(SftpBrowserState& state, RemoteFileSystem& remote, SftpTransferFooter& footer,
                             Ui ui, QObject* parent)
    : QObject(parent), m_state(state), m_remote(remote), m_footer(footer), m_ui(std::move(ui)) {}

void SftpTransfers::notice(const QString& text, bool floating) {
    if (m_ui.notice)
        m_ui.notice(text, floating);
}

void SftpTransfers::clearFooter() {
    m_footer.xferClear();
    emit footerChanged();
}

void SftpTransfers::track(quint64 footerId, const QFuture<void>& transfer) {
    m_trackedFooterId = footerId;
    m_tracked = transfer;
}

bool SftpTransfers::cancelTransfer() {
    if (!m_footer.shown() || m_footer.cancelling() || m_footer.owner() != m_trackedFooterId ||
        m_tracked.isFinished())
        return false;
    m_footer.xferCancelling();
    emit footerChanged();
    m_tracked.cancel();
    return true;
}

QString SftpTransfers::partialDownloadPath(const QString& target) {
    const PathStyle style = hostPathStyle();
    const QString suffix = QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull, 16);
    return joinLocal(localParent(target, style),
                     u'.' + localBaseName(target, style) + u'.' + suffix + QStringLiteral(".part"), style);
}

bool SftpTransfers::isPartialDownloadName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.[0-9a-f]{1,12}\\.part$"));
    return pattern.match(name).hasMatch();
}

QFuture<void> SftpTransfers::uploadFileFromDisk(const QString& localFilePath) {
    const QString name = localBaseName(localFilePath, hostPathStyle());
    return uploadLocalFileStreaming(localFilePath, joinRemote(m_state.remotePath(), name), true, name, true);
}

QFuture<void> SftpTransfers::pickLocalFilesToUpload() {
    Done done = startDone();
    if (!m_ui.pickFiles) {
        done->finish();
        return done->future();
    }
    whenFinished(this, m_ui.pickFiles(), [this, done](const QFuture<std::optional<QStringList>>& picked) {
        AsyncOutcome<std::optional<QStringList>> outcome = takeOutcome(picked);
        if (!outcome.value || !*outcome.value) {
            done->finish(); // cancelled
            return;
        }
        // One after another: each waits for the previous upload, question and footer included.
        auto files = std::make_shared<QStringList>(**outcome.value);
        auto next = std::make_shared<std::function<void()>>();
        *next = [this, done, files, next] {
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
            thenAlways(this, uploadFileFromDisk(path), [next] {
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
        result->addResult(remoteConflictOf(outcome.value));
        result->finish();
    });
    return result->future();
}

QFuture<void> SftpTransfers::uploadLocalFileStreaming(const QString& localFilePath,
                                                      const QString& remoteFilePath, bool userInitiated,
                                                      const QString& displayName, bool trackProgress,
                                                      bool showSuccessSnack) {
    Done done = startDone();
    auto transfer = [this, done, localFilePath, remoteFilePath, displayName, trackProgress,
                     showSuccessSnack] {
        std::error_code ec;
        const auto length = std::filesystem::file_size(localFsPath(localFilePath), ec);
        if (ec) {
            notice(QStringLiteral("Could not read file: ") + QString::fromLocal8Bit(ec.message().c_str()));
            done->finish();
            return;
        }
        const qint64 total = static_cast<qint64>(length);
        quint64 footerId = 0;
        if (trackProgress) {
            footerId = m_footer.xferBegin(kUploading, displayName, total);
            emit footerChanged();
        }
        QPointer<SftpTransfers> self(this);
        TransferProgress progress;
        if (trackProgress) {
            progress = [self, footerId, total](qint64 bytes) {
                if (self && self->m_footer.xferProgress(footerId, bytes, total))
                    emit self->footerChanged();
            };
        }
        QFuture<void> uploaded = m_remote.upload(localFilePath, remoteFilePath, std::move(progress));
        if (trackProgress)
            track(footerId, uploaded);
        whenFinished(this, uploaded,
                     [this, done, remoteFilePath, trackProgress, showSuccessSnack](const QFuture<void>& f) {
                         if (endedCancelled(f)) {
                             notice(kCancelled);
                             if (trackProgress)
                                 clearFooter();
                             done->finish();
                             return;
                         }
                         AsyncOutcome<bool> outcome = takeVoidOutcome(f);
                         if (!outcome.value) {
                             notice(QStringLiteral("Upload failed: ") + outcome.error);
                             if (trackProgress)
                                 clearFooter();
                             done->finish();
                             return;
                         }
                         if (showSuccessSnack)
                             notice(QStringLiteral("Uploaded to ") + remoteFilePath, true);
                         thenAlways(this, m_state.loadRemote(), [this, done, trackProgress] {
                             if (trackProgress)
                                 clearFooter();
                             done->finish();
                         });
                     });
    };

    whenFinished(this, remoteConflict(remoteFilePath),
                 [this, done, transfer, userInitiated, displayName,
                  remoteFilePath](const QFuture<SftpRemoteConflict>& f) {
                     const SftpRemoteConflict conflict =
                         takeOutcome(f).value.value_or(SftpRemoteConflict::none);
                     if (conflict == SftpRemoteConflict::directory) {
                         notice(sftpUploadFolderConflictNotice(displayName, userInitiated, remoteFilePath));
                         done->finish();
                         return;
                     }
                     if (conflict == SftpRemoteConflict::file && userInitiated) {
                         QFuture<bool> answer = m_ui.confirmReplaceRemote
                                                    ? m_ui.confirmReplaceRemote(displayName)
                                                    : QtFuture::makeReadyFuture(false);
                         whenFinished(this, answer, [done, transfer](const QFuture<bool>& a) {
                             if (takeOutcome(a).value.value_or(false))
                                 transfer();
                             else
                                 done->finish(); // not replaced: silently nothing
                         });
                         return;
                     }
                     transfer();
                 });
    return done->future();
}

QFuture<void> SftpTransfers::trackedDownload(const QString& remoteFilePath, const QString& target,
                                             const QString& name) {
    auto result = std::make_shared<QPromise<void>>();
    result->start();
    // The size for the footer; any failure, or an absent size, leaves the total unknown.
    whenFinished(
        this, m_remote.stat(remoteFilePath),
        [this, result, remoteFilePath, target, name](const QFuture<SftpAttributes>& f) {
            std::optional<qint64> total;
            if (AsyncOutcome<SftpAttributes> st = takeOutcome(f); st.value && st.value->size)
                total = static_cast<qint64>(*st.value->size);
            const quint64 footerId = m_footer.xferBegin(kDownloading, name, total);
            emit footerChanged();

            const QString partial = partialDownloadPath(target);
            QPointer<SftpTransfers> self(this);
            TransferProgress progress = [self, footerId, total](qint64 bytes) {
                if (self && self->m_footer.xferProgress(footerId, bytes, total))
                    emit self->footerChanged();
            };
            const QFuture<void> downloaded = m_remote.download(remoteFilePath, partial, std::move(progress));
            track(footerId, downloaded);
            // Not tied to this object's life: the temporary file is renamed or removed whatever
            // happens to the browser meanwhile.
            whenFinished(QCoreApplication::instance(), downloaded,
                         [result, partial, target](const QFuture<void>& d) {
                             if (endedCancelled(d)) {
                                 QFile::remove(partial);
                                 QFuture<void>(result->future()).cancel(); // ends cancelled too
                                 result->finish();
                                 return;
                             }
                             AsyncOutcome<bool> outcome = takeVoidOutcome(d);
                             if (outcome.value) {
                                 std::error_code ec;
                                 std::filesystem::rename(localFsPath(partial), localFsPath(target), ec);
                                 if (ec) {
                                     outcome.value.reset();
                                     outcome.error = QString::fromLocal8Bit(ec.message().c_str());
                                 }
                             }
                             if (!outcome.value) {
                                 QFile::remove(partial);
                                 result->setException(std::make_exception_ptr(RemoteFsError(outcome.error)));
                             }
                             result->finish();
                         });
        });
    return result->future();
}

QFuture<void> SftpTransfers::downloadToLocalFolder(const QString& remoteFilePath, const QString& name) {
    Done done = startDone();
    // A name from the server is joined into a local path only when it cannot leave the folder.
    if (!isSafeRemoteName(name)) {
        notice(sftpUnsafeNameNotice(name));
        done->finish();
        return done->future();
    }
    const QString target = joinLocal(m_state.localPath(), name, hostPathStyle());

    auto fetch = [this, done, remoteFilePath, name, target] {
        whenFinished(this, trackedDownload(remoteFilePath, target, name),
                     [this, done, target](const QFuture<void>& d) {
                         AsyncOutcome<bool> outcome = takeVoidOutcome(d);
                         if (!outcome.value) {
                             notice(endedCancelled(d) ? kCancelled
                                                      : QStringLiteral("Download failed: ") + outcome.error);
                             clearFooter();
                             done->finish();
                             return;
                         }
                         notice(QStringLiteral("Saved to ") + target, true);
                         thenAlways(this, m_state.loadLocal(), [this, done] {
                             clearFooter();
                             done->finish();
                         });
                     });
    };

    switch (localKindAt(target)) {
    case LocalKind::folder:
        notice(sftpDownloadFolderConflictNotice(name));
        done->finish();
        break;
    case LocalKind::file:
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
    if (!m_ui.saveFile) {
        done->finish();
        return done->future();
    }
    const QString name = entry.name;
    whenFinished(this, m_ui.saveFile(QStringLiteral("Save file"), name),
                 [this, done, name](const QFuture<std::optional<QString>>& chosen) {
                     AsyncOutcome<std::optional<QString>> outcome = takeOutcome(chosen);
                     if (!outcome.value || !*outcome.value || (*outcome.value)->isEmpty()) {
                         done->finish(); // cancelled
                         return;
                     }
                     const QString target = **outcome.value;
                     const QString remoteFilePath = joinRemote(m_state.remotePath(), name);
                     whenFinished(this, trackedDownload(remoteFilePath, target, name),
                                  [this, done, target](const QFuture<void>& d) {
                                      AsyncOutcome<bool> result = takeVoidOutcome(d);
                                      if (result.value)
                                          notice(QStringLiteral("Saved to ") + target, false);
                                      else if (endedCancelled(d))
                                          notice(kCancelled);
                                      else
                                          notice(QStringLiteral("Download failed: ") + result.error);
                                      clearFooter();
                                      done->finish();
                                  });
                 });
    return done->future();
}

} // namespace corvane
