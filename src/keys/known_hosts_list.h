#pragma once
// The host keys the user trusts, as the Keys page lists them: the entries of the program's
// own known_hosts file, which it may change, and those of ~/.ssh/known_hosts, which it only
// reads. Changes replace the program's file atomically and keep every other line as it was.
#include <QList>
#include <QString>

namespace corvane {

struct KnownHostRow {
    QString hostField; // the host field as written ("[host]:port", patterns or a hashed name)
    QString host;      // the host name; empty for a hashed name
    int port = 22;
    bool hashed = false; // the name is stored as a hash and cannot be shown
    QString keyType;     // "ED25519", "RSA", "ECDSA", ...
    QString algorithm;   // "ssh-ed25519", ...
    QString fingerprint; // "SHA256:..."
    QByteArray keyBlob;
    QString file;            // the file that holds the line
    int lineNumber = 0;      // 1-based
    bool inUserFile = false; // from ~/.ssh/known_hosts: read-only
};

class KnownHostsList {
public:
    KnownHostsList(QString ownPath, QString userPath);

    // Reads both files again (a missing or unreadable file lists nothing).
    void reload();
    const QList<KnownHostRow>& rows() const { return m_rows; }
    const QString& ownPath() const { return m_ownPath; }
    const QString& userPath() const { return m_userPath; }

    // Deletes the row's line from the program's own file. Throws StorageError, or KeyError
    // for a row of ~/.ssh/known_hosts or a line that changed since it was read.
    void remove(const KnownHostRow& row);

    // Records `keyBlob` as the one key of `host` and `port` in the program's own file: the
    // lines recording other keys for them there are dropped, the new line appended.
    void replaceHostKey(const QString& host, int port, const QByteArray& keyBlob);

    // The rows recording a key for `host` and `port` (both files, own file first).
    QList<KnownHostRow> rowsFor(const QString& host, int port) const;

private:
    QString m_ownPath;
    QString m_userPath;
    QList<KnownHostRow> m_rows;
};

} // namespace corvane
