#include "platform/folder_watch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <optional>

// CORVANE_FOLDER_WATCH_QT builds the portable watch on Linux too, to compile and try it.
#if defined(Q_OS_LINUX) && !defined(CORVANE_FOLDER_WATCH_QT)
#define CORVANE_FOLDER_WATCH_INOTIFY 1
#include <QSocketNotifier>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/inotify.h>
#include <unistd.h>
#else
#include <QDateTime>
#include <QFileSystemWatcher>
#endif

namespace corvane {

namespace {

QString cleanAbsolute(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString joinPath(const QString& folder, const QString& name) {
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Whether `path` is `folder` or lies below it.
bool isSameOrBelow(const QString& path, const QString& folder) {
    if (path == folder)
        return true;
    return path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

// The direct items of a folder, hidden ones included; a link is never taken for a folder,
// so a link to a folder above cannot make the walk go round in circles.
struct FolderItem {
    QString path;
    bool isFolder = false;
};
QList<FolderItem> folderItems(const QString& folder) {
    QList<FolderItem> out;
    const QFileInfoList infos =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : infos)
        out.append({joinPath(folder, info.fileName()), info.isDir() && !info.isSymLink()});
    return out;
}

FolderWatchEvent makeEvent(FolderWatchEvent::Kind kind, const QString& path, bool isFolder,
                           const QString& fromPath = {}) {
    FolderWatchEvent e;
    e.kind = kind;
    e.path = path;
    e.fromPath = fromPath;
    e.isFolder = isFolder;
    return e;
}

// What one look at the system produced: events in order, then possibly an error that ends
// the watch. Delivered only once the look is complete, so a slot that stops the watch
// never runs in the middle of its bookkeeping.
struct Batch {
    QList<FolderWatchEvent> events;
    std::optional<QString> fatal;
};

} // namespace

void FolderWatch::deliver(const QList<FolderWatchEvent>& events, const std::optional<QString>& fatal) {
    const quint64 generation = m_generation;
    const QPointer<FolderWatch> self(this);
    for (const FolderWatchEvent& e : events) {
        emit event(e);
        if (!self || m_generation != generation)
            return; // stopped (or restarted) by a slot
    }
    if (fatal) {
        stop();
        m_errorString = *fatal;
        emit error(*fatal);
    }
}

bool FolderWatch::startInBackground(const QString& root) {
    if (!start(root))
        return false;
    // Taken in already; ready() follows on the event loop, as it does after a walk.
    m_ready = false;
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation && isRunning())
            becomeReady();
    });
    return true;
}

void FolderWatch::becomeReady() {
    m_ready = true;
    emit ready();
}

bool FolderWatch::takeRoot(const QString& root) {
    m_root = cleanAbsolute(root);
    m_errorString.clear();
    const QFileInfo info(m_root);
    if (!info.exists())
        m_errorString = QStringLiteral("Folder does not exist: ") + m_root;
    else if (!info.isDir())
        m_errorString = QStringLiteral("Not a folder: ") + m_root;
    return m_errorString.isEmpty();
}

#ifdef CORVANE_FOLDER_WATCH_INOTIFY

