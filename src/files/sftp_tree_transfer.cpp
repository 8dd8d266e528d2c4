/*
 * Copies a set of local or remote files and folders into one target folder as a tree, in three
 * stages: walk, make folders, move files. The walk counts each outstanding request in m_scanSteps.
 * Local sources are read at once; remote ones are read through stat, realPath and a bounded number
 * of listings at a time. When the count reaches zero, the folders are made one depth at a time.
 * Then pump() checks each file for something in its way, asks about conflicts one at a time and
 * runs a limited number of transfers. finishIfDone() ends the future once nothing is pending, and
 * problems are gathered as text throughout.
 */
#include "files/sftp_tree_transfer.h"

#include "files/sftp_async.h"
#include "files/sftp_paths.h"
#include "files/sftp_transfer_state.h"
#include "files/sftp_transfers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <limits>
#include <system_error>

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The system's message for the error, read in the local 8-bit encoding.
QString errorText(const std::error_code& ec) {
    return QString::fromLocal8Bit(ec.message().c_str());
}

} // namespace

// Opening in Append mode leaves the contents as they are while giving a handle to set the time on.
// The result is false when either the open or the time change fails.
bool setLocalModificationTime(const QString& path, quint32 mtime) {
    QFile file(path);
    return file.open(QIODevice::Append) &&
           file.setFileTime(QDateTime::fromSecsSinceEpoch(qint64(mtime)), QFileDevice::FileModificationTime);
}

// Only the permission bits of the source are kept: 0777 drops setuid, setgid and sticky, so 04755
// becomes 0755. A missing source gives default options.
SftpUploadOptions uploadOptionsOf(const QString& localFilePath, bool keepTimes) {
    SftpUploadOptions options;
    const QFileInfo info(localFilePath);
    if (!info.exists())
        return options;
    std::error_code ec;
    // fs::status follows links, so a linked file passes on its target's permissions.
    const fs::perms perms = fs::status(localFsPath(localFilePath), ec).permissions();
    if (!ec)
        options.newFilePermissions = quint32(perms) & 0777u;
    const qint64 mtime = info.lastModified().toSecsSinceEpoch();
    // The time is sent only when it fits the 32-bit field: a time before 1970 or beyond that range
    // leaves it unset, and so does keepTimes off.
    if (keepTimes && mtime >= 0 && mtime <= std::numeric_limits<quint32>::max())
        options.mtime = quint32(mtime);
    return options;
}

SftpTreeTransfer::SftpTreeTransfer(RemoteFileSystem& remote, Direction direction, QStringList sources,
                                   QString targetFolder, AskConflict askConflict, QObject* parent)
    : QObject(parent), m_remote(remote), m_direction(direction), m_sources(std::move(sources)),
      m_targetFolder(std::move(targetFolder)), m_ask(std::move(askConflict)) {}

// Ends an unfinished transfer without waiting. The file transfers are cancelled, and a started
// future is cancelled and finished so that whoever waits on it does not wait forever. A future
// that never started is left alone.
SftpTreeTransfer::~SftpTreeTransfer() {
    if (m_finished)
        return;
    // The file transfers stop by themselves; their temporary files are removed whatever
    // happens to this object (see transfer()).
    for (QFuture<void>& running : m_transfers)
        running.cancel();
    if (m_started) {
        m_done.future().cancel();
        m_done.finish();
    }
}

QFuture<void> SftpTreeTransfer::start() {
    // A second call walks nothing again and returns the same future.
    if (std::exchange(m_started, true))
        return m_done.future();
    m_done.start();
    const PathStyle style = hostPathStyle();
    // Without this hold, the count could reach zero as soon as one source is done. For uploads the
    // whole walk is synchronous, so the release below is what starts folder creation.
    scanStep(+1); // held while the sources are walked
    for (const QString& source : std::as_const(m_sources)) {
        if (m_direction == Direction::upload) {
            // Each local source keeps its base name inside the remote target folder, at depth 0.
            scanLocal(source, joinRemote(m_targetFolder, localBaseName(source, style)), 0, {});
            continue;
        }
        // The remote name is the text after the last '/', or the whole path when there is none. It
        // must be a safe local name before it becomes part of a local path.
        const QString name = source.mid(source.lastIndexOf(u'/') + 1);
        if (!isSafeRemoteName(name)) {
            problem(sftpUnsafeNameNotice(name));
            continue;
        }
        scanRemoteSource(source, joinLocal(m_targetFolder, name, style));
    }
    scanStep(-1);
    return m_done.future();
}

