// The SOCKS handshake of the dynamic forward: what it takes, what it answers, and what it
// refuses, byte by byte.
#include "ssh/socks_request.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Builds a byte array from small integers, so protocol frames can be written as their decimal byte
// values. Each value is narrowed to a char, so 0xFF and 255 both give the byte 0xFF.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out += char(v);
    return out;
}

// A SOCKS5 greeting that offers only method 0, no authentication. kNoAuthReply is the server
// choosing that method. It begins the expected reply of every SOCKS5 case that gets past method
// selection.
const QByteArray kGreeting = bytes({5, 1, 0});
const QByteArray kNoAuthReply = bytes({5, 0});

// One row of the table: the bytes fed to a fresh handshake and the status expected for them. host,
// port and leftover are checked only when the status is connect.
struct SocksCase {
    const char* name;
    QByteArray input;
    SocksHandshake::Status status;
    QString host;
    int port;
    QByteArray reply;    // everything sent back before the destination is reached
    QByteArray leftover; // the client's first data, left in the input
};

class SocksRequests : public ::testing::TestWithParam<SocksCase> {};

// Each case runs twice. The first pass feeds the whole input in one call. The second grows the
// input by one byte per call. A parser that assumes a frame arrives whole, or that repeats a reply
// across calls, passes the first half and fails the second.
TEST_P(SocksRequests, AllAtOnceAndByteByByte) {
    const SocksCase& c = GetParam();
    // All at once.
    {
        SocksHandshake handshake;
        // feed takes the input by reference and consumes what it parsed. A connect case expects
        // only the client's first data to remain, so a copy is fed and c.input stays intact for
        // the second pass.
        QByteArray input = c.input;
        QByteArray reply;
        EXPECT_EQ(handshake.feed(input, reply), c.status);
        EXPECT_EQ(reply.toHex(), c.reply.toHex());
        // host, port and what is left of the input only mean something once the request was
        // accepted, so rejected cases leave them unchecked.
        if (c.status == SocksHandshake::Status::connect) {
            EXPECT_EQ(handshake.host(), c.host);
            EXPECT_EQ(handshake.port(), c.port);
            EXPECT_EQ(input, c.leftover);
        }
    }
    // One byte at a time: the same outcome and the same replies in all.
    SocksHandshake handshake;
    QByteArray input;
    QByteArray replies;
    SocksHandshake::Status status = SocksHandshake::Status::needMore;
    qsizetype fed = 0;
    // The loop stops as soon as the status leaves needMore. Bytes after a connect or a rejection
    // are therefore never fed, which is why the leftover is not compared in this pass.
    while (status == SocksHandshake::Status::needMore && fed < c.input.size()) {
        // Bytes are appended to the same buffer rather than passing only the new one. Whatever
        // feed has not consumed is carried into the next call, together with the new byte.
        input += c.input[fed++];
        // A fresh reply on each call, so replies collects only what this call produced.
        QByteArray reply;
        status = handshake.feed(input, reply);
        // Concatenated replies must equal the single-feed reply. For example, the method choice
        // sent after the greeting, followed by a failure sent after a later request, must add up
        // to the same bytes.
        replies += reply;
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(replies.toHex(), c.reply.toHex());
    if (c.status == SocksHandshake::Status::connect) {
        EXPECT_EQ(handshake.host(), c.host);
        EXPECT_EQ(handshake.port(), c.port);
    }
}

// kSocks4Refused is an eight-byte SOCKS4 answer: version byte 0, status 91, then a zero port and
// address. kSocks5Failure is a ten-byte SOCKS5 answer with status 1 and a zero IPv4 address and
// port. The other SOCKS5 refusals in the table differ only in that status byte: 7 for the bind and
// UDP commands, 8 for address type 9.
const QByteArray kSocks4Refused = bytes({0, 91, 0, 0, 0, 0, 0, 0});
const QByteArray kSocks5Failure = bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0});
using S = SocksHandshake::Status;

