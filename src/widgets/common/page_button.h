#pragma once
// The buttons of the list pages (Keys, Ports, Snippets): a page's main action filled in the
// accent, every other action outlined, so each reads as a button and not as a heading.
#include <QString>

class QPushButton;
class QWidget;

namespace corvane {

enum class PageButtonKind { main, other };

// `accessibleName` when the visible text alone does not say which row it acts on (empty:
// the text).
QPushButton* pageButton(const QString& text, PageButtonKind kind, QWidget* parent,
                        const QString& accessibleName = {});

} // namespace corvane
