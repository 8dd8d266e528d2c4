// Reading ~/.ssh/config as OpenSSH reads it: blocks, first value wins, patterns, Match,
// Include, tokens.
#include "ssh/ssh_config_file.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

const QString kHome = QStringLiteral("/home/ann");

SshConfigOptions optionsFor(const SshConfig& config, const QString& alias, const QString& remoteUser = {}) {
    return config.optionsFor(SshConfigQuery{alias, remoteUser, QStringLiteral("ann"), kHome});
}

const QByteArray kFixture = "# personal hosts\n"
                            "Host web\n"
                            "    HostName web.example.com\n"
                            "    User deploy\n"
                            "    Port 2222\n"
                            "    IdentityFile ~/.ssh/web_ed25519\n"
                            "\n"
                            "Host db db-replica\n"
                            "  HostName=%h.internal\n"
                            "  ProxyJump bastion\n"
                            "  ServerAliveInterval 30\n"
                            "\n"
                            "Host *.corp !legacy.corp\n"
                            "  User corpuser\n"
                            "  ProxyCommand nc -X connect -x proxy:3128 %h %p\n"
                            "  ConnectTimeout 5\n"
                            "\n"
                            "Host bastion\n"
                            "  HostName 203.0.113.7\n"
                            "  ProxyJump none\n"
                            "\n"
                            "Host *\n"
                            "  User fallback\n"
                            "  Port 22\n"
                            "  IdentityFile %d/.ssh/id_%r\n"
                            "  ProxyJump should-not-win-for-db\n";

struct Case {
    const char* alias;
    std::optional<QString> hostName;
    std::optional<QString> user;
    std::optional<int> port;
    QStringList identityFiles;
    std::optional<QString> proxyJump;
    std::optional<QString> proxyCommand;
    std::optional<int> aliveSeconds;
    std::optional<int> timeoutSeconds;
};

class SshConfigResolve : public ::testing::TestWithParam<Case> {};

TEST_P(SshConfigResolve, FirstValueOfEachMatchingBlockWins) {
    const Case& c = GetParam();
    const SshConfigOptions o = optionsFor(SshConfig::parse(kFixture, kHome), QString::fromUtf8(c.alias));
    EXPECT_EQ(o.hostName, c.hostName);
    EXPECT_EQ(o.user, c.user);
    EXPECT_EQ(o.port, c.port);
    EXPECT_EQ(o.identityFiles, c.identityFiles);
    EXPECT_EQ(o.proxyJump, c.proxyJump);
    EXPECT_EQ(o.proxyCommand, c.proxyCommand);
    EXPECT_EQ(o.serverAliveIntervalSeconds, c.aliveSeconds);
    EXPECT_EQ(o.connectTimeoutSeconds, c.timeoutSeconds);
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, SshConfigResolve,
    ::testing::Values(
        // Its own block first, then `Host *` adds a second identity (values add up).
        Case{"web",
             QStringLiteral("web.example.com"),
             QStringLiteral("deploy"),
             2222,
             {QStringLiteral("/home/ann/.ssh/web_ed25519"), QStringLiteral("/home/ann/.ssh/id_deploy")},
             QStringLiteral("should-not-win-for-db"),
             std::nullopt,
             std::nullopt,
             std::nullopt},
        // %h in HostName is the alias; ProxyJump from its own block beats the one of `Host *`.
        Case{"db-replica",
             QStringLiteral("db-replica.internal"),
             QStringLiteral("fallback"),
             22,
             {QStringLiteral("/home/ann/.ssh/id_fallback")},
             QStringLiteral("bastion"),
             std::nullopt,
             30,
             std::nullopt},
        // Names are compared without case; the wildcard block applies.
        Case{"App.CORP",
             std::nullopt,
             QStringLiteral("corpuser"),
             22,
             {QStringLiteral("/home/ann/.ssh/id_corpuser")},
             QStringLiteral("should-not-win-for-db"),
             QStringLiteral("nc -X connect -x proxy:3128 %h %p"),
             std::nullopt,
             5},
        // A negated pattern rules the block out.
        Case{"legacy.corp",
             std::nullopt,
             QStringLiteral("fallback"),
             22,
             {QStringLiteral("/home/ann/.ssh/id_fallback")},
             QStringLiteral("should-not-win-for-db"),
             std::nullopt,
             std::nullopt,
             std::nullopt},
        // "none" is an explicit empty value that later blocks cannot fill.
        Case{"bastion",
             QStringLiteral("203.0.113.7"),
             QStringLiteral("fallback"),
             22,
             {QStringLiteral("/home/ann/.ssh/id_fallback")},
             QString(),
             std::nullopt,
             std::nullopt,
             std::nullopt}));