INSTANTIATE_TEST_SUITE_P(
    Table, SocksRequests,
    ::testing::Values(
        SocksCase{"socks5Ipv4",
                  kGreeting + bytes({5, 1, 0, 1, 192, 0, 2, 7, 0x1F, 0x90}),
                  S::connect,
                  "192.0.2.7",
                  8080,
                  kNoAuthReply,
                  {}},
        SocksCase{"socks5Ipv6",
                  kGreeting +
                      bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}),
                  S::connect,
                  "2001:db8::1",
                  80,
                  kNoAuthReply,
                  {}},
        SocksCase{"socks5DomainWithData",
                  kGreeting + bytes({5, 1, 0, 3, 11}) + "example.org" + bytes({1, 187}) + "GET /", S::connect,
                  "example.org", 443, kNoAuthReply, "GET /"},
        SocksCase{"socks5SeveralMethods",
                  bytes({5, 3, 2, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, 0, 22}),
                  S::connect,
                  "127.0.0.1",
                  22,
                  kNoAuthReply,
                  {}},
        SocksCase{"socks4",
                  bytes({4, 1, 0, 80, 10, 1, 2, 3}) + "user" + bytes({0}),
                  S::connect,
                  "10.1.2.3",
                  80,
                  {},
                  {}},
        SocksCase{"socks4a",
                  bytes({4, 1, 0x1F, 0x90, 0, 0, 0, 9, 0}) + "db.internal" + bytes({0}),
                  S::connect,
                  "db.internal",
                  8080,
                  {},
                  {}},
        SocksCase{"socks5PasswordOnly", bytes({5, 1, 2}), S::rejected, {}, 0, bytes({5, 0xFF}), {}},
        SocksCase{"socks5NoMethods", bytes({5, 0}), S::rejected, {}, 0, bytes({5, 0xFF}), {}},
        SocksCase{"socks5Bind",
                  kGreeting + bytes({5, 2, 0, 1, 1, 2, 3, 4, 0, 80}),
                  S::rejected,
                  {},
                  0,
                  kNoAuthReply + bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}),
                  {}},
        SocksCase{"socks5UdpAssociate",
                  kGreeting + bytes({5, 3, 0, 1, 1, 2, 3, 4, 0, 80}),
                  S::rejected,
                  {},
                  0,
                  kNoAuthReply + bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}),
                  {}},
        SocksCase{"socks5UnknownAddressType",
                  kGreeting + bytes({5, 1, 0, 9, 1, 2, 3, 4, 0, 80}),
                  S::rejected,
                  {},
                  0,
                  kNoAuthReply + bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0}),
                  {}},
        SocksCase{"socks5WrongVersionInRequest",
                  kGreeting + bytes({4, 1, 0, 1, 1, 2, 3, 4, 0, 80}),
                  S::rejected,
                  {},
                  0,
                  kNoAuthReply + kSocks5Failure,
                  {}},
        SocksCase{"socks5ReservedByteSet",
                  kGreeting + bytes({5, 1, 7, 1, 1, 2, 3, 4, 0, 80}),
                  S::rejected,
                  {},
                  0,
                  kNoAuthReply + kSocks5Failure,
                  {}},
        SocksCase{"socks5EmptyDomain",
                  kGreeting + bytes({5, 1, 0, 3, 0, 0, 80}),
                  S::rejected,
                  {},
                  0,
                  kNoAuthReply + kSocks5Failure,
                  {}},
        SocksCase{"socks5DomainWithNul",
                  kGreeting + bytes({5, 1, 0, 3, 3, 'a', 0, 'b', 0, 80}),
                  S::rejected,
                  {},
                  0,
                  kNoAuthReply + kSocks5Failure,
                  {}},
        // A name is shown in failure reasons: control bytes are refused, not passed on.
        SocksCase{"socks5DomainWithEscape",
                  kGreeting + bytes({5, 1, 0, 3, 9}) + "a\x1b[31mb.c" + bytes({0, 80}),
                  S::rejected,
                  {},
                  0,
                  kNoAuthReply + kSocks5Failure,
                  {}},
        SocksCase{"socks5DomainWithLineBreak",
                  kGreeting + bytes({5, 1, 0, 3, 5}) + "a\r\nb." + bytes({0, 80}),
                  S::rejected,
                  {},
                  0,
                  kNoAuthReply + kSocks5Failure,
                  {}},
        SocksCase{"socks5DomainWithBell",
                  kGreeting + bytes({5, 1, 0, 3, 3}) + "a\ab" + bytes({0, 80}),
                  S::rejected,
                  {},
                  0,
                  kNoAuthReply + kSocks5Failure,
                  {}},
        SocksCase{"socks5DomainWithDelete",
                  kGreeting + bytes({5, 1, 0, 3, 3, 'a', 0x7F, 'b', 0, 80}),
                  S::rejected,
                  {},
                  0,
                  kNoAuthReply + kSocks5Failure,
                  {}},
        SocksCase{"socks5DomainWithC1Introducer",
                  kGreeting + bytes({5, 1, 0, 3, 3, 'a', 0x9B, 'b', 0, 80}),
                  S::rejected,
                  {},
                  0,
                  kNoAuthReply + kSocks5Failure,
                  {}},
        SocksCase{"socks5DomainWithLatin1Letter",
                  kGreeting + bytes({5, 1, 0, 3, 3, 'a', 0xE9, 'b', 0, 80}),
                  S::connect,
                  QStringLiteral("a\u00e9b"),
                  80,
                  kNoAuthReply,
                  {}},
        SocksCase{"socks4aNameWithEscape",
                  bytes({4, 1, 0, 80, 0, 0, 0, 1, 0}) + "db\x1b]0;x\a" + bytes({0}),
                  S::rejected,
                  {},
                  0,
                  kSocks4Refused,
                  {}},
        SocksCase{"socks5PortZero",
                  kGreeting + bytes({5, 1, 0, 1, 1, 2, 3, 4, 0, 0}),
                  S::rejected,
                  {},
                  0,
                  kNoAuthReply + kSocks5Failure,
                  {}},
        SocksCase{"socks4Bind", bytes({4, 2, 0, 80, 10, 1, 2, 3, 0}), S::rejected, {}, 0, kSocks4Refused, {}},
        SocksCase{
            "socks4ZeroAddress", bytes({4, 1, 0, 80, 0, 0, 0, 0, 0}), S::rejected, {}, 0, kSocks4Refused, {}},
        SocksCase{"socks4aEmptyName",
                  bytes({4, 1, 0, 80, 0, 0, 0, 1, 0, 0}),
                  S::rejected,
                  {},
                  0,
                  kSocks4Refused,
                  {}},
        SocksCase{"socks4UserIdTooLong",
                  bytes({4, 1, 0, 80, 10, 1, 2, 3}) + QByteArray(300, 'u') + bytes({0}),
                  S::rejected,
                  {},
                  0,
                  kSocks4Refused,
                  {}},
        SocksCase{"socks4aNameTooLong",
                  bytes({4, 1, 0, 80, 0, 0, 0, 1, 0}) + QByteArray(300, 'h') + bytes({0}),
                  S::rejected,
                  {},
                  0,
                  kSocks4Refused,
                  {}},
        SocksCase{"notSocks", QByteArray("GET / HTTP/1.1\r\n"), S::rejected, {}, 0, {}, {}},
        SocksCase{"socks5ManyMethodsNoneTaken",
                  bytes({5, 255}) + QByteArray(255, 2) + bytes({5, 1}),
                  S::rejected,
                  {},
                  0,
                  bytes({5, 0xFF}),
                  {}}),
    [](const ::testing::TestParamInfo<SocksCase>& param) { return std::string(param.param.name); });

