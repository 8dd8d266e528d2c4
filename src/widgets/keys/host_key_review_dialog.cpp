/*
 * Lays out the changed-host-key review from a HostKeyReview built over a freshly reloaded
 * known-hosts list, which supplies the host text, the warning, the recorded rows, the edit-instead
 * hint and whether replacing is allowed. Cancel is the default button and rejects. The replace
 * button, added only when the review allows it, calls replace(), which writes through the review
 * and accepts, or leaves the dialog open with the exception text shown.
 */
#include "widgets/keys/host_key_review_dialog.h"

#include "widgets/common/elided_label.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// A label of plain text (host names and file paths come from files and servers).
QLabel* plain(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLabel* fingerprintLabel(const QString& name, const QString& keyType, const QString& fingerprint,
                         QWidget* parent) {
    // Key type on the first line and the fingerprint on the second, so the two columns read alike.
    QLabel* label = plain(QStringLiteral("%1\n%2").arg(keyType, fingerprint), parent);
    label->setWordWrap(false); // a fingerprint is read whole
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("font-family: monospace;"));
    // Assistive tools read the fingerprint itself, not only what the label is.
    label->setAccessibleName(QStringLiteral("%1: %2 %3").arg(name, keyType, fingerprint));
    return label;
}

} // namespace

HostKeyReviewDialog::HostKeyReviewDialog(KnownHostsList& knownHosts, const HostKeyInfo& offered,
                                         QWidget* parent)
    : QDialog(parent), m_knownHosts(knownHosts) {
    // Reloaded before the review is built, so the offered key is compared with what the files hold
    // now rather than an earlier read.
    m_knownHosts.reload();
    m_review = HostKeyReview::of(m_knownHosts, offered);
    setWindowTitle(QStringLiteral("Review host key"));
    setAccessibleName(QStringLiteral("Review host key"));
    setMinimumWidth(880);
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetMinimumSize); // never squeeze a fingerprint's lines
    QLabel* title = plain(QStringLiteral("The host key of %1 changed").arg(m_review.hostText()), this);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    layout->addWidget(title);
    QLabel* warning = plain(m_review.warning(), this);
    warning->setAccessibleName(QStringLiteral("Warning"));
    layout->addWidget(warning);

    auto* grid = new QGridLayout;
    grid->addWidget(plain(QStringLiteral("Recorded"), this), 0, 0);
    grid->addWidget(plain(QStringLiteral("Offered now"), this), 0, 1);
    auto* recorded = new QVBoxLayout;
    // Each recorded key gets its fingerprint and, below it, the file and line it was read from.
    for (const KnownHostRow& row : m_review.recorded) {
        recorded->addWidget(
            fingerprintLabel(QStringLiteral("Recorded key"), row.keyType, row.fingerprint, this));
        // Long paths wrap, then end in an ellipsis, rather than pushing the offered key out of view.
        auto* where = new ElidedLabel(2, this);
        where->setText(QStringLiteral("%1, line %2").arg(row.file).arg(row.lineNumber));
        where->setToolTip(where->text());
        where->setAccessibleName(where->text());
        recorded->addWidget(where);
    }
    // When the review finds no recorded row, a note stands in so the left column is not blank.
    if (m_review.recorded.isEmpty())
        recorded->addWidget(plain(QStringLiteral("No other key is recorded any more."), this));
    grid->addLayout(recorded, 1, 0, Qt::AlignTop);
    grid->addWidget(
        fingerprintLabel(QStringLiteral("Offered key"), offered.keyType, offered.fingerprint, this), 1, 1,
        Qt::AlignTop);
    // Equal stretch splits the width evenly, keeping recorded and offered fingerprints side by
    // side.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    const QString editInstead = m_review.editInstead();
    // An empty hint means nothing is to be edited by hand, and then no label is added.
    if (!editInstead.isEmpty()) {
        QLabel* edit = plain(editInstead, this);
        edit->setAccessibleName(QStringLiteral("Edit instead"));
        edit->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(edit);
    }
    // Starts empty and hidden; error() returns its text, so it stays empty until replace() fails.
    m_error = plain(QString(), this);
    m_error->setAccessibleName(QStringLiteral("Error"));
    m_error->hide();
    layout->addWidget(m_error);

    auto* buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    m_cancel->setAccessibleName(QStringLiteral("Cancel"));
    m_cancel->setDefault(true); // Return never replaces a key
    // Without this the dialog offers only Cancel, and replaceButton() stays null.
    if (m_review.canReplace()) {
        m_replace =
            buttons->addButton(QStringLiteral("Replace recorded key"), QDialogButtonBox::DestructiveRole);
        m_replace->setAccessibleName(QStringLiteral("Replace recorded key"));
        // Kept from becoming the default when it takes focus, so Return keeps going to Cancel.
        m_replace->setAutoDefault(false);
        connect(m_replace, &QPushButton::clicked, this, &HostKeyReviewDialog::replace);
    }
    // Only rejected is wired to the box: a destructive-role button emits neither accepted nor
    // rejected, so its click reaches only replace().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString HostKeyReviewDialog::error() const {
    return m_error->text();
}

void HostKeyReviewDialog::replace() {
    try {
        m_review.replace(m_knownHosts);
        // Accepts only after the write returns; a throw skips this and keeps the dialog open.
        accept();
    } catch (const std::exception& error) {
        // The exception text is shown as is and becomes what error() returns; the button stays, so
        // the user may try again.
        m_error->setText(QString::fromUtf8(error.what()));
        m_error->show();
    }
}

} // namespace corvane
