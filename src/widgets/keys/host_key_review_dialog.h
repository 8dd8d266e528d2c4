#pragma once
// The review of a host key that changed: the recorded and the offered SHA256 fingerprints
// side by side under a warning, "Cancel", and "Replace recorded key" when the recorded entry
// is in the program's own known_hosts file (an entry of ~/.ssh/known_hosts is named, file
// and line, for the user to edit instead). Nothing is written unless "Replace recorded key"
// is pressed; then the dialog closes accepted, or shows why the file could not be written.
#include "keys/host_key_review.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace corvane {

class HostKeyReviewDialog : public QDialog {
    Q_OBJECT
public:
    HostKeyReviewDialog(KnownHostsList& knownHosts, const HostKeyInfo& offered, QWidget* parent = nullptr);

    const HostKeyReview& review() const { return m_review; }
    // Null when the recorded key cannot be replaced here.
    QPushButton* replaceButton() const { return m_replace; }
    QPushButton* cancelButton() const { return m_cancel; }
    // Why replacing failed; empty until it did.
    QString error() const;

private:
    void replace();

    KnownHostsList& m_knownHosts;
    HostKeyReview m_review;
    QPushButton* m_replace = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_error = nullptr;
};

} // namespace corvane
