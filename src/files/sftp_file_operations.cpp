/*
 * Carries out the SFTP browser's file operations on either the local disk or the server: create
 * folder, rename, delete, permissions, properties and folder size. Each operation returns a
 * QFuture. Local work runs as plain functions on QtConcurrent worker threads. Remote work goes
 * through RemoteFileSystem, with continuations attached to this object via whenFinished. Deleting
 * takes two calls in order: planDelete walks the chosen trees into an SftpDeletePlan whose folders
 * are sorted deepest first, and runDelete then looks again at every folder before removing files
 * and then folders. Each path's outcome is collected in an SftpOpReport. Remote listings and
 * requests run at most kListingsInFlight or kRequestsInFlight at a time.
 */
#include "files/sftp_file_operations.h"

#include "files/sftp_async.h"
#include "files/sftp_format.h"
#include "files/sftp_paths.h"
#include "files/sftp_transfer_state.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Uses the English locale so digit grouping does not depend on the user's settings; 1234567
// becomes "1,234,567".
QString count(qint64 n) {
    return QLocale(QLocale::English).toString(n);
}

// The singular is used only for exactly 1, so 0 gives "0 items".
QString counted(qint64 n, const char* one, const char* many) {
    return count(n) + u' ' + QString::fromLatin1(n == 1 ? one : many);
}

QString quoted(const QString& name) {
    return QStringLiteral("“") + name + QStringLiteral("”");
}

QString systemReason(const std::error_code& ec) {
    return QString::fromLocal8Bit(ec.message().c_str());
}

// For example, ("rename", "/a/b", "denied") gives "Could not rename /a/b: denied".
QString failedText(const QString& verb, const QString& path, const QString& reason) {
    return QStringLiteral("Could not ") + verb + u' ' + path + QStringLiteral(": ") + reason;
}

SftpOpReport success(const QString& path, const QString& text) {
    SftpOpReport report;
    report.done << path;
    report.text = text;
    return report;
}

SftpOpReport failure(const QString& verb, const QString& path, const QString& reason) {
    SftpOpReport report;
    report.failed.append({path, reason});
    report.text = failedText(verb, path, reason);
    return report;
}

// A call that throws before it returns a future becomes a failed future instead. Callers then
// handle every failure through the future alone.
template <typename T> QFuture<T> guarded(const std::function<QFuture<T>()>& call) {
    try {
        return call();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<T>(std::current_exception());
    }
}

// Children come before their folder: a path inside a folder is longer than the folder's.
void deepestFirst(QStringList& folders) {
    // The sort is stable, so paths of equal length keep the order they were found in. For example,
    // "/a", "/a/b/c", "/a/bb" sorts to "/a/b/c", "/a/bb", "/a".
    std::stable_sort(folders.begin(), folders.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

// The character right after the folder must be a separator. So "/a/b/c" is inside "/a/b", but
// "/a/bc" is not, and neither is "/a/b" itself.
bool isInside(const QString& path, const QString& folder, QChar separator) {
    return path.size() > folder.size() && path.startsWith(folder) &&
           (folder.endsWith(separator) || path.at(folder.size()) == separator);
}

const QString kInsideRemained = QStringLiteral("something inside it could not be deleted");

// The counts cover every path touched, not only the chosen items. For example, 4 done and 2 failed
// gives "Deleted 4 of 6 items; 2 not deleted. Could not delete X: reason (and 1 more)."
QString deleteReportText(const SftpDeletePlan& plan, const SftpOpReport& report) {
    if (report.failed.isEmpty()) {
        if (plan.chosen.size() == 1)
            return QStringLiteral("Deleted ") + quoted(plan.chosen.front().name) + u'.';
        return QStringLiteral("Deleted ") + counted(plan.chosen.size(), "item", "items") + u'.';
    }
    const auto& [path, reason] = report.failed.front();
    QString text = failedText(QStringLiteral("delete"), path, reason);
    if (report.failed.size() > 1)
        text += QStringLiteral(" (and ") + count(report.failed.size() - 1) + QStringLiteral(" more)");
    if (report.done.isEmpty())
        return text + u'.';
    return QStringLiteral("Deleted ") + count(report.done.size()) + QStringLiteral(" of ") +
           counted(report.done.size() + report.failed.size(), "item", "items") + QStringLiteral("; ") +
           count(report.failed.size()) + QStringLiteral(" not deleted. ") + text + u'.';
}

// The owner and group names of an `ls -l` style line ("-rw-r--r-- 1 alice staff 12 ..."),
// cleaned for showing; empty when the line does not look like one.
std::pair<QString, QString> ownerAndGroupOf(const QString& longName) {
    // simplified() collapses runs of spaces so the fields split cleanly. A line needs at least 8
    // fields and a 10-character mode field; fields 2 and 3 are then the owner and the group.
    const QStringList fields = longName.simplified().split(u' ');
    if (fields.size() < 8 || fields.front().size() != 10)
        return {};
    return {sftp::plainStatusMessage(fields.at(2).toUtf8()), sftp::plainStatusMessage(fields.at(3).toUtf8())};
}

// ("alice", 1000) gives "alice (1000)"; ("", 1000) gives "1000"; with no id, the name is returned
// as is.
QString withId(const QString& name, const std::optional<quint32>& id) {
    if (!id)
        return name;
    return name.isEmpty() ? QString::number(*id) : name + QStringLiteral(" (") + QString::number(*id) + u')';
}

// ---- local work (on a worker thread) -----------------------------------------------------

SftpDeletePlan planLocalDelete(const QList<SftpItem>& items) {
    // symlink_status does not follow links, so a link to a folder is planned as a file and never
    // entered. A path whose status cannot be read is also planned as a file.
    SftpDeletePlan plan;
    plan.local = true;
    plan.chosen = items;
    for (const SftpItem& item : items) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(localFsPath(item.path), ec);
        if (!fs::is_directory(status)) {
            plan.files << item.path;
            continue;
        }
        // pending is used as a stack (takeLast), so subtrees are walked depth first. The order
        // does not matter because deepestFirst sorts the folders at the end.
        QStringList pending{item.path};
        while (!pending.isEmpty()) {
            const QString folder = pending.takeLast();
            plan.folders << folder;
            fs::directory_iterator it(localFsPath(folder), ec);
            if (ec) {
                // A folder that cannot be opened stays in plan.folders. Its reason in unlisted
                // later stops runLocalDelete from trying to remove it.
                plan.unlisted.append({folder, systemReason(ec)});
                continue;
            }
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                const QString path =
                    joinLocal(folder, fromLocalFsName(it->path().filename()), hostPathStyle());
                std::error_code typeEc;
                // A link to a folder is planned as a file, so it is removed itself and its target
                // is left alone. filesInFolders gets only the files found inside chosen folders
                // and feeds the count in the question.
                if (it->is_directory(typeEc) && !it->is_symlink(typeEc)) {
                    pending << path;
                } else {
                    plan.files << path;
                    plan.filesInFolders << path;
                }
            }
            // An error while reading entries ends that folder's loop, and the folder is recorded
            // once as unlisted.
            if (ec)
                plan.unlisted.append({folder, systemReason(ec)});
        }
    }
    deepestFirst(plan.folders);
    return plan;
}