TEST(SshConfigFile, TheProfilesUserNamesTheRemoteUserInTokens) {
    const SshConfig config = SshConfig::parse("Host *\n  IdentityFile \"~/keys/%r@%h-%p %% %u\"\n", kHome);
    EXPECT_EQ(optionsFor(config, QStringLiteral("box"), QStringLiteral("root")).identityFiles,
              QStringList{QStringLiteral("/home/ann/keys/root@box-22 % ann")});
}

TEST(SshConfigFile, DamagedLinesQuotesAndEqualsSigns) {
    const SshConfig config = SshConfig::parse("   \n"
                                              "Port\n"                // no value
                                              "Port notanumber\n"     // not a port
                                              "Host \"quoted one\"\n" // quoted pattern
                                              "  IdentityFile \"/keys/with space\"\n"
                                              "Host plain\n"
                                              "User = eq\r\n" // '=' with blanks, CRLF
                                              "UnknownKeyword whatever\n",
                                              kHome);
    EXPECT_EQ(optionsFor(config, QStringLiteral("quoted one")).identityFiles,
              QStringList{QStringLiteral("/keys/with space")});
    const SshConfigOptions plain = optionsFor(config, QStringLiteral("plain"));
    EXPECT_EQ(plain.user, QStringLiteral("eq"));
    EXPECT_EQ(plain.port, std::nullopt);
}

TEST(SshConfigFile, MatchBlocksApplyByTheirCriteriaAndExecNeverRuns) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath(QStringLiteral("ran"));
    const QByteArray text = "Match host *.lab user admin\n"
                            "  Port 2200\n"
                            "Match exec \"touch " +
                            marker.toUtf8() +
                            "\"\n"
                            "  User fromexec\n"
                            "Match !host *.lab\n"
                            "  Port 2300\n"
                            "Match all\n"
                            "  ConnectTimeout 9\n";
    const SshConfig config = SshConfig::parse(text, kHome);
    EXPECT_EQ(optionsFor(config, QStringLiteral("a.lab"), QStringLiteral("admin")).port, 2200);
    EXPECT_EQ(optionsFor(config, QStringLiteral("a.lab"), QStringLiteral("bob")).port, std::nullopt);
    const SshConfigOptions other = optionsFor(config, QStringLiteral("other"));
    EXPECT_EQ(other.port, 2300);
    EXPECT_EQ(other.user, std::nullopt);
    EXPECT_EQ(other.connectTimeoutSeconds, 9);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(SshConfigFile, IncludeReadsFilesInPlaceAndStopsAtALoop) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral(".ssh/conf.d")));
    auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(home.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(QStringLiteral(".ssh/config"), "Host work\n"
                                         "  Include conf.d/*.conf\n"
                                         "  Port 2022\n"
                                         "Include loop\n");
    write(QStringLiteral(".ssh/conf.d/a.conf"), "User included\n"
                                                "Host other\n"
                                                "  User other-user\n");
    write(QStringLiteral(".ssh/loop"), "Include loop\nHost looped\n  Port 7\n");
    const SshConfig config = SshConfig::load(userSshConfigPath(home.path()), home.path());

    SshConfigQuery work{QStringLiteral("work"), QString(), QStringLiteral("ann"), home.path()};
    const SshConfigOptions options = config.optionsFor(work);
    EXPECT_EQ(options.user, QStringLiteral("included")); // inside the Host work block
    EXPECT_EQ(options.port, 2022);                       // back in Host work after the include
    work.alias = QStringLiteral("other");
    EXPECT_EQ(config.optionsFor(work).user, QStringLiteral("other-user"));
    EXPECT_EQ(config.optionsFor(work).port, std::nullopt);
    work.alias = QStringLiteral("looped");
    EXPECT_EQ(config.optionsFor(work).port, 7);
    EXPECT_EQ(config.concreteAliases(),
              (QStringList{QStringLiteral("work"), QStringLiteral("other"), QStringLiteral("looped")}));
}

TEST(SshConfigFile, ConcreteAliasesLeaveOutPatternsAndRepeats) {
    const SshConfig config = SshConfig::parse("Host Web db *.corp !bad ?x\n"
                                              "Host web\n"
                                              "Host db2,db3\n",
                                              kHome);
    EXPECT_EQ(config.concreteAliases(), (QStringList{QStringLiteral("Web"), QStringLiteral("db"),
                                                     QStringLiteral("db2"), QStringLiteral("db3")}));
}

TEST(SshConfigFile, AMissingFileIsAnEmptyConfiguration) {
    const SshConfig config = SshConfig::load(QStringLiteral("/nonexistent/config"), kHome);
    EXPECT_TRUE(config.concreteAliases().isEmpty());
    EXPECT_EQ(optionsFor(config, QStringLiteral("x")).user, std::nullopt);
}

} // namespace
} // namespace corvane::test
