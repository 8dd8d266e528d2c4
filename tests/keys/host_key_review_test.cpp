// The review of a changed host key: what it offers for entries of either known_hosts file,
// and the whole flow in a session tab against a real sshd whose host key is replaced on the
// same port (review, cancel, replace, reconnect).
#include "keys/host_key_review.h"
#include "keys/key_store.h"
#include "keys_sshd_test.h"
#include "services/terminal_settings.h"
#include "support/qt_printers.h"
#include "widgets/keys/host_key_review_dialog.h"
#include "widgets/session/host_session_panel.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

using namespace corvane;

namespace {

constexpr int kWaitMs = test::kSessionWaitMs;

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

void press(QPushButton* button) {
    ASSERT_NE(button, nullptr);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(face, nullptr);
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// The accessible names of the dialog's labels.
QStringList labelNames(const QWidget& dialog) {
    QStringList names;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        names << label->accessibleName();
    return names;
}

class HostKeyReviewTest : public test::SessionSshdTest {
protected:
    QString ownPath() const { return scratch.filePath("known_hosts"); }
    QString userPath() const { return scratch.filePath("user_known_hosts"); }

    // A key of `type` as a known_hosts line for the test server, and its description.
    QByteArray keyLine(const QString& name, const QString& type) {
        const QString path = scratch.filePath(name);
        test::generateKeyPair(path, type);
        const QList<QByteArray> fields = readBytes(path + ".pub").split(' ');
        return sshd.knownHostsLine().section(' ', 0, 0).toUtf8() + ' ' + fields[0] + ' ' + fields[1] + '\n';
    }
    HostKeyInfo offered() {
        const QByteArray line = keyLine("offered", "ed25519");
        return describePublicKeyBlob(QByteArray::fromBase64(line.split(' ')[2].trimmed()), sshd.host(),
                                     sshd.port());
    }
};

TEST_F(HostKeyReviewTest, OnlyAnEntryOfTheProgramsOwnFileIsReplacedAUserFileEntryIsNamed) {
    const HostKeyInfo offer = offered();
    const QByteArray own = "# kept\nother.example " + keyLine("other", "ecdsa").split(' ').mid(1).join(' ');
    const QByteArray recorded = keyLine("recorded", "ecdsa");
    const struct {
        QByteArray ownFile;
        QByteArray userFile;
        bool canReplace;
        QString editInstead;
    } cases[] = {
        {own + recorded, "", true, ""},
        {own, "# first\n" + recorded, false,
         "Edit line 2 of " + userPath() + " to accept the new key: that file is only read, never changed."},
        {own + recorded, recorded, true,
         "Edit line 1 of " + userPath() + " to accept the new key: that file is only read, never changed."},
    };
    for (const auto& c : cases) {
        writeBytes(ownPath(), c.ownFile);
        writeBytes(userPath(), c.userFile);
        KnownHostsList list(ownPath(), userPath());
        const HostKeyReview review = HostKeyReview::of(list, offer);
        ASSERT_EQ(review.recorded.size(), c.userFile.isEmpty() || !c.canReplace ? 1 : 2);
        EXPECT_EQ(review.canReplace(), c.canReplace);
        EXPECT_EQ(review.editInstead(), c.editInstead);
        if (c.canReplace) {
            review.replace(list);
            EXPECT_EQ(readBytes(ownPath()), own + sshd.knownHostsLine().section(' ', 0, 0).toUtf8() + " " +
                                                offer.algorithm.toUtf8() + " " + offer.blob.toBase64() +
                                                "\n");
        } else {
            EXPECT_THROW(review.replace(list), KeyError);
            EXPECT_EQ(readBytes(ownPath()), c.ownFile);
        }
        EXPECT_EQ(readBytes(userPath()), c.userFile); // never written
    }
}

TEST_F(HostKeyReviewTest, ATabRefusedForAChangedKeyReviewsCancelsReplacesAndReconnects) {
    TerminalSettings settings;
    test::await(settings.load());
    QStringList reports;
    int questions = 0;
    HostSessionPanel panel("tab-1", keyHost(), store, settings,
                           [&](HostSessionState s) { reports << hostSessionStateName(s); });
    panel.setKnownHostsFiles(ownPath(), userPath());
    panel.setHostKeyPrompt([&](QWidget*, const HostKeyInfo&, std::function<void(bool)> answer) {
        ++questions;
        answer(true);
    });
    panel.resize(900, 600);
    panel.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports == QStringList{"connecting", "connected"}; }, kWaitMs));
    const QString oldFingerprint = sshd.hostKeyFingerprint();
    // The shell reads what is typed once its start-up files ran.
    auto screenText = [&] {
        QString text;
        const auto& screen = panel.terminal().screen();
        for (int line = 0; line < screen.bufferLineCount(); ++line) {
            for (const auto& cell : screen.bufferLine(line).cells)
                text += QString::fromStdU32String(screen.cellText(cell));
            text += '\n';
        }
        return text;
    };
    panel.terminal().textInput("echo ready-$((6*7))");
    panel.terminal().textInput("\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenText().contains("ready-42"); }, kWaitMs))
        << screenText().toStdString();
    EXPECT_FALSE(panel.reviewHostKeyButton()->isVisible());

    // The server gets a new key on the same port; the tab's next attempt is refused.
    sshd.replaceHostKey("ecdsa");
    sshd.stop();
    panel.terminal().textInput("kill -9 $PPID"); // the session's own server process
    panel.terminal().textInput("\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.reconnectButton()->isVisible(); }, kWaitMs));
    ASSERT_TRUE(sshd.restart()) << sshd.errorString().toStdString();
    const QByteArray recordedBefore = readBytes(ownPath());
    panel.reconnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.endsWith("failed"); }, kWaitMs))
        << reports.join(' ').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.reviewHostKeyButton()->isVisible(); }, kWaitMs));
    EXPECT_EQ(panel.reviewHostKeyButton()->accessibleName(), "Review host key…");
    EXPECT_EQ(questions, 1);

    // Cancel: the file stays as it was, byte for byte, and the offer stays.
    press(panel.reviewHostKeyButton());
    HostKeyReviewDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = panel.findChild<HostKeyReviewDialog*>()) != nullptr; },
                                kWaitMs));
    const QStringList names = labelNames(*dialog);
    EXPECT_TRUE(names.contains("Recorded key: ED25519 " + oldFingerprint)) << names.join('|').toStdString();
    EXPECT_TRUE(names.contains("Offered key: ECDSA " + sshd.hostKeyFingerprint()))
        << names.join('|').toStdString();
    EXPECT_TRUE(names.contains("Warning"));
    ASSERT_NE(dialog->replaceButton(), nullptr);
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        EXPECT_FALSE(button->accessibleName().isEmpty());
    QPointer<HostKeyReviewDialog> open = dialog;
    press(dialog->cancelButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, kWaitMs));
    EXPECT_EQ(readBytes(ownPath()), recordedBefore);
    EXPECT_TRUE(panel.reviewHostKeyButton()->isVisible());

    // Replace: the new key is recorded, the offer goes, and Reconnect connects without a question.
    press(panel.reviewHostKeyButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = panel.findChild<HostKeyReviewDialog*>()) != nullptr; },
                                kWaitMs));
    open = dialog;
    press(dialog->replaceButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, kWaitMs));
    EXPECT_FALSE(panel.reviewHostKeyButton()->isVisible());
    KnownHostsList list(ownPath(), userPath());
    const QList<KnownHostRow> rows = list.rowsFor(sshd.host(), sshd.port());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].fingerprint, sshd.hostKeyFingerprint());
    press(panel.reconnectButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.endsWith("connected") && reports.size() > 4; }, kWaitMs))
        << reports.join(' ').toStdString();
    EXPECT_EQ(questions, 1);
    EXPECT_FALSE(panel.reviewHostKeyButton()->isVisible());
}

} // namespace
