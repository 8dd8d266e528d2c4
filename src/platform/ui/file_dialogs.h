#pragma once
// The operating system's file dialogs, reduced to what the program needs. Every dialog is
// window-modal and returns at once: the answer arrives through the future, so the UI
// thread keeps running while the user chooses.
#include <QFuture>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace corvane {

class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // Asks for one existing file of any type. Completes with its full path, or with
    // nullopt when the user cancels or the dialog goes away unanswered (for example
    // because `parent` was destroyed).
    virtual QFuture<std::optional<QString>> openFile(QWidget* parent, const QString& title) = 0;

    // Asks for any number of existing files of any type, without a title of the program's
    // own, starting in `startFolder` (empty: the dialog's own choice). Completes with their
    // full paths in the dialog's order, or with nullopt when the user cancels or the dialog
    // goes away unanswered.
    virtual QFuture<std::optional<QStringList>> openFiles(QWidget* parent, const QString& startFolder) = 0;

    // Asks where to save a file of any type, proposing `proposedName` in `startFolder`
    // (empty: the dialog's own choice). Completes with the chosen path, or with nullopt when
    // cancelled. The dialog itself may ask about replacing an existing file; the caller does
    // not.
    virtual QFuture<std::optional<QString>> saveFile(QWidget* parent, const QString& title,
                                                     const QString& proposedName,
                                                     const QString& startFolder) = 0;
};

// FileDialogs on QFileDialog: the platform's native dialog where Qt has one, Qt's own
// dialog otherwise.
class QtFileDialogs final : public FileDialogs {
public:
    QFuture<std::optional<QString>> openFile(QWidget* parent, const QString& title) override;
    QFuture<std::optional<QStringList>> openFiles(QWidget* parent, const QString& startFolder) override;
    QFuture<std::optional<QString>> saveFile(QWidget* parent, const QString& title,
                                             const QString& proposedName,
                                             const QString& startFolder) override;
};

} // namespace corvane
