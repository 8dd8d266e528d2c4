// The browser's screen over a real folder standing in for the server: what each pane shows
// in each condition, the toolbars' enabling, search with "Clear", taps and long presses on
// rows, the replace dialog, drag payloads and drop targets, lazily drawn rows, the footer's
// Cancel, server names in notices, the question before the home folder is watched, and the
// transfers' queue with its list, selection and folder transfers, desktop drops and kept times.
#include "../session/accessible_controls.h"
#include "files/sftp_auto_upload.h"
#include "files/sftp_transfers.h"
#include "platform/preferences.h"
#include "support/async_wait.h"
#include "support/file_bytes.h"
#include "support/folder_remote.h"
#include "support/qt_printers.h"
#include "support/scripted_file_dialogs.h"
#include "support/temp_home.h"
#include "widgets/common/elided_label.h"
#include "widgets/common/notice_bar.h"
#include "widgets/common/switch_button.h"
#include "widgets/files/auto_upload_switch_row.h"
#include "widgets/files/sftp_browser.h"
#include "widgets/files/sftp_browser_panes.h"
#include "widgets/files/sftp_transfer_footer_view.h"
#include "widgets/files/sftp_transfer_queue_view.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::await;
using corvane::test::drainPostedEvents;
using corvane::test::FolderRemote;
using corvane::test::readBytes;
using corvane::test::writeBytes;

namespace {

// Each qWaitFor below polls its condition for at most this many milliseconds (ten seconds) before
// the test fails.
constexpr int kWaitMs = 10000;

// Reads the display text of column 0 for every row the model currently exposes, in the model's
// order. The result therefore reflects whatever sorting and search filtering the model applies,
// and it is empty when the pane has no rows.
QStringList rowNames(QListView* list) {
    QStringList names;
    for (int r = 0; r < list->model()->rowCount(); ++r)
        names << list->model()->index(r, 0).data().toString();
    return names;
}

// A server folder of `count` files, answered from memory.
class ManyEntriesRemote : public FolderRemote {
public:
    // Only the listing is answered from memory. The root still reaches FolderRemote, which keeps
    // serving every other request from the real folder.
    ManyEntriesRemote(QString root, int count) : FolderRemote(std::move(root)), m_count(count) {}
    // The requested path is ignored, so every folder lists the same count of entries. The list is
    // built synchronously and handed back as an already finished future, so no listing ever waits
    // on disk.
    QFuture<QList<RemoteEntry>> list(const QString&) override {
        QList<RemoteEntry> entries;
        entries.reserve(m_count);
        for (int i = 0; i < m_count; ++i) {
            // The index is zero-padded to six digits, so 42 becomes "file-000042.txt".
            // Alphabetical order then matches numeric order, and the last of 100000 rows is
            // "file-099999.txt". The two remaining fields keep their default values.
            RemoteEntry e{QStringLiteral("file-%1.txt").arg(i, 6, 10, QLatin1Char('0')), {}, {}};
            // The size equals the index, so each row carries a different size value.
            e.attrs.size = quint64(i);
            e.attrs.permissions = 0100644;
            entries.append(e);
        }
        return QtFuture::makeReadyFuture(entries);
    }

private:
    int m_count;
};

// A server folder that counts the stat requests: every download begins with one.
class StatCountingRemote : public FolderRemote {
public:
    using FolderRemote::FolderRemote;
    // Each stat is counted before the call is passed on unchanged. The tests read the count before
    // and after an action, and an unchanged count shows that no download began.
    QFuture<SftpAttributes> stat(const QString& path) override {
        ++m_statCalls;
        return FolderRemote::stat(path);
    }
    int statCalls() const { return m_statCalls; }

private:
    int m_statCalls = 0;
};

// The names of a menu's items, as assistive tools see them (separators left out).
QStringList menuItemNames(QMenu* menu) {
    // A menu without an accessible interface yields an empty list. Otherwise the names come back
    // in the order of the interface's children.
    QStringList names;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(menu);
    for (int i = 0; iface && i < iface->childCount(); ++i)
        if (iface->child(i)->role() != QAccessible::Separator)
            names << iface->child(i)->text(QAccessible::Name);
    return names;
}

// Chooses a menu's item through its accessible action.
void chooseMenuItem(QMenu* menu, const QString& name) {
    // These ASSERTs only end this helper early, with a recorded failure. The item is looked up by
    // its accessible name under the menu, and its press action is run the way an assistive tool
    // would run it.
    ASSERT_NE(menu, nullptr);
    QAccessibleInterface* item = test::findAccessible(QAccessible::queryAccessibleInterface(menu), name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    ASSERT_NE(item->actionInterface(), nullptr);
    item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

class SftpBrowserWidgetTest : public ::testing::Test {
protected:
    // Either temporary folder can fail to be created, and every test writes into both, so a
    // failure here stops the test before it starts.
    void SetUp() override {
        ASSERT_TRUE(localDir.isValid());
        ASSERT_TRUE(serverDir.isValid());
    }

    // The browser takes ownership of the remote. `remote` keeps a raw pointer to it that stays
    // valid only while that browser lives. Calling open again replaces the browser, and with it
    // the remote, while `notices` keeps every text collected so far. An empty `localPath` falls
    // back to the fixture's local folder.
    void open(std::unique_ptr<FolderRemote> custom = nullptr, QString localPath = {}) {
        auto owned = custom ? std::move(custom) : std::make_unique<FolderRemote>(serverDir.path());
        remote = owned.get();
        browser = std::make_unique<SftpBrowser>(std::move(owned), dialogs,
                                                localPath.isEmpty() ? localDir.path() : localPath);
        // Only the notice text is recorded, and the bool that comes with it is dropped. Texts are
        // appended in the order they are emitted, so tests can compare the whole list.
        QObject::connect(browser.get(), &SftpBrowser::noticed,
                         [this](const QString& text, bool) { notices << text; });
        browser->resize(1000, 700);
        // Showing the window and waiting until it is exposed gives the lists real geometry.
        // Without that, visualRect and the clicks aimed at it would have nothing to work with.
        browser->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(browser.get()));
    }
    // The wait succeeds only once neither pane is loading. processEvents then runs whatever the
    // final state change posted, so the views are current before rows are read or clicked.
    void waitForListings() {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !browser->state().remoteLoading() && !browser->state().localLoading(); }, kWaitMs));
        QCoreApplication::processEvents();
    }

    // The point is in viewport coordinates, which is why the tests send their clicks to
    // `viewport()` and not to the list itself.
    static QPoint rowCentre(QListView* list, int row) {
        return list->visualRect(list->model()->index(row, 0)).center();
    }
    // When the name is not listed, indexOf gives -1. The qsizetype result is narrowed to int to
    // match the row arguments used elsewhere.
    static int rowOf(QListView* list, const QString& name) {
        return static_cast<int>(rowNames(list).indexOf(name));
    }

    // The open in-window replace dialog's button with `text`, or nullptr.
    QAbstractButton* dialogButton(const QString& text) const {
        // A button counts only if its text matches exactly and it is visible. Buttons of a dialog
        // that has been answered and hidden are therefore not returned. When several buttons
        // match, the first one in findChildren order wins.
        for (QAbstractButton* b : browser->findChildren<QAbstractButton*>())
            if (b->text() == text && b->isVisible())
                return b;
        return nullptr;
    }

    QTemporaryDir localDir;
    QTemporaryDir serverDir;
    test::ScriptedFileDialogs dialogs;
    FolderRemote* remote = nullptr;
    std::unique_ptr<SftpBrowser> browser;
    // Every text emitted through `noticed`, from every browser opened during the test.
    QStringList notices;
};

