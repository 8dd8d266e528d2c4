/*
 * Assembles the two-pane SFTP browser: a hint bar, a local and a server SftpPaneCard around a
 * divider, and a transfer footer. SftpBrowserState holds the paths, the listings and the
 * selections, and its changed signal drives redraw, which rebuilds both cards' views from it. The
 * cards report user actions through the Actions callbacks set up in build. Transfers, file
 * operations and Auto Upload are created in the constructor before build because the callbacks and
 * the Auto Upload row use them, and the destructor deletes them before the state and the remote.
 * Steps that need an answer chain asynchronous dialogs and operations through whenFinished, and
 * finishOperation reports each result and reloads the pane.
 */
#include "widgets/files/sftp_browser.h"

#include "files/sftp_async.h"
#include "files/sftp_auto_upload.h"
#include "files/sftp_client_remote.h"
#include "files/sftp_transfers.h"
#include "platform/preferences.h"
#include "platform/ui/file_dialogs.h"
#include "ssh/sftp_client.h"
#include "theme/colors.h"
#include "theme/icons.h"
#include "widgets/common/elided_label.h"
#include "widgets/common/notice_bar.h"
#include "widgets/files/auto_upload_switch_row.h"
#include "widgets/files/sftp_browser_panes.h"
#include "widgets/files/sftp_operation_dialogs.h"
#include "widgets/files/sftp_replace_dialog.h"
#include "widgets/files/sftp_transfer_footer_view.h"
#include "widgets/files/sftp_transfer_queue_view.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>

