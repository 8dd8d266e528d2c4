#pragma once
// What the review of a changed host key shows and may do: the key the server offered beside
// the keys recorded for that host and port, and whether the recorded key can be replaced.
// Only an entry of the program's own known_hosts file is ever replaced; an entry of
// ~/.ssh/known_hosts is named (file and line) for the user to edit, as that file is only
// read.
#include "keys/known_hosts_list.h"
#include "ssh/known_hosts.h"

#include <QList>
#include <QString>

namespace corvane {

struct HostKeyReview {
    HostKeyInfo offered;
    QList<KnownHostRow> recorded; // the rows recording another key for the host and port

    // Builds the review from the rows of `list` (as it was last read).
    static HostKeyReview of(const KnownHostsList& list, const HostKeyInfo& offered);

    // "web-1 port 22", as the texts below name the host.
    QString hostText() const;
    // A row of the program's own file records another key: "Replace recorded key" is offered.
    bool canReplace() const;
    // The warning above the fingerprints.
    QString warning() const;
    // The lines of ~/.ssh/known_hosts to edit by hand ("Edit line 3 of /home/me/.ssh/known_hosts
    // to accept the new key."); empty when there are none.
    QString editInstead() const;

    // Records the offered key in place of the program's own entries (KnownHostsList::
    // replaceHostKey). Throws KeyError when canReplace() is false, StorageError when the file
    // cannot be written.
    void replace(KnownHostsList& list) const;
};

} // namespace corvane
