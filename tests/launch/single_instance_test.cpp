/*
 * Tests the single-instance handover. A SingleInstance listens on a local socket in a folder of
 * its own, other starts send it one newline-ended request and wait for a reply, and each accepted
 * request is emitted through `requested`. The cases cover malformed input, a stale socket file,
 * folders others may enter, the lock a starting instance holds, a listener run as another account,
 * the choice between the runtime and cache folders, and the real program binary started through
 * QProcess. Handovers run on a second thread because they block, while the listening server needs
 * this thread's event loop to answer.
 */
#include "launch/single_instance.h"
#include "support/qt_printers.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace corvane;

namespace {

// Upper bound for every wait here; thread and process waits use twice this because the handover
// inside them may itself wait this long.
constexpr int kWaitMs = 20000;

class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        // The "corvane" subfolder does not exist yet; listen creates it, and later tests check its
        // mode.
        socketPath = runtime.path() + "/corvane/instance";
    }

    // Hands `request` over from another thread, as a second process does, while this
    // thread's event loop serves the instance.
    SingleInstance::HandOver handOverFromAnotherThread(const LaunchRequest& request) {
        // Written on the client thread and read only after join, so the read never races the
        // write.
        std::optional<SingleInstance::HandOver> outcome;
        std::atomic<bool> done = false;
        std::thread client([&] {
            outcome = SingleInstance::handOver(socketPath, request, kWaitMs);
            done = true;
        });
        // qWaitFor spins this thread's event loop, which lets the server accept and reply; a plain
        // join here would deadlock.
        const bool finished = QTest::qWaitFor([&] { return done.load(); }, kWaitMs * 2);
        client.join();
        EXPECT_TRUE(finished);
        return *outcome;
    }

    QTemporaryDir runtime; // 0700, as a runtime folder is
    QString socketPath;
    // Filled in arrival order by the `requested` handlers the tests connect.
    QList<LaunchRequest> received;
};

TEST_F(SingleInstanceTest, RunningInstanceTakesLinksAndRaiseRequests) {
    SingleInstance server(socketPath);
    QObject::connect(&server, &SingleInstance::requested,
                     [this](const LaunchRequest& request) { received.append(request); });
    ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
    // Checks that listen made the socket's folder with mode 0700.
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(runtime.path() + "/corvane").constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // A user with an encoded "@", an IPv6 literal, a port and an encoded path check that every
    // part survives the trip over the socket unchanged.
    const LaunchRequest open = *parseHostLink("sftp://a%40b@[2001:db8::7]:2200/~/logs%20old").request;
    EXPECT_EQ(handOverFromAnotherThread(open), SingleInstance::HandOver::handedOver);
    // An empty request stands for a start without a link and arrives as kind start.
    EXPECT_EQ(handOverFromAnotherThread(LaunchRequest{}), SingleInstance::HandOver::handedOver);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, kWaitMs));
    EXPECT_EQ(received[0], open);
    EXPECT_EQ(received[1].kind, LaunchRequest::Kind::start);
}

TEST_F(SingleInstanceTest, MalformedMessagesAreDroppedAndTheServerGoesOn) {
    SingleInstance server(socketPath);
    QObject::connect(&server, &SingleInstance::requested,
                     [this](const LaunchRequest& request) { received.append(request); });
    ASSERT_TRUE(server.listen());
    // Each entry must be dropped: an unknown verb, a non-ssh scheme, a host starting with "-", a
    // CR before the line feed, more than kMaxMessageBytes without a line feed, and a line longer
    // than that limit.
    const QByteArray messages[] = {
        "bogus\n",
        "open http://example.org\n",
        "open ssh://-oProxyCommand=x@host\n",
        "open ssh://host\r\n",
        QByteArray(SingleInstance::kMaxMessageBytes + 10, 'a'), // never a line feed
        "open ssh://" + QByteArray(SingleInstance::kMaxMessageBytes, 'h') + "\n",
    };
    // Each message gets a fresh connection. The server must close it (socket back to unconnected)
    // without writing anything, because an empty readAll shows no reply was sent.
    for (const QByteArray& message : messages) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        ASSERT_TRUE(socket.waitForConnected(kWaitMs));
        socket.write(message);
        socket.flush();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, kWaitMs))
            << message.left(40).toStdString();
        EXPECT_EQ(socket.readAll(), QByteArray()) << message.left(40).toStdString();
    }
    EXPECT_TRUE(received.isEmpty());

    // After all the rejects, the same server still takes a valid request.
    const LaunchRequest open = *parseHostLink("ssh://host").request;
    EXPECT_EQ(handOverFromAnotherThread(open), SingleInstance::HandOver::handedOver);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }, kWaitMs));
    EXPECT_EQ(received[0], open);
}

