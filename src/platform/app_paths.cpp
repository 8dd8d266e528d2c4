#include "platform/app_paths.h"

#include <QDir>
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

} // namespace corvane