// Problems are only collected here; the notice that reports them is not built in this method.
void SftpTreeTransfer::problem(const QString& text) {
    m_problems.append(text);
}

// bytesDone adds the partial counts of running files to the finished ones. itemsFound is capped
// because admit() counts one entry past maxEntries before it stops the walk.
SftpTreeProgress SftpTreeTransfer::progress() const {
    SftpTreeProgress out;
    out.filesDone = m_filesDone;
    out.filesTotal = m_filesTotal;
    out.bytesTotal = m_bytesTotal;
    out.bytesDone = m_bytesDone;
    for (qint64 bytes : m_bytesRunning)
        out.bytesDone += bytes;
    out.scanning = !m_scanDone;
    out.itemsFound = std::min(m_entriesSeen, m_limits.maxEntries);
    return out;
}

// ---- walking -------------------------------------------------------------------------------

void SftpTreeTransfer::scanLocal(const QString& path, const QString& target, int depth,
                                 const QStringList& above) {
    // Every entry, file or folder, is counted and checked against the limits before anything else.
    if (!admit(path, target, depth))
        return;
    std::error_code ec;
    const fs::path at = localFsPath(path);
    const fs::file_status status = fs::status(at, ec); // follows links
    if (ec || !fs::exists(status)) {
        problem(QStringLiteral("Could not read %1: %2").arg(path, errorText(ec)));
        return;
    }
    if (fs::is_directory(status)) {
        // The canonical path resolves links, so a link that points at a folder above it is found
        // in `above` and skipped instead of walked forever.
        const QString real = fromLocalFsName(fs::canonical(at, ec));
        if (ec) {
            problem(QStringLiteral("Could not read %1: %2").arg(path, errorText(ec)));
            return;
        }
        if (above.contains(real)) {
            problem(QStringLiteral("Skipped %1: it leads back to a folder above it").arg(path));
            return;
        }
        // The folder is recorded before its children, which is what lets the later stable sort by
        // depth keep parents first. An unreadable folder is still recorded and made, only without
        // its contents.
        m_folders.append(Folder{target, depth});
        const QStringList chain = above + QStringList{real};
        QStringList names;
        // The error-code form of increment stops the loop at the first read error instead of
        // throwing.
        for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec))
            names.append(fromLocalFsName(it->path().filename()));
        if (ec) {
            problem(QStringLiteral("Could not read %1: %2").arg(path, errorText(ec)));
            return;
        }
        // Sorting makes files queue and transfer in name order within each folder.
        names.sort();
        const PathStyle style = hostPathStyle();
        for (const QString& name : std::as_const(names))
            scanLocal(joinLocal(path, name, style), joinRemote(target, name), depth + 1, chain);
        return;
    }
    if (!fs::is_regular_file(status)) {
        problem(QStringLiteral("Skipped %1: not a regular file").arg(path));
        return;
    }
    const auto size = fs::file_size(at, ec);
    // A file whose size cannot be read counts as 0 bytes. Local files carry no time or listed
    // size, because uploadOptionsOf() reads them from disk when the file starts.
    File file{path, target, ec ? 0 : qint64(size), std::nullopt, std::nullopt};
    ++m_filesTotal;
    m_bytesTotal += file.size;
    m_files.push_back(std::move(file));
}

// Each remote source holds one scan step for its stat. A folder takes a second step for its
// realPath before the first is released, so the count never passes through zero in between.
void SftpTreeTransfer::scanRemoteSource(const QString& path, const QString& target) {
    scanStep(+1);
    whenFinished(this, m_remote.stat(path), [this, path, target](const QFuture<SftpAttributes>& f) {
        AsyncOutcome<SftpAttributes> outcome = takeOutcome(f);
        // Once walkEnded() reports true the result is dropped, but the step is still released so
        // the count can reach zero.
        if (walkEnded()) {
            // ends below
        } else if (!outcome.value) {
            problem(QStringLiteral("Could not read %1: %2").arg(path, outcome.error));
        } else if (outcome.value->isDirectory()) {
            scanStep(+1);
            whenFinished(this, m_remote.realPath(path), [this, path, target](const QFuture<QString>& r) {
                AsyncOutcome<QString> real = takeOutcome(r);
                if (walkEnded())
                    ; // ends below
                else if (!real.value)
                    problem(QStringLiteral("Could not read %1: %2").arg(path, real.error));
                else
                    enterRemoteFolder(path, *real.value, target, 0, {});
                scanStep(-1);
            });
        } else {
            addRemoteFile(path, target, *outcome.value);
        }
        scanStep(-1);
    });
}