TEST_F(SftpBrowserWidgetTest, PanesListAndToolbarsFollowLoading) {
    writeBytes(localDir.filePath("b.txt"), "12345");
    ASSERT_TRUE(QDir(localDir.path()).mkdir("Sub"));
    writeBytes(serverDir.filePath("readme.md"), "x");
    // The listing hold applies only to the server side. The test can then inspect the panes while
    // the server listing is still pending and the local listing has already finished.
    auto held = std::make_unique<FolderRemote>(serverDir.path());
    held->setHoldListings(true);
    FolderRemote* heldRemote = held.get();
    open(std::move(held));

    // The server pane waits with a spinner and disabled buttons; the local pane is independent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->state().localLoading(); }, kWaitMs));
    // Only the local listing has been awaited at this point, so the server pane is still in its
    // held, loading state.
    SftpPaneCard* server = browser->remoteCard();
    SftpPaneCard* local = browser->localCard();
    EXPECT_EQ(server->contentView(), SftpPaneView::spinner);
    EXPECT_FALSE(server->refreshButton()->isEnabled());
    EXPECT_FALSE(server->addButton()->isEnabled());
    EXPECT_FALSE(server->upButton()->isEnabled());
    EXPECT_TRUE(local->refreshButton()->isEnabled());
    EXPECT_TRUE(local->upButton()->isEnabled());
    EXPECT_EQ(local->pathLabel()->text(), localDir.path());
    // The secondary text below reports a directory as "Folder" and the five-byte file as "5 B".
    EXPECT_EQ(rowNames(browser->localList()), QStringList({"Sub", "b.txt"}));
    EXPECT_EQ(browser->localList()->model()->index(0, 0).data(SftpRowModel::SecondaryRole).toString(),
              "Folder");
    EXPECT_EQ(browser->localList()->model()->index(1, 0).data(SftpRowModel::SecondaryRole).toString(), "5 B");

    // The held server listing is let through, after which both panes can finish loading.
    heldRemote->releaseHeld(0);
    waitForListings();
    EXPECT_EQ(server->contentView(), SftpPaneView::list);
    EXPECT_EQ(rowNames(browser->remoteList()), QStringList({"readme.md"}));
    EXPECT_EQ(server->pathLabel()->text(), "/");
    // At "/" there is no parent folder, so the button stays disabled even though the listing has
    // finished.
    EXPECT_FALSE(server->upButton()->isEnabled()); // at "/"
    EXPECT_TRUE(server->refreshButton()->isEnabled());

    // Accessible names: icon-only buttons by their tooltips, the search field by its hint.
    EXPECT_EQ(server->upButton()->accessibleName(), "Parent folder");
    // The two panes' add buttons carry different accessible names: one for the server pane and one
    // for the local pane.
    EXPECT_EQ(server->addButton()->accessibleName(), "Upload from disk…");
    EXPECT_EQ(local->addButton()->accessibleName(), "Pick files to upload");
    EXPECT_EQ(local->searchField()->placeholderText(), "Search files & folders…");
}

TEST_F(SftpBrowserWidgetTest, SearchNarrowsTheListAndClearBringsItBack) {
    writeBytes(serverDir.filePath("syslog.txt"), "");
    ASSERT_TRUE(QDir(serverDir.path()).mkdir("LOGS"));
    writeBytes(serverDir.filePath("notes.md"), "");
    open();
    waitForListings();
    QLineEdit* search = browser->remoteCard()->searchField();
    // The action is looked up again on every call, because the tests check its visibility, which
    // changes as text is typed. It returns nullptr when no action has the tooltip "Clear".
    auto clearAction = [&]() -> QAction* {
        for (QAction* a : search->actions())
            if (a->toolTip() == "Clear")
                return a;
        return nullptr;
    };
    ASSERT_NE(clearAction(), nullptr);
    EXPECT_FALSE(clearAction()->isVisible());

    // Typing " Log ", with spaces around it and different case, still matches "LOGS" and
    // "syslog.txt" but not "notes.md". The query is therefore trimmed and compared without regard
    // to case.
    QTest::keyClicks(search, " Log ");
    EXPECT_TRUE(clearAction()->isVisible());
    // Assistive tools see both icons of the field as named buttons.
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(search);
    // The names are taken from the accessible children of the field, in their order.
    QStringList buttons;
    for (int i = 0; i < field->childCount(); ++i)
        buttons << field->child(i)->text(QAccessible::Name);
    EXPECT_EQ(buttons, QStringList({"Search", "Clear search"}));
    EXPECT_EQ(rowNames(browser->remoteList()), QStringList({"LOGS", "syslog.txt"}));

    search->clear();
    // The no-match message quotes "zz" without the surrounding spaces, which shows that the
    // trimmed query is the one reported.
    QTest::keyClicks(search, "  zz ");
    EXPECT_EQ(browser->remoteCard()->contentView(), SftpPaneView::noMatch);
    EXPECT_EQ(browser->remoteCard()->contentText(), "No files or folders match “zz”.");
    // The other pane keeps its own search.
    EXPECT_TRUE(browser->state().localSearchController().isEmpty());

    // Triggering the action empties the field, and the full list of all three entries comes back.
    clearAction()->trigger();
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_EQ(rowNames(browser->remoteList()).size(), 3);
}

TEST_F(SftpBrowserWidgetTest, MissingLocalFolderShowsItsError) {
    // The path is inside the temporary folder but is never created, so the local listing fails
    // while the server pane still lists normally.
    const QString missing = localDir.filePath("gone");
    open(nullptr, missing);
    waitForListings();
    EXPECT_EQ(browser->localCard()->contentView(), SftpPaneView::error);
    // The error text is prefixed with the pane's label and ends with the path that failed.
    EXPECT_EQ(browser->localCard()->contentText(), "This computer: Path does not exist: " + missing);
    EXPECT_EQ(browser->remoteCard()->contentView(), SftpPaneView::list);
}

