/*
 * Parses known_hosts text into entries and tells whether a host and port have the offered key
 * recorded, changed or revoked. parseKnownHosts keeps only lines whose base64 key decodes to a
 * blob naming the type written beside it. lookUpHostKey walks those entries in file order. It
 * tests each line's plain pattern list or hashed name with knownHostsEntryMatches, against the
 * lower-cased name that knownHostsName builds.
 */
#include "ssh/known_hosts_file.h"

#include "ssh/host_patterns.h"

#include <QMessageAuthenticationCode>

namespace corvane {

namespace {

QList<QByteArray> splitFields(const QByteArray& line) {
    QList<QByteArray> fields;
    // simplified() turns tabs and runs of whitespace into single spaces, so fields may be
    // separated by any whitespace.
    for (const QByteArray& field : line.simplified().split(' ')) {
        if (!field.isEmpty())
            fields.append(field);
    }
    return fields;
}

bool hashedNameMatches(const QByteArray& field, const QByteArray& name) {
    // |1|base64(salt)|base64(HMAC-SHA1(salt, name))
    const QList<QByteArray> parts = field.split('|');
    // Only the `|1|` form is understood, and an empty salt never matches.
    if (parts.size() != 4 || parts[1] != "1")
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2]);
    const QByteArray hash = QByteArray::fromBase64(parts[3]);
    return !salt.isEmpty() && QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1) == hash;
}

} // namespace

QByteArray publicKeyBlobType(const QByteArray& blob) {
    if (blob.size() < 4)
        return {};
    const auto* p = reinterpret_cast<const uchar*>(blob.constData());
    const quint32 length =
        (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    // The length must fit inside the blob: 00 00 00 0B followed by the 11 bytes of ssh-ed25519
    // gives that name, and a zero length gives empty.
    if (length == 0 || length > quint32(blob.size() - 4))
        return {};
    return blob.mid(4, qsizetype(length));
}

KnownHostsFile parseKnownHosts(const QByteArray& text) {
    KnownHostsFile file;
    // Counts every line, blank and comment lines included, so numbers match the file as an editor
    // shows it.
    int lineNumber = 0;
    for (const QByteArray& raw : text.split('\n')) {
        ++lineNumber;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QList<QByteArray> fields = splitFields(line);
        KnownHostsEntry entry;
        entry.lineNumber = lineNumber;
        // A trimmed non-empty line always has at least one field; an unknown marker skips the
        // whole line.
        if (fields.front().startsWith('@')) {
            const QByteArray marker = fields.takeFirst();
            if (marker == "@revoked") {
                entry.marker = KnownHostsEntry::Marker::revoked;
            } else if (marker == "@cert-authority") {
                entry.marker = KnownHostsEntry::Marker::certAuthority;
            } else {
                ++file.skippedLines;
                continue;
            }
        }
        if (fields.size() < 3) {
            ++file.skippedLines;
            continue;
        }
        entry.hostPatterns = fields[0];
        entry.keyType = fields[1];
        const auto decoded =
            QByteArray::fromBase64Encoding(fields[2], QByteArray::AbortOnBase64DecodingErrors);
        // Decoding stops at any base64 error, and the blob's own type must equal the written one;
        // any comment field after the key is not read.
        if (!decoded || publicKeyBlobType(*decoded) != entry.keyType) {
            ++file.skippedLines;
            continue;
        }
        entry.keyBlob = *decoded;
        file.entries.append(entry);
    }
    return file;
}

QByteArray knownHostsName(const QString& host, int port) {
    const QByteArray name = host.toLower().toUtf8();
    if (port == 22)
        return name;
    // For example, host Server at port 2222 gives [server]:2222.
    return '[' + name + "]:" + QByteArray::number(port);
}

bool knownHostsEntryMatches(const KnownHostsEntry& entry, const QString& host, int port) {
    const QByteArray name = knownHostsName(host, port);
    // A hashed entry is compared with the full name, brackets and port included, so it matches
    // only the port it was recorded for.
    if (entry.hostPatterns.startsWith('|'))
        return hashedNameMatches(entry.hostPatterns, name);
    return hostPatternListMatches(entry.hostPatterns.toLower().split(','), name);
}

KnownHostMatch lookUpHostKey(const KnownHostsFile& file, const QString& host, int port,
                             const QByteArray& keyBlob) {
    KnownHostMatch result = KnownHostMatch::none;
    for (const KnownHostsEntry& entry : file.entries) {
        if (entry.marker == KnownHostsEntry::Marker::certAuthority ||
            !knownHostsEntryMatches(entry, host, port))
            continue;
        const bool sameKey = entry.keyBlob == keyBlob;
        // A revoked line matters only for its own key; a different key on a revoked line neither
        // records nor changes anything.
        if (entry.marker == KnownHostsEntry::Marker::revoked) {
            if (sameKey)
                return KnownHostMatch::revoked;
            continue;
        }
        // A matching line sets recorded even after a changed line, and a later mismatch never
        // undoes recorded.
        if (sameKey)
            result = KnownHostMatch::recorded;
        else if (result == KnownHostMatch::none)
            result = KnownHostMatch::changed;
    }
    return result;
}

} // namespace corvane
