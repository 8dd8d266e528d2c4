/*
 * Filters the picker's snippets by the typed text, ranks the matches, and keeps the highlighted
 * row within them. Each setter rebuilds the matches through update(). setQuery also moves the
 * highlight back to the top. setSnippets keeps the row, clamped to the new match count.
 */
#include "snippets/snippet_picker_state.h"

#include <algorithm>

namespace corvane {

namespace {

// 0: the name starts with the text, 1: the name holds it, 2: only the command or the
// description does.
int rank(const Snippet& snippet, const QString& needle) {
    if (snippet.name.startsWith(needle, Qt::CaseInsensitive))
        return 0;
    return snippet.name.contains(needle, Qt::CaseInsensitive) ? 1 : 2;
}

} // namespace

void SnippetPickerState::setSnippets(const QList<Snippet>& snippets) {
    m_all = snippets;
    update();
}

void SnippetPickerState::setQuery(const QString& query) {
    m_query = query;
    m_current = 0;
    update();
}

void SnippetPickerState::move(int rows) {
    if (m_matches.isEmpty())
        return;
    // Moving stops at either end. For example, with 3 matches on row 2, move(5) stays on row 2.
    m_current = std::clamp(m_current + rows, 0, int(m_matches.size()) - 1);
}

std::optional<Snippet> SnippetPickerState::current() const {
    if (m_matches.isEmpty())
        return std::nullopt;
    return m_matches.at(m_current);
}

void SnippetPickerState::update() {
    // Trimmed, so "  git" ranks by "git", the same text snippetMatches searched for.
    const QString needle = m_query.trimmed();
    m_matches.clear();
    for (const Snippet& snippet : m_all)
        if (snippetMatches(snippet, needle))
            m_matches.append(snippet);
    // stable_sort keeps store order among snippets of equal rank.
    std::stable_sort(m_matches.begin(), m_matches.end(),
                     [&](const Snippet& a, const Snippet& b) { return rank(a, needle) < rank(b, needle); });
    m_current = m_matches.isEmpty() ? 0 : std::clamp(m_current, 0, int(m_matches.size()) - 1);
}

} // namespace corvane
