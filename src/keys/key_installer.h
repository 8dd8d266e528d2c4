#pragma once
// Installing a public key on a server: its line goes to ~/.ssh/authorized_keys there,
// through the SFTP client of a connection that is already logged in (never through a shell
// command line).
//
// ~/.ssh is created (0700) when missing; so is authorized_keys (0600). A key whose type and
// base64 are already on a line of the file (whatever that line's comment or options) is not
// added again. Otherwise the file is read whole, the line appended, and the result uploaded
// to a temporary file next to it that is renamed over it (SftpClient::upload): the file on
// the server is never left half-written by a dropped connection, keeps its permission bits,
// and a link is followed to the file it names. A change made by someone else between the
// read and the rename is lost; the window is one round trip.
#include "platform/user_error.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

namespace corvane {

class SftpClient;

enum class KeyInstallResult { added, alreadyInstalled };

// Where the key goes, relative to the login folder.
inline constexpr const char* kAuthorizedKeysFolder = ".ssh";
inline constexpr const char* kAuthorizedKeysPath = ".ssh/authorized_keys";

// Whether a line of `authorizedKeys` holds the key of `publicKeyLine` ("type base64 [comment]").
bool authorizedKeysContain(const QByteArray& authorizedKeys, const QString& publicKeyLine);
// `authorizedKeys` with `publicKeyLine` appended on a line of its own.
QByteArray withAuthorizedKey(const QByteArray& authorizedKeys, const QString& publicKeyLine);

// Installs `publicKeyLine` over `sftp` (which must stay alive until the future finishes).
// Fails with a UserError whose text names the step and carries the server's own words.
QFuture<KeyInstallResult> installPublicKey(SftpClient& sftp, const QString& publicKeyLine);

// "Installed on web-1: added to ~/.ssh/authorized_keys." / "Already installed on web-1."
QString keyInstallMessage(KeyInstallResult result, const QString& hostName);

} // namespace corvane
