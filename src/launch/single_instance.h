#pragma once
// One Corvane per user: the first start listens on a local socket in the user's runtime
// folder; a later start hands its request (a link, or just "show the window") to it and
// exits. The socket lives in a folder of its own created 0700 and the server also checks
// each caller's user id (SO_PEERCRED), so no other account can open hosts in this window.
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

    // <runtime folder>/corvane/instance-<12 hex> (XDG_RUNTIME_DIR on Linux). The suffix comes
    // from the data folder: one running program per hosts file, while programs started with
    // another data folder (another HOME, a test) run side by side.
    static QString defaultSocketPath();
    // The socket of the program whose data folder is `dataFolder`, under `runtimeFolder`.
    static QString socketPathFor(const QString& runtimeFolder, const QString& dataFolder);

    enum class HandOver {
        handedOver, // the running instance took the request
        noInstance, // nobody listens: this start becomes the instance
        noAnswer,   // something listens but did not take the request in time
    };
    // Blocks up to `timeoutMs` while a running instance takes `request` (a start without a
    // link raises its window). Needs no event loop.
    static HandOver handOver(const QString& socketPath, const LaunchRequest& request, int timeoutMs = 5000);

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Creates the socket's folder (0700, refused when it is not ours alone), removes a
    // socket left by an instance that is gone, and listens. False, with errorString(), when
    // that fails; the program then runs without taking requests.
    bool listen();
    QString errorString() const { return m_error; }
    const QString& socketPath() const { return m_path; }

signals:
    // A request a later start handed over.
    void requested(const corvane::LaunchRequest& request);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);

    QString m_path;
    QString m_error;
    QLocalServer* m_server = nullptr;
};

} // namespace corvane