namespace corvane {

namespace {

// Each browser gets a distinct id from a process-wide atomic counter, starting at 1; both of its
// pane cards receive it.
quint64 nextBrowserId() {
    static std::atomic<quint64> counter{0};
    return ++counter;
}

// Read in the constructor, where a missing value means keep the times, and written by
// setKeepTimes.
const QString kKeepTimesKey = QStringLiteral("sftp/keepModificationTimes");

const QString kHint =
    QStringLiteral("Drag across the divider · Tap folder / file · Search filters the current folder only");

} // namespace

// The delegated constructor builds everything around an SftpClientRemote. The static_cast holds
// because m_remote was just made from that type, and m_clientRemote is set only for browsers built
// on an SftpClient, which setClient relies on.
SftpBrowser::SftpBrowser(SftpClient* sftp, FileDialogs& dialogs, QWidget* parent)
    : SftpBrowser(std::make_unique<SftpClientRemote>(sftp), dialogs, defaultLocalRoot(), parent) {
    m_clientRemote = static_cast<SftpClientRemote*>(m_remote.get());
    watchClient(sftp);
}

// A lost channel is passed to the state with its error text; a null client is simply not watched.
void SftpBrowser::watchClient(SftpClient* sftp) {
    if (sftp)
        connect(sftp, &SftpClient::channelLost, this,
                [this](const QString& error) { m_state->remoteChannelLost(error); });
}

void SftpBrowser::setClient(SftpClient* sftp) {
    // Browsers built on another RemoteFileSystem, a null client and the client already in use are
    // ignored. Otherwise every connection from the old client to this browser is dropped, so its
    // later channelLost no longer reaches the state, before the new client is watched and the
    // state is told the channel is back.
    if (!m_clientRemote || !sftp || sftp == m_clientRemote->client())
        return;
    if (SftpClient* old = m_clientRemote->client())
        disconnect(old, nullptr, this, nullptr);
    m_clientRemote->setClient(sftp);
    watchClient(sftp);
    m_state->remoteChannelBack();
}

SftpBrowser::SftpBrowser(std::unique_ptr<RemoteFileSystem> remote, FileDialogs& dialogs,
                         QString initialLocalPath, QWidget* parent)
    : QWidget(parent), m_remote(std::move(remote)), m_dialogs(dialogs), m_browserId(nextBrowserId()),
      m_state(std::make_unique<SftpBrowserState>(*m_remote, std::move(initialLocalPath))),
      m_preferences(std::make_unique<Preferences>()) {
    setObjectName(QStringLiteral("SftpBrowser"));

    // These callbacks let SftpTransfers ask questions, pick files and show notices through this
    // browser. They capture this, and the destructor deletes the transfers object before the rest
    // of the browser goes.
    SftpTransfers::Ui ui;
    ui.confirmReplaceRemote = [this](const QString& name) { return confirmReplaceRemote(this, name); };
    ui.confirmReplaceLocal = [this](const QString& name) { return confirmReplaceLocal(this, name); };
    ui.notice = [this](const QString& text, bool floating) { showNotice(text, floating); };
    // Both dialogs start in the local pane's folder.
    ui.pickFiles = [this] { return m_dialogs.openFiles(this, m_state->localPath()); };
    ui.saveFile = [this](const QString& title, const QString& proposed) {
        return m_dialogs.saveFile(this, title, proposed, m_state->localPath());
    };
    ui.askConflict = [this](const QString& target, bool onServer) {
        return askTransferConflict(this, target, onServer);
    };
    ui.askResume = [this](const QString& question) { return askResumeTransfer(this, question); };
    // m_footer is passed by reference here and handed to the footer view in build, so the
    // transfers and the view work on the same footer.
    m_transfers = new SftpTransfers(*m_state, *m_remote, m_footer, std::move(ui), this);
    // Keeping modification times defaults to on when the preference has never been written.
    m_transfers->setKeepTimes(m_preferences->readBool(kKeepTimesKey).value_or(true));
    m_operations = new SftpFileOperations(*m_remote, this);

    // The state triggers downloads into the local folder and uploads from disk through these
    // callbacks, which forward to the transfers.
    m_state->setDownloadToLocalFolder([this](const QString& remotePath, const QString& name) {
        return m_transfers->downloadToLocalFolder(remotePath, name);
    });
    m_state->setUploadFileFromDisk(
        [this](const QString& path) { return m_transfers->uploadFileFromDisk(path); });

    // Automatic uploads: no question, no footer, no success notice.
    m_autoUpload = new SftpAutoUpload(
        *m_state, *m_remote,
        [this](const QString& localFilePath, const QString& remoteFilePath, const QString& displayName) {
            return m_transfers->uploadLocalFileStreaming(localFilePath, remoteFilePath, false, displayName,
                                                         false, false);
        },
        [this](const QString& text) { showNotice(text, false); }, this);
    // Before the home folder is watched, the user is asked with the question text that
    // SftpAutoUpload supplies.
    m_autoUpload->setConfirm(
        [this](const QString& question) { return confirmWatchHomeFolder(this, question); });

    // build has to come after the transfers and Auto Upload exist, since the pane actions and the
    // Auto Upload row use them, and before the connects below, which need m_footerView.
    build();
    connect(m_state.get(), &SftpBrowserState::changed, this, &SftpBrowser::redraw);
    connect(m_transfers, &SftpTransfers::footerChanged, this, [this] { m_footerView->refresh(); });
    connect(m_footerView, &SftpTransferFooterView::cancelRequested, m_transfers,
            &SftpTransfers::cancelTransfer);
    connect(m_footerView, &SftpTransferFooterView::queueRequested, this, &SftpBrowser::showTransfers);
    connect(&m_transfers->queue(), &SftpTransferQueue::changed, this,
            [this] { m_footerView->setMoreQueued(m_transfers->queue().moreQueuedText()); });
    // The cards are drawn once from the state as it stands, and only then does start run.
    redraw();
    m_state->start();
}

SftpBrowser::~SftpBrowser() {
    // Auto Upload (its watch and timers) and the transfers refer to the state and the remote,
    // which are members: they go first, not later with the QObject children.
    delete m_autoUpload;
    m_autoUpload = nullptr;
    delete m_transfers;
    m_transfers = nullptr;
    delete m_operations;
    m_operations = nullptr;
}

QListView* SftpBrowser::localList() const {
    return m_localCard->list();
}
QListView* SftpBrowser::remoteList() const {
    return m_remoteCard->list();
}

void SftpBrowser::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);

    // Hint bar.
    auto* hint = new QWidget(this);
    auto* hintLayout = new QHBoxLayout(hint);
    hintLayout->setContentsMargins(4, 0, 4, 0);
    hintLayout->setSpacing(8);
    auto* hintIcon = new QLabel(hint);
    hintIcon->setPixmap(iconPixmap(QStringLiteral("info_outline_rounded"), QColor::fromRgba(colors::muted),
                                   16, devicePixelRatioF()));
    hintLayout->addWidget(hintIcon, 0, Qt::AlignTop);
    // The hint keeps at most two lines, so in a narrow window it is cut with an ellipsis instead
    // of pushing the panes down.
    auto* hintText = new ElidedLabel(2, hint);
    hintText->setText(kHint);
    hintText->setColor(QColor::fromRgba(colors::muted));
    QFont hintFont = hintText->font();
    hintFont.setPixelSize(12);
    hintText->setFont(hintFont);
    hintLayout->addWidget(hintText, 1);
    auto* transfersButton = new QPushButton(QStringLiteral("Transfers"), hint);
    transfersButton->setAccessibleName(QStringLiteral("Transfers"));
    transfersButton->setToolTip(QStringLiteral("Show every transfer"));
    transfersButton->setFlat(true);
    transfersButton->setCursor(Qt::PointingHandCursor);
    connect(transfersButton, &QPushButton::clicked, this, &SftpBrowser::showTransfers);
    hintLayout->addWidget(transfersButton, 0, Qt::AlignTop);
    layout->addWidget(hint);

    // The two cards share the width equally around a fixed divider.
    auto* panes = new QHBoxLayout;
    panes->setSpacing(0);

    // Each callback turns a card event into a state change or a browser method. The local add
    // button, like the server one, picks local files to upload.
    SftpPaneCard::Actions local;
    local.goUp = [this] { m_state->goUpLocal(); };
    local.refresh = [this] { m_state->loadLocal(); };
    local.add = [this] { m_transfers->pickLocalFilesToUpload(); };
    local.tap = [this](const SftpRow& row) {
        m_state->openLocal(LocalEntry{row.localPath, row.isDirectory});
    };
    local.longPress = [this](const SftpRow& row, const QPoint& at) { showRowMenu(SftpSide::local, row, at); };
    local.select = [this](const SftpRow& row, bool range) {
        // A range select extends the selection up to this row; otherwise only this row's selection
        // is toggled.
        range ? m_state->selectRangeTo(SftpSide::local, row.name)
              : m_state->toggleSelected(SftpSide::local, row.name);
    };
    local.selectAll = [this] { m_state->selectAll(SftpSide::local); };
    local.deleteKey = [this](const SftpRow* row) { deleteKeyPressed(SftpSide::local, row); };
    local.renameKey = [this](const SftpRow& row) { renameRow(SftpSide::local, row.name); };
    local.newFolder = [this] { newFolder(SftpSide::local); };
    local.searchChanged = [this](const QString& text) { m_state->setLocalSearchController(text); };
    local.accepts = &SftpBrowser::localAccepts;
    local.drop = [this](const DndPayload& payload) { onDropOnLocal(payload); };
    // A local payload carries the absolute local path and needs no state. A server payload joins
    // the current remote path with the row name at the time the drag starts.
    local.payloadOf = [](const SftpRow& row) {
        return DndPayload{true, row.localPath, row.name, row.isDirectory};
    };
    local.transferSelected = [this] { transferSelected(SftpSide::local); };
    local.transferSelectedText = QStringLiteral("Upload selected");
    local.transferSelectedIcon = QStringLiteral("upload");
    m_localCard =
        new SftpPaneCard(QStringLiteral("This computer"), QStringLiteral("computer"),
                         QStringLiteral("Pick files to upload"), m_browserId, std::move(local), this);

    SftpPaneCard::Actions remote;
    remote.goUp = [this] { m_state->goUpRemote(); };
    remote.goHome = [this] { m_state->goHomeRemote(); };
    remote.refresh = [this] { m_state->loadRemote(); };
    remote.add = [this] { m_transfers->pickLocalFilesToUpload(); };
    remote.tap = [this](const SftpRow& row) {
        // Only what the state needs is filled in: the name, the size and the file-type bits of a
        // POSIX mode. A plain file gets no type bits at all.
        RemoteEntry entry;
        entry.name = row.name;
        entry.attrs.size = row.size;
        if (row.isDirectory)
            entry.attrs.permissions = 0x4000; // a folder
        else if (row.isLink)
            entry.attrs.permissions = 0xA000; // a link: opened by where it leads
        m_state->openRemote(entry);
    };
    remote.longPress = [this](const SftpRow& row, const QPoint& at) {
        showRowMenu(SftpSide::remote, row, at);
    };
    remote.select = [this](const SftpRow& row, bool range) {
        range ? m_state->selectRangeTo(SftpSide::remote, row.name)
              : m_state->toggleSelected(SftpSide::remote, row.name);
    };
    remote.selectAll = [this] { m_state->selectAll(SftpSide::remote); };
    remote.deleteKey = [this](const SftpRow* row) { deleteKeyPressed(SftpSide::remote, row); };
    remote.renameKey = [this](const SftpRow& row) { renameRow(SftpSide::remote, row.name); };
    remote.newFolder = [this] { newFolder(SftpSide::remote); };
    remote.searchChanged = [this](const QString& text) { m_state->setRemoteSearchController(text); };
    remote.accepts = &SftpBrowser::remoteAccepts;
    remote.drop = [this](const DndPayload& payload) { onDropOnRemote(payload); };
    remote.payloadOf = [this](const SftpRow& row) {
        return DndPayload{false, joinRemote(m_state->remotePath(), row.name), row.name, row.isDirectory};
    };
    remote.transferSelected = [this] { transferSelected(SftpSide::remote); };
    remote.transferSelectedText = QStringLiteral("Download selected");
    remote.transferSelectedIcon = QStringLiteral("download");
    // Local file paths dropped on the server card are uploaded as a tree into the current remote
    // folder.
    remote.dropLocalFiles = [this](const QStringList& paths) { uploadDroppedFiles(paths); };
    // The Auto Upload row is parented to the local card, which owns it. It refers to m_autoUpload,
    // so it can only be built after that object exists.
    m_localCard->insertExtraRow(new AutoUploadSwitchRow(*m_autoUpload, m_localCard));
    m_remoteCard =
        new SftpPaneCard(QStringLiteral("Server"), QStringLiteral("dns_rounded"),
                         QStringLiteral("Upload from disk…"), m_browserId, std::move(remote), this);

    auto* divider = new QWidget(this);
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(QColor::fromRgba(colors::line).name()));
    panes->addWidget(m_localCard, 1);
    panes->addSpacing(8);
    panes->addWidget(divider);
    panes->addSpacing(8);
    panes->addWidget(m_remoteCard, 1);
    layout->addLayout(panes, 1);

    // The footer view shows m_footer, the same object the transfers update, and footerChanged from
    // the transfers makes it refresh.
    m_footerView = new SftpTransferFooterView(this);
    m_footerView->setFooter(&m_footer);
    layout->addWidget(m_footerView);
}

