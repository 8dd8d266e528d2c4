/*
 * Builds the review of a changed host key from the known-hosts rows, and derives its texts and its
 * replace action from those rows. of() keeps only the rows whose key differs from the offered one,
 * and every other method reads that filtered list. A recorded row outside the user's file makes
 * replacing possible, while rows inside it only produce instructions to edit by hand.
 */
#include "keys/host_key_review.h"

#include "keys/key_store.h"

#include <QStringList>

namespace corvane {

HostKeyReview HostKeyReview::of(const KnownHostsList& list, const HostKeyInfo& offered) {
    HostKeyReview review;
    review.offered = offered;
    for (const KnownHostRow& row : list.rowsFor(offered.host, offered.port)) {
        // A row that already holds the offered blob is left out, so recorded is empty when the
        // offered key is already known for that host and port.
        if (row.keyBlob != offered.blob)
            review.recorded.append(row);
    }
    return review;
}

QString HostKeyReview::hostText() const {
    return QStringLiteral("%1 port %2").arg(offered.host).arg(offered.port);
}

bool HostKeyReview::canReplace() const {
    for (const KnownHostRow& row : recorded) {
        if (!row.inUserFile)
            return true;
    }
    return false;
}

QString HostKeyReview::warning() const {
    return QStringLiteral("The key %1 offered differs from the key recorded for it. The server may have "
                          "been reinstalled or given a new key, or someone may be intercepting the "
                          "connection. Replace the recorded key only when you know the new one is right.")
        .arg(hostText());
}

QString HostKeyReview::editInstead() const {
    QStringList lines;
    QString file;
    for (const KnownHostRow& row : recorded) {
        if (!row.inUserFile)
            continue;
        // When the rows come from more than one file, only the last row's file is named.
        file = row.file;
        lines << QString::number(row.lineNumber);
    }
    if (lines.isEmpty())
        return {};
    return QStringLiteral("%1 %2 of %3 to accept the new key: that file is only read, never changed.")
        .arg(lines.size() == 1 ? QStringLiteral("Edit line") : QStringLiteral("Edit lines"),
             lines.join(QStringLiteral(", ")), file);
}

void HostKeyReview::replace(KnownHostsList& list) const {
    // When canReplace() is false, every recorded row is in the user's file, so editInstead() is
    // empty only when nothing is recorded at all.
    if (!canReplace())
        throw KeyError(editInstead().isEmpty()
                           ? QStringLiteral("No recorded key of %1 can be replaced").arg(hostText())
                           : editInstead());
    list.replaceHostKey(offered.host, offered.port, offered.blob);
}

} // namespace corvane
