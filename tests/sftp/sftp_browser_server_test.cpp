// The SFTP browser over the real SFTP client and OpenSSH's SFTP server: listings as the
// server sends them, links, errors, large transfers through the browser's own flows, and
// the shell of the same connection answering while a transfer runs.
#include "files/sftp_client_remote.h"
#include "files/sftp_transfers.h"
#include "sftp_test_fixture.h"
#include "support/scripted_file_dialogs.h"
#include "support/temp_home.h"
#include "widgets/files/sftp_browser.h"
#include "widgets/files/sftp_browser_panes.h"

#include <QDateTime>
#include <QFileInfo>
#include <QListView>

namespace corvane::test {
namespace {

class SftpBrowserServerTest : public SftpTest {
protected:
    // The browser gets a remote wrapper around the raw m_client pointer; the fixture keeps owning
    // the client, and because browser is a member of this subclass it is destroyed before the base
    // fixture's members.
    void openBrowser() {
        open();
        browser = std::make_unique<SftpBrowser>(std::make_unique<SftpClientRemote>(m_client.get()), dialogs,
                                                m_local.path());
        // Keeps every notice text so tests can look for lines such as "Saved to …" and "Uploaded
        // to …"; the flag that comes with each notice is ignored.
        QObject::connect(browser.get(), &SftpBrowser::noticed,
                         [this](const QString& text, bool) { notices << text; });
        browser->resize(1000, 700);
        browser->show();
        // Both panes start loading on show; waiting for both to finish gives each test a settled
        // browser before it acts.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !browser->state().remoteLoading() && !browser->state().localLoading(); },
            kSshWaitMs));
    }

    // Enters a server folder given by its absolute path (joinRemote keeps absolute names).
    void enterRemote(const QString& absolutePath) {
        // The whole absolute path goes in the name field, which joinRemote keeps unchanged when it
        // builds the folder's path.
        RemoteEntry folder{absolutePath, {}, {}};
        // The mode carries the directory type bits, so the entry counts as a folder and openRemote
        // enters it instead of downloading it as it does a file.
        folder.attrs.permissions = 0040755;
        await(browser->state().openRemote(folder), kSshWaitMs);
    }

    // Lists names in the state's order with a "/" after folders, so a single comparison checks
    // both the order and which entries are folders; it yields an empty list while no listing
    // exists.
    QStringList remoteNames() const {
        QStringList names;
        for (const RemoteEntry& e : browser->state().remoteEntries().value_or(QList<RemoteEntry>()))
            names << e.name + (e.isDirectory() ? "/" : "");
        return names;
    }

    ScriptedFileDialogs dialogs;
    std::unique_ptr<SftpBrowser> browser;
    QStringList notices;
};

TEST_F(SftpBrowserServerTest, ListsWithoutDotEntriesFoldersFirstAndLinksAsFiles) {
    writeBytes(remotePath("beta.txt"), "b");
    writeBytes(remotePath("Alpha.log"), "aa");
    writeBytes(remotePath(".hidden"), "h");
    ASSERT_TRUE(QDir(m_remote.path()).mkdir("zeta"));
    ASSERT_TRUE(QDir(m_remote.path()).mkdir("Docs"));
    ASSERT_TRUE(QFile::link(remotePath("zeta"), remotePath("link-to-folder")));
    ASSERT_TRUE(QFile::link(remotePath("beta.txt"), remotePath("link-to-file")));
    openBrowser();
    enterRemote(m_remote.path());

    // "." and ".." are dropped and ".hidden" kept; the two folders come first, then files in
    // case-insensitive order ("Alpha.log" before "beta.txt"); both links sort among the files,
    // including the one that points at the folder "zeta".
    EXPECT_EQ(remoteNames(), QStringList({"Docs/", "zeta/", ".hidden", "Alpha.log", "beta.txt",
                                          "link-to-file", "link-to-folder"}));
    // The rows show the same, with their size lines.
    QListView* list = browser->remoteList();
    ASSERT_EQ(list->model()->rowCount(), 7);
    // Row 0 is "Docs", whose secondary line reads "Folder"; row 3 is "Alpha.log", written above
    // with two bytes, so it reads "2 B".
    EXPECT_EQ(list->model()->index(0, 0).data(SftpRowModel::SecondaryRole).toString(), "Folder");
    EXPECT_EQ(list->model()->index(3, 0).data(SftpRowModel::SecondaryRole).toString(), "2 B");

    // A link opens as a file: tapping it downloads what it points to.
    const RemoteEntry link = browser->state().remoteEntries()->at(5);
    ASSERT_EQ(link.name, "link-to-file");
    await(browser->state().openRemote(link), kSshWaitMs);
    EXPECT_EQ(readBytes(localPath("link-to-file")), "b");
    EXPECT_EQ(browser->state().remotePath(), m_remote.path()); // still in the same folder
    EXPECT_TRUE(notices.contains("Saved to " + localPath("link-to-file")));
}

TEST_F(SftpBrowserServerTest, ServerErrorsShowWithTheServersText) {
    openBrowser();
    enterRemote(m_remote.path() + "/missing");
    ASSERT_TRUE(browser->state().remoteError().has_value());
    // The error card shows the SFTP server's own status text behind a "Server: " prefix.
    EXPECT_EQ(browser->remoteCard()->contentText(), "Server: No such file");
    // The other pane is not affected.
    EXPECT_FALSE(browser->state().localError().has_value());
    EXPECT_NE(browser->localCard()->contentView(), SftpPaneView::error);
}

