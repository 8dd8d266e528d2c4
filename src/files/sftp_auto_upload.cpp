/*
 * Uploads files that change under one local folder to the matching place under a remote folder,
 * for as long as the SFTP browser's local side stays inside that folder tree. Turning it on
 * records both roots from the browser and starts a folder watch. Each watch event for a file that
 * is not ignored restarts a per-path quiet-time wait. When the wait ends, the remote folders above
 * the target are created one level at a time, and then the file is uploaded. While one upload of a
 * path is in flight, later runs for that path fold into a single follow-up run. The wait ids and
 * the enable generation let timers and continuations that arrive after a newer event or a turn-off
 * drop themselves.
 */
#include "files/sftp_auto_upload.h"

#include "files/sftp_async.h"
#include "files/sftp_browser_state.h"
#include "files/sftp_remote.h"
#include "files/sftp_transfers.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QTimer>

namespace corvane {

namespace {

// Every early exit returns an already finished future, so callers can always chain on the result.
QFuture<void> readyFuture() {
    return QtFuture::makeReadyFuture();
}

// A future of a call that may also throw before it returns one.
QFuture<void> guardedCall(const std::function<QFuture<void>()>& call) {
    // If the call throws before returning, the exception becomes a failed future, so the
    // continuations that wait on it still run and the chain keeps moving.
    try {
        return call();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<void>(std::current_exception());
    }
}

// This is the base that relative local paths are resolved against when they are mapped.
QString currentFolder() {
    return QDir::toNativeSeparators(QDir::currentPath());
}

// The default clock uses real time and Qt single-shot timers tied to a context object, so a
// pending call is dropped if that object is destroyed first.
class SystemClock final : public SftpAutoUpload::Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    void callAfter(int ms, QObject* context, std::function<void()> fn) override {
        QTimer::singleShot(ms, Qt::CoarseTimer, context, std::move(fn));
    }
};

// There is one shared instance, which m_clock points at unless it is replaced.
SftpAutoUpload::Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

} // namespace

// Only the folders above the last part are tested for .git or .ssh. For example, "/p/.git/config"
// is ignored, but "/p/.git" itself is not caught by that loop.
bool isAutoUploadIgnored(const QString& localPath) {
    const QStringList parts = QDir::fromNativeSeparators(localPath).split(u'/', Qt::SkipEmptyParts);
    // An empty path, or one made only of slashes, leaves nothing to test.
    if (parts.isEmpty())
        return false;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        if (parts[i] == QLatin1String(".git") || parts[i] == QLatin1String(".ssh"))
            return true;
    const QString& name = parts.last();
    if (SftpTransfers::isPartialDownloadName(name))
        return true;
    // Swap files, backups and lock links of editors, and the file one of them writes to
    // test whether it may write into a folder.
    if (name.startsWith(u'.') && name.endsWith(QLatin1String(".swp")) && name.size() > 5)
        return true;
    return name.endsWith(u'~') || name.startsWith(QLatin1String(".#")) || name == QLatin1String("4913");
}

QString autoUploadHomeQuestion() {
    return QStringLiteral("Watch your whole home folder? Every changed file under it will be uploaded.");
}

// Examples: "/srv/app/x.txt" gives "/srv/app"; "/x.txt" has its slash at index 0 and gives "/"; a
// path with no slash at all also gives "/".
QString posixDirname(const QString& remotePath) {
    if (remotePath == QLatin1String("/"))
        return QStringLiteral("/");
    const qsizetype lastSlash = remotePath.lastIndexOf(u'/');
    if (lastSlash > 0)
        return remotePath.left(lastSlash);
    return QStringLiteral("/");
}

// Both roots must be set. Example: with local root /home/u/proj, file /home/u/proj/src/a.c gives
// rel "src/a.c", which is joined onto the remote root. Files outside the root give nullopt.
std::optional<QString> mapScopedLocalToRemote(const QString& localPath,
                                              const std::optional<QString>& localRoot,
                                              const std::optional<QString>& remoteRoot,
                                              const QString& currentFolder, PathStyle style) {
    if (!localRoot || !remoteRoot)
        return std::nullopt;
    const QString file = absNormLocal(localPath, currentFolder, style);
    if (!isUnderOrEqualRoot(file, *localRoot, currentFolder, style))
        return std::nullopt;
    QString rel = relativeLocal(absNormLocal(*localRoot, currentFolder, style), file, style);
    if (rel.isEmpty() || rel == QLatin1String("."))
        return std::nullopt; // the root folder itself is never uploaded
    if (style == PathStyle::windows)
        rel.replace(u'\\', u'/');
    return joinRemote(*remoteRoot, rel);
}

