#pragma once
// The question asked before a transfer overwrites an existing file: a modal dialog inside
// the window titled "File already exists" with "Cancel" and "Replace". Only "Replace"
// answers true; Cancel, Esc, or the window going away answer false. A click beside the
// dialog does not close it, so a stray click cannot decide about the file.
#include <QFuture>
#include <QString>

class QWidget;

namespace corvane {

inline constexpr auto kReplaceDialogTitle = "File already exists";

// Asks before an upload replaces the file `name` on the server.
QFuture<bool> confirmReplaceRemote(QWidget* over, const QString& name);
// Asks before a download replaces the file `name` in the local folder.
QFuture<bool> confirmReplaceLocal(QWidget* over, const QString& name);

} // namespace corvane