// Rebuilds both card views in full from the state on every change. Rows are built only while a
// pane shows its list, and the error text gets the pane name as a prefix, as in "Server: "
// followed by the state's error.
void SftpBrowser::redraw() {
    const SftpBrowserState& s = *m_state;

    SftpPaneCard::View local;
    local.path = s.localPath();
    local.loading = s.localLoading();
    local.canGoUp = s.canGoUpLocal();
    local.search = s.localSearchController();
    local.content = s.localPaneView();
    local.hasSelection = !s.selectedLocalEntries().isEmpty();
    if (s.localError())
        local.errorText = QStringLiteral("This computer: ") + s.localError()->text;
    // Local rows carry the path and no size. Server rows have no local path, but they carry the
    // size and a link flag.
    if (local.content == SftpPaneView::list) {
        for (const LocalEntry& e : s.filteredLocalEntries())
            local.rows.append(SftpRow{e.name(), e.isDirectory, e.path, std::nullopt, true, false,
                                      s.isSelected(SftpSide::local, e.name())});
    }
    m_localCard->show(local);

    SftpPaneCard::View remote;
    remote.path = s.remotePath();
    remote.loading = s.remoteLoading();
    // The server side can go up from anywhere except the root "/"; the local side asks the state.
    remote.canGoUp = s.remotePath() != QLatin1String("/");
    remote.canGoHome = s.remoteHomeEnabled();
    remote.search = s.remoteSearchController();
    remote.content = s.remotePaneView();
    remote.hasSelection = !s.selectedRemoteEntries().isEmpty();
    if (s.remoteError())
        remote.errorText = QStringLiteral("Server: ") + s.remoteError()->text;
    if (remote.content == SftpPaneView::list) {
        for (const RemoteEntry& e : s.filteredRemoteEntries())
            remote.rows.append(SftpRow{e.name, e.isDirectory(), QString(), e.attrs.size, false,
                                       e.attrs.isSymlink(), s.isSelected(SftpSide::remote, e.name)});
    }
    m_remoteCard->show(remote);
}

