// Reading a host's jump chain: saved hosts by name, or [user@]host[:port].
#include "session/jump_chain.h"
#include "support/qt_printers.h"
#include "support/sample_hosts.h"

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

// One expected hop: an empty optional port means no port was written, and saved is true only when
// the hop must come from a saved profile.
struct HopExpectation {
    QString user;
    QString host;
    std::optional<int> port;
    bool saved = false;
};

// An empty error means success is expected. Every error case also expects zero hops, so a bad
// entry must not leave a partial hop behind.
struct ChainCase {
    const char* label;
    QString text;
    std::vector<HopExpectation> hops;
    QString error;
};

// Builds the exact message for an unreadable entry, so each error case checks both the wording and
// the quoted entry text.
QString notUnderstood(const char* entry) {
    return QString::fromUtf8("Jump host \u201c%1\u201d is neither a saved host nor user@host:port")
        .arg(QString::fromUtf8(entry));
}

TEST(JumpChain, ReadsEntriesAndSavedHosts) {
    const QList<HostProfile> saved = {sampleHost("Bastion Host", "10.1.0.1", "ops", 2201),
                                      sampleHost("edge", "edge.example.org", "root", 22)};
    const std::vector<ChainCase> cases = {
        {"empty", "", {}, {}},
        {"only separators and blanks", " , ,, ", {}, {}},
        {"bare host", "bastion", {{"", "bastion", std::nullopt}}, {}},
        {"user and port", "alice@bastion.example.org:2222", {{"alice", "bastion.example.org", 2222}}, {}},
        {"IPv6 with port", "[::1]:2222", {{"", "::1", 2222}}, {}},
        {"IPv6 in brackets without port", "bob@[fe80::1]", {{"bob", "fe80::1", std::nullopt}}, {}},
        {"bare IPv6 address", "2001:db8::7", {{"", "2001:db8::7", std::nullopt}}, {}},
        {"saved host with spaces in its name",
         " Bastion Host , carol@10.2.0.9:22",
         {{"ops", "10.1.0.1", 2201, true}, {"carol", "10.2.0.9", 22}},
         {}},
        {"empty entries between hops",
         "edge,,jump2",
         {{"root", "edge.example.org", 22, true}, {"", "jump2", std::nullopt}},
         {}},
        {"names are compared exactly: another case is an address", "Edge", {{"", "Edge", std::nullopt}}, {}},
        {"unknown name with spaces is no address", "no such host", {}, notUnderstood("no such host")},
        {"port out of range", "bastion:70000", {}, notUnderstood("bastion:70000")},
        {"port not a number", "bastion:ssh", {}, notUnderstood("bastion:ssh")},
        {"empty user", "@bastion", {}, notUnderstood("@bastion")},
        {"unclosed bracket", "[::1:22", {}, notUnderstood("[::1:22")},
        {"control characters are not shown", "bad\x1b[2Jhost x", {}, notUnderstood("bad[2Jhost x")},
    };
    // SCOPED_TRACE puts the case label on every failure inside this iteration.
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.label);
        const JumpChain chain = parseJumpChain(c.text, saved);
        EXPECT_EQ(chain.error, c.error);
        // ASSERT stops this case before the loop below indexes past the shorter hop list.
        ASSERT_EQ(chain.hops.size(), c.hops.size());
        for (size_t i = 0; i < c.hops.size(); ++i) {
            EXPECT_EQ(chain.hops[i].user, c.hops[i].user);
            EXPECT_EQ(chain.hops[i].host, c.hops[i].host);
            EXPECT_EQ(chain.hops[i].port, c.hops[i].port);
            EXPECT_EQ(chain.hops[i].savedHost.has_value(), c.hops[i].saved);
        }
    }
}

// A saved hop keeps the profile itself, checked by id, and the entry exactly as typed.
TEST(JumpChain, SavedHostCarriesItsWholeProfile) {
    const HostProfile bastion = sampleHost("bastion", "10.1.0.1", "ops", 2201);
    const JumpChain chain = parseJumpChain("bastion", {bastion});
    ASSERT_EQ(chain.hops.size(), 1u);
    ASSERT_TRUE(chain.hops[0].savedHost);
    EXPECT_EQ(chain.hops[0].savedHost->id(), bastion.id());
    EXPECT_EQ(chain.hops[0].entry, QStringLiteral("bastion"));
}

} // namespace
} // namespace corvane::test
