#pragma once
// Recorded server host keys.
//
// Corvane records keys in <app-support>/corvane/known_hosts, in OpenSSH's known_hosts
// format ("[host]:port" for ports other than 22). Keys in the user's own ~/.ssh/known_hosts
// count as recorded too; that file is only read, never written. A key marked `@revoked` in
// either file is refused. Reading the files is known_hosts_file's job.
#include <QString>

struct ssh_session_struct;
struct ssh_key_struct;

namespace corvane {

// What the user is shown about a server's host key.
struct HostKeyInfo {
    QString host;
    int port = 22;
    QString algorithm;   // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    QString keyType;     // as `ssh-keygen -l` prints it: "ED25519", "RSA", "ECDSA", "DSA"
    int bits = 0;        // key size as `ssh-keygen -l` prints it (0 when unknown)
    QString fingerprint; // "SHA256:" + unpadded base64 of the SHA-256 of the key blob
    QByteArray blob;     // the key in SSH wire format (what a known_hosts line holds in base64)
};

enum class HostKeyStatus {
    recorded, // the offered key matches a recorded one
    unknown,  // nothing recorded for this host and port
    changed,  // a different key is recorded for this host and port
    revoked,  // a line of one of the files marks the offered key as revoked
};

struct HostKeyCheck {
    HostKeyStatus status = HostKeyStatus::unknown;
    QString file; // the file that marks the key as revoked
};

// <app-support>/corvane/known_hosts
QString corvaneKnownHostsPath();
// ~/.ssh/known_hosts of the current user (HOME)
QString userKnownHostsPath();

// Describes a public key; host and port are copied into the result.
HostKeyInfo describeHostKey(ssh_key_struct* key, const QString& host, int port);

// Describes a public key given as its blob; `algorithm` empty when the blob is no key.
HostKeyInfo describePublicKeyBlob(const QByteArray& blob, const QString& host, int port);

// Points a libssh session at the two files (so key-exchange prefers recorded key types).
// `ownPath` is written on trust; `userPath` is read only.
void configureKnownHosts(ssh_session_struct* session, const QString& ownPath, const QString& userPath);

// Compares the key a server offered for `host` and `port` with the keys recorded in the two
// files (a missing file records nothing). Throws SshError when a file exists but cannot be
// read.
HostKeyCheck checkServerHostKey(ssh_key_struct* key, const QString& host, int port, const QString& ownPath,
                                const QString& userPath);

// Appends the server's key to `ownPath` (creating the folder). Throws SshError.
void recordServerHostKey(ssh_session_struct* session, const QString& ownPath);

// The error of a connection refused because the host key changed.
QString changedHostKeyMessage(const HostKeyInfo& info);
// The error of a connection refused because `file` marks the offered key as revoked.
QString revokedHostKeyMessage(const HostKeyInfo& info, const QString& file);
// The error of a connection whose first-contact key the user did not trust.
QString untrustedHostKeyMessage(const HostKeyInfo& info);

} // namespace corvane
