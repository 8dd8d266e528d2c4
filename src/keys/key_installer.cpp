/*
 * Installs a public key into authorized_keys over SFTP as a chain of asynchronous steps held by
 * one shared Install object. The steps are: stat the folder, create it when it is missing,
 * otherwise download the file into a temporary folder, then append the key and upload the result.
 * Each continuation keeps the object alive through a shared pointer and either hands on to the
 * next step or calls fail() or succeed(), which finish the promise. The free helpers do the text
 * work: a key counts as present when its type and base64 stand side by side on any line that is
 * not a comment.
 */
#include "keys/key_installer.h"

#include "keys/key_store.h"
#include "ssh/sftp_client.h"

#include <QFile>
#include <QPromise>
#include <QTemporaryDir>

#include <memory>

namespace corvane {

namespace {

const QString kFolderShown = QStringLiteral("~/.ssh");
const QString kFileShown = QStringLiteral("~/.ssh/authorized_keys");

// "type base64" of a public key line, split; empty when the line holds no key.
QList<QByteArray> keyFields(const QString& publicKeyLine) {
    // simplified() collapses runs of whitespace, so the line splits on single spaces; "ssh-ed25519
    // AAAA  me" gives three fields, and the first two are kept.
    const QList<QByteArray> fields = publicKeyLine.trimmed().toUtf8().simplified().split(' ');
    return fields.size() >= 2 ? fields.mid(0, 2) : QList<QByteArray>();
}

// One install: the steps below run one after the other on the UI thread.
struct Install : std::enable_shared_from_this<Install> {
    SftpClient& sftp;
    QString line;
    QPromise<KeyInstallResult> promise;
    // Removed together with both copies when the Install object is destroyed, that is, once the
    // last continuation holding it has ended.
    QTemporaryDir local; // the copy read from the server and the one written back

    Install(SftpClient& client, QString publicKeyLine) : sftp(client), line(std::move(publicKeyLine)) {}

    void fail(const QString& step, const std::exception& error) {
        // A UserError carries a message meant for the user; any other exception falls back to
        // what().
        const auto* user = dynamic_cast<const UserError*>(&error);
        const QString why = user ? user->message() : QString::fromUtf8(error.what());
        promise.setException(std::make_exception_ptr(KeyError(step + QStringLiteral(": ") + why)));
        promise.finish();
    }
    void succeed(KeyInstallResult result) {
        promise.addResult(result);
        promise.finish();
    }

    void start() {
        promise.start();
        if (keyFields(line).isEmpty()) {
            fail(QStringLiteral("Cannot install the key"),
                 KeyError(QStringLiteral("it has no public key line")));
            return;
        }
        if (!local.isValid()) {
            fail(QStringLiteral("Cannot install the key"), KeyError(local.errorString()));
            return;
        }
        // The continuations capture this pointer, so the Install stays alive after
        // installPublicKey drops its own pointer, until the last step ends.
        auto self = shared_from_this();
        sftp.stat(QString::fromLatin1(kAuthorizedKeysFolder))
            .then(&sftp,
                  [self](const SftpAttributes& attrs) {
                      if (!attrs.isDirectory())
                          self->fail(QStringLiteral("Cannot use %1").arg(kFolderShown),
                                     KeyError(QStringLiteral("it is not a folder")));
                      else
                          self->readFile();
                  })
            .onFailed(&sftp,
                      [self](const SftpError& error) {
                          // Only a missing folder leads to creating it; any other stat failure
                          // ends the install.
                          if (error.status() == sftp::fxNoSuchFile)
                              self->createFolder();
                          else
                              self->fail(QStringLiteral("Cannot open %1").arg(kFolderShown), error);
                      })
            .onFailed(&sftp, [self](const std::exception& error) {
                // Failures that are not an SftpError land here, after the handler above has had
                // its turn.
                self->fail(QStringLiteral("Cannot open %1").arg(kFolderShown), error);
            });
    }

    // A new folder gets 0700 before anything is written into it.
    void createFolder() {
        auto self = shared_from_this();
        const QString folder = QString::fromLatin1(kAuthorizedKeysFolder);
        sftp.mkdir(folder)
            .then(&sftp,
                  [self, folder] {
                      // setAttributes returns a future, which unwrap() flattens so that writeFile
                      // waits for it; a fresh folder holds no file, so writing starts from empty
                      // contents.
                      SftpAttributes mode;
                      mode.permissions = 0700;
                      return self->sftp.setAttributes(folder, mode);
                  })
            .unwrap()
            .then(&sftp, [self] { self->writeFile({}); })
            .onFailed(&sftp, [self](const std::exception& error) {
                self->fail(QStringLiteral("Cannot create %1").arg(kFolderShown), error);
            });
    }

