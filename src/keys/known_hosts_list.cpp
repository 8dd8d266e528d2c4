/*
 * Lists the trusted host keys from two known_hosts files, the program's own first and then the
 * user's, and edits only the program's own file. Each edit reads that file as lines, changes them,
 * writes it back with writePrivateFile and reloads, so m_rows reflects the last write. Rows
 * remember their file, line number, host field and key blob, and remove uses these to check that
 * the line is still the one shown.
 */
#include "keys/known_hosts_list.h"

#include "keys/key_store.h"
#include "services/private_file.h"
#include "services/storage_error.h"
#include "ssh/known_hosts.h"
#include "ssh/known_hosts_file.h"

#include <QFile>

namespace corvane {

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<KnownHostRow> readRows(const QString& path, bool userFile) {
    QList<KnownHostRow> rows;
    for (const KnownHostsEntry& entry : parseKnownHosts(readAll(path)).entries) {
        if (entry.marker != KnownHostsEntry::Marker::none)
            continue; // revocations and authorities are not trusted keys
        KnownHostRow row;
        row.hostField = QString::fromUtf8(entry.hostPatterns);
        // Hashed names start with '|' and cannot be split into host and port.
        row.hashed = entry.hostPatterns.startsWith('|');
        if (!row.hashed) {
            row.host = row.hostField;
            // "[host]:port" names a port other than 22
            if (row.hostField.startsWith(QLatin1Char('[')) && !row.hostField.contains(QLatin1Char(','))) {
                const qsizetype close = row.hostField.indexOf(QLatin1String("]:"));
                bool ok = false;
                const int port = close > 0 ? row.hostField.mid(close + 2).toInt(&ok) : 0;
                // When the port does not parse, the host stays the whole field and the port keeps
                // the value the row started with.
                if (ok) {
                    row.host = row.hostField.mid(1, close - 1);
                    row.port = port;
                }
            }
        }
        const HostKeyInfo info = describePublicKeyBlob(entry.keyBlob, row.host, row.port);
        // Falls back to the type written in the file when the blob cannot be described.
        row.keyType = info.keyType.isEmpty() ? QString::fromLatin1(entry.keyType) : info.keyType;
        row.algorithm = QString::fromLatin1(entry.keyType);
        row.fingerprint = info.fingerprint;
        row.keyBlob = entry.keyBlob;
        row.file = path;
        row.lineNumber = entry.lineNumber;
        row.inUserFile = userFile;
        rows.append(row);
    }
    return rows;
}

// The lines of `text`, the last one without its newline when the file lacks it.
QList<QByteArray> linesOf(const QByteArray& text) {
    // "a\nb\n" and "a\nb" both give ["a", "b"], and empty text gives no lines.
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Every line gets a newline, so the written file always ends with one.
QByteArray joinLines(const QList<QByteArray>& lines) {
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + '\n';
    return text;
}

} // namespace

KnownHostsList::KnownHostsList(QString ownPath, QString userPath)
    : m_ownPath(std::move(ownPath)), m_userPath(std::move(userPath)) {
    // The rows are read at construction, so the list is usable at once.
    reload();
}

void KnownHostsList::reload() {
    m_rows = readRows(m_ownPath, false) + readRows(m_userPath, true);
}

void KnownHostsList::remove(const KnownHostRow& row) {
    // Rows of the user's file, or of any other path, are refused, and the message names the line
    // to edit by hand.
    if (row.inUserFile || row.file != m_ownPath)
        throw KeyError(
            QStringLiteral("%1 is only read, never changed: edit line %2 there to remove the entry")
                .arg(row.file)
                .arg(row.lineNumber));
    QList<QByteArray> lines = linesOf(readAll(m_ownPath));
    // lineNumber counts from 1.
    const qsizetype index = row.lineNumber - 1;
    const KnownHostsFile line =
        parseKnownHosts(index >= 0 && index < lines.size() ? lines[index] : QByteArray());
    // The line must still hold exactly this entry, with the same host field and key blob. If the
    // file has changed since the list was read, the list is reloaded and nothing is written.
    if (line.entries.size() != 1 || line.entries.front().hostPatterns != row.hostField.toUtf8() ||
        line.entries.front().keyBlob != row.keyBlob) {
        reload();
        throw KeyError(QStringLiteral("The known hosts file changed meanwhile: look at the list again"));
    }
    lines.removeAt(index);
    writePrivateFile(m_ownPath, joinLines(lines));
    reload();
}

void KnownHostsList::replaceHostKey(const QString& host, int port, const QByteArray& keyBlob) {
    // A blob whose type cannot be read stops the call before any line is touched.
    const QByteArray type = publicKeyBlobType(keyBlob);
    if (type.isEmpty())
        throw KeyError(QStringLiteral("The offered host key cannot be read"));
    QList<QByteArray> kept;
    for (const QByteArray& line : linesOf(readAll(m_ownPath))) {
        const KnownHostsFile parsed = parseKnownHosts(line);
        // A line of patterns may name other hosts too: it stays, and the new line records
        // the key for this host beside it.
        const QByteArray& patterns =
            parsed.entries.isEmpty() ? QByteArray() : parsed.entries.front().hostPatterns;
        const bool singleName = !patterns.contains(',') && !patterns.contains('*') && !patterns.contains('?');
        // A line is dropped only when it holds one unmarked entry naming just this host and port.
        // Revocation and authority lines, wildcard lines, multi-name lines and comments all stay.
        const bool replaced = parsed.entries.size() == 1 &&
                              parsed.entries.front().marker == KnownHostsEntry::Marker::none && singleName &&
                              knownHostsEntryMatches(parsed.entries.front(), host, port);
        if (!replaced)
            kept.append(line);
    }
    // The new line goes at the end, with the name from knownHostsName and the blob in base64.
    kept.append(knownHostsName(host, port) + ' ' + type + ' ' + keyBlob.toBase64());
    writePrivateFile(m_ownPath, joinLines(kept));
    reload();
}

QList<KnownHostRow> KnownHostsList::rowsFor(const QString& host, int port) const {
    QList<KnownHostRow> found;
    for (const KnownHostRow& row : m_rows) {
        // A temporary entry with only the patterns set lets the same matcher run over the rows of
        // both files.
        KnownHostsEntry entry;
        entry.hostPatterns = row.hostField.toUtf8();
        if (knownHostsEntryMatches(entry, host, port))
            found.append(row);
    }
    return found;
}

} // namespace corvane
