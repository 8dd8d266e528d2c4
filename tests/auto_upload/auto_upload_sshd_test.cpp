// Auto Upload against a real OpenSSH sshd on 127.0.0.1: the local tree is watched for
// real, folders are made and files sent by the SFTP client, and the bytes that arrived
// are read back from the server's side of the disk.
#include "../sftp/sftp_test_fixture.h"
#include "auto_upload_support.h"
#include "files/sftp_auto_upload.h"
#include "files/sftp_browser_state.h"
#include "files/sftp_client_remote.h"

#include <cstdio>

namespace corvane::test {
namespace {

// Runs Auto Upload end to end over an SFTP session to a local sshd. SetUp opens the session and
// wraps the SFTP client in RecordingRemote, so every folder Auto Upload asks for is recorded. It
// then walks the browser's server pane down to the site folder one level at a time and builds
// SftpAutoUpload with StreamingUpload as its upload step. Each test turns Auto Upload on, changes
// the local site folder, waits until the upload has landed and nothing is pending, in flight or
// busy, then compares bytes on the server's side of the disk. The quiet time is cut to 150 ms so
// the real timers fire quickly.
constexpr int kDebounceMs = 150;

class AutoUploadOverSsh : public SftpTest {
protected:
    void SetUp() override {
        SftpTest::SetUp();
        // A failed base SetUp or open() leaves no usable client, so returning here keeps the steps
        // below from touching it.
        if (HasFatalFailure())
            return;
        open();
        if (HasFatalFailure())
            return;
        // The browser state and StreamingUpload are both built on m_server rather than m_sftp, so
        // every call passes through the recording layer and its mkdirs list.
        m_sftp = std::make_unique<SftpClientRemote>(m_client.get());
        m_server = std::make_unique<RecordingRemote>(*m_sftp);
        m_upload = std::make_unique<StreamingUpload>(*m_server,
                                                     [this](const QString& text) { m_notices.append(text); });
        m_siteLocal = localPath("site");
        m_siteRemote = remotePath("srv/site");
        ASSERT_TRUE(QDir().mkpath(m_siteLocal));
        ASSERT_TRUE(QDir().mkpath(m_siteRemote));

        // The server pane walks down to the site folder, as the user would.
        m_browser = std::make_unique<SftpBrowserState>(*m_server, m_siteLocal);
        m_upload->attach(*m_browser);
        // Splitting the absolute remote path gives each folder from the top. Opening each one as
        // an entry whose permissions carry the POSIX directory bit (0040755) moves the pane one
        // level down, ending at the site folder.
        for (const QString& piece : m_siteRemote.split('/', Qt::SkipEmptyParts)) {
            RemoteEntry folder;
            folder.name = piece;
            folder.attrs.permissions = 0040755;
            ASSERT_NO_THROW(await(m_browser->openRemote(folder), kSshWaitMs));
        }
        ASSERT_EQ(m_browser->remotePath(), m_siteRemote);
        ASSERT_EQ(m_browser->remoteError(), std::nullopt);

        // turnOn() checks that the remote root equals the folder the pane stands in, which is why
        // Auto Upload is built only after the walk above.
        m_auto = std::make_unique<SftpAutoUpload>(
            *m_browser, *m_server,
            [this](const QString& local, const QString& remote, const QString& name) {
                return (*m_upload)(local, remote, name);
            },
            [this](const QString& text) { m_notices.append(text); });
        m_auto->setDebounceMs(kDebounceMs);
    }
    void TearDown() override {
        // The objects are torn down in the reverse order they were built, because each holds a
        // reference to one made before it. Auto Upload goes first and the SFTP client last, before
        // the base class closes the session.
        m_auto.reset();
        m_upload.reset();
        m_browser.reset();
        m_server.reset();
        m_sftp.reset();
        SftpTest::TearDown();
    }

    void turnOn() {
        m_auto->enableAutoUpload();
        ASSERT_TRUE(m_auto->autoUploadEnabled()) << m_notices.join(" | ").toStdString();
        ASSERT_EQ(m_auto->autoUploadRemoteRoot(), m_siteRemote);
    }
    QString siteLocal(const QString& relative) const { return m_siteLocal + '/' + relative; }
    QString siteRemote(const QString& relative) const { return m_siteRemote + '/' + relative; }

    bool waitForUploaded(const QString& remote) {
        // RecordingRemote adds to uploaded only when the inner upload's future completes without
        // error, so this waits for bytes that fully reached the server.
        return QTest::qWaitFor([&] { return m_upload->uploaded.contains(remote); }, kTransferWaitMs);
    }
    bool waitUntilIdle() {
        return QTest::qWaitFor(
            [&] {
                // Idle means no path waiting out its quiet time, none being sent, and no
                // StreamingUpload call running or held. Checking only the uploaded list could miss
                // a second, later upload.
                return m_auto->pendingPaths().isEmpty() && m_auto->inFlightPaths().isEmpty() &&
                       !m_upload->busy();
            },
            kTransferWaitMs);
    }
    QStringList uploadedRemotePaths() const {
        QStringList out;
        for (const auto& call : m_upload->calls)
            out.append(call.remoteFilePath);
        return out;
    }

