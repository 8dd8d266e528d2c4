// scripts/bench ssh
//   ssh connect: corvane=<ms> openssh=<ms> ratio=<openssh/corvane>
//   ssh connect via jump: corvane=<ms> openssh=<ms> ratio=<openssh/corvane>
//     (to a second server through the first, OpenSSH's client with -J)
//   ssh first connect after start: corvane=<ms> openssh=<ms> ratio=<openssh/corvane>
//     (a session panel in a fresh process, from its creation to the shell's first output on
//     the screen; OpenSSH's figure is the connect line's: every ssh process connects first)
//   ssh output: corvane=<MB/s> openssh=<MB/s> ratio=<corvane/openssh>
//   ssh output on a pty: corvane=<MB/s> openssh=<MB/s> ratio=<corvane/openssh>   (OpenSSH with -tt)
//   ssh sessions: <MiB> per session
#include "bench_support.h"
#include "ssh/ssh_session.h"
#include "support/sshd_fixture.h"
#include "terminal/terminal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace corvane;
using namespace corvane::test;
using corvane::bench::residentMiB;
using corvane::bench::spinUntil;

namespace {

constexpr int kConnectRuns = 9;
constexpr int kFirstConnectRuns = 5;
constexpr int kSessions = 50;
constexpr qint64 kOutputBytes = 256LL * 1024 * 1024;

// Logins that run none of the account's own start-up files: both clients wait for the
// shell's prompt, and what the machine's account setup costs there is not theirs.
SshdOptions benchSshdOptions() {
    SshdOptions options;
    options.accountStartupFiles = false;
    return options;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One session feeding a terminal, as a panel does.
struct BenchSession {
    std::unique_ptr<SshSession> session = std::make_unique<SshSession>();
    std::unique_ptr<terminal::Terminal> term = std::make_unique<terminal::Terminal>(80, 24);
    QByteArray tail; // last bytes of output, to spot markers
    qint64 received = 0;
    bool open = false;
    bool failed = false;
    // CORVANE_BENCH_SSH_NO_TERMINAL=1 measures the SSH layer alone.
    const bool feedTerminal = qEnvironmentVariableIsEmpty("CORVANE_BENCH_SSH_NO_TERMINAL");
    QString error;

    explicit BenchSession(const SshConnectParams& params) {
        QObject::connect(session.get(), &SshSession::shellOpened, session.get(), [this] { open = true; });
        QObject::connect(session.get(), &SshSession::failed, session.get(), [this](const QString& e) {
            failed = true;
            error = e;
        });
        QObject::connect(session.get(), &SshSession::standardOutput, session.get(),
                         [this](const QByteArray& data) {
                             if (feedTerminal)
                                 term->write(std::string_view(data.constData(), size_t(data.size())));
                             received += data.size();
                             tail = (tail + data).right(256);
                         });
        session->start(params);
    }
    bool waitOpen() {
        return spinUntil([this] { return open || failed; }, 60000) && open;
    }
    bool runUntil(const QByteArray& command, const QByteArray& marker, int timeoutMs) {
        tail.clear();
        session->write(command + '\n');
        return spinUntil([&] { return tail.contains(marker); }, timeoutMs);
    }
};

QStringList opensshArgs(const SshdFixture& sshd, const QString& key, const QString& knownHosts) {
    return {QStringLiteral("-F"),
            QStringLiteral("none"), // no configuration file at all
            QStringLiteral("-i"),
            key,
            QStringLiteral("-o"),
            QStringLiteral("IdentitiesOnly=yes"),
            QStringLiteral("-o"),
            QStringLiteral("BatchMode=yes"),
            QStringLiteral("-o"),
            QStringLiteral("UserKnownHostsFile=") + knownHosts,
            QStringLiteral("-o"),
            QStringLiteral("StrictHostKeyChecking=yes"),
            QStringLiteral("-p"),
            QString::number(sshd.port()),
            sshd.user() + QStringLiteral("@127.0.0.1")};
}

double runOpenssh(const QStringList& args, const QString& stdoutFile = {}) {
    QProcess process;
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(stdoutFile);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("ssh"), args);
    process.waitForFinished(600000);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (process.exitCode() != 0)
        std::fprintf(stderr, "ssh failed: %s\n", process.readAllStandardError().constData());
    return ms;
}

// Time to a shell's first output on `params`' server, in ms; 0 on failure.
double oneConnectMs(const SshConnectParams& params) {
    QElapsedTimer timer;
    timer.start();
    double ms = 0;
    {
        BenchSession s(params);
        if (!s.waitOpen() || !spinUntil([&] { return s.received > 0; }, 60000))
            std::fprintf(stderr, "connect failed: %s\n", qPrintable(s.error));
        else
            ms = double(timer.nsecsElapsed()) / 1e6;
    }
    spinUntil([] { return SshSession::liveWorkerCount() == 0; }, 10000);
    return ms;
}

// The median of kConnectRuns connects; 0 on failure.
double connectMs(const SshConnectParams& params) {
    std::vector<double> times;
    for (int run = 0; run < kConnectRuns; ++run) {
        const double ms = oneConnectMs(params);
        if (ms == 0)
            return 0;
        times.push_back(ms);
    }
    return median(times);
}

// OpenSSH's time for the same, `ssh -tt` with `args`; 0 on failure.
double opensshConnectMs(const QStringList& args) {
    std::vector<double> times;
    for (int run = 0; run < kConnectRuns; ++run) {
        QProcess ssh;
        bool output = false;
        QObject::connect(&ssh, &QProcess::readyReadStandardOutput, &ssh, [&] { output = true; });
        QElapsedTimer timer;
        timer.start();
        ssh.start(QStringLiteral("ssh"), QStringList{QStringLiteral("-tt")} + args);
        if (!spinUntil([&] { return output; }, 60000)) {
            std::fprintf(stderr, "ssh printed nothing: %s\n", ssh.readAllStandardError().constData());
            return 0;
        }
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        ssh.kill();
        ssh.waitForFinished(10000);
    }
    return median(times);
}

// A second server reached through `jump`: both clients open a shell on it through the first.
bool benchConnectViaJump(const SshdFixture& jump, const SshConnectParams& jumpParams, const QString& key,
                         const QString& knownHosts, const QTemporaryDir& dir) {
    SshdFixture target(benchSshdOptions());
    target.authorizeKeyFile(key + ".pub");
    if (!target.start()) {
        std::fprintf(stderr, "second sshd: %s\n", qPrintable(target.errorString()));
        return false;
    }
    {
        QFile file(knownHosts);
        file.open(QIODevice::Append);
        file.write(target.knownHostsLine().toUtf8() + '\n');
    }
    SshConnectParams params = jumpParams;
    params.port = target.port();
    params.jumpHosts = {jumpParams};
    const double oursMs = connectMs(params);

    // The jump connection of `ssh -J` is a child ssh that reads the same -F file, not the
    // command line's options: everything it needs is in the file.
    const QString config = dir.filePath(QStringLiteral("ssh_config"));
    {
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("Host *\n  IdentityFile %1\n  IdentitiesOnly yes\n  BatchMode yes\n"
                                  "  UserKnownHostsFile %2\n  StrictHostKeyChecking yes\n")
                       .arg(key, knownHosts)
                       .toUtf8());
    }
    const double theirsMs = opensshConnectMs(
        {QStringLiteral("-F"), config, QStringLiteral("-J"),
         QStringLiteral("%1@127.0.0.1:%2").arg(jump.user()).arg(jump.port()), QStringLiteral("-p"),
         QString::number(target.port()), target.user() + QStringLiteral("@127.0.0.1")});
    if (oursMs <= 0 || theirsMs <= 0)
        return false;
    std::printf("ssh connect via jump: corvane=%.1f openssh=%.1f ratio=%.2f\n", oursMs, theirsMs,
                theirsMs / oursMs);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SshdFixture sshd(benchSshdOptions());
    const QString key = dir.filePath(QStringLiteral("id"));
    generateKeyPair(key, QStringLiteral("ed25519"));
    sshd.authorizeKeyFile(key + ".pub");
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.errorString()));
        return 1;
    }
    const QString knownHosts = dir.filePath(QStringLiteral("known_hosts"));
    {
        QFile file(knownHosts);
        file.open(QIODevice::WriteOnly);
        file.write(sshd.knownHostsLine().toUtf8() + '\n');
    }
    SshConnectParams params;
    params.host = sshd.host();
    params.port = sshd.port();
    params.username = sshd.user();
    params.identities = parsePrivateKeys(QString::fromUtf8([&] {
                                             QFile f(key);
                                             f.open(QIODevice::ReadOnly);
                                             return f.readAll();
                                         }()),
                                         std::nullopt);
    params.knownHostsPath = knownHosts;
    params.userKnownHostsPath = knownHosts;

    // ---- connect ----
    // Both clients are timed from start to the first bytes the remote shell prints (its
    // prompt): OpenSSH's as `ssh -tt host` with an interactive shell, ended right after.
    std::vector<double> ours, theirs;
    for (int run = 0; run < kConnectRuns; ++run) {
        const double oursOnce = oneConnectMs(params);
        if (oursOnce == 0)
            return 1;
        ours.push_back(oursOnce);
        QElapsedTimer timer;
        {
            QProcess ssh;
            bool output = false;
            QObject::connect(&ssh, &QProcess::readyReadStandardOutput, &ssh, [&] { output = true; });
            timer.restart();
            ssh.start(QStringLiteral("ssh"),
                      QStringList{QStringLiteral("-tt")} + opensshArgs(sshd, key, knownHosts));
            if (!spinUntil([&] { return output; }, 60000)) {
                std::fprintf(stderr, "ssh printed nothing: %s\n", ssh.readAllStandardError().constData());
                return 1;
            }
            theirs.push_back(double(timer.nsecsElapsed()) / 1e6);
            ssh.kill();
            ssh.waitForFinished(10000);
        }
        spinUntil([] { return SshSession::liveWorkerCount() == 0; }, 10000);
    }
    const double oursMs = median(ours), theirsMs = median(theirs);
    std::printf("ssh connect: corvane=%.1f openssh=%.1f ratio=%.2f\n", oursMs, theirsMs, theirsMs / oursMs);
    std::fflush(stdout);
    if (!benchConnectViaJump(sshd, params, key, knownHosts, dir))
        return 1;

    // ---- first connect after start ----
    std::vector<double> firstConnects;
    for (int run = 0; run < kFirstConnectRuns; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_ssh_first_connect"),
                    {sshd.host(), QString::number(sshd.port()), sshd.user(), key, knownHosts});
        if (!child.waitForFinished(120000) || child.exitCode() != 0) {
            std::fprintf(stderr, "first connect failed\n");
            return 1;
        }
        firstConnects.push_back(child.readAllStandardOutput().trimmed().toDouble());
    }
    const double firstMs = median(firstConnects);
    std::printf("ssh first connect after start: corvane=%.1f openssh=%.1f ratio=%.2f\n", firstMs, theirsMs,
                theirsMs / firstMs);
    std::fflush(stdout);
    if (app.arguments().contains(QStringLiteral("--connect-only")))
        return 0;

    // ---- output ----
    const QString bigFile = dir.filePath(QStringLiteral("big.txt"));
    {
        QFile file(bigFile);
        file.open(QIODevice::WriteOnly);
        QByteArray line;
        for (int i = 0; i < 79; ++i)
            line += char('!' + (i * 7) % 90);
        line += '\n';
        QByteArray block;
        while (block.size() < 1024 * 1024)
            block += line;
        block.truncate(1024 * 1024);
        for (qint64 written = 0; written < kOutputBytes; written += block.size())
            file.write(block);
    }
    double oursMBs = 0;
    {
        BenchSession s(params);
        if (!s.waitOpen())
            return 1;
        s.runUntil("stty -echo; echo READY-$((1+1))", "READY-2", 30000);
        const qint64 before = s.received;
        QElapsedTimer timer;
        timer.start();
        if (!s.runUntil(QByteArray("cat ") + bigFile.toUtf8() + "; echo DONE-$((40+2))", "DONE-42", 600000)) {
            std::fprintf(stderr, "output run did not finish\n");
            return 1;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        oursMBs = double(s.received - before) / 1e6 / seconds;
    }
    const double theirMs =
        runOpenssh(opensshArgs(sshd, key, knownHosts) + QStringList{QStringLiteral("cat"), bigFile},
                   QStringLiteral("/dev/null"));
    const double theirsMBs = double(kOutputBytes) / 1e6 / (theirMs / 1000.0);
    std::printf("ssh output: corvane=%.1f openssh=%.1f ratio=%.2f\n", oursMBs, theirsMBs,
                oursMBs / theirsMBs);
    std::fflush(stdout);
    // A shell session runs on a pseudo-terminal, whose line discipline on the server caps
    // the throughput; OpenSSH's client on a pseudo-terminal (-tt) is the like-for-like figure.
    const double ttyMs = runOpenssh(QStringList{QStringLiteral("-tt")} + opensshArgs(sshd, key, knownHosts) +
                                        QStringList{QStringLiteral("cat"), bigFile},
                                    QStringLiteral("/dev/null"));
    const double ttyMBs = double(kOutputBytes) / 1e6 / (ttyMs / 1000.0);
    std::printf("ssh output on a pty: corvane=%.1f openssh=%.1f ratio=%.2f\n", oursMBs, ttyMBs,
                oursMBs / ttyMBs);
    std::fflush(stdout);
    QFile::remove(bigFile);
    spinUntil([] { return SshSession::liveWorkerCount() == 0; }, 10000);

    // ---- sessions ----
    {
        // Warm up allocator and library state with one session first.
        BenchSession warm(params);
        warm.waitOpen();
        warm.runUntil("seq 1 1500", "1499\r\n1500", 60000);
    }
    spinUntil([] { return SshSession::liveWorkerCount() == 0; }, 10000);
    const double baseline = residentMiB();
    std::vector<std::unique_ptr<BenchSession>> sessions;
    for (int i = 0; i < kSessions; ++i) {
        sessions.push_back(std::make_unique<BenchSession>(params));
        if (!sessions.back()->waitOpen()) {
            std::fprintf(stderr, "session %d failed: %s\n", i, qPrintable(sessions.back()->error));
            return 1;
        }
        sessions.back()->runUntil("seq 1 1500", "1499\r\n1500", 60000);
    }
    const double perSession = (residentMiB() - baseline) / kSessions;
    std::printf("ssh sessions: %.2f MiB per session\n", perSession);
    sessions.clear();
    spinUntil([] { return SshSession::liveWorkerCount() == 0; }, 30000);
    return 0;
}