TEST_F(SftpBrowserWidgetTest, TappingRowsEntersFoldersAndTransfersFiles) {
    ASSERT_TRUE(QDir(serverDir.path()).mkdir("site"));
    writeBytes(serverDir.filePath("site/old.txt"), "server copy");
    writeBytes(localDir.filePath("old.txt"), "local copy");
    // Counting stat calls lets the test show later that cancelling the replace dialog did not
    // start a download.
    auto counting = std::make_unique<StatCountingRemote>(serverDir.path());
    StatCountingRemote* countingRemote = counting.get();
    open(std::move(counting));
    waitForListings();

    // A tap on a server folder enters it.
    QListView* server = browser->remoteList();
    // A single click is enough to enter a folder; no double click is needed.
    QTest::mouseClick(server->viewport(), Qt::LeftButton, {}, rowCentre(server, rowOf(server, "site")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowNames(server) == QStringList{"old.txt"}; }, kWaitMs));
    EXPECT_EQ(browser->state().remotePath(), "/site");
    EXPECT_TRUE(browser->remoteCard()->upButton()->isEnabled());

    // A tap on a local file uploads it; the name exists on the server, so the dialog asks.
    QListView* local = browser->localList();
    // The upload goes to the server pane's current folder, /site. That folder already holds
    // "old.txt", so the replace question appears instead of the transfer.
    QTest::mouseClick(local->viewport(), Qt::LeftButton, {}, rowCentre(local, rowOf(local, "old.txt")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogButton("Replace") != nullptr; }, kWaitMs));
    EXPECT_NE(dialogButton("Cancel"), nullptr);
    // Choosing Replace overwrites the server copy with the local bytes, as the read below
    // confirms.
    QTest::mouseClick(dialogButton("Replace"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.contains("Uploaded to /site/old.txt"); }, kWaitMs));
    EXPECT_EQ(readBytes(serverDir.filePath("site/old.txt")), "local copy");
    // The answered dialog fades out; its buttons answer nothing any more.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogButton("Cancel") == nullptr; }, kWaitMs));

    // A tap on a server file downloads it; choosing Cancel keeps the local file.
    writeBytes(serverDir.filePath("site/old.txt"), "newer on server");
    // The server copy was rewritten just before this, so a download that ran anyway would show up
    // as different bytes in the local file.
    QTest::mouseClick(server->viewport(), Qt::LeftButton, {}, rowCentre(server, rowOf(server, "old.txt")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogButton("Cancel") != nullptr; }, kWaitMs));
    // The count is taken while the dialog is still open, so any stat made after the answer would
    // raise it.
    const int statsBefore = countingRemote->statCalls();
    QTest::mouseClick(dialogButton("Cancel"), Qt::LeftButton);
    // The answer goes on through the event queue; once that has run, a download would have
    // asked the server for the file's size.
    ASSERT_TRUE(drainPostedEvents());
    EXPECT_EQ(countingRemote->statCalls(), statsBefore);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogButton("Cancel") == nullptr; }, kWaitMs)); // answered
    // The local file still holds its own bytes, so Cancel kept it untouched.
    EXPECT_EQ(readBytes(localDir.filePath("old.txt")), "local copy");
}

TEST_F(SftpBrowserWidgetTest, ServerPaneStartsAtHomeEntersLinkedFoldersAndHomeGoesBack) {
    ASSERT_TRUE(QDir(serverDir.path()).mkpath("home/me/project"));
    ASSERT_TRUE(QDir(serverDir.path()).mkpath("srv/app/releases"));
    // The link is created inside the login folder and points at a folder elsewhere on the server
    // side.
    ASSERT_TRUE(QFile::link(serverDir.filePath("srv/app"), serverDir.filePath("home/me/app")));
    auto owned = std::make_unique<FolderRemote>(serverDir.path());
    // The login folder decides both where the server pane starts and where Home goes back to.
    owned->setLoginFolder("/home/me");
    open(std::move(owned));
    waitForListings();
    EXPECT_EQ(browser->state().remotePath(), "/home/me");
    QListView* server = browser->remoteList();
    EXPECT_EQ(rowNames(server), (QStringList{"project", "app"})); // the link is listed as a file
    QToolButton* home = browser->remoteCard()->homeButton();
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->accessibleName(), "Home");
    // Home is disabled while the pane is already in the login folder. The local pane has no Home
    // button at all.
    EXPECT_FALSE(home->isEnabled());
    EXPECT_EQ(browser->localCard()->homeButton(), nullptr);

    // A tap on the link enters the folder it names.
    QTest::mouseClick(server->viewport(), Qt::LeftButton, {}, rowCentre(server, rowOf(server, "app")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowNames(server) == QStringList{"releases"}; }, kWaitMs));
    // The path keeps the link's own name and does not switch to the folder the link points to.
    EXPECT_EQ(browser->state().remotePath(), "/home/me/app");
    EXPECT_TRUE(home->isEnabled());

    // "Home" through its accessible action returns to the login folder.
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(home);
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->actionInterface(), nullptr);
    // The press is run through the button's accessible action rather than a mouse click.
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return rowNames(server) == QStringList({"project", "app"});
        },
        kWaitMs));
    EXPECT_EQ(browser->state().remotePath(), "/home/me");
}

TEST_F(SftpBrowserWidgetTest, LongPressOpensTheRowsMenuWhoseSaveAsSavesThroughTheSaveDialog) {
    writeBytes(serverDir.filePath("report.csv"), "a,b");
    ASSERT_TRUE(QDir(serverDir.path()).mkdir("folder"));
    auto counting = std::make_unique<StatCountingRemote>(serverDir.path());
    StatCountingRemote* countingRemote = counting.get();
    open(std::move(counting));
    waitForListings();
    QListView* server = browser->remoteList();
    SftpPaneCard* card = browser->remoteCard();
    // A 1 ms threshold turns the press below into a long press almost at once, so the tests do not
    // have to hold the button for long.
    card->setLongPressMs(1);

    // Holding a folder opens its menu; letting go does not enter it. "Open" does.
    const QPoint folderAt = rowCentre(server, rowOf(server, "folder"));
    // Only a press is sent. The pending flag is set straight away, and the menu appears once the
    // long-press timer fires.
    QTest::mousePress(server->viewport(), Qt::LeftButton, {}, folderAt);
    EXPECT_TRUE(card->longPressPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->rowMenu() != nullptr; }, kWaitMs));
    // The release comes after the menu has opened. The path is still "/", so the release was not
    // taken as a tap that enters the folder.
    QTest::mouseRelease(server->viewport(), Qt::LeftButton, {}, folderAt);
    EXPECT_EQ(browser->state().remotePath(), "/");
    // A folder's menu offers "Open" and no "Save as…". A file's menu below offers the reverse.
    EXPECT_EQ(menuItemNames(browser->rowMenu()), QStringList({"Open", "Download", "Rename…", "Delete…",
                                                              "Permissions…", "Properties", "New folder…"}));
    chooseMenuItem(browser->rowMenu(), "Open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->state().remotePath() == "/folder"; }, kWaitMs));

    // The pane steps back from /folder to "/", and the listing must finish before the file's row
    // position is read.
    browser->state().goUpRemote();
    waitForListings();
    const QString target = localDir.filePath("saved.csv");
    // The scripted answer has to be queued before the save dialog asks for it, because the dialog
    // takes the next queued answer.
    dialogs.answerNext(target);
    const QPoint fileAt = rowCentre(server, rowOf(server, "report.csv"));
    QTest::mousePress(server->viewport(), Qt::LeftButton, {}, fileAt);
    EXPECT_TRUE(card->longPressPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->rowMenu() != nullptr; }, kWaitMs));
    // The count is taken after the menu is open and before the release, so a tap's download would
    // raise it.
    const int statsBefore = countingRemote->statCalls();
    QTest::mouseRelease(server->viewport(), Qt::LeftButton, {}, fileAt);
    // Letting go did not also count as a tap, whose download into the folder would have
    // asked the server for the file's size at once.
    EXPECT_EQ(countingRemote->statCalls(), statsBefore);
    EXPECT_EQ(menuItemNames(browser->rowMenu()), QStringList({"Download", "Save as…", "Rename…", "Delete…",
                                                              "Permissions…", "Properties", "New folder…"}));
    chooseMenuItem(browser->rowMenu(), "Save as…");
    // The save dialog is offered the file's own name as its proposal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.proposedNames().isEmpty(); }, kWaitMs));
    EXPECT_EQ(dialogs.proposedNames(), QStringList{"report.csv"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.contains("Saved to " + target); }, kWaitMs));
    EXPECT_EQ(readBytes(target), "a,b");
    // The file is written only at the chosen path, and no copy lands in the local folder under its
    // own name.
    EXPECT_FALSE(QFileInfo::exists(localDir.filePath("report.csv")));

    // The save dialog, and the dialog that picks files to upload, start in the local folder.
    QTest::mouseClick(browser->localCard()->addButton(), Qt::LeftButton);
    // Each dialog records the folder it starts in. Two entries here mean the save dialog and the
    // pick dialog both started in the local pane's folder.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.startFolders().size() == 2; }, kWaitMs));
    EXPECT_EQ(dialogs.startFolders(), (QStringList{localDir.path(), localDir.path()}));
}

