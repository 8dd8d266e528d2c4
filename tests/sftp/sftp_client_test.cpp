// The SFTP client's requests against OpenSSH's SFTP server: opening, listing, stat, mkdir,
// open, and the server's error texts.
#include "sftp_test_fixture.h"

#include <QFileInfo>
#include <QSet>
#include <QSignalSpy>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace corvane::test {
namespace {

TEST_F(SftpTest, OpensAfterAuthenticationAndListsAFolderOfManyEntries) {
    open();
    // sshd sends at most 100 names per READDIR reply, so this takes many batches.
    constexpr int kFiles = 1234;
    // The client hands back the server's names unfiltered, so "." and ".." are expected here too.
    QSet<QString> expected{QStringLiteral("."), QStringLiteral(".."), QStringLiteral("sub"),
                           QStringLiteral(".hidden")};
    for (int i = 0; i < kFiles; ++i) {
        // Zero-padded to four digits: "file-0000.txt" to "file-1233.txt".
        const QString name = QStringLiteral("file-%1.txt").arg(i, 4, 10, QLatin1Char('0'));
        // File i holds i % 7 bytes, so sizes range from 0 to 6 and include empty files.
        writeBytes(remotePath(name), QByteArray(i % 7, 'x'));
        expected.insert(name);
    }
    writeBytes(remotePath(".hidden"), "h");
    ASSERT_TRUE(QDir(m_remote.path()).mkdir("sub"));

    const QList<SftpEntry> entries = await(m_client->listDirectory(m_remote.path()));
    QSet<QString> names;
    for (const SftpEntry& entry : entries)
        names.insert(entry.name);
    // The names are collected into a set, so matching the list's length against the expected set
    // shows that no name came twice across the READDIR batches.
    EXPECT_EQ(entries.size(), expected.size()); // each name once
    EXPECT_EQ(names, expected);

    for (const SftpEntry& entry : entries) {
        const QFileInfo info(remotePath(entry.name));
        SCOPED_TRACE(entry.name.toStdString());
        ASSERT_TRUE(entry.attributes.size.has_value());
        ASSERT_TRUE(entry.attributes.permissions.has_value());
        ASSERT_TRUE(entry.attributes.mtime.has_value());
        EXPECT_EQ(entry.isDirectory(), info.isDir());
        // ".." is the shared temporary folder, which other tests change at any moment.
        if (entry.name != QStringLiteral("..")) {
            // The server sends modification times in whole seconds, so they are compared with the
            // local time cut to seconds.
            EXPECT_EQ(qint64(*entry.attributes.mtime), info.lastModified().toSecsSinceEpoch());
        }
        if (!info.isDir()) {
            EXPECT_EQ(qint64(*entry.attributes.size), info.size());
        }
        EXPECT_TRUE(entry.longName.endsWith(entry.name));
    }
}

TEST_F(SftpTest, OpenIsKnownWhenTheCallersContinuationRuns) {
    // Connecting without open() leaves opened() pending, so the continuation is attached before
    // the client has opened.
    startServer();
    connect();
    bool openInContinuation = false;
    bool ran = false;
    QObject context;
    // The continuation runs in the context object's thread, the test's own, where it can read
    // isOpen directly.
    m_client->opened().then(&context, [&] {
        ran = true;
        openInContinuation = m_client->isOpen();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, kSshWaitMs));
    EXPECT_TRUE(openInContinuation);
}

TEST_F(SftpTest, ListingsAndStatsInFlightTogetherAllAnswer) {
    open();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(QDir(m_remote.path()).mkdir(QStringLiteral("d%1").arg(i)));
    std::vector<QFuture<QList<SftpEntry>>> lists;
    std::vector<QFuture<SftpAttributes>> stats;
    // All forty requests are sent before any is awaited, so replies to listings and stats must be
    // told apart by request while they interleave.
    for (int i = 0; i < 20; ++i) {
        // File i holds i bytes, so each stat's size shows that it received the reply to its own
        // request.
        writeBytes(remotePath(QStringLiteral("d%1/f").arg(i)), QByteArray(i, 'a'));
        lists.push_back(m_client->listDirectory(remotePath(QStringLiteral("d%1").arg(i))));
        stats.push_back(m_client->stat(remotePath(QStringLiteral("d%1/f").arg(i))));
    }
    for (int i = 0; i < 20; ++i) {
        const auto entries = await(lists[size_t(i)]);
        EXPECT_EQ(entries.size(), 3); // ".", "..", "f"
        EXPECT_EQ(await(stats[size_t(i)]).size, std::optional<quint64>(quint64(i)));
    }
}

TEST_F(SftpTest, ListingAMissingFolderGivesTheServersMessage) {
    open();
    const SftpError error = errorOf(m_client->listDirectory(remotePath("missing")));
    EXPECT_EQ(error.message(), QStringLiteral("No such file"));
    // The status code is checked besides the text, since callers can branch on it.
    EXPECT_EQ(error.status(), sftp::fxNoSuchFile);
}

// One stat case; a missing size means the size is not checked, which is the case for folders.
struct StatCase {
    const char* name;
    const char* path; // below the remote folder
    bool directory;
    std::optional<quint64> size; // for files
};

class SftpStat : public SftpTest, public ::testing::WithParamInterface<StatCase> {};

TEST_P(SftpStat, FollowsLinksAndTellsFoldersFromFiles) {
    const StatCase& c = GetParam();
    open();
    writeBytes(remotePath("file"), QByteArray(5000, 'z'));
    ASSERT_TRUE(QDir(m_remote.path()).mkdir("folder"));
    ASSERT_TRUE(QFile::link(remotePath("file"), remotePath("link-to-file")));
    ASSERT_TRUE(QFile::link(remotePath("folder"), remotePath("link-to-folder")));

    // stat follows links, so a link reports its target's kind and isSymlink stays false even for
    // the two link cases.
    const SftpAttributes attrs = await(m_client->stat(remotePath(QString::fromLatin1(c.path))));
    EXPECT_EQ(attrs.isDirectory(), c.directory);
    EXPECT_FALSE(attrs.isSymlink());
    EXPECT_EQ(attrs.isRegularFile(), !c.directory);
    if (c.size) {
        EXPECT_EQ(attrs.size, c.size);
    }
}

// The last argument names each instance after its case, for instance
// Kinds/SftpStat.FollowsLinksAndTellsFoldersFromFiles/LinkToFolder.
INSTANTIATE_TEST_SUITE_P(Kinds, SftpStat,
                         ::testing::Values(StatCase{"File", "file", false, 5000},
                                           StatCase{"Folder", "folder", true, std::nullopt},
                                           StatCase{"LinkToFile", "link-to-file", false, 5000},
                                           StatCase{"LinkToFolder", "link-to-folder", true, std::nullopt}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SftpTest, StatOfNothingOrABrokenLinkFailsWithTheServersMessage) {
    open();
    // The link points at "gone", which is never created, so following it fails like a missing
    // path.
    ASSERT_TRUE(QFile::link(remotePath("gone"), remotePath("broken")));
    for (const char* name : {"missing", "broken"}) {
        const SftpError error = errorOf(m_client->stat(remotePath(QString::fromLatin1(name))));
        EXPECT_EQ(error.message(), QStringLiteral("No such file")) << name;
    }
}

TEST_F(SftpTest, RealPathNamesTheLoginFolderAndCanonicalPaths) {
    open();
    ASSERT_TRUE(QDir(m_remote.path()).mkdir("folder"));
    // The server's "." is the login folder, which is the home folder of the user running the test;
    // both sides are canonicalised so symbolic links in it do not spoil the comparison.
    const struct passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(await(m_client->realPath(".")),
              QFileInfo(QString::fromLocal8Bit(account->pw_dir)).canonicalFilePath());
    // ".." and "." inside the path are resolved by the server to the folder's canonical path.
    EXPECT_EQ(await(m_client->realPath(remotePath("folder/../folder/."))),
              QFileInfo(remotePath("folder")).canonicalFilePath());
    EXPECT_EQ(errorOf(m_client->realPath(remotePath("missing/deeper"))).message(),
              QStringLiteral("No such file"));
}

TEST_F(SftpTest, MkdirCreatesAFolder) {
    open();
    ASSERT_NO_THROW(await(m_client->mkdir(remotePath("new"))));
    EXPECT_TRUE(QFileInfo(remotePath("new")).isDir());
    EXPECT_TRUE(await(m_client->stat(remotePath("new"))).isDirectory());
}

struct MkdirFailure {
    const char* name;
    const char* path;
    const char* message;
    quint32 status;
};

class SftpMkdirFailure : public SftpTest, public ::testing::WithParamInterface<MkdirFailure> {};

TEST_P(SftpMkdirFailure, GivesTheServersStatusText) {
    const MkdirFailure& c = GetParam();
    open();
    ASSERT_TRUE(QDir(m_remote.path()).mkdir("exists"));
    const SftpError error = errorOf(m_client->mkdir(remotePath(QString::fromLatin1(c.path))));
    EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
    EXPECT_EQ(error.status(), c.status);
}

// An existing folder gives the generic "Failure" status, while a missing parent gives "No such
// file".
INSTANTIATE_TEST_SUITE_P(Cases, SftpMkdirFailure,
                         ::testing::Values(MkdirFailure{"Exists", "exists", "Failure", sftp::fxFailure},
                                           MkdirFailure{"MissingParent", "no/such/parent", "No such file",
                                                        sftp::fxNoSuchFile}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SftpTest, OpeningAMissingFileForReadingGivesTheServersMessage) {
    open();
    const SftpError error = errorOf(m_client->open(remotePath("missing"), sftp::openRead));
    EXPECT_EQ(error.message(), QStringLiteral("No such file"));
}

TEST_F(SftpTest, OpenWriteCreateTruncateReplacesContentAndCloses) {
    open();
    writeBytes(remotePath("target"), "old content that is long");
    writeBytes(localPath("source"), "new");
    const SftpHandle handle =
        await(m_client->open(remotePath("target"), sftp::openWrite | sftp::openCreate | sftp::openTruncate));
    EXPECT_FALSE(handle.isEmpty());
    // writeFile yields the number of bytes sent: 3 for "new".
    EXPECT_EQ(await(m_client->writeFile(handle, localPath("source"))), 3);
    ASSERT_NO_THROW(await(m_client->closeHandle(handle)));
    EXPECT_EQ(readBytes(remotePath("target")), QByteArray("new"));
    // The handle is gone on the server.
    const SftpError error = errorOf(m_client->closeHandle(handle));
    EXPECT_EQ(error.message(), QStringLiteral("No such file"));
}

TEST_F(SftpTest, RefusedSubsystemFailsOpeningAndKeepsTheShell) {
    SshdOptions options;
    options.sftpSubsystem = false;
    startServer(options);
    connect();
    // The shell comes up on the same connection even though the SFTP channel is refused.
    ASSERT_TRUE(m_probe->waitForShell()) << m_probe->error.toStdString();
    const SftpError error = errorOf(m_client->opened());
    EXPECT_EQ(error.message(), QStringLiteral("The server refused the SFTP subsystem"));
    EXPECT_FALSE(m_client->isOpen());
    // Later operations fail the same way instead of waiting.
    EXPECT_EQ(errorOf(m_client->stat("/")).message(),
              QStringLiteral("The server refused the SFTP subsystem"));
    EXPECT_TRUE(m_probe->run("echo still-$((2+3))", "still-5"));
}

TEST_F(SftpTest, FailedAuthenticationFailsOpening) {
    startServer();
    // A freshly generated key that the server never authorised, so every authentication method
    // fails.
    const QString stranger = m_keys.filePath(QStringLiteral("stranger"));
    generateKeyPair(stranger, QStringLiteral("ed25519"));
    connect(stranger);
    const SftpError error = errorOf(m_client->opened());
    EXPECT_EQ(error.message(), QStringLiteral("All authentication methods failed"));
    EXPECT_FALSE(m_client->isOpen());
}

TEST_F(SftpTest, ClosingTheSessionFailsOpeningAndLaterOperations) {
    startServer();
    connect();
    // Closed before opened() resolves, so the pending open fails with the session's reason.
    m_session->close();
    const SftpError opened = errorOf(m_client->opened());
    EXPECT_EQ(opened.message(), QStringLiteral("Connection closed"));
    EXPECT_EQ(errorOf(m_client->listDirectory("/")).message(), QStringLiteral("Connection closed"));
}

TEST_F(SftpTest, ClientOnAClosedSessionFailsAtOnce) {
    startServer();
    // A session that never connected and is closed at once; a client built on it fails without
    // waiting.
    SshSession session;
    session.close();
    SftpClient client(&session);
    EXPECT_EQ(errorOf(client.opened()).message(), QStringLiteral("Connection closed"));
}

// The sshd processes serving connections: children of the fixture's listener (found by the
// config path on its command line).
std::vector<pid_t> sessionProcessesOf(const SshdFixture& sshd) {
    // Stays zero when no process's command line contains the fixture's folder, and then no child
    // is reported.
    pid_t listener = 0;
    std::vector<std::pair<pid_t, pid_t>> parents; // pid, parent
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // The listener is the process whose command line contains the fixture's folder, which
        // appears in the config path it was started with.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(sshd.dir().toUtf8()))
            listener = pid;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            // The command name in /proc/<pid>/stat sits in parentheses and may contain spaces, so
            // the fields are taken after the last ")": field 0 is the state and field 1 the parent
            // pid.
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1)
                parents.emplace_back(pid, pid_t(fields[1].toInt()));
        }
    }
    std::vector<pid_t> children;
    for (const auto& [pid, parent] : parents)
        if (listener != 0 && parent == listener)
            children.push_back(pid);
    return children;
}

