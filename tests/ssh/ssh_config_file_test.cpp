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

// A home with files under .ssh, written by the test.
class SshConfigHome {
public:
    SshConfigHome() { EXPECT_TRUE(QDir(m_home.path()).mkpath(QStringLiteral(".ssh/conf.d"))); }
    void write(const QString& name, const QByteArray& text) {
        QFile file(m_home.filePath(QStringLiteral(".ssh/") + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(text), text.size());
    }
    QString path() const { return m_home.path(); }
    QString sshPath(const QString& name) const { return m_home.filePath(QStringLiteral(".ssh/") + name); }
    SshConfig load() const { return SshConfig::load(userSshConfigPath(path()), path()); }

private:
    QTemporaryDir m_home;
};

// A file that includes itself (once, or several times on one line) is read once: it is
// already being read. Before, three names took 3^16 readings.
TEST(SshConfigFile, AFileIncludingItselfIsReadOnce) {
    for (const QByteArray& include :
         {QByteArray("Include config"), QByteArray("Include config config config"),
          QByteArray("Include ~/.ssh/config config")}) {
        SCOPED_TRACE(include.toStdString());
        SshConfigHome home;
        home.write(QStringLiteral("config"), "Host top\n  Port 2200\n" + include + "\nHost after\n");
        const SshConfig config = home.load();
        EXPECT_EQ(config.filesRead(), 1);
        EXPECT_EQ(config.concreteAliases(), (QStringList{"top", "after"}));
        EXPECT_EQ(optionsFor(config, "top").port, 2200);
    }
    // Two files including each other: each once on the way down.
    SshConfigHome home;
    home.write(QStringLiteral("config"), "Include a\nHost top\n");
    home.write(QStringLiteral("a"), "Host in-a\nInclude b b\n");
    home.write(QStringLiteral("b"), "Host in-b\nInclude a config\n");
    const SshConfig config = home.load();
    EXPECT_EQ(config.filesRead(), 4); // config, a, b, b
    EXPECT_EQ(config.concreteAliases(), (QStringList{"in-a", "in-b", "top"}));
}

TEST(SshConfigFile, IncludesStopAtTheFileBound) {
    SshConfigHome home;
    home.write(QStringLiteral("config"), "Include conf.d/*\n");
    for (int i = 0; i < 300; ++i)
        home.write(QString("conf.d/f%1").arg(i, 3, 10, QChar('0')),
                   QString("Host f%1\n").arg(i, 3, 10, QChar('0')).toUtf8());
    const SshConfig config = home.load();
    EXPECT_EQ(config.filesRead(), SshConfig::kMaxFiles);
    EXPECT_TRUE(config.boundReached());
    const QStringList aliases = config.concreteAliases();
    ASSERT_EQ(aliases.size(), SshConfig::kMaxFiles - 1); // the first file is one of them
    EXPECT_EQ(aliases.first(), "f000");
    EXPECT_EQ(aliases.last(), QString("f%1").arg(SshConfig::kMaxFiles - 2, 3, 10, QChar('0')));

    // Files that include others twice, level after level: the readings fan out, the bound
    // holds them (2^12 readings before).
    SshConfigHome fan;
    fan.write(QStringLiteral("config"), "Include l1\n");
    for (int level = 1; level <= 12; ++level)
        fan.write(QString("l%1").arg(level),
                  QString("Host level%1\nInclude l%2 l%2\n").arg(level).arg(level + 1).toUtf8());
    const SshConfig fanned = fan.load();
    EXPECT_EQ(fanned.filesRead(), SshConfig::kMaxFiles);
    EXPECT_TRUE(fanned.boundReached());
    EXPECT_EQ(fanned.concreteAliases().size(), 12);
}

TEST(SshConfigFile, IncludesStopAtTheByteBound) {
    SshConfigHome home;
    const QByteArray padding = QByteArray(3 * 1024 * 1024, '#') + '\n';
    home.write(QStringLiteral("config"), "Include big1 big2 big3\nHost after\n");
    for (int i = 1; i <= 3; ++i)
        home.write(QString("big%1").arg(i), padding + QString("Host big%1\n").arg(i).toUtf8());
    const SshConfig config = home.load();
    // 9 MiB in all: the third would pass the bound and is not read.
    EXPECT_EQ(config.concreteAliases(), (QStringList{"big1", "big2", "after"}));
    EXPECT_LE(config.bytesRead(), SshConfig::kMaxTotalBytes);
    EXPECT_TRUE(config.boundReached());

    // One file over the size of a configuration file is none.
    home.write(QStringLiteral("config"), QByteArray(SshConfig::kMaxFileBytes, '#') + "\nHost huge\n");
    EXPECT_TRUE(home.load().concreteAliases().isEmpty());
}

// A configuration that never ends (a device) or claims no size (a pipe) is read within the
// bound: the size a file claims is not trusted.
TEST(SshConfigFile, AnEndlessFileIsReadOnlyUpToTheBound) {
    SshConfigHome home;
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), home.sshPath(QStringLiteral("config"))));
    const SshConfig config = home.load();
    EXPECT_EQ(config.filesRead(), 0);
    EXPECT_TRUE(config.concreteAliases().isEmpty());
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
