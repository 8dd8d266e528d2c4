// The reply decoding the channel applies to what the server sends, on hand-made packets:
// packet splitting across arrivals, VERSION with its extensions, the limits reply, reply
// ids, and malformed bodies rejected with SftpProtocolError.
#include "ssh/sftp_protocol.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Builds a VERSION body: a u32 version, then a name string and a data string for each pair, in
// list order; an empty list gives just the four version bytes.
QByteArray versionBody(quint32 version, const QList<std::pair<QByteArray, QByteArray>>& extensions) {
    SftpWriter writer;
    writer.u32(version);
    for (const auto& [name, data] : extensions)
        writer.string(name).string(data);
    return writer.bytes();
}

TEST(SftpProtocol, PacketsSplitAcrossArrivals) {
    const QByteArray stream =
        SftpWriter::packet(sftp::fxpVersion, versionBody(3, {})) +
        SftpWriter::packet(sftp::fxpStatus, SftpWriter().u32(7).u32(sftp::fxOk).bytes());
    // Fed one byte at a time, each packet comes out once, whole, when its last byte is in.
    QByteArray input;
    QList<std::pair<quint8, QByteArray>> packets;
    // Each pass appends one byte and then drains every complete packet from position 0. takePacket
    // moves pos past each packet it returns, so removing pos bytes afterwards drops only consumed
    // input and keeps a partial packet for later bytes.
    for (char byte : stream) {
        input.append(byte);
        qsizetype pos = 0;
        quint8 type = 0;
        QByteArray body;
        while (takePacket(input, pos, type, body))
            packets.append({type, QByteArray(body.constData(), body.size())}); // the body is a view of input
        // The removal comes after the inner loop, so every body view is copied before input
        // shifts.
        input.remove(0, pos);
    }
    // An empty buffer shows that both packets were consumed with no stray bytes left over.
    EXPECT_TRUE(input.isEmpty());
    ASSERT_EQ(packets.size(), 2);
    EXPECT_EQ(packets[0].first, sftp::fxpVersion);
    EXPECT_EQ(packets[0].second, versionBody(3, {}));
    EXPECT_EQ(packets[1].first, sftp::fxpStatus);

    // A length of zero cannot even hold the type byte, and one past kMaxPacketLength is too large.
    // Both throw as soon as the length and type are present, instead of returning false to wait
    // for more bytes.
    for (const quint32 badLength : {0u, sftp::kMaxPacketLength + 1}) {
        const QByteArray bad = SftpWriter().u32(badLength).u8(sftp::fxpStatus).bytes();
        qsizetype pos = 0;
        quint8 type = 0;
        QByteArray body;
        EXPECT_THROW(takePacket(bad, pos, type, body), SftpProtocolError) << badLength;
    }
}

TEST(SftpProtocol, VersionAndItsExtensions) {
    SftpReader reader(versionBody(3, {{"posix-rename@openssh.com", "1"}, {"limits@openssh.com", "1"}}));
    const SftpVersion version = decodeVersion(reader);
    EXPECT_EQ(version.version, 3u);
    ASSERT_EQ(version.extensions.size(), 2);
    EXPECT_EQ(version.extensions[0].first, "posix-rename@openssh.com");
    EXPECT_TRUE(version.hasExtension("limits@openssh.com"));
    // Names are compared whole, so a prefix of a listed name does not match.
    EXPECT_FALSE(version.hasExtension("limits@openssh"));

    SftpReader bare(versionBody(3, {}));
    EXPECT_FALSE(decodeVersion(bare).hasExtension("limits@openssh.com"));

    // An extension name without its data is malformed.
    SftpReader truncated(SftpWriter().u32(3).string(QByteArray("limits@openssh.com")).bytes());
    // The body ends after the name, so reading the data string runs out of bytes.
    EXPECT_THROW(decodeVersion(truncated), SftpProtocolError);
}

TEST(SftpProtocol, LimitsReply) {
    // The four u64 fields are read in order: packet, read and write lengths, then open handles. A
    // zero comes back as zero and is not replaced by a default.
    SftpReader reader(SftpWriter().u64(262144).u64(261120).u64(0).u64(512).bytes());
    const SftpLimits limits = decodeLimits(reader);
    EXPECT_EQ(limits.maxPacketLength, 262144u);
    EXPECT_EQ(limits.maxReadLength, 261120u);
    EXPECT_EQ(limits.maxWriteLength, 0u);
    EXPECT_EQ(limits.maxOpenHandles, 512u);
    // Only three fields are present, so the missing fourth throws instead of defaulting.
    SftpReader shortReply(SftpWriter().u64(1).u64(2).u64(3).bytes());
    EXPECT_THROW(decodeLimits(shortReply), SftpProtocolError);
}

