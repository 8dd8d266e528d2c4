// Folder transfers in both directions against the real sshd: the tree recreated byte for byte,
// links to folders entered without looping, conflicts answered per file, and cancelling.
#include "files/sftp_client_remote.h"
#include "files/sftp_tree_transfer.h"
#include "sftp_test_fixture.h"

#include <QDateTime>

#include <filesystem>
#include <map>
#include <set>

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using Direction = SftpTreeTransfer::Direction;

// The file count drives three places: the names made in makeTree(), the names expected in
// expectedCopyOf(), and the total checked after a full copy, which is kManyFiles + 5 (deep.txt,
// top.txt, big.bin, and deep.txt and top.txt again under link-to-a).
constexpr int kManyFiles = 1000;

// What a folder holds, links not followed: files with their bytes, folders, and links.
struct TreeContents {
    std::map<QString, QByteArray> files;
    std::set<QString> folders;
    std::set<QString> links;
};

// Lists the tree by paths relative to `root` (for example "a/b/c/deep.txt");
// recursive_directory_iterator does not follow links to folders by default, so a link appears once
// in `links` and nothing under it is visited.
TreeContents contentsOf(const QString& root) {
    TreeContents out;
    const fs::path base(root.toStdString());
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
        const QString rel = QString::fromStdString(fs::relative(it->path(), base).string());
        // The link test must come first: is_directory() follows the link, so a link to a folder
        // would otherwise be counted as a folder.
        if (it->is_symlink())
            out.links.insert(rel);
        else if (it->is_directory())
            out.folders.insert(rel);
        else
            out.files.emplace(rel, readBytes(QString::fromStdString(it->path().string())));
    }
    return out;
}

// Nested folders, an empty folder, 1,000 small files, a file large enough to count as large, a
// link to a folder of the tree (copied as a folder) and a link back up to the top (not
// entered).
void makeTree(const QString& root) {
    // mkpath makes the missing parents too, so "a" and "a/b" exist after this one call.
    ASSERT_TRUE(QDir().mkpath(root + "/a/b/c"));
    ASSERT_TRUE(QDir().mkpath(root + "/empty"));
    ASSERT_TRUE(QDir().mkpath(root + "/many"));
    writeBytes(root + "/a/b/c/deep.txt", randomBytes(5000));
    writeBytes(root + "/a/top.txt", randomBytes(17));
    writeBytes(root + "/big.bin", randomBytes(3 * 1024 * 1024 + 11));
    for (int i = 0; i < kManyFiles; ++i)
        writeBytes(root + QStringLiteral("/many/f%1").arg(i, 4, 10, QLatin1Char('0')),
                   randomBytes(1 + i * 4 % 4096));
    // Both link targets are relative to the link's own folder: "a" points to root/a, and ".." in
    // root/a points back to root, which makes a loop.
    fs::create_directory_symlink("a", (root + "/link-to-a").toStdString());
    fs::create_directory_symlink("..", (root + "/a/up").toStdString());
}

// What the copy of makeTree() holds: the link to "a" became a folder, the links up are gone.
TreeContents expectedCopyOf(const QString& root) {
    // "a/up" is reached twice, through "a" and through "link-to-a", and is absent both times;
    // these two skips are the two problems the copy test expects.
    TreeContents out;
    for (const char* folder :
         {"a", "a/b", "a/b/c", "empty", "many", "link-to-a", "link-to-a/b", "link-to-a/b/c"})
        out.folders.insert(folder);
    QStringList files = {"a/b/c/deep.txt", "a/top.txt", "big.bin", "link-to-a/b/c/deep.txt",
                         "link-to-a/top.txt"};
    for (int i = 0; i < kManyFiles; ++i)
        files.append(QStringLiteral("many/f%1").arg(i, 4, 10, QLatin1Char('0')));
    // Reading through root/link-to-a follows the link, so those entries hold the same bytes as the
    // files under "a".
    for (const QString& file : files)
        out.files.emplace(file, readBytes(root + "/" + file));
    return out;
}

