// scripts/bench sftp
//   sftp <upload|download> 256MiB rtt=<ms>: corvane=<MB/s> openssh=<MB/s> ratio=<corvane/openssh>
//   sftp <upload|download> 1000x4KiB rtt=<ms>: corvane=<MB/s> openssh=<MB/s> ratio=<corvane/openssh>
//   sftp <upload|download> tree 1000x4KiB rtt=<ms>: corvane=<files/s> openssh=<files/s> ratio=<…>
//   sftp memory: <MiB>
// Words given as arguments pick the lines to run: `scripts/bench sftp upload rtt=0` runs
// only the lines whose name ("upload 256MiB rtt=0", "memory", …) holds every word.
// OpenSSH's time is its batch run minus an empty batch run (connection and login), so both
// sides count the transfer alone.
#include "bench_support.h"
#include "files/sftp_client_remote.h"
#include "files/sftp_tree_transfer.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_session.h"
#include "support/sshd_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;
using corvane::bench::residentMiB;
using corvane::bench::spinUntil;

namespace {

// 268435456 bytes, which is 268.4 MB in the rates that main computes.
constexpr qint64 kBigFile = 256LL * 1024 * 1024;
// With kSmallFile this makes 4096000 bytes, the 4.096 MB that the small-file rates divide.
constexpr int kSmallFiles = 1000;
constexpr qint64 kSmallFile = 4096;
// A 2 GiB file that is read only for the memory line, so it is made sparse.
constexpr qint64 kMemoryFile = 2048LL * 1024 * 1024;

// ---- a loopback TCP proxy adding a fixed delay in each direction ------------------------------

class DelayProxy {
public:
    // Listens on a loopback port chosen by the kernel. Each accepted connection is relayed to
    // `targetPort` with `delay` added in each direction. With the 10 ms that main passes, this
    // gives the rtt=20 lines. The detached accept thread uses `this`; in main the proxy lives
    // until main returns.
    DelayProxy(int targetPort, std::chrono::milliseconds delay) : m_target(targetPort), m_delay(delay) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        std::thread([this] { acceptLoop(); }).detach();
    }
    int port() const { return m_port; }

private:
    // One direction of one connection. Its reader and writer threads share it through a
    // shared_ptr, so it lives as long as either thread does. Each queue entry pairs the time a
    // piece may be sent with the piece itself.
    struct Pipe {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> queue; // empty = end
    };

    // Opens a new connection to the target for each client and drops the client when that connect
    // fails. TCP_NODELAY on both sides keeps small SFTP packets from waiting for coalescing, which
    // would add time on top of the fixed delay.
    void acceptLoop() {
        for (;;) {
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0)
                return;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(quint16(m_target));
            if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // Two relays per connection, one per direction, each with a reader thread and a writer
            // thread.
            relay(client, server);
            relay(server, client);
        }
    }

    // Reads `from` as fast as it can and writes each piece to `to` once `delay` has passed.
    void relay(int from, int to) {
        // The reader stamps each piece with its arrival time plus the delay. Pieces keep queueing
        // while earlier ones wait, so the link adds latency without limiting throughput to one
        // piece per delay. When recv() ends, the reader queues an empty piece as the end marker
        // and stops.
        auto pipe = std::make_shared<Pipe>();
        const auto delay = m_delay;
        std::thread([pipe, from, delay] {
            std::string buffer(256 * 1024, '\0');
            for (;;) {
                const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
                std::lock_guard lock(pipe->mutex);
                pipe->queue.emplace_back(std::chrono::steady_clock::now() + delay,
                                         got > 0 ? buffer.substr(0, size_t(got)) : std::string());
                pipe->ready.notify_one();
                if (got <= 0)
                    return;
            }
        }).detach();
        // The lock is released before sleeping so the reader can keep queueing. For example, with
        // a 10 ms delay, a piece read at t=0 goes out at t=10 ms, and one read at t=1 ms goes out
        // at t=11 ms, whatever the writer was doing in between.
        std::thread([pipe, to, from] {
            for (;;) {
                std::unique_lock lock(pipe->mutex);
                pipe->ready.wait(lock, [&] { return !pipe->queue.empty(); });
                auto [due, data] = std::move(pipe->queue.front());
                pipe->queue.pop_front();
                lock.unlock();
                std::this_thread::sleep_until(due);
                // The end marker half-closes only the onward direction and stops reading from the
                // source. The peer sees end of stream while the other direction keeps flowing.
                if (data.empty()) {
                    ::shutdown(to, SHUT_WR);
                    ::shutdown(from, SHUT_RD);
                    return;
                }
                size_t sent = 0;
                while (sent < data.size()) {
                    const ssize_t n = ::send(to, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
                    // A failed send ends this writer. The queued pieces are dropped with it.
                    if (n <= 0)
                        return;
                    sent += size_t(n);
                }
            }
        }).detach();
    }

    int m_target;
    std::chrono::milliseconds m_delay;
    int m_listen = -1;
    int m_port = 0;
};

