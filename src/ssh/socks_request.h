#pragma once
// The server side of a SOCKS handshake, as a proxy on this machine speaks it: SOCKS5 with the
// "no authentication" method and the CONNECT command (IPv4, IPv6 and domain-name addresses),
// SOCKS4 and SOCKS4a CONNECT. Pure byte handling, no sockets: feed what the client sent,
// send what comes back.
//
// Anything else is refused with the protocol's own failure reply where it has one (no
// acceptable method, command not supported, address type not supported) and the handshake
// ends: a malformed request, a user id or domain name longer than 255 bytes, a domain name
// that is empty or holds a control byte (NUL, ESC, a line break, BEL, DEL, C1), port 0, or more
// than kMaxHandshakeBytes without a complete request.
#include <QByteArray>
#include <QString>

namespace corvane {

class SocksHandshake {
public:
    // The most a client may send before its request is complete.
    static constexpr qsizetype kMaxHandshakeBytes = 1024;

    enum class Status {
        needMore, // send `reply` (may be empty) and feed more bytes
        connect,  // a CONNECT request: host() and port() are set; answer with connected()/failed()
        rejected  // send `reply` (may be empty) and close
    };
    // Why a connection could not be made, for the failure reply.
    enum class Failure { general, notAllowed, networkUnreachable, hostUnreachable, refused };

    // Consumes the handshake bytes from the front of `input` (what follows a complete request
    // stays there: it is the client's first data). `reply` gets the bytes to send now.
    Status feed(QByteArray& input, QByteArray& reply);

    int version() const { return m_version; }
    // The destination of a CONNECT request: an address as text ("192.0.2.1", "2001:db8::1")
    // or the domain name as the client gave it.
    const QString& host() const { return m_host; }
    quint16 port() const { return m_port; }

    // The reply to send once the destination is connected, or when it could not be.
    QByteArray connectedReply() const;
    QByteArray failedReply(Failure failure) const;

private:
    enum class Phase { start, socks5Request, done };
    Status parseSocks4(QByteArray& input, QByteArray& reply);
    Status parseSocks5Greeting(QByteArray& input, QByteArray& reply);
    Status parseSocks5Request(QByteArray& input, QByteArray& reply);
    Status reject(QByteArray& reply, QByteArray bytes);

    Phase m_phase = Phase::start;
    qsizetype m_consumed = 0;
    int m_version = 0;
    QString m_host;
    quint16 m_port = 0;
};

} // namespace corvane
