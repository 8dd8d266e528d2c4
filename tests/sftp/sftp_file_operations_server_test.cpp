// File operations against OpenSSH's SFTP server: the client's LSTAT, REMOVE, RMDIR, RENAME
// and SETSTAT, and the browser's operations built on them, with the server refusing some.
#include "files/sftp_client_remote.h"
#include "files/sftp_file_operations.h"
#include "sftp_test_fixture.h"

#include <sys/stat.h>

namespace corvane::test {
namespace {

// Uses lstat, so for a link this is the link's own mode and not its target's. Masking with 07777
// keeps the permission, setuid, setgid and sticky bits and drops the file-type bits: a regular
// file at 0100600 gives 0600. On failure the EXPECT records it and the zero-initialised st makes
// the result 0.
quint32 modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

class SftpFileOperationsServerTest : public SftpTest {
protected:
    // The order matters: remote wraps the client that open() creates, and ops keeps a reference to
    // *remote, so each must exist before the next is built.
    void openWith(SshdOptions options = {}) {
        open(std::move(options));
        remote = std::make_unique<SftpClientRemote>(m_client.get());
        ops = std::make_unique<SftpFileOperations>(*remote);
    }
    // Tears down in reverse order of openWith: ops goes first because it refers to remote, and
    // both go before the base fixture's own tear down runs.
    void TearDown() override {
        ops.reset();
        remote.reset();
        SftpTest::TearDown();
    }

    // The item as the browser has it: from the server's listing of its folder.
    SftpItem item(const QString& name) {
        // The listing comes from the server, not from the local file system, so the directory and
        // link flags are what the server reports. If the name is not listed, a failure is recorded
        // and a default item is returned, which later calls then act on.
        const QList<RemoteEntry> entries = await(remote->list(m_remote.path()), kSshWaitMs);
        for (const RemoteEntry& e : entries)
            if (e.name == name)
                return SftpItem{remotePath(name), name, e.isDirectory(), e.attrs.isSymlink(), e.longName};
        ADD_FAILURE() << "no " << name.toStdString() << " on the server";
        return {};
    }