const QString kSwappedForLink = QStringLiteral("its folder was replaced by a link");

// Deletes the plan's paths without ever going through a link: each path is reached from the
// folder that holds the chosen item, one folder at a time, never following a link on the way
// (a folder swapped for a link after the question fails instead of leading elsewhere), and
// removed with unlinkat(), which removes a link itself.
class NoFollowRemover {
public:
    // The remover keeps a reference to the chosen list, so the list must outlive it, as
    // plan.chosen does in runLocalDelete.
    explicit NoFollowRemover(const QList<SftpItem>& chosen) : m_chosen(chosen) {}
    NoFollowRemover(const NoFollowRemover&) = delete;
    NoFollowRemover& operator=(const NoFollowRemover&) = delete;

    // Empty on success, else why not. `folder` removes an empty folder.
    QString remove(const QString& path, bool folder) {
        // A path that is already gone (ENOENT) counts as success. errno is saved before close(),
        // which may change it.
        std::string last;
        const int dir = parentOf(path, last);
        if (dir < 0)
            return m_error;
        const int done = ::unlinkat(dir, last.c_str(), folder ? AT_REMOVEDIR : 0);
        const int error = errno;
        ::close(dir);
        if (done == 0 || error == ENOENT)
            return {};
        return systemReason(std::error_code(error, std::generic_category()));
    }

