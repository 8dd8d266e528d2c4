// The browser's transfer flows over a real folder standing in for the server: conflicts
// and replace questions, notices, the footer's life, the download's temporary file, unsafe
// names from the server, the file dialogs, and cancelling.
#include "files/sftp_transfers.h"
#include "support/async_wait.h"
#include "support/file_bytes.h"
#include "support/folder_remote.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQueue>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::await;
using corvane::test::FolderRemote;
using corvane::test::readBytes;
using corvane::test::writeBytes;

namespace {

// A server that does not report sizes.
class SizelessRemote : public FolderRemote {
public:
    using FolderRemote::FolderRemote;
    // Passes the real folder's answer through, then clears the size field, so a download from this
    // server never learns a total and the footer has to fall back to its unknown-size wording.
    QFuture<SftpAttributes> stat(const QString& path) override {
        return FolderRemote::stat(path).then([](SftpAttributes a) {
            a.size.reset();
            return a;
        });
    }
};

// One recorded call of the `notice` callback; the defaulted equality lets a test compare the whole
// `QList<Notice>` in one `EXPECT_EQ`, including the order of the notices and each `floating` flag.
struct Notice {
    QString text;
    bool floating;
    bool operator==(const Notice&) const = default;
};

// Fixture with two temporary folders, one as the local pane's folder and one as the server root
// seen through `FolderRemote`; each test gets fresh transfers wired to scripted dialog answers and
// records of every question and notice.
class SftpTransfersTest : public ::testing::Test {
protected:
    // The folders are checked before `make()` because every object it builds works on their paths.
    void SetUp() override {
        ASSERT_TRUE(localDir.isValid());
        ASSERT_TRUE(serverDir.isValid());
        make();
    }

    // Rebuilds the remote, the browser state and the transfers from scratch; `transfers` is reset
    // before `state`, and `remote` is replaced only after both, because the transfers object is
    // built on references to `*state` and `*remote` and the state on `*remote`, so none of those
    // references outlives its target.
    void make(bool sizeless = false) {
        transfers.reset();
        state.reset();
        remote = sizeless ? std::make_unique<SizelessRemote>(serverDir.path())
                          : std::make_unique<FolderRemote>(serverDir.path());
        state = std::make_unique<SftpBrowserState>(*remote, localDir.path());
        transfers = std::make_unique<SftpTransfers>(*state, *remote, footer, scriptedUi());
        // A line is recorded only while the footer is shown, so an empty `footerSeen` proves the
        // footer never appeared, and a line reads like "Uploading page.html | 0 B/s · 6 B
        // remaining | 0 B / 6 B".
        QObject::connect(transfers.get(), &SftpTransfers::footerChanged, [this] {
            if (footer.shown())
                footerSeen << footer.titleLine() + " | " + footer.statusLine() + " | " + footer.byteLine();
        });
        // Both listings are loaded up front so the state has entries before a test acts; the
        // save-dialog test depends on the local listing having been taken while the folder was
        // still empty.
        await(state->loadLocal());
        await(state->loadRemote());
    }

    // Answers from the fields below; records the questions and notices.
    SftpTransfers::Ui scriptedUi() {
        // Every callback returns an already finished future, so a flow continues at once without a
        // real dialog, and each answer is read from its field when the callback runs, so a test
        // can change the answer between two runs.
        SftpTransfers::Ui ui;
        ui.confirmReplaceRemote = [this](const QString& name) {
            askedRemote << name;
            return QtFuture::makeReadyFuture(replaceAnswer);
        };
        ui.confirmReplaceLocal = [this](const QString& name) {
            askedLocal << name;
            return QtFuture::makeReadyFuture(replaceAnswer);
        };
        ui.notice = [this](const QString& text, bool floating) { notices.append({text, floating}); };
        // An empty `pickAnswer` (the default) acts as a cancelled file dialog; a list stands for
        // the chosen paths in their order.
        ui.pickFiles = [this] { return QtFuture::makeReadyFuture(pickAnswer); };
        // Records each save question as "title|proposed", for example "Save file|report.csv"; an
        // empty `saveAnswer` acts as a cancelled dialog.
        ui.saveFile = [this](const QString& title, const QString& proposed) {
            saveAsked << title + "|" + proposed;
            return QtFuture::makeReadyFuture(saveAnswer);
        };
        return ui;
    }

