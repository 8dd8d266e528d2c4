/*
 * Keeps the state of both SFTP browser panes and provides the helpers they use to list, sort and
 * filter folders. Each listing takes the next number of its pane's counter. Its continuation,
 * registered through whenFinished, applies the result only while that number is still the newest,
 * and the future it returns finishes either way. The server pane first asks for the login folder
 * with realPath("."), then lists it or the path queued by openRemoteAt(). Navigation clears the
 * pane's search text, emits changed(), runs the local navigation callback for the local pane and
 * then lists again. Each pane keeps its own selection by name, and a new listing of that pane
 * resets it.
 */
#include "files/sftp_browser_state.h"

#include "files/sftp_async.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace corvane {

// USERPROFILE is checked on every platform, not only on Windows.
QString defaultLocalRoot() {
    if (qEnvironmentVariableIsSet("USERPROFILE"))
        return qEnvironmentVariable("USERPROFILE");
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Users");
#else
    // "C:\Users" cannot exist here; the user's home folder stands in for it.
    return QDir::toNativeSeparators(QDir::homePath());
#endif
}

namespace {

// The system's message text is decoded from the local 8-bit encoding.
QString errorMessage(const std::error_code& ec) {
    return QString::fromLocal8Bit(ec.message().c_str());
}

template <typename Entry, typename NameOf> void sortEntries(QList<Entry>& entries, NameOf nameOf) {
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        return nameOf(a).toLower() < nameOf(b).toLower();
    });
}

} // namespace

QList<LocalEntry> listLocalFolder(const QString& folder) {
    const std::filesystem::path fsFolder = localFsPath(folder);
    std::error_code ec;
    // The error_code overload does not throw; any failure to query the folder also returns false
    // and is reported as "Path does not exist".
    const bool exists = std::filesystem::is_directory(fsFolder, ec);
    if (!exists)
        throw LocalFsError(QStringLiteral("Path does not exist"), folder);
    std::filesystem::directory_iterator it(fsFolder, ec);
    if (ec)
        throw LocalFsError(QStringLiteral("Directory listing failed: ") + errorMessage(ec), folder);
    QList<LocalEntry> out;
    const PathStyle style = hostPathStyle();
    // When advancing fails, the loop stops and the check below throws, so a partial listing is
    // never returned.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code typeEc;
        // A failing type query (typeEc set) makes the entry a file, whatever isDir says.
        const bool isDir = it->is_directory(typeEc); // follows links; a broken link is a file
        out.append(
            LocalEntry{joinLocal(folder, fromLocalFsName(it->path().filename()), style), isDir && !typeEc});
    }
    if (ec)
        throw LocalFsError(QStringLiteral("Directory listing failed: ") + errorMessage(ec), folder);
    return out;
}

void sortRemoteEntries(QList<RemoteEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const RemoteEntry& a, const RemoteEntry& b) {
        if (a.isDirectory() != b.isDirectory())
            return a.isDirectory();
        return a.name.toLower() < b.name.toLower();
    });
}

// Folders come first, then names compared lower-cased. The sort is stable, so equal keys keep
// their listing order: [file "b", folder "Z", file "A"] becomes [folder "Z", file "A", file "b"].
void sortLocalEntries(QList<LocalEntry>& entries) {
    // The names are computed once per entry, not once per comparison.
    QList<std::pair<QString, LocalEntry>> keyed;
    keyed.reserve(entries.size());
    for (const LocalEntry& e : entries)
        keyed.append({e.name().toLower(), e});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.isDirectory != b.second.isDirectory)
            return a.second.isDirectory;
        return a.first < b.first;
    });
    // The keyed list has exactly as many items as entries, so the sorted entries are written back
    // in place.
    for (qsizetype i = 0; i < keyed.size(); ++i)
        entries[i] = keyed[i].second;
}

QList<RemoteEntry> prepareRemoteListing(QList<RemoteEntry> entries) {
    entries.removeIf(
        [](const RemoteEntry& e) { return e.name == QLatin1String(".") || e.name == QLatin1String(".."); });
    sortRemoteEntries(entries);
    return entries;
}

// Only the query is trimmed, not the name: " Rep " matches "report.txt".
bool nameMatchesSearch(const QString& name, const QString& query) {
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return true;
    return name.toLower().contains(q);
}

QString sftpNoMatchText(const QString& query) {
    return QStringLiteral("No files or folders match “") + query.trimmed() + QStringLiteral("”.");
}

SftpBrowserState::SftpBrowserState(RemoteFileSystem& sftp, QString initialLocalPath, QObject* parent)
    : QObject(parent), m_sftp(sftp), m_localPath(std::move(initialLocalPath)) {}

SftpBrowserState::~SftpBrowserState() = default;

void SftpBrowserState::start() {
    loadLocal();
    startRemote();
}