    // Whether `path` is (still) a folder, looked at without following a link; a link or file
    // there now is removed itself (`replaced` true). Empty on success, else why not.
    QString removeIfNotFolder(const QString& path, bool& replaced) {
        // When fstatat fails, for example because the path no longer exists, nothing is done and
        // `replaced` stays false. The folder is then handled by the later passes.
        replaced = false;
        std::string last;
        const int dir = parentOf(path, last);
        if (dir < 0)
            return m_error;
        struct stat st {};
        QString reason;
        if (::fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
            replaced = true;
            if (::unlinkat(dir, last.c_str(), 0) != 0)
                reason = systemReason(std::error_code(errno, std::generic_category()));
        }
        ::close(dir);
        return reason;
    }

private:
    // Opens the folder holding `path` (walked from the chosen item's own folder without
    // following links) and gives the last name; -1 with m_error set on failure.
    int parentOf(const QString& path, std::string& last) {
        // The walk starts at the parent of the first chosen item that holds the path. For chosen
        // "/home/u/docs" and path "/home/u/docs/a/f.txt", top is "/home/u", the folders opened
        // below it are "docs" and "a", and last is "f.txt".
        const QChar separator = hostPathStyle() == PathStyle::windows ? u'\\' : u'/';
        QString top;
        for (const SftpItem& item : m_chosen)
            if (path == item.path || isInside(path, item.path, separator)) {
                top = localParent(item.path, hostPathStyle());
                break;
            }
        if (top.isEmpty()) {
            m_error = QStringLiteral("not among the chosen items");
            return -1;
        }
        QStringList names = path.mid(top.size()).split(separator, Qt::SkipEmptyParts);
        if (names.isEmpty()) {
            m_error = QStringLiteral("not among the chosen items");
            return -1;
        }
        last = QFile::encodeName(names.takeLast()).toStdString();
        // Only `top` is opened without O_NOFOLLOW. Every step below it uses O_NOFOLLOW, so a link
        // met on the way fails instead of being followed.
        int dir = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const QString& name : std::as_const(names)) {
            if (dir < 0)
                break;
            const int next = ::openat(dir, QFile::encodeName(name).constData(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // errno is saved across close() and put back, so the reason given at the end describes
            // the failed openat.
            const int error = errno;
            ::close(dir);
            dir = next;
            errno = error;
            // ELOOP is what O_NOFOLLOW gives for a link, and ENOTDIR is what a file in the
            // folder's place gives. Both mean the folder was replaced since the plan was made.
            if (dir < 0 && (error == ELOOP || error == ENOTDIR)) {
                m_error = kSwappedForLink;
                return -1;
            }
        }
        if (dir < 0)
            m_error = systemReason(std::error_code(errno, std::generic_category()));
        return dir;
    }

    const QList<SftpItem>& m_chosen;
    QString m_error;
};

// The work runs in three passes. The first looks at every folder, top down. The second removes
// files. The third removes folders deepest first, so each folder is removed only after what it
// holds is gone.
SftpOpReport runLocalDelete(const SftpDeletePlan& plan) {
    SftpOpReport report;
    const QChar separator = hostPathStyle() == PathStyle::windows ? u'\\' : u'/';
    NoFollowRemover remover(plan.chosen);
    // A folder that became something else since the question (a link, say) is not entered:
    // the link itself goes, and nothing planned inside it is touched.
    QStringList swapped;
    // Going shallowest first finds an outer replaced folder before anything inside it. The check
    // at the top of the loop then skips those inner folders instead of looking at them.
    QStringList topDown = plan.folders;
    std::reverse(topDown.begin(), topDown.end());
    for (const QString& folder : std::as_const(topDown)) {
        if (std::any_of(swapped.cbegin(), swapped.cend(),
                        [&](const QString& s) { return isInside(folder, s, separator); }))
            continue;
        bool replaced = false;
        const QString reason = remover.removeIfNotFolder(folder, replaced);
        // A folder that is still a folder, or that could not be looked at, is left for the folder
        // pass. Any failure there is reported by remove().
        if (!replaced)
            continue;
        swapped << folder;
        if (reason.isEmpty())
            report.done << folder;
        else
            report.failed.append({folder, reason});
    }
    auto inSwapped = [&](const QString& path) {
        return std::any_of(swapped.cbegin(), swapped.cend(),
                           [&](const QString& s) { return path == s || isInside(path, s, separator); });
    };
    // Files inside a replaced folder are reported as failed and not touched, because their path
    // now leads through something else.
    for (const QString& file : plan.files) {
        if (inSwapped(file)) {
            report.failed.append({file, kSwappedForLink});
            continue;
        }
        const QString reason = remover.remove(file, false);
        if (reason.isEmpty())
            report.done << file;
        else
            report.failed.append({file, reason});
    }
    for (const QString& folder : plan.folders) {
        if (swapped.contains(folder))
            continue;
        if (inSwapped(folder)) {
            report.failed.append({folder, kSwappedForLink});
            continue;
        }
        // An unlisted folder is not attempted, because its contents were never known. The listing
        // failure is reported for it instead.
        const auto unlisted = std::find_if(plan.unlisted.cbegin(), plan.unlisted.cend(),
                                           [&](const auto& u) { return u.first == folder; });
        if (unlisted != plan.unlisted.cend()) {
            report.failed.append(*unlisted);
            continue;
        }
        // Failures run upward. If file "/a/b/f" failed, "/a/b" gets kInsideRemained; that entry
        // then lies inside "/a", so "/a" is skipped as well.
        const bool remained = std::any_of(report.failed.cbegin(), report.failed.cend(), [&](const auto& f) {
            return isInside(f.first, folder, separator);
        });
        if (remained) {
            report.failed.append({folder, kInsideRemained});
            continue;
        }
        const QString reason = remover.remove(folder, true);
        if (reason.isEmpty())
            report.done << folder;
        else
            report.failed.append({folder, reason});
    }
    report.text = deleteReportText(plan, report);
    return report;
}

SftpOpReport localRename(const SftpItem& item, const QString& newName) {
    // The new name stays in the item's own folder.
    const QString target = joinLocal(localParent(item.path, hostPathStyle()), newName, hostPathStyle());
    std::error_code ec;
    // The existence check comes first because std::filesystem::rename silently replaces an
    // existing file on POSIX. symlink_status also counts a dangling link as existing.
    if (fs::symlink_status(localFsPath(target), ec).type() != fs::file_type::not_found)
        return failure(QStringLiteral("rename"), item.path,
                       quoted(newName) + QStringLiteral(" already exists"));
    fs::rename(localFsPath(item.path), localFsPath(target), ec);
    if (ec)
        return failure(QStringLiteral("rename"), item.path, systemReason(ec));
    // done holds the new path, not the old one.
    return success(target, QStringLiteral("Renamed to ") + quoted(newName) + u'.');
}

SftpOpReport localMakeFolder(const QString& path, const QString& name) {
    std::error_code ec;
    // create_directory returns false without an error only when a folder of that name already
    // exists, which is why a missing error code is shown as "already exists".
    if (!fs::create_directory(localFsPath(path), ec))
        return failure(QStringLiteral("create folder"), path,
                       ec ? systemReason(ec) : quoted(name) + QStringLiteral(" already exists"));
    return success(path, QStringLiteral("Created folder ") + quoted(name) + u'.');
}

SftpOpReport localSetPermissions(const SftpItem& item, quint32 mode) {
    std::error_code ec;
    // The mask keeps the setuid, setgid and sticky bits along with rwx, and `replace` sets exactly
    // these bits.
    fs::permissions(localFsPath(item.path), static_cast<fs::perms>(mode & 07777), fs::perm_options::replace,
                    ec);
    if (ec)
        return failure(QStringLiteral("change permissions of"), item.path, systemReason(ec));
    return success(item.path, QStringLiteral("Permissions of ") + quoted(item.name) +
                                  QStringLiteral(" set to ") + sftpModeLabel(mode) + u'.');
}

SftpItemProperties localProperties(const SftpItem& item) {
    SftpItemProperties props;
    props.path = item.path;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(localFsPath(item.path), ec);
    // The thrown LocalFsError ends up in the QtConcurrent future as its exception.
    if (ec)
        throw LocalFsError(systemReason(ec), item.path);
    // The link check comes first, so a link to a folder is shown as a Link.
    props.kind = fs::is_symlink(status)     ? QStringLiteral("Link")
                 : fs::is_directory(status) ? QStringLiteral("Folder")
                                            : QStringLiteral("File");
    props.mode = static_cast<quint32>(status.permissions()) & 07777;
    if (fs::is_regular_file(status)) {
        const auto size = fs::file_size(localFsPath(item.path), ec);
        if (!ec)
            props.size = size;
    }
    const QFileInfo info(item.path);
    props.modified = info.lastModified();
    // QFileInfo reports uint(-2) for the owner or group when the file has none, and that value is
    // shown as no id.
    props.owner =
        withId(info.owner(), info.ownerId() == uint(-2) ? std::nullopt : std::optional(info.ownerId()));
    props.group =
        withId(info.group(), info.groupId() == uint(-2) ? std::nullopt : std::optional(info.groupId()));
    return props;
}

void countLocalFolder(QPromise<SftpFolderSize>& promise, const QString& folder) {
    SftpFolderSize total;
    std::error_code ec;
    // skip_permission_denied makes folders that cannot be opened be passed over instead of
    // failing. Only a failure to open the starting folder throws.
    fs::recursive_directory_iterator it(localFsPath(folder), fs::directory_options::skip_permission_denied,
                                        ec);
    if (ec)
        throw LocalFsError(systemReason(ec), folder);
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Cancelling the future stops the count without adding a result.
        if (promise.isCanceled())
            return;
        if (ec) {
            ++total.unreadable;
            ec.clear();
            continue;
        }
        std::error_code typeEc;
        // The recursive iterator does not enter links to folders, so such a link is counted as a
        // file. Its bytes are not counted, because only regular non-link files add to the total.
        if (it->is_directory(typeEc) && !it->is_symlink(typeEc)) {
            ++total.folders;
        } else {
            ++total.files;
            if (it->is_regular_file(typeEc) && !it->is_symlink(typeEc)) {
                const auto size = it->file_size(typeEc);
                if (!typeEc)
                    total.bytes += size;
            }
        }
    }
    promise.addResult(total);
}

} // namespace

