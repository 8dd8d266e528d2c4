#include "platform/file_dialogs.h"

#include <QFileDialog>
#include <QPromise>

#include <memory>

namespace corvane {

QFuture<std::optional<QString>> QtFileDialogs::openFile(QWidget* parent, const QString& title) {
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> future = promise->future();
    promise->start();

    auto* dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QFileDialog::tr("All files (*)"));
    dialog->setAccessibleName(title);

    // finished() comes exactly once per answer; a dialog destroyed without one (its parent
    // went away) drops the last copy of the promise, which cancels the future.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [promise, dialog](int result) {
        std::optional<QString> path;
        if (result == QDialog::Accepted) {
            const QStringList files = dialog->selectedFiles();
            if (!files.isEmpty() && !files.first().isEmpty())
                path = files.first();
        }
        promise->addResult(path);
        promise->finish();
    });
    dialog->open();
    return future;
}

} // namespace corvane
