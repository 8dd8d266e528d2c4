// A session tab whose SFTP server process ends while the connection stays up: the browser
// gets the new channel the session opens, lists the server's folder again by itself, and a
// download the loss cut off completes through "Resume" in the Transfers panel.
#include "../session/accessible_controls.h"
#include "../session/session_sshd_test.h"
#include "files/sftp_transfers.h"
#include "services/terminal_settings.h"
#include "sftp_test_fixture.h"
#include "widgets/files/sftp_browser.h"
#include "widgets/files/sftp_transfer_queue_view.h"
#include "widgets/session/host_session_panel.h"

#include <QPointer>
#include <QPushButton>

#include <csignal>

namespace corvane::test {
namespace {

// 96 MiB, so the cut at two thirds comes once 64 MiB have arrived and the download is clearly
// mid-way.
constexpr qint64 kBigSize = 96LL * 1024 * 1024;

// Adds to the base fixture's key, host store and first sshd a second server built from
// withServer(kSftpServer), whose SFTP server process the test kills, and the folder that server
// lists.
class SftpChannelRenewalTest : public SessionSshdTest {
protected:
    void SetUp() override {
        SessionSshdTest::SetUp();
        // An ASSERT failing inside the base SetUp returns only from that function, so this check
        // is needed to stop here.
        if (HasFatalFailure())
            return;
        // Loaded before any panel is built, since each panel takes these settings by reference.
        await(settings.load());
        ASSERT_TRUE(serverSide.isValid());
        server = startSecondServer(withServer(kSftpServer));
        ASSERT_TRUE(server);
    }

    // A panel on the server that trusts its key, on its SFTP tab, with the browser showing
    // `remoteFolder`.
    std::unique_ptr<HostSessionPanel> openBrowser(const QString& remoteFolder) {
        // The panel's profile is the test key's profile with the second server's port; its state
        // callback does nothing.
        auto panel = std::make_unique<HostSessionPanel>(
            "tab-1", keyHost([&](HostProfileFields& f) { f.port = server->port(); }), store, settings,
            [](HostSessionState) {});
        // Both known-hosts files lie in the scratch folder, so host keys are never written to the
        // user's own files.
        panel->setKnownHostsFiles(scratch.filePath("known_hosts"), scratch.filePath("user_known_hosts"));
        // The host-key prompt answers yes at once, so connecting needs no user action.
        panel->setHostKeyPrompt(
            [](QWidget*, const HostKeyInfo&, std::function<void(bool)> answer) { answer(true); });
        panel->resize(900, 600);
        panel->show();
        panel->setCurrentTab(HostSessionPanel::sftpTab);
        // EXPECT rather than ASSERT because this function returns a value; the test checks the
        // browser again before using it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel->sftpBrowser() != nullptr; }, kSessionWaitMs))
            << panel->sftpStatusText().toStdString();
        if (SftpBrowser* browser = panel->sftpBrowser()) {
            browser->state().openRemoteAt(remoteFolder);
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return listed(browser->state(), remoteFolder); }, kSessionWaitMs));
        }
        return panel;
    }

    // The server pane shows a fresh listing of `folder`.
    static bool listed(const SftpBrowserState& state, const QString& folder) {
        // Fresh means the pane is at `folder`, has finished loading, shows no error and has
        // entries.
        return state.remotePath() == folder && !state.remoteLoading() && !state.remoteError() &&
               state.remoteEntries().has_value();
    }
    static bool lists(const SftpBrowserState& state, const QString& name) {
        const auto& entries = state.remoteEntries();
        return entries && std::any_of(entries->cbegin(), entries->cend(),
                                      [&](const RemoteEntry& e) { return e.name == name; });
    }

    // The newest job in the queue, or a default Job when the queue is empty.
    static SftpTransferQueue::Job lastJob(SftpTransfers& transfers) {
        const QList<SftpTransferQueue::Job> jobs = transfers.queue().jobs();
        return jobs.isEmpty() ? SftpTransferQueue::Job() : jobs.last();
    }

    TerminalSettings settings;
    QTemporaryDir serverSide;
    std::unique_ptr<SshdFixture> server;
};

} // namespace