TEST_F(SftpTest, LostConnectionEndsTheChannelAndFailsOperations) {
    open();
    QSignalSpy lost(m_client.get(), &SftpClient::channelLost);
    const std::vector<pid_t> servers = sessionProcessesOf(*m_sshd);
    ASSERT_FALSE(servers.empty());
    // Killing every process that serves a connection drops the transport beneath the client,
    // unlike close(), which ends only the channel.
    for (pid_t pid : servers)
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lost.count() > 0; }, kSshWaitMs));
    EXPECT_FALSE(m_client->isOpen());
    // The reason is the first argument of the first channelLost emission.
    const QString reason = lost.front().front().toString();
    EXPECT_EQ(reason, QStringLiteral("Connection closed"));
    // Requests after the loss fail with the same reason the signal carried.
    EXPECT_EQ(errorOf(m_client->stat("/")).message(), reason);
}

TEST_F(SftpTest, CloseFailsWhatIsPendingAndLeavesTheConnection) {
    open();
    QFuture<QList<SftpEntry>> listing = m_client->listDirectory("/");
    // Closing the client fails the listing still in flight with the client's own message, not a
    // connection error.
    m_client->close();
    EXPECT_EQ(errorOf(listing).message(), QStringLiteral("SFTP client closed"));
    EXPECT_EQ(errorOf(m_client->stat("/")).message(), QStringLiteral("SFTP client closed"));
    EXPECT_FALSE(m_client->isOpen());
    EXPECT_TRUE(m_probe->run("echo alive-$((3+4))", "alive-7"));
    // A new client on the same connection works.
    SftpClient again(m_session.get());
    ASSERT_NO_THROW(await(again.opened()));
    EXPECT_TRUE(await(again.stat(m_remote.path())).isDirectory());
}

} // namespace
} // namespace corvane::test