TEST_F(SftpBrowserWidgetTest, DragPayloadsAreAcceptedOnlyByTheOtherPane) {
    writeBytes(localDir.filePath("up.txt"), "upload me");
    writeBytes(serverDir.filePath("down.txt"), "download me");
    open();
    waitForListings();
    // From the assignments further down, the first field is `fromLocal` and the last is
    // `isDirectory`.
    const DndPayload fromLocal{true, localDir.filePath("up.txt"), "up.txt", false};
    const DndPayload fromServer{false, "/down.txt", "down.txt", false};

    // The payload survives the trip through the drag's data, for this browser only.
    std::unique_ptr<QMimeData> mime(fromLocal.toMimeData(browser->browserId()));
    // The payload read back from the drag data equals the payload that was written, but only when
    // the same browser id is used. A different id, or data holding plain URLs, gives no payload.
    EXPECT_EQ(DndPayload::fromMimeData(mime.get(), browser->browserId()), fromLocal);
    EXPECT_EQ(DndPayload::fromMimeData(mime.get(), browser->browserId() + 1), std::nullopt);
    QMimeData outside;
    outside.setUrls({QUrl::fromLocalFile(localDir.filePath("up.txt"))});
    EXPECT_EQ(DndPayload::fromMimeData(&outside, browser->browserId()), std::nullopt);

    // A synthetic drag enter is sent to the card. Acceptance and highlight are both recorded
    // before a drag leave, and the leave is then checked to clear the highlight. The lambda
    // returns the pair (accepted, highlighted).
    auto enter = [&](SftpPaneCard* card, const DndPayload& payload) {
        std::unique_ptr<QMimeData> data(payload.toMimeData(browser->browserId()));
        QDragEnterEvent event(card->rect().center(), Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(card, &event);
        const bool accepted = event.isAccepted();
        QDragLeaveEvent leave;
        const bool highlighted = card->dropHighlighted();
        QCoreApplication::sendEvent(card, &leave);
        EXPECT_FALSE(card->dropHighlighted());
        return std::pair{accepted, highlighted};
    };
    EXPECT_EQ(enter(browser->remoteCard(), fromLocal), std::pair(true, true));
    // A payload is refused by the pane it came from, whatever kind of item it carries.
    EXPECT_EQ(enter(browser->localCard(), fromLocal), std::pair(false, false)); // its own pane
    EXPECT_EQ(enter(browser->localCard(), fromServer), std::pair(true, true));
    EXPECT_EQ(enter(browser->remoteCard(), fromServer), std::pair(false, false));
    DndPayload folder = fromLocal;
    folder.isDirectory = true;
    EXPECT_EQ(enter(browser->remoteCard(), folder), std::pair(true, true)); // transferred whole
    folder.fromLocal = false;
    // A server folder is refused by the server pane in the same way a server file is.
    EXPECT_EQ(enter(browser->remoteCard(), folder), std::pair(false, false));

    // Dropping on the other pane transfers the file; on its own pane nothing happens.
    await(browser->onDropOnLocal(fromLocal));
    // Both of these drops go back to their own panes, so neither transfers anything and neither
    // emits a notice.
    await(browser->onDropOnRemote(fromServer));
    EXPECT_TRUE(notices.isEmpty());
    await(browser->onDropOnRemote(fromLocal));
    await(browser->onDropOnLocal(fromServer));
    // The notices follow the order of the two awaited drops: the upload first, then the download.
    EXPECT_EQ(notices, QStringList({"Uploaded to /up.txt", "Saved to " + localDir.filePath("down.txt")}));
    EXPECT_EQ(readBytes(serverDir.filePath("up.txt")), "upload me");
    EXPECT_EQ(readBytes(localDir.filePath("down.txt")), "download me");
}

TEST_F(SftpBrowserWidgetTest, AHundredThousandEntriesOpenWithoutAWidgetPerRow) {
    // 100000 entries come back at once from memory, so only the views' handling of that many rows
    // is being exercised.
    open(std::make_unique<ManyEntriesRemote>(serverDir.path(), 100000));
    waitForListings();
    QListView* server = browser->remoteList();
    ASSERT_EQ(server->model()->rowCount(), 100000);
    EXPECT_EQ(server->model()->index(99999, 0).data().toString(), "file-099999.txt");
    // Rows are painted by the delegate, never built as widgets.
    EXPECT_TRUE(server->viewport()->findChildren<QWidget*>().isEmpty());
    // The point one pixel inside the viewport's bottom-left corner must hit row 99999, so the list
    // really scrolls to the end.
    server->scrollToBottom();
    ASSERT_EQ(server->indexAt(server->viewport()->rect().bottomLeft() + QPoint(1, -1)).row(), 99999);
    server->viewport()->repaint(); // draws the rows now in view, here and now
    // Even after the rows now in view have been painted, the viewport still has no child widgets.
    EXPECT_TRUE(server->viewport()->findChildren<QWidget*>().isEmpty());
}

TEST_F(SftpBrowserWidgetTest, CtrlShiftClicksAndCtrlASelectRowsDrawnAndToldToAssistiveTools) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        writeBytes(serverDir.filePath(name), name);
    open();
    waitForListings();
    QListView* server = browser->remoteList();
    // Selection is read from the model's SelectedRole, not from the view's own selection model.
    auto selectedRows = [&] {
        QStringList names;
        for (int r = 0; r < server->model()->rowCount(); ++r)
            if (server->model()->index(r, 0).data(SftpRowModel::SelectedRole).toBool())
                names << server->model()->index(r, 0).data().toString();
        return names;
    };
    // The cell is found by its accessible name under the list, and its selected state is what
    // assistive tools are told.
    auto toldSelected = [&](const QString& name) {
        QAccessibleInterface* cell =
            test::findAccessible(QAccessible::queryAccessibleInterface(server), name);
        return cell != nullptr && cell->state().selected;
    };

    // Ctrl-clicks on rows 0 and 2 select "a.txt" and "c.txt" together, since the rows are ordered
    // a, b, c, d.
    QTest::mouseClick(server->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(server, 0));
    QTest::mouseClick(server->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(server, 2));
    EXPECT_EQ(selectedRows(), QStringList({"a.txt", "c.txt"}));
    EXPECT_TRUE(toldSelected("a.txt"));
    EXPECT_FALSE(toldSelected("b.txt"));
    // The shift-click selects the range from the last ctrl-clicked row, c, to row 3, d. It also
    // replaces the earlier selection, so "a.txt" drops out.
    QTest::mouseClick(server->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCentre(server, 3));
    EXPECT_EQ(selectedRows(), QStringList({"c.txt", "d.txt"}));
    // The list must have keyboard focus for Ctrl+A to reach it.
    server->setFocus();
    QTest::keyClick(server, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selectedRows(), QStringList({"a.txt", "b.txt", "c.txt", "d.txt"}));
    EXPECT_TRUE(toldSelected("b.txt"));
    // Modified clicks only select: nothing was downloaded.
    EXPECT_TRUE(QDir(localDir.path()).isEmpty());
}

