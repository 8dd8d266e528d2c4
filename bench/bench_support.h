#pragma once
// Helpers the SSH and SFTP benchmarks share.
#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <functional>

namespace corvane::bench {

// Runs the event loop until `done` holds; false when `timeoutMs` passed first.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 600000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// This process's resident memory in MiB.
inline double residentMiB() {
    QFile file(QStringLiteral("/proc/self/status"));
    file.open(QIODevice::ReadOnly);
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

} // namespace corvane::bench