    QString local(const QString& name) const { return localDir.filePath(name); }
    QString server(const QString& name) const { return serverDir.filePath(name); }
    // Hidden entries are included so that a leftover temporary download file, whose name starts
    // with a dot, would make the comparisons fail.
    QStringList localNames() const {
        return QDir(localDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir localDir;
    QTemporaryDir serverDir;
    std::unique_ptr<FolderRemote> remote;
    std::unique_ptr<SftpBrowserState> state;
    SftpTransferFooter footer;
    std::unique_ptr<SftpTransfers> transfers;

    // Replacing is confirmed unless a test sets this to false.
    bool replaceAnswer = true;
    std::optional<QStringList> pickAnswer;
    std::optional<QString> saveAnswer;
    QStringList askedRemote, askedLocal, saveAsked, footerSeen;
    QList<Notice> notices;
};

// The folder entry is built by hand; 0040755 sets the directory type bits of the mode, which makes
// `openRemote` enter it as a folder.
TEST_F(SftpTransfersTest, UploadOfANewFileLandsInTheCurrentServerFolder) {
    ASSERT_TRUE(QDir(serverDir.path()).mkdir("site"));
    RemoteEntry site{"site", {}, {}};
    site.attrs.permissions = 0040755;
    state->openRemote(site);
    writeBytes(local("page.html"), "<html>");
    // Counting listings beforehand lets the check below prove a fresh listing happened after the
    // upload.
    const int listingsBefore = remote->listCalls();

    await(transfers->uploadFileFromDisk(local("page.html")));

    EXPECT_EQ(readBytes(server("site/page.html")), "<html>");
    EXPECT_TRUE(askedRemote.isEmpty());
    EXPECT_EQ(notices, QList<Notice>({{"Uploaded to /site/page.html", true}}));
    EXPECT_GT(remote->listCalls(), listingsBefore); // the server pane re-listed
    ASSERT_FALSE(footerSeen.isEmpty());
    // "<html>" is 6 bytes, so the first footer line shows nothing sent and 6 B left before any
    // progress arrives.
    EXPECT_TRUE(footerSeen.first().startsWith("Uploading page.html | 0 B/s · 6 B remaining | 0 B / 6 B"))
        << footerSeen.first().toStdString();
    EXPECT_FALSE(footer.shown()); // cleared at the end
}

TEST_F(SftpTransfersTest, UploadOverAFileAsksAndObeysTheAnswer) {
    writeBytes(local("a.txt"), "new");
    // Refusing first and then accepting, with the server file rewritten each round, so both rounds
    // start from the same conflict.
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        writeBytes(server("a.txt"), "old content");
        askedRemote.clear();
        notices.clear();
        footerSeen.clear();
        replaceAnswer = answer;
        await(transfers->uploadFileFromDisk(local("a.txt")));
        EXPECT_EQ(askedRemote, QStringList{"a.txt"});
        if (answer) {
            EXPECT_EQ(readBytes(server("a.txt")), "new");
            EXPECT_EQ(notices, QList<Notice>({{"Uploaded to /a.txt", true}}));
        } else {
            EXPECT_EQ(readBytes(server("a.txt")), "old content");
            EXPECT_TRUE(notices.isEmpty());    // cancelled silently
            EXPECT_TRUE(footerSeen.isEmpty()); // the footer never showed
        }
    }
}

// With these arguments the streaming upload overwrites the server file with no replace question,
// no footer and no notice.
TEST_F(SftpTransfersTest, AutomaticUploadReplacesWithoutAQuestionAndWithoutFooterOrNotice) {
    writeBytes(local("a.txt"), "new");
    writeBytes(server("a.txt"), "old");
    await(transfers->uploadLocalFileStreaming(local("a.txt"), "/a.txt", false, "a.txt", false, false));
    EXPECT_EQ(readBytes(server("a.txt")), "new");
    EXPECT_TRUE(askedRemote.isEmpty());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(footerSeen.isEmpty());
}

// Each entry point meets a folder where the file would go and reports it with its own wording; the
// folder stays a folder and the footer never shows.
TEST_F(SftpTransfersTest, FolderInTheWayOnTheServerSendsNothing) {
    ASSERT_TRUE(QDir(serverDir.path()).mkdir("report.pdf"));
    writeBytes(local("report.pdf"), "pdf");
    await(transfers->uploadFileFromDisk(local("report.pdf")));
    await(transfers->uploadLocalFileStreaming(local("report.pdf"), "/report.pdf", false, "report.pdf", false,
                                              false));
    EXPECT_EQ(
        notices,
        QList<Notice>({{"Cannot upload: a folder named “report.pdf” already exists on the server.", false},
                       {"Auto Upload skipped: remote path is a folder (/report.pdf).", false}}));
    EXPECT_TRUE(QFileInfo(server("report.pdf")).isDir());
    EXPECT_TRUE(footerSeen.isEmpty());
}

// `gone.txt` is never written, so the read fails and is reported before any footer line or server
// file appears.
TEST_F(SftpTransfersTest, UnreadableLocalFileIsReportedBeforeTheFooterShows) {
    await(transfers->uploadFileFromDisk(local("gone.txt")));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].text.startsWith("Could not read file: ")) << notices[0].text.toStdString();
    EXPECT_TRUE(footerSeen.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(server("gone.txt")));
}