// ---- helpers --------------------------------------------------------------------------------

void writeFile(const QString& path, const QByteArray& data) {
    // Truncates first, so rerunning over an existing path replaces the whole content.
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(data);
}

// A file of `size` bytes of pseudo-random data, written out so that both clients read it
// from the page cache. (A sparse file would be zero-filled by the kernel on every read of a
// hole, work that falls on whichever client reads it first.)
void makeDataFile(const QString& path, qint64 size) {
    // One 1 MiB block is refilled for every MiB from the running state, so consecutive blocks
    // differ. The final write is trimmed to what is left, and a size that is a whole number of MiB
    // needs no trimming.
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ULL;
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (qint64 written = 0; written < size; written += block.size()) {
        // Eight bytes per step; 1 MiB divides by 8, so every byte of the block is filled.
        for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(block.data() + i, &state, 8);
        }
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
}

// Only for the memory figure, where the speed of reading does not matter.
void makeSparse(const QString& path, qint64 size) {
    // Only the length is set, and no data is written.
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.resize(size);
}

// Waits for a future; false (with a message) when it failed.
template <typename T> bool finish(QFuture<T> future, const char* what) {
    // Turns the event loop until the future finishes, with spinUntil's default limit of 600 s.
    // waitForFinished() then rethrows the future's stored exception. Only SftpError is caught and
    // printed here.
    if (!spinUntil([&] { return future.isFinished(); }))
        return false;
    try {
        future.waitForFinished();
        return true;
    } catch (const SftpError& error) {
        std::fprintf(stderr, "%s failed: %s\n", what, qPrintable(error.message()));
        return false;
    }
}

// What both OpenSSH runs need to log in with the same key and the same host-key file.
struct Setup {
    QString key;
    QString knownHosts;
    QString user;
};

// Seconds OpenSSH's sftp spends on `batch` (through `port`), less its time for an empty batch.
double runOpenssh(const Setup& setup, int port, const QString& dir, const QStringList& batch) {
    // Each run writes the batch file and times the whole sftp process, including connection and
    // login.
    auto run = [&](const QStringList& lines) {
        const QString batchFile = dir + QStringLiteral("/batch");
        writeFile(batchFile, lines.join('\n').toUtf8() + '\n');
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral("sftp"),
                      {QStringLiteral("-q"), QStringLiteral("-b"), batchFile, QStringLiteral("-P"),
                       QString::number(port), QStringLiteral("-i"), setup.key, QStringLiteral("-o"),
                       QStringLiteral("BatchMode=yes"), QStringLiteral("-o"),
                       QStringLiteral("IdentitiesOnly=yes"), QStringLiteral("-o"),
                       QStringLiteral("UserKnownHostsFile=") + setup.knownHosts, QStringLiteral("-o"),
                       QStringLiteral("StrictHostKeyChecking=yes"),
                       setup.user + QStringLiteral("@127.0.0.1")});
        // Waits with no time limit. Standard output is read and thrown away, and a nonzero exit is
        // reported but still timed.
        process.waitForFinished(-1);
        (void)process.readAllStandardOutput();
        if (process.exitCode() != 0)
            std::fprintf(stderr, "sftp exited with %d\n", process.exitCode());
        return double(timer.nsecsElapsed()) / 1e9;
    };
    // The one-command batch measures connection and login alone. For example, a full run of 3.2 s
    // less 0.4 s gives 2.8 s. The 1e-6 floor keeps a noisy result from dividing by zero or going
    // negative.
    const double empty = run({QStringLiteral("pwd")});
    const double full = run(batch);
    return std::max(full - empty, 1e-6);
}