TEST(SftpProtocol, ReplyIds) {
    struct Case {
        quint8 type;
        QByteArray body;
        std::optional<quint32> id; // none: malformed
    };
    // 0xFFFFFFFF checks that the top of the unsigned range survives decoding.
    const Case cases[] = {
        {sftp::fxpStatus, SftpWriter().u32(42).u32(sftp::fxOk).bytes(), 42},
        {sftp::fxpHandle, SftpWriter().u32(7).string(QByteArray("h")).bytes(), 7},
        {sftp::fxpExtendedReply, SftpWriter().u32(0xFFFFFFFFu).bytes(), 0xFFFFFFFFu},
        {sftp::fxpStatus, QByteArray("\0\0\0", 3), std::nullopt},      // too short for an id
        {sftp::fxpVersion, SftpWriter().u32(3).bytes(), std::nullopt}, // not a reply
        {sftp::fxpOpen, SftpWriter().u32(1).bytes(), std::nullopt},    // a request type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        SftpReader reader(c.body);
        if (c.id) {
            EXPECT_EQ(decodeReplyId(c.type, reader), *c.id);
        } else {
            EXPECT_THROW(decodeReplyId(c.type, reader), SftpProtocolError);
        }
    }
}

// The body claims 268435456 entries but holds only a few bytes, so the count alone is enough to
// reject it.
TEST(SftpProtocol, NamesWithMoreEntriesThanBytesAreRejectedBeforeAllocating) {
    SftpReader reader(SftpWriter().u32(0x10000000u).string(QByteArray("a")).bytes());
    EXPECT_THROW(decodeNames(reader), SftpProtocolError);
}

TEST(SftpProtocol, ReplyBodiesAreCheckedForWhatTheirTypeCarries) {
    struct Case {
        const char* name;
        quint8 type;
        QByteArray body;
        bool wellFormed;
    };
    // Flags with only the size bit, then a u64 size, make 12 bytes. left(8) keeps the flags and
    // half of the size.
    const QByteArray attrsSizeOnly = SftpWriter().u32(sftp::attrSize).u64(5).bytes();
    const Case cases[] = {
        {"status with message", sftp::fxpStatus, SftpWriter().u32(2).string("gone").string("").bytes(), true},
        {"status code alone", sftp::fxpStatus, SftpWriter().u32(0).bytes(), true},
        {"status message cut", sftp::fxpStatus, SftpWriter().u32(2).u32(10).bytes() + "abc", false},
        {"handle", sftp::fxpHandle, SftpWriter().string("h").bytes(), true},
        {"handle cut", sftp::fxpHandle, SftpWriter().u32(100).bytes() + "abc", false},
        {"data cut", sftp::fxpData, SftpWriter().u32(5).bytes() + "ab", false},
        {"attrs", sftp::fxpAttrs, attrsSizeOnly, true},
        {"attrs cut", sftp::fxpAttrs, attrsSizeOnly.left(8), false},
        {"names cut", sftp::fxpName,
         SftpWriter().u32(1).string("a").string("long").bytes() + SftpWriter().u32(sftp::attrSize).bytes(),
         false},
        {"extended reply", sftp::fxpExtendedReply, QByteArray("anything"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wellFormedReply(c.type, c.body), c.wellFormed) << c.name;
}

TEST(SftpProtocol, StatusMessagesBecomeShortPlainText) {
    struct Case {
        const char* name;
        QByteArray message;
        QString expected;
    };
    // Each control, line break, C1 or bidirectional-override character turns into one U+FFFD
    // rather than vanishing, so the spot stays visible.
    const QString fffd(QChar(QChar::ReplacementCharacter));
    const Case cases[] = {
        {"plain", "No such file", QStringLiteral("No such file")},
        {"escape and bell", "\x1b[31mred\x07", fffd + QStringLiteral("[31mred") + fffd},
        {"line breaks and tabs", "a\r\nb\tc",
         QStringLiteral("a") + fffd + fffd + QStringLiteral("b") + fffd + "c"},
        {"C1 control", "x\xc2\x9by", QStringLiteral("x") + fffd + "y"},
        {"bidirectional override", "abc\xe2\x80\xaegpj.exe", QStringLiteral("abc") + fffd + "gpj.exe"},
        {"markup stays text", "<b>x</b>", QStringLiteral("<b>x</b>")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sftp::plainStatusMessage(c.message), c.expected) << c.name;

    // Long ones are cut to the limit, never inside a character of two UTF-16 units.
    EXPECT_EQ(sftp::plainStatusMessage(QByteArray(5000, 'a')), QString(sftp::kMaxStatusMessageLength, 'a'));
    QByteArray emoji;
    // 400 four-byte UTF-8 emoji decode to 800 UTF-16 units. The limit counts characters, so
    // keeping kMaxStatusMessageLength emoji gives twice that many units. A final low surrogate
    // shows the cut fell after a whole pair.
    for (int i = 0; i < 400; ++i)
        emoji += "\xf0\x9f\x98\x80";
    const QString cut = sftp::plainStatusMessage(emoji);
    EXPECT_EQ(cut.size(), 2 * sftp::kMaxStatusMessageLength);
    EXPECT_TRUE(cut.back().isLowSurrogate());

    // decodeStatus applies the same cleaning and cut: after 1000 'x' the escape lies past the
    // limit and leaves no replacement character. The empty string that follows is the language
    // tag.
    SftpReader status(SftpWriter().u32(4).string(QByteArray(1000, 'x') + "\x1b").string("").bytes());
    EXPECT_EQ(decodeStatus(status).message, QString(sftp::kMaxStatusMessageLength, 'x'));
}

} // namespace