// The counter is bumped before the request, so remoteChannelLost() can drop a login folder answer
// that arrives after the channel is gone.
void SftpBrowserState::startRemote() {
    // The server pane opens at the login folder; the listing waits for its name.
    m_remoteLoading = true;
    const quint64 listing = ++m_remoteListing;
    QFuture<QString> home;
    // realPath() may throw at once; wrapping the throw in an exceptional future lets the
    // continuation handle it exactly like an asynchronous failure.
    try {
        home = m_sftp.realPath(QStringLiteral("."));
    } catch (...) {
        home = QtFuture::makeExceptionalFuture<QString>(std::current_exception());
    }
    whenFinished(this, home, [this, listing](const QFuture<QString>& f) {
        if (listing != m_remoteListing)
            return; // the channel was lost meanwhile
        AsyncOutcome<QString> outcome = takeOutcome(f);
        // Only an absolute answer is taken; otherwise the home stays "/". The home counts as known
        // either way, so a failure is not asked again.
        if (outcome.value && outcome.value->startsWith(QLatin1Char('/')))
            m_remoteHome = *outcome.value;
        m_remoteHomeKnown = true;
        // The queued start is cleared, so later openRemoteAt() calls navigate directly.
        const std::optional<QString> startAt = std::exchange(m_remoteStart, std::nullopt);
        if (startAt) {
            openRemoteAt(*startAt);
            return;
        }
        m_remotePath = m_remoteHome;
        loadRemote();
    });
}

// While the login folder is unknown, only the last requested path is kept.
void SftpBrowserState::openRemoteAt(const QString& path) {
    if (!m_remoteHomeKnown) {
        m_remoteStart = path;
        return;
    }
    // An absolute path is used as given, "" means the login folder, and any other path is joined
    // below the login folder.
    m_remotePath = path.startsWith(QLatin1Char('/')) ? path
                   : path.isEmpty()                  ? m_remoteHome
                                                     : joinRemote(m_remoteHome, path);
    loadRemote();
}

// changed() is emitted only for a real change, so echoing the same text back causes no redraw.
void SftpBrowserState::setLocalSearchController(const QString& text) {
    if (text == m_localSearchController)
        return;
    m_localSearchController = text;
    emit changed();
}

void SftpBrowserState::setRemoteSearchController(const QString& text) {
    if (text == m_remoteSearchController)
        return;
    m_remoteSearchController = text;
    emit changed();
}

// Old entries stay in place until the new listing lands, so paneView() keeps showing them instead
// of a spinner.
QFuture<void> SftpBrowserState::loadRemote() {
    m_remoteLoading = true;
    m_remoteError.reset();
    m_remoteSelection = {};
    const quint64 listing = ++m_remoteListing;
    emit changed();

    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<QList<RemoteEntry>> listed;
    try {
        // list() may throw at once; the throw becomes the future's failure, as in startRemote().
        listed = m_sftp.list(m_remotePath);
    } catch (...) {
        listed = QtFuture::makeExceptionalFuture<QList<RemoteEntry>>(std::current_exception());
    }
    // The continuation runs only while this object exists.
    whenFinished(this, listed, [this, listing, done](const QFuture<QList<RemoteEntry>>& f) {
        if (listing == m_remoteListing) { // else overtaken by a newer listing
            AsyncOutcome<QList<RemoteEntry>> outcome = takeOutcome(f);
            if (outcome.value) {
                // An error keeps the previous entries; paneView() puts the error first anyway.
                m_remoteEntries = prepareRemoteListing(std::move(*outcome.value));
            } else {
                m_remoteError = SftpPaneError{outcome.error};
            }
            m_remoteLoading = false;
            emit changed();
        }
        // The promise finishes even for an overtaken listing, so callers waiting on it never hang.
        done->finish();
    });
    return done->future();
}

void SftpBrowserState::remoteChannelLost(const QString& error) {
    // The stored entries remain, but the error hides them until a new listing succeeds.
    ++m_remoteListing; // whatever was asked before ends unseen
    m_remoteError = SftpPaneError{error};
    m_remoteLoading = false;
    emit changed();
}

void SftpBrowserState::remoteChannelBack() {
    // Lost before the login folder was known: find it now, as at the start.
    if (m_remoteHomeKnown) {
        loadRemote();
        return;
    }
    m_remoteError.reset();
    startRemote();
    emit changed();
}