// The footer was shown (lines recorded) and then hidden again after the failure.
TEST_F(SftpTransfersTest, FailedUploadSaysSoAndClearsTheFooter) {
    writeBytes(local("a.txt"), "data");
    // The server folder does not exist: the open step fails.
    await(transfers->uploadLocalFileStreaming(local("a.txt"), "/missing/a.txt", true, "a.txt", true));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].text.startsWith("Upload failed: ")) << notices[0].text.toStdString();
    EXPECT_FALSE(footerSeen.isEmpty());
    EXPECT_FALSE(footer.shown());
}

// The new file must also appear in the state's local listing, which shows the local pane was
// re-listed after saving.
TEST_F(SftpTransfersTest, DownloadOfANewFileIsSavedAndListed) {
    writeBytes(server("log.txt"), "line\n");
    await(transfers->downloadToLocalFolder("/log.txt", "log.txt"));
    EXPECT_EQ(readBytes(local("log.txt")), "line\n");
    EXPECT_EQ(notices, QList<Notice>({{"Saved to " + local("log.txt"), true}}));
    ASSERT_TRUE(state->localEntries().has_value());
    EXPECT_TRUE(std::any_of(state->localEntries()->cbegin(), state->localEntries()->cend(),
                            [](const LocalEntry& e) { return e.name() == "log.txt"; }));
    EXPECT_EQ(localNames(), QStringList{"log.txt"}); // no temporary file left behind
    EXPECT_FALSE(footer.shown());
}

// The temporary path depends only on the target, so the same target gives the same path again and
// another target a different one; it sits in the target's folder and its hidden name begins with
// the target's name.
TEST_F(SftpTransfersTest, TheTemporaryFileOfADownloadIsNamedAfterItsTargetAndHidden) {
    const QString partial = SftpTransfers::partialDownloadPath(local("log.txt"));
    EXPECT_EQ(SftpTransfers::partialDownloadPath(local("log.txt")), partial); // found again later
    EXPECT_NE(SftpTransfers::partialDownloadPath(local("log.txt2")), partial);
    EXPECT_EQ(QFileInfo(partial).path(), localDir.path());
    EXPECT_TRUE(SftpTransfers::isPartialDownloadName(QFileInfo(partial).fileName()));
    EXPECT_TRUE(QFileInfo(partial).fileName().startsWith(".log.txt."));
    // Long names that share their beginning still get names of their own, within the limit.
    const QString a = SftpTransfers::partialDownloadPath(local(QString(250, u'x') + "a"));
    const QString b = SftpTransfers::partialDownloadPath(local(QString(250, u'x') + "b"));
    EXPECT_NE(a, b);
    EXPECT_LE(QFileInfo(a).fileName().size(), 255);
}

// A symbolic link is planted where the temporary file will go, pointing outside the folder; both
// the single-file and the selection download must replace the link instead of writing into its
// target.
TEST_F(SftpTransfersTest, ALinkWhereTheTemporaryFileGoesIsRemovedNotWrittenThrough) {
    const std::pair<const char*, std::function<QFuture<void>()>> starts[] = {
        {"one file", [this] { return transfers->downloadToLocalFolder("/log.txt", "log.txt"); }},
        {"a selection",
         [this] {
             return transfers->transferTree(SftpTreeTransfer::Direction::download, {"/log.txt"},
                                            localDir.path());
         }},
    };
    for (const auto& [way, start] : starts) {
        SCOPED_TRACE(way);
        // Removing the previous round's result keeps each round free of a replace question.
        QFile::remove(local("log.txt"));
        writeBytes(server("log.txt"), "from the server\n");
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath("victim");
        writeBytes(victim, "keep me");
        // The link is made at the exact path the download will compute, which works because that
        // path is deterministic.
        ASSERT_TRUE(QFile::link(victim, SftpTransfers::partialDownloadPath(local("log.txt"))));
        await(start());
        EXPECT_EQ(readBytes(local("log.txt")), "from the server\n");
        EXPECT_EQ(readBytes(victim), "keep me");
        EXPECT_EQ(localNames(), QStringList{"log.txt"});
    }
}

