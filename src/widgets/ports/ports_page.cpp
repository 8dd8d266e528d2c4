/*
 * Shows the port-forwarding rules as rows built by PortsPageState and sends each row's buttons to
 * ForwardService and ForwardStore. refresh() rebuilds every row whenever the rules, the saved
 * hosts or the service's status change, and announces each state or traffic text that differs from
 * the previous build. Rows open the rule editor and the delete question. Saves and deletes go
 * through the store's futures, and their failures appear in the status line. For every connection
 * the service starts, the page answers that connection's host-key, auth and passphrase questions
 * with the session dialogs.
 */
#include "widgets/ports/ports_page.h"

#include "ports/forward_service.h"
#include "ports/forward_store.h"
#include "ports/ports_page_state.h"
#include "services/host_store.h"
#include "session/session_controller.h"
#include "widgets/common/live_text.h"
#include "widgets/common/page_button.h"
#include "widgets/ports/forward_rule_dialog.h"
#include "widgets/session/auth_dialogs.h"
#include "widgets/session/host_session_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvane {

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText); // reasons may carry the server's words
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Each running state has its own colour. Stopped falls through to the grey after the switch.
QString stateColor(ForwardState state) {
    switch (state) {
    case ForwardState::listening:
        return QStringLiteral("#81c995");
    case ForwardState::failed:
        return QStringLiteral("#f28b82");
    case ForwardState::starting:
        return QStringLiteral("#fdd663");
    case ForwardState::stopped:
        break;
    }
    return QStringLiteral("#9aa0a6");
}

} // namespace

PortsPage::PortsPage(ForwardStore& rules, ForwardService& service, HostStore& hosts, QWidget* parent)
    : QWidget(parent), m_rules(rules), m_service(service), m_hosts(hosts) {
    setObjectName(QStringLiteral("PortsPage"));
    // The default delete question has Cancel as its default button, so only an explicit Yes
    // deletes.
    m_confirmDelete = [](QWidget* over, const QString& text) {
        return QMessageBox::question(over, QStringLiteral("Delete rule"), text,
                                     QMessageBox::Yes | QMessageBox::Cancel,
                                     QMessageBox::Cancel) == QMessageBox::Yes;
    };
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(content);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Port forwarding"), content);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title->setFont(font);
    header->addWidget(title);
    header->addStretch(1);
    QPushButton* add =
        pageButton(QStringLiteral("Add rule…"), PageButtonKind::main, content, QStringLiteral("Add rule"));
    header->addWidget(add);
    layout->addLayout(header);
    // The lambda calls openEditor with no id, and an empty id opens a new rule.
    connect(add, &QPushButton::clicked, this, [this] { openEditor(); });

    m_status = new QLabel(content);
    m_status->setWordWrap(true);
    makeLiveText(m_status, QStringLiteral("Status"));
    layout->addWidget(m_status);
    m_rows = new QVBoxLayout;
    layout->addLayout(m_rows);
    layout->addStretch(1);

    // Any change to the rules, the saved hosts or a forward's status rebuilds the whole list.
    connect(&m_rules, &ForwardStore::rulesChanged, this, &PortsPage::refresh);
    connect(&m_hosts, &HostStore::changed, this, &PortsPage::refresh);
    connect(&m_service, &ForwardService::statusChanged, this, &PortsPage::refresh);
    // Every connection the service starts is wired to the dialogs here. Without this, its
    // questions would go unanswered.
    connect(&m_service, &ForwardService::connectionStarted, this,
            [this](const QString&, SessionController* connection) { answerQuestions(connection); });
    refresh();
}

QString PortsPage::status() const {
    return m_status->text();
}

void PortsPage::showStatus(const QString& text) {
    setLiveText(m_status, text);
}