namespace {

// Close-write rather than modify: one event per save instead of one per write() call.
// Attribute changes are left out; they do not change what a file holds.
// A program that keeps a file open and writes for a long time is therefore only reported
// when it closes the file (users of the watch look at the file's time for that).
// Links are not followed below the root; the root itself may be a link to a folder.
constexpr quint32 kRootMask = IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr quint32 kFolderMask = kRootMask | IN_DONT_FOLLOW;

QString systemText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

QString addWatchErrorText(int err, const QString& folder) {
    if (err == ENOSPC)
        return QStringLiteral(
            "The system's limit of watched folders is reached (fs.inotify.max_user_watches)");
    return QStringLiteral("Cannot watch ") + folder + QStringLiteral(": ") + systemText(err);
}

using WatchedFolders = QList<std::pair<int, QString>>; // watch descriptor, folder

// Watches `top` and every folder below it on the inotify instance `fd`, adding each to
// `found`. With `report`, everything found is added to the batch as created (a folder that
// has just appeared may already hold files). False when the system's limits stop it, with
// the reason in the batch. Stops early, returning true, once `cancelled` is set.
bool walkTree(int fd, const QString& root, const QString& top, bool report, Batch& batch,
              WatchedFolders& found, const std::atomic<bool>* cancelled = nullptr) {
    QList<QString> folders{top};
    while (!folders.isEmpty()) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return true;
        const QString folder = folders.takeLast();
        const int wd = inotify_add_watch(fd, QFile::encodeName(folder).constData(),
                                         folder == root ? kRootMask : kFolderMask);
        if (wd < 0) {
            const int err = errno;
            // The root must be watched; a folder below it that vanished or cannot be
            // read is passed over, but running out of watches is the end.
            if (folder == root || err == ENOSPC || err == ENOMEM) {
                batch.fatal = addWatchErrorText(err, folder);
                return false;
            }
            continue;
        }
        found.append({wd, folder});
        for (const FolderItem& item : folderItems(folder)) {
            if (report)
                batch.events.append(makeEvent(FolderWatchEvent::Kind::created, item.path, item.isFolder));
            if (item.isFolder)
                folders.append(item.path);
        }
    }
    return true;
}

// A walk of the tree on a pool thread. It works on its own copy of the inotify descriptor,
// so closing the watch's descriptor meanwhile cannot make it touch another file. `owner`
// is cleared (under the mutex) when the watch stops or goes; the result is posted to it
// only while it is set.
struct BackgroundWalk {
    std::mutex mutex;
    class InotifyFolderWatch* owner = nullptr;
    std::atomic<bool> cancelled{false};
    int fd = -1;
};

class InotifyFolderWatch final : public FolderWatch {
public:
    using FolderWatch::FolderWatch;
    ~InotifyFolderWatch() override { stop(); }

    bool start(const QString& root) override {
        stop();
        if (!takeRoot(root))
            return false;
        if (!openInstance())
            return false;
        Batch ignored;
        if (!watchTree(m_root, false, ignored)) {
            const QString reason = ignored.fatal.value_or(QString());
            stop();
            return fail(reason);
        }
        m_rootWd = m_wdOf.value(m_root, -1);
        listen();
        m_ready = true;
        return true;
    }

    bool startInBackground(const QString& root) override {
        stop();
        if (!takeRoot(root) || !openInstance())
            return false;
        // The root now, so that a root that cannot be watched fails here.
        const int wd = inotify_add_watch(m_fd, QFile::encodeName(m_root).constData(), kRootMask);
        if (wd < 0) {
            const QString reason = addWatchErrorText(errno, m_root);
            stop();
            return fail(reason);
        }
        remember(wd, m_root);
        m_rootWd = wd;
        auto walk = std::make_shared<BackgroundWalk>();
        walk->fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        if (walk->fd < 0) {
            const QString reason = QStringLiteral("Cannot start watching folders: ") + systemText(errno);
            stop();
            return fail(reason);
        }
        walk->owner = this;
        m_walk = walk;
        QThreadPool::globalInstance()->start([walk, root = m_root] {
            Batch batch;
            auto found = std::make_shared<WatchedFolders>();
            walkTree(walk->fd, root, root, false, batch, *found, &walk->cancelled);
            ::close(walk->fd);
            const std::optional<QString> fatal = batch.fatal;
            const std::lock_guard<std::mutex> lock(walk->mutex);
            if (InotifyFolderWatch* owner = walk->owner)
                QMetaObject::invokeMethod(
                    owner, [owner, walk, found, fatal] { owner->walked(walk, *found, fatal); },
                    Qt::QueuedConnection);
        });
        return true;
    }