// The local file is rewritten each round; refusing leaves "mine" with no notice and no footer,
// accepting gives "server", one notice and footer lines.
TEST_F(SftpTransfersTest, DownloadOverAFileAsksAndObeysTheAnswer) {
    writeBytes(server("a.txt"), "server");
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        writeBytes(local("a.txt"), "mine");
        askedLocal.clear();
        notices.clear();
        footerSeen.clear();
        replaceAnswer = answer;
        await(transfers->downloadToLocalFolder("/a.txt", "a.txt"));
        EXPECT_EQ(askedLocal, QStringList{"a.txt"});
        EXPECT_EQ(readBytes(local("a.txt")), answer ? "server" : "mine");
        EXPECT_EQ(notices.size(), answer ? 1 : 0);
        EXPECT_EQ(footerSeen.isEmpty(), !answer);
    }
}

// A local folder named like the server file blocks the download before anything is fetched or the
// footer shows.
TEST_F(SftpTransfersTest, FolderInTheWayLocallyFetchesNothing) {
    writeBytes(server("build"), "file");
    ASSERT_TRUE(QDir(localDir.path()).mkdir("build"));
    await(transfers->downloadToLocalFolder("/build", "build"));
    EXPECT_EQ(notices, QList<Notice>({{"Cannot download: “build” is already a folder here.", false}}));
    EXPECT_TRUE(QFileInfo(local("build")).isDir());
    EXPECT_TRUE(footerSeen.isEmpty());
}

