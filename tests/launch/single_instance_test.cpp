#include "launch/single_instance.h"
#include "support/qt_printers.h"

#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace corvane;

namespace {

constexpr int kWaitMs = 20000;

class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        socketPath = runtime.path() + "/corvane/instance";
    }

    // Hands `request` over from another thread, as a second process does, while this
    // thread's event loop serves the instance.
    SingleInstance::HandOver handOverFromAnotherThread(const LaunchRequest& request) {
        std::optional<SingleInstance::HandOver> outcome;
        std::atomic<bool> done = false;
        std::thread client([&] {
            outcome = SingleInstance::handOver(socketPath, request, kWaitMs);
            done = true;
        });
        const bool finished = QTest::qWaitFor([&] { return done.load(); }, kWaitMs * 2);
        client.join();
        EXPECT_TRUE(finished);
        return *outcome;
    }

    QTemporaryDir runtime; // 0700, as a runtime folder is
    QString socketPath;
    QList<LaunchRequest> received;
};

TEST_F(SingleInstanceTest, RunningInstanceTakesLinksAndRaiseRequests) {
    SingleInstance server(socketPath);
    QObject::connect(&server, &SingleInstance::requested,
                     [this](const LaunchRequest& request) { received.append(request); });
    ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(runtime.path() + "/corvane").constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    const LaunchRequest open = *parseHostLink("sftp://a%40b@[2001:db8::7]:2200/~/logs%20old").request;
    EXPECT_EQ(handOverFromAnotherThread(open), SingleInstance::HandOver::handedOver);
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
    const QByteArray messages[] = {
        "bogus\n",
        "open http://example.org\n",
        "open ssh://-oProxyCommand=x@host\n",
        "open ssh://host\r\n",
        QByteArray(SingleInstance::kMaxMessageBytes + 10, 'a'), // never a line feed
        "open ssh://" + QByteArray(SingleInstance::kMaxMessageBytes, 'h') + "\n",
    };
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
    std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(socketPath));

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
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    SingleInstance server(socketPath);
    EXPECT_FALSE(server.listen());
    EXPECT_TRUE(server.errorString().contains("not a folder of this user alone"));
    EXPECT_FALSE(QFileInfo::exists(socketPath));
}

// The program itself, started as a user or a desktop starts it.
class ProgramStart : public SingleInstanceTest {
protected:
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
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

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
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo::exists(socketPath) || first.state() == QProcess::NotRunning; }, kWaitMs * 2));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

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
