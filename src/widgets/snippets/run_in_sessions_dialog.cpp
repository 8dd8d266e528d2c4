/*
 * Lists the given sessions as check boxes and disables those not ready. It gathers the ticked,
 * enabled boxes into tab ids. Run and Insert record the send mode and accept, and update keeps
 * both off while nothing is ticked. m_sessions and m_boxes are filled in the same order, so a
 * box's index is its session's index.
 */
#include "widgets/snippets/run_in_sessions_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

RunInSessionsDialog::RunInSessionsDialog(const QString& snippetName,
                                         const QList<SnippetSessionTarget>& sessions, QWidget* parent)
    : QDialog(parent), m_sessions(sessions) {
    setWindowTitle(QStringLiteral("Run in sessions"));
    setAccessibleName(QStringLiteral("Run in sessions"));
    setMinimumWidth(380);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Send “%1” to:").arg(snippetName), this);
    // Plain text so a snippet name containing markup is shown as typed.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    for (const SnippetSessionTarget& session : sessions) {
        // Check boxes show their text as it is; labels are the tabs' own.
        auto* box = new QCheckBox(
            session.ready ? session.label : session.label + QStringLiteral(" (not connected)"), this);
        box->setAccessibleName(session.label);
        box->setEnabled(session.ready);
        // Every tick re-checks whether Run and Insert may be on.
        connect(box, &QCheckBox::toggled, this, &RunInSessionsDialog::update);
        layout->addWidget(box);
        m_boxes.append(box);
    }
    if (sessions.isEmpty())
        layout->addWidget(new QLabel(QStringLiteral("No session is open."), this));

    auto* buttons = new QDialogButtonBox(this);
    m_run = buttons->addButton(QStringLiteral("Run"), QDialogButtonBox::AcceptRole);
    m_run->setAccessibleName(QStringLiteral("Run"));
    m_insert = buttons->addButton(QStringLiteral("Insert"), QDialogButtonBox::AcceptRole);
    m_insert->setAccessibleName(QStringLiteral("Insert"));
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    connect(m_run, &QPushButton::clicked, this, [this] {
        // The mode is stored before accept(), so handlers of accepted read the button that was
        // pressed.
        m_mode = SnippetSendMode::run;
        accept();
    });
    connect(m_insert, &QPushButton::clicked, this, [this] {
        m_mode = SnippetSendMode::insert;
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Starts with both buttons off, since no box is ticked yet; with no sessions they never turn
    // on.
    update();
}

QStringList RunInSessionsDialog::chosenTabIds() const {
    QStringList ids;
    // A disabled box is skipped even if checked; index i in m_sessions matches box i because both
    // lists were appended together.
    for (qsizetype i = 0; i < m_boxes.size(); ++i)
        if (m_boxes[i]->isChecked() && m_boxes[i]->isEnabled())
            ids << m_sessions[i].tabId;
    return ids;
}

void RunInSessionsDialog::update() {
    const bool any = !chosenTabIds().isEmpty();
    m_run->setEnabled(any);
    m_insert->setEnabled(any);
}

} // namespace corvane