// The size check runs before the lookups so that extra files in the copy fail too; a failed ASSERT
// here only leaves this helper, not the calling test.
void expectSameTree(const TreeContents& actual, const TreeContents& expected) {
    EXPECT_EQ(actual.folders, expected.folders);
    EXPECT_TRUE(actual.links.empty());
    // Compares file counts first, so a copy with extra files fails here even when every expected
    // file is found.
    ASSERT_EQ(actual.files.size(), expected.files.size());
    for (const auto& [name, bytes] : expected.files) {
        auto found = actual.files.find(name);
        ASSERT_NE(found, actual.files.end()) << name.toStdString();
        EXPECT_TRUE(found->second == bytes) << name.toStdString();
    }
}

// Temporary files a transfer may leave: ".NAME.<random>.upload" and ".NAME.<random>.part".
QStringList temporaryFilesUnder(const QString& root) {
    QStringList out;
    // Returns bare file names, not paths, so a failure message shows which temporary files were
    // left without their folders.
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(root.toStdString()))) {
        const QString name = QString::fromStdString(entry.path().filename().string());
        if (name.startsWith('.') && (name.endsWith(".upload") || name.endsWith(".part")))
            out.append(name);
    }
    return out;
}

class SftpTreeTransferTest : public SftpTest {
protected:
    // When open() fails, ASSERT_NO_FATAL_FAILURE returns from SetUp before m_fs is built, and
    // gtest then skips the test body.
    void SetUp() override {
        SftpTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(open());
        m_fs = std::make_unique<SftpClientRemote>(m_client.get());
    }
    void TearDown() override {
        // m_fs is built on m_client.get(), and the base TearDown destroys the client, so m_fs has
        // to go first.
        m_fs.reset();
        SftpTest::TearDown();
    }

    // The side a direction reads from and the one it writes to.
    QString sourceRoot(Direction direction) const {
        // An upload reads the local temporary folder and writes into the server's; a download does
        // the reverse.
        return direction == Direction::upload ? m_local.path() : m_remote.path();
    }
    QString targetRoot(Direction direction) const {
        return direction == Direction::upload ? m_remote.path() : m_local.path();
    }

    std::unique_ptr<SftpClientRemote> m_fs;
};

TEST_F(SftpTreeTransferTest, CopiesTheWholeTreeBothWays) {
    // Each direction has its own source and target folders, so the second round starts with a
    // target that holds no earlier copy.
    for (Direction direction : {Direction::upload, Direction::download}) {
        SCOPED_TRACE(direction == Direction::upload ? "upload" : "download");
        const QString source = sourceRoot(direction) + "/tree";
        ASSERT_NO_FATAL_FAILURE(makeTree(source));
        const QString into = targetRoot(direction) + "/into";
        ASSERT_TRUE(QDir().mkpath(into));

        // The empty last argument gives no conflict question; the "into" folder is new, so no
        // conflict can come up.
        SftpTreeTransfer transfer(*m_fs, direction, {source}, into, {});
        int progressSignals = 0;
        QObject::connect(&transfer, &SftpTreeTransfer::progressChanged, [&] { ++progressSignals; });
        ASSERT_NO_THROW(await(transfer.start(), kTransferWaitMs));

        expectSameTree(contentsOf(into + "/tree"), expectedCopyOf(source));
        // The two links back up the tree are reported, nothing else.
        EXPECT_EQ(transfer.problems().size(), 2) << transfer.problems().join('\n').toStdString();
        for (const QString& problem : transfer.problems())
            EXPECT_TRUE(problem.contains("/up")) << problem.toStdString();
        const SftpTreeProgress done = transfer.progress();
        EXPECT_EQ(done.filesTotal, kManyFiles + 5);
        EXPECT_EQ(done.filesDone, done.filesTotal);
        EXPECT_EQ(done.bytesDone, done.bytesTotal);
        EXPECT_FALSE(done.scanning);
        EXPECT_EQ(transfer.filesTransferred(), kManyFiles + 5);
        EXPECT_GT(progressSignals, 0);
        // Temporary ".upload" and ".part" files must all be gone once every file is in place.
        EXPECT_TRUE(temporaryFilesUnder(into).isEmpty());
    }
}

