#pragma once
// The home screen's two bottom sheets: a host's menu and the open-session sheet.
#include "models/host_profile.h"

#include <QFuture>
#include <QString>

class QWidget;

namespace corvane {

// The host menu: "Disconnect all sessions" (only when the host has tabs), "Edit",
// "Remove". Completes with "disconnect", "edit" or "delete", or an empty text when the
// sheet was closed any other way.
QFuture<QString> showHostMenu(QWidget* window, bool hostHasTabs);

struct OpenSessionChoice {
    enum Kind { none, host, newHost } kind = none;
    QString hostId;
};

// Lists `hosts` (a snapshot, at most half the window high and scrolling beyond that) and
// a "New host" row. Completes with the choice, or none when closed any other way.
QFuture<OpenSessionChoice> showOpenSessionSheet(QWidget* window, const QList<HostProfile>& hosts);

} // namespace corvane