    void stop() override {
        ++m_generation;
        m_ready = false;
        if (m_walk) {
            const std::lock_guard<std::mutex> lock(m_walk->mutex);
            m_walk->owner = nullptr;
            m_walk->cancelled = true;
        }
        m_walk.reset();
        if (m_notifier) {
            m_notifier->setEnabled(false);
            m_notifier->deleteLater();
            m_notifier = nullptr;
        }
        if (m_fd >= 0)
            ::close(m_fd); // drops every watch with it
        m_fd = -1;
        m_rootWd = -1;
        m_pathOf.clear();
        m_wdOf.clear();
        m_pendingMove.reset();
    }

    bool isRunning() const override { return m_fd >= 0; }

private:
    // The first half of a move, waiting for its second half with the same cookie.
    struct PendingMove {
        quint32 cookie = 0;
        QString path;
        bool isFolder = false;
    };

    bool fail(const QString& reason) {
        m_errorString = reason;
        return false;
    }

    bool openInstance() {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            return true;
        const int err = errno;
        if (err == EMFILE)
            return fail(QStringLiteral("The system's limit of folder watchers is reached "
                                       "(fs.inotify.max_user_instances)"));
        return fail(QStringLiteral("Cannot start watching folders: ") + systemText(err));
    }

    // Reads the events from now on.
    void listen() {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
    }

    // The end of a background walk: its folders are known from now on, and the changes the
    // kernel kept for them meanwhile are read.
    void walked(const std::shared_ptr<BackgroundWalk>& walk, const WatchedFolders& found,
                const std::optional<QString>& fatal) {
        if (walk != m_walk)
            return;
        m_walk.reset();
        if (fatal) {
            deliver({}, fatal);
            return;
        }
        for (const auto& [wd, folder] : found)
            remember(wd, folder);
        listen();
        becomeReady();
    }

    // Watches `top` and every folder below it now (see walkTree).
    bool watchTree(const QString& top, bool report, Batch& batch) {
        WatchedFolders found;
        const bool complete = walkTree(m_fd, m_root, top, report, batch, found);
        for (const auto& [wd, folder] : found)
            remember(wd, folder);
        return complete;
    }

    void remember(int wd, const QString& folder) {
        // The same folder seen again (for example after a rename) keeps its descriptor.
        const auto old = m_pathOf.constFind(wd);
        if (old != m_pathOf.constEnd() && m_wdOf.value(*old) == wd)
            m_wdOf.remove(*old);
        m_pathOf.insert(wd, folder);
        m_wdOf.insert(folder, wd);
    }

    void forget(int wd) {
        const auto it = m_pathOf.constFind(wd);
        if (it == m_pathOf.constEnd())
            return;
        if (m_wdOf.value(*it) == wd)
            m_wdOf.remove(*it);
        m_pathOf.erase(it);
    }

    // A folder that left the tree: its watches go, so nothing inside it is reported under
    // its old place.
    void unwatchTree(const QString& folder) {
        QList<int> gone;
        for (auto it = m_pathOf.cbegin(); it != m_pathOf.cend(); ++it)
            if (isSameOrBelow(it.value(), folder))
                gone.append(it.key());
        for (int wd : gone) {
            inotify_rm_watch(m_fd, wd);
            forget(wd);
        }
    }

    // A folder moved within the tree keeps its watches; only their paths change.
    void renameTree(const QString& from, const QString& to) {
        QList<std::pair<int, QString>> moved;
        for (auto it = m_pathOf.cbegin(); it != m_pathOf.cend(); ++it)
            if (isSameOrBelow(it.value(), from))
                moved.append({it.key(), to + it.value().mid(from.size())});
        for (const auto& [wd, path] : moved)
            remember(wd, path);
    }

    void flushPendingMove(Batch& batch) {
        if (!m_pendingMove)
            return;
        const PendingMove move = *m_pendingMove;
        m_pendingMove.reset();
        batch.events.append(makeEvent(FolderWatchEvent::Kind::deleted, move.path, move.isFolder));
        if (move.isFolder)
            unwatchTree(move.path);
    }