// Every notice is both emitted as noticed and shown in a NoticeBar on this widget for the default
// time; floating picks the floating style over the fixed one.
void SftpBrowser::showNotice(const QString& text, bool floating) {
    emit noticed(text, floating);
    NoticeBar::notify(this, text, NoticeBar::kDefaultDurationMs,
                      floating ? NoticeStyle::floating : NoticeStyle::fixed);
}

// A refused payload gives a ready future at once, so callers can wait on the result in every case.
QFuture<void> SftpBrowser::onDropOnRemote(const DndPayload& payload) {
    if (!remoteAccepts(payload))
        return QtFuture::makeReadyFuture();
    // A dragged row of a selection carries the whole selection; a folder goes whole.
    if (payload.isDirectory || m_state->localTargets(payload.entryName).size() > 1)
        return transferRows(SftpSide::local, payload.entryName, payload.entryPath);
    // A single file that is not part of a larger selection is uploaded as a plain upload from
    // disk.
    return m_transfers->uploadFileFromDisk(payload.entryPath);
}

QFuture<void> SftpBrowser::onDropOnLocal(const DndPayload& payload) {
    if (!localAccepts(payload))
        return QtFuture::makeReadyFuture();
    // A drop on the local pane follows the same split: folders and multi-row selections go as a
    // tree download, and a single file downloads into the local folder.
    if (payload.isDirectory || m_state->remoteTargets(payload.entryName).size() > 1)
        return transferRows(SftpSide::remote, payload.entryName, payload.entryPath);
    return m_transfers->downloadToLocalFolder(payload.entryPath, payload.entryName);
}

