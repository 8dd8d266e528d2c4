#pragma once
// Outgoing links: hands an address to the application the system registers for it (the
// default web browser for http and https).
#include <QFuture>
#include <QUrl>

namespace corvane {

class LinkOpener {
public:
    virtual ~LinkOpener() = default;

    // Completes with true when an application took the link and false when none could
    // open it; fails (with an exception) when the attempt itself went wrong.
    virtual QFuture<bool> open(const QUrl& url) = 0;
};

// LinkOpener on QDesktopServices.
class DesktopLinkOpener final : public LinkOpener {
public:
    QFuture<bool> open(const QUrl& url) override;
};

// The program's one desktop opener.
LinkOpener& desktopLinkOpener();

} // namespace corvane