// The backslash is refused only for local names. For example, "a\\b" is allowed on the server but
// refused locally.
QString sftpNameProblem(const QString& name, bool local) {
    if (name.isEmpty())
        return QStringLiteral("Enter a name.");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("“.” and “..” cannot be used as names.");
    if (name.contains(u'/') || name.contains(QChar(u'\0')) || (local && name.contains(u'\\')))
        return local ? QStringLiteral("A name cannot contain “/” or “\\”.")
                     : QStringLiteral("A name cannot contain “/”.");
    return {};
}

SftpItem sftpItemOf(const RemoteEntry& entry, const QString& folder) {
    return SftpItem{joinRemote(folder, entry.name), entry.name, entry.isDirectory(), entry.attrs.isSymlink(),
                    entry.longName};
}

SftpItem sftpItemOf(const LocalEntry& entry) {
    const bool link = QFileInfo(entry.path).isSymLink();
    // A link to a folder gets isDirectory false, so deleting it plans it as a file instead of
    // walking its target.
    return SftpItem{entry.path, entry.name(), entry.isDirectory && !link, link, QString()};
}

int SftpDeletePlan::chosenFolders() const {
    return static_cast<int>(std::count_if(chosen.cbegin(), chosen.cend(),
                                          [](const SftpItem& i) { return i.isDirectory && !i.isLink; }));
}

