#pragma once
// A file that cannot be deleted, for tests of failing deletes, also when the tests run as
// root (whom permission bits do not stop): root gets the immutable attribute (chattr +i),
// others a read-only folder around the file. Undone when the object goes.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane::test {

class UndeletableFile {
public:
    // Makes the existing file `path` undeletable; ok() tells whether that worked.
    explicit UndeletableFile(QString path) : m_path(std::move(path)) {
        if (::geteuid() == 0) {
            m_immutable = chattr(QStringLiteral("+i"));
            m_ok = m_immutable;
        } else {
            m_folder = QFileInfo(m_path).absolutePath();
            m_ok = ::chmod(QFile::encodeName(m_folder).constData(), 0555) == 0;
        }
    }
    ~UndeletableFile() {
        if (m_immutable)
            chattr(QStringLiteral("-i"));
        if (!m_folder.isEmpty())
            ::chmod(QFile::encodeName(m_folder).constData(), 0755);
    }
    UndeletableFile(const UndeletableFile&) = delete;
    UndeletableFile& operator=(const UndeletableFile&) = delete;

    bool ok() const { return m_ok; }

private:
    bool chattr(const QString& flag) const {
        QProcess process;
        process.start(QStringLiteral("chattr"), {flag, m_path});
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QString m_path;
    QString m_folder;
    bool m_immutable = false;
    bool m_ok = false;
};

} // namespace corvane::test
