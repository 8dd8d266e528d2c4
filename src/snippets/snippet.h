#pragma once
// A saved command and the snippets file's text: one JSON object holding the list in the
// user's order.
#include <QByteArray>
#include <QList>
#include <QString>

namespace corvane {

struct Snippet {
    QString id;          // stable across edits; a version-4 UUID
    QString name;        // what the user calls it; shown as plain text
    QString command;     // the text sent to the shell, one or more lines
    QString description; // optional; shown as plain text
    bool operator==(const Snippet&) const = default;
};

// Whether `query` (case-insensitive, surrounding spaces ignored) occurs in the name, the
// command or the description; an empty query matches every snippet.
bool snippetMatches(const Snippet& snippet, const QString& query);

struct SnippetsFileContent {
    // The readable snippets in file order.
    QList<Snippet> snippets;
    // True when something was left out: invalid UTF-8 or JSON, a top level that is not an
    // object with a "snippets" array, or an entry without a name or a command.
    bool damaged = false;
};

// Reads the file's bytes tolerantly; never fails. Unknown members are ignored; an entry
// without a usable id, or with the id of an earlier entry, gets a fresh one.
SnippetsFileContent parseSnippetsFile(const QByteArray& bytes);

// The file's text: {"version": 1, "snippets": [...]}, two-space indentation, UTF-8
// unescaped.
QByteArray serializeSnippetsFile(const QList<Snippet>& snippets);

} // namespace corvane
