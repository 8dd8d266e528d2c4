#pragma once
// OpenSSH's SFTP server run by a test sshd as a program of its own: a process a test can find,
// stop or kill while the SSH connection that asked for it stays up.
#include "support/sshd_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTest>

namespace corvane::test {

inline const QString kSftpServer = QStringLiteral("/usr/lib/openssh/sftp-server");

inline SshdOptions withServer(const QString& command) {
    SshdOptions options;
    options.sftpServerCommand = command;
    return options;
}

// The parent process id of `pid`, from /proc; 0 when unknown.
inline qint64 parentOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // "pid (name) state ppid ...": the name may hold spaces, so start after its ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

// The processes running `program` below `root` (this test's sshd, not another one's).
inline QList<qint64> descendantsRunning(qint64 root, const QString& program) {
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != program)
            continue;
        for (qint64 up = parentOf(pid); up > 1; up = parentOf(up))
            if (up == root) {
                found.append(pid);
                break;
            }
    }
    return found;
}

// The one SFTP server process `sshd` runs (see withServer(kSftpServer)) once there is exactly
// one; 0 when there was none, or more than one, until `timeoutMs` passed.
inline qint64 waitForSftpServerProcess(const SshdFixture& sshd, int timeoutMs) {
    qint64 pid = 0;
    const bool found = QTest::qWaitFor(
        [&] {
            const QList<qint64> pids = descendantsRunning(sshd.processId(), kSftpServer);
            pid = pids.size() == 1 ? pids.front() : 0;
            return pid != 0;
        },
        timeoutMs);
    return found ? pid : 0;
}

} // namespace corvane::test