TEST_F(SftpChannelRenewalTest, AfterTheServerProcessIsKilledThePaneListsAgainAndResumeCompletesTheDownload) {
    const QByteArray data = randomBytes(kBigSize);
    writeBytes(serverSide.filePath("big"), data);
    auto panel = openBrowser(serverSide.path());
    SftpBrowser* browser = panel->sftpBrowser();
    ASSERT_NE(browser, nullptr);
    SftpBrowserState& state = browser->state();
    SftpTransfers& transfers = browser->transfers();
    // Kept to recognise the replacement: a different non-null client means the session opened a
    // new channel.
    QPointer<SftpClient> old = panel->sftpClient();
    bool paneShowedTheLoss = false;
    // Latches once the pane shows an error, so the test can tell that the loss was shown before
    // the recovery.
    QObject::connect(&state, &SftpBrowserState::changed, &state,
                     [&] { paneShowedTheLoss = paneShowedTheLoss || state.remoteError().has_value(); });

    // The download is cut two thirds in: the process is stopped first, so that nothing moves
    // between the look and the kill.
    const qint64 process = waitForSftpServerProcess(*server, kSessionWaitMs);
    // Zero means no SFTP server process was found in time.
    ASSERT_NE(process, 0);
    QFuture<void> running = transfers.downloadToLocalFolder(serverSide.filePath("big"), "big");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::optional<SftpTransferQueue::Job> job = transfers.queue().running();
            return job && job->bytesDone >= kBigSize * 2 / 3;
        },
        kTransferWaitMs));
    ASSERT_EQ(::kill(pid_t(process), SIGSTOP), 0);
    ASSERT_EQ(::kill(pid_t(process), SIGKILL), 0);
    // Written while no SFTP server runs, so the name can only appear in a listing made over the
    // new channel.
    writeBytes(serverSide.filePath("after-the-loss"), "new");
    ASSERT_TRUE(waitFor(running, kTransferWaitMs));
    const SftpTransferQueue::Job cut = lastJob(transfers);
    EXPECT_EQ(cut.state, SftpTransferQueue::State::failed);
    // A resumable job is what makes the Resume button appear later.
    ASSERT_TRUE(cut.resumable) << cut.error.toStdString();
    const QString target = QDir(state.localPath()).filePath("big");
    // The cut download has not produced the target file; its bytes so far go to the partial path
    // checked at the end.
    EXPECT_FALSE(QFileInfo::exists(target));

    // Without any action of the user: a new client, and the pane lists the folder again.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Needs a new client, a fresh listing of the same folder, and that listing to contain
            // the file written after the loss.
            return panel->sftpClient() && panel->sftpClient() != old && listed(state, serverSide.path()) &&
                   lists(state, "after-the-loss");
        },
        kSessionWaitMs))
        << panel->sftpError().value_or("").toStdString();
    EXPECT_TRUE(paneShowedTheLoss);
    EXPECT_FALSE(panel->sftpError().has_value());
    // The session keeps the same browser object and gives it the new channel instead of building a
    // new one.
    EXPECT_EQ(panel->sftpBrowser(), browser);
    EXPECT_TRUE(browser->isVisible());
    EXPECT_TRUE(panel->sftpStatusText().isEmpty());

    browser->showTransfers();
    ASSERT_NE(browser->transferQueueView(), nullptr);
    ASSERT_TRUE(
        browser->transferQueueView()->resumeButtonOf(cut.id)->isVisibleTo(browser->transferQueueView()));
    pressButton(browser->transferQueueView(), "Resume");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Resume starts a new job with its own id; the wait ends once that job is neither
            // queued nor running.
            const SftpTransferQueue::Job job = lastJob(transfers);
            return job.id != cut.id && job.state != SftpTransferQueue::State::queued &&
                   job.state != SftpTransferQueue::State::running;
        },
        kTransferWaitMs));
    EXPECT_EQ(lastJob(transfers).state, SftpTransferQueue::State::done)
        << lastJob(transfers).error.toStdString();
    EXPECT_TRUE(readBytes(target) == data);
    // On completion the partial download file is gone and only the target remains.
    EXPECT_FALSE(QFileInfo::exists(SftpTransfers::partialDownloadPath(target)));
}

} // namespace corvane::test
