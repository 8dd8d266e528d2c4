// Feeds arbitrary bytes to the SFTP reply decoding as a server's byte stream reaches the
// channel: in chunks, split into length-prefixed packets, the first decoded as VERSION and
// the rest as replies by their type (STATUS, HANDLE, DATA, NAME, ATTRS, EXTENDED_REPLY).
// Malformed input must end in SftpProtocolError, never in a crash, a read out of bounds or
// an allocation sized by the input; decoded attributes must survive encoding again.
#include "fuzz_check.h" // after the headers: it defines check()
#include "ssh/sftp_protocol.h"

#include <cstdint>

using namespace corvane;

namespace {

bool sameAttributes(const SftpAttributes& a, const SftpAttributes& b) {
    return a.size == b.size && a.uid == b.uid && a.gid == b.gid && a.permissions == b.permissions &&
           a.atime == b.atime && a.mtime == b.mtime;
}

void checkRoundTrip(const SftpAttributes& attrs) {
    SftpWriter writer;
    writer.attributes(attrs);
    SftpReader again(writer.bytes());
    check(sameAttributes(again.attributes(), attrs));
    check(again.atEnd());
}

// Decodes one reply as the handler waiting for it would.
void decodeReply(quint8 type, const QByteArray& body) {
    SftpReader reader(body);
    (void)decodeReplyId(type, reader);
    switch (type) {
    case sftp::fxpStatus: {
        const SftpStatus status = decodeStatus(reader);
        check(!sftp::statusText(status.code).isEmpty());
        break;
    }
    case sftp::fxpHandle:
    case sftp::fxpData: {
        const QByteArray bytes = reader.string();
        check(bytes.size() <= body.size() - 8);
        break;
    }
    case sftp::fxpName: {
        const QList<SftpEntry> entries = decodeNames(reader);
        check(entries.size() * 12 <= body.size());
        for (const SftpEntry& entry : entries) {
            check(entry.name == QString::fromUtf8(entry.rawName));
            checkRoundTrip(entry.attributes);
        }
        break;
    }
    case sftp::fxpAttrs:
        checkRoundTrip(reader.attributes());
        break;
    case sftp::fxpExtendedReply:
        (void)decodeLimits(reader);
        break;
    default:
        break; // an unknown reply type is handed to its request's handler as "unexpected"
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks how the stream arrives: in chunks of 1 to 255 bytes, or whole.
    const qsizetype chunk = data[0] == 0 ? qsizetype(size) : qsizetype(data[0]);
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    QByteArray input; // what the channel has received and not yet decoded
    bool awaitingVersion = true;
    try {
        for (qsizetype offset = 0; offset < stream.size(); offset += chunk) {
            input.append(stream.mid(offset, chunk));
            qsizetype pos = 0;
            quint8 type = 0;
            QByteArray body;
            while (takePacket(input, pos, type, body)) {
                check(pos <= input.size());
                check(body.size() < qsizetype(sftp::kMaxPacketLength));
                if (awaitingVersion) {
                    if (type != sftp::fxpVersion)
                        return 0; // the channel gives up on a server that does not start so
                    SftpReader reader(body);
                    const SftpVersion version = decodeVersion(reader);
                    check(reader.atEnd());
                    (void)version.hasExtension("limits@openssh.com");
                    awaitingVersion = false;
                    continue;
                }
                decodeReply(type, body);
            }
            input.remove(0, pos);
        }
    } catch (const SftpProtocolError&) {
        // The channel fails with "Malformed reply from the SFTP server".
    }
    return 0;
}
