#pragma once
// File operations of the SFTP browser on either pane, without widgets: new folder, rename,
// recursive delete (counted first, for the question), permissions and properties with a
// folder's total size. Results come back as texts fit to show: errors name the item and
// carry the server's (or the system's) words.
//
// Server trees are walked with several listings in flight and removals are sent many at a
// time; local work runs on a worker thread. Results arrive on the UI thread, and only while
// the SftpFileOperations object lives.
#include "files/sftp_browser_state.h"
#include "files/sftp_remote.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// Why a name typed for a rename or a new folder cannot be used, or empty when it can: empty,
// ".", "..", a "/" or NUL anywhere, and for the local side also "\".
QString sftpNameProblem(const QString& name, bool local);

// One item an operation acts on: its full path (remote: "/"-separated; local: the host's
// form) and what it is, not following a link.
struct SftpItem {
    QString path;
    QString name;
    bool isDirectory = false;
    bool isLink = false;
    QString longName; // remote: the server's listing line, for owner and group names
};

// The item of a row: a server entry in `folder`, or a local entry (a link is looked at).
SftpItem sftpItemOf(const RemoteEntry& entry, const QString& folder);
SftpItem sftpItemOf(const LocalEntry& entry);

// What a delete will remove, found before asking.
struct SftpDeletePlan {
    bool local = false;
    QList<SftpItem> chosen;
    QStringList files;          // files and links, anywhere in the trees
    QStringList folders;        // the folders, each after everything inside it
    QStringList filesInFolders; // of `files`, those inside a chosen folder
    // Folders that could not be listed: (path, reason). Their contents stay.
    QList<std::pair<QString, QString>> unlisted;

    int chosenFolders() const;
    qsizetype itemCount() const { return files.size() + folders.size(); }
};

// "Delete “a.txt”?", "Delete 3 items?", "Delete “cache” with 1,204 files?",
// "Delete 3 items, including 2 folders with 1,204 files?".
QString sftpDeleteQuestion(const SftpDeletePlan& plan);

// The outcome of an operation: what was done, what failed and why, and the text to show.
struct SftpOpReport {
    QStringList done;
    QList<std::pair<QString, QString>> failed; // (path, reason)
    QString text;

    bool ok() const { return failed.isEmpty(); }
};

// The attributes shown by Properties.
struct SftpItemProperties {
    QString path;
    QString kind; // "Folder", "File", "Link"
    std::optional<quint64> size;
    std::optional<QDateTime> modified;
    QString owner;
    QString group;
    std::optional<quint32> mode; // permission bits (07777)
};

// A folder's total, counted on request.
struct SftpFolderSize {
    quint64 bytes = 0;
    qint64 files = 0;
    qint64 folders = 0;
    qint64 unreadable = 0; // folders that could not be listed
};

// "rwxr-xr-x" for the nine permission bits of `mode`.
QString sftpModeText(quint32 mode);
// "755" (or "4755" with any of the upper bits set).
QString sftpOctalText(quint32 mode);
// "rwxr-xr-x (755)".
QString sftpModeLabel(quint32 mode);
// "12.3 MB in 1,204 files and 17 folders".
QString sftpFolderSizeText(const SftpFolderSize& size);

// The permissions dialog's state: the octal field and nine boxes kept in step.
class SftpPermissionsForm {
public:
    enum Who { owner = 0, group = 1, others = 2 };
    enum What { read = 0, write = 1, execute = 2 };

    explicit SftpPermissionsForm(quint32 mode = 0644) : m_mode(mode & 07777) {}

    quint32 mode() const { return m_mode; }
    QString octal() const { return sftpOctalText(m_mode); }
    // Takes "644", "0644", "4755": true when it was 1 to 4 octal digits (and applied).
    bool setOctal(const QString& text);
    bool bit(Who who, What what) const;
    void setBit(Who who, What what, bool on);

private:
    static quint32 mask(Who who, What what) { return 0400u >> (3 * who + what); }
    quint32 m_mode;
};

class SftpFileOperations : public QObject {
    Q_OBJECT
public:
    // Listings kept in flight while walking a server tree, and other requests at once.
    static constexpr int kListingsInFlight = 8;
    static constexpr int kRequestsInFlight = 32;

    // `remote` is not owned and must outlive this object.
    explicit SftpFileOperations(RemoteFileSystem& remote, QObject* parent = nullptr);

    // A new folder `name` in `folder`.
    QFuture<SftpOpReport> makeFolder(bool local, const QString& folder, const QString& name);
    // Renames `item` to `newName` in the same folder; fails when something has that name.
    QFuture<SftpOpReport> rename(bool local, const SftpItem& item, const QString& newName);
    // Walks the chosen items' trees (links are never followed) for the question.
    QFuture<SftpDeletePlan> planDelete(bool local, const QList<SftpItem>& items);
    // Removes what the plan found: files and links first, then each folder once everything
    // inside it is gone. A folder whose contents could not all be removed stays.
    QFuture<SftpOpReport> runDelete(const SftpDeletePlan& plan);
    // Sets the permission bits (07777) of `item`.
    QFuture<SftpOpReport> setPermissions(bool local, const SftpItem& item, quint32 mode);
    // The item's own attributes (a link's, not its target's).
    QFuture<SftpItemProperties> properties(bool local, const SftpItem& item);
    // The total size of the folder's tree; future.cancel() stops the count.
    QFuture<SftpFolderSize> folderSize(bool local, const QString& folder);

private:
    struct Walk;
    void pumpWalk(const std::shared_ptr<Walk>& walk);
    QFuture<SftpOpReport> remoteStep(QFuture<void> step, const QString& path, const QString& failVerb,
                                     const QString& doneText);

    RemoteFileSystem& m_remote;
};

} // namespace corvane
