/*
 * Parses the opening bytes of a SOCKS4, SOCKS4a or SOCKS5 client connection as they arrive,
 * building the reply bytes to send back and, once a CONNECT is understood, the destination host
 * and port. feed() drives a phase machine: the first byte picks the version, SOCKS5 then needs a
 * greeting and a separate request, and each parser either consumes a whole message, asks for more
 * bytes, or rejects. The version recorded while parsing later chooses the format of
 * connectedReply() and failedReply(), which answer after the caller has tried the connection.
 */
#include "ssh/socks_request.h"

#include <QHostAddress>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace corvane {

namespace {

constexpr char kSocks4 = 4;
constexpr char kSocks5 = 5;
constexpr char kNoAuthentication = 0x00;
constexpr char kNoAcceptableMethod = char(0xFF);
constexpr char kConnect = 1;
constexpr char kIpv4 = 1;
constexpr char kDomainName = 3;
constexpr char kIpv6 = 4;
constexpr qsizetype kMaxNameBytes = 255;

// A destination name is shown to the user (in failure reasons on the Ports page): one with a
// control byte (C0, DEL, or C1 as Latin-1 reads it, such as ESC, a line break or BEL) is no
// host name and is refused.
bool isAcceptableName(const QByteArray& name) {
    // Empty names are refused too; the lambda flags bytes 0x00–0x1F and 0x7F–0x9F.
    return !name.isEmpty() && std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = quint8(c);
        return byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);
    });
}

