// QtFileDialogs on the offscreen platform, where Qt shows its own file dialog: the test
// answers it the way a user would and reads the answer from the future.
#include "platform/ui/file_dialogs.h"
#include "support/async_wait.h"

#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace corvane;
using corvane::test::await;
using corvane::test::waitFor;

namespace {

class QtFileDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QFile key(keyPath());
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
        key.close();
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    QFileDialog* openDialog() {
        const auto dialogs = m_window->findChildren<QFileDialog*>();
        return dialogs.isEmpty() ? nullptr : dialogs.last();
    }

    QString keyPath() const { return m_dir.filePath("id_test"); }

    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> m_window;
    QtFileDialogs m_dialogs;
};

} // namespace

TEST_F(QtFileDialogsTest, PickedFileComesBackAsItsPath) {
    QFuture<std::optional<QString>> answer = m_dialogs.openFile(m_window.get(), "Select private key");
    EXPECT_FALSE(answer.isFinished()); // the UI thread goes on while the dialog is open
    QPointer<QFileDialog> dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Select private key");
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isModal());

    dialog->setDirectory(m_dir.path());
    dialog->selectFile(keyPath());
    static_cast<QDialog*>(dialog)->accept(); // what the Open button does
    EXPECT_EQ(await(answer), std::optional<QString>(keyPath()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); })); // released once answered
}

TEST_F(QtFileDialogsTest, CancelledDialogAnswersNone) {
    QFuture<std::optional<QString>> answer = m_dialogs.openFile(m_window.get(), "Select private key");
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    EXPECT_EQ(await(answer), std::nullopt);
}

TEST_F(QtFileDialogsTest, DialogGoneWithItsParentEndsTheWait) {
    QFuture<std::optional<QString>> answer = m_dialogs.openFile(m_window.get(), "Select private key");
    ASSERT_NE(openDialog(), nullptr);
    m_window.reset();
    ASSERT_TRUE(waitFor(answer));
    EXPECT_TRUE(answer.isCanceled());
    EXPECT_EQ(answer.resultCount(), 0);
}