// For two chosen items, one of them a folder holding 5 files, the text is "Delete 2 items,
// including 1 folder with 5 files?". A single file gives "Delete “a.txt”?".
QString sftpDeleteQuestion(const SftpDeletePlan& plan) {
    const int folders = plan.chosenFolders();
    const QString files = counted(plan.filesInFolders.size(), "file", "files");
    if (plan.chosen.size() == 1) {
        const QString name = quoted(plan.chosen.front().name);
        return folders == 0 ? QStringLiteral("Delete ") + name + u'?'
                            : QStringLiteral("Delete ") + name + QStringLiteral(" with ") + files + u'?';
    }
    QString text = QStringLiteral("Delete ") + counted(plan.chosen.size(), "item", "items");
    if (folders > 0)
        text += QStringLiteral(", including ") + counted(folders, "folder", "folders") +
                QStringLiteral(" with ") + files;
    return text + u'?';
}

QString sftpModeText(quint32 mode) {
    QString text;
    // Shifts 6, 3 and 0 pick the owner, group and others triplets. 0754 gives "rwxr-xr--"; the
    // special bits are not shown.
    for (int shift = 6; shift >= 0; shift -= 3) {
        text += (mode >> shift) & 4 ? u'r' : u'-';
        text += (mode >> shift) & 2 ? u'w' : u'-';
        text += (mode >> shift) & 1 ? u'x' : u'-';
    }
    return text;
}

QString sftpOctalText(quint32 mode) {
    mode &= 07777;
    // Four digits are used only when a special bit is set. 0644 gives "644"; 04755 gives "4755".
    return QStringLiteral("%1").arg(mode, mode > 0777 ? 4 : 3, 8, QLatin1Char('0'));
}

QString sftpModeLabel(quint32 mode) {
    return sftpModeText(mode) + QStringLiteral(" (") + sftpOctalText(mode) + u')';
}

QString sftpFolderSizeText(const SftpFolderSize& size) {
    QString text = formatBytes(static_cast<qint64>(size.bytes)) + QStringLiteral(" in ") +
                   counted(size.files, "file", "files") + QStringLiteral(" and ") +
                   counted(size.folders, "folder", "folders");
    if (size.unreadable > 0)
        text += QStringLiteral(" (") + count(size.unreadable) + QStringLiteral(" could not be read)");
    return text;
}

bool SftpPermissionsForm::setOctal(const QString& text) {
    const QString digits = text.trimmed();
    // Accepts at most 4 octal digits. "8", "abc" and "12345" are refused, and m_mode is left
    // unchanged.
    if (digits.isEmpty() || digits.size() > 4)
        return false;
    bool ok = false;
    const uint value = digits.toUInt(&ok, 8);
    if (!ok)
        return false;
    m_mode = value & 07777;
    return true;
}

bool SftpPermissionsForm::bit(Who who, What what) const {
    return (m_mode & mask(who, what)) != 0;
}

void SftpPermissionsForm::setBit(Who who, What what, bool on) {
    if (on)
        m_mode |= mask(who, what);
    else
        m_mode &= ~mask(who, what);
}

// ---- server trees ----------------------------------------------------------------------------

// A walk over server folders with up to kListingsInFlight listings at once; links are never
// entered. Ends (onEnd) once every folder found was listed, or when cancelled.
struct SftpFileOperations::Walk {
    // Folders still to list, taken from the front, so the walk goes breadth first.
    QStringList pending;
    int inFlight = 0;
    // ended makes sure onEnd runs only once, even though pumpWalk is called again after each
    // listing.
    bool ended = false;
    std::function<bool()> cancelled = [] { return false; };
    std::function<void(const QString& path, const RemoteEntry& entry)> onEntry;
    std::function<void(const QString& folder, const QString& reason)> onError;
    std::function<void()> onEnd;
};

void SftpFileOperations::pumpWalk(const std::shared_ptr<Walk>& walk) {
    // The walk moves on only when a listing completes and calls pumpWalk again, so no more than
    // kListingsInFlight listings run at once.
    while (!walk->cancelled() && walk->inFlight < kListingsInFlight && !walk->pending.isEmpty()) {
        const QString folder = walk->pending.takeFirst();
        ++walk->inFlight;
        // A list call that throws becomes a failed future, which is reported through onError for
        // that folder.
        const auto listed = guarded<QList<RemoteEntry>>([&] { return m_remote.list(folder); });
        whenFinished(this, listed, [this, walk, folder](const QFuture<QList<RemoteEntry>>& f) {
            --walk->inFlight;
            const AsyncOutcome<QList<RemoteEntry>> outcome = takeOutcome(f);
            if (!outcome.value) {
                walk->onError(folder, outcome.error);
            } else {
                for (const RemoteEntry& entry : *outcome.value) {
                    // "." and ".." are skipped so the walk never lists a folder again or climbs
                    // above its start.
                    if (entry.name == QLatin1String(".") || entry.name == QLatin1String(".."))
                        continue;
                    // An unsafe name is reported against its folder and left out of the walk. In
                    // folderSize, each such name adds one to unreadable.
                    if (!isSafeRemoteName(entry.name)) {
                        walk->onError(folder, QStringLiteral("the server sent an unsafe name"));
                        continue;
                    }
                    const QString path = joinRemote(folder, entry.name);
                    // Links are passed to onEntry but never queued, so the walk never enters them.
                    if (entry.isDirectory() && !entry.attrs.isSymlink())
                        walk->pending << path;
                    walk->onEntry(path, entry);
                }
            }
            pumpWalk(walk);
        });
    }
    // After a cancel, the end waits until every running listing has come back. Pending folders are
    // left unlisted, and no callback comes after onEnd.
    if (!walk->ended && walk->inFlight == 0 && (walk->pending.isEmpty() || walk->cancelled())) {
        walk->ended = true;
        walk->onEnd();
    }
}