// Each name covers one way out of the folder: a parent step, the dot names, either path separator,
// an embedded NUL and the empty name; every one must be refused with a notice before any path is
// joined.
TEST_F(SftpTransfersTest, UnsafeNamesFromTheServerAreNeverJoinedIntoALocalPath) {
    // A hostile server could name an entry so that the joined path leaves the folder.
    writeBytes(server("x"), "payload");
    // The escape target is a sibling of the local folder; it is removed first so a leftover from
    // an earlier run cannot pass or fail the final check.
    const QString outside = QFileInfo(localDir.path()).dir().filePath("escaped-by-test");
    QFile::remove(outside);
    const QString names[] = {
        "../escaped-by-test", "..", ".", "a/b", QString("a\\b"), QString("nul") + QChar(0) + "x", ""};
    for (const QString& name : names) {
        notices.clear();
        await(transfers->downloadToLocalFolder("/x", name));
        EXPECT_EQ(
            notices,
            QList<Notice>({{"Cannot download: unsafe file name “" + name + "” from the server.", false}}))
            << name.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_TRUE(localNames().isEmpty());
    EXPECT_TRUE(footerSeen.isEmpty());
}

// The server file does not exist, so the download fails; the old local file stays whole and no
// temporary file remains beside it.
TEST_F(SftpTransfersTest, FailedDownloadLeavesTheOldFileAndNoTemporaryFile) {
    writeBytes(local("data.bin"), "precious");
    await(transfers->downloadToLocalFolder("/no-such-file", "data.bin"));
    EXPECT_EQ(readBytes(local("data.bin")), "precious");
    EXPECT_EQ(localNames(), QStringList{"data.bin"});
    EXPECT_EQ(notices, QList<Notice>({{"Download failed: No such file", false}}));
    EXPECT_FALSE(footer.shown());
}

// With a size of zero the status reads "0 B transferred" instead of a remaining count, and the
// file is still created empty.
TEST_F(SftpTransfersTest, ZeroByteFileShowsAFullBarAndTransferredLine) {
    writeBytes(server("empty"), "");
    await(transfers->downloadToLocalFolder("/empty", "empty"));
    ASSERT_FALSE(footerSeen.isEmpty());
    EXPECT_EQ(footerSeen.first(), "Downloading empty | 0 B/s · 0 B transferred | 0 B");
    EXPECT_TRUE(QFileInfo(local("empty")).isFile());
    EXPECT_EQ(readBytes(local("empty")), "");
}

// `make(true)` swaps in `SizelessRemote`; the outer optional records that the bar was read at the
// first shown footer, and the inner empty optional means the bar had no fraction.
TEST_F(SftpTransfersTest, SizeTheServerDoesNotReportLeavesTheTotalUnknown) {
    make(true);
    writeBytes(server("stream"), QByteArray(3000, 'x'));
    std::optional<std::optional<double>> bar;
    QObject::connect(transfers.get(), &SftpTransfers::footerChanged, [&] {
        if (footer.shown() && !bar)
            bar = footer.barFraction();
    });
    await(transfers->downloadToLocalFolder("/stream", "stream"));
    ASSERT_FALSE(footerSeen.isEmpty());
    EXPECT_EQ(footerSeen.first(), "Downloading stream | 0 B/s · 0 B transferred | 0 B");
    ASSERT_TRUE(bar.has_value());
    EXPECT_FALSE(bar->has_value()); // indeterminate
    EXPECT_EQ(readBytes(local("stream")).size(), 3000);
}

// Files go up in the chosen order and only `two.txt` already exists on the server, so exactly one
// question is asked.
TEST_F(SftpTransfersTest, FileDialogUploadsEachChosenFileInOrder) {
    writeBytes(local("one.txt"), "1");
    writeBytes(local("two.txt"), "2");
    writeBytes(server("two.txt"), "old");
    pickAnswer = QStringList{local("one.txt"), local("two.txt")};
    await(transfers->pickLocalFilesToUpload());
    EXPECT_EQ(readBytes(server("one.txt")), "1");
    EXPECT_EQ(readBytes(server("two.txt")), "2");
    EXPECT_EQ(askedRemote, QStringList{"two.txt"});
    EXPECT_EQ(notices, QList<Notice>({{"Uploaded to /one.txt", true}, {"Uploaded to /two.txt", true}}));

    pickAnswer.reset(); // cancelled
    notices.clear();
    await(transfers->pickLocalFilesToUpload());
    EXPECT_TRUE(notices.isEmpty());
}

// Saving into the pane's own folder still leaves the pane's listing as loaded in `make()`, which
// was empty, proving no re-listing; the notice is not floating.
TEST_F(SftpTransfersTest, SaveDialogWritesWhereChosenWithoutRelisting) {
    writeBytes(server("report.csv"), "a,b\n");
    QTemporaryDir elsewhere;
    // Into the folder the local pane shows: the pane is not re-listed.
    saveAnswer = local("copy.csv");
    RemoteEntry entry{"report.csv", {}, {}};
    await(transfers->browseSaveRemoteFile(entry));
    EXPECT_EQ(saveAsked, QStringList{"Save file|report.csv"});
    EXPECT_EQ(readBytes(local("copy.csv")), "a,b\n");
    EXPECT_EQ(notices, QList<Notice>({{"Saved to " + local("copy.csv"), false}}));
    EXPECT_TRUE(state->localEntries()->isEmpty());

    // An existing file at the chosen place is replaced without a question of our own.
    writeBytes(elsewhere.filePath("r.csv"), "old");
    saveAnswer = elsewhere.filePath("r.csv");
    await(transfers->browseSaveRemoteFile(entry));
    EXPECT_EQ(readBytes(elsewhere.filePath("r.csv")), "a,b\n");
    EXPECT_TRUE(askedLocal.isEmpty());

    saveAnswer.reset(); // cancelled
    notices.clear();
    footerSeen.clear();
    await(transfers->browseSaveRemoteFile(entry));
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(footerSeen.isEmpty());
}

// The browser is destroyed while its first step is pending; `waitFor` only shows that the future
// finished, so a second browser's upload is used to prove the dropped one wrote nothing.
TEST_F(SftpTransfersTest, ResultsAfterTheBrowserWentAwayAreDropped) {
    writeBytes(local("a.txt"), "data");
    writeBytes(local("b.txt"), "same");
    QFuture<void> running = transfers->uploadFileFromDisk(local("a.txt"));
    transfers.reset(); // the browser goes away while the conflict check is pending
    EXPECT_TRUE(test::waitFor(running));

    // The same upload started later by a browser that stays: its steps are queued behind
    // those of the dropped one, so when it has ended, the dropped one would have too.
    SftpTransfers staying(*state, *remote, footer, scriptedUi());
    await(staying.uploadFileFromDisk(local("b.txt")));
    EXPECT_EQ(notices, QList<Notice>({{"Uploaded to /b.txt", true}}));
    EXPECT_FALSE(QFileInfo::exists(server("a.txt")));
}

// Listings are held so the walk can be paused; the first held listing is the top folder, and
// releasing it leads to the two subfolders being held.
TEST_F(SftpTransfersTest, TheFooterCountsAFolderWhileItIsWalkedAndCancelStopsTheWalk) {
    for (const char* folder : {"top/a", "top/b"})
        ASSERT_TRUE(QDir(serverDir.path()).mkpath(folder));
    writeBytes(server("top/a/f"), "file");
    remote->setHoldListings(true);
    const QFuture<void> running =
        transfers->transferTree(SftpTreeTransfer::Direction::download, {"/top"}, localDir.path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return remote->heldCount() == 1; }, 10000));
    remote->releaseHeld(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return remote->heldCount() == 2; }, 10000));
    ASSERT_TRUE(footer.shown());
    EXPECT_EQ(footer.titleLine(), "Downloading top");
    EXPECT_EQ(footer.statusLine(), "Scanning… 3 items");
    EXPECT_EQ(footer.barFraction(), std::nullopt);
    // No listing may be made after the cancel, so the count is taken now and compared after the
    // held listings are released.
    const int listings = remote->listCalls();

    // Cancelling during the scan reports one notice, hides the footer and creates no local `top`
    // folder.
    EXPECT_TRUE(transfers->cancelTransfer());
    EXPECT_TRUE(footer.cancelling());
    remote->releaseHeld(0);
    remote->releaseHeld(0);
    await(running);
    EXPECT_EQ(remote->listCalls(), listings);
    EXPECT_EQ(notices, QList<Notice>({{"Transfer cancelled.", false}}));
    EXPECT_FALSE(footer.shown());
    EXPECT_FALSE(QFileInfo::exists(local("top")));
}

} // namespace

