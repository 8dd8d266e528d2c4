#pragma once
// The dialogs of the browser's file operations, centred inside the window: the question
// before a delete, the name of a rename or a new folder, the permissions, and the
// properties of an item. Cancel, Esc or the window going away answer "no" (an empty
// optional); names and texts are shown as plain text.
#include "files/sftp_file_operations.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace corvane {

inline constexpr auto kDeleteDialogTitle = "Delete";
inline constexpr auto kRenameDialogTitle = "Rename";
inline constexpr auto kNewFolderDialogTitle = "New folder";
inline constexpr auto kPermissionsDialogTitle = "Permissions";
inline constexpr auto kPropertiesDialogTitle = "Properties";

// Asks `question` (sftpDeleteQuestion) with "Cancel" and "Delete".
QFuture<bool> confirmSftpDelete(QWidget* over, const QString& question);

// Asks for a name in a field labelled "Name" that starts with `initial`, its stem selected
// (the name without its extension). "OK" stays off while the name is refused
// (sftpNameProblem, whose text shows under the field) or unchanged from a non-empty
// `initial`.
QFuture<std::optional<QString>> askSftpName(QWidget* over, const QString& title, const QString& initial,
                                            bool local);

// The permissions of `name`: the octal value and the read/write/execute boxes of owner,
// group and others, kept in step; "Apply" answers the new mode.
QFuture<std::optional<quint32>> askSftpPermissions(QWidget* over, const QString& name, quint32 mode);

// Shows `props`; for a folder a "Count size" button runs `countSize` (cancelled when the
// dialog closes first).
void showSftpProperties(QWidget* over, const SftpItemProperties& props,
                        std::function<QFuture<SftpFolderSize>()> countSize);

} // namespace corvane