// The folders still to create, top first.
struct SftpAutoUpload::RemoteDirChain {
    // Each level is a full path from the top, for example "/srv" and then "/srv/app".
    QStringList levels;
    // The index of the next level to create.
    qsizetype next = 0;
    // Finished once every level has been tried.
    QPromise<void> done;
};

SftpAutoUpload::SftpAutoUpload(SftpBrowserState& browser, RemoteFileSystem& remote, UploadFile uploadFile,
                               ShowNotice showNotice, QObject* parent)
    : QObject(parent), m_browser(&browser), m_remote(remote), m_uploadFile(std::move(uploadFile)),
      m_showNotice(std::move(showNotice)), m_clock(&systemClock()) {
    // The QPointer makes the callback left with the browser do nothing once this object is gone.
    const QPointer<SftpAutoUpload> self(this);
    browser.setMaybeDisableAutoUploadAfterLocalNav([self] {
        if (self)
            self->maybeDisableAutoUploadAfterLocalNav();
    });
}

SftpAutoUpload::~SftpAutoUpload() {
    // Clears the callback so the browser no longer holds one that points at this object.
    if (m_browser)
        m_browser->setMaybeDisableAutoUploadAfterLocalNav({});
    if (m_autoUploadWatch) {
        // Disconnecting first means no signal from the watch reaches this object while it is being
        // destroyed.
        disconnect(m_autoUploadWatch, nullptr, this, nullptr);
        m_autoUploadWatch->stop(); // deleted with this object's other children
    }
    cancelTimers();
}

QString SftpAutoUpload::switchTitle() const {
    return m_autoUploadEnabled ? QStringLiteral("Auto Upload ON") : QStringLiteral("Auto Upload OFF");
}

QString SftpAutoUpload::switchSubtitle() const {
    if (m_autoUploadEnabled && m_autoUploadLocalRoot)
        return QStringLiteral("Auto Upload active for: ") + *m_autoUploadLocalRoot;
    return QStringLiteral(
        "Scoped to the current local folder when turned on; leaving that folder tree turns this off.");
}

bool SftpAutoUpload::watchReady() const {
    return m_autoUploadWatch && m_autoUploadWatch->isReady();
}

void SftpAutoUpload::enableAutoUpload() {
    // m_askingAboutHome stops a second question from being asked while one is still pending.
    if (!m_browser || m_askingAboutHome)
        return;
    const QString localRoot = absNormLocal(m_browser->localPath());
    const QString remoteRoot = m_browser->remotePath();
    // The home folder, or a folder that holds it, sends nearly everything the user has.
    if (isUnderOrEqualRoot(absNormLocal(m_homeFolder.value_or(QDir::homePath())), localRoot)) {
        // With no confirm callback, the home case only refreshes the switch and stays off.
        if (!m_confirm) {
            emit changed();
            return;
        }
        m_askingAboutHome = true;
        emit changed();
        QFuture<bool> answer;
        try {
            answer = m_confirm(autoUploadHomeQuestion());
        } catch (...) {
            // A confirm callback that throws counts as a "no".
            answer = QtFuture::makeReadyFuture(false);
        }
        whenFinished(this, answer, [this, localRoot, remoteRoot](const QFuture<bool>& f) {
            m_askingAboutHome = false;
            // It turns on only on a yes, and only if nothing turned it on meanwhile. It uses the
            // roots captured when the question was asked.
            if (takeOutcome(f).value.value_or(false) && m_browser && !m_autoUploadEnabled)
                turnOn(localRoot, remoteRoot);
            else
                emit changed();
        });
        return;
    }
    turnOn(localRoot, remoteRoot);
}

void SftpAutoUpload::turnOn(const QString& localRoot, const QString& remoteRoot) {
    m_autoUploadLocalRoot = localRoot;
    m_autoUploadRemoteRoot = remoteRoot;
    m_autoUploadEnabled = true;
    // Bumping the generation lets uploads started under an earlier enable see that they are stale.
    ++m_enableGeneration;
    emit changed();
    startAutoUploadWatcher();
}

