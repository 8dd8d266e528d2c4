#pragma once
// Helpers the SSH and SFTP benchmarks share.
#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTimer>

#include <functional>

namespace corvane::bench {

// Runs the event loop until `done` holds; false when `timeoutMs` passed first. The thread
// sleeps between events, as the program's own event loop does: processEvents() with a time
// limit never waits, and a spinning main thread would take a core from the work measured on
// a small machine. A 10 ms tick bounds each wait for conditions that change without an event.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 600000) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
