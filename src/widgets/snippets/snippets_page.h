#pragma once
// The Snippets page of the rail: the saved commands with a search field, New, and for the
// selected snippet Run and Insert (into the active session), Run in sessions… (a chooser
// of the open tabs), Edit… and Delete… (after a confirmation). Without snippets it
// explains what they are. SnippetsPageState holds the decisions; this page draws them.
#include "snippets/snippet_sessions.h"
#include "snippets/snippets_page_state.h"

#include <QFuture>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace corvane {

class SnippetStore;

// Sends a snippet to each of the tabs; returns how many took it.
int sendSnippet(const SnippetSessions& sessions, const Snippet& snippet, const QStringList& tabIds,
                SnippetSendMode mode);

class SnippetsPage : public QWidget {
    Q_OBJECT
public:
    SnippetsPage(SnippetStore& store, SnippetSessions sessions, QWidget* parent = nullptr);

    // Redraws the list from the store and the actions from the open sessions.
    void refresh();

    void newSnippet();
    void editSelected();
    void deleteSelected();
    void sendSelectedToActive(SnippetSendMode mode);
    void chooseSessionsForSelected();

    const SnippetsPageState& state() const { return m_state; }
    // The last result or error the page showed.
    QString status() const;
    QLineEdit* searchField() const { return m_search; }
    QListWidget* list() const { return m_list; }

private:
    void redraw();
    void showStatus(const QString& text);
    // Shows why the file could not be written, should it fail.
    void reportFailure(QFuture<void> written, const QString& verb);

    SnippetStore& m_store;
    SnippetSessions m_sessions;
    SnippetsPageState m_state;
    QLineEdit* m_search;
    QStackedWidget* m_body;
    QListWidget* m_list;
    QWidget* m_emptyPage;
    QLabel* m_emptyTitle;
    QLabel* m_emptyText;
    QPushButton* m_run;
    QPushButton* m_insert;
    QPushButton* m_runInSessions;
    QPushButton* m_edit;
    QPushButton* m_delete;
    QLabel* m_status;
    bool m_redrawing = false;
};

} // namespace corvane
