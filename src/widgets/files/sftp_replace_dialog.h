#pragma once
// The questions of the SFTP browser, as modal dialogs inside the window with "Cancel" and a
// button that goes on: before a transfer overwrites an existing file ("File already
// exists", "Replace"), and before Auto Upload watches the whole home folder ("Auto Upload",
// "Watch"). Only the second button answers true; Cancel, Esc, or the window going away
// answer false. A click beside the dialog does not close it, so a stray click cannot decide.
//
// A transfer of many files asks about each file in the way with five choices: "Replace",
// "Skip", "Replace all", "Skip all" and "Cancel"; Esc or the window going away cancel.
//
// A transfer whose target still has what an interrupted try left asks "Resume", "Start over"
// or "Cancel"; Esc or the window going away cancel.
#include "files/sftp_transfer_state.h"
#include "files/sftp_tree_transfer.h"

#include <QFuture>
#include <QString>

class QWidget;

namespace corvane {

inline constexpr auto kReplaceDialogTitle = "File already exists";
inline constexpr auto kWatchHomeDialogTitle = "Auto Upload";
inline constexpr auto kResumeDialogTitle = "Resume transfer?";

// Asks before an upload replaces the file `name` on the server.
QFuture<bool> confirmReplaceRemote(QWidget* over, const QString& name);
// Asks before a download replaces the file `name` in the local folder.
QFuture<bool> confirmReplaceLocal(QWidget* over, const QString& name);
// Asks what to do with the file at `target` that a transfer of several files would replace:
// on the server (`onServer`) or in a local folder.
QFuture<SftpConflictAnswer> askTransferConflict(QWidget* over, const QString& target, bool onServer);
// Asks `question` (see sftpResumeText()) before a transfer writes over what an interrupted
// one left.
QFuture<SftpResumeAnswer> askResumeTransfer(QWidget* over, const QString& question);
// Asks `question` before Auto Upload watches the home folder.
QFuture<bool> confirmWatchHomeFolder(QWidget* over, const QString& question);

} // namespace corvane
