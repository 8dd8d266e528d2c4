#pragma once
// Reading known_hosts files (OpenSSH's format) and looking a server's key up in them.
//
// A line is `[marker] hostpatterns keytype base64-key [comment]`. Host patterns are a comma
// separated list with `*` and `?` wildcards and `!` negation, or one hashed name
// (`|1|salt|hash`, HMAC-SHA1 of the name); ports other than 22 are written `[host]:port`.
// A line that cannot be read (no key, bad base64, a key whose blob names another type) is
// skipped and the following lines still count, so one damaged line never hides a changed
// key. `@revoked` lines refuse their key; `@cert-authority` lines are read and not used
// (host certificates are not checked).
#include <QByteArray>
#include <QList>
#include <QString>

namespace corvane {

struct KnownHostsEntry {
    enum class Marker { none, revoked, certAuthority };
    Marker marker = Marker::none;
    QByteArray hostPatterns; // as written: a pattern list or one hashed name
    QByteArray keyType;      // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    QByteArray keyBlob;      // the decoded public key
    int lineNumber = 0;      // 1-based, for messages
};

struct KnownHostsFile {
    QList<KnownHostsEntry> entries;
    int skippedLines = 0; // lines that could not be read
};

KnownHostsFile parseKnownHosts(const QByteArray& text);

// The first string of an SSH public-key blob: its type name. Empty when the blob is too short.
QByteArray publicKeyBlobType(const QByteArray& blob);

// The name a host and port are recorded under: "host" for port 22, else "[host]:port".
QByteArray knownHostsName(const QString& host, int port);

// Whether the line's host field names `host` at `port`.
bool knownHostsEntryMatches(const KnownHostsEntry& entry, const QString& host, int port);

enum class KnownHostMatch {
    none,     // nothing recorded for this host and port
    recorded, // the key is recorded for this host and port
    changed,  // only other keys are recorded for this host and port
    revoked,  // a line marks the key as revoked
};

// Looks the key up in one file's entries; `revoked` wins over everything, `recorded` over
// `changed`.
KnownHostMatch lookUpHostKey(const KnownHostsFile& file, const QString& host, int port,
                             const QByteArray& keyBlob);

} // namespace corvane