    void readEvents() {
        Batch batch;
        alignas(inotify_event) char buffer[64 * 1024];
        bool drained = false;
        // A bounded number of reads per wake-up; the notifier fires again for the rest.
        for (int round = 0; round < 16 && !batch.fatal; ++round) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    drained = true;
                else
                    batch.fatal = QStringLiteral("Reading folder changes failed: ") + systemText(errno);
                break;
            }
            for (ssize_t offset = 0; offset < n && !batch.fatal;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + offset);
                handle(*ev, batch);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        // The kernel queues both halves of a rename together, so a first half still alone
        // once the queue is empty moved out of the tree.
        if (drained)
            flushPendingMove(batch);
        deliver(batch.events, batch.fatal);
    }

    void handle(const inotify_event& ev, Batch& batch) {
        if (ev.mask & IN_Q_OVERFLOW) {
            batch.fatal = QStringLiteral("Too many changes at once: the system dropped some of them "
                                         "(event queue overflow)");
            return;
        }
        const auto found = m_pathOf.constFind(ev.wd);
        if (found == m_pathOf.constEnd())
            return; // a watch already dropped
        const QString folder = *found;

        if (ev.wd == m_rootWd && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
            if (ev.mask & IN_DELETE_SELF)
                batch.fatal = QStringLiteral("The watched folder was removed: ") + m_root;
            else if (ev.mask & IN_MOVE_SELF)
                batch.fatal = QStringLiteral("The watched folder was moved or renamed: ") + m_root;
            else if (ev.mask & IN_UNMOUNT)
                batch.fatal = QStringLiteral("The watched folder's file system was unmounted: ") + m_root;
            else
                batch.fatal = QStringLiteral("The watched folder can no longer be watched: ") + m_root;
            return;
        }
        if (ev.mask & IN_IGNORED) {
            forget(ev.wd);
            return;
        }
        // A folder below the root that is removed or moved is reported by its parent.
        if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
            return;
        if (ev.len == 0)
            return;

        const QString path = joinPath(folder, QFile::decodeName(ev.name));
        const bool isFolder = ev.mask & IN_ISDIR;
        const bool completesMove =
            (ev.mask & IN_MOVED_TO) && m_pendingMove && m_pendingMove->cookie == ev.cookie;
        if (!completesMove)
            flushPendingMove(batch);

        if (ev.mask & IN_CREATE) {
            batch.events.append(makeEvent(FolderWatchEvent::Kind::created, path, isFolder));
            if (isFolder)
                watchTree(path, true, batch);
        } else if (ev.mask & IN_CLOSE_WRITE) {
            batch.events.append(makeEvent(FolderWatchEvent::Kind::modified, path, false));
        } else if (ev.mask & IN_DELETE) {
            batch.events.append(makeEvent(FolderWatchEvent::Kind::deleted, path, isFolder));
        } else if (ev.mask & IN_MOVED_FROM) {
            m_pendingMove = PendingMove{ev.cookie, path, isFolder};
        } else if (ev.mask & IN_MOVED_TO) {
            if (completesMove) {
                const QString from = m_pendingMove->path;
                m_pendingMove.reset();
                batch.events.append(makeEvent(FolderWatchEvent::Kind::moved, path, isFolder, from));
                if (isFolder) {
                    if (m_wdOf.contains(from))
                        renameTree(from, path);
                    else
                        watchTree(path, true, batch);
                }
            } else {
                // Moved in from outside: new to this tree.
                batch.events.append(makeEvent(FolderWatchEvent::Kind::created, path, isFolder));
                if (isFolder)
                    watchTree(path, true, batch);
            }
        }
    }

    int m_fd = -1;
    int m_rootWd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QHash<int, QString> m_pathOf; // watch descriptor → folder path
    QHash<QString, int> m_wdOf;   // folder path → watch descriptor
    std::optional<PendingMove> m_pendingMove;
    std::shared_ptr<BackgroundWalk> m_walk; // while a background walk runs
};

} // namespace

