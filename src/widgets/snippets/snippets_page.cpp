/*
 * Shows the saved snippets as a searchable list and sends the selected one to sessions through the
 * SnippetSessions callbacks, any of which may be unset. It mirrors SnippetStore into
 * SnippetsPageState. Store changes, searches, selections and sends all end in redraw, which
 * rereads the sessions, refills the list or empty page, and sets the buttons from the state. Store
 * writes return futures, and reportFailure turns a failed write into a status line.
 */
#include "widgets/snippets/snippets_page.h"

#include "snippets/snippet_store.h"
#include "theme/colors.h"
#include "theme/icons.h"
#include "widgets/common/live_text.h"
#include "widgets/common/page_button.h"
#include "widgets/snippets/run_in_sessions_dialog.h"
#include "widgets/snippets/snippet_editor.h"
#include "widgets/snippets/snippet_list_delegate.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace corvane {

namespace {

QLabel* plainLabel(const QString& style, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

// Singular only for exactly 1, so 0 reads "0 sessions".
QString sessionCount(int count) {
    return count == 1 ? QStringLiteral("1 session") : QStringLiteral("%1 sessions").arg(count);
}

} // namespace

int sendSnippet(const SnippetSessions& sessions, const Snippet& snippet, const QStringList& tabIds,
                SnippetSendMode mode) {
    int sent = 0;
    // Counts only the tabs whose send callback returned true; with no send callback set, nothing
    // is sent and the result is 0.
    for (const QString& tabId : tabIds)
        if (sessions.send && sessions.send(tabId, snippet.command, mode))
            ++sent;
    return sent;
}

SnippetsPage::SnippetsPage(SnippetStore& store, SnippetSessions sessions, QWidget* parent)
    : QWidget(parent), m_store(store), m_sessions(std::move(sessions)) {
    setObjectName(QStringLiteral("SnippetsPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Snippets"), this);
    title->setStyleSheet(QStringLiteral("font-size: 26px; font-weight: 800;"));
    header->addWidget(title);
    header->addStretch(1);
    QPushButton* add = pageButton(QStringLiteral("New snippet"), PageButtonKind::main, this);
    add->setIcon(icon(QStringLiteral("add"), QColor::fromRgba(colors::onAccent), 18));
    add->setProperty("variant", "filled");
    connect(add, &QPushButton::clicked, this, &SnippetsPage::newSnippet);
    header->addWidget(add);
    layout->addLayout(header);

    m_search = new QLineEdit(this);
    m_search->setAccessibleName(QStringLiteral("Search snippets"));
    m_search->setPlaceholderText(QStringLiteral("Search names, commands and descriptions…"));
    // The clear button's action is looked up below by Qt's internal object name; if it is not
    // found, it keeps its default text.
    m_search->setClearButtonEnabled(true);
    // The field's icons are buttons to assistive tools, named by their actions' texts.
    if (auto* clear = m_search->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))
        clear->setText(QStringLiteral("Clear search"));
    m_search->addAction(new QAction(icon(QStringLiteral("search"), QColor::fromRgba(colors::muted), 20),
                                    QStringLiteral("Search"), m_search),
                        QLineEdit::LeadingPosition);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state.setQuery(text);
        redraw();
    });
    layout->addWidget(m_search);

    m_body = new QStackedWidget(this);
    m_list = new QListWidget(m_body);
    m_list->setAccessibleName(QStringLiteral("Saved snippets"));
    m_list->setItemDelegate(new SnippetListDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        // redraw changes the selection itself, and without this guard it would re-enter through
        // this handler.
        if (m_redrawing)
            return;
        const QList<QListWidgetItem*> chosen = m_list->selectedItems();
        // The state holds the selection by snippet id, and redraw restores it by that id after
        // refilling the list.
        m_state.select(chosen.isEmpty() ? QString() : chosen.first()->data(Qt::UserRole).toString());
        redraw();
    });
    // Activating a row opens that snippet in the editor.
    connect(m_list, &QListWidget::itemActivated, this, [this] { editSelected(); });
    m_body->addWidget(m_list);

    m_emptyPage = new QWidget(m_body);
    auto* emptyLayout = new QVBoxLayout(m_emptyPage);
    emptyLayout->addStretch(1);
    auto* emptyIcon = new QLabel(m_emptyPage);
    emptyIcon->setPixmap(
        icon(QStringLiteral("code_rounded"), QColor::fromRgba(colors::placeholderIcon), 56).pixmap(56, 56));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyIcon);
    m_emptyTitle = plainLabel(QStringLiteral("font-size: 17px; font-weight: 700;"), m_emptyPage);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyTitle);
    m_emptyText =
        plainLabel(QStringLiteral("color: %1; font-size: 13px;").arg(QColor::fromRgba(colors::muted).name()),
                   m_emptyPage);
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setFixedWidth(460); // a wrapped label gets its full height only at a known width
    emptyLayout->addWidget(m_emptyText, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(2);
    m_body->addWidget(m_emptyPage);
    layout->addWidget(m_body, 1);

    auto* actions = new QHBoxLayout;
    m_run = pageButton(QStringLiteral("Run"), PageButtonKind::other, this);
    m_run->setToolTip(QStringLiteral("Run in the active session"));
    m_insert = pageButton(QStringLiteral("Insert"), PageButtonKind::other, this);
    m_insert->setToolTip(QStringLiteral("Type into the active session without pressing Enter"));
    m_runInSessions = pageButton(QStringLiteral("Run in sessions…"), PageButtonKind::other, this);
    m_edit = pageButton(QStringLiteral("Edit…"), PageButtonKind::other, this);
    m_delete = pageButton(QStringLiteral("Delete…"), PageButtonKind::other, this);
    for (QPushButton* b : {m_run, m_insert, m_runInSessions})
        actions->addWidget(b);
    actions->addStretch(1);
    actions->addWidget(m_edit);
    actions->addWidget(m_delete);
    layout->addLayout(actions);
    connect(m_run, &QPushButton::clicked, this, [this] { sendSelectedToActive(SnippetSendMode::run); });
    connect(m_insert, &QPushButton::clicked, this, [this] { sendSelectedToActive(SnippetSendMode::insert); });
    connect(m_runInSessions, &QPushButton::clicked, this, &SnippetsPage::chooseSessionsForSelected);
    connect(m_edit, &QPushButton::clicked, this, &SnippetsPage::editSelected);
    connect(m_delete, &QPushButton::clicked, this, &SnippetsPage::deleteSelected);

    m_status = plainLabel(QStringLiteral("color: %1;").arg(QColor::fromRgba(colors::muted).name()), this);
    makeLiveText(m_status, QStringLiteral("Status"));
    layout->addWidget(m_status);

    // Every store change reloads the state and redraws; the call below fills the page once at
    // construction.
    connect(&m_store, &SnippetStore::changed, this, &SnippetsPage::refresh);
    refresh();
}

