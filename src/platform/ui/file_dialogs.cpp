/*
 * Shows Qt file dialogs without blocking and turns each answer into a future. The three public
 * methods each build a QFileDialog for one task and pass it to ask(), which opens it and completes
 * the future from its single finished() signal. The selection is converted by a per-method
 * function: firstFile() for the single-path dialogs and a list check for openFiles(). Every dialog
 * deletes itself on close, so none of the methods keeps it.
 */
#include "platform/ui/file_dialogs.h"

#include <QFileDialog>
#include <QPromise>

#include <functional>
#include <memory>

namespace corvane {

namespace {

// Opens `dialog` window-modally and answers through a future: `answer` turns an accepted
// dialog's selection into the result. finished() comes exactly once per answer; a dialog
// destroyed without one (its parent went away) drops the last copy of the promise, which
// cancels the future.
template <typename T>
QFuture<std::optional<T>> ask(QFileDialog* dialog,
                              std::function<std::optional<T>(const QStringList&)> answer) {
    // The promise lives on the heap and is shared with the slot, because it must outlive this call
    // and stay alive until the dialog answers.
    auto promise = std::make_shared<QPromise<std::optional<T>>>();
    QFuture<std::optional<T>> future = promise->future();
    promise->start();
    // Each dialog is created with new and deletes itself once closed, so the callers never free
    // it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setNameFilter(QFileDialog::tr("All files (*)"));
    // Using `dialog` as the context object disconnects the slot when the dialog is destroyed, so
    // `dialog` is valid whenever the slot runs.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [promise, dialog, answer](int result) {
        std::optional<T> value;
        // A rejected dialog skips `answer`, so a cancel completes with nullopt.
        if (result == QDialog::Accepted)
            value = answer(dialog->selectedFiles());
        promise->addResult(value);
        promise->finish();
    });
    // open() returns at once instead of running a nested event loop as exec() would.
    dialog->open();
    return future;
}

// A selection of one empty path counts as no answer, just like an empty selection.
std::optional<QString> firstFile(const QStringList& files) {
    if (files.isEmpty() || files.first().isEmpty())
        return std::nullopt;
    return files.first();
}

} // namespace

QFuture<std::optional<QString>> QtFileDialogs::openFile(QWidget* parent, const QString& title) {
    auto* dialog = new QFileDialog(parent, title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setAccessibleName(title);
    return ask<QString>(dialog, firstFile);
}

QFuture<std::optional<QStringList>> QtFileDialogs::openFiles(QWidget* parent, const QString& startFolder) {
    auto* dialog = new QFileDialog(parent);
    if (!startFolder.isEmpty())
        dialog->setDirectory(startFolder);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return ask<QStringList>(dialog, [](const QStringList& files) -> std::optional<QStringList> {
        if (files.isEmpty())
            return std::nullopt;
        return files;
    });
}

// An empty `proposedName` still goes to selectFile(), so the name field starts empty.
QFuture<std::optional<QString>> QtFileDialogs::saveFile(QWidget* parent, const QString& title,
                                                        const QString& proposedName,
                                                        const QString& startFolder) {
    auto* dialog = new QFileDialog(parent, title);
    if (!startFolder.isEmpty())
        dialog->setDirectory(startFolder);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAccessibleName(title);
    dialog->selectFile(proposedName);
    return ask<QString>(dialog, firstFile);
}

} // namespace corvane