// A remote folder is checked against the limits, and its real path against those above it. Then it
// is recorded and queued for listing, holding a scan step that its listing's callback releases.
void SftpTreeTransfer::enterRemoteFolder(const QString& path, const QString& realPath, const QString& target,
                                         int depth, const QStringList& above) {
    if (!admit(path, target, depth))
        return;
    if (above.contains(realPath)) {
        problem(QStringLiteral("Skipped %1: it leads back to a folder above it").arg(path));
        return;
    }
    m_folders.append(Folder{target, depth});
    scanStep(+1); // until its listing has been read
    m_listings.push_back(Listing{path, target, depth, above + QStringList{realPath}});
    changed(); // one more found: a tree of folders alone would otherwise show no count
    pumpListings();
}

// Runs at most listingsInFlight listings at once. Each finished listing starts the next queued
// ones before releasing its own step, so queued folders keep the count above zero.
void SftpTreeTransfer::pumpListings() {
    while (!walkEnded() && !m_listings.empty() && m_listingsRunning < m_limits.listingsInFlight) {
        Listing next = std::move(m_listings.front());
        m_listings.pop_front();
        ++m_listingsRunning;
        whenFinished(this, m_remote.list(next.path), [this, next](const QFuture<QList<RemoteEntry>>& f) {
            --m_listingsRunning;
            AsyncOutcome<QList<RemoteEntry>> outcome = takeOutcome(f);
            if (walkEnded())
                ; // ends below
            else if (!outcome.value)
                problem(QStringLiteral("Could not list %1: %2").arg(next.path, outcome.error));
            else
                listed(next, *outcome.value);
            pumpListings();
            scanStep(-1);
        });
    }
}

// Each entry of a listed folder becomes a child with a matching target. A name must be safe before
// it joins a local path.
void SftpTreeTransfer::listed(const Listing& folder, const QList<RemoteEntry>& entries) {
    const PathStyle style = hostPathStyle();
    const QString& path = folder.path;
    const QStringList& chain = folder.chain;
    const int depth = folder.depth;
    for (const RemoteEntry& entry : entries) {
        if (entry.name == QLatin1String(".") || entry.name == QLatin1String(".."))
            continue;
        // A name from the server becomes part of a local path only when it stays in the folder.
        if (!isSafeRemoteName(entry.name)) {
            problem(sftpUnsafeNameNotice(entry.name));
            continue;
        }
        const QString child = joinRemote(path, entry.name);
        const QString childTarget = joinLocal(folder.target, entry.name, style);
        if (entry.attrs.isDirectory()) {
            // A plain subfolder is no link, so its real path is the real path of the folder being
            // listed plus its name, with no server round trip.
            enterRemoteFolder(child, joinRemote(chain.back(), entry.name), childTarget, depth + 1, chain);
        } else if (entry.attrs.isSymlink()) {
            // What the link names decides: a folder is entered (once), a file is downloaded.
            scanStep(+1);
            whenFinished(
                this, m_remote.stat(child),
                [this, child, childTarget, depth, chain](const QFuture<SftpAttributes>& f) {
                    AsyncOutcome<SftpAttributes> named = takeOutcome(f);
                    if (walkEnded()) {
                        // ends below
                    } else if (!named.value) {
                        // A link that cannot be followed is reported and skipped; the rest of the
                        // folder goes on.
                        problem(QStringLiteral("Could not follow %1: %2").arg(child, named.error));
                    } else if (named.value->isDirectory()) {
                        scanStep(+1);
                        whenFinished(
                            this, m_remote.realPath(child),
                            [this, child, childTarget, depth, chain](const QFuture<QString>& r) {
                                AsyncOutcome<QString> real = takeOutcome(r);
                                if (walkEnded())
                                    ; // ends below
                                else if (!real.value)
                                    problem(QStringLiteral("Could not follow %1: %2").arg(child, real.error));
                                else
                                    enterRemoteFolder(child, *real.value, childTarget, depth + 1, chain);
                                scanStep(-1);
                            });
                    } else {
                        addRemoteFile(child, childTarget, *named.value);
                    }
                    scanStep(-1);
                });
        } else {
            // Entries of any other type go to addRemoteFile(), which skips those whose type is
            // known not to be a regular file.
            addRemoteFile(child, childTarget, entry.attrs);
        }
    }
}