TEST_F(SingleInstanceTest, SocketLeftByAGoneInstanceIsReplaced) {
    ASSERT_EQ(::mkdir(QFile::encodeName(runtime.path() + "/corvane").constData(), 0700), 0);
    // A socket file nobody listens on any more, as a crashed instance leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(socketPath);
    // address is zeroed, so the copied path stays null-terminated as long as it is shorter than
    // sun_path.
    std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(socketPath));

    // A handover to the stale file reports noInstance instead of failing, and listen then takes
    // the path over.
    EXPECT_EQ(SingleInstance::handOver(socketPath, LaunchRequest{}, kWaitMs),
              SingleInstance::HandOver::noInstance);
    SingleInstance server(socketPath);
    ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
    QObject::connect(&server, &SingleInstance::requested,
                     [this](const LaunchRequest& request) { received.append(request); });
    EXPECT_EQ(handOverFromAnotherThread(LaunchRequest{}), SingleInstance::HandOver::handedOver);
}

TEST_F(SingleInstanceTest, FolderOthersMayEnterIsRefused) {
    const QString folder = runtime.path() + "/corvane";
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    // mkdir then chmod, so the umask cannot hide the group and other bits; listen must refuse the
    // folder and create no socket.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    SingleInstance server(socketPath);
    EXPECT_FALSE(server.listen());
    EXPECT_TRUE(server.errorString().contains("not a folder of this user alone"));
    EXPECT_FALSE(QFileInfo::exists(socketPath));
}

TEST_F(SingleInstanceTest, ASecondInstanceCannotTakeTheSocketOfARunningOne) {
    // Held by pointer so the first instance can be destroyed partway through, releasing its lock.
    auto first = std::make_unique<SingleInstance>(socketPath);
    QObject::connect(first.get(), &SingleInstance::requested,
                     [this](const LaunchRequest& request) { received.append(request); });
    ASSERT_TRUE(first->listen()) << first->errorString().toStdString();
    {
        // A start that found no instance a moment ago, while the first was starting.
        SingleInstance second(socketPath);
        // The second instance finds the lock taken, reports it, and does not listen; leaving the
        // block destroys it without disturbing the first one's socket.
        EXPECT_FALSE(second.listen());
        EXPECT_TRUE(second.anotherInstanceHoldsTheLock());
        EXPECT_FALSE(second.isListening());
    }
    // The first keeps its socket and takes the requests.
    EXPECT_EQ(handOverFromAnotherThread(LaunchRequest{}), SingleInstance::HandOver::handedOver);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }, kWaitMs));

    // Once it is gone, the next start becomes the instance.
    first.reset();
    SingleInstance next(socketPath);
    EXPECT_TRUE(next.listen()) << next.errorString().toStdString();
}

TEST_F(SingleInstanceTest, AStartWaitsForAnInstanceThatIsStartingAndHandsOverToIt) {
    // Another start holds the instance's lock and does not listen yet.
    ASSERT_EQ(::mkdir(QFile::encodeName(runtime.path() + "/corvane").constData(), 0700), 0);
    // The same lock file the instance uses next to its socket. flock locks per open file
    // description, so the thread's own open blocks on it even inside this process.
    const int lock = ::open(QFile::encodeName(socketPath + ".lock").constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    const auto unlock = qScopeGuard([&] { ::close(lock); });
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    std::optional<SingleInstance::Claim> outcome;
    std::atomic<bool> done = false;
    const LaunchRequest open = *parseHostLink("ssh://deploy@example.org").request;
    std::thread later([&] {
        SingleInstance start(socketPath);
        outcome = start.claim(open, kWaitMs);
        done = true;
    });
    // After 300 ms claim must still be waiting: neither listening itself nor returning.
    QTest::qWait(300);
    EXPECT_FALSE(done.load()); // it neither listens nor gives up while the other starts

    // The other start listens now; the waiting one hands its link over.
    QLocalServer listener;
    ASSERT_TRUE(listener.listen(socketPath));
    QByteArray line;
    QObject::connect(&listener, &QLocalServer::newConnection, [&] {
        QLocalSocket* socket = listener.nextPendingConnection();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [&line, socket] {
            line += socket->readAll();
            if (line.endsWith('\n'))
                socket->write("ok\n");
        });
    });
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, kWaitMs * 2);
    later.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(outcome, SingleInstance::Claim::handedOver);
    EXPECT_TRUE(line.startsWith("open ssh://deploy@example.org")) << line.toStdString();
}

