// Reading known_hosts files and looking keys up in them, with lines as OpenSSH writes them.
#include "ssh/known_hosts_file.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

// Two Ed25519 public keys made with ssh-keygen.
const QByteArray kKeyOne = "AAAAC3NzaC1lZDI1NTE5AAAAIJvuqQTHHGkaSJpQX3VEAqTlG8nuYjVGXUrJCNa+9+oX";
const QByteArray kKeyTwo = "AAAAC3NzaC1lZDI1NTE5AAAAIBpnCrUR/U5OdZZ5Aeb1VV0YPy7LlRySp08DFgbiqFbX";
// `ssh-keygen -H` of "example.com" and "[example.com]:2222" with key one.
const QByteArray kHashedPort22 = "|1|7kM1P4kqYO1hWtQLoOqK/QLTNHA=|8pJUJA+OlAaYnRQv2tehX118opM=";
const QByteArray kHashedPort2222 = "|1|sjiRoQcoUgQLvJEkvJEpQEsLflI=|vJ4SuCgll3djrrvN0EjdSJdfq5w=";

// Turns a base64 key, as it is written in a known_hosts line, into the raw blob that lookUpHostKey
// compares.
QByteArray blob(const QByteArray& base64) {
    return QByteArray::fromBase64(base64);
}

TEST(KnownHostsFile, DamagedLinesAreSkippedAndLaterLinesStillCount) {
    // The comment and the blank line are not counted as skipped. The five damaged lines are: bad
    // base64, host only, no key, a key type that does not match the key, and an unknown marker.
    // The CRLF ending and the trailing comment words on the last line still parse.
    const QByteArray text = "# comment\n"
                            "\n"
                            "broken.example ssh-ed25519 !!!not-base64!!!\n"
                            "hostonly.example\n"
                            "nokey.example ssh-ed25519\n"
                            "wrongtype.example ssh-rsa " +
                            kKeyOne +
                            "\n"
                            "@unknown-marker example.com ssh-ed25519 " +
                            kKeyOne +
                            "\n"
                            "example.com ssh-ed25519 " +
                            kKeyTwo + " comment words\r\n";
    const KnownHostsFile file = parseKnownHosts(text);
    EXPECT_EQ(file.skippedLines, 5);
    ASSERT_EQ(file.entries.size(), 1);
    // lineNumber is 1-based and counts comment and blank lines, so the only accepted line is 8.
    EXPECT_EQ(file.entries[0].lineNumber, 8);
    EXPECT_EQ(file.entries[0].keyType, QByteArray("ssh-ed25519"));
    EXPECT_EQ(file.entries[0].keyBlob, blob(kKeyTwo));
    // The damaged lines before it do not hide the recorded key: another key is a change.
    EXPECT_EQ(lookUpHostKey(file, "example.com", 22, blob(kKeyOne)), KnownHostMatch::changed);
    EXPECT_EQ(lookUpHostKey(file, "example.com", 22, blob(kKeyTwo)), KnownHostMatch::recorded);
}

struct MatchCase {
    const char* name;
    QByteArray line;
    QString host;
    int port;
    QByteArray key;
    KnownHostMatch expected;
};

// Each MatchCase parses its single line and then looks up its host, port and key; the case names
// become the test names.
class KnownHostsLookup : public ::testing::TestWithParam<MatchCase> {};

TEST_P(KnownHostsLookup, MatchesAsOpenSshDoes) {
    const MatchCase& c = GetParam();
    const KnownHostsFile file = parseKnownHosts(c.line + '\n');
    // Every line here must parse, so a none result comes from the matching and not from a skipped
    // line.
    ASSERT_EQ(file.skippedLines, 0);
    EXPECT_EQ(lookUpHostKey(file, c.host, c.port, blob(c.key)), c.expected);
}

// Key type and key appended to a host pattern, turning it into a full line.
const QByteArray one = " ssh-ed25519 " + kKeyOne;