QString SnippetsPage::status() const {
    return m_status->text();
}

void SnippetsPage::showStatus(const QString& text) {
    setLiveText(m_status, text);
}

void SnippetsPage::reportFailure(QFuture<void> written, const QString& verb) {
    // The page may be gone by the time the write fails; the QPointer is then null and the message
    // is dropped.
    QPointer<SnippetsPage> page(this);
    written.onFailed(this, [page, verb](const std::exception& error) {
        if (page)
            page->showStatus(
                QStringLiteral("Could not %1 the snippet: %2").arg(verb, QString::fromUtf8(error.what())));
    });
}

void SnippetsPage::refresh() {
    m_state.setSnippets(m_store.snippets());
    redraw();
}

void SnippetsPage::redraw() {
    const QList<SnippetSessionTarget> open =
        m_sessions.openSessions ? m_sessions.openSessions() : QList<SnippetSessionTarget>();
    const std::optional<QString> active =
        m_sessions.activeSession ? m_sessions.activeSession() : std::nullopt;
    // True only when an active tab id exists and the open session with that id is ready; an active
    // id missing from the list counts as not ready.
    const bool activeReady = std::any_of(open.cbegin(), open.cend(), [&](const SnippetSessionTarget& target) {
        return active && target.tabId == *active && target.ready;
    });
    m_state.setSessions(int(open.size()), activeReady);

    // Set while the list is refilled and reselected, so itemSelectionChanged fired by these calls
    // is ignored.
    m_redrawing = true;
    fillSnippetList(m_list, m_state.visible());
    const auto selected = m_state.selected();
    m_list->clearSelection();
    // Reselects by id; when no visible row carries the selected id, the list is left without a
    // selection.
    for (int row = 0; row < m_list->count(); ++row)
        if (selected && m_list->item(row)->data(Qt::UserRole).toString() == selected->id)
            m_list->setCurrentRow(row);
    m_redrawing = false;

    m_body->setCurrentWidget(m_state.empty() == SnippetsPageState::Empty::none ? static_cast<QWidget*>(m_list)
                                                                               : m_emptyPage);
    m_emptyTitle->setText(m_state.emptyTitle());
    m_emptyText->setText(m_state.emptyText());
    // Sets the label's height from its wrapped text at the fixed 460 px width, so long text is not
    // cut.
    m_emptyText->setMinimumHeight(m_emptyText->heightForWidth(m_emptyText->width()));
    // Each action button takes its enabled state from the state's rules, which use the session
    // count and readiness set above.
    m_run->setEnabled(m_state.canSendToActive());
    m_insert->setEnabled(m_state.canSendToActive());
    m_runInSessions->setEnabled(m_state.canSendToSessions());
    m_edit->setEnabled(m_state.canEdit());
    m_delete->setEnabled(m_state.canDelete());
}