// Depth 0 is passed because the depth limit applies only to entering folders; the file still
// counts as an entry and still faces the path-length check.
void SftpTreeTransfer::addRemoteFile(const QString& path, const QString& target,
                                     const SftpAttributes& attrs) {
    if (!admit(path, target, 0))
        return;
    // Attributes without a type (some servers send none) count as a file.
    if (attrs.permissions && !attrs.isRegularFile()) {
        problem(QStringLiteral("Skipped %1: not a regular file").arg(path));
        return;
    }
    // Without a size the file counts as 0 bytes. The listed size is passed on only for regular
    // files, so a file that came without type information gets no known size.
    File file{path, target, attrs.size ? qint64(*attrs.size) : 0, attrs.mtime,
              attrs.isRegularFile() ? attrs.size : std::nullopt};
    ++m_filesTotal;
    m_bytesTotal += file.size;
    m_files.push_back(std::move(file));
    changed();
}

// The checks run in order: a stopped walk, then the entry count, then the depth, then the local
// path length for downloads. With maxEntries 1000, the 1001st entry stops the whole walk.
bool SftpTreeTransfer::admit(const QString& path, const QString& target, int depth) {
    if (m_walkStopped)
        return false;
    if (++m_entriesSeen > m_limits.maxEntries) {
        stopWalk(QStringLiteral("Stopped reading the folders: they hold more than %1 items")
                     .arg(QLocale(QLocale::English).toString(m_limits.maxEntries)));
        return false;
    }
    if (depth > m_limits.maxDepth) {
        stopWalk(QStringLiteral("Stopped reading the folders at %1: they nest more than %2 levels deep")
                     .arg(path)
                     .arg(m_limits.maxDepth));
        return false;
    }
    if (m_direction == Direction::download) {
        // What this system can name: a whole path and each name in it.
        const QByteArray local = QFile::encodeName(target);
        const QByteArray name = QFile::encodeName(localBaseName(target, hostPathStyle()));
        // PATH_MAX counts the terminating null and NAME_MAX does not, hence >= for the path and >
        // for the name.
        if (local.size() >= PATH_MAX || name.size() > NAME_MAX) {
            problem(QStringLiteral("Skipped %1: its path here would be too long").arg(path));
            return false;
        }
    }
    return true;
}

// Stops the walk once, reporting only the first reason. Everything gathered so far is dropped, so
// no folder is made and no file moves. Queued listings give back their steps here, while listings
// in flight release their own.
void SftpTreeTransfer::stopWalk(const QString& reason) {
    if (std::exchange(m_walkStopped, true))
        return;
    problem(reason);
    m_scanSteps -= int(m_listings.size()); // never listed
    m_listings.clear();
    m_folders.clear();
    m_files.clear();
    m_filesTotal = 0;
    m_bytesTotal = 0;
    changed();
}

// The walk ends when the count first reaches zero. m_scanDone keeps a later change to the count
// from starting the folders a second time.
void SftpTreeTransfer::scanStep(int delta) {
    m_scanSteps += delta;
    if (m_scanSteps > 0 || m_scanDone)
        return;
    m_scanDone = true;
    changed();
    // Parents before children: the walk added every folder after the one holding it.
    std::stable_sort(m_folders.begin(), m_folders.end(),
                     [](const Folder& a, const Folder& b) { return a.depth < b.depth; });
    // A cancelled transfer makes no folders and goes straight to its end.
    if (m_cancelled)
        finishIfDone();
    else
        makeFolders(0);
}

// ---- folders -------------------------------------------------------------------------------

