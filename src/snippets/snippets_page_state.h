#pragma once
// The Snippets page's decisions, kept apart from its widgets so tests drive them
// directly: the list filtered by the search text, the selection, and which actions are
// open.
#include "snippets/snippet.h"

#include <QList>
#include <QString>

#include <optional>

namespace corvane {

class SnippetsPageState {
public:
    enum class Empty { none, noSnippets, noMatches };

    // The store's list; the selection stays when its snippet is still listed.
    void setSnippets(const QList<Snippet>& snippets);
    void setQuery(const QString& query);
    // Selects a listed snippet; an id that is not listed clears the selection.
    void select(const QString& id);
    // The open sessions: how many, and whether the active one takes input.
    void setSessions(int openCount, bool activeReady);

    const QString& query() const { return m_query; }
    // The snippets matching the search text, in store order.
    const QList<Snippet>& visible() const { return m_visible; }
    std::optional<Snippet> selected() const;

    bool canEdit() const { return selected().has_value(); }
    bool canDelete() const { return selected().has_value(); }
    // Run and Insert go to the active session.
    bool canSendToActive() const { return selected() && m_activeReady; }
    bool canSendToSessions() const { return selected() && m_openCount > 0; }

    Empty empty() const;
    // What the page says in place of an empty list.
    QString emptyTitle() const;
    QString emptyText() const;

private:
    void update();

    QList<Snippet> m_all;
    QList<Snippet> m_visible;
    QString m_query;
    QString m_selectedId;
    int m_openCount = 0;
    bool m_activeReady = false;
};

} // namespace corvane