void SnippetsPage::newSnippet() {
    auto* editor = new SnippetEditor(std::nullopt, this);
    // WA_DeleteOnClose frees the editor when it closes; open() shows it window-modal without
    // blocking, so the result arrives through accepted.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &QDialog::accepted, this, [this, editor] {
        const Snippet snippet = editor->snippet();
        // then() discards the saved string so the future fits reportFailure's QFuture<void>; if
        // the write fails, the error message later replaces the status set below.
        reportFailure(m_store.save(snippet).then([](const QString&) {}), QStringLiteral("save"));
        // Listed at once (the store announced it) and selected, so that its actions are at hand.
        m_state.select(m_store.snippets().last().id);
        redraw();
        showStatus(QStringLiteral("Saved “%1”.").arg(snippet.name));
    });
    editor->open();
}

void SnippetsPage::editSelected() {
    const auto selected = m_state.selected();
    if (!selected)
        return;
    auto* editor = new SnippetEditor(*selected, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &QDialog::accepted, this, [this, editor] {
        const Snippet snippet = editor->snippet();
        // The editor kept the selected snippet's id, so this save carries the same id; the store's
        // changed signal brings the list up to date.
        reportFailure(m_store.save(snippet).then([](const QString&) {}), QStringLiteral("save"));
        showStatus(QStringLiteral("Saved “%1”.").arg(snippet.name));
    });
    editor->open();
}

void SnippetsPage::deleteSelected() {
    const auto selected = m_state.selected();
    if (!selected)
        return;
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete snippet"),
                        QStringLiteral("Delete the snippet “%1”? This cannot be undone.").arg(selected->name),
                        QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Plain text so a snippet name with markup is shown literally.
    box->setTextFormat(Qt::PlainText);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    remove->setAccessibleName(QStringLiteral("Delete"));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole)
        ->setAccessibleName(QStringLiteral("Cancel"));
    // The id and name are copied into the handler, so it acts on the snippet shown in the box even
    // if the selection changes before the click.
    connect(remove, &QPushButton::clicked, this, [this, id = selected->id, name = selected->name] {
        reportFailure(m_store.remove(id), QStringLiteral("delete"));
        showStatus(QStringLiteral("Deleted “%1”.").arg(name));
    });
    box->open();
}

void SnippetsPage::sendSelectedToActive(SnippetSendMode mode) {
    const auto selected = m_state.selected();
    const std::optional<QString> active =
        m_sessions.activeSession ? m_sessions.activeSession() : std::nullopt;
    // Without a selection or an active session, nothing happens and no status is shown.
    if (!selected || !active)
        return;
    // A zero count means the active tab refused input or no send callback is set.
    if (sendSnippet(m_sessions, *selected, {*active}, mode) == 0) {
        showStatus(QStringLiteral("The active session takes no input."));
        return;
    }
    showStatus(mode == SnippetSendMode::run ? QStringLiteral("Ran “%1”.").arg(selected->name)
                                            : QStringLiteral("Inserted “%1”.").arg(selected->name));
    // After a send that succeeded, the active session is brought forward if a show callback is
    // set.
    if (m_sessions.show)
        m_sessions.show(*active);
}

void SnippetsPage::chooseSessionsForSelected() {
    const auto selected = m_state.selected();
    if (!selected || !m_sessions.openSessions)
        return;
    // The dialog gets the open sessions as they are now; tabs opened or closed while it is up are
    // not shown in it.
    auto* dialog = new RunInSessionsDialog(selected->name, m_sessions.openSessions(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The snippet is captured by value, so later store changes do not alter what is sent.
    connect(dialog, &QDialog::accepted, this, [this, dialog, snippet = *selected] {
        const QStringList tabIds = dialog->chosenTabIds();
        const int sent = sendSnippet(m_sessions, snippet, tabIds, dialog->mode());
        QString text = dialog->mode() == SnippetSendMode::run
                           ? QStringLiteral("Ran “%1” in %2.").arg(snippet.name, sessionCount(sent))
                           : QStringLiteral("Inserted “%1” into %2.").arg(snippet.name, sessionCount(sent));
        // With three tabs ticked and two taking the command, the status reads "Ran “x” in 2
        // sessions. 1 session took no input."
        if (sent < tabIds.size())
            text += QStringLiteral(" %1 took no input.").arg(sessionCount(int(tabIds.size()) - sent));
        showStatus(text);
    });
    dialog->open();
}

} // namespace corvane