void SftpTreeTransfer::makeFolders(int depth) {
    // Makes every folder of one depth at once, and folderReady() starts the next depth when the
    // last of them has answered. A depth with no folders, or a cancel, ends folder creation and
    // hands over to the files.
    const PathStyle style = hostPathStyle();
    QList<Folder> level;
    for (const Folder& folder : std::as_const(m_folders))
        if (folder.depth == depth)
            level.append(folder);
    if (level.isEmpty() || m_cancelled) {
        m_foldersDone = true;
        pump();
        return;
    }
    m_foldersPending = int(level.size());
    for (const Folder& folder : std::as_const(level)) {
        const QString parent = m_direction == Direction::upload ? remoteParentPath(folder.target)
                                                                : localParent(folder.target, style);
        // Children of a folder that could not be made are not tried. They are marked failed too,
        // so their own folders and files are skipped without a notice of their own.
        if (m_failedFolders.contains(parent)) {
            m_failedFolders.insert(folder.target); // reported with its parent
            folderReady(folder, false, QString());
            continue;
        }
        if (m_direction == Direction::download) {
            std::error_code ec;
            // create_directory returns false without an error when something already exists. An
            // existing folder is accepted but is not new, so its files are still checked for
            // conflicts; anything else becomes a not-a-directory error.
            const bool created = fs::create_directory(localFsPath(folder.target), ec);
            if (!ec && !created && !fs::is_directory(localFsPath(folder.target), ec))
                ec = std::make_error_code(std::errc::not_a_directory);
            folderReady(folder, created, ec ? errorText(ec) : QString());
            continue;
        }
        // A failed mkdir is checked with a stat, since a folder that is already there is fine.
        whenFinished(this, m_remote.mkdir(folder.target), [this, folder](const QFuture<void>& made) {
            AsyncOutcome<bool> outcome = takeVoidOutcome(made);
            if (outcome.value) {
                folderReady(folder, true, QString());
                return;
            }
            // It may be there already: a folder is fine, anything else is the error.
            whenFinished(this, m_remote.stat(folder.target),
                         [this, folder, error = outcome.error](const QFuture<SftpAttributes>& f) {
                             AsyncOutcome<SftpAttributes> seen = takeOutcome(f);
                             const bool folderThere = seen.value && seen.value->isDirectory();
                             folderReady(folder, false, folderThere ? QString() : error);
                         });
        });
    }
}

// A folder made by this transfer goes into m_newFolders, which lets its files skip the conflict
// check.
void SftpTreeTransfer::folderReady(const Folder& folder, bool created, const QString& error) {
    if (created)
        m_newFolders.insert(folder.target);
    if (!error.isEmpty()) {
        m_failedFolders.insert(folder.target);
        problem(QStringLiteral("Could not create folder %1: %2").arg(folder.target, error));
    }
    // Only the last folder of a depth moves on, either to the next depth or, after a cancel,
    // towards the end.
    if (--m_foldersPending > 0)
        return;
    if (m_cancelled) {
        m_foldersDone = true;
        finishIfDone();
        return;
    }
    makeFolders(folder.depth + 1);
}

// ---- files ---------------------------------------------------------------------------------

void SftpTreeTransfer::pump() {
    // Starts checks and transfers while fewer than filesInFlight of them are in progress. Ready
    // files go first, so files that passed their checks do not wait behind new checks. Large files
    // are also bounded by largeFilesInFlight; a blocked large file is passed over so that smaller
    // files behind it can start. With a limit of 4, one check and two transfers leave one slot.
    if (m_cancelled || !m_foldersDone) {
        finishIfDone();
        return;
    }
    const int limit = m_limits.filesInFlight;
    // A check may make a file ready at once (nothing can be in its way): round again.
    for (bool moved = true; moved && !m_cancelled;) {
        moved = false;
        // Another round follows because check() can put a file into m_ready at once without taking
        // a slot, as in a new folder or on a local download check.
        for (auto it = m_ready.begin(); it != m_ready.end() && m_checking + m_running < limit;) {
            if (isLarge(*it) && m_runningLarge >= m_limits.largeFilesInFlight) {
                ++it;
                continue;
            }
            File file = std::move(*it);
            it = m_ready.erase(it);
            transfer(std::move(file));
            moved = true;
        }
        while (!m_files.empty() && m_checking + m_running < limit && !m_cancelled) {
            File file = std::move(m_files.front());
            m_files.pop_front();
            check(std::move(file));
            moved = true;
        }
    }
    finishIfDone();
}

