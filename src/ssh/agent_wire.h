#pragma once
// The wire format of the agent protocol, shared by the agent served on forwarded channels
// and the relay to the user's own agent: message numbers, framing, and the integers and
// strings of message bodies (big-endian, strings length-prefixed).
#include <QByteArray>

namespace corvane::agentwire {

constexpr char kFailure = 5;
constexpr char kRequestIdentities = 11;
constexpr char kIdentitiesAnswer = 12;
constexpr char kSignRequest = 13;
constexpr char kSignResponse = 14;
// The largest message either side accepts.
constexpr quint32 kMaxMessage = 256 * 1024;

inline void putU32(QByteArray& out, quint32 v) {
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}
inline void putString(QByteArray& out, const QByteArray& s) {
    putU32(out, quint32(s.size()));
    out.append(s);
}

inline bool readU32(const QByteArray& in, qsizetype& pos, quint32& value) {
    if (pos + 4 > in.size())
        return false;
    const auto* p = reinterpret_cast<const uchar*>(in.constData() + pos);
    value = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    pos += 4;
    return true;
}
inline bool readString(const QByteArray& in, qsizetype& pos, QByteArray& value) {
    quint32 len = 0;
    if (!readU32(in, pos, len) || qsizetype(len) > in.size() - pos)
        return false;
    value = in.mid(pos, len);
    pos += len;
    return true;
}

// One framed message (length prefix + body).
inline QByteArray frame(const QByteArray& message) {
    QByteArray out;
    putString(out, message);
    return out;
}

} // namespace corvane::agentwire