QFuture<void> SftpBrowser::transferSelected(SftpSide side) {
    // An empty name makes targetsOf take the pane's current selection.
    return transferRows(side, QString(), QString());
}

QFuture<void> SftpBrowser::transferRows(SftpSide side, const QString& name, const QString& path) {
    QStringList sources;
    for (const SftpItem& item : targetsOf(side, name))
        sources << item.path;
    // From the menu or the transfer button the path is empty, so an empty target list stays empty.
    if (sources.isEmpty() && !path.isEmpty())
        sources << path; // the row is no longer listed
    const bool upload = side == SftpSide::local;
    // Uploads go into the current remote folder and downloads into the current local folder, both
    // read when the transfer starts.
    return m_transfers->transferTree(upload ? SftpTreeTransfer::Direction::upload
                                            : SftpTreeTransfer::Direction::download,
                                     sources, upload ? m_state->remotePath() : m_state->localPath());
}

QFuture<void> SftpBrowser::uploadDroppedFiles(const QStringList& localPaths) {
    return m_transfers->transferTree(SftpTreeTransfer::Direction::upload, localPaths, m_state->remotePath());
}

// Applies the setting to the running transfers and stores it, so later browsers start with it.
void SftpBrowser::setKeepTimes(bool keep) {
    m_transfers->setKeepTimes(keep);
    m_preferences->writeBool(kKeepTimesKey, keep);
}

