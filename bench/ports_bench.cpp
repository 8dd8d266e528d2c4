// scripts/bench ports
//   ports local 256MiB: corvane=<MB/s> openssh=<MB/s> ratio=<corvane/openssh>
//   ports socks 256MiB: corvane=<MB/s> openssh=<MB/s> ratio=<corvane/openssh>
//   ports connections: <KiB> per open forwarded connection
// A source on 127.0.0.1 sends 256 MiB on each connection; a client reads them through a local
// forward (or the SOCKS proxy) of this program and of `ssh -N -L` (`ssh -N -D`) over the same
// sshd. The time runs from the client's connect to the end of the data; the two take turns
// kRounds times and each side's median is reported, since one run on a small shared machine
// varies by a fifth either way. The memory line is this process's resident growth over
// kIdleConnections idle forwarded connections.
#include "bench_support.h"
#include "ssh/port_forwarding.h"
#include "ssh/private_keys.h"
#include "ssh/ssh_session.h"
#include "support/sshd_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace corvane;
using namespace corvane::test;
using corvane::bench::residentMiB;
using corvane::bench::spinUntil;

namespace {

// Every sending connection carries exactly this many bytes, and fetch() reports 0 unless all of
// them arrived, so a cut-short stream shows up as a failure instead of as a fast rate.
constexpr qint64 kBytes = 256LL * 1024 * 1024;
// The memory line divides the resident growth by this count. For example, 10 MiB of growth gives
// 10 * 1024 / 200 = 51.2 KiB per connection.
constexpr int kIdleConnections = 200;
// With 5 rounds, median() takes index 2 of the five sorted rates, which is the middle one.
constexpr int kRounds = 5;

// Binds port 0 on loopback so the kernel picks a free port, then reads that port back through
// getsockname() into `port`. It returns the listening descriptor. The backlog of 512 leaves room
// for the 200 idle connections that arrive in a burst.
int listenLocal(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 512);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

int connectLocal(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(quint16(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends kBytes on every connection it accepts (`send` true), or holds them open silently.
class Source {
public:
    // The accept loop runs on a detached thread that keeps using `this` until accept() fails. A
    // Source must therefore outlive every connection attempt; in main both Sources live until main
    // returns.
    explicit Source(bool send) : m_send(send) {
        m_listen = listenLocal(m_port);
        std::thread([this] {
            for (;;) {
                const int fd = ::accept(m_listen, nullptr, nullptr);
                if (fd < 0)
                    return;
                // In holding mode the descriptor is kept and never read or written. The forwarded
                // connection stays open and idle, which is what the memory line counts.
                if (!m_send) {
                    m_held.push_back(fd);
                    continue;
                }
                // Each accepted connection gets its own detached sender thread, so one slow reader
                // does not hold back the next connection.
                std::thread([fd] {
                    std::vector<char> chunk(1 << 20, 'x');
                    qint64 left = kBytes;
                    // Sends in 1 MiB chunks and trims the last one to what is left. A send error
                    // or a closed peer stops early, and the reader then sees fewer than kBytes.
                    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
                    while (left > 0) {
                        const ssize_t sent =
                            ::send(fd, chunk.data(), size_t(std::min<qint64>(left, qint64(chunk.size()))),
                                   MSG_NOSIGNAL);
                        if (sent <= 0)
                            break;
                        left -= sent;
                    }
                    ::close(fd);
                }).detach();
            }
        }).detach();
    }
    int port() const { return m_port; }

private:
    bool m_send;
    int m_listen = -1;
    int m_port = 0;
    std::vector<int> m_held;
};

// Connects to `port` (through SOCKS5 to 127.0.0.1:`target` when given), reads to the end;
// MB/s, or 0 when fewer than kBytes arrived.
double fetch(int port, int target = 0) {
    // The clock starts before connect(), so connection setup and any SOCKS exchange count in the
    // rate. The same holds for both programs measured.
    QElapsedTimer timer;
    timer.start();
    const int fd = connectLocal(port);
    if (fd < 0)
        return 0;
    if (target != 0) {
        // The greeting and the connect request go out in one send, without waiting for the
        // server's first reply. The last two bytes carry `target`, high byte first.
        const unsigned char request[] = {5,
                                         1,
                                         0,
                                         5,
                                         1,
                                         0,
                                         1,
                                         127,
                                         0,
                                         0,
                                         1,
                                         static_cast<unsigned char>(target >> 8),
                                         static_cast<unsigned char>(target & 0xFF)};
        ::send(fd, request, sizeof request, MSG_NOSIGNAL);
        unsigned char reply[12];
        qsizetype got = 0;
        // Collects twelve reply bytes, looping because recv() may return fewer. A close or an
        // error stops the loop with got below 12.
        while (got < 12) {
            const ssize_t n = ::recv(fd, reply + got, size_t(12 - got), 0);
            if (n <= 0)
                break;
            got += n;
        }
        // A short reply, or a fourth byte that is not zero, counts as a failed connection and
        // gives a rate of 0.
        if (got != 12 || reply[3] != 0) {
            ::close(fd);
            return 0;
        }
    }
    std::vector<char> buffer(1 << 20);
    qint64 total = 0;
    // Reads until the source closes (recv() returns 0) or an error occurs; total counts every byte
    // received.
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        total += n;
    }
    ::close(fd);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // MB here means 10^6 bytes. For example, 268435456 bytes in 2 s gives 268.4 / 2 = 134.2 MB/s.
    return total == kBytes ? double(kBytes) / 1e6 / seconds : 0;
}

// fetch() on a thread of its own while this thread's event loop runs the forward.
double fetchWhileSpinning(int port, int target = 0) {
    // fetch() blocks on sockets. Running it on another thread leaves this thread free to turn the
    // event loop, which the forwarding on this thread needs in order to move any data. done is
    // atomic because the client thread writes it while this thread polls it; rate is read only
    // after join().
    std::atomic<bool> done{false};
    double rate = 0;
    std::thread client([&] {
        rate = fetch(port, target);
        done = true;
    });
    spinUntil([&] { return done.load(); });
    client.join();
    return rate;
}

// Polls up to 1000 times at 10 ms, about 10 s in all, for the ssh process to open its listener.
bool waitForPort(int port) {
    for (int i = 0; i < 1000; ++i) {
        if (portAcceptsConnections(port))
            return true;
        QThread::msleep(10);
    }
    return false;
}

// `ssh -N` with `forward` ("-L", "PORT:127.0.0.1:TARGET" or "-D", "PORT").
double openssh(const QString& key, const QString& knownHosts, const SshdFixture& sshd,
               const QStringList& forward, int port, int target) {
    // A fresh ssh process for each measurement. Its stderr is forwarded so that login or
    // forwarding errors show on the console.
    QProcess ssh;
    ssh.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ssh.start(QStringLiteral("ssh"),
              QStringList{QStringLiteral("-N"), QStringLiteral("-p"), QString::number(sshd.port()),
                          QStringLiteral("-i"), key, QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                          QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"), QStringLiteral("-o"),
                          QStringLiteral("UserKnownHostsFile=") + knownHosts, QStringLiteral("-o"),
                          QStringLiteral("StrictHostKeyChecking=yes")} +
                  forward + QStringList{sshd.user() + QStringLiteral("@127.0.0.1")});
    double rate = 0;
    // Timing happens only inside fetch(), after the port accepts, so ssh's start-up before that
    // point is not counted. If the port never opens, the rate stays 0.
    if (waitForPort(port))
        rate = fetch(port, target);
    // The process is terminated once the single fetch ends, then given up to 5 s to exit.
    ssh.terminate();
    ssh.waitForFinished(5000);
    return rate;
}

// Takes the vector by value and sorts that copy. For an even count it picks the upper of the two
// middle values.
double median(std::vector<double> rates) {
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

// When OpenSSH's rate is 0, the ratio prints as 0.00 instead of dividing by zero. The flush makes
// each line appear as soon as it is measured, even when stdout is a pipe.
void report(const char* what, double ours, double theirs) {
    std::printf("ports %s 256MiB: corvane=%.1f openssh=%.1f ratio=%.2f\n", what, ours, theirs,
                theirs > 0 ? ours / theirs : 0.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SshdFixture sshd;
    const QString key = dir.filePath(QStringLiteral("id"));
    // The key pair is written into the temporary folder, and its public half is authorized before
    // sshd starts so that sshd accepts it from the first login.
    generateKeyPair(key, QStringLiteral("ed25519"));
    sshd.authorizeKeyFile(key + ".pub");
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.errorString()));
        return 1;
    }
    // Both clients check the host key strictly against this file, which holds sshd's own
    // known-hosts line.
    const QString knownHosts = dir.filePath(QStringLiteral("known_hosts"));
    {
        QFile file(knownHosts);
        file.open(QIODevice::WriteOnly);
        file.write((sshd.knownHostsLine() + '\n').toUtf8());
    }
    // One source streams data for the rate lines; the other only holds connections for the memory
    // line.
    Source source(true);
    Source holder(false);

    SshConnectParams params;
    params.host = sshd.host();
    params.port = sshd.port();
    params.username = sshd.user();
    QFile keyFile(key);
    keyFile.open(QIODevice::ReadOnly);
    // The key is parsed with no passphrase.
    params.identities = parsePrivateKeys(QString::fromUtf8(keyFile.readAll()), std::nullopt);
    params.knownHostsPath = knownHosts;
    params.userKnownHostsPath = knownHosts;
    // The session only carries forwards; no shell is opened.
    params.openShell = false;
    SshSession session;
    bool ready = false;
    QString failure;
    QObject::connect(&session, &SshSession::authenticated, [&] { ready = true; });
    QObject::connect(&session, &SshSession::failed, [&](const QString& error) { failure = error; });
    session.start(params);
    // Waits up to 60 s for either signal. On a timeout, failure may still be empty, and the
    // message then prints with no reason.
    if (!spinUntil([&] { return ready || !failure.isEmpty(); }, 60000) || !ready) {
        std::fprintf(stderr, "connection: %s\n", qPrintable(failure));
        return 1;
    }
    PortForwarding forwarding(session);
    // Filled from signals and keyed by rule id. startRule() and the memory line read them while
    // spinUntil() turns the loop.
    QHash<QString, ForwardState> states;
    QHash<QString, ForwardStats> stats;
    QObject::connect(&forwarding, &PortForwarding::stateChanged,
                     [&](const QString& id, ForwardState state, const QString&) { states[id] = state; });
    QObject::connect(&forwarding, &PortForwarding::statsChanged,
                     [&](const QString& id, const ForwardStats& s) { stats[id] = s; });
    // Starts one rule on a free local port and waits up to 60 s until it is listening or failed.
    // It returns the bound port, or 0 when the rule did not reach listening. A dynamic rule is
    // given 0 as its target.
    auto startRule = [&](const QString& id, ForwardKind kind, int target) {
        ForwardSetup setup;
        setup.id = id;
        setup.kind = kind;
        setup.bindPort = freeLocalPort();
        setup.destinationHost = QStringLiteral("127.0.0.1");
        setup.destinationPort = target;
        forwarding.start(setup);
        spinUntil(
            [&] {
                return states.value(id) == ForwardState::listening ||
                       states.value(id) == ForwardState::failed;
            },
            60000);
        return states.value(id) == ForwardState::listening ? setup.bindPort : 0;
    };

    const int localPort = startRule(QStringLiteral("local"), ForwardKind::local, source.port());
    const int socksPort = startRule(QStringLiteral("socks"), ForwardKind::dynamic, 0);
    const int holdPort = startRule(QStringLiteral("hold"), ForwardKind::local, holder.port());
    if (localPort == 0 || socksPort == 0 || holdPort == 0) {
        std::fprintf(stderr, "a rule did not start\n");
        return 1;
    }

    // Within each round, this program's fetch runs first and OpenSSH's second, so slow drifts on
    // the machine fall on both sides alike.
    std::vector<double> oursLocal, theirsLocal, oursSocks, theirsSocks;
    for (int round = 0; round < kRounds; ++round) {
        oursLocal.push_back(fetchWhileSpinning(localPort));
        // A new free port each round for the new ssh process.
        const int sshLocal = freeLocalPort();
        theirsLocal.push_back(openssh(
            key, knownHosts, sshd,
            {QStringLiteral("-L"), QStringLiteral("%1:127.0.0.1:%2").arg(sshLocal).arg(source.port())},
            sshLocal, 0));
    }
    report("local", median(oursLocal), median(theirsLocal));

    for (int round = 0; round < kRounds; ++round) {
        oursSocks.push_back(fetchWhileSpinning(socksPort, source.port()));
        const int sshSocks = freeLocalPort();
        theirsSocks.push_back(openssh(key, knownHosts, sshd,
                                      {QStringLiteral("-D"), QString::number(sshSocks)}, sshSocks,
                                      source.port()));
    }
    report("socks", median(oursSocks), median(theirsSocks));

    // Idle connections: what each one costs while it is open.
    spinUntil([] { return false; }, 500);
    // Measured after half a second in which the event loop runs with nothing to do.
    const double before = residentMiB();
    std::vector<int> clients;
    for (int i = 0; i < kIdleConnections; ++i)
        clients.push_back(connectLocal(holdPort));
    // Waits until the forwarding itself reports all 200 connections open, not just until the
    // client connects return.
    spinUntil([&] { return stats.value(QStringLiteral("hold")).openConnections == kIdleConnections; }, 60000);
    // Another half second of quiet so that memory taken for the new connections has settled before
    // the reading.
    spinUntil([] { return false; }, 500);
    const double after = residentMiB();
    std::printf("ports connections: %.1f KiB per open forwarded connection\n",
                std::max(0.0, after - before) * 1024.0 / kIdleConnections);
    // The idle connections are closed only after the reading.
    for (int fd : clients)
        ::close(fd);
    return 0;
}
