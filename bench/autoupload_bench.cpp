// scripts/bench autoupload
//   autoupload start 100000 files: ui stall max=<ms> ready=<ms>
// Auto Upload is switched on over a local tree of 100000 files in 1000 folders. "ui stall"
// is the longest the UI thread's event loop went without turning (a 1 ms timer's longest
// gap, less its interval) from the switch-on until the watch has taken in the whole tree;
// "ready" is the time from the switch-on to that point.
#include "bench_support.h"
#include "files/sftp_auto_upload.h"
#include "files/sftp_browser_state.h"
#include "support/folder_remote.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace corvane;
using corvane::bench::spinUntil;

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kTickMs = 1;

// 10 top folders of 100 folders each, every one holding kFilesPerFolder small files.
bool makeTree(const QString& root) {
    for (int folder = 0; folder < kFolders; ++folder) {
        const QString path = QStringLiteral("%1/top%2/folder%3").arg(root).arg(folder / 100).arg(folder);
        if (!QDir().mkpath(path))
            return false;
        for (int file = 0; file < kFilesPerFolder; ++file) {
            QFile out(QStringLiteral("%1/file%2.txt").arg(path).arg(file));
            if (!out.open(QIODevice::WriteOnly) || out.write("x") != 1)
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    const QString local = scratch.filePath(QStringLiteral("local"));
    const QString server = scratch.filePath(QStringLiteral("server"));
    if (!scratch.isValid() || !QDir().mkpath(server) || !makeTree(local)) {
        std::fprintf(stderr, "cannot make the tree in %s\n", qPrintable(scratch.path()));
        return 1;
    }

    test::FolderRemote remote(server);
    SftpBrowserState browser(remote, local);
    SftpAutoUpload autoUpload(
        browser, remote,
        [](const QString&, const QString&, const QString&) { return QtFuture::makeReadyFuture(); },
        [](const QString& text) { std::fprintf(stderr, "notice: %s\n", qPrintable(text)); });
    autoUpload.setHomeFolder(scratch.filePath(QStringLiteral("elsewhere")));

    double maxStallMs = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (sinceTick.isValid())
            maxStallMs = std::max(maxStallMs, double(sinceTick.nsecsElapsed()) / 1e6 - kTickMs);
        sinceTick.restart();
    });
    ticker.start();
    spinUntil([&] { return sinceTick.isValid(); });

    QElapsedTimer sinceStart;
    bool posted = false;
    // Switched on from a turn of the event loop, as a click is.
    QTimer::singleShot(0, [&] {
        sinceStart.start();
        autoUpload.enableAutoUpload();
        posted = true;
    });
    if (!spinUntil([&] { return posted && (autoUpload.watchReady() || !autoUpload.autoUploadEnabled()); })) {
        std::fprintf(stderr, "the watch did not start\n");
        return 1;
    }
    const double readyMs = double(sinceStart.nsecsElapsed()) / 1e6;
    // The tick after ready closes the last gap.
    const qint64 before = sinceTick.nsecsElapsed();
    spinUntil([&] { return sinceTick.nsecsElapsed() < before; }, 1000);
    if (!autoUpload.autoUploadEnabled()) {
        std::fprintf(stderr, "Auto Upload turned itself off\n");
        return 1;
    }
    std::printf("autoupload start %d files: ui stall max=%.1f ready=%.0f\n", kFolders * kFilesPerFolder,
                maxStallMs, readyMs);
    return 0;
}