TEST_F(SftpBrowserWidgetTest, FileOperationsThroughButtonsKeysMenusAndDialogs) {
    test::InstantLayers instant;
    writeBytes(serverDir.filePath("notes.txt"), "notes");
    // Owner read and write, with read for group and others, give the mode that the permissions
    // dialog later shows as 644.
    ASSERT_TRUE(QFile::setPermissions(serverDir.filePath("notes.txt"), QFile::ReadOwner | QFile::WriteOwner |
                                                                           QFile::ReadGroup |
                                                                           QFile::ReadOther));
    ASSERT_TRUE(QDir(serverDir.path()).mkpath("logs"));
    // 100 bytes plus 28 bytes make the 128 B in two files that the folder's size count reports.
    writeBytes(serverDir.filePath("logs/one.log"), QByteArray(100, '1'));
    writeBytes(serverDir.filePath("logs/two.log"), QByteArray(28, '2'));
    writeBytes(serverDir.filePath("old.txt"), "old");
    open();
    waitForListings();
    QListView* server = browser->remoteList();
    // The whole current text, from 0 to its character count, is replaced through the accessible
    // editable-text interface. The ASSERT only returns from the lambda.
    auto editField = [&](const QString& name, const QString& text) {
        QAccessibleInterface* field = test::accessibleIn(browser.get(), name, QAccessible::EditableText);
        ASSERT_NE(field, nullptr) << name.toStdString();
        field->editableTextInterface()->replaceText(0, field->textInterface()->characterCount(), text);
    };

    // New folder, from the local pane's button.
    QAccessibleInterface* newFolder =
        QAccessible::queryAccessibleInterface(browser->localCard()->newFolderButton());
    ASSERT_NE(newFolder, nullptr);
    EXPECT_EQ(newFolder->text(QAccessible::Name), "New folder");
    // The new-folder dialog opens asynchronously, so the test waits until its "Name" field can be
    // found.
    newFolder->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return test::accessibleIn(browser.get(), "Name") != nullptr; }, kWaitMs));
    editField("Name", "made here");
    // The folder is created in the local pane's current folder, and the list then shows it.
    test::pressButton(browser.get(), "OK");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rowNames(browser->localList()).contains("made here"); }, kWaitMs));
    EXPECT_TRUE(QFileInfo(localDir.filePath("made here")).isDir());

    // F2 renames the current row; the name starts with its stem selected, and a name with
    // "/" is refused before it is ever sent.
    server->setFocus();
    // F2 acts on the current row, so the row is made current before the key is sent.
    server->setCurrentIndex(server->model()->index(rowOf(server, "notes.txt"), 0));
    QTest::keyClick(server, Qt::Key_F2);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return test::accessibleIn(browser.get(), "Name") != nullptr; }, kWaitMs));
    // The variable starts as the first line edit found anywhere in the browser. The loop then
    // replaces it with the visible edit named "Name".
    auto* field = browser->findChild<QLineEdit*>(QString(), Qt::FindChildrenRecursively);
    for (QLineEdit* edit : browser->findChildren<QLineEdit*>())
        if (edit->accessibleName() == "Name" && edit->isVisible())
            field = edit;
    EXPECT_EQ(field->text(), "notes.txt");
    // Only the stem "notes" is selected at first, leaving ".txt" outside the selection.
    EXPECT_EQ(field->selectedText(), "notes");
    // A name containing "/" disables OK and shows the error label, so nothing is sent to the
    // server.
    editField("Name", "a/b");
    EXPECT_FALSE(dialogButton("OK")->isEnabled());
    EXPECT_TRUE(test::shownLabels(browser.get()).contains("A name cannot contain “/”."));
    editField("Name", "notes.md");
    test::pressButton(browser.get(), "OK");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowNames(server).contains("notes.md"); }, kWaitMs));
    EXPECT_EQ(readBytes(serverDir.filePath("notes.md")), "notes");
    EXPECT_TRUE(notices.contains("Renamed to “notes.md”."));

    // Permissions from the row's menu: the boxes and the octal value follow each other.
    QTest::mouseClick(server->viewport(), Qt::RightButton, {}, rowCentre(server, rowOf(server, "notes.md")));
    // A right click opens the row's menu at once, so no wait is needed before this check.
    ASSERT_NE(browser->rowMenu(), nullptr);
    chooseMenuItem(browser->rowMenu(), "Permissions…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::accessibleIn(browser.get(), "Octal value") != nullptr; },
                                kWaitMs));
    QAccessibleInterface* octal = test::accessibleIn(browser.get(), "Octal value", QAccessible::EditableText);
    // Ticking "Others execute" adds 1 to the last digit, so 644 becomes 645. Typing 750 then sets
    // the boxes the other way: 7 is rwx for the owner, 5 is r-x for the group, and 0 leaves others
    // with nothing.
    EXPECT_EQ(octal->text(QAccessible::Value), "644");
    test::tickBox(browser.get(), "Others execute");
    EXPECT_EQ(octal->text(QAccessible::Value), "645");
    editField("Octal value", "750");
    EXPECT_TRUE(test::accessibleIn(browser.get(), "Owner execute", QAccessible::CheckBox)->state().checked);
    EXPECT_FALSE(test::accessibleIn(browser.get(), "Others read", QAccessible::CheckBox)->state().checked);
    test::pressButton(browser.get(), "Apply");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return notices.contains("Permissions of “notes.md” set to rwxr-x--- (750)."); }, kWaitMs));
    // The mask keeps Qt's owner, group and other bits and drops its user bits, which describe the
    // current user rather than the file's mode. What remains must equal exactly rwxr-x---.
    EXPECT_EQ(QFileInfo(serverDir.filePath("notes.md")).permissions() & 0x7077, // owner, group, others
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);

    // Properties of a folder, its size counted on request.
    waitForListings();
    // The listing refreshes after the permission change, so the row's position is read only after
    // waiting for it.
    QTest::mouseClick(server->viewport(), Qt::RightButton, {}, rowCentre(server, rowOf(server, "logs")));
    chooseMenuItem(browser->rowMenu(), "Properties");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return test::accessibleIn(browser.get(), "Count size") != nullptr; }, kWaitMs));
    // The accessible static text is named "Kind", and its value is shown as the separate label
    // "Folder". The size reads "Not counted" until "Count size" is pressed.
    EXPECT_EQ(test::accessibleIn(browser.get(), "Kind", QAccessible::StaticText)->text(QAccessible::Name),
              "Kind");
    EXPECT_TRUE(test::shownLabels(browser.get()).contains("Folder"));
    EXPECT_TRUE(test::shownLabels(browser.get()).contains("Not counted"));
    test::pressButton(browser.get(), "Count size");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return test::shownLabels(browser.get()).contains("128 B in 2 files and 0 folders"); },
        kWaitMs));
    test::pressButton(browser.get(), "Close");

    // Delete acts on the selection, after a question that names what goes.
    waitForListings();
    // Ctrl-clicks select "logs" and "old.txt". Making "notes.md" the current row afterwards does
    // not add it to the selection.
    QTest::mouseClick(server->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      rowCentre(server, rowOf(server, "logs")));
    QTest::mouseClick(server->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      rowCentre(server, rowOf(server, "old.txt")));
    server->setFocus();
    server->setCurrentIndex(server->model()->index(rowOf(server, "notes.md"), 0)); // not selected: stays
    // Delete acts on the selection and not on the current row. So the question counts 2 items, and
    // the folder's two files are named as well.
    QTest::keyClick(server, Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return test::shownLabels(browser.get())
                .contains("Delete 2 items, including 1 folder with 2 files?");
        },
        kWaitMs));
    test::pressButton(browser.get(), "Delete");
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.contains("Deleted 2 items."); }, kWaitMs));
    EXPECT_FALSE(QFileInfo::exists(serverDir.filePath("logs")));
    EXPECT_FALSE(QFileInfo::exists(serverDir.filePath("old.txt")));
    // Only "notes.md" remains on the server; "made here" was created in the local pane.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowNames(server) == QStringList{"notes.md"}; }, kWaitMs));
}

} // namespace