void SftpAutoUpload::startAutoUploadWatcher() {
    // Any previous watch is replaced.
    stopWatch();
    if (!m_autoUploadLocalRoot)
        return;
    if (!QFileInfo(*m_autoUploadLocalRoot).isDir()) {
        if (m_showNotice)
            m_showNotice(QStringLiteral("Auto Upload: local folder does not exist."));
        disableAutoUpload();
        return;
    }
    // An injected factory, when set, is used instead of createFolderWatch.
    std::unique_ptr<FolderWatch> watch = m_watchFactory ? m_watchFactory() : createFolderWatch();
    QString failure;
    if (!watch)
        failure = QStringLiteral("no folder watch is available");
    else if (!watch->startInBackground(*m_autoUploadLocalRoot))
        failure = watch->errorString();
    // Ownership passes to this object only on success. On failure the unique_ptr deletes the watch
    // when the function returns.
    if (watch && failure.isEmpty()) {
        watch->setParent(this);
        m_autoUploadWatch = watch.release();
        connect(m_autoUploadWatch, &FolderWatch::ready, this, &SftpAutoUpload::watchStarted);
        connect(m_autoUploadWatch, &FolderWatch::event, this, &SftpAutoUpload::onAutoUploadFsEvent);
        // Any watcher error turns the whole feature off, not just the watch.
        connect(m_autoUploadWatch, &FolderWatch::error, this, [this](const QString& message) {
            if (m_showNotice)
                m_showNotice(QStringLiteral("Auto Upload watcher error: ") + message);
            disableAutoUpload();
        });
        return;
    }
    if (m_showNotice)
        m_showNotice(QStringLiteral("Could not watch folder for Auto Upload: ") + failure);
    disableAutoUpload();
}

void SftpAutoUpload::onAutoUploadFsEvent(const FolderWatchEvent& event) {
    if (!m_autoUploadEnabled || !m_autoUploadLocalRoot)
        return;
    // Deletions are not mirrored; nothing is ever removed on the remote side.
    if (event.kind == FolderWatchEvent::Kind::deleted)
        return;
    // A move counts where the item is now: editors save by writing a temporary file and
    // renaming it over the real one, and it is the real one that must go up.
    const QString path = absNormLocal(event.path);
    if (!isUnderOrEqualRoot(path, *m_autoUploadLocalRoot) || isAutoUploadIgnored(path))
        return;
    // Folders are never uploaded on their own. A file, or nothing any more, goes on: what
    // is there when the quiet time ends decides.
    if (QFileInfo(path).isDir())
        return;
    debounceAutoUpload(path);
}

void SftpAutoUpload::debounceAutoUpload(const QString& localPath) {
    // Every event stores a new id for its path, and only the timer holding the newest id acts.
    // Example with debounce 1000: events at 0 and 300 ms; the first timer fires at 1000, finds id
    // 2 rather than 1 and returns; the second fires at 1300.
    const quint64 wait = ++m_lastWaitId;
    m_autoUploadTimers.insert(localPath, wait);
    waitQuietTime(localPath, wait, m_debounceMs);
}

void SftpAutoUpload::waitQuietTime(const QString& localPath, quint64 wait, int ms) {
    m_clock->callAfter(ms, this, [this, localPath, wait] {
        // The wait is stale: either a newer event replaced it, or cancelTimers removed it.
        if (m_autoUploadTimers.value(localPath) != wait)
            return;
        // The watch reports a save when the file is closed, so a file that a program keeps
        // writing for longer than the quiet time has no events meanwhile; its time of last
        // change shows it is still busy. Uploading it now would send part of it, and its
        // final save could then be dropped while that upload still runs.
        const QDateTime lastChange = QFileInfo(localPath).lastModified();
        // An invalid time, such as for a file that has gone, gives -1 and falls through to the
        // upload, where the isFile check drops it.
        const qint64 quietFor = lastChange.isValid() ? lastChange.msecsTo(m_clock->now()) : -1;
        if (quietFor >= 0 && quietFor < m_debounceMs) {
            // It keeps the same id and waits out only the rest. Example: debounce 1000 and a
            // change 400 ms ago means 600 ms more.
            waitQuietTime(localPath, wait, static_cast<int>(m_debounceMs - quietFor));
            return;
        }
        m_autoUploadTimers.remove(localPath);
        runAutoUploadForPath(localPath);
    });
}

QFuture<void> SftpAutoUpload::runAutoUploadForPath(const QString& localPath) {
    // Everything is checked again, because the state may have changed during the wait and callers
    // can reach this directly.
    if (!m_autoUploadEnabled || !m_autoUploadLocalRoot ||
        !isUnderOrEqualRoot(localPath, *m_autoUploadLocalRoot) || isAutoUploadIgnored(localPath))
        return readyFuture();
    if (!QFileInfo(localPath).isFile())
        return readyFuture(); // removed, moved away, or a folder now
    const std::optional<QString> remotePath = mapScopedLocalToRemote(localPath);
    if (!remotePath)
        return readyFuture();
    if (m_autoUploadInFlight.contains(localPath)) {
        // The running upload may have read the file before this change: once more after it.
        std::shared_ptr<QPromise<void>>& again = m_uploadAgain[localPath];
        if (!again) {
            again = std::make_shared<QPromise<void>>();
            again->start();
        }
        return again->future();
    }

    const quint64 uploadId = ++m_lastUploadId;
    m_autoUploadInFlight.insert(localPath, uploadId);
    // The generation is captured so the continuation can tell whether a turn-off came in between.
    const quint64 generation = m_enableGeneration;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    auto finish = [this, localPath, uploadId, done] {
        // The in-flight entry is removed only if it still holds this upload's id, since disable
        // clears the map and a newer upload may then have taken the path.
        const bool current = m_autoUploadInFlight.value(localPath) == uploadId;
        if (current)
            m_autoUploadInFlight.remove(localPath);
        done->finish();
        if (current)
            finishUploadAgain(localPath, true);
    };
    // The continuation runs whatever the folder creation returned, so folder errors do not block
    // the upload.
    whenFinished(this, ensureRemoteDirsAlong(posixDirname(*remotePath)),
                 [this, localPath, remotePath, generation, finish](const QFuture<void>&) {
                     // Turned off (or off and on again) while the folders were made.
                     if (!m_autoUploadEnabled || generation != m_enableGeneration || !m_uploadFile) {
                         finish();
                         return;
                     }
                     const QString name = localBaseName(localPath, hostPathStyle());
                     const QFuture<void> uploaded =
                         guardedCall([&] { return m_uploadFile(localPath, *remotePath, name); });
                     whenFinished(this, uploaded, [finish](const QFuture<void>&) { finish(); });
                 });
    return done->future();
}