TEST_F(SingleInstanceTest, HandOverRefusesAFolderOthersMayEnter) {
    SingleInstance server(socketPath);
    QObject::connect(&server, &SingleInstance::requested,
                     [this](const LaunchRequest& request) { received.append(request); });
    ASSERT_TRUE(server.listen());
    const QByteArray folder = QFile::encodeName(runtime.path() + "/corvane");
    // Widening the folder after listen makes handOver refuse; once the mode is restored, the only
    // request received is the later plain start, so the link was never sent.
    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
    EXPECT_EQ(handOverFromAnotherThread(*parseHostLink("ssh://deploy@example.org").request),
              SingleInstance::HandOver::refused);
    ASSERT_EQ(::chmod(folder.constData(), 0700), 0);
    EXPECT_EQ(handOverFromAnotherThread(LaunchRequest{}), SingleInstance::HandOver::handedOver);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }, kWaitMs));
    EXPECT_EQ(received[0].kind, LaunchRequest::Kind::start); // the link never arrived
}

// A listener of another account in the socket's place (here: made by this user, then run as
// "nobody") is told nothing: not the link, not even that a start happened.
TEST_F(SingleInstanceTest, HandOverRefusesAListenerOfAnotherUser) {
    // Switching to another account needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a listener as another user";
    ASSERT_EQ(::mkdir(QFile::encodeName(runtime.path() + "/corvane").constData(), 0700), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(socketPath);
    std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
    // The child writes one byte once it listens.
    int listening[2] = {-1, -1}; // the child says when it listens
    ASSERT_EQ(::pipe(listening), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on. Exit status: 0 when nothing was received.
        ::alarm(20);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Bind happens before the switch, so the socket file belongs to this user while the
        // listener runs as 65534. The group is set before the user because a non-root process can
        // no longer change its group. Exit 3 means setup failed.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0 ||
            ::listen(fd, 1) != 0)
            ::_exit(3);
        (void)!::write(listening[1], "l", 1);
        // Exit 0 when the peer closed without sending anything, 1 when bytes arrived, 2 when
        // accept or read failed.
        const int connection = ::accept(fd, nullptr, nullptr);
        char buffer[256];
        const ssize_t got = connection >= 0 ? ::read(connection, buffer, sizeof buffer) : -1;
        if (got > 0)
            (void)!::write(connection, "ok\n", 3);
        ::_exit(got == 0 ? 0 : got > 0 ? 1 : 2);
    }
    ::close(listening[1]);
    bool reaped = false;
    // Kills and reaps the child if a failed assertion returns before the normal waitpid.
    const auto reap = qScopeGuard([&] {
        ::close(listening[0]);
        if (!reaped) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    });
    char said = 0;
    // The parent closed its write end, so if the child dies before writing, read returns 0 instead
    // of hanging.
    ASSERT_EQ(::read(listening[0], &said, 1), 1) << "the listener did not start";
    // The file is this user's (made before the switch); the listener is not.
    EXPECT_EQ(
        SingleInstance::handOver(socketPath, *parseHostLink("ssh://deploy@example.org").request, kWaitMs),
        SingleInstance::HandOver::refused);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    reaped = true;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other account's listener received the request";
}

