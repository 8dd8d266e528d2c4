/*
 * Encodes and decodes SFTP version 3 packets. SftpWriter appends big-endian integers,
 * length-prefixed strings and attribute blocks to a body, and packet() frames that body with its
 * length and type. SftpReader walks a received body and throws SftpProtocolError whenever a field
 * would run past its end. takePacket cuts whole packets out of the incoming byte stream,
 * wellFormedReply checks that a reply's body parses, and the decode functions turn bodies into
 * statuses, name lists, versions and limits. Server status messages are cut to a maximum length,
 * and their control and direction-changing characters are replaced.
 */
#include "ssh/sftp_protocol.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <algorithm>

namespace corvane {

// Six bytes of the SHA-256 hash become 12 hex characters, and the same name always gives the same
// tag.
QByteArray sftpTemporaryTag(const QByteArray& name) {
    return QCryptographicHash::hash(name, QCryptographicHash::Sha256).left(6).toHex();
}

// Codes not listed here, including codes unknown to this version, all read as "Failure".
QString sftp::statusText(quint32 code) {
    switch (code) {
    case fxOk:
        return QStringLiteral("Success");
    case fxEof:
        return QStringLiteral("End of file");
    case fxNoSuchFile:
        return QStringLiteral("No such file");
    case fxPermissionDenied:
        return QStringLiteral("Permission denied");
    case fxBadMessage:
        return QStringLiteral("Bad message");
    case fxNoConnection:
        return QStringLiteral("No connection");
    case fxConnectionLost:
        return QStringLiteral("Connection lost");
    case fxOpUnsupported:
        return QStringLiteral("Operation unsupported");
    default:
        return QStringLiteral("Failure");
    }
}

QString sftp::plainStatusMessage(const QByteArray& utf8) {
    // Cut on the bytes first, so that a huge message is not decoded whole (4 bytes at most
    // per character).
    const QString decoded = QString::fromUtf8(utf8.left(kMaxStatusMessageLength * 4));
    QString text;
    text.reserve(std::min<qsizetype>(decoded.size(), kMaxStatusMessageLength));
    qsizetype characters = 0;
    // The loop counts code points, not UTF-16 units, so a surrogate pair counts as one character.
    // For "a😀", 'a' takes width 1 and the emoji takes width 2, which makes two characters. A lone
    // surrogate is handled as a single unit.
    for (qsizetype i = 0; i < decoded.size() && characters < kMaxStatusMessageLength; ++characters) {
        const char32_t c =
            decoded.at(i).isHighSurrogate() && i + 1 < decoded.size() && decoded.at(i + 1).isLowSurrogate()
                ? QChar::surrogateToUcs4(decoded.at(i), decoded.at(i + 1))
                : char32_t(decoded.at(i).unicode());
        const qsizetype width = c > 0xFFFF ? 2 : 1;
        // These are the embedding and override marks, the isolates, the left-to-right and
        // right-to-left marks and the Arabic letter mark, any of which could reorder the text
        // shown around the message.
        const bool bidiControl = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
                                 c == 0x200E || c == 0x200F || c == 0x061C;
        if (QChar::category(c) == QChar::Other_Control || bidiControl)
            text.append(QChar(QChar::ReplacementCharacter));
        else
            text.append(decoded.constData() + i, width);
        i += width;
    }
    return text;
}

// ---- writer ---------------------------------------------------------------------------------

SftpWriter& SftpWriter::u8(quint8 value) {
    m_bytes.append(char(value));
    return *this;
}

SftpWriter& SftpWriter::u32(quint32 value) {
    char raw[4];
    qToBigEndian(value, raw);
    m_bytes.append(raw, 4);
    return *this;
}

SftpWriter& SftpWriter::u64(quint64 value) {
    char raw[8];
    qToBigEndian(value, raw);
    m_bytes.append(raw, 8);
    return *this;
}

SftpWriter& SftpWriter::string(const QByteArray& value) {
    return string(value.constData(), value.size());
}

SftpWriter& SftpWriter::string(const char* data, qsizetype size) {
    u32(quint32(size));
    m_bytes.append(data, size);
    return *this;
}

SftpWriter& SftpWriter::attributes(const SftpAttributes& attrs) {
    quint32 flags = 0;
    // A field is sent only when it is present. uid goes only together with gid, and atime only
    // together with mtime; if either of a pair is missing, both are left out.
    if (attrs.size)
        flags |= sftp::attrSize;
    if (attrs.uid && attrs.gid)
        flags |= sftp::attrUidGid;
    if (attrs.permissions)
        flags |= sftp::attrPermissions;
    if (attrs.atime && attrs.mtime)
        flags |= sftp::attrAcModTime;
    u32(flags);
    if (flags & sftp::attrSize)
        u64(*attrs.size);
    if (flags & sftp::attrUidGid)
        u32(*attrs.uid).u32(*attrs.gid);
    if (flags & sftp::attrPermissions)
        u32(*attrs.permissions);
    if (flags & sftp::attrAcModTime)
        u32(*attrs.atime).u32(*attrs.mtime);
    return *this;
}

QByteArray SftpWriter::packet(quint8 type, const QByteArray& body) {
    QByteArray out;
    out.reserve(body.size() + 5);
    char raw[4];
    // The length counts the type byte plus the body. A 10-byte body gives a length of 11 and 15
    // bytes in all.
    qToBigEndian(quint32(body.size() + 1), raw);
    out.append(raw, 4);
    out.append(char(type));
    out.append(body);
    return out;
}

// ---- reader ---------------------------------------------------------------------------------

void SftpReader::need(qsizetype bytes) const {
    // The subtraction form cannot overflow, and a negative request fails instead of passing the
    // check.
    if (bytes < 0 || m_data.size() - m_pos < bytes)
        throw SftpProtocolError();
}

quint8 SftpReader::u8() {
    need(1);
    return quint8(m_data[m_pos++]);
}

quint32 SftpReader::u32() {
    need(4);
    const quint32 value = qFromBigEndian<quint32>(m_data.constData() + m_pos);
    m_pos += 4;
    return value;
}

quint64 SftpReader::u64() {
    need(8);
    const quint64 value = qFromBigEndian<quint64>(m_data.constData() + m_pos);
    m_pos += 8;
    return value;
}

QByteArray SftpReader::string() {
    const quint32 length = u32();
    // The length is checked against what remains before mid(), so a forged huge length throws
    // instead of returning a short string.
    if (length > quint32(remaining()))
        throw SftpProtocolError();
    QByteArray value = m_data.mid(m_pos, qsizetype(length));
    m_pos += qsizetype(length);
    return value;
}

void SftpReader::skipString() {
    const quint32 length = u32();
    if (length > quint32(remaining()))
        throw SftpProtocolError();
    m_pos += qsizetype(length);
}

SftpAttributes SftpReader::attributes() {
    SftpAttributes attrs;
    const quint32 flags = u32();
    if (flags & sftp::attrSize)
        attrs.size = u64();
    if (flags & sftp::attrUidGid) {
        attrs.uid = u32();
        attrs.gid = u32();
    }
    if (flags & sftp::attrPermissions)
        attrs.permissions = u32();
    if (flags & sftp::attrAcModTime) {
        attrs.atime = u32();
        attrs.mtime = u32();
    }
    // Extended pairs are read and thrown away, but each string is still bounds-checked.
    if (flags & sftp::attrExtended) {
        const quint32 count = u32();
        for (quint32 i = 0; i < count; ++i) {
            (void)string(); // type
            (void)string(); // data
        }
    }
    return attrs;
}

SftpStatus decodeStatus(SftpReader& body) {
    SftpStatus status;
    status.code = body.u32();
    // Some old servers send the code alone.
    if (!body.atEnd())
        status.message = sftp::plainStatusMessage(body.string());
    return status;
}

QList<SftpEntry> decodeNames(SftpReader& body) {
    const quint32 count = body.u32();
    // Each name needs at least 12 bytes (two empty strings and the flags).
    if (quint64(count) * 12 > quint64(body.remaining()))
        throw SftpProtocolError();
    QList<SftpEntry> entries;
    entries.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        SftpEntry entry;
        entry.rawName = body.string();
        // rawName keeps the server's exact bytes, while name has any invalid UTF-8 replaced during
        // decoding.
        entry.name = QString::fromUtf8(entry.rawName);
        entry.longName = QString::fromUtf8(body.string());
        entry.attributes = body.attributes();
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool SftpVersion::hasExtension(const QByteArray& name) const {
    return std::any_of(extensions.begin(), extensions.end(),
                       [&name](const auto& ext) { return ext.first == name; });
}

SftpVersion decodeVersion(SftpReader& body) {
    SftpVersion version;
    version.version = body.u32();
    // Pairs are read until the body ends, and a trailing half pair throws.
    while (!body.atEnd()) {
        QByteArray name = body.string();
        QByteArray data = body.string();
        version.extensions.append({std::move(name), std::move(data)});
    }
    return version;
}

SftpLimits decodeLimits(SftpReader& body) {
    SftpLimits limits;
    limits.maxPacketLength = body.u64();
    limits.maxReadLength = body.u64();
    limits.maxWriteLength = body.u64();
    limits.maxOpenHandles = body.u64();
    return limits;
}

quint32 decodeReplyId(quint8 type, SftpReader& body) {
    // Types below fxpStatus are not replies with a request id.
    if (type < sftp::fxpStatus)
        throw SftpProtocolError();
    return body.u32();
}

bool wellFormedReply(quint8 type, const QByteArray& body) {
    SftpReader reader(body);
    try {
        // Only the structure is checked. Types not listed here pass as well formed.
        switch (type) {
        case sftp::fxpStatus:
            (void)reader.u32();
            if (!reader.atEnd())
                reader.skipString(); // message
            if (!reader.atEnd())
                reader.skipString(); // language tag
            break;
        case sftp::fxpHandle:
        case sftp::fxpData:
            reader.skipString();
            break;
        case sftp::fxpName:
            (void)decodeNames(reader);
            break;
        case sftp::fxpAttrs:
            (void)reader.attributes();
            break;
        default:
            break;
        }
    } catch (const SftpProtocolError&) {
        return false;
    }
    return true;
}

bool takePacket(const QByteArray& buffer, qsizetype& pos, quint8& type, QByteArray& body) {
    const qsizetype available = buffer.size() - pos;
    if (available < 4)
        return false;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData() + pos);
    // A zero length cannot hold the type byte. An oversized length throws at once instead of
    // waiting for data that would make the buffer grow.
    if (length == 0 || length > sftp::kMaxPacketLength)
        throw SftpProtocolError();
    // The 64-bit sum avoids overflow when the length is near the quint32 limit.
    if (quint64(available) < quint64(length) + 4)
        return false;
    type = quint8(buffer[pos + 4]);
    // fromRawData does not copy, so body is valid only while buffer stays unchanged.
    body = QByteArray::fromRawData(buffer.constData() + pos + 5, qsizetype(length) - 1);
    // The position moves past the 4-byte length field plus the length, which lands at the next
    // packet's start.
    pos += qsizetype(length) + 4;
    return true;
}

} // namespace corvane
