// The profile and ~/.ssh/config together: who wins, and what an import creates.
#include "session/ssh_config_hosts.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvane::test {
namespace {

// kHome goes both to the parser and to each query, so a leading "~/" in IdentityFile expands under
// it; the expected "/home/ann/.ssh/web_key" below is "~/.ssh/web_key" expanded this way.
const QString kHome = QStringLiteral("/home/ann");
// The login name a target falls back to when neither the profile nor any matching Host block names
// a User.
const QString kLocal = QStringLiteral("ann");

// One configuration serves the three ConnectTarget tests: "web" sets every field a profile may
// leave open, "db" sets only the two timers, and the "*.corp" pattern matches neither alias
// queried here. The "ServerAliveInterval 0" in "web" is there to show that a zero does not switch
// the keep-alive off.
const SshConfig kConfig = SshConfig::parse("Host web\n"
                                           "  HostName web.example.com\n"
                                           "  User deploy\n"
                                           "  Port 2222\n"
                                           "  IdentityFile ~/.ssh/web_key\n"
                                           "  ProxyJump bastion\n"
                                           "  ProxyCommand nc %h %p\n"
                                           "  ServerAliveInterval 0\n"
                                           "Host db\n"
                                           "  ServerAliveInterval 20\n"
                                           "  ConnectTimeout 4\n"
                                           "Host *.corp\n"
                                           "  User corp\n",
                                           kHome);

// Starts from a profile that sets only the name "p" and the alias "web", so each test writes just
// the fields it overrides.
HostProfile profile(const std::function<void(HostProfileFields&)>& edit) {
    HostProfileFields f;
    f.name = "p";
    f.host = "web";
    edit(f);
    return HostProfile::create(f);
}

// Follows the connect path: the profile becomes a query, kConfig answers with the options of the
// Host blocks that match it, and connectTargetFor merges those with the profile, using kLocal as
// the last fallback for the user.
ConnectTarget targetFor(const HostProfile& p) {
    return connectTargetFor(p, kConfig.optionsFor(sshConfigQueryFor(p, kLocal, kHome)), kLocal);
}

TEST(ConnectTarget, TheConfigurationFillsWhatTheProfileLeavesOpen) {
    const ConnectTarget t = targetFor(profile([](HostProfileFields&) {}));
    EXPECT_EQ(t.host, "web.example.com");
    EXPECT_EQ(t.port, 2222);
    EXPECT_EQ(t.username, "deploy");
    EXPECT_EQ(t.identityFiles, QStringList{"/home/ann/.ssh/web_key"});
    EXPECT_EQ(t.proxyJump, "bastion");
    EXPECT_EQ(t.proxyCommand, "nc %h %p");
    EXPECT_EQ(t.keepAliveIntervalMs, ConnectTarget::kDefaultKeepAliveMs); // 0 keeps ours on
    EXPECT_EQ(t.connectTimeoutMs, ConnectTarget::kDefaultConnectTimeoutMs);
}

TEST(ConnectTarget, TheProfilesOwnValuesWin) {
    const ConnectTarget t = targetFor(profile([](HostProfileFields& f) {
        f.port = 2200;
        f.username = "me";
        f.privateKeyPath = "/keys/mine";
        f.proxyJump = "hop";
        f.proxyCommand = "  "; // blank counts as silent
    }));
    EXPECT_EQ(t.host, "web.example.com"); // the alias always goes through HostName
    EXPECT_EQ(t.port, 2200);
    EXPECT_EQ(t.username, "me");
    // A key path in the profile replaces the configuration's IdentityFile rather than joining it,
    // so web_key is not in the list.
    EXPECT_TRUE(t.identityFiles.isEmpty());
    EXPECT_EQ(t.proxyJump, "hop");
    EXPECT_EQ(t.proxyCommand, "nc %h %p");
}

TEST(ConnectTarget, TimersAndTheLocalUserWhereNobodySaysOtherwise) {
    // "db" has no HostName, so the alias is used as the host; with no Port or User it gets 22 and
    // kLocal, and the seconds 20 and 4 come out as 20000 and 4000 milliseconds.
    const ConnectTarget db = targetFor(profile([](HostProfileFields& f) { f.host = "db"; }));
    EXPECT_EQ(db.host, "db");
    EXPECT_EQ(db.port, 22);
    EXPECT_EQ(db.username, kLocal);
    EXPECT_EQ(db.keepAliveIntervalMs, 20'000);
    EXPECT_EQ(db.connectTimeoutMs, 4'000);
    EXPECT_TRUE(db.proxyJump.isEmpty());
}

TEST(SshConfigImport, OneProfilePerConcreteAliasNotYetSaved) {
    // Only concrete aliases become profiles: "*.corp" is a pattern and is skipped. The last Host
    // line names two aliases that the saved list already covers, one by a profile's name and one
    // by its host, each differing from the alias only in letter case.
    const SshConfig config = SshConfig::parse("Host web db *.corp\n"
                                              "  User deploy\n"
                                              "Host web\n"
                                              "  Port 2222\n"
                                              "  IdentityFile ~/.ssh/web_key\n"
                                              "Host Saved-By-Name saved.by.host\n",
                                              kHome);
    const QList<HostProfile> saved{profile([](HostProfileFields& f) {
                                       f.name = "saved-by-name";
                                       f.host = "elsewhere";
                                   }),
                                   profile([](HostProfileFields& f) { f.host = "SAVED.BY.HOST"; })};
    // Results follow the order of the configuration: "web" first, then "db".
    const QList<HostProfile> added = profilesFromSshConfig(config, saved, kLocal, kHome);
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[0].name(), "web");
    EXPECT_EQ(added[0].host(), "web");
    EXPECT_EQ(added[0].port(), 2222);
    EXPECT_EQ(added[0].username(), "deploy");
    EXPECT_EQ(added[0].authKind(), AuthKind::privateKey);
    EXPECT_EQ(added[0].privateKeyPath(), QString("/home/ann/.ssh/web_key"));
    EXPECT_EQ(added[1].name(), "db");
    EXPECT_EQ(added[1].port(), 22);
    // "db" names no IdentityFile, so its profile logs in by password while "web" gets the key.
    EXPECT_EQ(added[1].authKind(), AuthKind::password);
    EXPECT_NE(added[0].id(), added[1].id());

    // Importing again adds nothing.
    EXPECT_TRUE(profilesFromSshConfig(config, saved + added, kLocal, kHome).isEmpty());
}

} // namespace
} // namespace corvane::test
