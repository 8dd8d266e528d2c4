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

// <app-support>/corvane/keys: the key pairs the program keeps (private files 0600).
QString corvaneKeysDir();
// The id of a key kept in the keys folder when `path` is one of its private key files (the
// file is named by the id), else empty.
QString managedKeyIdOfPath(const QString& path);

// Makes sure the folder at `path` exists; a folder this creates is readable by its owner
// only (0700), its missing parents get the usual mode. An existing folder is left as it is.
// False when it could not be created.
bool makePrivateFolder(const QString& path);

} // namespace corvane