// Replies built after a connect depend on the version the client spoke. SOCKS5 answers carry
// version 5, a status and a zero IPv4 address and port: success is 0, refused is 5 and notAllowed
// is 2. SOCKS4 answers are eight bytes led by 0, with 90 for success. Any SOCKS4 failure, here
// hostUnreachable, collapses into the single refusal code 91.
TEST(SocksHandshakeReplies, ConnectedAndFailedPerVersion) {
    SocksHandshake five;
    QByteArray input = kGreeting + bytes({5, 1, 0, 1, 1, 2, 3, 4, 0, 80});
    QByteArray reply;
    ASSERT_EQ(five.feed(input, reply), S::connect);
    EXPECT_EQ(five.connectedReply().toHex(), bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}).toHex());
    EXPECT_EQ(five.failedReply(SocksHandshake::Failure::refused).toHex(),
              bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}).toHex());
    EXPECT_EQ(five.failedReply(SocksHandshake::Failure::notAllowed).toHex(),
              bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0}).toHex());

    SocksHandshake four;
    input = bytes({4, 1, 0, 80, 10, 1, 2, 3, 0});
    ASSERT_EQ(four.feed(input, reply), S::connect);
    EXPECT_EQ(four.connectedReply().toHex(), bytes({0, 90, 0, 0, 0, 0, 0, 0}).toHex());
    EXPECT_EQ(four.failedReply(SocksHandshake::Failure::hostUnreachable).toHex(), kSocks4Refused.toHex());
}

// A client that never finishes its request is cut off once it sent more than the limit.
TEST(SocksHandshakeLimits, AnUnfinishedRequestIsCutOff) {
    SocksHandshake handshake;
    // A SOCKS4a request whose name never ends: 9 header bytes, then 200 name bytes and no
    // terminating NUL. At 209 bytes it is still within the limit. After 100 more bytes, 309 in
    // all, it is refused even though the request is not complete.
    QByteArray input = bytes({4, 1, 0, 80, 0, 0, 0, 1, 0}) + QByteArray(200, 'h');
    QByteArray reply;
    EXPECT_EQ(handshake.feed(input, reply), S::needMore);
    input += QByteArray(100, 'h');
    EXPECT_EQ(handshake.feed(input, reply), S::rejected);
    EXPECT_EQ(reply.toHex(), kSocks4Refused.toHex());
    // Nothing more is taken afterwards.
    input = bytes({4, 1, 0, 80, 10, 1, 2, 3, 0});
    // Once rejected, the handshake stays rejected. A complete, valid SOCKS4 request fed afterwards
    // is not parsed and gets no connect.
    EXPECT_EQ(handshake.feed(input, reply), S::rejected);
}

} // namespace
} // namespace corvane