TEST_F(SftpTreeTransferTest, SingleFilesAndUnreadableSourcesEachGetTheirOutcome) {
    writeBytes(localPath("one.txt"), "one");
    ASSERT_TRUE(QDir().mkpath(remotePath("in")));
    // A missing source gives one problem but does not fail the whole transfer; the other source is
    // still copied.
    SftpTreeTransfer transfer(*m_fs, Direction::upload, {localPath("one.txt"), localPath("missing")},
                              remotePath("in"), {});
    ASSERT_NO_THROW(await(transfer.start(), kTransferWaitMs));
    EXPECT_EQ(readBytes(remotePath("in/one.txt")), "one");
    ASSERT_EQ(transfer.problems().size(), 1);
    EXPECT_TRUE(transfer.problems().front().contains("missing"));
}

TEST_F(SftpTreeTransferTest, ReportsAFolderThatCannotBeMadeAndGoesOn) {
    ASSERT_TRUE(QDir().mkpath(localPath("src/locked/inner")));
    writeBytes(localPath("src/locked/inner/x"), "x");
    writeBytes(localPath("src/ok"), "ok");
    ASSERT_TRUE(QDir().mkpath(remotePath("dst/src")));
    // A file where the folder "locked" should go.
    writeBytes(remotePath("dst/src/locked"), "in the way");
    // "locked" already exists as a file on the server, so creating that folder fails and its
    // "inner" subtree cannot be written.
    SftpTreeTransfer transfer(*m_fs, Direction::upload, {localPath("src")}, remotePath("dst"), {});
    ASSERT_NO_THROW(await(transfer.start(), kTransferWaitMs));
    EXPECT_EQ(readBytes(remotePath("dst/src/ok")), "ok");
    EXPECT_EQ(readBytes(remotePath("dst/src/locked")), "in the way");
    ASSERT_EQ(transfer.problems().size(), 1) << transfer.problems().join('\n').toStdString();
    EXPECT_TRUE(
        transfer.problems().front().startsWith("Could not create folder " + remotePath("dst/src/locked")))
        << transfer.problems().front().toStdString();
    // Both source files count as done, although only "ok" was written and "locked/inner/x" was
    // not.
    EXPECT_EQ(transfer.progress().filesDone, 2);
}

// Three files exist on both sides with other contents; the answers go to the questions in the
// order they are asked. `byAskOrder`: for each file asked about, 'N' when it ends with the new
// contents, 'O' when it keeps the old; `rest` is the same for the files never asked about.
// (A replacement still running when "Cancel" is answered is cancelled with the rest.)
struct ConflictRow {
    const char* name;
    std::vector<SftpConflictAnswer> answers;
    QString byAskOrder;
    QChar rest;
    bool cancelled;
};

