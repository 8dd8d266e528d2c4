// The SFTP browser's screens: both panes listing (Auto Upload off, then on), search without a match, a pane
// error, a drag over the server pane, the transfer footer with a known and an unknown total, the replace
// and resume questions, the Transfers panel (also with a transfer to resume), a selection and a row's
// menu, the delete, rename, permissions and properties dialogs, the entry icons side by side, and the
// session's SFTP page waiting.
#include "files/sftp_auto_upload.h"
#include "files/sftp_transfers.h"
#include "gallery_fixtures.h"
#include "support/folder_remote.h"
#include "widgets/common/bottom_sheet.h"
#include "widgets/files/sftp_browser.h"
#include "widgets/files/sftp_browser_panes.h"
#include "widgets/files/sftp_drag_feedback.h"
#include "widgets/files/sftp_entry_icon.h"
#include "widgets/files/sftp_operation_dialogs.h"
#include "widgets/files/sftp_replace_dialog.h"
#include "widgets/files/sftp_transfer_footer_view.h"
#include "widgets/files/sftp_transfer_queue_view.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

namespace corvane::gallery {

namespace {

// Opens with truncation and sets the size without writing; QFile::resize fills the new bytes with
// zeros, so a large listed size needs no write loop. A file that fails to open is skipped quietly.
void makeFile(const QString& path, qint64 size) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.resize(size);
}

// Two folders and nine files of set sizes under the local root; deploy.sh and backup.tar.gz among
// them are used later for the drag and for the footer.
void fillLocal(const QString& root) {
    QDir dir(root);
    for (const char* folder : {"Projects", "photos"})
        dir.mkdir(QString::fromLatin1(folder));
    const std::pair<const char*, qint64> files[] = {
        {"notes.md", 2300},        {"deploy.sh", 812},          {"report.pdf", 1843200},
        {"holiday.JPEG", 3670016}, {"backup.tar.gz", 73400320}, {"train.py", 5120},
        {"settings.json", 640},    {"Makefile", 210},           {"logo.svg", 9800},
    };
    for (const auto& [name, size] : files)
        makeFile(dir.filePath(QString::fromLatin1(name)), size);
}

void fillServer(const QString& root) {
    QDir dir(root);
    for (const char* folder : {"etc", "srv", "var", "www"})
        dir.mkdir(QString::fromLatin1(folder));
    const std::pair<const char*, qint64> files[] = {
        {"index.html", 14336}, {"config.yaml", 1100}, {"dump.sql", 52428800},      {"app.log", 402000},
        {"favicon.ico", 4286}, {"run.sh", 388},       {"release.zip", 1610612736},
    };
    for (const auto& [name, size] : files)
        makeFile(dir.filePath(QString::fromLatin1(name)), size);
    // mkpath creates www/assets before the files inside it are written; otherwise makeFile could
    // not open them.
    dir.mkpath(QStringLiteral("www/assets"));
    for (const auto& [name, size] :
         {std::pair{"www/index.php", 8200}, {"www/assets/site.css", 30500}, {"www/assets/app.js", 412000}})
        makeFile(dir.filePath(QString::fromLatin1(name)), size);
}

// QTest::qWait keeps handling events during the wait, unlike a plain sleep.
void settleFor(int ms) {
    QTest::qWait(ms);
}

// Waits up to 5 seconds for done. On a timeout it warns and returns, and the following shot is
// taken anyway.
template <typename F> void waitUntil(F done) {
    if (!QTest::qWaitFor(done, 5000))
        qWarning("gallery: a listing did not finish in time");
}

} // namespace

