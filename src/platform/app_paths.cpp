#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>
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