void SftpTreeTransfer::check(File file) {
    const bool upload = m_direction == Direction::upload;
    // A file whose folder could not be made is counted as done with its bytes, so the totals still
    // reach their end.
    const QString parent = upload ? remoteParentPath(file.target) : localParent(file.target, hostPathStyle());
    if (m_failedFolders.contains(parent)) {
        ++m_filesDone; // its folder's problem names it
        m_bytesDone += file.size;
        changed();
        return;
    }
    // Nothing can be in the way in a folder this transfer has just made.
    if (m_newFolders.contains(parent)) {
        m_ready.push_back(std::move(file));
        return;
    }
    if (!upload) {
        // Download targets are checked on this system at once. A status error counts as nothing
        // there, and the download then reports the real problem.
        std::error_code ec;
        const fs::file_status status = fs::status(localFsPath(file.target), ec);
        resolve(std::move(file), !ec && fs::exists(status), fs::is_directory(status));
        return;
    }
    ++m_checking;
    const QString target = file.target;
    // m_checking holds a slot until the remote stat returns, and the callback pumps again to fill
    // it.
    whenFinished(this, m_remote.stat(target),
                 [this, file = std::move(file)](const QFuture<SftpAttributes>& f) {
                     --m_checking;
                     // Any failure (nothing there, no permission) counts as free: the upload tells.
                     AsyncOutcome<SftpAttributes> seen = takeOutcome(f);
                     if (!m_cancelled)
                         resolve(file, seen.value.has_value(), seen.value && seen.value->isDirectory());
                     pump();
                 });
}

// A folder in the file's way is a problem and the file counts as done. A free target is ready at
// once, and an existing file waits for a question.
void SftpTreeTransfer::resolve(File file, bool exists, bool isFolder) {
    if (isFolder) {
        problem(
            QStringLiteral("Could not %1 %2: a folder has that name")
                .arg(m_direction == Direction::upload ? QStringLiteral("upload") : QStringLiteral("download"),
                     file.target));
        ++m_filesDone;
        m_bytesDone += file.size;
        changed();
        return;
    }
    if (!exists) {
        m_ready.push_back(std::move(file));
        return;
    }
    m_questions.push_back(std::move(file));
    askNext();
}

// Asks about one conflict at a time. After a replace-all or skip-all answer the remaining
// conflicts take it without asking, and without an asker every conflict is skipped.
void SftpTreeTransfer::askNext() {
    while (!m_asking && !m_questions.empty() && !m_cancelled) {
        if (m_forAll) {
            File file = std::move(m_questions.front());
            m_questions.pop_front();
            apply(file, *m_forAll);
            continue;
        }
        m_asking = true;
        const QFuture<SftpConflictAnswer> asked =
            m_ask ? m_ask(m_questions.front().target) : QtFuture::makeReadyFuture(SftpConflictAnswer::skip);
        whenFinished(this, asked, [this](const QFuture<SftpConflictAnswer>& f) {
            m_asking = false;
            if (m_cancelled || m_questions.empty()) {
                finishIfDone();
                return;
            }
            // A question closed without an answer cancels, as its Cancel button does.
            const SftpConflictAnswer answer = takeOutcome(f).value.value_or(SftpConflictAnswer::cancel);
            File file = std::move(m_questions.front());
            m_questions.pop_front();
            apply(file, answer);
            // Ask the next question and pump, since a replace has just made a file ready.
            askNext();
            pump();
        });
    }
}

// A for-all answer is remembered for the conflicts that follow and then acts like its single form.
// Cancel ends the whole transfer. A skipped file counts as done with its bytes.
void SftpTreeTransfer::apply(const File& file, SftpConflictAnswer answer) {
    switch (answer) {
    case SftpConflictAnswer::replaceAll:
    case SftpConflictAnswer::skipAll:
        m_forAll = answer;
        break;
    case SftpConflictAnswer::cancel:
        cancel();
        return;
    default:
        break;
    }
    if (answer == SftpConflictAnswer::replace || answer == SftpConflictAnswer::replaceAll) {
        m_ready.push_back(file);
        return;
    }
    ++m_skipped;
    ++m_filesDone;
    m_bytesDone += file.size;
    changed();
}

