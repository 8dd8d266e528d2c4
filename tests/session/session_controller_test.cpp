// A session tab's connection without any view, against a real OpenSSH sshd on 127.0.0.1.
#include "session/session_controller.h"
#include "session/ssh_config_hosts.h"
#include "session_sshd_test.h"
#include "ssh/sftp_client.h"
#include "support/qt_printers.h"
#include "support/scripted_ssh_server.h"
#include "support/ssh_agent_process.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace corvane;
using corvane::test::await;
using corvane::test::drainEvents;

namespace {

// Runs SessionController end to end, with no view, against a real sshd and a scripted SSH server,
// and checks what it reports. A Recorder connects to every controller signal and logs each one as
// a named event, stamped with how much output had arrived before it. It also answers host-key,
// authentication and passphrase questions from scripted replies, so tests run without anyone
// typing. The fixture builds controllers on scratch known_hosts files and the shared secure store.
// Tests start them, wait on recorded states or output, drive the shell through write(), then close
// or destroy them and wait until every worker has ended, so that a late delivery would show up as
// a failed count.
constexpr int kWaitMs = test::kSessionWaitMs;

// Everything a controller delivers, in order. Each event also remembers how much output
// had arrived before it, so tests can tell what came first.
struct Recorder {
    // Names are "state:<state>", "notice:<text>" or a bare signal name. outputBefore lets a test
    // order an event against output: output that comes from the startup command must sit at an
    // index at least as large as the "shell" event's outputBefore.
    struct Event {
        QString name;
        qsizetype outputBefore;
    };
    // Kept in arrival order. names(), states(), notices() and find() all derive from this one
    // list, so every check on ordering reads the same sequence.
    std::vector<Event> events;
    // Holds every byte the controller emitted, including its own status lines wrapped in ANSI
    // colour codes. Tests match those lines with startsWith or endsWith and compare this buffer's
    // size before and after a close.
    QByteArray output;
    // Each host-key question, in order. Tests check the count, where a second connection expecting
    // zero proves the key was recorded, and the fingerprint and port of the first question.
    std::vector<HostKeyInfo> questions;
    // The reply to a host-key question; none leaves it unanswered.
    std::optional<bool> hostKeyAnswer = true;
    // Replies to authentication questions in order (answers or nullopt, and "Save password").
    std::deque<std::pair<std::optional<QStringList>, bool>> authAnswers;
    // Every question is recorded even when no scripted reply is left for it, so the size shows how
    // many were asked whether or not they were answered.
    std::vector<AuthQuestion> authQuestions;
    // The passphrase questions (key path, retry) and the replies given to them in turn, each
    // with its "Save passphrase" choice; none cancels. Questions beyond the list stay open.
    std::vector<std::pair<QString, bool>> passphraseQuestions;
    // Indexed by the number of questions asked before, never consumed. The third question gets
    // passphraseAnswers[2], so the two vectors stay aligned, and a question past the end stays
    // open.
    std::vector<std::pair<std::optional<QString>, bool>> passphraseAnswers;

    // Every connection uses the controller as its context object, so Qt drops these lambdas when
    // the controller is destroyed. The lambdas capture this, so in each test the Recorder is
    // declared before its controller and outlives it.
    void attach(SessionController& controller) {
        auto* c = &controller;
        // States are logged by their hostSessionStateName, which gives the "connecting",
        // "connected", "disconnected" and "failed" strings the tests compare.
        QObject::connect(c, &SessionController::stateChanged, c,
                         [this](HostSessionState state) { log("state:" + hostSessionStateName(state)); });
        // Output is appended but not logged as an event, so the only trace it leaves on the next
        // event is that event's outputBefore.
        QObject::connect(c, &SessionController::output, c,
                         [this](const QByteArray& bytes) { output += bytes; });
        QObject::connect(c, &SessionController::notice, c,
                         [this](const QString& text) { log("notice:" + text); });
        // When hostKeyAnswer is set, the reply is given synchronously inside the signal handler.
        // When it is reset, the question stays open until the test calls answerHostKey itself.
        QObject::connect(c, &SessionController::hostKeyQuestion, c, [this, c](const HostKeyInfo& info) {
            questions.push_back(info);
            log("question");
            if (hostKeyAnswer)
                c->answerHostKey(*hostKeyAnswer);
        });
        // Each question pops the front reply, so the replies answer questions in turn. With the
        // queue empty, the question is recorded and left unanswered.
        QObject::connect(c, &SessionController::authQuestion, c, [this, c](const AuthQuestion& question) {
            authQuestions.push_back(question);
            log("authQuestion");
            if (!authAnswers.empty()) {
                auto [answers, save] = authAnswers.front();
                authAnswers.pop_front();
                c->answerAuth(answers, save);
            }
        });
        QObject::connect(
            c, &SessionController::passphraseQuestion, c, [this, c](const QString& keyPath, bool retry) {
                // asked is the index of this question, taken before it is pushed. For example, the
                // first question has asked equal to 0 and uses passphraseAnswers[0]. A nullopt
                // passphrase in the reply cancels.
                const size_t asked = passphraseQuestions.size();
                passphraseQuestions.emplace_back(keyPath, retry);
                log("passphrase");
                if (asked < passphraseAnswers.size())
                    c->answerPassphrase(passphraseAnswers[asked].first, passphraseAnswers[asked].second);
            });
        QObject::connect(c, &SessionController::sessionStarted, c, [this] { log("session"); });
        QObject::connect(c, &SessionController::shellOpened, c, [this] { log("shell"); });
        QObject::connect(c, &SessionController::sftpChanged, c, [this] { log("sftp"); });
    }
    // Stamps the event with the output size at this moment. Output that arrives later counts only
    // toward later events.
    void log(const QString& name) { events.push_back({name, output.size()}); }