namespace {

// Runs `op` on each path with up to `width` at once; `each` hears every outcome (an empty
// reason for success), `done` the end.
struct Batch : std::enable_shared_from_this<Batch> {
    QObject* owner = nullptr;
    QStringList queue;
    int width = 1;
    int inFlight = 0;
    std::function<QFuture<void>(const QString&)> op;
    std::function<void(const QString& path, const QString& reason)> each;
    std::function<void()> done;

    void pump() {
        while (inFlight < width && !queue.isEmpty()) {
            const QString path = queue.takeFirst();
            ++inFlight;
            whenFinished(owner, guarded<void>([&] { return op(path); }),
                         [self = shared_from_this(), path](const QFuture<void>& f) {
                             --self->inFlight;
                             const AsyncOutcome<bool> outcome = takeVoidOutcome(f);
                             self->each(path, outcome.value ? QString() : outcome.error);
                             self->pump();
                         });
        }
        // done is swapped out before it is called, so it runs only once and its captures are
        // released. An empty queue calls done straight away.
        if (inFlight == 0 && queue.isEmpty() && done)
            std::exchange(done, {})();
    }
};

} // namespace

SftpFileOperations::SftpFileOperations(RemoteFileSystem& remote, QObject* parent)
    : QObject(parent), m_remote(remote) {}

// Turns a completion future into a report. A failed step becomes a failure report rather than a
// failed future.
QFuture<SftpOpReport> SftpFileOperations::remoteStep(QFuture<void> step, const QString& path,
                                                     const QString& failVerb, const QString& doneText) {
    auto promise = std::make_shared<QPromise<SftpOpReport>>();
    promise->start();
    whenFinished(this, step, [promise, path, failVerb, doneText](const QFuture<void>& f) {
        const AsyncOutcome<bool> outcome = takeVoidOutcome(f);
        promise->addResult(outcome.value ? success(path, doneText) : failure(failVerb, path, outcome.error));
        promise->finish();
    });
    return promise->future();
}

QFuture<SftpOpReport> SftpFileOperations::makeFolder(bool local, const QString& folder, const QString& name) {
    if (const QString problem = sftpNameProblem(name, local); !problem.isEmpty())
        return QtFuture::makeReadyFuture(failure(QStringLiteral("create folder"), quoted(name), problem));
    if (local) {
        const QString path = joinLocal(folder, name, hostPathStyle());
        return QtConcurrent::run([path, name] { return localMakeFolder(path, name); });
    }
    const QString path = joinRemote(folder, name);
    return remoteStep(guarded<void>([&] { return m_remote.mkdir(path); }), path,
                      QStringLiteral("create folder"),
                      QStringLiteral("Created folder ") + quoted(name) + u'.');
}

QFuture<SftpOpReport> SftpFileOperations::rename(bool local, const SftpItem& item, const QString& newName) {
    if (const QString problem = sftpNameProblem(newName, local); !problem.isEmpty())
        return QtFuture::makeReadyFuture(failure(QStringLiteral("rename"), item.path, problem));
    if (newName == item.name)
        return QtFuture::makeReadyFuture(SftpOpReport{});
    if (local)
        return QtConcurrent::run([item, newName] { return localRename(item, newName); });
    // SFTP's RENAME refuses an existing target with a bare "Failure"; asking first gives the
    // reason in words.
    const QString target = joinRemote(remoteParentPath(item.path), newName);
    auto promise = std::make_shared<QPromise<SftpOpReport>>();
    promise->start();
    const auto existing = guarded<SftpAttributes>([&] { return m_remote.lstat(target); });
    whenFinished(this, existing, [this, promise, item, newName, target](const QFuture<SftpAttributes>& f) {
        // Any successful LSTAT means the target exists. If LSTAT fails, for whatever reason, the
        // rename is tried and its own error is reported.
        if (takeOutcome(f).value) {
            promise->addResult(failure(QStringLiteral("rename"), item.path,
                                       quoted(newName) + QStringLiteral(" already exists")));
            promise->finish();
            return;
        }
        const auto renamed =
            remoteStep(guarded<void>([&] { return m_remote.rename(item.path, target); }), item.path,
                       QStringLiteral("rename"), QStringLiteral("Renamed to ") + quoted(newName) + u'.');
        whenFinished(this, renamed, [promise, target](const QFuture<SftpOpReport>& r) {
            SftpOpReport report = takeOutcome(r).value.value_or(SftpOpReport{});
            // done holds the new path, matching what localRename reports.
            if (report.ok())
                report.done = QStringList{target};
            promise->addResult(report);
            promise->finish();
        });
    });
    return promise->future();
}

