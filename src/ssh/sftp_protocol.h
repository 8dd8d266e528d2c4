#pragma once
// SFTP version 3 wire format: packet types, attributes, and a bounds-checked encoder and
// decoder. Pure functions and values, no I/O, so the decoder can be fed arbitrary bytes.
#include "platform/user_error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace corvane {

namespace sftp {

enum PacketType : quint8 {
    fxpInit = 1,
    fxpVersion = 2,
    fxpOpen = 3,
    fxpClose = 4,
    fxpRead = 5,
    fxpWrite = 6,
    fxpLstat = 7,
    fxpFstat = 8,
    fxpSetstat = 9,
    fxpFsetstat = 10,
    fxpOpendir = 11,
    fxpReaddir = 12,
    fxpRemove = 13,
    fxpMkdir = 14,
    fxpRmdir = 15,
    fxpRealpath = 16,
    fxpStat = 17,
    fxpRename = 18,
    fxpStatus = 101,
    fxpHandle = 102,
    fxpData = 103,
    fxpName = 104,
    fxpAttrs = 105,
    fxpExtended = 200,
    fxpExtendedReply = 201,
};

enum StatusCode : quint32 {
    fxOk = 0,
    fxEof = 1,
    fxNoSuchFile = 2,
    fxPermissionDenied = 3,
    fxFailure = 4,
    fxBadMessage = 5,
    fxNoConnection = 6,
    fxConnectionLost = 7,
    fxOpUnsupported = 8,
};

// Open flags (pflags of SSH_FXP_OPEN).
enum OpenFlag : quint32 {
    openRead = 0x01,
    openWrite = 0x02,
    openAppend = 0x04,
    openCreate = 0x08,
    openTruncate = 0x10,
    openExclusive = 0x20,
};

enum AttrFlag : quint32 {
    attrSize = 0x1,
    attrUidGid = 0x2,
    attrPermissions = 0x4,
    attrAcModTime = 0x8,
    attrExtended = 0x80000000u,
};

// Largest packet the decoder accepts (length field), well above any reply to our requests.
inline constexpr quint32 kMaxPacketLength = 4 * 1024 * 1024;

// A generic text for a status code, used when the server sends an empty message.
QString statusText(quint32 code);

// Longest status message kept from a server, in characters.
inline constexpr qsizetype kMaxStatusMessageLength = 300;
// A status message of the server as plain text fit to show: decoded from UTF-8, control
// characters (and bidirectional overrides) replaced by U+FFFD, cut to
// kMaxStatusMessageLength characters.
QString plainStatusMessage(const QByteArray& utf8);

} // namespace sftp

// Attributes as SFTP version 3 sends them; absent fields stay empty.
struct SftpAttributes {
    std::optional<quint64> size;
    std::optional<quint32> uid;
    std::optional<quint32> gid;
    std::optional<quint32> permissions;
    std::optional<quint32> atime;
    std::optional<quint32> mtime;

    // Present permissions with the directory file type (0x4000 under mask 0xF000).
    bool isDirectory() const { return permissions && (*permissions & 0xF000u) == 0x4000u; }
    bool isSymlink() const { return permissions && (*permissions & 0xF000u) == 0xA000u; }
    bool isRegularFile() const { return permissions && (*permissions & 0xF000u) == 0x8000u; }
    // A regular file of the user `ownUid` that group and others cannot write: the only kind of
    // temporary file a transfer may continue.
    bool isOwnUnsharedFile(std::optional<quint32> ownUid) const {
        return isRegularFile() && ownUid && uid == ownUid && (*permissions & 022u) == 0;
    }
};

// What an upload does to the file beyond its bytes.
struct SftpUploadOptions {
    // The permission bits a new file gets; a file that is replaced keeps its own.
    std::optional<quint32> newFilePermissions;
    // The access and modification times (seconds since 1970) the file gets once written; the
    // access time is the modification time when absent.
    std::optional<quint32> atime;
    std::optional<quint32> mtime;
    // Continue the temporary file an earlier try left (see uploadTemporaryPath()) from its
    // size instead of starting over. Without one, or when it is no regular file or larger
    // than the local file, the upload starts over.
    bool resume = false;
};

// What a download does with a local file that is there already.
struct SftpDownloadOptions {
    // Keep the local file and continue it from its size, reading the remote file from there,
    // instead of replacing it. When it is larger than the remote file it starts over. Only a
    // regular file of this user that other accounts cannot write is continued; anything else
    // (a link, another user's file) fails the download. Without it, whatever is at the local
    // path is removed and the file made anew; neither ever writes through a link.
    bool resume = false;
    // The remote file's size as a listing just showed it (a regular file): the download asks
    // no STAT for it. Reading still goes on to the real end.
    std::optional<quint64> knownSize;
};