void SftpAutoUpload::finishUploadAgain(const QString& localPath, bool runIt) {
    // take() removes the entry, so each follow-up runs at most once.
    const std::shared_ptr<QPromise<void>> again = m_uploadAgain.take(localPath);
    if (!again)
        return;
    // When the run is not wanted, as on disable, waiters are released without any upload.
    if (!runIt) {
        again->finish();
        return;
    }
    // The follow-up goes through all the checks again, and its promise finishes when that run's
    // future does.
    whenFinished(this, runAutoUploadForPath(localPath), [again](const QFuture<void>&) { again->finish(); });
}

std::optional<QString> SftpAutoUpload::mapScopedLocalToRemote(const QString& localPath) const {
    return corvane::mapScopedLocalToRemote(localPath, m_autoUploadLocalRoot, m_autoUploadRemoteRoot,
                                           currentFolder(), hostPathStyle());
}

QFuture<void> SftpAutoUpload::ensureRemoteDirsAlong(const QString& remoteFolder) {
    // Example: "/srv/app/logs" gives the levels "/srv", "/srv/app" and "/srv/app/logs"; "/" gives
    // none and an already finished future.
    const QStringList pieces = remoteFolder.split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return readyFuture();
    auto chain = std::make_shared<RemoteDirChain>();
    QString level;
    for (const QString& piece : pieces) {
        level += u'/' + piece;
        chain->levels.append(level);
    }
    chain->done.start();
    QFuture<void> future = chain->done.future();
    // Levels are made strictly in order, each one only after the previous mkdir has answered.
    createNextRemoteDir(chain);
    return future;
}

void SftpAutoUpload::createNextRemoteDir(const std::shared_ptr<RemoteDirChain>& chain) {
    if (chain->next >= chain->levels.size()) {
        chain->done.finish();
        return;
    }
    const QString folder = chain->levels[chain->next++];
    const QFuture<void> made = guardedCall([&] { return m_remote.mkdir(folder); });
    // Whatever the answer, the next level is tried.
    whenFinished(this, made, [this, chain](const QFuture<void>&) { createNextRemoteDir(chain); });
}

void SftpAutoUpload::disableAutoUpload() {
    stopWatch();
    cancelTimers();
    // Uploads still running find no matching id when they finish, so they leave the map alone.
    m_autoUploadInFlight.clear();
    // keys() is a copy taken first, because finishUploadAgain removes entries while the loop runs.
    for (const QString& path : m_uploadAgain.keys())
        finishUploadAgain(path, false);
    m_autoUploadEnabled = false;
    m_autoUploadLocalRoot.reset();
    m_autoUploadRemoteRoot.reset();
    emit changed();
}

void SftpAutoUpload::maybeDisableAutoUploadAfterLocalNav() {
    if (!m_autoUploadEnabled || !m_autoUploadLocalRoot || !m_browser)
        return;
    // Moving into a subfolder keeps it on; moving anywhere outside the root tree turns it off.
    if (!isUnderOrEqualRoot(absNormLocal(m_browser->localPath()), absNormLocal(*m_autoUploadLocalRoot)))
        disableAutoUpload();
}

void SftpAutoUpload::stopWatch() {
    if (!m_autoUploadWatch)
        return;
    disconnect(m_autoUploadWatch, nullptr, this, nullptr);
    m_autoUploadWatch->stop();
    // Later, not now: this may run inside one of the watch's own signals.
    m_autoUploadWatch->deleteLater();
    m_autoUploadWatch = nullptr;
}

void SftpAutoUpload::cancelTimers() {
    m_autoUploadTimers.clear(); // their timers find no wait when they run out
}

} // namespace corvane