// Cancel is tried in each of three flows while a 512 KiB transfer is held mid-way; afterwards both
// folders must hold exactly what they held before, with old files whole.
TEST_F(SftpTransfersTest, CancellingTheShownTransferStopsItAndLeavesNoTemporaryFile) {
    enum class Kind { upload, download, saveAs };
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {
        {"upload over an older server file", Kind::upload},
        {"download over an older local file", Kind::download},
        {"download through the save dialog", Kind::saveAs},
    };
    const QByteArray big(512 * 1024, 'n'); // several blocks
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        writeBytes(local("big.bin"), c.kind == Kind::upload ? big : QByteArray("old local"));
        writeBytes(server("big.bin"), c.kind == Kind::upload ? QByteArray("old server") : big);
        // Re-listing after the server file was written gives the state a listing that matches the
        // server before the transfer starts.
        await(state->loadRemote());
        const QStringList serverBefore =
            QDir(serverDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const QStringList localBefore = localNames();
        // No footer is shown yet, so there is nothing to cancel and the call must report false.
        EXPECT_FALSE(transfers->cancelTransfer()); // nothing shown yet

        remote->setHoldTransfers(true);
        QFuture<void> running;
        switch (c.kind) {
        case Kind::upload:
            running =
                transfers->uploadLocalFileStreaming(local("big.bin"), "/big.bin", false, "big.bin", true);
            break;
        case Kind::download:
            running = transfers->downloadToLocalFolder("/big.bin", "big.bin");
            break;
        case Kind::saveAs:
            saveAnswer = local("big.bin");
            running = transfers->browseSaveRemoteFile(RemoteEntry{"big.bin", {}, {}});
            break;
        }
        // Waiting until one transfer step is held guarantees the cancel lands during the transfer,
        // not before it starts.
        ASSERT_TRUE(QTest::qWaitFor([&] { return remote->heldTransferCount() == 1; }, 10000));
        ASSERT_TRUE(footer.shown());

        EXPECT_TRUE(transfers->cancelTransfer());
        EXPECT_TRUE(footer.cancelling());
        // A second cancel on the same transfer reports false.
        EXPECT_FALSE(transfers->cancelTransfer()); // asked once
        await(running);
        // Holding is turned off after the flow has ended, so no step of a later case stays held.
        remote->setHoldTransfers(false);

        EXPECT_EQ(notices, QList<Notice>({{"Transfer cancelled.", false}}));
        EXPECT_FALSE(footer.shown());
        EXPECT_FALSE(footer.cancelling());
        // Both sides as they were: the old files whole, no temporary file left on either.
        EXPECT_EQ(readBytes(local("big.bin")), c.kind == Kind::upload ? big : QByteArray("old local"));
        EXPECT_EQ(readBytes(server("big.bin")), c.kind == Kind::upload ? QByteArray("old server") : big);
        EXPECT_EQ(localNames(), localBefore);
        EXPECT_EQ(QDir(serverDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  serverBefore);
    }
}
