#include "services/private_file.h"

#include "platform/app_paths.h"
#include "services/storage_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace corvane {

void writePrivateFile(const QString& path, const QByteArray& bytes, std::optional<PrivateFileStep> failing) {
    const QFileInfo info(path);
    if (!makePrivateFolder(info.absolutePath()))
        throw StorageError(QStringLiteral("Could not create the folder %1").arg(info.absolutePath()));
    // QSaveFile writes a temporary file next to the target, flushes it to disk and renames
    // it over the target on commit; on any failure the previous file stays whole. Unbuffered,
    // because a buffered QSaveFile commits a short write (disk full, size limit) as success.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw StorageError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    // The temporary file would take over the old file's mode; a file that was created
    // readable by others becomes owner-only with this save.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw StorageError(QStringLiteral("Could not write %1: %2").arg(path, reason));
    }
    // A failing write step stops half-way, as a full disk does.
    const qint64 length = failing == PrivateFileStep::write ? bytes.size() / 2 : bytes.size();
    if (file.write(bytes.constData(), length) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw StorageError(QStringLiteral("Could not write %1: %2").arg(path, reason));
    }
    if (failing == PrivateFileStep::rename)
        file.cancelWriting(); // commit() then fails and removes the temporary, as when the rename fails
    if (!file.commit())
        throw StorageError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

void keepDamagedCopy(const QString& path, const QString& stem) {
    const QFileInfo info(path);
    if (!info.exists())
        return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const QString target = info.dir().filePath(QStringLiteral("%1.damaged-%2.json").arg(stem, stamp));
    if (!QFile::copy(path, target))
        throw StorageError(QStringLiteral("Could not keep a copy of the damaged file at %1").arg(target));
    // The copy holds what the file holds: owner only, whatever mode the original had.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace corvane
