/*
 * Builds the editor for one forwarding rule from a copy of that rule and the list of saved hosts,
 * and turns the fields back into a rule when asked. The constructor fills each field from the
 * rule, then updateFields switches the destination fields on or off to match the chosen kind, both
 * at once and on every change of kind. rule() starts from the stored copy, so fields the dialog
 * does not show, such as the id, come through unchanged. save() checks the edited rule's problem()
 * first, then asks through m_confirm if the rule binds every interface, and accepts only when both
 * checks pass.
 */
#include "widgets/ports/forward_rule_dialog.h"

#include "models/host_profile.h"
#include "ports/ports_page_state.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <memory>

namespace corvane {

namespace {

// The range starts at 0 so that 0 is the minimum, which setSpecialValueText shows as "—" instead
// of a number. A rule with bindPort 0 therefore opens with a dash in the Port box.
QSpinBox* portBox(int value, const QString& name, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setRange(0, 65535);
    box->setSpecialValueText(QStringLiteral("—"));
    box->setValue(value);
    box->setAccessibleName(name);
    return box;
}

} // namespace

ForwardRuleDialog::ForwardRuleDialog(const ForwardRule& rule, const QList<HostProfile>& hosts,
                                     QWidget* parent)
    : QDialog(parent), m_rule(rule) {
    // A rule with an empty label and bind port 0 counts as new. A rule with a label or a port gets
    // the edit title.
    setWindowTitle(rule.label.isEmpty() && rule.bindPort == 0 ? QStringLiteral("New forwarding rule")
                                                              : QStringLiteral("Edit forwarding rule"));
    setAccessibleName(windowTitle());
    setMinimumWidth(440); // the fields' hints, not the host names, set the width
    // The default confirmation runs the box modally. The unique_ptr deletes the box once exec
    // returns, so it does not stay alive under its parent. Only Yes goes on; Cancel or closing the
    // box gives false.
    m_confirm = [](QWidget* over, const QString& text) {
        std::unique_ptr<QMessageBox> box(allInterfacesBox(over, text));
        return box->exec() == QMessageBox::Yes;
    };
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    m_label = new QLineEdit(rule.label, this);
    m_label->setAccessibleName(QStringLiteral("Label"));
    m_label->setPlaceholderText(QStringLiteral("e.g. Production database"));
    form->addRow(QStringLiteral("Label"), m_label);

    m_host = new QComboBox(this);
    m_host->setAccessibleName(QStringLiteral("Host"));
    for (const HostProfile& host : hosts)
        m_host->addItem(host.name(), host.id());
    // If the rule's host id is not among the saved hosts, an extra item keeps that id. Saving then
    // leaves the rule on its own host instead of moving it to the first one. An empty id, as in a
    // new rule, adds no item.
    if (m_host->findData(rule.hostId) < 0 && !rule.hostId.isEmpty())
        m_host->addItem(QStringLiteral("(a host no longer saved)"), rule.hostId);
    // findData gives -1 for an empty or unknown id, and max turns that into index 0, the first
    // saved host.
    m_host->setCurrentIndex(std::max(0, m_host->findData(rule.hostId)));
    form->addRow(QStringLiteral("Host"), m_host);

    m_kind = new QComboBox(this);
    m_kind->setAccessibleName(QStringLiteral("Kind"));
    for (ForwardKind kind : {ForwardKind::local, ForwardKind::remote, ForwardKind::dynamic})
        m_kind->addItem(PortsPageState::kindLabel(kind), int(kind));
    // Each item's data is int(kind), so findData selects the rule's own kind.
    m_kind->setCurrentIndex(m_kind->findData(int(rule.kind)));
    form->addRow(QStringLiteral("Kind"), m_kind);

    m_bindAddress = new QLineEdit(rule.bindAddress, this);
    m_bindAddress->setAccessibleName(QStringLiteral("Bind address"));
    form->addRow(QStringLiteral("Bind address"), m_bindAddress);
    m_bindPort = portBox(rule.bindPort, QStringLiteral("Port"), this);
    form->addRow(QStringLiteral("Port"), m_bindPort);

    m_destinationHost = new QLineEdit(rule.destinationHost, this);
    m_destinationHost->setAccessibleName(QStringLiteral("Destination host"));
    m_destinationHost->setPlaceholderText(QStringLiteral("e.g. localhost or db.internal"));
    m_destinationLabel = new QLabel(QStringLiteral("Destination host"), this);
    form->addRow(m_destinationLabel, m_destinationHost);
    m_destinationPort = portBox(rule.destinationPort, QStringLiteral("Destination port"), this);
    form->addRow(QStringLiteral("Destination port"), m_destinationPort);

    m_startWithHost = new QCheckBox(QStringLiteral("Start with the host's first session"), this);
    m_startWithHost->setAccessibleName(m_startWithHost->text());
    m_startWithHost->setChecked(rule.startWithHost);
    layout->addWidget(m_startWithHost);

    m_problem = new QLabel(this);
    m_problem->setAccessibleName(QStringLiteral("Problem"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #f28b82;"));
    layout->addWidget(m_problem);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setAccessibleName(QStringLiteral("Save"));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(QStringLiteral("Cancel"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &ForwardRuleDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_kind, &QComboBox::currentIndexChanged, this, &ForwardRuleDialog::updateFields);
    updateFields();
}

// Only a dynamic forward has no destination, so only dynamic disables the two destination fields.
// The tooltip follows the side that listens: the server for remote, this machine otherwise.
void ForwardRuleDialog::updateFields() {
    const auto kind = ForwardKind(m_kind->currentData().toInt());
    const bool destination = kind != ForwardKind::dynamic;
    m_destinationHost->setEnabled(destination);
    m_destinationPort->setEnabled(destination);
    m_bindAddress->setToolTip(kind == ForwardKind::remote
                                  ? QStringLiteral("The address the server listens on")
                                  : QStringLiteral("The address this machine listens on"));
}

// The label, host names and bind address are trimmed, so spaces typed around them are not saved.
ForwardRule ForwardRuleDialog::rule() const {
    ForwardRule rule = m_rule;
    rule.label = m_label->text().trimmed();
    rule.hostId = m_host->currentData().toString();
    rule.kind = ForwardKind(m_kind->currentData().toInt());
    rule.bindAddress = m_bindAddress->text().trimmed();
    rule.bindPort = m_bindPort->value();
    rule.startWithHost = m_startWithHost->isChecked();
    // The destination of a dynamic rule is cleared, so values typed before switching kind are not
    // kept. For example, with host "db" and port 5432 the rule saves an empty host and port 0.
    if (rule.kind == ForwardKind::dynamic) {
        rule.destinationHost.clear();
        rule.destinationPort = 0;
    } else {
        rule.destinationHost = m_destinationHost->text().trimmed();
        rule.destinationPort = m_destinationPort->value();
    }
    return rule;
}

QString ForwardRuleDialog::problemText() const {
    return m_problem->text();
}

// %1 is the bind address as entered, and %2 names the network that can reach it: the server's for
// a remote rule, the user's for local and dynamic rules.
QString ForwardRuleDialog::allInterfacesQuestion(const ForwardRule& rule) {
    const QString where = rule.kind == ForwardKind::remote ? QStringLiteral("the server's network")
                                                           : QStringLiteral("your network");
    return QStringLiteral("The rule listens on every interface (%1), so other machines on %2 can use "
                          "this forward, not only this one. Listen on every interface?")
        .arg(rule.bindAddress, where);
}

// The caller owns the returned box. Cancel is the default button, so pressing Enter does not agree
// to listen on every interface.
QMessageBox* ForwardRuleDialog::allInterfacesBox(QWidget* over, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Listen on every interface?"), text,
                                QMessageBox::Yes | QMessageBox::Cancel, over);
    box->setDefaultButton(QMessageBox::Cancel);
    box->button(QMessageBox::Yes)->setText(QStringLiteral("Listen on every interface"));
    box->button(QMessageBox::Yes)->setAccessibleName(QStringLiteral("Listen on every interface"));
    box->button(QMessageBox::Cancel)->setAccessibleName(QStringLiteral("Cancel"));
    return box;
}

// A problem is shown under the fields and the dialog stays open with the edits. The rule is
// checked before the question, so a rule that fails the check never triggers it.
void ForwardRuleDialog::save() {
    const ForwardRule edited = rule();
    if (const auto problem = edited.problem()) {
        m_problem->setText(*problem);
        return;
    }
    // The old message is cleared before the question, so a problem already fixed does not stay on
    // screen. Declining the question also keeps the dialog open.
    m_problem->clear();
    if (edited.bindsAllInterfaces() && !m_confirm(this, allInterfacesQuestion(edited)))
        return;
    accept();
}

} // namespace corvane