TEST_F(SftpTreeTransferTest, ConflictAnswersApplyPerFileAndToTheRest) {
    using A = SftpConflictAnswer;
    // Trace of "skip then replace all": the first file asked about is skipped (O), the second is
    // answered replaceAll (N), and the third is never asked and takes `rest` (N); that makes two
    // questions, "ON".
    const std::vector<ConflictRow> rows = {
        {"each", {A::replace, A::skip, A::replace}, "NON", 'N', false},
        {"replace all", {A::replaceAll}, "N", 'N', false},
        {"skip all", {A::skipAll}, "O", 'O', false},
        {"skip then replace all", {A::skip, A::replaceAll}, "ON", 'N', false},
        {"cancel", {A::cancel}, "O", 'O', true},
    };
    // Each case and direction gets its own folder, set0 to set9, so no case sees files left by an
    // earlier one.
    int round = 0;
    for (Direction direction : {Direction::upload, Direction::download}) {
        for (const ConflictRow& row : rows) {
            SCOPED_TRACE(std::string(direction == Direction::upload ? "upload " : "download ") + row.name);
            const QString set = QStringLiteral("set%1").arg(round++);
            const QString source = sourceRoot(direction) + "/" + set;
            const QString target = targetRoot(direction) + "/" + set;
            ASSERT_TRUE(QDir().mkpath(source));
            ASSERT_TRUE(QDir().mkpath(target));
            std::map<QString, QByteArray> fresh;
            for (const char* name : {"x1", "x2", "x3"}) {
                fresh[name] = randomBytes(3000);
                writeBytes(source + "/" + name, fresh[name]);
                // Every target file already exists with other contents, so each of the three can
                // raise a question.
                writeBytes(target + "/" + name, "old");
            }
            QStringList asked;
            auto ask = [&](const QString& file) {
                // The answer is picked by how many questions came before; vector::at throws if
                // more questions come than the row has answers.
                const A answer = row.answers.at(size_t(asked.size()));
                asked.append(file);
                // A ready future hands the answer over at once, so the order of the questions
                // depends only on the transfer.
                return QtFuture::makeReadyFuture(answer);
            };
            // The source folder is copied into the target root, so it lands on the existing setN
            // folder and meets its files.
            SftpTreeTransfer transfer(*m_fs, direction, {source}, targetRoot(direction), ask);
            QFuture<void> done = transfer.start();
            // waitFor only waits, so the next line can still check whether the transfer ended
            // cancelled.
            ASSERT_TRUE(waitFor(done, kTransferWaitMs));
            EXPECT_EQ(done.isCanceled(), row.cancelled);
            ASSERT_EQ(asked.size(), row.byAskOrder.size());
            for (const char* name : {"x1", "x2", "x3"}) {
                const qsizetype position = asked.indexOf(target + "/" + name);
                // A file's position in the question order picks its letter; a file never asked
                // about takes `rest`.
                const QChar expected = position >= 0 ? row.byAskOrder[position] : row.rest;
                EXPECT_EQ(readBytes(target + "/" + name), expected == 'N' ? fresh[name] : QByteArray("old"))
                    << name;
            }
            EXPECT_TRUE(temporaryFilesUnder(target).isEmpty());
            EXPECT_TRUE(transfer.problems().isEmpty()) << transfer.problems().join('\n').toStdString();
        }
    }
}

TEST_F(SftpTreeTransferTest, CancelStopsEveryFileAndLeavesNothingPartial) {
    for (Direction direction : {Direction::upload, Direction::download}) {
        SCOPED_TRACE(direction == Direction::upload ? "upload" : "download");
        const QString source = sourceRoot(direction) + "/many";
        ASSERT_TRUE(QDir().mkpath(source));
        for (int i = 0; i < kManyFiles; ++i)
            writeBytes(source + QStringLiteral("/f%1").arg(i), randomBytes(4096));
        for (int i = 0; i < 4; ++i)
            writeBytes(source + QStringLiteral("/large%1").arg(i), randomBytes(4 * 1024 * 1024));
        const QString into = targetRoot(direction) + "/cancelled";
        ASSERT_TRUE(QDir().mkpath(into));

        SftpTreeTransfer transfer(*m_fs, direction, {source}, into, {});
        QFuture<void> done = transfer.start();
        // The wait ends early if the transfer finishes, and the next check then reports that there
        // was nothing left to cancel.
        ASSERT_TRUE(QTest::qWaitFor([&] { return transfer.progress().filesDone >= 20 || done.isFinished(); },
                                    kTransferWaitMs));
        ASSERT_FALSE(done.isFinished()) << "finished before it could be cancelled";
        transfer.cancel();
        ASSERT_TRUE(waitFor(done, kTransferWaitMs));
        EXPECT_TRUE(done.isCanceled());

        EXPECT_TRUE(temporaryFilesUnder(into).isEmpty()) << temporaryFilesUnder(into).join(' ').toStdString();
        const TreeContents copied = contentsOf(into + "/many");
        // After cancelling, fewer than all 1004 files may arrive, but any file that did arrive
        // must match its source byte for byte.
        EXPECT_LT(copied.files.size(), size_t(kManyFiles + 4));
        for (const auto& [name, bytes] : copied.files)
            EXPECT_TRUE(bytes == readBytes(source + "/" + name)) << name.toStdString();
    }
}