TEST_F(SftpBrowserServerTest, SingleFilesKeepTheExecutableBitAndTheirTimesWhenTheSettingSays) {
    TempHome home; // the setting is stored here
    // A fixed modification time that a fresh write never produces, so a file shows it afterwards
    // only if the transfer carried its time across.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1000000000);
    // The file is opened for appending because QFile::setFileTime needs an open file, and
    // appending leaves the content untouched.
    auto age = [&](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::Append) && file.setFileTime(old, QFileDevice::FileModificationTime);
    };
    openBrowser();
    enterRemote(m_remote.path());
    // The same upload and download run once with the setting on and once off; each round uses its
    // own file names, so the second round does not find the first round's files.
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        browser->setKeepTimes(keep);
        const QString tool = keep ? "tool-kept.sh" : "tool-unkept.sh";
        writeBytes(localPath(tool), "#!/bin/sh\necho hi\n");
        // The owner's execute bit is set here and checked after upload in both rounds, since it
        // does not depend on the keep-times setting.
        ASSERT_TRUE(QFile::setPermissions(localPath(tool), QFile::ReadOwner | QFile::WriteOwner |
                                                               QFile::ExeOwner | QFile::ReadGroup));
        ASSERT_TRUE(age(localPath(tool)));
        await(browser->transfers().uploadFileFromDisk(localPath(tool)), kSshWaitMs);
        const QFileInfo uploaded(remotePath(tool));
        ASSERT_TRUE(uploaded.exists());
        EXPECT_TRUE(uploaded.permissions() & QFile::ExeOwner); // a script stays executable
        EXPECT_EQ(uploaded.lastModified() == old, keep) << uploaded.lastModified().toString().toStdString();

        const QString log = keep ? "server-kept.log" : "server-unkept.log";
        writeBytes(remotePath(log), "from the server");
        ASSERT_TRUE(age(remotePath(log)));
        // Downloads by the file's full server path and saves it under the same name in the local
        // folder.
        await(browser->transfers().downloadToLocalFolder(m_remote.path() + "/" + log, log), kSshWaitMs);
        EXPECT_EQ(readBytes(localPath(log)), "from the server");
        EXPECT_EQ(QFileInfo(localPath(log)).lastModified() == old, keep);
    }
}

TEST_F(SftpBrowserServerTest, LargeFilesTravelByteExactBothWays) {
    // The extra 777 bytes make the size odd, so no power-of-two chunk size divides it and the
    // last, partial piece is exercised.
    const QByteArray content = randomBytes(64 * 1024 * 1024 + 777);
    writeBytes(localPath("big.bin"), content);
    openBrowser();
    enterRemote(m_remote.path());

    int footerRedraws = 0;
    QObject::connect(&browser->transfers(), &SftpTransfers::footerChanged, [&] { ++footerRedraws; });
    await(browser->transfers().uploadFileFromDisk(localPath("big.bin")), kTransferWaitMs);
    EXPECT_TRUE(notices.contains("Uploaded to " + m_remote.path() + "/big.bin"))
        << notices.join('\n').toStdString();
    EXPECT_TRUE(readBytes(remotePath("big.bin")) == content);
    EXPECT_GE(footerRedraws, 2); // shown and cleared at least

    // Removing the local copy first means the equality after the download proves the download
    // wrote those bytes.
    ASSERT_TRUE(QFile::remove(localPath("big.bin")));
    await(browser->transfers().downloadToLocalFolder(m_remote.path() + "/big.bin", "big.bin"),
          kTransferWaitMs);
    EXPECT_TRUE(readBytes(localPath("big.bin")) == content);
    // Hidden files are listed too, so a leftover partial or temporary file next to "big.bin" would
    // fail this.
    EXPECT_EQ(QDir(m_local.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.bin"});
}

TEST_F(SftpBrowserServerTest, ShellAnswersWhileALargeTransferRuns) {
    // Large enough that the upload is still running while the shell replies to a command.
    const QByteArray content = randomBytes(256 * 1024 * 1024);
    writeBytes(localPath("huge.bin"), content);
    openBrowser();
    enterRemote(m_remote.path());
    // The login shell may still be reading its start-up files; only a shell that answers
    // already can show that the transfer does not hold it up.
    ASSERT_TRUE(m_probe->run("echo ready-$((1+1))", "ready-2"));

    // Not awaited here: the upload keeps running while the test talks to the shell.
    QFuture<void> upload = browser->transfers().uploadFileFromDisk(localPath("huge.bin"));
    // Wait until bytes are moving, then ask the shell something.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return browser->footer().xferDone() > 0 || upload.isFinished(); }, kSshWaitMs));
    ASSERT_FALSE(upload.isFinished());
    // The terminal echoes the typed command, but that text holds "answered-$((6*7))", so only the
    // shell's evaluated reply can contain "answered-42".
    m_probe->output.clear();
    m_session->write("echo answered-$((6*7))\n");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_probe->output.contains("answered-42") || upload.isFinished(); }, kTransferWaitMs));
    EXPECT_TRUE(m_probe->output.contains("answered-42"));
    EXPECT_FALSE(upload.isFinished()) << "the shell only answered after the transfer";
    await(upload, kTransferWaitMs);
    EXPECT_TRUE(readBytes(remotePath("huge.bin")) == content);
}

} // namespace
} // namespace corvane::test