TEST_F(SftpBrowserWidgetTest, FooterCancelStopsTheTransferAndSaysSo) {
    // At 512 KiB, the file gives the download enough data to be caught while its transfer is held.
    writeBytes(serverDir.filePath("big.bin"), QByteArray(512 * 1024, 'b'));
    open();
    waitForListings();
    // Holding transfers keeps the download in progress once it starts, so the footer stays up long
    // enough to be cancelled.
    remote->setHoldTransfers(true);
    QListView* server = browser->remoteList();
    QTest::mouseClick(server->viewport(), Qt::LeftButton, {}, rowCentre(server, rowOf(server, "big.bin")));
    // Exactly one transfer reaching the remote shows that the tap started the download.
    ASSERT_TRUE(QTest::qWaitFor([&] { return remote->heldTransferCount() == 1; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->footerView()->isVisible(); }, kWaitMs));

    QPushButton* cancel = browser->footerView()->cancelButton();
    EXPECT_EQ(cancel->accessibleName(), "Cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.contains("Transfer cancelled."); }, kWaitMs));
    EXPECT_TRUE(browser->footerView()->isHidden());
    // The download's temporary file is gone and nothing arrived.
    EXPECT_TRUE(
        QDir(localDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // The held transfer is released before the test ends, so nothing is left pending at teardown.
    remote->releaseTransfers();
}

TEST_F(SftpBrowserWidgetTest, ServerNamesInNoticesAreShownAsPlainText) {
    // The file name itself is HTML markup. That tests whether a notice that quotes it renders the
    // markup or shows it as text.
    const QString name = "<font color=red size=7>HUGE";
    writeBytes(serverDir.filePath(name), "x");
    open();
    // The bar is created as a child of the browser, which owns and deletes it.
    auto* bar = new NoticeBar(browser.get());
    waitForListings();
    QListView* server = browser->remoteList();
    ASSERT_GE(rowOf(server, name), 0);
    QTest::mouseClick(server->viewport(), Qt::LeftButton, {}, rowCentre(server, rowOf(server, name)));
    const QString expected = "Saved to " + localDir.filePath(name);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->currentText() == expected; }, kWaitMs));

    const QList<QLabel*> labels = bar->findChildren<QLabel*>();
    // The bar must have exactly one label, so the checks below look at the text that is actually
    // shown.
    ASSERT_EQ(labels.size(), 1);
    QLabel* label = labels.front();
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), expected);
    // Drawn as ordinary 14-pixel text: the markup's huge font does not show.
    EXPECT_LT(label->heightForWidth(4000), 3 * label->fontMetrics().height());
}

TEST_F(SftpBrowserWidgetTest, WatchingTheHomeFolderAsksInADialogFirst) {
    open();
    waitForListings();
    SftpAutoUpload& autoUpload = browser->autoUpload();
    // The home folder is set to the folder the local pane shows, which is the case that needs the
    // question.
    autoUpload.setHomeFolder(localDir.path()); // the local pane shows the home folder
    auto* row = browser->findChild<AutoUploadSwitchRow*>();
    ASSERT_NE(row, nullptr);

    // Cancel is tried first, which leaves the switch off. The second pass can then switch it on
    // again and be asked once more.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Watch" : "Cancel");
        row->switchButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogButton("Watch") != nullptr; }, kWaitMs));
        bool questionShown = false;
        for (QLabel* label : browser->findChildren<QLabel*>())
            questionShown |= label->isVisible() && label->text() == autoUploadHomeQuestion();
        EXPECT_TRUE(questionShown);
        EXPECT_EQ(dialogButton("Watch")->accessibleName(), "Watch");
        EXPECT_EQ(dialogButton("Cancel")->accessibleName(), "Cancel");
        // The setting stays off for as long as the question is open.
        EXPECT_FALSE(autoUpload.autoUploadEnabled());
        QTest::mouseClick(dialogButton(yes ? "Watch" : "Cancel"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !autoUpload.askingAboutHome(); }, kWaitMs));
        EXPECT_EQ(autoUpload.autoUploadEnabled(), yes);
        EXPECT_EQ(row->switchButton()->isChecked(), yes);
        // The dialog has to be gone before the next pass. Otherwise dialogButton could find the
        // old dialog's buttons.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogButton("Cancel") == nullptr; }, kWaitMs));
    }
}

// ---- the queue, folder transfers, desktop drops, kept times ----------------------------------

namespace {

// Presses the button that assistive tools know as `name` inside `widget` (the click lands a
// moment later, as a pressed button's does).
void pressAccessible(QWidget* widget, const QString& name) {
    // Only an accessible object with the Button role and this name inside `widget` is pressed. The
    // ASSERTs end just this helper.
    QAccessibleInterface* button = test::accessibleIn(widget, name, QAccessible::Button);
    ASSERT_NE(button, nullptr) << name.toStdString();
    ASSERT_NE(button->actionInterface(), nullptr);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// Every file and folder under `root`, as relative paths ("a/", "a/b.txt"), sorted.
QStringList treeOf(const QString& root) {
    QStringList entries;
    // Hidden entries are included, so leftover temporary files show up in comparisons. Empty
    // folders appear as well, for example "project/empty/".
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        entries << QDir(root).relativeFilePath(info.filePath()) + (info.isDir() ? "/" : "");
    }
    // The sort makes the result independent of the order in which the file system is walked.
    entries.sort();
    return entries;
}

} // namespace

