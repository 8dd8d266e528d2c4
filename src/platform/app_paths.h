#pragma once
#include <QString>

namespace corvane {

// The per-user application-support folder the operating system provides
// (QStandardPaths::AppDataLocation).
QString appSupportDir();
// <app-support>/corvane: the folder of every file the program stores itself.
QString corvaneDataDir();
// <app-support>/corvane/hosts.json
QString hostsFilePath();

} // namespace corvane
