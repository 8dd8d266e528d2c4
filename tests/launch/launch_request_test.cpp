#include "launch/launch_request.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

using Scheme = HostLink::Scheme;

struct GoodLink {
    const char* text;
    HostLink expected;
};

HostLink link(Scheme scheme, QString host, std::optional<int> port = std::nullopt,
              std::optional<QString> user = std::nullopt, std::optional<QString> path = std::nullopt) {
    return HostLink{scheme, std::move(host), port, std::move(user), std::move(path)};
}

const GoodLink kGoodLinks[] = {
    {"ssh://example.org", link(Scheme::ssh, "example.org")},
    {"ssh://example.org/", link(Scheme::ssh, "example.org")},
    {"SSH://Example.org:2222", link(Scheme::ssh, "Example.org", 2222)},
    {"ssh://example.org:", link(Scheme::ssh, "example.org")},
    {"ssh://deploy@10.0.0.7:22", link(Scheme::ssh, "10.0.0.7", 22, "deploy")},
    {"ssh://alice%40corp.example@jump-1.internal",
     link(Scheme::ssh, "jump-1.internal", {}, "alice@corp.example")},
    {"ssh://j%C3%BCrgen@host_a", link(Scheme::ssh, "host_a", {}, QString::fromUtf8("jürgen"))},
    {"ssh://jürgen@host_a", link(Scheme::ssh, "host_a", {}, QString::fromUtf8("jürgen"))},
    {"ssh://%F0%9F%90%A6@host", link(Scheme::ssh, "host", {}, QString::fromUtf8("🐦"))},
    {"ssh://🐦@host", link(Scheme::ssh, "host", {}, QString::fromUtf8("🐦"))},
    {"ssh://[::1]", link(Scheme::ssh, "::1")},
    {"ssh://root@[2001:db8::7]:2200", link(Scheme::ssh, "2001:db8::7", 2200, "root")},
    {"sftp://files.example.org", link(Scheme::sftp, "files.example.org")},
    {"sftp://files.example.org/", link(Scheme::sftp, "files.example.org")},
    {"sftp://me@files.example.org:2022/srv/www/",
     link(Scheme::sftp, "files.example.org", 2022, "me", "/srv/www")},
    {"sftp://[fe80::1]/var/log%20files/a%2Fb", link(Scheme::sftp, "fe80::1", {}, {}, "/var/log files/a/b")},
    {"sftp://host/~", link(Scheme::sftp, "host", {}, {}, "")},
    {"sftp://host/~/logs/today", link(Scheme::sftp, "host", {}, {}, "logs/today")},
    {"sftp://host/%7E/x", link(Scheme::sftp, "host", {}, {}, "x")},
};

class GoodLinks : public testing::TestWithParam<GoodLink> {};

TEST_P(GoodLinks, ParseToTheirParts) {
    const LaunchParse parsed = parseLaunchArguments({QString::fromUtf8(GetParam().text)});
    ASSERT_TRUE(parsed.request) << parsed.error.toStdString();
    EXPECT_EQ(parsed.request->kind, LaunchRequest::Kind::open);
    EXPECT_EQ(parsed.request->link, GetParam().expected);
}

TEST_P(GoodLinks, SurviveTheirNormalForm) {
    // What a second start hands over is the link rewritten; it must mean the same.
    const HostLink& expected = GetParam().expected;
    const LaunchParse again = parseHostLink(expected.toUrl());
    ASSERT_TRUE(again.request) << expected.toUrl().toStdString() << ": " << again.error.toStdString();
    EXPECT_EQ(again.request->link, expected);
}

INSTANTIATE_TEST_SUITE_P(LaunchRequest, GoodLinks, testing::ValuesIn(kGoodLinks));

struct BadArguments {
    std::vector<const char*> arguments;
    const char* reasonPart;
};

const BadArguments kBadArguments[] = {
    {{"--frobnicate"}, "unknown option"},
    {{"ssh://a", "ssh://b"}, "at most one argument"},
    {{"example.org"}, "ssh:// or sftp://"},
    {{"http://example.org"}, "only ssh:// and sftp://"},
    {{"ssh://"}, "no host"},
    {{"ssh://-oProxyCommand=evil"}, "begins with \"-\""},
    {{"ssh://-oProxyCommand=evil@host"}, "begins with \"-\""},
    {{"ssh://%2DoProxyCommand@host"}, "begins with \"-\""},
    {{"ssh://a%3Bb@host"}, "\";\""},
    {{"ssh://%60id%60@host"}, "\"`\""},
    {{"ssh://a$(id)@host"}, "\"$\""},
    {{"ssh://a%0Ab@host"}, "control character"},
    {{"ssh://a%20b@host"}, "space"},
    {{"ssh://a b@host"}, "space"},
    {{"ssh://@host"}, "user name in the link is empty"},
    {{"ssh://a@b@host"}, "more than one \"@\""},
    {{"ssh://user:secret@host"}, "password"},
    {{"ssh://a%zzb@host"}, "percent-encoded"},
    {{"ssh://a%C3@host"}, "percent-encoded"},
    {{"ssh://ho$t"}, "character no host name has"},
    {{"ssh://host%0A"}, "character no host name has"},
    {{"ssh://.host"}, "begins with \".\""},
    {{"ssh://host:0"}, "port"},
    {{"ssh://host:65536"}, "port"},
    {{"ssh://host:22x"}, "port"},
    {{"ssh://host:-22"}, "port"},
    {{"ssh://[::1"}, "lacks its \"]\""},
    {{"ssh://[not-v6]"}, "IPv6"},
    {{"ssh://[10.0.0.1]"}, "IPv6"},
    {{"ssh://[fe80::1%25eth0]"}, "IPv6"},
    {{"ssh://[::1]x"}, "after the IPv6"},
    {{"ssh://host/tmp"}, "names no path"},
    {{"ssh://host?x=1"}, "query"},
    {{"sftp://host/a#b"}, "fragment"},
    {{"sftp://host/a%00b"}, "control character"},
    {{"sftp://host/a%"}, "percent-encoded"},
};