quint16 bigEndian16(const QByteArray& bytes, qsizetype at) {
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

// SOCKS5 replies: VER REP RSV ATYP BND.ADDR BND.PORT, with an unspecified IPv4 bound address.
QByteArray socks5Reply(char code) {
    // Ten bytes: version 5, a code slot overwritten below, reserved zero, address type IPv4, four
    // zero address bytes and a zero port.
    QByteArray reply("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    reply[1] = code;
    return reply;
}

// SOCKS4 replies: VN=0 CD DSTPORT DSTIP (ignored by clients).
QByteArray socks4Reply(char code) {
    QByteArray reply(8, '\0');
    reply[1] = code;
    return reply;
}

} // namespace

SocksHandshake::Status SocksHandshake::feed(QByteArray& input, QByteArray& reply) {
    reply.clear();
    // Loops because one buffer can hold both the SOCKS5 greeting and the request: after the
    // greeting is consumed and answered, the next pass parses the request.
    for (;;) {
        const qsizetype before = input.size();
        QByteArray part;
        Status status = Status::needMore;
        switch (m_phase) {
        case Phase::start:
            if (input.isEmpty())
                return Status::needMore;
            if (input[0] == kSocks4)
                status = parseSocks4(input, part);
            else if (input[0] == kSocks5)
                status = parseSocks5Greeting(input, part);
            else
                status = reject(part, {});
            break;
        case Phase::socks5Request:
            status = parseSocks5Request(input, part);
            break;
        case Phase::done:
            return Status::rejected;
        }
        // Counts bytes taken across all calls, so the size limit covers the whole handshake, not
        // just one buffer.
        m_consumed += before - input.size();
        reply += part;
        if (status != Status::needMore)
            return status;
        // No bytes were taken, so the pending message is incomplete.
        if (before == input.size()) {
            // Nothing more could be taken: a request that never completes is cut off.
            if (m_consumed + input.size() > kMaxHandshakeBytes) {
                // m_version was set by the parser that stalled, so the refusal uses the client's
                // own protocol.
                reject(part, m_version == kSocks5 ? socks5Reply(0x01) : socks4Reply(91));
                reply += part;
                return Status::rejected;
            }
            return Status::needMore;
        }
    }
}

SocksHandshake::Status SocksHandshake::reject(QByteArray& reply, QByteArray bytes) {
    m_phase = Phase::done;
    reply = std::move(bytes);
    return Status::rejected;
}

SocksHandshake::Status SocksHandshake::parseSocks4(QByteArray& input, QByteArray& reply) {
    m_version = kSocks4;
    // VN CD DSTPORT(2) DSTIP(4) USERID NUL [DOMAIN NUL]
    if (input.size() < 8)
        return Status::needMore;
    if (input[1] != kConnect)
        return reject(reply, socks4Reply(91));
    // The user id starts right after the eight fixed bytes; its NUL ends it.
    const qsizetype userEnd = input.indexOf('\0', 8);
    if (userEnd < 0)
        return input.size() - 8 > kMaxNameBytes ? reject(reply, socks4Reply(91)) : Status::needMore;
    if (userEnd - 8 > kMaxNameBytes)
        return reject(reply, socks4Reply(91));
    const quint32 ip = (quint32(quint8(input[4])) << 24) | (quint32(quint8(input[5])) << 16) |
                       (quint32(quint8(input[6])) << 8) | quint32(quint8(input[7]));
    qsizetype end = userEnd + 1;
    if (ip != 0 && ip < 256) {
        // SOCKS4a: 0.0.0.x names the host after the user id.
        const qsizetype nameEnd = input.indexOf('\0', end);
        if (nameEnd < 0)
            return input.size() - end > kMaxNameBytes ? reject(reply, socks4Reply(91)) : Status::needMore;
        const QByteArray name = input.mid(end, nameEnd - end);
        if (name.size() > kMaxNameBytes || !isAcceptableName(name))
            return reject(reply, socks4Reply(91));
        m_host = QString::fromLatin1(name);
        end = nameEnd + 1;
    } else if (ip == 0) {
        return reject(reply, socks4Reply(91));
    } else {
        m_host = QHostAddress(ip).toString();
    }
    m_port = bigEndian16(input, 2);
    if (m_port == 0)
        return reject(reply, socks4Reply(91));
    // Only the request is removed; any bytes after its last NUL stay in `input` for the caller.
    input.remove(0, end);
    m_phase = Phase::done;
    return Status::connect;
}

SocksHandshake::Status SocksHandshake::parseSocks5Greeting(QByteArray& input, QByteArray& reply) {
    m_version = kSocks5;
    // VER NMETHODS METHODS...
    if (input.size() < 2)
        return Status::needMore;
    const int count = quint8(input[1]);
    if (count == 0)
        return reject(reply, QByteArray("\x05", 1) + kNoAcceptableMethod);
    // For example, a count of 2 needs 4 bytes: version, count and two methods.
    if (input.size() < 2 + count)
        return Status::needMore;
    const bool noAuthentication = input.mid(2, count).contains(kNoAuthentication);
    // The greeting is consumed even when refused, so `m_consumed` reflects it.
    input.remove(0, 2 + count);
    if (!noAuthentication)
        return reject(reply, QByteArray("\x05", 1) + kNoAcceptableMethod);
    // Selects method 0x00, no authentication.
    reply = QByteArray("\x05\x00", 2);
    m_phase = Phase::socks5Request;
    return Status::needMore;
}

SocksHandshake::Status SocksHandshake::parseSocks5Request(QByteArray& input, QByteArray& reply) {
    // VER CMD RSV ATYP DST.ADDR DST.PORT(2)
    if (input.size() < 5)
        return Status::needMore;
    if (input[0] != kSocks5 || input[2] != 0)
        return reject(reply, socks5Reply(0x01));
    if (input[1] != kConnect)
        return reject(reply, socks5Reply(0x07));
    qsizetype addressEnd = 0;
    switch (input[3]) {
    case kIpv4:
        addressEnd = 4 + 4;
        break;
    case kIpv6:
        addressEnd = 4 + 16;
        break;
    case kDomainName:
        // For example, an 11-byte name gives addressEnd 16, the port at bytes 16–17 and an 18-byte
        // request.
        addressEnd = 5 + quint8(input[4]);
        if (quint8(input[4]) == 0)
            return reject(reply, socks5Reply(0x01));
        break;
    default:
        return reject(reply, socks5Reply(0x08));
    }
    if (input.size() < addressEnd + 2)
        return Status::needMore;
    if (input[3] == kIpv4) {
        m_host = QHostAddress(qFromBigEndian<quint32>(input.constData() + 4)).toString();
    } else if (input[3] == kIpv6) {
        Q_IPV6ADDR address;
        std::memcpy(address.c, input.constData() + 4, 16);
        m_host = QHostAddress(address).toString();
    } else {
        const QByteArray name = input.mid(5, addressEnd - 5);
        if (!isAcceptableName(name))
            return reject(reply, socks5Reply(0x01));
        m_host = QString::fromLatin1(name);
    }
    m_port = bigEndian16(input, addressEnd);
    if (m_port == 0)
        return reject(reply, socks5Reply(0x01));
    // Bytes after the port stay in `input`.
    input.remove(0, addressEnd + 2);
    m_phase = Phase::done;
    return Status::connect;
}

QByteArray SocksHandshake::connectedReply() const {
    return m_version == kSocks5 ? socks5Reply(0x00) : socks4Reply(90);
}

QByteArray SocksHandshake::failedReply(Failure failure) const {
    // SOCKS4 has a single failure code, 91, whatever the cause.
    if (m_version != kSocks5)
        return socks4Reply(91);
    switch (failure) {
    case Failure::notAllowed:
        return socks5Reply(0x02);
    case Failure::networkUnreachable:
        return socks5Reply(0x03);
    case Failure::hostUnreachable:
        return socks5Reply(0x04);
    case Failure::refused:
        return socks5Reply(0x05);
    // A general failure falls through to code 0x01.
    case Failure::general:
        break;
    }
    return socks5Reply(0x01);
}

} // namespace corvane
