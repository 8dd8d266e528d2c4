#include "launch/single_instance.h"

#include "platform/app_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

const QByteArray kOpen = QByteArrayLiteral("open ");
const QByteArray kRaise = QByteArrayLiteral("raise");
const QByteArray kOk = QByteArrayLiteral("ok\n");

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

// Creates `folder` 0700 when missing; true when it exists, belongs to this user and no
// one else may enter it.
bool privateFolder(const QString& folder, QString& error) {
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        error = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
        error = QStringLiteral("%1 is not a folder of this user alone").arg(folder);
        return false;
    }
    return true;
}

} // namespace

QString SingleInstance::defaultSocketPath() {
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    return socketPathFor(runtime, corvaneDataDir());
}

QString SingleInstance::socketPathFor(const QString& runtimeFolder, const QString& dataFolder) {
    const QByteArray suffix =
        QCryptographicHash::hash(QFile::encodeName(dataFolder), QCryptographicHash::Sha256).toHex().left(12);
    return runtimeFolder + QStringLiteral("/corvane/instance-") + QString::fromLatin1(suffix);
}

SingleInstance::HandOver SingleInstance::handOver(const QString& socketPath, const LaunchRequest& request,
                                                  int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return HandOver::noInstance;
    socket.write(encode(request));
    socket.flush();
    QByteArray answer;
    while (answer.size() < kOk.size() && socket.waitForReadyRead(timeoutMs))
        answer += socket.read(kOk.size() - answer.size());
    return answer == kOk ? HandOver::handedOver : HandOver::noAnswer;
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_path(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen() {
    if (!privateFolder(QFileInfo(m_path).path(), m_error))
        return false;
    // A socket file nobody answers on is left from an instance that is gone.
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
