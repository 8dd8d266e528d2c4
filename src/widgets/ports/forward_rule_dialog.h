#pragma once
// The editor of one forwarding rule: label, host, kind, bind address and port, destination,
// and "Start with the host's first session". Save checks the rule (ForwardRule::problem())
// and, for a bind address on every interface, asks first: other machines could then use the
// forward.
#include "ports/forward_rule.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QSpinBox;

namespace corvane {

class HostProfile;

class ForwardRuleDialog : public QDialog {
    Q_OBJECT
public:
    ForwardRuleDialog(const ForwardRule& rule, const QList<HostProfile>& hosts, QWidget* parent = nullptr);

    // The rule as the fields say.
    ForwardRule rule() const;
    // The question before a rule listening on every interface is saved; true goes on. The
    // default asks with a message box; tests and the gallery replace it.
    using Confirmation = std::function<bool(QWidget* over, const QString& text)>;
    void setAllInterfacesConfirmation(Confirmation confirm) { m_confirm = std::move(confirm); }
    static QString allInterfacesQuestion(const ForwardRule& rule);
    // The message box the default confirmation runs (Yes / Cancel, Cancel by default).
    static QMessageBox* allInterfacesBox(QWidget* over, const QString& text);
    // The problem shown under the fields; empty when none.
    QString problemText() const;

    // Save: checks, asks, and accepts.
    void save();

private:
    void updateFields();

    ForwardRule m_rule;
    QLineEdit* m_label;
    QComboBox* m_host;
    QComboBox* m_kind;
    QLineEdit* m_bindAddress;
    QSpinBox* m_bindPort;
    QLabel* m_destinationLabel;
    QLineEdit* m_destinationHost;
    QSpinBox* m_destinationPort;
    QCheckBox* m_startWithHost;
    QLabel* m_problem;
    Confirmation m_confirm;
};

} // namespace corvane