QFuture<SftpDeletePlan> SftpFileOperations::planDelete(bool local, const QList<SftpItem>& items) {
    if (local)
        return QtConcurrent::run([items] { return planLocalDelete(items); });
    auto promise = std::make_shared<QPromise<SftpDeletePlan>>();
    promise->start();
    // The plan and walk are shared by the callbacks and live until onEnd hands over a copy of the
    // plan.
    auto plan = std::make_shared<SftpDeletePlan>();
    plan->chosen = items;
    auto walk = std::make_shared<Walk>();
    for (const SftpItem& item : items) {
        if (item.isDirectory && !item.isLink) {
            plan->folders << item.path;
            walk->pending << item.path;
        } else {
            plan->files << item.path;
        }
    }
    walk->onEntry = [plan](const QString& path, const RemoteEntry& entry) {
        if (entry.isDirectory() && !entry.attrs.isSymlink()) {
            plan->folders << path;
        } else {
            plan->files << path;
            plan->filesInFolders << path;
        }
    };
    walk->onError = [plan](const QString& folder, const QString& reason) {
        plan->unlisted.append({folder, reason});
    };
    walk->onEnd = [promise, plan] {
        deepestFirst(plan->folders);
        promise->addResult(*plan);
        promise->finish();
    };
    pumpWalk(walk);
    return promise->future();
}

// The order is: LSTAT every planned folder, then remove the replaced links and the files, then
// rmdir the folders one level at a time. The listing failures from the plan are recorded first.
QFuture<SftpOpReport> SftpFileOperations::runDelete(const SftpDeletePlan& plan) {
    if (plan.local)
        return QtConcurrent::run([plan] { return runLocalDelete(plan); });
    auto promise = std::make_shared<QPromise<SftpOpReport>>();
    promise->start();
    auto report = std::make_shared<SftpOpReport>();
    for (const auto& unlisted : plan.unlisted)
        report->failed.append(unlisted);

    // Folders go level by level, deepest first, each level many at a time; a folder with
    // something left inside is not asked for.
    auto levels = std::make_shared<QList<QStringList>>();
    for (const QString& folder : plan.folders) {
        if (std::any_of(plan.unlisted.cbegin(), plan.unlisted.cend(),
                        [&](const auto& u) { return u.first == folder; }))
            continue;
        // Depth is the number of '/' in the path. A new level starts whenever the depth differs
        // from the previous folder's. Because the folders are sorted by length, ["/a/b/c",
        // "/a/bb", "/a"] gives three levels.
        const qsizetype depth = folder.count(u'/');
        if (levels->isEmpty() || levels->back().front().count(u'/') != depth)
            levels->append(QStringList());
        levels->back() << folder;
    }
    auto finish = [promise, report, plan] {
        report->text = deleteReportText(plan, *report);
        promise->addResult(*report);
        promise->finish();
    };
    auto record = [report](const QString& path, const QString& reason) {
        if (reason.isEmpty())
            report->done << path;
        else
            report->failed.append({path, reason});
    };
    // The running batch holds the next step; the step itself only refers to itself weakly, so
    // nothing is kept once the owner (and with it every pending batch) is gone.
    auto nextLevel = std::make_shared<std::function<void()>>();
    *nextLevel = [this, levels, report, record, finish, self = std::weak_ptr(nextLevel)] {
        if (levels->isEmpty()) {
            finish();
            return;
        }
        QStringList level = levels->takeFirst();
        // A level starts only after the deeper one has finished, so every failure below this
        // folder is already in the report.
        level.removeIf([&](const QString& folder) {
            const bool remained = std::any_of(report->failed.cbegin(), report->failed.cend(),
                                              [&](const auto& f) { return isInside(f.first, folder, u'/'); });
            if (remained)
                report->failed.append({folder, kInsideRemained});
            return remained;
        });
        auto batch = std::make_shared<Batch>();
        batch->owner = this;
        batch->queue = level;
        batch->width = kRequestsInFlight;
        batch->op = [this](const QString& path) { return m_remote.rmdir(path); };
        batch->each = record;
        // The batch holds the only strong reference to the next step while it runs.
        batch->done = [next = self.lock()] { (*next)(); };
        batch->pump();
    };
    // Every planned folder is looked at again (LSTAT) before anything is removed: one that became
    // something else since the question (a link, say) is not entered. The link itself goes; what
    // was planned inside it is left alone.
    auto swapped = std::make_shared<QStringList>();
    // links keeps only the outermost replaced folders. Anything inside them is gone along with the
    // link or is not touched.
    auto removeFiles = [this, plan, report, record, nextLevel, swapped, levels] {
        auto inSwapped = [swapped](const QString& path) {
            return std::any_of(swapped->cbegin(), swapped->cend(),
                               [&](const QString& s) { return isInside(path, s, u'/'); });
        };
        QStringList links;
        for (const QString& folder : std::as_const(*swapped))
            if (!inSwapped(folder))
                links << folder;
        QStringList files;
        for (const QString& file : plan.files) {
            if (inSwapped(file))
                report->failed.append({file, kSwappedForLink});
            else
                files << file;
        }
        for (QStringList& level : *levels)
            level.removeIf([&](const QString& folder) {
                // An outermost replaced folder has already been removed as a link. A planned
                // folder inside a replaced one fails with kSwappedForLink.
                if (swapped->contains(folder) && !inSwapped(folder))
                    return true; // removed as a link
                if (!swapped->contains(folder) && !inSwapped(folder))
                    return false;
                report->failed.append({folder, kSwappedForLink});
                return true;
            });
        levels->removeIf([](const QStringList& level) { return level.isEmpty(); });
        auto batch = std::make_shared<Batch>();
        batch->owner = this;
        batch->queue = links + files;
        batch->width = kRequestsInFlight;
        batch->op = [this](const QString& path) { return m_remote.remove(path); };
        batch->each = record;
        batch->done = [nextLevel] { (*nextLevel)(); };
        batch->pump();
    };
    auto look = std::make_shared<Batch>();
    look->owner = this;
    look->queue = plan.folders;
    look->width = kRequestsInFlight;
    // A folder whose LSTAT does not show a folder is marked as replaced. A failed LSTAT marks
    // nothing.
    look->op = [this, swapped](const QString& path) {
        return guarded<SftpAttributes>([&] { return m_remote.lstat(path); })
            .then(this, [swapped, path](const SftpAttributes& attrs) {
                if (!attrs.isDirectory())
                    *swapped << path;
            });
    };
    look->each = [](const QString&, const QString&) {}; // one that cannot be seen fails when removed
    look->done = removeFiles;
    // If the plan has no folders, the batch ends at once and goes straight to removing files.
    look->pump();
    return promise->future();
}