    QStringList names() const {
        QStringList out;
        for (const Event& e : events)
            out << e.name;
        return out;
    }
    // Keeps the "state:" names and strips the prefix. For example, {"state:connecting", "session",
    // "state:connected"} becomes {"connecting", "connected"}.
    QStringList states() const {
        return names().filter(QRegularExpression("^state:")).replaceInStrings("state:", "");
    }
    QStringList notices() const {
        return names().filter(QRegularExpression("^notice:")).replaceInStrings("notice:", "");
    }
    // Returns the first event with that name, or nullptr. A caller that dereferences the result,
    // as the startup-command test does with "shell", relies on that event having been logged.
    const Event* find(const QString& name) const {
        for (const Event& e : events)
            if (e.name == name)
                return &e;
        return nullptr;
    }
    // QTest::qWaitFor processes events while it polls, so queued signals from worker threads are
    // delivered during the wait. It succeeds once the state has appeared at any point, not only
    // when it is the latest state.
    bool waitForState(const QString& state) const {
        return QTest::qWaitFor([&] { return states().contains(state); }, kWaitMs);
    }
    // Works like waitForState but looks for a substring anywhere in the accumulated output, so
    // text split across several output signals still matches.
    bool waitForOutput(const QByteArray& text) const {
        return QTest::qWaitFor([&] { return output.contains(text); }, kWaitMs);
    }
};

// The barrier after a close: the credentials have been handled, every connection is torn
// down and its worker has ended, and whatever they posted has been delivered.
void waitUntilEverythingEnded(const QFuture<void>& credentialsRead) {
    // The credentials future is waited on first, then every SSH connection's end. EXPECT is used
    // rather than ASSERT, so a timeout is reported and the caller carries on.
    EXPECT_TRUE(test::waitFor(credentialsRead, kWaitMs));
    EXPECT_TRUE(test::waitUntilConnectionsEnded());
}

// Adds the building of controllers and the seeding of known_hosts on top of test::SessionSshdTest.
class SessionControllerTest : public test::SessionSshdTest {
protected:
    // Returns a controller that has not been started, so tests can call answerHostKey, answerAuth,
    // answerPassphrase, resizeTerminal or ensureSftp before start(). Both known-hosts paths point
    // into scratch, so each test begins from its own trust state. The recorder is attached before
    // start so the first state change is caught.
    std::unique_ptr<SessionController> makeController(const HostProfile& profile, Recorder& recorder) {
        auto controller = std::make_unique<SessionController>(profile, store);
        controller->setKnownHostsFiles(scratch.filePath("known_hosts"), scratch.filePath("user_known_hosts"));
        recorder.attach(*controller);
        return controller;
    }
    std::unique_ptr<SessionController> startController(const HostProfile& profile, Recorder& recorder) {
        auto controller = makeController(profile, recorder);
        controller->start();
        return controller;
    }
    // Records the server's key as known, so no question is asked.
    void trustServer() {
        // WriteOnly truncates the file, so this replaces any earlier content with just the test
        // server's line.
        QFile file(scratch.filePath("known_hosts"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((sshd.knownHostsLine() + "\n").toUtf8());
    }
};

} // namespace

TEST_F(SessionControllerTest, ConnectsWithAKeyDeliversTheShellAndReportsInOrder) {
    Recorder r;
    auto controller = startController(keyHost(), r);
    ASSERT_TRUE(r.waitForState("connected")) << r.output.toStdString();
    // First contact: asked once, with the server's key, before the shell opened.
    ASSERT_EQ(r.questions.size(), 1u);
    EXPECT_EQ(r.questions[0].fingerprint, sshd.hostKeyFingerprint());
    EXPECT_EQ(r.questions[0].port, sshd.port());
    // On first contact the session object exists before the question is asked. The shell opens
    // only after the key is accepted, and "connected" comes last.
    EXPECT_EQ(r.names(),
              QStringList({"state:connecting", "session", "question", "shell", "state:connected"}));
    // The controller writes its own "Connecting to user@host:port..." line, in colour, before
    // anything from the server arrives.
    EXPECT_TRUE(r.output.startsWith(QString("\033[91mConnecting to %1@127.0.0.1:%2...\033[0m\r\n")
                                        .arg(sshd.user())
                                        .arg(sshd.port())
                                        .toUtf8()));
    EXPECT_TRUE(controller->hasShell());

    // The arithmetic makes the match come from the shell's result: "42" does not appear in the
    // echoed command line.
    controller->write("echo $((6*7))-answer\r");
    EXPECT_TRUE(r.waitForOutput("42-answer")) << r.output.toStdString();
    // Ending the remote shell ends the session by itself. It is reported as "disconnected" and
    // closed with a "[Session closed]" line.
    controller->write("exit\r");
    ASSERT_TRUE(r.waitForState("disconnected"));
    EXPECT_TRUE(r.output.endsWith("\r\n\033[33m[Session closed]\033[0m\r\n"));
    const qsizetype outputAtEnd = r.output.size();
    // The output size captured above is compared again after the close, which shows this write
    // added nothing.
    controller->write("echo ignored\r"); // dropped without an error
    controller->close();
    // The release is reported once more; nothing else follows.
    EXPECT_EQ(r.states(), QStringList({"connecting", "connected", "disconnected", "disconnected"}));
    EXPECT_EQ(controller->session(), nullptr);
    waitUntilEverythingEnded(controller->credentialsRead());
    EXPECT_EQ(r.output.size(), outputAtEnd);
    EXPECT_TRUE(r.notices().isEmpty());

    // The trusted key was recorded: the next connection asks nothing.
    Recorder again;
    auto second = startController(keyHost(), again);
    ASSERT_TRUE(again.waitForState("connected")) << again.output.toStdString();
    EXPECT_TRUE(again.questions.empty());
}

TEST_F(SessionControllerTest, SshConfigFillsInWhatTheProfileLeavesOpen) {
    // The profile knows only an alias; ~/.ssh/config gives the address, port, user and key.
    const QString configPath = userSshConfigPath(home.path());
    ASSERT_TRUE(QDir().mkpath(home.path() + "/.ssh"));
    QFile config(configPath);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // The non-matching "other" block comes before lab-box, and a wildcard block with a different
    // User comes after it. The test expects lab-box's User to win, which means the first value
    // found for each keyword is kept.
    config.write(QString("Host other\n  Port 1\n"
                         "Host lab-box\n  HostName %1\n  Port %2\n  User %3\n  IdentityFile %4\n"
                         "Host *\n  User nobody-else\n")
                     .arg(sshd.host())
                     .arg(sshd.port())
                     .arg(sshd.user(), keyPath())
                     .toUtf8());
    config.close();
    // Removes the config on every exit path, so later tests sharing this home do not pick up the
    // alias.
    const auto removeConfig = qScopeGuard([&] { QFile::remove(configPath); });

    Recorder r;
    auto controller = startController(keyHost([](HostProfileFields& f) {
                                          f.host = "lab-box";
                                          // The profile says port 22, yet the test expects the
                                          // config's Port, so 22 here counts as left open rather
                                          // than as an explicit choice.
                                          f.port = 22;
                                          f.username.clear();
                                          f.privateKeyPath.reset();
                                      }),
                                      r);
    ASSERT_TRUE(r.waitForState("connected")) << r.output.toStdString();
    EXPECT_TRUE(r.output.startsWith(QString("\033[91mConnecting to %1@%2:%3...")
                                        .arg(sshd.user(), sshd.host())
                                        .arg(sshd.port())
                                        .toUtf8()));
    controller->write("echo config-$((2+3))\r");
    EXPECT_TRUE(r.waitForOutput("config-5")) << r.output.toStdString();
    controller->close();
    waitUntilEverythingEnded(controller->credentialsRead());
}

// ~/.ssh/config is read off the UI thread: here it is a pipe nobody writes to yet, and the
// window goes on while the connection waits for it; once written, its values are used.
TEST_F(SessionControllerTest, SshConfigIsReadWithoutBlockingTheWindow) {
    const QString configPath = userSshConfigPath(home.path());
    ASSERT_TRUE(QDir().mkpath(home.path() + "/.ssh"));
    QFile::remove(configPath);
    // Opening a FIFO for reading blocks until a writer opens it, so a synchronous read of the
    // config inside start() would hang the calling thread.
    ASSERT_EQ(::mkfifo(QFile::encodeName(configPath).constData(), 0600), 0);
    const auto removeConfig = qScopeGuard([&] { QFile::remove(configPath); });
    const QByteArray text = QString("Host lab-box\n  HostName %1\n  Port %2\n  User %3\n  IdentityFile %4\n")
                                .arg(sshd.host())
                                .arg(sshd.port())
                                .arg(sshd.user(), keyPath())
                                .toUtf8();
    // Writes the file once a reader has opened it (or, should the reader block this thread, after
    // a while from another thread, so that the test ends and says so).
    std::atomic<bool> startReturned = false;
    std::atomic<bool> writtenByWatchdog = false;
    std::atomic<bool> written = false;
    auto writeConfig = [&] {
        // A plain O_WRONLY open of a FIFO blocks until some reader has it open, so this returns
        // only once the config reader has started.
        const int fd = ::open(QFile::encodeName(configPath).constData(), O_WRONLY);
        if (fd >= 0) {
            (void)!::write(fd, text.constData(), size_t(text.size()));
            ::close(fd);
        }
    };
    // Polls every 50 ms for up to 20000 ms, which is 400 polls. If start() still has not returned,
    // the watchdog writes the config itself to unblock the reader, so the test ends with the
    // failure message instead of hanging.
    std::thread watchdog([&] {
        for (int waited = 0; waited < 20000 && !startReturned; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!startReturned) {
            writtenByWatchdog = true;
            writeConfig();
            written = true;
        }
    });
    // Makes the watchdog leave its loop early and joins it on every exit, including failed
    // ASSERTs. A std::thread destroyed while still joinable would terminate the program.
    const auto joinWatchdog = qScopeGuard([&] {
        startReturned = true;
        watchdog.join();
    });

    Recorder r;
    auto controller = startController(keyHost([](HostProfileFields& f) {
                                          f.host = "lab-box";
                                          f.port = 22;
                                          f.username.clear();
                                          f.privateKeyPath.reset();
                                      }),
                                      r);
    startReturned = true;
    // This can be true only if start() took about 20 seconds, that is, if it waited on the FIFO.
    EXPECT_FALSE(writtenByWatchdog.load()) << "start() waited for ~/.ssh/config on the UI thread";
    EXPECT_EQ(r.states(), QStringList{"connecting"});
    // Even with every pending event processed, no session may appear, because the address comes
    // only from the config that has not been written yet.
    drainEvents();
    EXPECT_EQ(r.find("session"), nullptr); // nothing connects before the configuration is read
    // written is false when the watchdog did not step in, so the test must supply the config
    // itself.
    if (!written) {
        // The reader on its pool thread has the pipe open once a writer can open it.
        int fd = -1;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // A non-blocking write-open of a FIFO fails while no reader has it open, so this
                // loop polls until the reader on its pool thread has opened the pipe. It never
                // blocks this thread while doing so.
                fd = ::open(QFile::encodeName(configPath).constData(), O_WRONLY | O_NONBLOCK);
                return fd >= 0;
            },
            kWaitMs));
        // The whole text must go out in one write; a short write fails the test.
        ASSERT_EQ(::write(fd, text.constData(), size_t(text.size())), text.size());
        ::close(fd);
    }
    ASSERT_TRUE(r.waitForState("connected")) << r.output.toStdString();
    EXPECT_TRUE(r.output.startsWith(QString("\033[91mConnecting to %1@%2:%3...")
                                        .arg(sshd.user(), sshd.host())
                                        .arg(sshd.port())
                                        .toUtf8()));
    controller->close();
    waitUntilEverythingEnded(controller->credentialsRead());
}