    std::unique_ptr<SftpClientRemote> m_sftp;
    std::unique_ptr<RecordingRemote> m_server;
    std::unique_ptr<StreamingUpload> m_upload;
    std::unique_ptr<SftpBrowserState> m_browser;
    std::unique_ptr<SftpAutoUpload> m_auto;
    QStringList m_notices;
    QString m_siteLocal;
    QString m_siteRemote;
};

TEST_F(AutoUploadOverSsh, FileInNewNestedFoldersCreatesTheServerFoldersTopDown) {
    turnOn();
    ASSERT_TRUE(QDir().mkpath(siteLocal("img/new")));
    // 300 * 1024 + 17 = 307217 bytes, a size that is not a whole number of kibibytes, so a
    // truncated or padded tail shows in the byte comparison.
    const QByteArray logo = randomBytes(300 * 1024 + 17);
    writeBytes(siteLocal("img/new/logo.png"), logo);

    ASSERT_TRUE(waitForUploaded(siteRemote("img/new/logo.png"))) << m_notices.join(" | ").toStdString();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(readBytes(siteRemote("img/new/logo.png")), logo);
    EXPECT_EQ(uploadedRemotePaths(), QStringList{siteRemote("img/new/logo.png")});
    EXPECT_EQ(m_upload->calls.first().displayName, "logo.png");

    // Every level from the top of the server's tree down to the file's folder, in order.
    QStringList expected;
    QString level;
    // For a site at /a/b the pieces a, b, img and new build /a, /a/b, /a/b/img and /a/b/img/new.
    // Every level from the top is expected, including ones that already exist.
    for (const QString& piece : siteRemote("img/new").split('/', Qt::SkipEmptyParts)) {
        level += u'/' + piece;
        expected.append(level);
    }
    EXPECT_EQ(m_server->mkdirs, expected);
    EXPECT_TRUE(QFileInfo(siteRemote("img/new")).isDir());
    EXPECT_TRUE(m_notices.isEmpty()) << m_notices.join(" | ").toStdString();
}

TEST_F(AutoUploadOverSsh, EditorStyleSaveUploadsTheRealFile) {
    writeBytes(siteLocal("index.html"), "<p>old</p>");
    writeBytes(siteRemote("index.html"), "<p>old</p>");
    turnOn();

    // Write a temporary file beside the real one, then rename it over the real one.
    const QByteArray saved = "<p>new</p>\n" + randomBytes(64 * 1024);
    // The hidden .swp name is one that Auto Upload ignores. The rename below replaces index.html
    // in one step, so only the real name should go up.
    writeBytes(siteLocal(".index.html.swp"), saved);
    // std::rename is used because QFile::rename will not replace an existing file, while a save
    // through a temporary file must replace it in place.
    ASSERT_EQ(std::rename(QFile::encodeName(siteLocal(".index.html.swp")).constData(),
                          QFile::encodeName(siteLocal("index.html")).constData()),
              0);

    ASSERT_TRUE(waitForUploaded(siteRemote("index.html"))) << m_notices.join(" | ").toStdString();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(readBytes(siteRemote("index.html")), saved);
    EXPECT_EQ(uploadedRemotePaths(), QStringList{siteRemote("index.html")})
        << "the temporary file is gone by then";
    EXPECT_FALSE(QFile::exists(siteRemote(".index.html.swp")));
    EXPECT_TRUE(m_notices.isEmpty()) << m_notices.join(" | ").toStdString();
}

TEST_F(AutoUploadOverSsh, FolderInTheWayOnTheServerIsSkippedWithItsNotice) {
    // A folder stands on the server where the file would go, so Auto Upload has to report it and
    // skip the file, leaving the folder empty.
    ASSERT_TRUE(QDir().mkpath(siteRemote("report.txt")));
    turnOn();
    writeBytes(siteLocal("report.txt"), "numbers");
    // The test waits for the notice rather than for an upload, since no upload of report.txt is
    // expected to complete.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_notices.isEmpty(); }, kTransferWaitMs));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(m_notices, QStringList{"Auto Upload skipped: remote path is a folder (" +
                                     siteRemote("report.txt") + ")."});
    EXPECT_TRUE(QFileInfo(siteRemote("report.txt")).isDir());
    EXPECT_TRUE(QDir(siteRemote("report.txt")).isEmpty());
    EXPECT_TRUE(m_upload->uploaded.isEmpty());

    // Auto Upload stays on: the next file goes up.
    EXPECT_TRUE(m_auto->autoUploadEnabled());
    // A later file shows that the skip neither turned Auto Upload off nor stalled its queue.
    writeBytes(siteLocal("notes.txt"), "notes");
    ASSERT_TRUE(waitForUploaded(siteRemote("notes.txt")));
    EXPECT_EQ(readBytes(siteRemote("notes.txt")), "notes");
}

} // namespace
} // namespace corvane::test