QFuture<void> SftpBrowserState::loadLocal() {
    m_localLoading = true;
    m_localError.reset();
    m_localSelection = {};
    const quint64 listing = ++m_localListing;
    emit changed();

    auto done = std::make_shared<QPromise<void>>();
    done->start();
    // The folder is copied because m_localPath may change before the worker runs; the worker reads
    // only this copy.
    const QString folder = m_localPath;
    // Listing and sorting run on the thread pool; a LocalFsError thrown there travels in the
    // future and comes back as the outcome's error.
    QFuture<QList<LocalEntry>> listed = QtConcurrent::run([folder] {
        QList<LocalEntry> entries = listLocalFolder(folder);
        sortLocalEntries(entries);
        return entries;
    });
    whenFinished(this, listed, [this, listing, done](const QFuture<QList<LocalEntry>>& f) {
        if (listing == m_localListing) {
            AsyncOutcome<QList<LocalEntry>> outcome = takeOutcome(f);
            if (outcome.value) {
                m_localEntries = std::move(*outcome.value);
            } else {
                m_localError = SftpPaneError{outcome.error};
            }
            m_localLoading = false;
            emit changed();
        }
        done->finish();
    });
    return done->future();
}

void SftpBrowserState::goUpRemote() {
    // An empty path or "/" has no parent to go to.
    if (m_remotePath.isEmpty() || m_remotePath == QLatin1String("/"))
        return;
    m_remoteSearchController.clear();
    m_remotePath = remoteParentPath(m_remotePath);
    emit changed();
    loadRemote();
}

void SftpBrowserState::goHomeRemote() {
    m_remoteSearchController.clear();
    m_remotePath = m_remoteHome;
    emit changed();
    loadRemote();
}

bool SftpBrowserState::canGoUpLocal() const {
    // A path that is its own parent is a root, so there is no way further up.
    return localParent(m_localPath, hostPathStyle()) != m_localPath;
}

void SftpBrowserState::goUpLocal() {
    const QString parent = localParent(m_localPath, hostPathStyle());
    if (parent == m_localPath)
        return;
    m_localSearchController.clear();
    m_localPath = parent;
    emit changed();
    // The auto-upload check sees the new path before its listing starts.
    localPathChanged();
    loadLocal();
}

void SftpBrowserState::localPathChanged() {
    if (m_maybeDisableAutoUploadAfterLocalNav)
        m_maybeDisableAutoUploadAfterLocalNav();
}

QFuture<void> SftpBrowserState::openRemote(const RemoteEntry& entry) {
    if (entry.isDirectory()) {
        m_remoteSearchController.clear();
        m_remotePath = joinRemote(m_remotePath, entry.name);
        emit changed();
        return loadRemote();
    }
    // Symlink entries reach this branch only when their attributes do not already say they are a
    // folder.
    if (entry.attrs.isSymlink()) {
        // Where the link leads decides: a folder is entered, anything else (a broken link
        // too) is opened as a file.
        const QString folder = m_remotePath;
        QFuture<SftpAttributes> target;
        try {
            // stat() follows the link, so its attributes describe the target.
            target = m_sftp.stat(joinRemote(folder, entry.name));
        } catch (...) {
            target = QtFuture::makeExceptionalFuture<SftpAttributes>(std::current_exception());
        }
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        whenFinished(this, target, [this, entry, folder, done](const QFuture<SftpAttributes>& f) {
            const AsyncOutcome<SftpAttributes> outcome = takeOutcome(f);
            RemoteEntry resolved = entry;
            // A failed stat gives default attributes, which do not name a folder, so a broken link
            // is treated as a file.
            resolved.attrs = outcome.value.value_or(SftpAttributes{});
            // When the pane has moved to another folder in the meantime, the tap is dropped. A
            // file target without a download handler does nothing.
            if (m_remotePath == folder && (resolved.isDirectory() || m_downloadToLocalFolder)) {
                QFuture<void> opened = openRemote(resolved);
                // The tap's future ends only when the nested open has finished.
                whenFinished(this, opened, [done](const QFuture<void>&) { done->finish(); });
                return;
            }
            done->finish();
        });
        return done->future();
    }
    if (m_downloadToLocalFolder)
        return m_downloadToLocalFolder(joinRemote(m_remotePath, entry.name), entry.name);
    return QtFuture::makeReadyFuture();
}

QFuture<void> SftpBrowserState::openLocal(const LocalEntry& entry) {
    if (entry.isDirectory) {
        m_localSearchController.clear();
        m_localPath = entry.path;
        emit changed();
        localPathChanged();
        return loadLocal();
    }
    if (m_uploadFileFromDisk)
        return m_uploadFileFromDisk(entry.path);
    return QtFuture::makeReadyFuture();
}

QList<RemoteEntry> SftpBrowserState::filteredRemoteEntries() const {
    QList<RemoteEntry> out;
    // Before the first listing there are no entries, so nothing is returned.
    if (!m_remoteEntries)
        return out;
    for (const RemoteEntry& e : *m_remoteEntries)
        if (nameMatchesSearch(e.name, m_remoteSearchController))
            out.append(e);
    return out;
}