TEST(SingleInstanceFolder, TheRuntimeFolderOnlyWhenItIsTheUsersAloneElseTheCacheFolder) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString cache = scratch.filePath("cache");
    // mkdir then chmod gives the exact mode despite the umask, including the sticky bit in 01777.
    auto folder = [&](const QString& name, mode_t mode) {
        const QString path = scratch.filePath(name);
        EXPECT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    };
    const QString own = folder("own", 0700);
    const QString open = folder("open", 0755);
    const QString sticky = folder("sticky", 01777);
    const QString link = scratch.filePath("link");
    ASSERT_TRUE(QFile::link(own, link));
    struct Case {
        QString xdg;
        QString expected;
    };
    // Only a folder that is this user's alone qualifies. Empty, relative, group-open, sticky,
    // symlinked or missing paths all fall back to the cache folder, a symlink even when it points
    // at a qualifying folder.
    std::vector<Case> cases = {
        {own, own},
        {QString(), cache},
        {"relative/run", cache},
        {open, cache},
        {sticky, cache},
        {link, cache},
        {scratch.filePath("missing"), cache},
    };
    // A folder owned by another account can only be made as root.
    if (::geteuid() == 0) {
        const QString others = folder("others", 0700);
        ASSERT_EQ(::chown(QFile::encodeName(others).constData(), 65534, 65534), 0);
        cases.push_back({others, cache});
    }
    for (const Case& c : cases)
        EXPECT_EQ(SingleInstance::runtimeFolderFor(c.xdg, cache), c.expected) << c.xdg.toStdString();
}

// Restores an environment variable when it goes.
class ScopedEnv {
public:
    explicit ScopedEnv(const char* name)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {}
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Not copied; the tests pass string literals, which outlive the object.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

TEST(SingleInstanceFolder, WithoutAUsableRuntimeFolderTheSocketIsInThePrivateCacheFolder) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const ScopedEnv keepRuntime("XDG_RUNTIME_DIR");
    const ScopedEnv keepCache("XDG_CACHE_HOME");
    const QString cache = scratch.filePath("cache");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    const QString open = scratch.filePath("open");
    // mkdir then chmod so the folder really is 0777 whatever the umask.
    ASSERT_EQ(::mkdir(QFile::encodeName(open).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    // Both an unset runtime variable and one naming a world-writable folder must send the socket
    // to the cache folder.
    for (const std::optional<QString>& runtimeDir :
         {std::optional<QString>(), std::optional<QString>(open)}) {
        if (runtimeDir)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(*runtimeDir));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        const QString path = SingleInstance::defaultSocketPath();
        EXPECT_TRUE(path.startsWith(cache + "/corvane/instance-")) << path.toStdString();

        SingleInstance server(path);
        ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
        struct stat info {};
        // lstat, so a symlink in place of the folder would fail S_ISDIR instead of being followed.
        ASSERT_EQ(::lstat(QFile::encodeName(cache + "/corvane").constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
}

// The program itself, started as a user or a desktop starts it.
class ProgramStart : public SingleInstanceTest {
protected:
    // exitCode stays -1 when the program crashed or was killed.
    struct Run {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // The program's environment: this test's runtime folder, and a home of its own.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        return environment;
    }
    Run start(const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(CORVANE_BINARY), arguments);
        // The event loop keeps serving the instance while the program runs.
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kWaitMs * 2));
        // A program still running after the wait is killed, and its result is reported as -1.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

    // Overrides the base path with the one the program derives from its runtime and data folders,
    // so a SingleInstance made by the test is the one the program finds.
    void SetUp() override {
        SingleInstanceTest::SetUp();
        // The program's data folder under XDG_DATA_HOME names its socket.
        socketPath = SingleInstance::socketPathFor(runtime.path(), home.filePath("data/Corvane/corvane"));
    }

    QTemporaryDir home;
};

TEST_F(ProgramStart, SecondStartHandsItsLinkToTheRunningInstanceAndExits) {
    SingleInstance server(socketPath); // where the program finds it through XDG_RUNTIME_DIR
    QObject::connect(&server, &SingleInstance::requested,
                     [this](const LaunchRequest& request) { received.append(request); });
    ASSERT_TRUE(server.listen());

    // The first start brings a link and the second none; the server must receive both in that
    // order.
    const Run withLink = start({"ssh://deploy@example.org:2222"});
    EXPECT_EQ(withLink.exitCode, 0) << withLink.err.toStdString();
    const Run plain = start({});
    EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, kWaitMs));
    EXPECT_EQ(received[0], *parseHostLink("ssh://deploy@example.org:2222").request);
    EXPECT_EQ(received[1].kind, LaunchRequest::Kind::start);
}

