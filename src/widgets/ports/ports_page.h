#pragma once
// The Ports page of the rail: the saved forwarding rules with their state, connections and
// bytes; Start and Stop per rule; add, edit and delete. The rules live in ForwardStore, their
// running in ForwardService, what the page shows in PortsPageState; this page draws them, asks
// the questions of the connections it starts (host key, password, passphrase) and opens the
// rule editor.
#include "ports/forward_rule.h"

#include <QHash>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace corvane {

class ForwardRuleDialog;
class ForwardService;
class ForwardStore;
class HostStore;
class SessionController;

class PortsPage : public QWidget {
    Q_OBJECT
public:
    PortsPage(ForwardStore& rules, ForwardService& service, HostStore& hosts, QWidget* parent = nullptr);

    void refresh();
    // The last message the page showed (an error of saving).
    QString status() const;

    // Opens the editor for a new rule, or for a saved one.
    ForwardRuleDialog* openEditor(const QString& ruleId = {});
    void confirmDelete(const QString& ruleId);

    // How the page asks before deleting (tests and the gallery replace it); true deletes.
    using Confirmation = std::function<bool(QWidget* over, const QString& text)>;
    void setDeleteConfirmation(Confirmation confirm) { m_confirmDelete = std::move(confirm); }
    // Called with every editor the page opens, before it shows (tests and the gallery).
    void setEditorHook(std::function<void(ForwardRuleDialog*)> hook) { m_editorHook = std::move(hook); }

private:
    QWidget* ruleRow(const struct PortsPageRow& row);
    QWidget* emptyState();
    void answerQuestions(SessionController* connection);
    void showStatus(const QString& text);

    ForwardStore& m_rules;
    ForwardService& m_service;
    HostStore& m_hosts;
    QVBoxLayout* m_rows;
    QLabel* m_status;
    // Each rule's state and traffic texts as last shown, by rule id and description.
    QHash<QString, QString> m_shownTexts;
    Confirmation m_confirmDelete;
    std::function<void(ForwardRuleDialog*)> m_editorHook;
};

} // namespace corvane