void PortsPage::refresh() {
    // Every old row is taken out of the layout before the new rows are built, so rows never pile
    // up.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hiding removes the row from view at once, because the deletion itself is deferred.
            widget->hide();
            widget->deleteLater(); // a button of it may be the one being pressed
        }
        delete item;
    }
    // With no rules, the empty state is the only widget in the list.
    const QList<PortsPageRow> rows = PortsPageState::rows(m_rules, m_service, m_hosts.hosts());
    if (rows.isEmpty())
        m_rows->addWidget(emptyState());
    // The rows are built anew; a state or traffic text that differs from the one shown
    // before for the same rule is announced, as a label changing its text would be.
    QHash<QString, QString> shown;
    for (const PortsPageRow& row : rows) {
        QWidget* widget = ruleRow(row);
        m_rows->addWidget(widget);
        // Only direct child labels with an accessible description are compared; the rest are
        // skipped as plain text.
        for (QLabel* label : widget->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (label->accessibleDescription().isEmpty())
                continue; // not a live text
            // The key joins the rule id and the label's description, so two rules with the same
            // title do not share an entry.
            const QString key = row.ruleId + QLatin1Char('\n') + label->accessibleDescription();
            shown.insert(key, label->text());
            const auto before = m_shownTexts.constFind(key);
            // A text is announced only if the same key existed in the previous build with
            // different text. A newly added rule's labels are therefore not announced.
            if (before != m_shownTexts.constEnd() && *before != label->text())
                announceLiveText(label);
        }
    }
    // Replacing the map with this build's texts drops the entries of deleted rules.
    m_shownTexts = shown;
}

QWidget* PortsPage::emptyState() {
    auto* box = new QWidget(this);
    box->setAccessibleName(PortsPageState::emptyTitle());
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 24, 0, 0);
    auto* title = new QLabel(PortsPageState::emptyTitle(), box);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    layout->addWidget(plainLabel(PortsPageState::emptyText(), box));
    return box;
}

// The Start and Stop buttons appear only when the row's state allows them. The traffic line
// appears only when its text is not empty.
QWidget* PortsPage::ruleRow(const PortsPageRow& entry) {
    auto* row = new QWidget(this);
    row->setAccessibleName(entry.title);
    auto* rowLayout = new QHBoxLayout(row);
    auto* texts = new QVBoxLayout;
    rowLayout->addLayout(texts, 1);
    auto* title = plainLabel(entry.title, row);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    texts->addWidget(title);
    texts->addWidget(plainLabel(entry.details, row));
    auto* state = plainLabel(entry.stateText, row);
    makeLiveText(state, entry.title + QStringLiteral(" state"));
    state->setStyleSheet(QStringLiteral("color: %1;").arg(stateColor(entry.state)));
    texts->addWidget(state);
    if (!entry.trafficText.isEmpty()) {
        auto* traffic = plainLabel(entry.trafficText, row);
        makeLiveText(traffic, entry.title + QStringLiteral(" traffic"));
        texts->addWidget(traffic);
    }

    // The id is copied for the lambdas, because the row data does not outlive this call.
    const QString id = entry.ruleId;
    if (entry.canStart) {
        QPushButton* start = pageButton(QStringLiteral("Start"), PageButtonKind::other, row,
                                        QStringLiteral("Start ") + entry.title);
        connect(start, &QPushButton::clicked, this, [this, id] { m_service.start(id); });
        rowLayout->addWidget(start);
    }
    if (entry.canStop) {
        QPushButton* stop = pageButton(QStringLiteral("Stop"), PageButtonKind::other, row,
                                       QStringLiteral("Stop ") + entry.title);
        connect(stop, &QPushButton::clicked, this, [this, id] { m_service.stop(id); });
        rowLayout->addWidget(stop);
    }
    QPushButton* edit = pageButton(QStringLiteral("Edit…"), PageButtonKind::other, row,
                                   QStringLiteral("Edit ") + entry.title);
    connect(edit, &QPushButton::clicked, this, [this, id] { openEditor(id); });
    rowLayout->addWidget(edit);
    QPushButton* remove = pageButton(QStringLiteral("Delete…"), PageButtonKind::other, row,
                                     QStringLiteral("Delete ") + entry.title);
    connect(remove, &QPushButton::clicked, this, [this, id] { confirmDelete(id); });
    rowLayout->addWidget(remove);
    return row;
}

