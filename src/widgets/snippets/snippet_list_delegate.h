#pragma once
// How a snippet row is drawn in the page's list and in the picker: the name, the
// description beside it, and the command's first line in a fixed-width font below. Every
// text is drawn as plain text.
#include "snippets/snippet.h"

#include <QStyledItemDelegate>

class QListWidget;

namespace corvane {

class SnippetListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The command line's font: the fixed-width font at 92 % of `base`, whether `base` is sized
// in points or in pixels.
QFont snippetCommandFont(const QFont& base);

// Makes `list` show one row per snippet (its id under Qt::UserRole, its name as the row's
// text, which is also what assistive tools read).
void fillSnippetList(QListWidget* list, const QList<Snippet>& snippets);

} // namespace corvane