TEST_F(SftpBrowserWidgetTest, TransfersQueueBehindTheRunningOneAndRunInOrder) {
    writeBytes(localDir.filePath("first.txt"), "first");
    writeBytes(localDir.filePath("second.txt"), "second");
    open();
    waitForListings();
    remote->setHoldTransfers(true);
    QList<QString> started;
    // Using the browser as the connection's context cuts the connection when the browser is
    // destroyed. Each running job's label is recorded the first time it is seen, so the list
    // records the start order.
    QObject::connect(&browser->transfers().queue(), &SftpTransferQueue::changed, browser.get(), [&] {
        if (auto running = browser->transfers().queue().running();
            running && !started.contains(running->label))
            started << running->label;
    });

    // Two taps: the second waits behind the first instead of taking the footer over.
    QListView* local = browser->localList();
    QTest::mouseClick(local->viewport(), Qt::LeftButton, {}, rowCentre(local, rowOf(local, "first.txt")));
    QTest::mouseClick(local->viewport(), Qt::LeftButton, {}, rowCentre(local, rowOf(local, "second.txt")));
    // Only one transfer reaches the remote, and the queue holds two jobs. The second tap therefore
    // queued its job instead of starting it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return remote->heldTransferCount() == 1; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->transfers().queue().jobs().size() == 2; }, kWaitMs));
    SftpTransferFooterView* footer = browser->footerView();
    EXPECT_EQ(footer->titleLabel()->text(), "Uploading first.txt");
    // "1 more queued" counts the jobs waiting behind the running one, which is 2 jobs minus 1
    // running.
    EXPECT_EQ(footer->moreQueuedLabel()->text(), "1 more queued");
    EXPECT_TRUE(footer->moreQueuedLabel()->isVisible());

    // The list, opened from the footer, shows each job with its state.
    pressAccessible(footer, "Transfers");
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->transferQueueView() != nullptr; }, kWaitMs));
    SftpTransferQueueView* panel = browser->transferQueueView();
    // A copy of the job list is kept, so the ids are still available after the jobs have finished.
    const QList<SftpTransferQueue::Job> jobs = browser->transfers().queue().jobs();
    // A running job's state text begins with "Running" and may carry more text after it.
    EXPECT_TRUE(panel->stateLabelOf(jobs[0].id)->text().startsWith("Running"))
        << panel->stateLabelOf(jobs[0].id)->text().toStdString();
    EXPECT_EQ(panel->stateLabelOf(jobs[1].id)->text(), "Queued");
    EXPECT_TRUE(panel->cancelButtonOf(jobs[1].id)->isVisible());

    remote->releaseTransfers();
    // The footer hides only after both jobs are done, and the record shows the first upload
    // started before the second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !footer->isVisible(); }, kWaitMs));
    EXPECT_EQ(started, QList<QString>({"first.txt", "second.txt"}));
    EXPECT_EQ(readBytes(serverDir.filePath("first.txt")), "first");
    EXPECT_EQ(readBytes(serverDir.filePath("second.txt")), "second");
    // A finished job's state text starts with "Done", followed by more text after " · ".
    EXPECT_EQ(panel->stateLabelOf(jobs[0].id)->text().section(" · ", 0, 0), "Done");
    EXPECT_EQ(panel->stateLabelOf(jobs[1].id)->text().section(" · ", 0, 0), "Done");
    // Once nothing is left to cancel, "Cancel all" is disabled.
    EXPECT_FALSE(panel->cancelAllButton()->isEnabled());
}

TEST_F(SftpBrowserWidgetTest, CancelAllLeavesNothingPartialOnEitherSide) {
    // Each side gets a 4 MiB file, so the held transfer is caught partway through.
    writeBytes(serverDir.filePath("big.bin"), QByteArray(4 * 1024 * 1024, 'd'));
    writeBytes(localDir.filePath("up.txt"), QByteArray(4 * 1024 * 1024, 'u'));
    ASSERT_TRUE(QDir(localDir.path()).mkpath("tree/inner"));
    writeBytes(localDir.filePath("tree/inner/x.txt"), "x");
    open();
    waitForListings();
    remote->setHoldTransfers(true);
    // Snapshots of both trees taken before any transfer. Cancelling everything must restore them
    // exactly.
    const QStringList localBefore = treeOf(localDir.path());
    const QStringList serverBefore = treeOf(serverDir.path());

    // A download runs; an upload and a folder upload wait.
    browser->transfers().downloadToLocalFolder("/big.bin", "big.bin");
    ASSERT_TRUE(QTest::qWaitFor([&] { return remote->heldTransferCount() == 1; }, kWaitMs));
    // The running download is held, so this upload and the folder upload below wait in the queue
    // behind it.
    browser->transfers().uploadFileFromDisk(localDir.filePath("up.txt"));
    browser->state().toggleSelected(SftpSide::local, "tree");
    pressAccessible(browser->localCard(), "Upload selected");
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->transfers().queue().jobs().size() == 3; }, kWaitMs));
    // Three jobs, one of them running, leave "2 more queued".
    EXPECT_EQ(browser->footerView()->moreQueuedLabel()->text(), "2 more queued");

    // The queue panel is opened directly so that its "Cancel all" button exists to be pressed.
    browser->showTransfers();
    pressAccessible(browser->transferQueueView(), "Cancel all");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->footerView()->isVisible(); }, kWaitMs));
    // Every job has to end in the cancelled state, not just the one that was running.
    for (const SftpTransferQueue::Job& job : browser->transfers().queue().jobs())
        EXPECT_EQ(job.state, SftpTransferQueue::State::cancelled) << job.label.toStdString();
    // Draining posted events lets the cleanup work that cancelling posted run to completion before
    // the trees are compared.
    drainPostedEvents();
    EXPECT_EQ(treeOf(localDir.path()), localBefore);   // no ".part" left, no big.bin
    EXPECT_EQ(treeOf(serverDir.path()), serverBefore); // no temporary upload, no tree
    EXPECT_TRUE(notices.contains("Transfer cancelled."));
}

TEST_F(SftpBrowserWidgetTest, SelectedFilesAndFoldersGoAcrossWithTheirTree) {
    ASSERT_TRUE(QDir(localDir.path()).mkpath("project/src/deep"));
    ASSERT_TRUE(QDir(localDir.path()).mkpath("project/empty"));
    writeBytes(localDir.filePath("project/src/main.cpp"), "int main() {}");
    writeBytes(localDir.filePath("project/src/deep/notes.md"), "notes");
    writeBytes(localDir.filePath("readme.txt"), "read me");
    writeBytes(localDir.filePath("left-out.txt"), "not selected");
    open();
    waitForListings();

    // Nothing selected: the buttons wait.
    QToolButton* upload = browser->localCard()->transferSelectedButton();
    QToolButton* download = browser->remoteCard()->transferSelectedButton();
    ASSERT_NE(upload, nullptr);
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(upload->accessibleName(), "Upload selected");
    EXPECT_EQ(download->accessibleName(), "Download selected");
    // With nothing selected, the upload button is disabled.
    EXPECT_FALSE(upload->isEnabled());

    QListView* local = browser->localList();
    QTest::mouseClick(local->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      rowCentre(local, rowOf(local, "project")));
    QTest::mouseClick(local->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      rowCentre(local, rowOf(local, "readme.txt")));
    // A local selection enables only the upload. The server pane has no selection, so its download
    // button stays disabled.
    EXPECT_TRUE(upload->isEnabled());
    EXPECT_FALSE(download->isEnabled());
    pressAccessible(browser->localCard(), "Upload selected");
    // The expected tree includes the empty folder and leaves out "left-out.txt", which was not
    // selected.
    const QStringList expected{"project/",
                               "project/empty/",
                               "project/src/",
                               "project/src/deep/",
                               "project/src/deep/notes.md",
                               "project/src/main.cpp",
                               "readme.txt"};
    ASSERT_TRUE(QTest::qWaitFor([&] { return treeOf(serverDir.path()) == expected; }, kWaitMs))
        << treeOf(serverDir.path()).join(' ').toStdString();
    EXPECT_EQ(readBytes(serverDir.filePath("project/src/deep/notes.md")), "notes");
    // The server list must show "project" before its row can be used to open the menu.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rowNames(browser->remoteList()).contains("project"); }, kWaitMs));

    // Back the other way: a server folder's menu downloads it whole into a fresh local folder.
    QTemporaryDir back;
    // A fresh local folder is opened, so the download's result can be compared without the files
    // uploaded earlier.
    browser->state().openLocal(LocalEntry{back.path(), true});
    waitForListings();
    browser->remoteCard()->openRowMenu(rowOf(browser->remoteList(), "project"));
    chooseMenuItem(browser->rowMenu(), "Download");
    // Only the folder was downloaded, so "readme.txt" is missing this time.
    const QStringList folderOnly{"project/",
                                 "project/empty/",
                                 "project/src/",
                                 "project/src/deep/",
                                 "project/src/deep/notes.md",
                                 "project/src/main.cpp"};
    ASSERT_TRUE(QTest::qWaitFor([&] { return treeOf(back.path()) == folderOnly; }, kWaitMs))
        << treeOf(back.path()).join(' ').toStdString();
    EXPECT_EQ(readBytes(QDir(back.path()).filePath("project/src/main.cpp")), "int main() {}");
}