QList<LocalEntry> SftpBrowserState::filteredLocalEntries() const {
    QList<LocalEntry> out;
    if (!m_localEntries)
        return out;
    for (const LocalEntry& e : *m_localEntries)
        if (nameMatchesSearch(e.name(), m_localSearchController))
            out.append(e);
    return out;
}

namespace {

// Loading with an earlier listing still present shows the list. A search for "zz" over ["a", "b"]
// shows noMatch, while an empty folder with a search shows the list.
template <typename List>
SftpPaneView paneView(bool hasError, bool loading, const std::optional<List>& listing, const QString& search,
                      qsizetype filteredCount) {
    if (hasError)
        return SftpPaneView::error;
    if (loading && !listing)
        return SftpPaneView::spinner;
    if (listing && !listing->isEmpty() && !search.trimmed().isEmpty() && filteredCount == 0)
        return SftpPaneView::noMatch;
    return SftpPaneView::list;
}

} // namespace

SftpPaneView SftpBrowserState::remotePaneView() const {
    return paneView(m_remoteError.has_value(), m_remoteLoading, m_remoteEntries, m_remoteSearchController,
                    filteredRemoteEntries().size());
}

QStringList SftpBrowserState::visibleNames(SftpSide side) const {
    QStringList names;
    if (side == SftpSide::local) {
        for (const LocalEntry& e : filteredLocalEntries())
            names << e.name();
    } else {
        for (const RemoteEntry& e : filteredRemoteEntries())
            names << e.name;
    }
    return names;
}

bool SftpBrowserState::isSelected(SftpSide side, const QString& name) const {
    return selection(side).names.contains(name);
}

void SftpBrowserState::toggleSelected(SftpSide side, const QString& name) {
    Selection& s = selection(side);
    // remove() returns false when the name was absent, so the same call both removes and adds.
    if (!s.names.remove(name))
        s.names.insert(name);
    s.anchor = name;
    emit changed();
}

void SftpBrowserState::selectRangeTo(SftpSide side, const QString& name) {
    const QStringList visible = visibleNames(side);
    const qsizetype to = visible.indexOf(name);
    if (to < 0)
        return;
    Selection& s = selection(side);
    // An anchor that is not visible counts as index 0. With [a, b, c, d], anchor "c" and a click
    // on "a", mid(0, 3) selects a, b and c.
    const qsizetype anchor = std::max<qsizetype>(visible.indexOf(s.anchor), 0);
    // A missing or hidden anchor becomes the first visible row, so later Shift+clicks extend from
    // it.
    if (s.anchor.isEmpty() || visible.indexOf(s.anchor) < 0)
        s.anchor = visible.at(anchor);
    const QStringList range = visible.mid(std::min(anchor, to), std::abs(to - anchor) + 1);
    s.names = QSet<QString>(range.cbegin(), range.cend());
    emit changed();
}

void SftpBrowserState::selectAll(SftpSide side) {
    const QStringList visible = visibleNames(side);
    // The anchor is kept.
    selection(side).names = QSet<QString>(visible.cbegin(), visible.cend());
    emit changed();
}

void SftpBrowserState::clearSelection(SftpSide side) {
    // Nothing to clear means no changed() and no redraw.
    if (selection(side).names.isEmpty() && selection(side).anchor.isEmpty())
        return;
    selection(side) = {};
    emit changed();
}

QList<RemoteEntry> SftpBrowserState::selectedRemoteEntries() const {
    QList<RemoteEntry> out;
    // Selected names hidden by the current search are left out, and the order follows the filtered
    // listing.
    for (const RemoteEntry& e : filteredRemoteEntries())
        if (m_remoteSelection.names.contains(e.name))
            out << e;
    return out;
}

QList<LocalEntry> SftpBrowserState::selectedLocalEntries() const {
    QList<LocalEntry> out;
    for (const LocalEntry& e : filteredLocalEntries())
        if (m_localSelection.names.contains(e.name()))
            out << e;
    return out;
}

QList<RemoteEntry> SftpBrowserState::remoteTargets(const QString& name) const {
    // A row inside the selection acts on the whole visible selection; any other row acts alone.
    if (isSelected(SftpSide::remote, name))
        return selectedRemoteEntries();
    QList<RemoteEntry> out;
    for (const RemoteEntry& e : filteredRemoteEntries())
        if (e.name == name)
            out << e;
    return out;
}

QList<LocalEntry> SftpBrowserState::localTargets(const QString& name) const {
    if (isSelected(SftpSide::local, name))
        return selectedLocalEntries();
    QList<LocalEntry> out;
    for (const LocalEntry& e : filteredLocalEntries())
        if (e.name() == name)
            out << e;
    return out;
}

SftpPaneView SftpBrowserState::localPaneView() const {
    return paneView(m_localError.has_value(), m_localLoading, m_localEntries, m_localSearchController,
                    filteredLocalEntries().size());
}

} // namespace corvane