    void readFile() {
        auto self = shared_from_this();
        // The server's file is downloaded to this copy and then read back whole.
        const QString copy = local.filePath(QStringLiteral("authorized_keys"));
        sftp.download(QString::fromLatin1(kAuthorizedKeysPath), copy)
            .then(&sftp,
                  [self, copy](qint64) {
                      QFile file(copy);
                      if (!file.open(QIODevice::ReadOnly)) {
                          self->fail(QStringLiteral("Cannot read %1").arg(kFileShown),
                                     KeyError(file.errorString()));
                          return;
                      }
                      self->writeFile(file.readAll());
                  })
            .onFailed(&sftp,
                      [self](const SftpError& error) {
                          // A missing authorized_keys is treated as empty, so the key becomes its
                          // first line.
                          if (error.status() == sftp::fxNoSuchFile)
                              self->writeFile({});
                          else
                              self->fail(QStringLiteral("Cannot read %1").arg(kFileShown), error);
                      })
            .onFailed(&sftp, [self](const std::exception& error) {
                self->fail(QStringLiteral("Cannot read %1").arg(kFileShown), error);
            });
    }

    void writeFile(const QByteArray& current) {
        // Checked before anything is written, so a key that is already present costs no upload.
        if (authorizedKeysContain(current, line)) {
            succeed(KeyInstallResult::alreadyInstalled);
            return;
        }
        // The new contents go to a second file in the temporary folder, and the downloaded copy is
        // left as it was.
        const QString copy = local.filePath(QStringLiteral("authorized_keys.new"));
        QFile file(copy);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(withAuthorizedKey(current, line)) < 0 || !file.flush()) {
            fail(QStringLiteral("Cannot write %1").arg(kFileShown), KeyError(file.errorString()));
            return;
        }
        file.close();
        SftpUploadOptions options;
        // Used as the mode when the upload creates the file.
        options.newFilePermissions = 0600;
        auto self = shared_from_this();
        sftp.upload(copy, QString::fromLatin1(kAuthorizedKeysPath), {}, options)
            .then(&sftp, [self](qint64) { self->succeed(KeyInstallResult::added); })
            .onFailed(&sftp, [self](const std::exception& error) {
                self->fail(QStringLiteral("Cannot write %1").arg(kFileShown), error);
            });
    }
};

} // namespace

bool authorizedKeysContain(const QByteArray& authorizedKeys, const QString& publicKeyLine) {
    const QList<QByteArray> key = keyFields(publicKeyLine);
    if (key.isEmpty())
        return false;
    for (const QByteArray& raw : authorizedKeys.split('\n')) {
        // simplified() also strips a trailing '\r', so lines ending in CRLF compare the same way
        // as lines ending in LF.
        const QByteArray line = raw.simplified();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Options may come before the key: look for its type followed by its base64.
        const QList<QByteArray> fields = line.split(' ');
        // Every adjacent pair is compared, so "restrict ssh-ed25519 AAAA me" matches through
        // fields 1 and 2; the condition i + 1 < size keeps fields[i + 1] in range.
        for (qsizetype i = 0; i + 1 < fields.size(); ++i) {
            if (fields[i] == key[0] && fields[i + 1] == key[1])
                return true;
        }
    }
    return false;
}

QByteArray withAuthorizedKey(const QByteArray& authorizedKeys, const QString& publicKeyLine) {
    QByteArray text = authorizedKeys;
    // The missing final newline is added first, so the key never joins the last existing line;
    // empty input gives just the key line.
    if (!text.isEmpty() && !text.endsWith('\n'))
        text += '\n';
    return text + publicKeyLine.trimmed().toUtf8() + '\n';
}

QFuture<KeyInstallResult> installPublicKey(SftpClient& sftp, const QString& publicKeyLine) {
    auto install = std::make_shared<Install>(sftp, publicKeyLine);
    // The future is taken before start(), because start() may fail and finish the promise at once,
    // for example for a line with fewer than two fields.
    QFuture<KeyInstallResult> future = install->promise.future();
    install->start();
    return future;
}

QString keyInstallMessage(KeyInstallResult result, const QString& hostName) {
    // Only the added result names the file; alreadyInstalled gives the shorter text.
    return result == KeyInstallResult::added
               ? QStringLiteral("Installed on %1: added to %2.").arg(hostName, kFileShown)
               : QStringLiteral("Already installed on %1.").arg(hostName);
}

} // namespace corvane
