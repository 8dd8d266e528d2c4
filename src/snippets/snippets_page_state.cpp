/*
 * Keeps the Snippets page's filtered list and its selection in step with the store's list and the
 * search text. setSnippets, setQuery and select each rebuild the visible list and drop a selection
 * whose snippet is no longer visible. setSessions only records the values the send checks read.
 * The empty-state wording depends on whether the store list or only the filtered list is empty.
 */
#include "snippets/snippets_page_state.h"

namespace corvane {

void SnippetsPageState::setSnippets(const QList<Snippet>& snippets) {
    m_all = snippets;
    update();
}

void SnippetsPageState::setQuery(const QString& query) {
    m_query = query;
    update();
}

void SnippetsPageState::select(const QString& id) {
    m_selectedId = id;
    update();
}

// Nothing is recomputed here; the values are read on demand by canSendToActive and
// canSendToSessions.
void SnippetsPageState::setSessions(int openCount, bool activeReady) {
    m_openCount = openCount;
    m_activeReady = activeReady;
}

void SnippetsPageState::update() {
    m_visible.clear();
    for (const Snippet& snippet : m_all)
        if (snippetMatches(snippet, m_query))
            m_visible.append(snippet);
    if (!selected())
        m_selectedId.clear(); // a hidden or deleted snippet is not acted on
}

std::optional<Snippet> SnippetsPageState::selected() const {
    for (const Snippet& snippet : m_visible)
        if (!m_selectedId.isEmpty() && snippet.id == m_selectedId)
            return snippet;
    return std::nullopt;
}

SnippetsPageState::Empty SnippetsPageState::empty() const {
    if (m_all.isEmpty())
        return Empty::noSnippets;
    // noSnippets is checked first, so an empty store shows the introduction even while a query is
    // typed.
    return m_visible.isEmpty() ? Empty::noMatches : Empty::none;
}

QString SnippetsPageState::emptyTitle() const {
    switch (empty()) {
    case Empty::noSnippets:
        return QStringLiteral("No snippets yet");
    case Empty::noMatches:
        return QStringLiteral("No snippet matches");
    case Empty::none:
        break;
    }
    return {};
}

QString SnippetsPageState::emptyText() const {
    switch (empty()) {
    case Empty::noSnippets:
        return QStringLiteral("A snippet is a command you keep: save it once, then run it in one "
                              "session or in several at once. In a session, Ctrl+Shift+S picks "
                              "one by name.");
    case Empty::noMatches:
        // The query is shown trimmed, matching the text that snippetMatches searched for.
        return QStringLiteral("Nothing matches “%1” in names, commands or descriptions.")
            .arg(m_query.trimmed());
    case Empty::none:
        break;
    }
    return {};
}

} // namespace corvane