QFuture<SftpOpReport> SftpFileOperations::setPermissions(bool local, const SftpItem& item, quint32 mode) {
    if (local)
        return QtConcurrent::run([item, mode] { return localSetPermissions(item, mode); });
    SftpAttributes attrs;
    // Only permissions is filled in, so no other attribute is sent to the server.
    attrs.permissions = mode & 07777;
    return remoteStep(guarded<void>([&] { return m_remote.setAttributes(item.path, attrs); }), item.path,
                      QStringLiteral("change permissions of"),
                      QStringLiteral("Permissions of ") + quoted(item.name) + QStringLiteral(" set to ") +
                          sftpModeLabel(mode) + u'.');
}

QFuture<SftpItemProperties> SftpFileOperations::properties(bool local, const SftpItem& item) {
    if (local)
        return QtConcurrent::run([item] { return localProperties(item); });
    auto attributes = guarded<SftpAttributes>([&] { return m_remote.lstat(item.path); });
    // LSTAT is used so that a link is shown as a Link. Owner and group names come from the
    // listing's long name, and their ids come from the attributes.
    return attributes.then(this, [item](const SftpAttributes& attrs) {
        SftpItemProperties props;
        props.path = item.path;
        props.kind = attrs.isSymlink()     ? QStringLiteral("Link")
                     : attrs.isDirectory() ? QStringLiteral("Folder")
                                           : QStringLiteral("File");
        if (attrs.isRegularFile())
            props.size = attrs.size;
        if (attrs.mtime)
            props.modified = QDateTime::fromSecsSinceEpoch(*attrs.mtime);
        if (attrs.permissions)
            props.mode = *attrs.permissions & 07777;
        const auto [owner, group] = ownerAndGroupOf(item.longName);
        props.owner = withId(owner, attrs.uid);
        props.group = withId(group, attrs.gid);
        return props;
    });
}

QFuture<SftpFolderSize> SftpFileOperations::folderSize(bool local, const QString& folder) {
    if (local)
        return QtConcurrent::run(
            [folder](QPromise<SftpFolderSize>& promise) { countLocalFolder(promise, folder); });
    // The chosen folder itself is not counted. A folder holding files of 10 and 20 bytes and one
    // subfolder gives 30 bytes in 2 files and 1 folder.
    auto promise = std::make_shared<QPromise<SftpFolderSize>>();
    promise->start();
    auto total = std::make_shared<SftpFolderSize>();
    auto walk = std::make_shared<Walk>();
    walk->pending << folder;
    // Cancelling the returned future stops the walk from starting new listings.
    walk->cancelled = [promise] { return promise->isCanceled(); };
    walk->onEntry = [total](const QString&, const RemoteEntry& entry) {
        if (entry.isDirectory() && !entry.attrs.isSymlink()) {
            ++total->folders;
        } else {
            ++total->files;
            if (entry.attrs.isRegularFile())
                total->bytes += entry.attrs.size.value_or(0);
        }
    };
    walk->onError = [total](const QString&, const QString&) { ++total->unreadable; };
    walk->onEnd = [promise, total] {
        // A cancelled count finishes without a result.
        if (!promise->isCanceled())
            promise->addResult(*total);
        promise->finish();
    };
    pumpWalk(walk);
    return promise->future();
}

} // namespace corvane