// An id that is no longer stored returns nullptr and opens nothing.
ForwardRuleDialog* PortsPage::openEditor(const QString& ruleId) {
    ForwardRule rule = ForwardRule::create();
    if (!ruleId.isEmpty()) {
        const auto saved = m_rules.rule(ruleId);
        if (!saved)
            return nullptr;
        rule = *saved;
    }
    auto* dialog = new ForwardRuleDialog(rule, m_hosts.hosts(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const ForwardRule edited = dialog->rule();
        // Whether the rule is running is read before the upsert, while it still reflects the old
        // rule.
        const bool wasRunning = m_service.isRunning(edited.id);
        // The failure callback may run after the page is gone; the QPointer turns the status
        // message into a no-op then.
        QPointer<PortsPage> page(this);
        m_rules.upsert(edited).onFailed(this, [page](const std::exception& error) {
            if (page)
                page->showStatus(QStringLiteral("The rule could not be saved: ") +
                                 QString::fromUtf8(error.what()));
        });
        // A running rule goes on with what was saved.
        if (wasRunning)
            m_service.start(edited.id);
    });
    // The hook sees the dialog before it opens, so it can replace the confirmation or inspect the
    // fields.
    if (m_editorHook)
        m_editorHook(dialog);
    // open() shows the dialog window-modally and returns at once; the accepted handler does the
    // saving later.
    dialog->open();
    return dialog;
}

void PortsPage::confirmDelete(const QString& ruleId) {
    const auto rule = m_rules.rule(ruleId);
    if (!rule)
        return;
    // A rule without a label is named by its summary in the question.
    const QString name = rule->label.isEmpty() ? rule->summary() : rule->label;
    if (!m_confirmDelete(this, QStringLiteral("Delete the rule “%1”? A running rule stops.").arg(name)))
        return;
    // The rule is stopped before its removal is requested, as the question says.
    m_service.stop(ruleId);
    QPointer<PortsPage> page(this);
    m_rules.remove(ruleId).onFailed(this, [page](const std::exception& error) {
        if (page)
            page->showStatus(QStringLiteral("The rule could not be deleted: ") +
                             QString::fromUtf8(error.what()));
    });
}

void PortsPage::answerQuestions(SessionController* connection) {
    // The QPointer drops an answer if the connection is destroyed while a dialog is still open.
    QPointer<SessionController> asker(connection);
    connect(connection, &SessionController::hostKeyQuestion, this, [this, asker](const HostKeyInfo& info) {
        showHostKeyDialog(this, info, [asker](bool trust) {
            if (asker)
                asker->answerHostKey(trust);
        });
    });
    connect(connection, &SessionController::authQuestion, this, [this, asker](const AuthQuestion& question) {
        showAuthDialog(this, AuthPromptForm::forQuestion(question),
                       [asker](std::optional<QStringList> answers, bool save) {
                           if (asker)
                               asker->answerAuth(std::move(answers), save);
                       });
    });
    connect(connection, &SessionController::passphraseQuestion, this,
            [this, asker](const QString& keyPath, bool retry) {
                showAuthDialog(this, AuthPromptForm::forPassphrase(keyPath, retry),
                               [asker](std::optional<QStringList> answers, bool save) {
                                   if (!asker)
                                       return;
                                   // An empty answer list or a cancel is sent as no passphrase,
                                   // and it is never saved.
                                   if (answers && !answers->isEmpty())
                                       asker->answerPassphrase(answers->first(), save);
                                   else
                                       asker->answerPassphrase(std::nullopt, false);
                               });
            });
}

} // namespace corvane