TEST_F(SessionControllerTest, RefusedFirstContactFailsWithTheKeyNamed) {
    Recorder r;
    // Rejects the key inside the question handler, so the connection fails right after the one
    // question.
    r.hostKeyAnswer = false;
    auto controller = startController(keyHost(), r);
    ASSERT_TRUE(r.waitForState("failed")) << r.output.toStdString();
    ASSERT_EQ(r.questions.size(), 1u);
    EXPECT_EQ(r.states(), QStringList({"connecting", "failed"}));
    // The failure line names the reason, and the check below expects the server's fingerprint in
    // it as well.
    const QByteArray failure = "\r\n\033[31mConnection failed: Host key not trusted: ";
    EXPECT_TRUE(r.output.contains(failure)) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(sshd.hostKeyFingerprint().toUtf8()));
    EXPECT_FALSE(controller->hasShell());
    // Nothing was recorded: the next attempt asks again.
    Recorder again;
    // The refusal wrote nothing to known_hosts, so the fresh controller is asked once again and
    // accepts by default.
    auto second = startController(keyHost(), again);
    ASSERT_TRUE(again.waitForState("connected"));
    EXPECT_EQ(again.questions.size(), 1u);
}

TEST_F(SessionControllerTest, AnUnaskedOrRepeatedHostKeyAnswerIsIgnored) {
    Recorder r;
    // With no automatic reply, the answers below reach the controller only at the points the test
    // chooses.
    r.hostKeyAnswer.reset(); // the question stays open until answered below
    auto controller = makeController(keyHost(), r);
    // Called before start(). The states checked at the end show it did not fail the later
    // connection.
    controller->answerHostKey(false); // nothing is being asked yet
    controller->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.questions.empty(); }, kWaitMs));
    controller->answerHostKey(true);
    // A second answer to the same question must not undo the first; the states end without
    // "failed".
    controller->answerHostKey(false); // the question was answered already
    ASSERT_TRUE(r.waitForState("connected")) << r.output.toStdString();
    EXPECT_EQ(r.states(), QStringList({"connecting", "connected"}));
}