// Whether the line named `name` was asked for by the command line's words.
bool wanted(const QString& name) {
    // The words after the program name must each appear somewhere in `name`. With no words, all_of
    // is true and every line runs.
    const QStringList words = QCoreApplication::arguments().mid(1);
    return std::all_of(words.begin(), words.end(), [&](const QString& word) { return name.contains(word); });
}

void report(const char* what, const char* size, int rtt, double ours, double theirs) {
    // Rates below 1 MB/s (small files through the delay) keep three decimals, not "0.0".
    const int oursDigits = ours < 1 ? 3 : 1, theirsDigits = theirs < 1 ? 3 : 1;
    // The precision comes from the argument list, so each rate gets either 3 or 1 decimals.
    std::printf("sftp %s %s rtt=%d: corvane=%.*f openssh=%.*f ratio=%.2f\n", what, size, rtt, oursDigits,
                ours, theirsDigits, theirs, ours / theirs);
    std::fflush(stdout);
}

// A folder of `kSmallFiles` files of `kSmallFile` bytes in ten subfolders, as a project's
// tree would spread them.
void makeTree(const QString& root) {
    // i % 10 spreads the files over d0 to d9, 100 in each, and i % 26 picks the letter each file
    // repeats.
    for (int i = 0; i < kSmallFiles; ++i) {
        const QString folder = root + QStringLiteral("/d%1").arg(i % 10);
        QDir().mkpath(folder);
        writeFile(folder + QStringLiteral("/f%1").arg(i), QByteArray(kSmallFile, char('a' + i % 26)));
    }
}

// Files per second of a tree transfer through `client`, or a negative number when it failed.
double treeRate(SftpClient& client, SftpTreeTransfer::Direction direction, const QString& source,
                const QString& into) {
    // The tree transfer runs through this client's open channel, moving `source` into `into` with
    // an empty last argument.
    SftpClientRemote remote(&client);
    SftpTreeTransfer transfer(remote, direction, {source}, into, {});
    QElapsedTimer timer;
    timer.start();
    if (!finish(transfer.start(), "tree transfer"))
        return -1;
    // Any problem, or a count other than 1000, fails the line even when the future finished.
    if (!transfer.problems().isEmpty() || transfer.filesTransferred() != kSmallFiles) {
        std::fprintf(stderr, "tree transfer: %s\n", qPrintable(transfer.problems().join('\n')));
        return -1;
    }
    // The clock includes start(). For example, 1000 files in 2.5 s gives 400 files/s.
    return kSmallFiles / (double(timer.nsecsElapsed()) / 1e9);
}