// Port 22 matches only the plain name, and any other port matches only [host]:port; hashed names
// carry the port the same way. A revoked line matches any host for its own key and gives none for
// any other key, and a cert-authority line gives none for a plain key.
INSTANTIATE_TEST_SUITE_P(
    Cases, KnownHostsLookup,
    ::testing::Values(
        MatchCase{"plain", "example.com" + one, "example.com", 22, kKeyOne, KnownHostMatch::recorded},
        MatchCase{"plain_other_key", "example.com" + one, "example.com", 22, kKeyTwo,
                  KnownHostMatch::changed},
        MatchCase{"case_insensitive", "Example.COM" + one, "EXAMPLE.com", 22, kKeyOne,
                  KnownHostMatch::recorded},
        MatchCase{"other_host", "example.com" + one, "example.org", 22, kKeyTwo, KnownHostMatch::none},
        MatchCase{"port_22_is_plain_name", "[example.com]:2222" + one, "example.com", 22, kKeyTwo,
                  KnownHostMatch::none},
        MatchCase{"bracketed_port", "[example.com]:2222" + one, "example.com", 2222, kKeyOne,
                  KnownHostMatch::recorded},
        MatchCase{"plain_name_is_port_22_only", "example.com" + one, "example.com", 2222, kKeyTwo,
                  KnownHostMatch::none},
        MatchCase{"list", "a.example,example.com,10.0.0.1" + one, "example.com", 22, kKeyOne,
                  KnownHostMatch::recorded},
        MatchCase{"star", "*.example.com" + one, "db.example.com", 22, kKeyTwo, KnownHostMatch::changed},
        MatchCase{"question_mark", "db?.example.com" + one, "db1.example.com", 22, kKeyOne,
                  KnownHostMatch::recorded},
        MatchCase{"question_mark_one_char", "db?.example.com" + one, "db12.example.com", 22, kKeyOne,
                  KnownHostMatch::none},
        MatchCase{"negation_wins", "*.example.com,!db.example.com" + one, "db.example.com", 22, kKeyTwo,
                  KnownHostMatch::none},
        MatchCase{"hashed", kHashedPort22 + one, "example.com", 22, kKeyOne, KnownHostMatch::recorded},
        MatchCase{"hashed_other_key", kHashedPort22 + one, "example.com", 22, kKeyTwo,
                  KnownHostMatch::changed},
        MatchCase{"hashed_port", kHashedPort2222 + one, "example.com", 2222, kKeyOne,
                  KnownHostMatch::recorded},
        MatchCase{"hashed_other_name", kHashedPort22 + one, "example.org", 22, kKeyOne, KnownHostMatch::none},
        MatchCase{"revoked", "@revoked * ssh-ed25519 " + kKeyOne, "example.com", 2222, kKeyOne,
                  KnownHostMatch::revoked},
        MatchCase{"revoked_other_key_says_nothing", "@revoked * ssh-ed25519 " + kKeyOne, "example.com", 22,
                  kKeyTwo, KnownHostMatch::none},
        MatchCase{"cert_authority_not_used", "@cert-authority *.example.com ssh-ed25519 " + kKeyOne,
                  "db.example.com", 22, kKeyOne, KnownHostMatch::none}),
    [](const ::testing::TestParamInfo<MatchCase>& p) { return std::string(p.param.name); });

TEST(KnownHostsFile, RevokedWinsOverARecordedLineAndRecordedOverAChangedOne) {
    // The same host and key appear once plainly and once revoked, and revoked is the answer.
    const QByteArray recordedAndRevoked =
        "example.com" + one + "\n@revoked example.com ssh-ed25519 " + kKeyOne + "\n";
    EXPECT_EQ(lookUpHostKey(parseKnownHosts(recordedAndRevoked), "example.com", 22, blob(kKeyOne)),
              KnownHostMatch::revoked);
    // The other key for the host comes first, yet the matching line later gives recorded, not
    // changed, so the lookup does not stop at the first line for the host.
    const QByteArray twoKeys = "example.com ssh-ed25519 " + kKeyTwo + "\nexample.com" + one + "\n";
    EXPECT_EQ(lookUpHostKey(parseKnownHosts(twoKeys), "example.com", 22, blob(kKeyOne)),
              KnownHostMatch::recorded);
}

} // namespace
} // namespace corvane::test