TEST_F(SessionControllerTest, KeyFileProblemsFailBeforeConnecting) {
    const QString garbage = scratch.filePath("not_a_key");
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("just some text\n");
    }
    struct Case {
        const char* name;
        QString path;
        QString error; // what follows "Connection failed: "
    };
    // For the folder case only the prefix of the message is fixed, so any reason after it passes.
    const Case cases[] = {
        {"missing", scratch.filePath("nope"),
         QString("Cannot open key file %1: No such file or directory").arg(scratch.filePath("nope"))},
        {"a folder", scratch.path(), QString("Cannot open key file %1: ").arg(scratch.path())},
        {"not a key", garbage, "No private key found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        auto controller =
            startController(keyHost([&](HostProfileFields& f) { f.privateKeyPath = c.path; }), r);
        ASSERT_TRUE(r.waitForState("failed"));
        // No "session" event is logged: the key file is read and rejected before any connection
        // starts, which the missing "Connecting to" line below confirms.
        EXPECT_EQ(r.names(), QStringList({"state:connecting", "state:failed"}));
        EXPECT_TRUE(r.output.startsWith("\r\n\033[31mConnection failed: " + c.error.toUtf8()))
            << r.output.toStdString();
        EXPECT_TRUE(r.output.endsWith("\033[0m\r\n"));
        EXPECT_FALSE(r.output.contains("Connecting to"));
        EXPECT_EQ(controller->session(), nullptr);
    }
}

TEST_F(SessionControllerTest, KeyPassphraseComesFromTheSecureStore) {
    const QString encrypted = scratch.filePath("id_encrypted");
    // Creates a key that needs "secret words" to decrypt. Its public half is authorized, and sshd
    // restarts so it reads the new key.
    test::generateKeyPair(encrypted, "ed25519", "secret words");
    sshd.authorizeKeyFile(encrypted + ".pub");
    ASSERT_TRUE(sshd.restart());
    const HostProfile host = keyHost([&](HostProfileFields& f) { f.privateKeyPath = encrypted; });
    // The third argument carries the key passphrase and the second the password, as the later
    // calls show. Storing the right passphrase here lets the controller decrypt the key without
    // asking.
    await(store.upsertHost(host, std::nullopt, QString("secret words"), false, false));
    Recorder r;
    auto controller = startController(host, r);
    ASSERT_TRUE(r.waitForState("connected")) << r.output.toStdString();
    controller->write("echo $((3*3))-decrypted\r");
    EXPECT_TRUE(r.waitForOutput("9-decrypted"));
}

