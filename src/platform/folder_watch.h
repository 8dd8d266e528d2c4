#pragma once
// A recursive watch of a folder tree: every item created, changed, removed or moved
// anywhere below the root arrives as one event with its absolute path.
//
// On Linux it runs on inotify: every folder of the tree has a watch, read through a
// socket notifier on the event loop (nothing polls). A folder that appears later (made,
// or moved in from outside) is watched at once and scanned, and the files already in it
// are reported as created, so files written before its watch existed are not missed; a
// file may therefore be reported twice, never not at all. A saved file is reported when
// the writer closes it, once per save, not once per write. Moves within the tree pair
// their two halves into one moved event; an item moved in from outside counts as created
// at its new place and one moved out as deleted at its old place.
//
// start() takes the whole tree in before it returns; startInBackground() checks the root and
// returns at once, walks the tree on a pool thread and emits ready() once every folder is
// watched (on Linux; the portable watch walks before it returns and reports ready() later
// on the event loop). Changes in folders the walk has reached are reported after ready().
//
// Elsewhere the same interface runs over QFileSystemWatcher on every folder of the tree;
// it compares folder listings, so it reports creations and deletions, modifications only
// where the system tells the folder about them, and moves as a deletion and a creation.
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace corvane {

struct FolderWatchEvent {
    enum class Kind { created, modified, deleted, moved };

    Kind kind = Kind::created;
    // The item's absolute path; for a move, where it is now.
    QString path;
    // For a move, where it was before; empty otherwise.
    QString fromPath;
    // Whether the item is a folder, as the system reported it.
    bool isFolder = false;

    bool operator==(const FolderWatchEvent&) const = default;
};

class FolderWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~FolderWatch() override = default;

    // Starts watching the tree under `root` (made absolute and clean). False when it cannot,
    // with the reason in errorString(). Starting again restarts on the new root.
    virtual bool start(const QString& root) = 0;
    // Like start(), but the tree is taken in without blocking the caller: false at once when
    // the root cannot be watched; otherwise ready() or error() follows.
    virtual bool startInBackground(const QString& root);
    // Whether the whole tree is watched (after start(), or after ready()).
    bool isReady() const { return isRunning() && m_ready; }
    // Stops watching; no signal is emitted afterwards. Safe to call from a slot of this
    // object's own signals.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    const QString& root() const { return m_root; }
    // Why start() failed, or the text of the last error().
    const QString& errorString() const { return m_errorString; }

signals:
    void event(const corvane::FolderWatchEvent& event);
    // startInBackground() has taken in the whole tree.
    void ready();
    // The watch cannot go on (the kernel dropped events, the root was removed or moved away,
    // …). It has stopped by the time this is emitted.
    void error(const QString& message);

protected:
    // Emits the events of one look at the system in order, then `fatal` as error() after
    // stopping. Stops early when a slot stops or restarts the watch, which stop() marks
    // by counting up m_generation.
    void deliver(const QList<FolderWatchEvent>& events, const std::optional<QString>& fatal);
    // Takes `root` (absolute, clean) as the root to watch; false with the reason in
    // errorString() when it is not an existing folder.
    bool takeRoot(const QString& root);

    // Marks the tree as taken in and emits ready().
    void becomeReady();

    QString m_root;
    QString m_errorString;
    bool m_ready = false;
    quint64 m_generation = 0;
};

// The watch of the system the program runs on.
std::unique_ptr<FolderWatch> createFolderWatch(QObject* parent = nullptr);

} // namespace corvane