void reportFiles(const char* what, int rtt, double ours, double theirs) {
    std::printf("sftp %s tree 1000x4KiB rtt=%d: corvane=%.1f openssh=%.1f ratio=%.2f\n", what, rtt, ours,
                theirs, ours / theirs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SshdFixture sshd;
    Setup setup;
    setup.key = dir.filePath(QStringLiteral("id"));
    setup.user = sshd.user();
    generateKeyPair(setup.key, QStringLiteral("ed25519"));
    sshd.authorizeKeyFile(setup.key + ".pub");
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.errorString()));
        return 1;
    }
    // Forwards to sshd with 10 ms each way; the rtt=20 lines connect here.
    DelayProxy proxy(sshd.port(), std::chrono::milliseconds(10));
    setup.knownHosts = dir.filePath(QStringLiteral("known_hosts"));
    {
        // The same key under the proxy's port.
        const QString line = sshd.knownHostsLine();
        // The known-hosts file gets sshd's line plus a copy with ":<sshd port> " replaced by
        // ":<proxy port> ", so strict host checking passes through either port.
        QString viaProxy = line;
        viaProxy.replace(QStringLiteral(":%1 ").arg(sshd.port()), QStringLiteral(":%1 ").arg(proxy.port()));
        writeFile(setup.knownHosts, (line + '\n' + viaProxy + '\n').toUtf8());
    }

    // Every side of every transfer lives under `work`. The remote paths are the same absolute
    // paths, passed as they are to sshd.
    const QString work = dir.filePath(QStringLiteral("work"));
    QDir().mkpath(work + QStringLiteral("/local"));
    QDir().mkpath(work + QStringLiteral("/remote"));
    QDir().mkpath(work + QStringLiteral("/small-local"));
    QDir().mkpath(work + QStringLiteral("/small-remote"));
    QDir().mkpath(work + QStringLiteral("/small-back"));
    // Real data on both sides, so that neither client pays for zero-filling holes, as the note on
    // makeDataFile explains.
    makeDataFile(work + QStringLiteral("/local/big"), kBigFile);
    makeDataFile(work + QStringLiteral("/remote/big"), kBigFile);
    makeSparse(work + QStringLiteral("/local/huge"), kMemoryFile);
    makeTree(work + QStringLiteral("/tree-local"));
    makeTree(work + QStringLiteral("/remote/tree"));
    // The same 1000 small files on each side, one set as the upload source and one as the download
    // source.
    for (int i = 0; i < kSmallFiles; ++i) {
        QByteArray data(kSmallFile, char('a' + i % 26));
        writeFile(work + QStringLiteral("/small-local/f%1").arg(i), data);
        writeFile(work + QStringLiteral("/small-remote/f%1").arg(i), data);
    }

    // rtt 0 connects straight to sshd, rtt 20 through the proxy. The memory line runs only at rtt
    // 0.
    for (int rtt : {0, 20}) {
        const QString at = QStringLiteral(" rtt=%1").arg(rtt);
        const bool upBig = wanted("upload 256MiB" + at), downBig = wanted("download 256MiB" + at);
        const bool upSmall = wanted("upload 1000x4KiB" + at), downSmall = wanted("download 1000x4KiB" + at);
        const bool upTree = wanted("upload tree 1000x4KiB" + at),
                   downTree = wanted("download tree 1000x4KiB" + at);
        const bool memory = rtt == 0 && wanted(QStringLiteral("memory"));
        // An rtt with no wanted line is skipped before any connection is made.
        if (!(upBig || downBig || upSmall || downSmall || upTree || downTree || memory))
            continue;
        const int port = rtt == 0 ? sshd.port() : proxy.port();
        SshConnectParams params;
        params.host = sshd.host();
        params.port = port;
        params.username = sshd.user();
        QFile keyFile(setup.key);
        keyFile.open(QIODevice::ReadOnly);
        params.identities = parsePrivateKeys(QString::fromUtf8(keyFile.readAll()), std::nullopt);
        params.knownHostsPath = setup.knownHosts;
        params.userKnownHostsPath = setup.knownHosts;
        SshSession session;
        session.start(params);
        // The SFTP client sits on the session that has just started; opened() finishes once both
        // are ready or fails with an SftpError.
        SftpClient client(&session);
        if (!finish(client.opened(), "opening SFTP"))
            return 1;
        const double mb = double(kBigFile) / 1e6;
        QElapsedTimer timer;

        // 256 MiB each way.
        if (upBig) {
            // This program's upload is timed first, then OpenSSH's into a different file, so
            // neither overwrites the other's target.
            timer.start();
            if (!finish(client.upload(work + "/local/big", work + "/remote/up-corvane"), "upload"))
                return 1;
            const double upOurs = mb / (double(timer.nsecsElapsed()) / 1e9);
            const double upTheirs =
                mb / runOpenssh(setup, port, dir.path(),
                                {"put " + work + "/local/big " + work + "/remote/up-openssh"});
            report("upload", "256MiB", rtt, upOurs, upTheirs);
            // Both copies are removed so the next run starts without them and disk use stays at
            // one copy.
            QFile::remove(work + "/remote/up-corvane");
            QFile::remove(work + "/remote/up-openssh");
        }
        if (downBig) {
            timer.start();
            if (!finish(client.download(work + "/remote/big", work + "/local/down-corvane"), "download"))
                return 1;
            const double downOurs = mb / (double(timer.nsecsElapsed()) / 1e9);
            const double downTheirs =
                mb / runOpenssh(setup, port, dir.path(),
                                {"get " + work + "/remote/big " + work + "/local/down-openssh"});
            report("download", "256MiB", rtt, downOurs, downTheirs);
            QFile::remove(work + "/local/down-corvane");
            QFile::remove(work + "/local/down-openssh");
        }

        // 1,000 files of 4 KiB, one after another.
        const double smallMb = double(kSmallFiles * kSmallFile) / 1e6;
        // Each upload is awaited before the next starts, so the files go one after another. The
        // batch for OpenSSH is built in the same loop and writes o-names, apart from this
        // program's u-names.
        if (upSmall) {
            QStringList puts;
            timer.start();
            for (int i = 0; i < kSmallFiles; ++i) {
                if (!finish(client.upload(work + QStringLiteral("/small-local/f%1").arg(i),
                                          work + QStringLiteral("/small-remote/u%1").arg(i)),
                            "small upload"))
                    return 1;
                puts << QStringLiteral("put %1/small-local/f%2 %1/small-remote/o%2").arg(work).arg(i);
            }
            const double smallUpOurs = smallMb / (double(timer.nsecsElapsed()) / 1e9);
            // smallMb is 4.096, so 2 s of transfer reads as 2.048 MB/s.
            report("upload", "1000x4KiB", rtt, smallUpOurs,
                   smallMb / runOpenssh(setup, port, dir.path(), puts));
        }
        if (downSmall) {
            QStringList gets;
            timer.start();
            for (int i = 0; i < kSmallFiles; ++i) {
                if (!finish(client.download(work + QStringLiteral("/small-remote/f%1").arg(i),
                                            work + QStringLiteral("/small-back/d%1").arg(i)),
                            "small download"))
                    return 1;
                // OpenSSH's copies land as o-names beside this program's d-names in small-back.
                gets << QStringLiteral("get %1/small-remote/f%2 %1/small-back/o%2").arg(work).arg(i);
            }
            const double smallDownOurs = smallMb / (double(timer.nsecsElapsed()) / 1e9);
            report("download", "1000x4KiB", rtt, smallDownOurs,
                   smallMb / runOpenssh(setup, port, dir.path(), gets));
        }

        // The same 1,000 files as a folder tree, many in flight at once; OpenSSH's recursive put
        // and get move them one after another. Ours land in `ours`, OpenSSH's in `theirs`.
        auto treeLine = [&](const char* what, SftpTreeTransfer::Direction direction, const QString& source,
                            const QString& ours, const QString& theirs) {
            // Only this program's target folder is created beforehand; OpenSSH's path goes
            // unchanged into its recursive command.
            QDir().mkpath(ours);
            const double rate = treeRate(client, direction, source, ours);
            if (rate < 0)
                return false;
            const QString command =
                QString::fromLatin1(direction == SftpTreeTransfer::Direction::upload ? "put -r " : "get -r ");
            const double seconds = runOpenssh(setup, port, dir.path(), {command + source + " " + theirs});
            // OpenSSH's rate uses the same 1000 files divided by its transfer time after the login
            // time is subtracted.
            reportFiles(what, rtt, rate, kSmallFiles / seconds);
            return true;
        };
        // The destination names carry the rtt, so the rtt=20 tree never lands inside the folder
        // that rtt 0 filled.
        if (upTree && !treeLine("upload", SftpTreeTransfer::Direction::upload, work + "/tree-local",
                                work + QStringLiteral("/remote/up-tree-corvane-%1").arg(rtt),
                                work + QStringLiteral("/remote/up-tree-openssh-%1").arg(rtt)))
            return 1;
        if (downTree && !treeLine("download", SftpTreeTransfer::Direction::download, work + "/remote/tree",
                                  work + QStringLiteral("/down-tree-corvane-%1").arg(rtt),
                                  work + QStringLiteral("/down-tree-openssh-%1").arg(rtt)))
            return 1;

        // The progress callback samples resident memory each time it is called, and peak keeps the
        // largest value seen. The line reports growth over the reading taken before the upload.
        if (memory) {
            // Resident memory growth while 2 GiB go up (to /dev/null, so no disk is needed).
            const double before = residentMiB();
            double peak = before;
            auto upload = client.upload(work + "/local/huge", QStringLiteral("/dev/null"),
                                        [&](qint64) { peak = std::max(peak, residentMiB()); });
            if (!finish(upload, "memory upload"))
                return 1;
            std::printf("sftp memory: %.1f\n", peak - before);
            std::fflush(stdout);
        }
        // The client is closed before its session, at the end of each rtt.
        client.close();
        session.close();
    }
    // Waits up to 30 s for the sessions' workers to exit before main returns.
    spinUntil([] { return SshSession::liveWorkerCount() == 0; }, 30000);
    return 0;
}
