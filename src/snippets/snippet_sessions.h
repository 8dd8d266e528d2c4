#pragma once
// The open sessions a snippet can be sent to, as the window provides them: the snippets
// code sees tab ids and labels only, never the session panels.
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {

// "Insert" types the text at the prompt; "Run" presses Enter after it.
enum class SnippetSendMode { insert, run };

struct SnippetSessionTarget {
    QString tabId;
    QString label;      // the tab's text
    bool ready = false; // its shell is open and takes input
    bool operator==(const SnippetSessionTarget&) const = default;
};

struct SnippetSessions {
    // The open session tabs in tab order.
    std::function<QList<SnippetSessionTarget>()> openSessions;
    // The tab the window shows, if any.
    std::function<std::optional<QString>()> activeSession;
    // Sends the text to one tab's shell as a paste; false when it takes no input.
    std::function<bool(const QString& tabId, const QString& text, SnippetSendMode mode)> send;
    // Shows the tab (after a snippet went to it alone).
    std::function<void(const QString& tabId)> show;
};

} // namespace corvane