TEST_F(SessionControllerTest, AnEncryptedKeyWithoutAGoodPassphraseAsksForIt) {
    const QString encrypted = scratch.filePath("id_encrypted");
    test::generateKeyPair(encrypted, "ed25519", "secret words");
    sshd.authorizeKeyFile(encrypted + ".pub");
    ASSERT_TRUE(sshd.restart());
    // The server is trusted up front, so the only questions in these cases are passphrase
    // questions.
    trustServer();
    using Answers = std::vector<std::pair<std::optional<QString>, bool>>;
    const QString wrong = "wrong words", right = "secret words";
    struct Case {
        const char* name;
        std::optional<QString> stored;
        Answers answers;
        std::vector<bool> retries; // of each question asked
        std::optional<QByteArray> failure;
        std::optional<QString> storedAfter;
    };
    // The retry flag is true for any question that follows a failed try, whether the stored
    // passphrase failed or a typed one did. A wrong answer is never stored, even with save on: in
    // "typed wrong, then right", nothing is stored after. Three wrong answers end in failure after
    // the third question. A cancel fails with "Authentication cancelled." and leaves the store as
    // it was.
    const Case cases[] = {
        {"none stored, typed and saved", std::nullopt, {{right, true}}, {false}, std::nullopt, right},
        {"none stored, typed, not saved",
         std::nullopt,
         {{right, false}},
         {false},
         std::nullopt,
         std::nullopt},
        {"wrong one stored, then typed", wrong, {{right, true}}, {true}, std::nullopt, right},
        {"typed wrong, then right",
         std::nullopt,
         {{wrong, true}, {right, false}},
         {false, true},
         std::nullopt,
         std::nullopt},
        {"typed wrong three times",
         std::nullopt,
         {{wrong, true}, {wrong, true}, {wrong, true}},
         {false, true, true},
         QByteArray("Could not decrypt the private key: wrong passphrase"),
         std::nullopt},
        {"cancelled",
         std::nullopt,
         {{std::nullopt, true}},
         {false},
         QByteArray("Authentication cancelled."),
         std::nullopt},
        {"cancelled after a wrong one is stored",
         wrong,
         {{std::nullopt, false}},
         {true},
         QByteArray("Authentication cancelled."),
         wrong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostProfile host = keyHost([&](HostProfileFields& f) { f.privateKeyPath = encrypted; });
        await(store.upsertHost(host, std::nullopt, c.stored, false, false));
        Recorder r;
        r.passphraseAnswers = c.answers;
        auto controller = makeController(host, r);
        // Sent before start(). The question count checked later would differ if this reply had
        // been taken.
        controller->answerPassphrase(right, true); // nothing asked yet: ignored
        controller->start();
        ASSERT_TRUE(r.waitForState(c.failure ? "failed" : "connected")) << r.output.toStdString();
        ASSERT_EQ(r.passphraseQuestions.size(), c.retries.size());
        for (size_t i = 0; i < c.retries.size(); ++i) {
            EXPECT_EQ(r.passphraseQuestions[i].first, encrypted);
            EXPECT_EQ(r.passphraseQuestions[i].second, c.retries[i]) << "question " << i;
        }
        if (c.failure) {
            EXPECT_EQ(r.states(), QStringList({"connecting", "failed"}));
            EXPECT_TRUE(r.output.startsWith("\r\n\033[31mConnection failed: " + *c.failure + "\033[0m\r\n"))
                << r.output.toStdString();
            // The passphrase is settled before any connection begins, so a failure here leaves no
            // session behind.
            EXPECT_EQ(controller->session(), nullptr); // no connection was begun
        } else {
            controller->write("echo $((5*5))-unlocked\r");
            EXPECT_TRUE(r.waitForOutput("25-unlocked")) << r.output.toStdString();
        }
        // A reply after the questions are over must not cause another question or change the
        // store; the count is checked again after draining events.
        controller->answerPassphrase(wrong, true); // answered already: ignored
        drainEvents();
        EXPECT_EQ(r.passphraseQuestions.size(), c.retries.size());
        EXPECT_EQ(await(store.readKeyPassphrase(host.id())), c.storedAfter);
        // The controller is destroyed and every connection awaited before the next case, so cases
        // do not overlap.
        controller.reset();
        ASSERT_TRUE(test::waitUntilConnectionsEnded());
    }

    // A saved passphrase is used the next time without asking.
    const HostProfile saved = keyHost([&](HostProfileFields& f) { f.privateKeyPath = encrypted; });
    // Starts with nothing stored. The first connection is answered with save on, and the second
    // must then find the passphrase in the store.
    await(store.upsertHost(saved, std::nullopt, std::nullopt, false, false));
    Recorder first;
    first.passphraseAnswers = {{right, true}};
    auto controller = startController(saved, first);
    ASSERT_TRUE(first.waitForState("connected")) << first.output.toStdString();
    controller.reset();
    Recorder again;
    auto second = startController(saved, again);
    ASSERT_TRUE(again.waitForState("connected")) << again.output.toStdString();
    EXPECT_TRUE(again.passphraseQuestions.empty());
}

TEST_F(SessionControllerTest, EnvironmentLocaleAndStartupCommandAfterTheShellOpens) {
    Recorder r;
    auto controller = startController(keyHost([](HostProfileFields& f) {
                                          f.preferUtf8Locale = true;
                                          // LANG is set by the user while the UTF-8 preference is
                                          // on. The check below expects LANG to stay as given and
                                          // LC_ALL to stay empty.
                                          f.environment = {{"LANG", "de_DE.UTF-8"}, {"CORVANE_X", "x1"}};
                                          // The surrounding spaces must not matter. Its output
                                          // "start-x1-2" cannot appear in the echoed command text,
                                          // which reads "$CORVANE_X-$((1+1))", so finding it once
                                          // means the command ran exactly once.
                                          f.startupCommand = "  echo start-$CORVANE_X-$((1+1))  ";
                                      }),
                                      r);
    ASSERT_TRUE(r.waitForState("connected"));
    ASSERT_TRUE(r.waitForOutput("start-x1-2")) << r.output.toStdString();
    // The command went out after the shell opened, once, as a command line of its own.
    EXPECT_GE(r.output.indexOf("start-x1-2"), r.find("shell")->outputBefore);
    EXPECT_EQ(r.output.count("start-x1-2"), 1);
    controller->write("echo \"[$LANG|$LC_ALL]\"\r");
    EXPECT_TRUE(r.waitForOutput("[de_DE.UTF-8|]")) << r.output.toStdString(); // the user's LANG wins
    EXPECT_TRUE(r.notices().isEmpty());
}

TEST_F(SessionControllerTest, Utf8LocaleIsAddedOnlyWhenTheHostNamesNoLocale) {
    struct Case {
        const char* label;
        EnvironmentVars environment;
        bool preferUtf8Locale;
        QString expected; // [LANG|LC_ALL|LC_CTYPE] as the shell sees them
    };
    // When no LANG, LC_ALL or LC_ variable is named, the controller adds LANG and LC_ALL as
    // C.UTF-8. Naming any of them suppresses that addition, while unrelated variables do not, and
    // switching the preference off adds nothing.
    const std::vector<Case> cases = {
        {"no locale set", {}, true, "[C.UTF-8|C.UTF-8|]"},
        {"LANG set", {{"LANG", "de_DE.UTF-8"}}, true, "[de_DE.UTF-8||]"},
        {"LC_ALL set", {{"LC_ALL", "fr_FR.UTF-8"}}, true, "[|fr_FR.UTF-8|]"},
        {"an LC_ category set", {{"LC_CTYPE", "de_DE.UTF-8"}}, true, "[||de_DE.UTF-8]"},
        {"other variables only", {{"CORVANE_X", "x1"}}, true, "[C.UTF-8|C.UTF-8|]"},
        {"switched off", {}, false, "[||]"},
    };
    for (const Case& c : cases) {
        Recorder r;
        auto controller = startController(keyHost([&](HostProfileFields& f) {
                                              f.preferUtf8Locale = c.preferUtf8Locale;
                                              f.environment = c.environment;
                                          }),
                                          r);
        ASSERT_TRUE(r.waitForState("connected")) << c.label;
        // Prints "=6" followed by LANG, LC_ALL and LC_CTYPE between bars. An unset variable shows
        // as an empty field, so "[||]" means none of them reached the shell.
        controller->write("echo \"=$((2*3))[$LANG|$LC_ALL|$LC_CTYPE]\"\r");
        // The arithmetic tells the shell's answer apart from the echo of the command line.
        EXPECT_TRUE(r.waitForOutput(("=6" + c.expected).toUtf8())) << c.label << "\n"
                                                                   << r.output.toStdString();
    }
}

TEST_F(SessionControllerTest, RefusedEnvironmentConnectsWithoutItAndSaysSo) {
    // An empty AcceptEnv list makes sshd refuse every environment variable the client sends.
    sshd.options().acceptEnv = {};
    ASSERT_TRUE(sshd.restart());
    Recorder r;
    auto controller = startController(keyHost([](HostProfileFields& f) {
                                          f.environment = {{"CORVANE_X", "x1"}};
                                      }),
                                      r);
    ASSERT_TRUE(r.waitForState("connected")) << r.output.toStdString();
    // The refusal does not fail the connection. It becomes one notice, and the variable stays
    // unset in the shell below.
    EXPECT_EQ(r.notices(), QStringList({"Server rejected environment variables — connected without them."}));
    controller->write("echo \"[${CORVANE_X:-unset}]\"\r");
    EXPECT_TRUE(r.waitForOutput("[unset]"));
}

TEST_F(SessionControllerTest, ProxyCommandIsUsedAndNothingIsNoticed) {
    Recorder r;
    auto controller = startController(keyHost([](HostProfileFields& f) {
                                          // OpenSSH-style %h and %p stand for the host and the
                                          // port. The sshd log check below shows the connection
                                          // actually reached the server and authenticated.
                                          f.proxyCommand = "nc %h %p";
                                          f.agentForwarding = true; // a key is loaded: no notice
                                      }),
                                      r);
    ASSERT_TRUE(r.waitForState("connected")) << r.output.toStdString();
    drainEvents();
    EXPECT_TRUE(r.notices().isEmpty()) << r.notices().join("\n").toStdString();
    // The log line proves the key logged in through the proxied stream.
    EXPECT_TRUE(sshd.log().contains("Accepted publickey"));
}

TEST_F(SessionControllerTest, PasswordHostWithoutStoredPasswordFailsAuthentication) {
    // No password is stored and the server takes keys only: authentication fails, and the
    // agent notice is not shown because the connection never opens.
    Recorder r;
    auto controller = startController(keyHost([](HostProfileFields& f) {
                                          // Password auth with no stored password, against a
                                          // server that accepts only keys, so every method fails.
                                          f.authKind = AuthKind::password;
                                          f.privateKeyPath.reset();
                                          f.agentForwarding = true;
                                      }),
                                      r);
    ASSERT_TRUE(r.waitForState("failed"));
    EXPECT_TRUE(r.output.contains("Connection failed: All authentication methods failed"))
        << r.output.toStdString();
    drainEvents();
    // agentForwarding is on, yet no notice appears, because the connection never opened.
    EXPECT_TRUE(r.notices().isEmpty());
    EXPECT_EQ(r.states(), QStringList({"connecting", "failed"}));
}

TEST_F(SessionControllerTest, ResizesReachTheShellOnceItIsOpen) {
    Recorder r;
    auto controller = makeController(keyHost(), r);
    // The size set before start() is used for the pty request. The size sent while connecting,
    // below, must still be the one the shell ends up with.
    controller->resizeTerminal(100, 30, 0, 0); // before the start: used for the pty request
    controller->start();
    // A non-null session means the connection has begun but the shell is not open yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->session() != nullptr; }, kWaitMs));
    controller->resizeTerminal(91, 27, 0, 0); // while connecting: sent when the shell opens
    ASSERT_TRUE(r.waitForState("connected"));
    controller->write("stty size\r");
    // stty size prints rows and then columns, so the call resizeTerminal(91, 27, ...) shows up as
    // "27 91".
    EXPECT_TRUE(r.waitForOutput("27 91")) << r.output.toStdString();
    controller->resizeTerminal(73, 19, 0, 0);
    controller->write("stty size\r");
    EXPECT_TRUE(r.waitForOutput("19 73")) << r.output.toStdString();
}

// ---- SFTP ------------------------------------------------------------------------------

TEST_F(SessionControllerTest, SftpOpensOnceOverTheSameConnection) {
    Recorder r;
    auto controller = makeController(keyHost(), r);
    // Without a connection there is nothing to open, and the call leaves no pending attempt.
    controller->ensureSftp(); // no connection yet: nothing to open
    EXPECT_FALSE(controller->sftpOpening());
    controller->start();
    ASSERT_TRUE(r.waitForState("connected"));
    controller->ensureSftp();
    EXPECT_TRUE(controller->sftpOpening());
    // A second request while opening must not start another attempt; the count of two sftp events
    // checks this.
    controller->ensureSftp(); // already opening
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->sftpClient() != nullptr; }, kWaitMs))
        << controller->sftpError().value_or("").toStdString();
    // One sftpChanged when opening begins and one when it finishes.
    EXPECT_EQ(r.names().filter("sftp").size(), 2); // opening, opened
    EXPECT_FALSE(controller->sftpOpening());
    EXPECT_FALSE(controller->sftpError().has_value());
    // One connection: the shell's (a connection of an earlier test may still be ending).
    EXPECT_TRUE(QTest::qWaitFor([] { return SshSession::liveConnectionCount() == 1; }, kWaitMs));
    SftpClient* client = controller->sftpClient();
    const auto entries = await(client->listDirectory("/"));
    EXPECT_TRUE(
        std::any_of(entries.cbegin(), entries.cend(), [](const SftpEntry& e) { return e.name == "tmp"; }));
    // With a client already open, the same pointer is kept and no signal is sent.
    controller->ensureSftp(); // open: kept
    EXPECT_EQ(controller->sftpClient(), client);
    EXPECT_EQ(r.names().filter("sftp").size(), 2);

    controller->write("echo $((20+22))-still\r");
    EXPECT_TRUE(r.waitForOutput("42-still"));
}