SftpTransferQueueView* SftpBrowser::transferQueueView() const {
    return m_queueView;
}

void SftpBrowser::showTransfers() {
    // While the dialog pointer is set, a second request brings the open dialog to the front
    // instead of building another.
    if (m_transfersDialog) {
        m_transfersDialog->raise();
        m_transfersDialog->activateWindow();
        return;
    }
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Transfers"));
    dialog->setAccessibleName(QStringLiteral("Transfers"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // The queue view changes keep-times through setKeepTimes, so a change made there is also saved
    // to the preferences.
    m_queueView = new SftpTransferQueueView(
        m_transfers->queue(), m_transfers->keepTimes(), [this](bool keep) { setKeepTimes(keep); }, dialog);
    layout->addWidget(m_queueView);
    m_transfersDialog = dialog;
    dialog->show();
}

// Highlights the card under the drag only if that pane would accept the payload, using the same
// test as the drop handlers.
void SftpBrowser::previewDragHover(bool overRemote, const DndPayload& payload) {
    SftpPaneCard* card = overRemote ? m_remoteCard : m_localCard;
    card->setDropHover(overRemote ? remoteAccepts(payload) : localAccepts(payload));
}

// ---- file operations ---------------------------------------------------------------------------

QList<SftpItem> SftpBrowser::targetsOf(SftpSide side, const QString& name) const {
    // An empty name means the pane's selection. Otherwise the state's targets for that row are
    // used, which the drop handlers rely on to cover the whole selection the row belongs to.
    QList<SftpItem> items;
    if (side == SftpSide::local) {
        for (const LocalEntry& e :
             name.isEmpty() ? m_state->selectedLocalEntries() : m_state->localTargets(name))
            items << sftpItemOf(e);
    } else {
        for (const RemoteEntry& e :
             name.isEmpty() ? m_state->selectedRemoteEntries() : m_state->remoteTargets(name))
            items << sftpItemOf(e, m_state->remotePath());
    }
    return items;
}

// Picks the row's own item from the targets by name, so inside a multi-row selection only that row
// comes back, and nothing comes back when the row is not among the targets.
std::optional<SftpItem> SftpBrowser::rowItem(SftpSide side, const QString& name) const {
    // Rename, permissions and properties act on the row itself, also inside a selection.
    for (const SftpItem& item : targetsOf(side, name))
        if (item.name == name)
            return item;
    return std::nullopt;
}

void SftpBrowser::showRowMenu(SftpSide side, const SftpRow& row, const QPoint& at) {
    // Only one row menu is open at a time; closing the old one also deletes it, because of
    // WA_DeleteOnClose.
    if (m_rowMenu)
        m_rowMenu->close();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(row.name);
    // Closes (and goes) however an item is chosen, also through an assistive tool.
    connect(menu, &QMenu::triggered, menu, &QMenu::close);
    m_rowMenu = menu;
    const QString name = row.name;
    // The row's own actions first, as a tap and the former long press did them.
    if (row.isDirectory) {
        // The row is captured by value, because the action runs after showRowMenu has returned.
        menu->addAction(QStringLiteral("Open"), this, [this, side, row] {
            if (side == SftpSide::local)
                m_state->openLocal(LocalEntry{row.localPath, true});
            else
                m_state->openRemote(RemoteEntry{row.name, {}, SftpAttributes{{}, {}, {}, 0x4000, {}, {}}});
        });
        // The whole folder (with the rest of the selection it is in) goes to the other pane.
        menu->addAction(side == SftpSide::local ? QStringLiteral("Upload") : QStringLiteral("Download"), this,
                        [this, side, name] { transferRows(side, name, QString()); });
    } else if (side == SftpSide::local) {
        menu->addAction(QStringLiteral("Upload"), this,
                        [this, row] { m_transfers->uploadFileFromDisk(row.localPath); });
    } else {
        // The remote path is joined when the action is chosen, not when the menu opened.
        menu->addAction(QStringLiteral("Download"), this, [this, name] {
            m_transfers->downloadToLocalFolder(joinRemote(m_state->remotePath(), name), name);
        });
        // Save as gets a minimal entry, built from the row's name and size only.
        menu->addAction(QStringLiteral("Save as…"), this, [this, row] {
            RemoteEntry entry;
            entry.name = row.name;
            entry.attrs.size = row.size;
            m_transfers->browseSaveRemoteFile(entry);
        });
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Rename…"), this, [this, side, name] { renameRow(side, name); });
    menu->addAction(QStringLiteral("Delete…"), this, [this, side, name] { deleteRows(side, name); });
    menu->addAction(QStringLiteral("Permissions…"), this,
                    [this, side, name] { editPermissions(side, name); });
    menu->addAction(QStringLiteral("Properties"), this, [this, side, name] { showProperties(side, name); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("New folder…"), this, [this, side] { newFolder(side); });
    menu->popup(at);
}

// Shows the report's text, or the error when the future failed, unless it is empty. The acted-on
// pane is reloaded in both cases.
void SftpBrowser::finishOperation(SftpSide side, const QFuture<SftpOpReport>& operation) {
    whenFinished(this, operation, [this, side](const QFuture<SftpOpReport>& f) {
        const AsyncOutcome<SftpOpReport> outcome = takeOutcome(f);
        const QString text = outcome.value ? outcome.value->text : outcome.error;
        if (!text.isEmpty())
            showNotice(text, false);
        if (side == SftpSide::local)
            m_state->loadLocal();
        else
            m_state->loadRemote();
    });
}

void SftpBrowser::newFolder(SftpSide side) {
    const bool local = side == SftpSide::local;
    const QString folder = local ? m_state->localPath() : m_state->remotePath();
    // The folder is captured when the dialog opens, so the new folder is made there even if the
    // pane moves before a name is entered.
    whenFinished(this, askSftpName(this, QString::fromLatin1(kNewFolderDialogTitle), QString(), local),
                 [this, side, local, folder](const QFuture<std::optional<QString>>& f) {
                     // A cancelled dialog and a failed future both give no name, and then nothing
                     // is made.
                     const std::optional<QString> name = takeOutcome(f).value.value_or(std::nullopt);
                     if (name)
                         finishOperation(side, m_operations->makeFolder(local, folder, *name));
                 });
}

void SftpBrowser::renameRow(SftpSide side, const QString& name) {
    // A rename acts on the clicked row alone, even inside a selection, and does nothing if the row
    // is not among the targets.
    const std::optional<SftpItem> row = rowItem(side, name);
    if (!row)
        return;
    const SftpItem item = *row;
    const bool local = side == SftpSide::local;
    whenFinished(this, askSftpName(this, QString::fromLatin1(kRenameDialogTitle), item.name, local),
                 [this, side, local, item](const QFuture<std::optional<QString>>& f) {
                     const std::optional<QString> newName = takeOutcome(f).value.value_or(std::nullopt);
                     if (newName)
                         finishOperation(side, m_operations->rename(local, item, *newName));
                 });
}

void SftpBrowser::deleteKeyPressed(SftpSide side, const SftpRow* current) {
    // The selection goes; without one, the current row.
    const bool selection = side == SftpSide::local ? !m_state->selectedLocalEntries().isEmpty()
                                                   : !m_state->selectedRemoteEntries().isEmpty();
    if (selection)
        deleteRows(side, QString());
    else if (current)
        deleteRows(side, current->name);
}

void SftpBrowser::deleteRows(SftpSide side, const QString& name) {
    // Planning runs first, and its error is shown as a notice. Only after a confirmation is the
    // same plan that the question was built from run.
    const QList<SftpItem> items = targetsOf(side, name);
    if (items.isEmpty())
        return;
    const bool local = side == SftpSide::local;
    whenFinished(this, m_operations->planDelete(local, items),
                 [this, side](const QFuture<SftpDeletePlan>& f) {
                     AsyncOutcome<SftpDeletePlan> plan = takeOutcome(f);
                     if (!plan.value) {
                         showNotice(plan.error, false);
                         return;
                     }
                     whenFinished(this, confirmSftpDelete(this, sftpDeleteQuestion(*plan.value)),
                                  [this, side, plan = *plan.value](const QFuture<bool>& answer) {
                                      // A failed confirmation future counts as a no.
                                      if (takeOutcome(answer).value.value_or(false))
                                          finishOperation(side, m_operations->runDelete(plan));
                                  });
                 });
}

void SftpBrowser::editPermissions(SftpSide side, const QString& name) {
    const std::optional<SftpItem> row = rowItem(side, name);
    if (!row)
        return;
    const SftpItem item = *row;
    const bool local = side == SftpSide::local;
    // The dialog starts from the item's mode as it is now.
    whenFinished(
        this, m_operations->properties(local, item),
        [this, side, local, item](const QFuture<SftpItemProperties>& f) {
            const AsyncOutcome<SftpItemProperties> props = takeOutcome(f);
            if (!props.value) {
                showNotice(QStringLiteral("Could not read ") + item.path + QStringLiteral(": ") + props.error,
                           false);
                return;
            }
            // When the properties report no mode, the dialog starts at 0644 (rw-r--r--).
            whenFinished(this, askSftpPermissions(this, item.name, props.value->mode.value_or(0644)),
                         [this, side, local, item](const QFuture<std::optional<quint32>>& answer) {
                             const std::optional<quint32> mode =
                                 takeOutcome(answer).value.value_or(std::nullopt);
                             if (mode)
                                 finishOperation(side, m_operations->setPermissions(local, item, *mode));
                         });
        });
}

void SftpBrowser::showProperties(SftpSide side, const QString& name) {
    const std::optional<SftpItem> row = rowItem(side, name);
    if (!row)
        return;
    const SftpItem item = *row;
    const bool local = side == SftpSide::local;
    whenFinished(
        this, m_operations->properties(local, item),
        [this, local, item](const QFuture<SftpItemProperties>& f) {
            const AsyncOutcome<SftpItemProperties> props = takeOutcome(f);
            if (!props.value) {
                showNotice(QStringLiteral("Could not read ") + item.path + QStringLiteral(": ") + props.error,
                           false);
                return;
            }
            // The folder-size callback holds a QPointer instead of this. If the operations object
            // is gone when the properties dialog asks for a size, the callback returns a failed
            // future instead.
            QPointer<SftpFileOperations> operations = m_operations;
            showSftpProperties(this, *props.value, [operations, local, path = item.path]() {
                if (!operations)
                    return QtFuture::makeExceptionalFuture<SftpFolderSize>(
                        std::make_exception_ptr(RemoteFsError(QStringLiteral("The browser closed"))));
                return operations->folderSize(local, path);
            });
        });
}

} // namespace corvane
