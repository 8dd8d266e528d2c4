#pragma once
// A direct-tcpip channel of an authenticated connection, served as a socket: what arrives on
// the channel is written to one end of a socket pair, what is read from that end goes out on
// the channel. The other end is taken by whoever the tunnel carries (a connection that hands
// it to libssh as its socket).
//
// Flow control both ways, with at most one chunk held in between: the channel is not read
// while the socket pair cannot take more (the channel's window then holds the far side
// back), and the socket is not read while the channel's window is full. End of stream is
// passed on both ways (EOF on the channel, SHUT_WR on the socket); the far side closing the
// channel, or the carrying connection being lost, closes the socket so the carried
// connection sees its transport end.
//
// Lives on the carrying connection's worker thread and works within its I/O rounds.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <libssh/libssh.h>

class QSocketNotifier;

namespace corvane {

class SshConnection;

// "host:port" as the user knows it ("[::1]:22" for an IPv6 address), for texts.
QString hostPortText(const QString& host, int port);

class SshTunnel : public QObject {
    Q_OBJECT
public:
    // `carrier` must be authenticated and outlive the tunnel's close().
    SshTunnel(SshConnection& carrier, QString host, int port, QObject* parent = nullptr);
    ~SshTunnel() override;

    // Asks the carrier's server for a channel to host:port; opened() or failed() follows.
    void open();
    // The end of the socket pair for the carried connection, once opened() (even when the
    // channel has ended since: the taker then sees the end at once); the caller owns it from
    // then on. -1 when already taken, never opened, or closed.
    int takeSocket();
    // Closes the channel and the tunnel's end of the socket pair; emits nothing afterwards.
    // Must run before the carrier's session is freed.
    void close();

    QString destination() const;

signals:
    void opened();
    void failed(const QString& error);

private:
    enum class State { idle, opening, open, closed };

    void step(); // one pass within a round of the carrier
    void pump();
    bool carrierLost() const;
    void finish(); // the channel or the carrier is gone: end the socket
    void releaseChannel();
    void updateNotifiers();
    void onSocketActivity();

    SshConnection& m_carrier;
    QString m_host;
    int m_port = 0;
    State m_state = State::idle;
    bool m_opened = false;
    ssh_channel m_channel = nullptr;
    int m_socket = -1; // our end
    int m_peer = -1;   // the carried connection's end until taken
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QByteArray m_toSocket, m_toChannel;
    bool m_socketEof = false;  // the carried side will send nothing more
    bool m_channelEof = false; // the far side will send nothing more
};

} // namespace corvane