TEST_F(SessionControllerTest, FailedSftpDoesNotBlockANewAttempt) {
    // This server offers no SFTP subsystem, so every open attempt fails while the shell still
    // works.
    const auto plain = startServerWithoutSftp();
    ASSERT_TRUE(plain);
    Recorder r;
    auto controller = startController(keyHost([&](HostProfileFields& f) { f.port = plain->port(); }), r);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->session() != nullptr; }, kWaitMs));
    // Called while the connection is still being made; the SFTP attempt waits for it rather than
    // failing at once.
    controller->ensureSftp(); // waits for the connection by itself
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->sftpError().has_value(); }, kWaitMs));
    EXPECT_FALSE(controller->sftpError()->isEmpty());
    EXPECT_EQ(controller->sftpClient(), nullptr);
    drainEvents();
    // After a failure the controller does not try again on its own; only a new ensureSftp() starts
    // an attempt.
    EXPECT_FALSE(controller->sftpOpening()); // nothing retries by itself

    controller->ensureSftp();
    // A new attempt clears the earlier error and marks the controller as opening again.
    EXPECT_TRUE(controller->sftpOpening());
    EXPECT_FALSE(controller->sftpError().has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->sftpError().has_value(); }, kWaitMs));
    ASSERT_TRUE(r.waitForState("connected"));
    controller->write("echo $((40+2))-shell\r"); // the shell was not affected
    EXPECT_TRUE(r.waitForOutput("42-shell"));
}

TEST_F(SessionControllerTest, SftpOverAFailedConnectionFailsWithTheConnectionsError) {
    // SFTP asked for while the connection is being made, after it failed, or over a
    // connection that never began (the key file could not be read).
    enum class Ask { whileConnecting, afterTheFailure };
    struct Case {
        const char* name;
        Ask ask;
        bool keyFileMissing;
        QString error;
    };
    // In all three cases the SFTP error must equal the connection's own error, whether the request
    // came during the attempt, after it failed, or when the key file stopped the connection from
    // starting.
    const Case cases[] = {
        {"asked while connecting", Ask::whileConnecting, false, "All authentication methods failed"},
        {"asked after the failure", Ask::afterTheFailure, false, "All authentication methods failed"},
        {"no connection began", Ask::afterTheFailure, true,
         QString("Cannot open key file %1: No such file or directory").arg(scratch.filePath("nope"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        auto controller = startController(keyHost([&](HostProfileFields& f) {
                                              if (c.keyFileMissing) {
                                                  f.privateKeyPath = scratch.filePath("nope");
                                              } else {
                                                  // No password stored: the server refuses it.
                                                  f.authKind = AuthKind::password;
                                                  f.privateKeyPath.reset();
                                              }
                                          }),
                                          r);
        if (c.ask == Ask::whileConnecting) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return controller->session() != nullptr; }, kWaitMs));
            controller->ensureSftp();
        }
        ASSERT_TRUE(r.waitForState("failed"));
        EXPECT_EQ(controller->connectionError(), c.error);
        if (c.ask == Ask::afterTheFailure)
            controller->ensureSftp();
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->sftpError().has_value(); }, kWaitMs));
        // Events are processed before the comparison, so a late failure of the SFTP channel would
        // show here as a different error text.
        drainEvents(); // a channel failing late must not bring its own words back
        EXPECT_EQ(controller->sftpError(), c.error);
        EXPECT_FALSE(controller->sftpOpening());
        EXPECT_EQ(controller->sftpClient(), nullptr);
        controller.reset();
        ASSERT_TRUE(test::waitUntilConnectionsEnded());
    }
}

// ---- closing -----------------------------------------------------------------------------