// Builds real folders in a temporary directory, one for the local side and one served as the
// server, and shows a browser over them in its own window. Each state is set up, shot and undone
// in turn, and questions are closed through ModalLayer before the next one.
void shootSftpScreens(const Shoot& shoot, FileDialogs& dialogs, QWidget* sessionPanelOnSftpTab) {
    QTemporaryDir scratch;
    const QString localRoot = scratch.filePath(QStringLiteral("home/me/site"));
    const QString serverRoot = scratch.filePath(QStringLiteral("server"));
    QDir().mkpath(localRoot);
    QDir().mkpath(serverRoot);
    fillLocal(localRoot);
    fillServer(serverRoot);

    QWidget window;
    window.resize(1100, 680);
    window.setObjectName(QStringLiteral("SftpGallery"));
    window.setStyleSheet(QStringLiteral("QWidget#SftpGallery { background: #1A1D24; }"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The raw pointer is kept after the browser takes ownership, for holding and releasing
    // transfers later; it stays valid while the browser, a child of window, lives.
    auto* remote = new test::FolderRemote(serverRoot);
    auto* browser = new SftpBrowser(std::unique_ptr<RemoteFileSystem>(remote), dialogs, localRoot, &window);
    layout->addWidget(browser);
    window.show();
    // Both panes list asynchronously, so the first shot waits until neither is loading.
    waitUntil([&] { return !browser->state().localLoading() && !browser->state().remoteLoading(); });
    shoot(&window, QStringLiteral("sftp-browser")); // Auto Upload off, with its scope hint

    browser->autoUpload().enableAutoUpload();
    shoot(&window, QStringLiteral("sftp-auto-upload-on"));
    browser->autoUpload().disableAutoUpload();

    // Search without a match in the server pane.
    browser->remoteCard()->searchField()->setText(QStringLiteral("backup "));
    shoot(&window, QStringLiteral("sftp-search-no-match"));
    browser->remoteCard()->searchField()->clear();

    // A drag of a local file over the server pane: the row faded, the card under the pointer.
    const QList<SftpRow>& localRows = browser->localCard()->model()->rows();
    // The index of the deploy.sh row, taken as its distance from the start of the rows.
    const int dragged =
        static_cast<int>(std::find_if(localRows.cbegin(), localRows.cend(),
                                      [](const SftpRow& r) { return r.name == QLatin1String("deploy.sh"); }) -
                         localRows.cbegin());
    browser->localCard()->model()->setDraggedRow(dragged);
    browser->previewDragHover(
        true, DndPayload{true, localRoot + QStringLiteral("/deploy.sh"), QStringLiteral("deploy.sh"), false});
    // A label showing the drag card's pixmap at the window's device pixel ratio, placed 120,260
    // into the server card.
    auto* card = new QLabel(&window);
    card->setPixmap(dragFeedbackPixmap(QStringLiteral("deploy.sh"), false, window.devicePixelRatioF()));
    card->adjustSize();
    card->move(browser->remoteCard()->mapTo(&window, QPoint(120, 260)));
    card->show();
    settleFor(200); // the border's fade
    shoot(&window, QStringLiteral("sftp-drag-over-server"));
    // Undoes the drag state: the card is removed, -1 clears the faded row, and the hover preview
    // is called again with an empty payload, followed by the same 200 ms wait.
    delete card;
    browser->localCard()->model()->setDraggedRow(-1);
    browser->previewDragHover(true, DndPayload{true, QString(), QString(), true});
    settleFor(200);

    // The footer with a known total, then with an unknown one.
    SftpTransferFooter& footer = browser->footer();
    // xferBegin returns the id that later progress reports name. 26214400 of 73400320 bytes is 25
    // of 70 MiB, about 36 %, and the 100 ms sleep puts time between the two reports.
    const quint64 upload =
        footer.xferBegin(QStringLiteral("Uploading"), QStringLiteral("backup.tar.gz"), 73400320);
    footer.xferProgress(upload, 0, 73400320);
    QThread::msleep(100);
    footer.xferProgress(upload, 26214400, 73400320);
    // The footer view is refreshed by hand after each change to the footer's data.
    browser->footerView()->refresh();
    shoot(&window, QStringLiteral("sftp-footer-known-total"));
    const quint64 download =
        footer.xferBegin(QStringLiteral("Downloading"), QStringLiteral("app.log"), std::nullopt);
    footer.xferProgress(download, 0, std::nullopt);
    QThread::msleep(100);
    footer.xferProgress(download, 309000, std::nullopt);
    browser->footerView()->refresh();
    shoot(&window, QStringLiteral("sftp-footer-unknown-total"));
    footer.xferClear();
    browser->footerView()->refresh();

    // The replace question.
    ModalLayer::setAnimationsEnabled(false);
    (void)confirmReplaceRemote(browser, QStringLiteral("index.html"));
    shoot(&window, QStringLiteral("sftp-replace-dialog"));
    if (ModalLayer* layer = ModalLayer::topmostOver(&window))
        layer->finish(ModalLayer::kDismissed);
    settleFor(50);

    // The question about one file of a folder transfer, with its five choices.
    (void)askTransferConflict(browser, QStringLiteral("/srv/app/public/index.html"), true);
    shoot(&window, QStringLiteral("sftp-transfer-conflict-dialog"));
    if (ModalLayer* layer = ModalLayer::topmostOver(&window))
        layer->finish(ModalLayer::kDismissed);
    settleFor(50);

    // The question before a transfer continues what an interrupted one left.
    (void)askResumeTransfer(browser,
                            sftpResumeText(QStringLiteral("build-4821.zip"), true, 31457280, 50331648));
    shoot(&window, QStringLiteral("sftp-resume-dialog"));
    if (ModalLayer* layer = ModalLayer::topmostOver(&window))
        layer->finish(ModalLayer::kDismissed);
    settleFor(50);

    // A selection in the server pane and the menu of one of its rows.
    browser->state().clearSelection(SftpSide::remote);
    for (const char* name : {"www", "app.log", "dump.sql"})
        browser->state().toggleSelected(SftpSide::remote, QString::fromLatin1(name));
    shoot(&window, QStringLiteral("sftp-selection"));
    const QList<SftpRow>& serverRows = browser->remoteCard()->model()->rows();
    // Opens the menu of the app.log row, found by name as deploy.sh was above. rowMenu may return
    // null, and the shot is skipped then.
    browser->remoteCard()->openRowMenu(
        static_cast<int>(std::find_if(serverRows.cbegin(), serverRows.cend(),
                                      [](const SftpRow& r) { return r.name == QLatin1String("app.log"); }) -
                         serverRows.cbegin()));
    if (QMenu* menu = browser->rowMenu()) {
        settleFor(50);
        shoot(menu, QStringLiteral("sftp-row-menu"));
        menu->close();
    }
    browser->state().clearSelection(SftpSide::remote);

    // The file operations' dialogs.
    auto dismiss = [&window] {
        if (ModalLayer* layer = ModalLayer::topmostOver(&window))
            layer->finish(ModalLayer::kDismissed);
        settleFor(50);
    };
    (void)confirmSftpDelete(browser, QStringLiteral("Delete 3 items, including 1 folder with 1,204 files?"));
    shoot(&window, QStringLiteral("sftp-delete-dialog"));
    dismiss();
    (void)askSftpName(browser, QString::fromLatin1(kRenameDialogTitle), QStringLiteral("config.yaml"), false);
    shoot(&window, QStringLiteral("sftp-rename-dialog"));
    dismiss();
    (void)askSftpPermissions(browser, QStringLiteral("run.sh"), 0755);
    shoot(&window, QStringLiteral("sftp-permissions-dialog"));
    dismiss();
    // The properties dialog opens asynchronously. Once its layer is up, the visible "Count size"
    // button is clicked, and the shot waits for a label that reports a count.
    browser->showProperties(SftpSide::remote, QStringLiteral("www"));
    waitUntil([&] { return ModalLayer::topmostOver(&window) != nullptr; });
    for (QPushButton* button : window.findChildren<QPushButton*>())
        if (button->text() == QLatin1String("Count size") && button->isVisible())
            button->click();
    waitUntil([&] {
        for (QLabel* label : window.findChildren<QLabel*>())
            if (label->text().contains(QLatin1String(" files and ")))
                return true;
        return false;
    });
    shoot(&window, QStringLiteral("sftp-properties-dialog"));
    dismiss();

    // A pane error: a server folder that is gone.
    RemoteEntry gone{QStringLiteral("archive-2019"), {}, {}};
    gone.attrs.permissions = 0040755;
    browser->state().openRemote(gone);
    waitUntil([&] { return !browser->state().remoteLoading(); });
    shoot(&window, QStringLiteral("sftp-pane-error"));

    // The transfers: one done, one running (held after its first block), two waiting.
    browser->state().goHomeRemote();
    waitUntil([&] { return !browser->state().remoteLoading(); });
    const QString outbox = scratch.filePath(QStringLiteral("outbox"));
    QDir().mkpath(outbox + QStringLiteral("/assets/img"));
    makeFile(outbox + QStringLiteral("/notes.txt"), 2048);
    makeFile(outbox + QStringLiteral("/build-4821.zip"), 48 * 1024 * 1024);
    makeFile(outbox + QStringLiteral("/assets/img/logo.png"), 30000);
    makeFile(outbox + QStringLiteral("/assets/style.css"), 4000);
    SftpTransfers& transfers = browser->transfers();
    bool noted = false;
    // The first upload runs to its end, signalled by its continuation, before any transfers are
    // held.
    transfers.uploadFileFromDisk(outbox + QStringLiteral("/notes.txt")).then([&] { noted = true; });
    waitUntil([&] { return noted; });
    // Holding is turned on only after the first upload has finished, so that one shows as done
    // while the next is held.
    remote->setHoldTransfers(true);
    transfers.uploadFileFromDisk(outbox + QStringLiteral("/build-4821.zip"));
    waitUntil([&] { return remote->heldTransferCount() == 1; });
    transfers.transferTree(SftpTreeTransfer::Direction::upload, {outbox + QStringLiteral("/assets")},
                           browser->state().remotePath());
    transfers.downloadToLocalFolder(QStringLiteral("/app.log"), QStringLiteral("app.log"));
    waitUntil([&] { return transfers.queue().queuedCount() == 2; });
    settleFor(100);
    shoot(&window, QStringLiteral("sftp-footer-more-queued"));
    browser->showTransfers();
    settleFor(100);
    shoot(browser->transferQueueView()->window(), QStringLiteral("sftp-transfer-queue"));
    // Cancels the waiting jobs, then releases the held transfer so the running one can end; the
    // wait is for an idle queue.
    transfers.queue().cancelAll();
    remote->releaseTransfers();
    waitUntil([&] { return !transfers.queue().running() && transfers.queue().queuedCount() == 0; });
    // A download the lost connection cut off, offering to resume; "Clear finished" is on.
    transfers.queue().enqueue(
        QStringLiteral("ubuntu-24.04.iso"), SftpTransferQueue::Direction::download,
        [](const SftpTransferQueue::Report& report) {
            SftpTransferQueue::Progress progress;
            progress.filesTotal = 1;
            progress.bytesDone = 1288490188;
            progress.bytesTotal = 2147483648;
            report(progress);
            return QtFuture::makeExceptionalFuture<void>(std::make_exception_ptr(
                SftpError(QStringLiteral("Connection closed"), sftp::fxNoConnection)));
        },
        [] {});
    waitUntil([&] {
        const QList<SftpTransferQueue::Job> jobs = transfers.queue().jobs();
        return !jobs.isEmpty() && jobs.last().resumable;
    });
    settleFor(100);
    shoot(browser->transferQueueView()->window(), QStringLiteral("sftp-transfer-queue-resume"));
    browser->transferQueueView()->window()->close();
    settleFor(50);

    // The icon kinds side by side.
    QWidget icons;
    icons.setObjectName(QStringLiteral("SftpIcons"));
    icons.setStyleSheet(QStringLiteral(
        "QWidget#SftpIcons { background: #2A2E38; } QLabel { color: #9CA3AF; font-size: 11px; }"));
    auto* grid = new QHBoxLayout(&icons);
    grid->setSpacing(18);
    const std::pair<const char*, bool> kinds[] = {
        {"folder", true},      {"photo.JPEG", false}, {"icon.svg", false},   {"pic.webp", false},
        {"train.py", false},   {"setup.zsh", false},  {"notes.MD", false},   {"dump.sql", false},
        {"data.json", false},  {"ci.yml", false},     {"report.pdf", false}, {"archive.tar.gz", false},
        {"release.7z", false}, {"Makefile", false},
    };
    for (const auto& [name, isDir] : kinds) {
        auto* column = new QVBoxLayout;
        column->addWidget(new SftpEntryIcon(QString::fromLatin1(name), isDir, 34, &icons), 0,
                          Qt::AlignHCenter);
        column->addWidget(new QLabel(QString::fromLatin1(name), &icons), 0, Qt::AlignHCenter);
        grid->addLayout(column);
    }
    // At least 900 by 90 pixels, and larger if the icons need it.
    icons.resize(icons.sizeHint().expandedTo(QSize(900, 90)));
    icons.show();
    shoot(&icons, QStringLiteral("sftp-icons"));

    // Shot only when the caller passed a panel.
    if (sessionPanelOnSftpTab)
        shoot(sessionPanelOnSftpTab, QStringLiteral("session-sftp-waiting"));
}

} // namespace corvane::gallery