// Each file gets an id that keys its running future and its byte count. The progress callback
// holds only a QPointer, and it stops updating once fileEnded() has removed the id.
void SftpTreeTransfer::transfer(File file) {
    ++m_running;
    if (isLarge(file))
        ++m_runningLarge;
    const quint64 id = m_nextId++;
    QPointer<SftpTreeTransfer> self(this);
    TransferProgress progress = [self, id](qint64 bytes) {
        if (self && self->m_bytesRunning.contains(id)) {
            self->m_bytesRunning[id] = bytes;
            self->changed();
        }
    };
    m_bytesRunning.insert(id, 0);
    const bool upload = m_direction == Direction::upload;
    // A folder's files start over, in a temporary file made for them (never through a link).
    QString partial;
    QFuture<void> running;
    if (upload) {
        running = m_remote.upload(file.source, file.target, std::move(progress),
                                  uploadOptionsOf(file.source, m_keepTimes));
    } else if (QString error;
               const std::optional<QString> made = SftpTransfers::createPartialDownload(file.target, error)) {
        partial = *made;
        SftpDownloadOptions continueMade;
        continueMade.resume = true;
        continueMade.knownSize = file.listedSize;
        running = m_remote.download(file.source, partial, std::move(progress), continueMade);
    } else {
        // A failure to make the temporary file becomes a failed future, so it ends through the
        // same path as every other failure.
        running = QtFuture::makeExceptionalFuture(std::make_exception_ptr(RemoteFsError(error)));
    }
    // Only downloads use this time; uploads take theirs from uploadOptionsOf().
    const std::optional<quint32> mtime = m_keepTimes ? file.mtime : std::nullopt;
    m_transfers.insert(id, running);
    // Not tied to this object's life: a download's temporary file is renamed or removed
    // whatever happens to the transfer meanwhile.
    whenFinished(QCoreApplication::instance(), running,
                 [self, id, file = std::move(file), partial, mtime](const QFuture<void>& f) {
                     const bool cancelled = endedCancelled(f);
                     AsyncOutcome<bool> outcome = takeVoidOutcome(f);
                     QString error = outcome.value ? QString() : outcome.error;
                     if (!partial.isEmpty()) {
                         // On success the temporary file is renamed over the target, and a failed
                         // rename becomes the error. After any error or a cancel it is removed, so
                         // an existing target stays as it was.
                         if (error.isEmpty() && !cancelled)
                             error = SftpTransfers::finishPartialDownload(partial, file.target, mtime);
                         if (!error.isEmpty() || cancelled)
                             QFile::remove(partial);
                     }
                     // Counting happens only while the transfer object still exists.
                     if (self)
                         self->fileEnded(id, file, error, cancelled);
                 });
}

// Every ended file counts as done with its full size, whether it worked or not. A failure is
// reported under its source. A cancelled file is neither reported nor counted as transferred.
void SftpTreeTransfer::fileEnded(quint64 id, const File& file, const QString& error, bool cancelled) {
    --m_running;
    if (isLarge(file))
        --m_runningLarge;
    m_transfers.remove(id);
    m_bytesRunning.remove(id);
    ++m_filesDone;
    m_bytesDone += file.size;
    if (!cancelled && !error.isEmpty())
        problem(
            QStringLiteral("Could not %1 %2: %3")
                .arg(m_direction == Direction::upload ? QStringLiteral("upload") : QStringLiteral("download"),
                     file.source, error));
    else if (!cancelled)
        ++m_transferred;
    changed();
    pump();
}

// Has no effect before start(), after the end, or a second time. Cancelled file transfers still
// end through their callbacks, which bring m_running down. Queued listings give back their steps
// because they will never run.
void SftpTreeTransfer::cancel() {
    if (m_finished || m_cancelled || !m_started)
        return;
    m_cancelled = true;
    for (QFuture<void>& running : m_transfers)
        running.cancel();
    m_scanSteps -= int(m_listings.size()); // never listed
    m_listings.clear();
    m_files.clear();
    m_ready.clear();
    m_questions.clear();
    changed();
    // Dropping the queued listings can leave nothing outstanding in a walk that has not ended: for
    // example, three queued listings holding the last three steps. scanStep(0) then runs the end
    // of the walk, which finishes a cancelled transfer.
    if (m_scanSteps == 0 && !m_scanDone)
        scanStep(0);
    finishIfDone();
}

// Waits for all work in flight: transfers, checks, scan steps and folders pending. After a cancel
// that is enough; otherwise every stage must also be empty and no question open. A cancelled
// transfer finishes its future as cancelled.
void SftpTreeTransfer::finishIfDone() {
    if (m_finished || !m_started || m_running > 0 || m_checking > 0 || m_scanSteps > 0 ||
        m_foldersPending > 0)
        return;
    if (!m_cancelled && (!m_scanDone || !m_foldersDone || !m_files.empty() || !m_ready.empty() ||
                         !m_questions.empty() || m_asking))
        return;
    m_finished = true;
    if (m_cancelled)
        m_done.future().cancel();
    m_done.finish();
    changed();
}

} // namespace corvane