TEST_F(SessionControllerTest, ClosingOrDestroyingMidConnectDeliversNothingAfterwards) {
    // The points mark how far the connection has got before the close: credentials still being
    // read, the host-key question still open, authentication under way, or SFTP opening.
    enum class Point { credentials, hostKeyQuestion, authenticating, sftpOpening };
    struct Case {
        const char* name;
        Point point;
        bool destroy;
    };
    const Case cases[] = {
        {"close while reading the key", Point::credentials, false},
        {"destroy while reading the key", Point::credentials, true},
        {"close at the host-key question", Point::hostKeyQuestion, false},
        {"destroy at the host-key question", Point::hostKeyQuestion, true},
        {"close while authenticating", Point::authenticating, false},
        {"close while SFTP opens", Point::sftpOpening, false},
        {"destroy while SFTP opens", Point::sftpOpening, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        // Removing the trusted key forces a question, and with no automatic reply the question
        // stays open. The other points trust the server so no question comes up.
        if (c.point == Point::hostKeyQuestion) {
            QFile::remove(scratch.filePath("known_hosts"));
            r.hostKeyAnswer.reset();
        } else {
            trustServer();
        }
        auto controller = startController(keyHost(), r);
        switch (c.point) {
        case Point::credentials:
            // Closing right after start() lands before the secure store has answered, since its
            // reply arrives later on the event loop.
            break; // the secure store answers later, on the event loop
        case Point::hostKeyQuestion:
            ASSERT_TRUE(QTest::qWaitFor([&] { return !r.questions.empty(); }, kWaitMs));
            break;
        case Point::authenticating:
            ASSERT_TRUE(QTest::qWaitFor([&] { return controller->session() != nullptr; }, kWaitMs));
            break;
        case Point::sftpOpening:
            ASSERT_TRUE(QTest::qWaitFor([&] { return controller->session() != nullptr; }, kWaitMs));
            controller->ensureSftp();
            ASSERT_TRUE(controller->sftpOpening());
            break;
        }
        EXPECT_FALSE(r.states().contains("connected"));
        // Taken before the controller may be destroyed, so the wait below still has something to
        // watch.
        const QFuture<void> credentialsRead = controller->credentialsRead();
        if (c.destroy)
            controller.reset();
        else
            controller->close();
        // The release is the last thing delivered.
        ASSERT_FALSE(r.events.empty());
        // The release is reported synchronously inside close() or the destructor, and nothing may
        // follow it.
        EXPECT_EQ(r.events.back().name, "state:disconnected");
        const size_t eventsAtClose = r.events.size();
        const QByteArray outputAtClose = r.output;

        waitUntilEverythingEnded(credentialsRead);
        // After every worker has ended, the event count and the output must be unchanged since the
        // close.
        EXPECT_EQ(r.events.size(), eventsAtClose) << r.names().join("\n").toStdString();
        EXPECT_EQ(r.output, outputAtClose);
        EXPECT_FALSE(r.states().contains("connected"));
        EXPECT_FALSE(r.states().contains("failed"));
        if (c.point == Point::credentials) {
            EXPECT_FALSE(r.output.contains("Connecting to")); // no connection was begun
        }
        // Only in the close cases does a controller remain. Calls made after the close must
        // neither restart it nor deliver any event.
        if (controller) {
            EXPECT_EQ(controller->session(), nullptr);
            EXPECT_EQ(controller->sftpClient(), nullptr);
            controller->start(); // a closed controller does not start again
            controller->answerHostKey(true);
            controller->ensureSftp();
            drainEvents();
            EXPECT_EQ(r.events.size(), eventsAtClose);
            EXPECT_EQ(controller->session(), nullptr);
        }
    }
}

// ---- authentication: the agent, default keys, questions -----------------------------------

namespace {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    // Saves the old value and whether the variable was set at all, so the destructor can restore
    // it or unset it.
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    // Tells a variable set to an empty value apart from one that was not set, which qgetenv alone
    // does not show.
    bool m_had;
};

} // namespace

TEST_F(SessionControllerTest, AgentAndDefaultKeyFilesLogInWhenTheProfileNamesNoKey) {
    const QString sshDir = QDir::homePath() + "/.ssh";
    ASSERT_TRUE(QDir().mkpath(sshDir));
    // The encrypted key files use a passphrase nobody supplies, so they must be passed over for
    // the next default file. acceptedFile names the file whose key the sshd log must show, or
    // "agent" for the agent's key.
    const struct {
        const char* name;
        QStringList plainFiles;     // default key files written without a passphrase
        QStringList encryptedFiles; // and with one (skipped)
        bool agent;                 // a key only an agent from SSH_AUTH_SOCK holds
        QString acceptedFile;       // whose key logs in
    } cases[] = {
        {"id_ed25519", {"id_ed25519"}, {}, false, "id_ed25519"},
        {"encrypted id_ed25519, then id_rsa", {"id_rsa"}, {"id_ed25519"}, false, "id_rsa"},
        {"id_ecdsa", {"id_ecdsa"}, {}, false, "id_ecdsa"},
        {"the agent", {}, {}, true, "agent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir keys;
        auto writeKey = [&](const QString& path, const QString& passphrase) {
            const QString file = QFileInfo(path).fileName();
            // The key type follows from the file name, so id_rsa gets an RSA key, id_ecdsa an
            // ECDSA key and anything else ed25519.
            const QString type = file.contains("rsa") ? "rsa" : file.contains("ecdsa") ? "ecdsa" : "ed25519";
            test::generateKeyPair(path, type, passphrase);
            sshd.authorizeKeyFile(path + ".pub");
        };
        for (const QString& file : c.plainFiles)
            writeKey(sshDir + "/" + file, {});
        for (const QString& file : c.encryptedFiles)
            writeKey(sshDir + "/" + file, "unknown passphrase");
        test::SshAgentProcess agent;
        std::optional<ScopedEnv> agentSocket;
        QString acceptedKey = sshDir + "/" + c.acceptedFile;
        if (c.agent) {
            ASSERT_TRUE(agent.started());
            acceptedKey = keys.filePath("agent_key");
            writeKey(acceptedKey, {});
            ASSERT_TRUE(agent.add(acceptedKey));
            // SSH_AUTH_SOCK is set only in the agent case. ScopedEnv restores it when the
            // iteration ends.
            agentSocket.emplace("SSH_AUTH_SOCK", agent.socketPath().toLocal8Bit());
        }
        // The accepted key's fingerprint is looked for in the sshd log, which shows which key
        // actually logged in.
        const QString fingerprint = test::keyFingerprint(acceptedKey);
        ASSERT_TRUE(sshd.restart());
        trustServer();

        Recorder r;
        // With no key in the profile, login has to come from the agent or the default files, and
        // no question may be asked.
        auto controller = startController(keyHost([](HostProfileFields& f) { f.privateKeyPath.reset(); }), r);
        ASSERT_TRUE(r.waitForState("connected")) << r.output.toStdString();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return sshd.log().contains("Accepted publickey") && sshd.log().contains(fingerprint); },
            kWaitMs))
            << sshd.log().toStdString();
        EXPECT_TRUE(r.authQuestions.empty());
        controller->close();
        waitUntilEverythingEnded(controller->credentialsRead());
        // The default key files are removed so the next case sees only its own.
        for (const QString& file : c.plainFiles + c.encryptedFiles) {
            QFile::remove(sshDir + "/" + file);
            QFile::remove(sshDir + "/" + file + ".pub");
        }
    }
}

