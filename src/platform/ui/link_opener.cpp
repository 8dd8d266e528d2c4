#include "platform/ui/link_opener.h"

#include <QDesktopServices>

namespace corvane {

QFuture<bool> DesktopLinkOpener::open(const QUrl& url) {
    // QDesktopServices answers at once on every platform Qt supports.
    return QtFuture::makeReadyFuture(QDesktopServices::openUrl(url));
}

LinkOpener& desktopLinkOpener() {
    static DesktopLinkOpener opener;
    return opener;
}

} // namespace corvane
