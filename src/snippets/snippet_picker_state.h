#pragma once
// The quick picker's decisions: the snippets matching what was typed, best first, and the
// highlighted one.
#include "snippets/snippet.h"

#include <QList>
#include <QString>

#include <optional>

namespace corvane {

class SnippetPickerState {
public:
    void setSnippets(const QList<Snippet>& snippets);
    // A new filter text highlights the first match.
    void setQuery(const QString& query);
    // Moves the highlight, held within the matches.
    void move(int rows);

    const QString& query() const { return m_query; }
    // Matches of the name's start first, then of the name, then of the command or the
    // description; store order within each.
    const QList<Snippet>& matches() const { return m_matches; }
    // -1 when nothing matches.
    int currentRow() const { return m_matches.isEmpty() ? -1 : m_current; }
    std::optional<Snippet> current() const;

private:
    void update();

    QList<Snippet> m_all;
    QList<Snippet> m_matches;
    QString m_query;
    int m_current = 0;
};

} // namespace corvane