// Gives the file `mode` and a modification time long past.
void ageFile(const QString& path, fs::perms mode, const QDateTime& when) {
    // The mode is set before the open; the modes used here keep the owner's write bit, so the open
    // for append still works.
    fs::permissions(path.toStdString(), mode);
    QFile file(path);
    // Append mode opens the file without truncating it; setFileTime needs an open file.
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

TEST_F(SftpTreeTransferTest, KeepsTheExecutableBitAndModificationTimes) {
    const QDateTime past = QDateTime::fromSecsSinceEpoch(978'307'200); // 2001-01-01
    const fs::perms script = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    const fs::perms text = fs::perms::owner_read | fs::perms::owner_write;
    struct Row {
        Direction direction;
        bool keepTimes;
    };
    int round = 0;
    // Each row copies its own source folder (meta0 to meta3) into the shared meta-into, so the
    // copies sit in separate folders and raise no conflicts.
    for (const Row& row : {Row{Direction::upload, true}, Row{Direction::upload, false},
                           Row{Direction::download, true}, Row{Direction::download, false}}) {
        SCOPED_TRACE(QStringLiteral("%1 keepTimes=%2")
                         .arg(row.direction == Direction::upload ? "upload" : "download")
                         .arg(row.keepTimes)
                         .toStdString());
        const QString source = sourceRoot(row.direction) + QStringLiteral("/meta%1").arg(round++);
        ASSERT_TRUE(QDir().mkpath(source));
        writeBytes(source + "/run.sh", "#!/bin/sh\necho hi\n");
        writeBytes(source + "/notes.txt", "notes");
        ASSERT_NO_FATAL_FAILURE(ageFile(source + "/run.sh", script, past));
        ASSERT_NO_FATAL_FAILURE(ageFile(source + "/notes.txt", text, past));
        const QString into = targetRoot(row.direction) + "/meta-into";
        ASSERT_TRUE(QDir().mkpath(into));

        SftpTreeTransfer transfer(*m_fs, row.direction, {source}, into, {});
        transfer.setKeepTimes(row.keepTimes);
        ASSERT_NO_THROW(await(transfer.start(), kTransferWaitMs));
        ASSERT_TRUE(transfer.problems().isEmpty()) << transfer.problems().join('\n').toStdString();

        const QString copy = into + "/" + QFileInfo(source).fileName();
        for (const char* name : {"run.sh", "notes.txt"}) {
            const QFileInfo copied(copy + "/" + name);
            ASSERT_TRUE(copied.exists()) << name;
            // Only whole seconds are compared; without keepTimes the copy gets a new modification
            // time, which differs from the old one.
            EXPECT_EQ(copied.lastModified().toSecsSinceEpoch() == past.toSecsSinceEpoch(), row.keepTimes)
                << name;
        }
        // Modes are checked only after an upload; masking with perms::all keeps the nine read,
        // write and execute bits and drops special bits such as setuid.
        if (row.direction == Direction::upload) {
            const fs::perms mask = fs::perms::all;
            EXPECT_EQ(fs::status((copy + "/run.sh").toStdString()).permissions() & mask, script);
            EXPECT_EQ(fs::status((copy + "/notes.txt").toStdString()).permissions() & mask, text);
        }
    }
}

} // namespace
} // namespace corvane::test
