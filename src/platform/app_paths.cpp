#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace corvane {

QString appSupportDir() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString corvaneDataDir() {
    return QDir(appSupportDir()).filePath(QStringLiteral("corvane"));
}

QString hostsFilePath() {
    return QDir(corvaneDataDir()).filePath(QStringLiteral("hosts.json"));
}

QString corvaneKeysDir() {
    return QDir(corvaneDataDir()).filePath(QStringLiteral("keys"));
}

QString managedKeyIdOfPath(const QString& path) {
    if (path.isEmpty())
        return {};
    const QFileInfo info(QDir::cleanPath(path));
    if (QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(corvaneKeysDir()))
        return {};
    const QString name = info.fileName();
    // Key files are named by a UUID; the index and public key files are not keys.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return uuid.match(name).hasMatch() ? name : QString();
}

bool makePrivateFolder(const QString& path) {
    const QString folder = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(folder).isDir())
        return true;
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent))
        return false;
    // Created with its final mode, so it is never readable by others, not even briefly.
    return QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) ||
           QFileInfo(folder).isDir();
}

} // namespace corvane
