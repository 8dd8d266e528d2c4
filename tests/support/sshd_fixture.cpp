/*
 * Provides helpers for tests that need real OpenSSH tools, and the SshdFixture that runs a private
 * sshd. The free functions run ssh-keygen and openssl to make key pairs and read fingerprints, and
 * they probe loopback ports. SshdFixture keeps a host key, authorized_keys, sshd_config and
 * sshd.log in its temporary folder. start() writes the config from the options, launches
 * /usr/sbin/sshd in the foreground with stderr appended to the log, and waits until the port
 * accepts connections. stop() terminates the process, or kills it, then waits for the port to
 * close; start() calls stop() first, so restart() is just start().
 */
#include "support/sshd_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::test {

namespace {
// Bounds both waitForStarted and the polling for the listening port in start().
constexpr int kStartTimeoutMs = 15000;

// Appends one line, trimmed of surrounding whitespace such as the newline ending a .pub file; it
// throws when the file cannot be opened.
void appendLine(const QString& path, const QString& line) {
    QFile file(path);
    if (!file.open(QIODevice::Append | QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    file.write(line.trimmed().toUtf8() + '\n');
}
} // namespace

// Returns ssh-keygen's standard output. It throws with the stderr text when the tool does not
// finish within 60 s, crashes, or exits non-zero.
QString runSshKeygen(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ssh-keygen"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error("ssh-keygen failed: " + process.readAllStandardError().toStdString());
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Any old files are removed first, because ssh-keygen asks before overwriting an existing key file
// and this process gives it no input.
void generateKeyPair(const QString& path, const QString& type, const QString& passphrase, bool pemFormat) {
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    // -N sets the passphrase (an empty one gives an unencrypted key), and -C sets a fixed comment.
    QStringList args{QStringLiteral("-q"),           QStringLiteral("-t"), type,
                     QStringLiteral("-N"),           passphrase,           QStringLiteral("-C"),
                     QStringLiteral("corvane-test"), QStringLiteral("-f"), path};
    // RSA keys are fixed at 2048 bits; other types keep ssh-keygen's default size.
    if (type == QLatin1String("rsa"))
        args << QStringLiteral("-b") << QStringLiteral("2048");
    if (pemFormat)
        args << QStringLiteral("-m") << QStringLiteral("PEM");
    runSshKeygen(args);
}

namespace {
// Uses the same failure rule as runSshKeygen, but returns raw bytes so DER output survives intact.
QByteArray runOpenssl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + process.readAllStandardError().toStdString());
    return process.readAllStandardOutput();
}
} // namespace

// The private key is first written unencrypted to path.plain, because the public line is derived
// from it. Afterwards it is either renamed to path or encrypted into path and deleted.
void generatePkcs8KeyPair(const QString& path, const QString& type, const QString& passphrase) {
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    const QString plain = path + QStringLiteral(".plain");
    QStringList args{QStringLiteral("genpkey"), QStringLiteral("-out"), plain};
    // "rsa" and "ecdsa" select RSA-2048 and P-256; any other type gives Ed25519.
    if (type == QLatin1String("rsa"))
        args << QStringLiteral("-algorithm") << QStringLiteral("RSA") << QStringLiteral("-pkeyopt")
             << QStringLiteral("rsa_keygen_bits:2048");
    else if (type == QLatin1String("ecdsa"))
        args << QStringLiteral("-algorithm") << QStringLiteral("EC") << QStringLiteral("-pkeyopt")
             << QStringLiteral("ec_paramgen_curve:P-256");
    else
        args << QStringLiteral("-algorithm") << QStringLiteral("ED25519");
    runOpenssl(args);
    // Owner-only permissions are set because ssh-keygen refuses a private key that others can
    // read.
    QFile::setPermissions(plain, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QString publicLine;
    if (type == QLatin1String("rsa") || type == QLatin1String("ecdsa")) {
        // ssh-keygen -y prints the public line for the PKCS #8 RSA or ECDSA key.
        publicLine = runSshKeygen({QStringLiteral("-y"), QStringLiteral("-f"), plain}).trimmed();
    } else { // ssh-keygen reads no PKCS #8 Ed25519: the raw key ends the DER public key
        const QByteArray der =
            runOpenssl({QStringLiteral("pkey"), QStringLiteral("-in"), plain, QStringLiteral("-pubout"),
                        QStringLiteral("-outform"), QStringLiteral("DER")});
        // The last 32 bytes of the DER public key are appended to a fixed 19-byte prefix naming
        // ssh-ed25519, and the base64 of the whole becomes the key field of the .pub line.
        QByteArray blob("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19);
        blob += der.right(32);
        publicLine = QStringLiteral("ssh-ed25519 ") + QString::fromLatin1(blob.toBase64());
    }
    // Uses the same comment that generateKeyPair writes.
    appendLine(path + QStringLiteral(".pub"), publicLine + QStringLiteral(" corvane-test"));
    // An empty passphrase keeps the key unencrypted; otherwise openssl re-encrypts it with
    // AES-256-CBC under that passphrase.
    if (passphrase.isEmpty()) {
        QFile::rename(plain, path);
    } else {
        runOpenssl({QStringLiteral("pkcs8"), QStringLiteral("-topk8"), QStringLiteral("-v2"),
                    QStringLiteral("aes-256-cbc"), QStringLiteral("-in"), plain, QStringLiteral("-out"), path,
                    QStringLiteral("-passout"), QStringLiteral("pass:") + passphrase});
        QFile::remove(plain);
    }
    // Applied to the final file, whichever branch produced it.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Returns the second space-separated field of ssh-keygen -l, the SHA256 fingerprint, or an empty
// string when the output has fewer fields.
QString keyFingerprint(const QString& path) {
    // "256 SHA256:abc... comment (ED25519)"
    const QStringList parts = runSshKeygen({QStringLiteral("-l"), QStringLiteral("-E"),
                                            QStringLiteral("sha256"), QStringLiteral("-f"), path})
                                  .split(QLatin1Char(' '));
    return parts.size() > 1 ? parts.at(1) : QString();
}

// Falls back to $USER when the effective user has no passwd entry.
QString currentUserName() {
    const passwd* pw = getpwuid(geteuid());
    return pw != nullptr ? QString::fromLocal8Bit(pw->pw_name) : QString::fromLocal8Bit(qgetenv("USER"));
}

// Binds port 0 on loopback so the kernel picks a port, reads it back and closes the socket;
// returns 0 when bind or getsockname fails. Callers bind the returned port later.
int freeLocalPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool portAcceptsConnections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(quint16(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The host key is generated at construction, so hostKeyPath() holds a key before start().
SshdFixture::SshdFixture(SshdOptions options) : m_options(std::move(options)) {
    replaceHostKey();
    // Opening the file for writing creates an empty authorized_keys, so the file exists even
    // before authorize() is called.
    QFile authorized(m_dir.path() + QStringLiteral("/authorized_keys"));
    authorized.open(QIODevice::WriteOnly);
}

SshdFixture::~SshdFixture() {
    stop();
}

void SshdFixture::replaceHostKey(const QString& type) {
    generateKeyPair(hostKeyPath(), type);
}

// Each call appends one line, so several keys can be authorized.
void SshdFixture::authorize(const QString& publicKeyLine) {
    appendLine(m_dir.path() + QStringLiteral("/authorized_keys"), publicKeyLine);
}

// The whole .pub file is passed on, and appendLine trims its trailing newline.
void SshdFixture::authorizeKeyFile(const QString& publicKeyPath) {
    QFile file(publicKeyPath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + publicKeyPath.toStdString());
    authorize(QString::fromUtf8(file.readAll()));
}

// Builds "[host]:port type key" from the first two fields of the host .pub file, dropping the
// comment; it uses m_port as it stands.
QString SshdFixture::knownHostsLine() const {
    QFile file(hostKeyPath() + QStringLiteral(".pub"));
    file.open(QIODevice::ReadOnly);
    const QStringList parts = QString::fromUtf8(file.readAll()).trimmed().split(QLatin1Char(' '));
    return QStringLiteral("[%1]:%2 %3 %4").arg(host()).arg(m_port).arg(parts.value(0), parts.value(1));
}

// start() opens sshd.log in append mode, so this returns the stderr of every sshd this fixture has
// started; it is empty when nothing was written.
QString SshdFixture::log() const {
    QFile file(m_dir.path() + QStringLiteral("/sshd.log"));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// Password and keyboard-interactive logins are off, so only keys in the fixture's authorized_keys
// can log in. StrictModes no lets sshd accept files in the temporary folder.
void SshdFixture::writeConfig() const {
    QStringList lines{
        QStringLiteral("Port %1").arg(m_port),
        QStringLiteral("ListenAddress 127.0.0.1"),
        QStringLiteral("HostKey %1").arg(hostKeyPath()),
        QStringLiteral("PidFile none"),
        QStringLiteral("AuthorizedKeysFile %1/authorized_keys").arg(m_dir.path()),
        QStringLiteral("StrictModes no"),
        QStringLiteral("UsePAM no"),
        QStringLiteral("PubkeyAuthentication yes"),
        QStringLiteral("PasswordAuthentication no"),
        QStringLiteral("KbdInteractiveAuthentication no"),
        QStringLiteral("UseDNS no"),
        QStringLiteral("PrintMotd no"),
        QStringLiteral("PrintLastLog no"),
        QStringLiteral("LogLevel %1").arg(m_options.logLevel),
        QStringLiteral("AllowAgentForwarding %1").arg(m_options.allowAgentForwarding ? "yes" : "no"),
        QStringLiteral("PermitTTY %1").arg(m_options.permitTty ? "yes" : "no"),
        QStringLiteral("AllowTcpForwarding %1").arg(m_options.allowTcpForwarding ? "yes" : "no"),
    };
    // One SetEnv line: sshd keeps only the first. With the account's start-up files, the
    // machines this project is built on run pyenv's rehash at every login, which waits up to
    // 60 s on a lock file that a login closed in the middle of it (as tests do) leaves
    // behind; a second is enough for it to give up and let the shell start.
    QString setEnv = QStringLiteral("SetEnv PYENV_REHASH_TIMEOUT=1");
    // Without the account's start-up files, HOME is pointed at sessionHome() on the same SetEnv
    // line, since a second SetEnv line would be ignored.
    if (!m_options.accountStartupFiles)
        setEnv += QStringLiteral(" HOME=") + sessionHome();
    lines << setEnv;
    // Running as root needs PermitRootLogin so the test can log in as itself.
    if (geteuid() == 0)
        lines << QStringLiteral("PermitRootLogin yes");
    if (!m_options.acceptEnv.isEmpty())
        lines << QStringLiteral("AcceptEnv ") + m_options.acceptEnv.join(QLatin1Char(' '));
    // An empty command selects sshd's in-process internal-sftp; a program path runs it as a
    // separate process.
    if (m_options.sftpSubsystem)
        lines << QStringLiteral("Subsystem sftp ") + (m_options.sftpServerCommand.isEmpty()
                                                          ? QStringLiteral("internal-sftp")
                                                          : m_options.sftpServerCommand);
    // extraConfig goes last, so for keywords where sshd keeps the first value, these lines cannot
    // override the ones above.
    lines << m_options.extraConfig;

    QFile file(m_dir.path() + QStringLiteral("/sshd_config"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write sshd_config");
    file.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
}

// Stops any earlier sshd first. The port is kept across restarts once chosen, so a port in an
// earlier known_hosts line still matches.
bool SshdFixture::start() {
    stop();
    if (m_port == 0)
        m_port = freeLocalPort();
    if (geteuid() == 0)
        QDir().mkpath(QStringLiteral("/run/sshd")); // privilege separation folder
    // Created so the HOME set in the config exists for sessions.
    QDir().mkpath(sessionHome());
    writeConfig();

    m_process = std::make_unique<QProcess>();
    // -e sends sshd's logs to stderr, which is appended to sshd.log; log() reads that file for the
    // error text below.
    m_process->setStandardErrorFile(m_dir.path() + QStringLiteral("/sshd.log"), QIODevice::Append);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->start(QStringLiteral("/usr/sbin/sshd"),
                     {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                      m_dir.path() + QStringLiteral("/sshd_config")});
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("sshd did not start: ") + m_process->errorString();
        m_process.reset();
        return false;
    }
    // Polls every 20 ms for up to 15 s. If sshd has exited, the log is reported as the reason; if
    // the port answers, sshd is ready.
    for (int waited = 0; waited < kStartTimeoutMs; waited += 20) {
        if (m_process->state() != QProcess::Running) {
            m_error = QStringLiteral("sshd exited: ") + log();
            m_process.reset();
            return false;
        }
        if (portAcceptsConnections(m_port))
            return true;
        QThread::msleep(20);
    }
    m_error = QStringLiteral("sshd does not listen on port %1").arg(m_port);
    // On timeout the still-running process is stopped so that no sshd is left behind.
    stop();
    return false;
}

bool SshdFixture::restart() {
    return start();
}

bool SshdFixture::isRunning() const {
    return m_process && m_process->state() == QProcess::Running;
}

// Returns 0 when no sshd is running.
qint64 SshdFixture::processId() const {
    return isRunning() ? m_process->processId() : 0;
}

// Sends terminate() first so sshd can exit on SIGTERM, and uses kill() only when it has not
// finished within 5 s.
void SshdFixture::stop() {
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // After releasing the process, waits up to 5 s until the port stops accepting connections, so
    // a following start() on the same port can bind it.
    m_process.reset();
    // The port is free again once the listener is gone.
    for (int waited = 0; waited < 5000 && portAcceptsConnections(m_port); waited += 20)
        QThread::msleep(20);
}

} // namespace corvane::test