std::unique_ptr<FolderWatch> createFolderWatch(QObject* parent) {
    return std::make_unique<InotifyFolderWatch>(parent);
}

#else // QFileSystemWatcher on every folder of the tree

namespace {

class PortableFolderWatch final : public FolderWatch {
public:
    using FolderWatch::FolderWatch;
    ~PortableFolderWatch() override { stop(); }

    bool start(const QString& root) override {
        stop();
        if (!takeRoot(root))
            return false;
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this,
                [this](const QString& folder) { folderChanged(folder); });
        Batch ignored;
        watchTree(m_root, false, ignored);
        if (!m_snapshots.contains(m_root)) {
            stop();
            m_errorString = QStringLiteral("Cannot watch ") + m_root;
            return false;
        }
        m_ready = true;
        return true;
    }

    void stop() override {
        ++m_generation;
        m_ready = false;
        if (m_watcher) {
            m_watcher->disconnect(this);
            m_watcher->deleteLater();
            m_watcher = nullptr;
        }
        m_snapshots.clear();
    }

    bool isRunning() const override { return m_watcher != nullptr; }

private:
    struct ItemState {
        bool isFolder = false;
        qint64 size = 0;
        QDateTime modified;
    };
    using Snapshot = QHash<QString, ItemState>; // path → state

    static Snapshot snapshotOf(const QString& folder) {
        Snapshot out;
        for (const FolderItem& item : folderItems(folder)) {
            const QFileInfo info(item.path);
            out.insert(item.path, {item.isFolder, info.size(), info.lastModified()});
        }
        return out;
    }

    void watchTree(const QString& top, bool report, Batch& batch) {
        QList<QString> folders{top};
        while (!folders.isEmpty()) {
            const QString folder = folders.takeLast();
            if (!m_watcher->addPath(folder) && !m_watcher->directories().contains(folder))
                continue;
            const Snapshot snapshot = snapshotOf(folder);
            m_snapshots.insert(folder, snapshot);
            for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
                if (report)
                    batch.events.append(makeEvent(FolderWatchEvent::Kind::created, it.key(), it->isFolder));
                if (it->isFolder)
                    folders.append(it.key());
            }
        }
    }

    void unwatchTree(const QString& folder) {
        for (auto it = m_snapshots.begin(); it != m_snapshots.end();) {
            if (isSameOrBelow(it.key(), folder)) {
                m_watcher->removePath(it.key());
                it = m_snapshots.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Compares the folder with what it held before.
    void folderChanged(const QString& folder) {
        Batch batch;
        if (folder == m_root && !QFileInfo(m_root).isDir()) {
            batch.fatal = QStringLiteral("The watched folder was removed or moved: ") + m_root;
            deliver(batch.events, batch.fatal);
            return;
        }
        if (!m_snapshots.contains(folder))
            return;
        const Snapshot before = m_snapshots.value(folder);
        const Snapshot now = snapshotOf(folder);
        m_snapshots.insert(folder, now);
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (now.contains(it.key()))
                continue;
            batch.events.append(makeEvent(FolderWatchEvent::Kind::deleted, it.key(), it->isFolder));
            if (it->isFolder)
                unwatchTree(it.key());
        }
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            const auto old = before.constFind(it.key());
            if (old == before.cend()) {
                batch.events.append(makeEvent(FolderWatchEvent::Kind::created, it.key(), it->isFolder));
                if (it->isFolder)
                    watchTree(it.key(), true, batch);
            } else if (!it->isFolder && (old->size != it->size || old->modified != it->modified)) {
                batch.events.append(makeEvent(FolderWatchEvent::Kind::modified, it.key(), false));
            }
        }
        deliver(batch.events, batch.fatal);
    }

    QFileSystemWatcher* m_watcher = nullptr;
    QHash<QString, Snapshot> m_snapshots; // watched folder → its items
};

} // namespace

std::unique_ptr<FolderWatch> createFolderWatch(QObject* parent) {
    return std::make_unique<PortableFolderWatch>(parent);
}

#endif

} // namespace corvane
