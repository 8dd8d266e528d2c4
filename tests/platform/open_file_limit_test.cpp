// The limit on open files: raised to the hard one by the helper, and by the program at start.
#include "platform/open_file_limit.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <sys/resource.h>

namespace corvane::test {
namespace {

// The soft limit lowered to `soft` while this lives; the limits before come back afterwards.
class LoweredLimit {
public:
    explicit LoweredLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit low = m_saved;
        low.rlim_cur = soft;
        m_lowered = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~LoweredLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    LoweredLimit(const LoweredLimit&) = delete;
    LoweredLimit& operator=(const LoweredLimit&) = delete;
    bool lowered() const { return m_lowered; }
    rlim_t hard() const { return m_saved.rlim_max; }

private:
    rlimit m_saved{};
    bool m_lowered = false;
};

constexpr rlim_t kLow = 256;

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
    LoweredLimit lowered(kLow);
    ASSERT_TRUE(lowered.lowered());
    ASSERT_GT(lowered.hard(), kLow) << "the hard limit leaves nothing to raise";
    raiseOpenFileLimit();
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    if (lowered.hard() == RLIM_INFINITY)
        EXPECT_GT(now.rlim_cur, kLow);
    else
        EXPECT_EQ(now.rlim_cur, lowered.hard());
    EXPECT_EQ(now.rlim_max, lowered.hard()); // the hard limit itself is left alone
}

// The "Max open files" soft and hard limits of a running process, as /proc shows them.
std::optional<std::pair<QByteArray, QByteArray>> openFileLimits(qint64 pid) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (!line.startsWith("Max open files"))
            continue;
        const QList<QByteArray> fields = line.mid(int(qstrlen("Max open files"))).simplified().split(' ');
        if (fields.size() >= 2)
            return std::pair{fields[0], fields[1]};
    }
    return std::nullopt;
}

// The program started with a low soft limit (as many desktops start it) raises it to the hard one.
TEST(OpenFileLimit, TheProgramRaisesItAtStart) {
    QTemporaryDir home, runtime;
    ASSERT_TRUE(
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    LoweredLimit lowered(kLow); // inherited by the program
    ASSERT_TRUE(lowered.lowered());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(CORVANE_BINARY), {});
    ASSERT_TRUE(program.waitForStarted());
    std::optional<std::pair<QByteArray, QByteArray>> seen;
    const bool raised = QTest::qWaitFor(
        [&] {
            seen = openFileLimits(program.processId());
            return seen && seen->first != QByteArray::number(qulonglong(kLow)) &&
                   (seen->first == seen->second || seen->second == "unlimited");
        },
        20000);
    program.kill();
    program.waitForFinished();
    ASSERT_TRUE(seen) << "no limits of the program were read";
    EXPECT_TRUE(raised) << "soft " << seen->first.toStdString() << ", hard " << seen->second.toStdString();
}

} // namespace
} // namespace corvane::test