class SessionControllerAuthTest : public SessionControllerTest {
protected:
    // The scripted server (its key trusted) and a password host for it.
    HostProfile startScriptedServer(test::ScriptedServerOptions options) {
        // Replaces any earlier scripted server. Its host key is written into the scratch
        // known_hosts below, so connections ask no host-key question.
        server = std::make_unique<test::ScriptedSshServer>(std::move(options));
        EXPECT_TRUE(server->start());
        QFile publicKey(server->hostKeyPath() + ".pub");
        EXPECT_TRUE(publicKey.open(QIODevice::ReadOnly));
        // A public-key file reads as "type base64 comment"; the first two fields make the
        // known_hosts entry.
        const QStringList pub = QString::fromUtf8(publicKey.readAll()).split(' ');
        QFile file(scratch.filePath("known_hosts"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // A non-default port needs the bracketed "[host]:port" form in known_hosts.
        file.write(
            QString("[127.0.0.1]:%1 %2 %3\n").arg(server->port()).arg(pub.value(0), pub.value(1)).toUtf8());
        HostProfileFields f;
        f.name = "scripted";
        f.host = server->host();
        f.port = server->port();
        f.username = "alice";
        f.authKind = AuthKind::password;
        // The UTF-8 preference is off, so no locale variables are sent to this server.
        f.preferUtf8Locale = false;
        return HostProfile::create(f);
    }
    std::optional<QString> storedPassword(const HostProfile& host) {
        return await(store.readPassword(host.id()));
    }

    std::unique_ptr<test::ScriptedSshServer> server;
};

TEST_F(SessionControllerAuthTest, TypedPasswordIsAskedForAndSavedOnlyWhenAskedToOnceItLoggedIn) {
    const QString right = "correct horse";
    const struct {
        const char* name;
        std::optional<QString> stored;
        bool save;
        bool retry;
        std::optional<QString> storedAfter;
    } cases[] = {
        {"nothing stored, saved", std::nullopt, true, false, right},
        {"nothing stored, not saved", std::nullopt, false, false, std::nullopt},
        {"wrong stored, replaced", QString("wrong"), true, true, right},
        {"wrong stored, kept", QString("wrong"), false, true, QString("wrong")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedServerOptions options;
        // With keyboard-interactive off, the server offers only the password method, so exactly
        // one password question comes up.
        options.allowKeyboardInteractive = false;
        const HostProfile host = startScriptedServer(options);
        await(store.upsertHost(host, c.stored, std::nullopt, false, false));
        Recorder r;
        auto controller = makeController(host, r);
        // Sent before start(), so it is ignored; the later question still comes up and is counted.
        controller->answerAuth(QStringList{right}, true); // nothing asked yet: ignored
        r.authAnswers.push_back({QStringList{right}, c.save});
        controller->start();
        ASSERT_TRUE(r.waitForState("connected")) << r.output.toStdString();
        ASSERT_EQ(r.authQuestions.size(), 1u);
        EXPECT_EQ(r.authQuestions[0].kind, AuthQuestion::Kind::password);
        // retry is true exactly when a stored password was tried first and refused.
        EXPECT_EQ(r.authQuestions[0].retry, c.retry);
        EXPECT_EQ(r.authQuestions[0].destination, QString("alice@127.0.0.1:%1").arg(server->port()));
        // The shell event directly follows the question, so nothing else was logged in between.
        EXPECT_EQ(r.names().indexOf("authQuestion") + 1, r.names().indexOf("shell"));
        // The store write happens only after login and is signalled by this future. In the "kept"
        // case, a right password typed with save off leaves the wrong stored one in place.
        ASSERT_TRUE(test::waitFor(controller->passwordSaved(), kWaitMs));
        EXPECT_EQ(storedPassword(host), c.storedAfter);
        controller->close();
        waitUntilEverythingEnded(controller->credentialsRead());
    }
}

TEST_F(SessionControllerAuthTest, TwoFactorRoundsSaveThePasswordButNeverTheCode) {
    test::ScriptedServerOptions options;
    options.allowPassword = false;
    test::ScriptedKbdintRound password;
    password.prompts = {"Password: "};
    password.answers = {"correct horse"};
    test::ScriptedKbdintRound code;
    code.prompts = {"Verification code: "};
    code.answers = {"771204"};
    // The server runs two keyboard-interactive rounds, a password and then a one-time code, and
    // refuses plain password auth.
    options.keyboardInteractiveRounds = {password, code};
    const HostProfile host = startScriptedServer(options);
    Recorder r;
    r.authAnswers.push_back({QStringList{"correct horse"}, true});
    // Save is off for the code, but the check below proves only the first round's answer was
    // stored.
    r.authAnswers.push_back({QStringList{"771204"}, false});
    auto controller = startController(host, r);
    ASSERT_TRUE(r.waitForState("connected")) << r.output.toStdString();
    ASSERT_EQ(r.authQuestions.size(), 2u);
    EXPECT_EQ(r.authQuestions[1].prompts.at(0).text, QString("Verification code: "));
    ASSERT_TRUE(test::waitFor(controller->passwordSaved(), kWaitMs));
    EXPECT_EQ(storedPassword(host), QString("correct horse"));
}

TEST_F(SessionControllerAuthTest, CancelledQuestionFailsTheConnection) {
    // Default scripted options. The first question is cancelled, so nothing reaches the server.
    const HostProfile host = startScriptedServer({});
    Recorder r;
    // Cancelling with save on must still store nothing, and the server must report no login.
    r.authAnswers.push_back({std::nullopt, true});
    auto controller = startController(host, r);
    ASSERT_TRUE(r.waitForState("failed"));
    EXPECT_TRUE(r.output.contains("Connection failed: Authentication cancelled.")) << r.output.toStdString();
    EXPECT_EQ(controller->connectionError(), QString("Authentication cancelled."));
    EXPECT_EQ(r.states(), QStringList({"connecting", "failed"}));
    ASSERT_TRUE(test::waitFor(controller->passwordSaved(), kWaitMs));
    EXPECT_EQ(storedPassword(host), std::nullopt);
    EXPECT_FALSE(server->loggedIn());
}