    std::unique_ptr<SftpClientRemote> remote;
    std::unique_ptr<SftpFileOperations> ops;
};

// Drives m_client's requests directly. Files are made and checked with local calls in m_remote,
// the folder the server serves.
TEST_F(SftpFileOperationsServerTest, ClientRequestsDoWhatTheySay) {
    openWith();
    writeBytes(remotePath("a.txt"), "alpha");
    writeBytes(remotePath("b.txt"), "beta");
    ASSERT_TRUE(QDir(m_remote.path()).mkdir("empty"));
    // The link to the empty folder shows LSTAT and STAT differing, and later that REMOVE takes the
    // link itself.
    ASSERT_TRUE(QFile::link(remotePath("empty"), remotePath("link")));

    // LSTAT sees the link, STAT what it points to.
    EXPECT_TRUE(await(m_client->lstat(remotePath("link")), kSshWaitMs).isSymlink());
    EXPECT_TRUE(await(m_client->stat(remotePath("link")), kSshWaitMs).isDirectory());

    // RENAME refuses an existing target and leaves both files.
    EXPECT_FALSE(errorOf(m_client->rename(remotePath("a.txt"), remotePath("b.txt"))).message().isEmpty());
    // b.txt still holding "beta" shows that the refused RENAME did not overwrite it.
    EXPECT_EQ(readBytes(remotePath("b.txt")), "beta");
    await(m_client->rename(remotePath("a.txt"), remotePath("c.txt")), kSshWaitMs);
    EXPECT_EQ(readBytes(remotePath("c.txt")), "alpha");

    // SETSTAT sets the permissions, and the times when both are given.
    SftpAttributes attrs;
    attrs.permissions = 0741;
    // Both times are set because SETSTAT sets them only as a pair. Only the modification time is
    // checked below, in whole seconds since the epoch.
    attrs.atime = 1'600'000'000;
    attrs.mtime = 1'500'000'000;
    await(m_client->setAttributes(remotePath("c.txt"), attrs), kSshWaitMs);
    EXPECT_EQ(modeOf(remotePath("c.txt")), 0741u);
    EXPECT_EQ(QFileInfo(remotePath("c.txt")).lastModified().toSecsSinceEpoch(), 1'500'000'000);

    // REMOVE takes the link, not the folder; RMDIR refuses a folder with something inside.
    await(m_client->remove(remotePath("link")), kSshWaitMs);
    EXPECT_FALSE(QFileInfo(remotePath("link")).isSymLink());
    EXPECT_TRUE(QFileInfo(remotePath("empty")).isDir());
    writeBytes(remotePath("empty/x"), "x");
    EXPECT_FALSE(errorOf(m_client->rmdir(remotePath("empty"))).message().isEmpty());
    await(m_client->remove(remotePath("empty/x")), kSshWaitMs);
    await(m_client->rmdir(remotePath("empty")), kSshWaitMs);
    EXPECT_FALSE(QFileInfo::exists(remotePath("empty")));
    // The expected text is the status message the server sends for a missing file.
    EXPECT_EQ(errorOf(m_client->remove(remotePath("missing"))).message(), "No such file");
}

TEST_F(SftpFileOperationsServerTest, OperationsOnFilesAndFolders) {
    openWith();
    writeBytes(remotePath("notes.txt"), "notes");
    ASSERT_TRUE(QDir(m_remote.path()).mkpath("project/src/deep"));
    ASSERT_TRUE(QDir(m_remote.path()).mkpath("project/empty"));
    writeBytes(remotePath("project/README"), QByteArray(100, 'r'));
    writeBytes(remotePath("project/src/main.c"), QByteArray(200, 'm'));
    writeBytes(remotePath("project/src/deep/x.h"), QByteArray(300, 'x'));
    QTemporaryDir outside;
    writeBytes(outside.filePath("target.txt"), "target");
    // The link points outside the served folder. folderSize must count it as a file without
    // entering it, and the delete must take only the link.
    ASSERT_TRUE(QFile::link(outside.path(), remotePath("project/src/outside-link")));

    SftpOpReport made = await(ops->makeFolder(false, m_remote.path(), "new folder"), kSshWaitMs);
    EXPECT_TRUE(made.ok()) << made.text.toStdString();
    EXPECT_TRUE(QFileInfo(remotePath("new folder")).isDir());

    SftpOpReport renamed = await(ops->rename(false, item("notes.txt"), "notes.md"), kSshWaitMs);
    EXPECT_EQ(renamed.text, "Renamed to “notes.md”.");
    EXPECT_EQ(readBytes(remotePath("notes.md")), "notes");
    SftpOpReport folderRenamed = await(ops->rename(false, item("new folder"), "archive"), kSshWaitMs);
    EXPECT_TRUE(folderRenamed.ok()) << folderRenamed.text.toStdString();
    // A folder named "archive" now exists, so this rename fails. The report names the full source
    // path and only the target's new name.
    SftpOpReport clash = await(ops->rename(false, item("notes.md"), "archive"), kSshWaitMs);
    EXPECT_EQ(clash.text, "Could not rename " + remotePath("notes.md") + ": “archive” already exists");

    EXPECT_TRUE(await(ops->setPermissions(false, item("notes.md"), 0600), kSshWaitMs).ok());
    EXPECT_EQ(modeOf(remotePath("notes.md")), 0600u);
    EXPECT_TRUE(await(ops->setPermissions(false, item("archive"), 0750), kSshWaitMs).ok());
    EXPECT_EQ(modeOf(remotePath("archive")), 0750u);

    const SftpItemProperties props = await(ops->properties(false, item("notes.md")), kSshWaitMs);
    EXPECT_EQ(props.kind, "File");
    EXPECT_EQ(props.size, std::optional<quint64>(5));
    EXPECT_EQ(props.mode, std::optional<quint32>(0600));
    const QFileInfo info(remotePath("notes.md"));
    EXPECT_EQ(props.owner, info.owner() + " (" + QString::number(info.ownerId()) + ")");
    EXPECT_EQ(props.group, info.group() + " (" + QString::number(info.groupId()) + ")");
    ASSERT_TRUE(props.modified.has_value());
    EXPECT_EQ(props.modified->toSecsSinceEpoch(), info.lastModified().toSecsSinceEpoch());

    // The sizes are 100 + 200 + 300 = 600 bytes. The files are README, main.c and x.h plus the
    // link, which makes 4. The folders are src, src/deep and empty, which makes 3; project itself
    // is not counted.
    const SftpFolderSize size = await(ops->folderSize(false, remotePath("project")), kSshWaitMs);
    EXPECT_EQ(size.bytes, 600u);
    EXPECT_EQ(size.files, 4); // three files and the link, which is not entered
    EXPECT_EQ(size.folders, 3);

    const SftpDeletePlan plan =
        await(ops->planDelete(false, {item("project"), item("notes.md")}), kSshWaitMs);
    // The question counts the 2 chosen items. Of those, "project" is the 1 folder, and its 4 files
    // are the same 4 that folderSize counted.
    EXPECT_EQ(sftpDeleteQuestion(plan), "Delete 2 items, including 1 folder with 4 files?");
    const SftpOpReport deleted = await(ops->runDelete(plan), kSshWaitMs);
    EXPECT_TRUE(deleted.ok()) << deleted.text.toStdString();
    EXPECT_EQ(deleted.text, "Deleted 2 items.");
    EXPECT_FALSE(QFileInfo::exists(remotePath("project")));
    EXPECT_FALSE(QFileInfo::exists(remotePath("notes.md")));
    // Only the link went: the file in the outside folder it pointed to is untouched.
    EXPECT_EQ(readBytes(outside.filePath("target.txt")), "target"); // the link went, not its target
    EXPECT_TRUE(QFileInfo(remotePath("archive")).isDir());
}

TEST_F(SftpFileOperationsServerTest, TheServersRefusalIsNamedAndAPartialDeleteSummarised) {
    // The server refuses these requests with "Permission denied", whoever runs the tests.
    SshdOptions options;
    // -P takes a comma list of requests the server refuses. RMDIR is not in it, so empty folders
    // can still be removed.
    options.sftpServerCommand = QStringLiteral("internal-sftp -P remove,rename,posix-rename,setstat");
    openWith(options);
    ASSERT_TRUE(QDir(m_remote.path()).mkpath("top/empty"));
    writeBytes(remotePath("top/a.txt"), "a");
    writeBytes(remotePath("file.txt"), "f");

    EXPECT_EQ(await(ops->rename(false, item("file.txt"), "other.txt"), kSshWaitMs).text,
              "Could not rename " + remotePath("file.txt") + ": Permission denied");
    EXPECT_EQ(await(ops->setPermissions(false, item("file.txt"), 0600), kSshWaitMs).text,
              "Could not change permissions of " + remotePath("file.txt") + ": Permission denied");
    EXPECT_EQ(readBytes(remotePath("file.txt")), "f");

    // The plan for "top" holds three items: top/empty, top/a.txt and top itself.
    const SftpDeletePlan plan = await(ops->planDelete(false, {item("top")}), kSshWaitMs);
    const SftpOpReport report = await(ops->runDelete(plan), kSshWaitMs);
    // Only the empty folder goes. REMOVE of a.txt is refused, and top cannot go while a.txt is
    // still inside it. The report names the first failure and counts the other one as "1 more".
    EXPECT_EQ(report.done, QStringList{remotePath("top/empty")});
    EXPECT_EQ(report.text, "Deleted 1 of 3 items; 2 not deleted. Could not delete " +
                               remotePath("top/a.txt") + ": Permission denied (and 1 more).");
    EXPECT_FALSE(QFileInfo::exists(remotePath("top/empty")));
    EXPECT_EQ(readBytes(remotePath("top/a.txt")), "a");
}

} // namespace
} // namespace corvane::test