TEST_F(ProgramStart, RunningProgramTakesLaterStartsAndSavesNoLinkedHost) {
    QProcess first;
    first.setProcessEnvironment(environment());
    first.start(QStringLiteral(CORVANE_BINARY), {});
    const auto stop = qScopeGuard([&] {
        first.kill();
        first.waitForFinished();
    });
    // Waits for the program's socket to appear, or for the program to end, which the next
    // assertion reports with its stderr.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo::exists(socketPath) || first.state() == QProcess::NotRunning; }, kWaitMs * 2));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

    // Both later starts must exit 0 while the first keeps running.
    const Run withLink = start({"sftp://nobody@127.0.0.1:1/srv"});
    EXPECT_EQ(withLink.exitCode, 0) << withLink.err.toStdString();
    const Run plain = start({});
    EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    // The linked host is temporary: the window wrote no hosts file for it.
    EXPECT_FALSE(QFileInfo::exists(home.filePath("data/Corvane/corvane/hosts.json")));
}

TEST_F(ProgramStart, OptionsAndBrokenArguments) {
    struct Case {
        QStringList arguments;
        int exitCode;
        const char* outStart;
        const char* errStart;
    };
    // Bad arguments exit with code 2 and exactly one stderr line; --version and --help exit 0 with
    // an empty stderr.
    const Case cases[] = {
        {{"--version"}, 0, "corvane 1.", ""},
        {{"--help"}, 0, "Usage: corvane", ""},
        {{"--bogus"}, 2, "", "corvane: unknown option"},
        {{"ssh://-oProxyCommand=id"}, 2, "", "corvane: the host name in the link begins with \"-\""},
        {{"ssh://a", "ssh://b"}, 2, "", "corvane: expected at most one argument"},
    };
    for (const Case& c : cases) {
        const Run run = start(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.out.startsWith(c.outStart)) << run.out.toStdString();
        EXPECT_TRUE(run.err.startsWith(c.errStart)) << run.err.toStdString();
        if (c.exitCode == 2)
            EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        else
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    }
    EXPECT_TRUE(received.isEmpty());
}

} // namespace

namespace {

// Several starts at the same moment: one becomes the instance, the others hand over to it.
TEST_F(ProgramStart, StartsAtTheSameMomentMakeOneInstance) {
    // Three rounds because the race between the starts can come out differently each time. SIGKILL
    // leaves each round's socket file behind, so later rounds also start over a stale one.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<QProcess>> starts;
        for (int i = 0; i < 2; ++i) {
            starts.push_back(std::make_unique<QProcess>());
            starts.back()->setProcessEnvironment(environment());
        }
        for (auto& process : starts)
            process->start(QStringLiteral(CORVANE_BINARY), {});
        const auto stop = qScopeGuard([&] {
            for (auto& process : starts) {
                process->kill();
                process->waitForFinished();
            }
        });
        auto running = [&] {
            int count = 0;
            for (auto& process : starts)
                count += process->state() != QProcess::NotRunning;
            return count;
        };
        // Exactly one start must remain running; each one that ended must have exited normally
        // with code 0.
        ASSERT_TRUE(QTest::qWaitFor([&] { return running() == 1; }, kWaitMs * 2)) << "running: " << running();
        for (auto& process : starts) {
            if (process->state() == QProcess::NotRunning) {
                EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
                EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
            }
        }
        // The one left listens: a later start hands over to it.
        const Run later = start({});
        EXPECT_EQ(later.exitCode, 0) << later.err.toStdString();
        EXPECT_EQ(running(), 1);
    }
}

TEST_F(ProgramStart, WithoutARuntimeFolderTheProgramListensInItsCacheFolder) {
    QProcessEnvironment env = environment();
    env.remove("XDG_RUNTIME_DIR");
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    // The socket path the program should use once it falls back to its cache folder.
    const QString cacheSocket =
        SingleInstance::socketPathFor(home.filePath("cache"), home.filePath("data/Corvane/corvane"));
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(CORVANE_BINARY), {});
    const auto stop = qScopeGuard([&] {
        first.kill();
        first.waitForFinished();
    });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo::exists(cacheSocket) || first.state() == QProcess::NotRunning; }, kWaitMs * 2))
        << first.readAllStandardError().toStdString();
    ASSERT_EQ(first.state(), QProcess::Running);
    struct stat folder {};
    // The folder must be a real directory of mode 0700, checked without following links.
    ASSERT_EQ(::lstat(QFile::encodeName(home.filePath("cache/corvane")).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    QProcess second;
    second.setProcessEnvironment(env);
    // A second start in the same environment hands over through the cache-folder socket and exits
    // 0.
    second.start(QStringLiteral(CORVANE_BINARY), {"ssh://deploy@example.org"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, kWaitMs * 2));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
}

} // namespace