TEST_F(SftpBrowserWidgetTest, DraggingARowOfASelectionOrAFolderCarriesItAll) {
    // Three local files are created, but only two of them get selected.
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        writeBytes(localDir.filePath(name), name);
    ASSERT_TRUE(QDir(serverDir.path()).mkpath("logs/old"));
    writeBytes(serverDir.filePath("logs/old/x.log"), "x");
    open();
    waitForListings();

    // Rows a and c are selected; dragging c takes both, in one job. b stays.
    browser->state().toggleSelected(SftpSide::local, "a.txt");
    browser->state().toggleSelected(SftpSide::local, "c.txt");
    // The dragged row is part of the selection, so the drop carries "a.txt" too. It creates a
    // single queue job, and "b.txt" stays behind.
    await(browser->onDropOnRemote(DndPayload{true, localDir.filePath("c.txt"), "c.txt", false}));
    EXPECT_EQ(treeOf(serverDir.path()),
              QStringList({"a.txt", "c.txt", "logs/", "logs/old/", "logs/old/x.log"}));
    EXPECT_EQ(browser->transfers().queue().jobs().size(), 1);

    // A server folder dropped on the local pane arrives whole.
    await(browser->onDropOnLocal(DndPayload{false, "/logs", "logs", true}));
    // The server folder arrives with its nested subfolder and that subfolder's file.
    EXPECT_EQ(readBytes(localDir.filePath("logs/old/x.log")), "x");
}

TEST_F(SftpBrowserWidgetTest, FilesDroppedFromTheDesktopUploadAndOtherLinksAreIgnored) {
    QTemporaryDir desktop;
    ASSERT_TRUE(QDir(desktop.path()).mkpath("photos/2026"));
    writeBytes(QDir(desktop.path()).filePath("photos/2026/a.jpg"), "jpeg");
    writeBytes(QDir(desktop.path()).filePath("letter.txt"), "dear server");
    open();
    waitForListings();
    SftpPaneCard* server = browser->remoteCard();

    // The lambda returns false when the card refuses the drag enter, and sends no drop in that
    // case. Otherwise it returns whether the drop itself was accepted.
    auto drop = [&](const QList<QUrl>& urls, SftpPaneCard* card) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(card->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(card, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(card->rect().center()), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(card, &dropped);
        return dropped.isAccepted();
    };
    const QUrl web("https://example.org/page.html");
    // A web link on its own is refused by the server pane.
    EXPECT_FALSE(drop({web}, server));
    // A desktop file is refused by the local pane.
    EXPECT_FALSE(
        drop({QUrl::fromLocalFile(QDir(desktop.path()).filePath("letter.txt"))}, browser->localCard()));
    // The mixed drop is accepted. Its web link is skipped, while the folder and the file are
    // uploaded together in one job.
    EXPECT_TRUE(drop({QUrl::fromLocalFile(QDir(desktop.path()).filePath("photos")), web,
                      QUrl::fromLocalFile(QDir(desktop.path()).filePath("letter.txt"))},
                     server));
    ASSERT_EQ(browser->transfers().queue().jobs().size(), 1); // one job for the whole drop
    const QStringList expected{"letter.txt", "photos/", "photos/2026/", "photos/2026/a.jpg"};
    ASSERT_TRUE(QTest::qWaitFor([&] { return treeOf(serverDir.path()) == expected; }, kWaitMs))
        << treeOf(serverDir.path()).join(' ').toStdString();
    EXPECT_EQ(readBytes(serverDir.filePath("letter.txt")), "dear server");
    EXPECT_EQ(readBytes(serverDir.filePath("photos/2026/a.jpg")), "jpeg");
}

TEST_F(SftpBrowserWidgetTest, KeepModificationTimesIsAStoredSwitchThatEveryDownloadFollows) {
    // The stored setting lives in this temporary home and is thrown away when the test ends.
    test::TempHome home;                                             // the setting is stored here
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1000000000); // 2001
    ASSERT_TRUE(QDir(serverDir.path()).mkpath("folder"));
    for (const char* path : {"single.txt", "folder/inner.txt"}) {
        writeBytes(serverDir.filePath(path), path);
        QFile file(serverDir.filePath(path));
        // The file is opened for appending, which leaves its bytes in place, only so that its
        // modification time can be set.
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    open();
    waitForListings();
    browser->showTransfers();
    SwitchButton* keep = browser->transferQueueView()->keepTimesSwitch();
    EXPECT_EQ(keep->accessibleName(), "Keep modification times");
    // The switch is checked by default.
    EXPECT_TRUE(keep->isChecked()); // on by default

    struct Case {
        bool keepTimes;
        QString subfolder;
    };
    for (const Case& c : {Case{true, "kept"}, Case{false, "unkept"}}) {
        SCOPED_TRACE(c.subfolder.toStdString());
        // The switch is toggled through its accessible action only when its state differs from
        // what the case needs.
        if (keep->isChecked() != c.keepTimes) {
            QAccessibleInterface* sw = QAccessible::queryAccessibleInterface(keep);
            ASSERT_NE(sw->actionInterface(), nullptr);
            sw->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        }
        EXPECT_EQ(keep->isChecked(), c.keepTimes);
        // The stored value defaults to true when it is missing, and it must always match the
        // switch.
        EXPECT_EQ(Preferences().readBool("sftp/keepModificationTimes").value_or(true), c.keepTimes);
        ASSERT_TRUE(QDir(localDir.path()).mkdir(c.subfolder));
        // Each case downloads into its own new subfolder, so the two cases' files never overwrite
        // each other.
        browser->state().openLocal(LocalEntry{localDir.filePath(c.subfolder), true});
        waitForListings();
        await(browser->transfers().downloadToLocalFolder("/single.txt", "single.txt"));
        // Both a single download and a folder download are checked, so the setting has to hold for
        // each kind of transfer.
        await(browser->transfers().transferTree(SftpTreeTransfer::Direction::download, {"/folder"},
                                                localDir.filePath(c.subfolder)));
        for (const QString& path : {c.subfolder + "/single.txt", c.subfolder + "/folder/inner.txt"}) {
            const QDateTime got = QFileInfo(localDir.filePath(path)).lastModified();
            // A file's time should equal the server's old time exactly when times are kept, and
            // differ from it when they are not.
            EXPECT_EQ(got == old, c.keepTimes) << path.toStdString() << " " << got.toString().toStdString();
        }
    }
    // A new browser starts with the stored choice.
    open();
    // The loop ended with the switch off, and the new browser reads that stored choice back.
    EXPECT_FALSE(browser->transfers().keepTimes());
}