class BadArgumentsTest : public testing::TestWithParam<BadArguments> {};

TEST_P(BadArgumentsTest, AreRefusedWithOneLineReason) {
    QStringList arguments;
    for (const char* argument : GetParam().arguments)
        arguments.append(QString::fromUtf8(argument));
    const LaunchParse parsed = parseLaunchArguments(arguments);
    EXPECT_FALSE(parsed.request);
    EXPECT_TRUE(parsed.error.contains(QString::fromUtf8(GetParam().reasonPart)))
        << parsed.error.toStdString();
    EXPECT_FALSE(parsed.error.contains(QLatin1Char('\n')));
}

INSTANTIATE_TEST_SUITE_P(LaunchRequest, BadArgumentsTest, testing::ValuesIn(kBadArguments));

TEST(LaunchRequest, OptionsAndNoArguments) {
    EXPECT_EQ(parseLaunchArguments({}).request->kind, LaunchRequest::Kind::start);
    EXPECT_EQ(parseLaunchArguments({"--help"}).request->kind, LaunchRequest::Kind::help);
    EXPECT_EQ(parseLaunchArguments({"-h"}).request->kind, LaunchRequest::Kind::help);
    EXPECT_EQ(parseLaunchArguments({"--version"}).request->kind, LaunchRequest::Kind::version);
    EXPECT_TRUE(launchVersionText().startsWith("corvane 1."));
    EXPECT_TRUE(launchHelpText().contains("sftp://[user@]host[:port][/path]"));
}

TEST(LaunchRequest, OverlongLinkIsRefused) {
    const QString longHost = QString(3000, QLatin1Char('a'));
    EXPECT_FALSE(parseHostLink("ssh://" + longHost).request);
    EXPECT_FALSE(parseHostLink("ssh://" + QString(254, QLatin1Char('a'))).request);
    EXPECT_TRUE(parseHostLink("ssh://" + QString(253, QLatin1Char('a'))).request);
}

HostProfile saved(const QString& name, const QString& host, int port, const QString& user) {
    HostProfileFields fields;
    fields.name = name;
    fields.host = host;
    fields.port = port;
    fields.username = user;
    return HostProfile::create(fields);
}

TEST(LaunchRequest, SavedHostMatchesHostPortAndUser) {
    const QList<HostProfile> hosts = {
        saved("web 2222", "web.example.org", 2222, "deploy"),
        saved("web", "web.example.org", 22, "deploy"),
        saved("web root", "web.example.org", 22, "root"),
        saved("v6", "2001:db8::7", 2200, "root"),
    };
    struct Case {
        const char* link;
        const char* expectedName; // nullptr: no saved host
    };
    const Case cases[] = {
        {"ssh://deploy@web.example.org", "web"}, // no port: 22 first
        {"ssh://deploy@WEB.example.org:22", "web"},
        {"ssh://deploy@web.example.org:2222", "web 2222"},
        {"ssh://root@web.example.org", "web root"},
        {"ssh://web.example.org:2222", "web 2222"}, // no user: any user
        {"ssh://other@web.example.org", nullptr},
        {"ssh://deploy@web.example.org:2200", nullptr},
        {"sftp://root@[2001:db8::7]:2200/srv", "v6"},
        {"ssh://root@[2001:db8::7]", "v6"}, // no port: 22 first, then any
        {"ssh://elsewhere", nullptr},
    };
    for (const Case& c : cases) {
        const LaunchParse parsed = parseHostLink(QString::fromUtf8(c.link));
        ASSERT_TRUE(parsed.request) << c.link;
        const std::optional<HostProfile> match = savedHostForLink(parsed.request->link, hosts);
        if (!c.expectedName) {
            EXPECT_FALSE(match) << c.link;
            continue;
        }
        ASSERT_TRUE(match) << c.link;
        EXPECT_EQ(match->name(), QString::fromUtf8(c.expectedName)) << c.link;
    }
}

TEST(LaunchRequest, TemporaryHostCarriesTheLink) {
    const HostProfile plain = temporaryHostForLink(parseHostLink("ssh://example.org").request->link);
    EXPECT_EQ(plain.name(), "example.org");
    EXPECT_EQ(plain.host(), "example.org");
    EXPECT_EQ(plain.port(), 22);
    EXPECT_EQ(plain.username(), "");
    EXPECT_FALSE(plain.id().isEmpty());

    const HostProfile full =
        temporaryHostForLink(parseHostLink("sftp://a%40b@[2001:db8::7]:2200/x").request->link);
    EXPECT_EQ(full.name(), "a@b@[2001:db8::7]:2200");
    EXPECT_EQ(full.host(), "2001:db8::7");
    EXPECT_EQ(full.port(), 2200);
    EXPECT_EQ(full.username(), "a@b");
    EXPECT_NE(full.id(), plain.id());
}

} // namespace
