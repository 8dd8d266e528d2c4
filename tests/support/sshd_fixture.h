#pragma once
// A real OpenSSH server for tests: `sshd -D -e -f <config>` on 127.0.0.1 on a free port,
// with a throwaway host key and its own authorized_keys, logging in the current user
// (root in CI, which needs /run/sshd and PermitRootLogin yes; both are arranged).
// The server and every helper process are stopped by the destructor.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QProcess;

namespace corvane::test {

struct SshdOptions {
    // AcceptEnv patterns; empty = no AcceptEnv line, so every environment request is refused.
    QStringList acceptEnv = {QStringLiteral("*")};
    bool allowAgentForwarding = true;
    bool permitTty = true;
    bool allowTcpForwarding = true; // "AllowTcpForwarding no" refuses local, remote and SOCKS forwards
    bool sftpSubsystem = true;      // "Subsystem sftp internal-sftp"
    // Another command for the subsystem (e.g. "/usr/lib/openssh/sftp-server", a process of
    // its own that a test can stop or kill); empty = internal-sftp.
    QString sftpServerCommand;
    QString logLevel = QStringLiteral("VERBOSE"); // DEBUG1 shows global requests (keep-alives)
    QStringList extraConfig; // more sshd_config lines (sshd keeps the first value of a keyword)
    // true: sessions get the account's HOME, so login shells run its start-up files
    // (~/.profile, ~/.bashrc), as the tests' shells always have. false (the benchmarks):
    // HOME=sessionHome(), an empty folder, so only the system's start-up files run; the
    // account's version managers cost a second or more per login on a busy machine, which
    // would be timed as the client's. The shell and SFTP start in the account's home folder
    // either way, and sshd reads its ~/.ssh there.
    bool accountStartupFiles = true;
};

// Runs ssh-keygen with `arguments`; returns its standard output, or throws std::runtime_error.
QString runSshKeygen(const QStringList& arguments);
// A new key pair at `path` (and path + ".pub"): `type` is "ed25519", "rsa" or "ecdsa";
// `pemFormat` writes PKCS #1 RSA / SEC 1 EC instead of the OpenSSH format.
void generateKeyPair(const QString& path, const QString& type, const QString& passphrase = {},
                     bool pemFormat = false);
// A new key pair at `path` (PKCS #8, made by `openssl genpkey`; encrypted with `openssl pkcs8`
// when a passphrase is given) and path + ".pub": `type` is "ed25519", "rsa" or "ecdsa".
void generatePkcs8KeyPair(const QString& path, const QString& type, const QString& passphrase = {});
// The SHA256 fingerprint of a public or private key file, as `ssh-keygen -lf` prints it.
QString keyFingerprint(const QString& path);
// The login name of the user running the tests.
QString currentUserName();

class SshdFixture {
public:
    explicit SshdFixture(SshdOptions options = {});
    ~SshdFixture();
    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    // Writes the config and starts sshd, waiting until it accepts connections. Returns false
    // (with errorString()) when it could not start.
    bool start();
    void stop();
    // Stops and starts again on the same port (with the current options and host key).
    bool restart();
    bool isRunning() const;
    // The process id of the listening sshd (0 when it does not run); the processes of its
    // sessions are its descendants.
    qint64 processId() const;

    // Replaces the host key by a new one of `type` (takes effect at the next start/restart).
    void replaceHostKey(const QString& type = QStringLiteral("ed25519"));
    // Adds a line ("ssh-ed25519 AAAA...") to authorized_keys.
    void authorize(const QString& publicKeyLine);
    // Adds the contents of a .pub file to authorized_keys.
    void authorizeKeyFile(const QString& publicKeyPath);

    SshdOptions& options() { return m_options; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }
    QString user() const { return currentUserName(); }
    // A scratch folder owned by the fixture (keys, config, log).
    QString dir() const { return m_dir.path(); }
    QString hostKeyPath() const { return m_dir.path() + QStringLiteral("/host_key"); }
    // The sessions' HOME unless SshdOptions::accountStartupFiles is set.
    QString sessionHome() const { return m_dir.path() + QStringLiteral("/home"); }
    QString hostKeyFingerprint() const { return keyFingerprint(hostKeyPath()); }
    // The known_hosts line of the current host key ("[127.0.0.1]:PORT ssh-ed25519 AAAA...").
    QString knownHostsLine() const;
    QString log() const;
    QString errorString() const { return m_error; }

private:
    void writeConfig() const;

    SshdOptions m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_error;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freeLocalPort();
// True once something accepts TCP connections on 127.0.0.1:port.
bool portAcceptsConnections(int port);

} // namespace corvane::test
