#include "launch/single_instance.h"

#include "platform/app_paths.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

const QByteArray kOpen = QByteArrayLiteral("open ");
const QByteArray kRaise = QByteArrayLiteral("raise");
const QByteArray kOk = QByteArrayLiteral("ok\n");

// How long a start waits before it looks again for an instance that is starting.
constexpr unsigned long kClaimRetryMs = 50;

QByteArray encode(const LaunchRequest& request) {
    if (request.kind == LaunchRequest::Kind::open)
        return kOpen + request.link.toUrl().toUtf8() + '\n';
    return kRaise + '\n';
}

// The request of one line (without its line feed); none when it is not one.
std::optional<LaunchRequest> decode(const QByteArray& line) {
    if (line == kRaise)
        return LaunchRequest{};
    if (!line.startsWith(kOpen))
        return std::nullopt;
    const LaunchParse parsed = parseHostLink(QString::fromUtf8(line.mid(kOpen.size())));
    return parsed.request;
}

// Whether the peer of a connected local socket runs as this user.
bool peerIsThisUser(const QLocalSocket& socket) {
#ifdef SO_PEERCRED
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &size) != 0)
        return false;
    return credentials.uid == ::getuid();
#else
    Q_UNUSED(socket);
    return true; // the 0700 folder alone keeps other accounts out
#endif
}

// Whether `info` is a folder (not a link) of this user that no one else may enter.
bool isPrivateFolder(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// Creates `folder` 0700 when missing (its parents with the usual mode); true when it exists,
// is no link, belongs to this user and no one else may enter it.
bool privateFolder(const QString& folder, QString& error) {
    const QByteArray native = QFile::encodeName(folder);
    QDir().mkpath(QFileInfo(folder).path());
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        error = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !isPrivateFolder(info)) {
        error = QStringLiteral("%1 is not a folder of this user alone").arg(folder);
        return false;
    }
    return true;
}

} // namespace

QString SingleInstance::defaultSocketPath() {
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = appSupportDir();
    return socketPathFor(runtimeFolderFor(qEnvironmentVariable("XDG_RUNTIME_DIR"), cache), corvaneDataDir());
}

QString SingleInstance::runtimeFolderFor(const QString& xdgRuntimeDir, const QString& cacheFolder) {
    if (xdgRuntimeDir.isEmpty() || !QDir::isAbsolutePath(xdgRuntimeDir))
        return cacheFolder;
    struct stat info {};
    if (::lstat(QFile::encodeName(xdgRuntimeDir).constData(), &info) != 0 || !isPrivateFolder(info))
        return cacheFolder;
    return xdgRuntimeDir;
}

QString SingleInstance::socketPathFor(const QString& runtimeFolder, const QString& dataFolder) {
    const QByteArray suffix =
        QCryptographicHash::hash(QFile::encodeName(dataFolder), QCryptographicHash::Sha256).toHex().left(12);
    return runtimeFolder + QStringLiteral("/corvane/instance-") + QString::fromLatin1(suffix);
}

SingleInstance::HandOver SingleInstance::handOver(const QString& socketPath, const LaunchRequest& request,
                                                  int timeoutMs) {
    // Only a folder of this user alone, holding a socket of this user, is talked to.
    struct stat folder {};
    if (::lstat(QFile::encodeName(QFileInfo(socketPath).path()).constData(), &folder) != 0)
        return errno == ENOENT ? HandOver::noInstance : HandOver::refused;
    if (!isPrivateFolder(folder))
        return HandOver::refused;
    struct stat file {};
    if (::lstat(QFile::encodeName(socketPath).constData(), &file) != 0)
        return HandOver::noInstance;
    if (!S_ISSOCK(file.st_mode) || file.st_uid != ::getuid())
        return HandOver::refused;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return HandOver::noInstance;
    // The listener itself must run as this user, whoever made the file.
    if (!peerIsThisUser(socket)) {
        socket.abort();
        return HandOver::refused;
    }
    socket.write(encode(request));
    socket.flush();
    QByteArray answer;
    while (answer.size() < kOk.size() && socket.waitForReadyRead(timeoutMs))
        answer += socket.read(kOk.size() - answer.size());
    return answer == kOk ? HandOver::handedOver : HandOver::noAnswer;
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_path(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    // The socket goes first, then the lock, so a start in between waits for the lock.
    delete m_server;
    m_server = nullptr;
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

bool SingleInstance::takeLock() {
    if (m_lockFd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_path + QStringLiteral(".lock"));
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST)
        fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        if (fd >= 0)
            ::close(fd);
        m_error = QStringLiteral("cannot use the lock file %1").arg(QFile::decodeName(path));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_lockedByAnother = errno == EWOULDBLOCK;
        m_error = m_lockedByAnother ? QStringLiteral("another Corvane became the instance first")
                                    : QStringLiteral("cannot lock %1").arg(QFile::decodeName(path));
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}

bool SingleInstance::listen() {
    if (m_server)
        return true;
    m_lockedByAnother = false;
    if (!privateFolder(QFileInfo(m_path).path(), m_error) || !takeLock())
        return false;
    // Holding the lock, no other instance runs: a socket file left here is from one that is gone.
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) {
        m_error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

SingleInstance::Claim SingleInstance::claim(const LaunchRequest& request, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        switch (handOver(m_path, request, int(std::max<qint64>(1, deadline.remainingTime())))) {
        case HandOver::handedOver:
            return Claim::handedOver;
        case HandOver::noAnswer:
            return Claim::noAnswer;
        case HandOver::noInstance:
        case HandOver::refused: // nothing was sent; listen() checks the folder again
            break;
        }
        if (listen())
            return Claim::instance;
        if (!m_lockedByAnother)
            return Claim::alone;
        // Another start holds the lock and is about to listen: hand over to it once it does.
        if (deadline.hasExpired())
            return Claim::noAnswer;
        QThread::msleep(kClaimRetryMs);
    }
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void SingleInstance::onReadyRead(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxMessageBytes) {
            socket->abort(); // too long to be a request
            socket->deleteLater();
        }
        return;
    }
    QByteArray line = socket->readLine(kMaxMessageBytes + 1);
    const std::optional<LaunchRequest> request = line.endsWith('\n') ? decode(line.chopped(1)) : std::nullopt;
    if (!request) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->write(kOk);
    socket->disconnectFromServer();
    emit requested(*request);
}

} // namespace corvane
