#pragma once
// One Corvane per user: the first start listens on a local socket in a folder of the user
// alone; a later start hands its request (a link, or just "show the window") to it and
// exits.
//
// The folder is <runtime folder>/corvane when XDG_RUNTIME_DIR names a folder of this user
// alone, else <cache folder>/corvane (never a shared folder such as /tmp, where another
// account could plant a socket). It is created 0700 and never through a link. A start hands
// over only when that folder is still the user's alone and the listener runs as this user
// (SO_PEERCRED); the server also checks each caller's user id, so no other account can open
// hosts in this window or receive the links of later starts.
//
// Becoming the instance is atomic: the instance holds an exclusive lock (flock) on
// "<socket>.lock" in that folder for its whole life, so of several starts at the same moment
// one listens and the others hand over to it.
//
// The wire: one line of UTF-8, "open <link>\n" or "raise\n", at most kMaxMessageBytes;
// the server answers "ok\n" once it has taken the request. Anything else is dropped.
#include "launch/launch_request.h"

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace corvane {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxMessageBytes = 4096;

    // <folder>/corvane/instance-<12 hex>, the folder from runtimeFolderFor(). The suffix comes
    // from the data folder: one running program per hosts file, while programs started with
    // another data folder (another HOME, a test) run side by side.
    static QString defaultSocketPath();
    // The socket of the program whose data folder is `dataFolder`, under `runtimeFolder`.
    static QString socketPathFor(const QString& runtimeFolder, const QString& dataFolder);
    // `xdgRuntimeDir` when it is an absolute path to a folder (not a link) of this user that no
    // one else may enter; else `cacheFolder`, the user's own.
    static QString runtimeFolderFor(const QString& xdgRuntimeDir, const QString& cacheFolder);

    enum class HandOver {
        handedOver, // the running instance took the request
        noInstance, // nobody listens: this start may become the instance
        noAnswer,   // something listens but did not take the request in time
        refused,    // the folder or the listener is not this user's alone: nothing was sent
    };
    // Blocks up to `timeoutMs` while a running instance takes `request` (a start without a
    // link raises its window). Needs no event loop.
    static HandOver handOver(const QString& socketPath, const LaunchRequest& request, int timeoutMs = 5000);

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Creates the socket's folder (0700, refused when it is not ours alone), takes the
    // instance's lock, removes a socket left by an instance that is gone, and listens. False,
    // with errorString(), when that fails (anotherInstanceHoldsTheLock() when another start
    // became the instance first); the program then runs without taking requests.
    bool listen();
    bool isListening() const { return m_server != nullptr; }
    bool anotherInstanceHoldsTheLock() const { return m_lockedByAnother; }

    enum class Claim {
        instance,   // this start listens: it is the instance
        handedOver, // a running instance took the request
        noAnswer,   // an instance runs (or is starting) but did not take the request in time
        alone,      // no instance runs and this one cannot listen (errorString() says why)
    };
    // Hands `request` to the running instance, or becomes the instance when there is none.
    // Of several starts at the same moment exactly one becomes the instance; the others wait
    // (up to `timeoutMs`) until it listens and hand over to it.
    Claim claim(const LaunchRequest& request, int timeoutMs = 5000);

    QString errorString() const { return m_error; }
    const QString& socketPath() const { return m_path; }

signals:
    // A request a later start handed over.
    void requested(const corvane::LaunchRequest& request);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);
    bool takeLock();

    QString m_path;
    QString m_error;
    QLocalServer* m_server = nullptr;
    int m_lockFd = -1;
    bool m_lockedByAnother = false;
};

} // namespace corvane