// Twelve hex digits derived from a file name: the same name always gives the same digits.
// Transfers put them in the names of their temporary files, so that a later try finds the
// file an interrupted one left.
QByteArray sftpTemporaryTag(const QByteArray& name);

// One name of a directory listing, as the server sent it.
struct SftpEntry {
    QString name;       // decoded from UTF-8
    QByteArray rawName; // the bytes the server sent
    QString longName;   // the server's `ls -l` style line
    SftpAttributes attributes;

    bool isDirectory() const { return attributes.isDirectory(); }
};

using SftpHandle = QByteArray;

// The error of every SFTP operation. For an error status from the server, message() is the
// server's own message (or a generic text for its code when it sent none) and status() the
// code; for a lost channel or connection, status() is fxConnectionLost or fxNoConnection.
class SftpError : public UserErrorOf<SftpError> {
public:
    explicit SftpError(QString message, quint32 status = sftp::fxFailure)
        : UserErrorOf(std::move(message)), m_status(status) {}

    quint32 status() const { return m_status; }
    // The channel or the connection went away (as opposed to an answer of the server).
    bool isConnectionLoss() const {
        return m_status == sftp::fxConnectionLost || m_status == sftp::fxNoConnection;
    }

private:
    quint32 m_status;
};

// Thrown by SftpReader on malformed input.
class SftpProtocolError : public std::exception {
public:
    const char* what() const noexcept override { return "malformed SFTP packet"; }
};

// Builds the body of one packet; packet() adds the length and type header.
class SftpWriter {
public:
    SftpWriter& u8(quint8 value);
    SftpWriter& u32(quint32 value);
    SftpWriter& u64(quint64 value);
    SftpWriter& string(const QByteArray& value);
    SftpWriter& string(const char* data, qsizetype size);
    SftpWriter& attributes(const SftpAttributes& attrs);
    const QByteArray& bytes() const { return m_bytes; }

    // uint32 length, byte type, then `body`.
    static QByteArray packet(quint8 type, const QByteArray& body);

private:
    QByteArray m_bytes;
};

// Reads fields of a packet body; every read is bounds-checked and throws
// SftpProtocolError when the data runs out.
class SftpReader {
public:
    explicit SftpReader(QByteArray data = {}) : m_data(std::move(data)) {}

    quint8 u8();
    quint32 u32();
    quint64 u64();
    QByteArray string();
    // Steps over a string without copying it.
    void skipString();
    SftpAttributes attributes();
    bool atEnd() const { return m_pos >= m_data.size(); }
    qsizetype remaining() const { return m_data.size() - m_pos; }

private:
    void need(qsizetype bytes) const;

    QByteArray m_data;
    qsizetype m_pos = 0;
};

// A decoded STATUS reply.
struct SftpStatus {
    quint32 code = sftp::fxOk;
    QString message;
};
SftpStatus decodeStatus(SftpReader& body);
// A NAME reply: `count` names with long names and attributes.
QList<SftpEntry> decodeNames(SftpReader& body);

// The VERSION packet that answers INIT: the server's version and its extensions.
struct SftpVersion {
    quint32 version = 0;
    QList<std::pair<QByteArray, QByteArray>> extensions; // name, data

    bool hasExtension(const QByteArray& name) const;
};
SftpVersion decodeVersion(SftpReader& body);

// The reply to the limits@openssh.com request; 0 means "no limit".
struct SftpLimits {
    quint64 maxPacketLength = 0;
    quint64 maxReadLength = 0;
    quint64 maxWriteLength = 0;
    quint64 maxOpenHandles = 0;
};
SftpLimits decodeLimits(SftpReader& body);

// The request id at the start of a reply's body. Throws SftpProtocolError for a packet
// type that no server sends in reply (anything below STATUS) or a body too short for it.
quint32 decodeReplyId(quint8 type, SftpReader& body);

// True when `body` (a reply's body after its id) holds what a reply of `type` carries:
// STATUS, HANDLE, DATA, NAME and ATTRS are checked field by field; other types pass.
bool wellFormedReply(quint8 type, const QByteArray& body);

// Reads the packet that starts at `pos` of `buffer`: returns true, fills type and body
// (everything after the type byte) and moves `pos` past it when the whole packet is there.
// The body is a view of `buffer`'s bytes (no copy): valid while `buffer` lives unchanged.
// Throws SftpProtocolError for a length of 0 or above kMaxPacketLength.
bool takePacket(const QByteArray& buffer, qsizetype& pos, quint8& type, QByteArray& body);

} // namespace corvane
