/*
 * Draws each snippet row by hand from item roles, and fills a QListWidget with those roles.
 * fillSnippetList stores the id under Qt::UserRole, the description and the command's first line
 * under the next two roles, and the full command as a tooltip. paint reads them back, and sizeHint
 * reserves room for the two text lines.
 */
#include "widgets/snippets/snippet_list_delegate.h"

#include "theme/colors.h"

#include <QFontDatabase>
#include <QListWidget>
#include <QPainter>
#include <QTextDocument>

namespace corvane {

namespace {

constexpr int kDescriptionRole = Qt::UserRole + 1;
constexpr int kCommandRole = Qt::UserRole + 2;
constexpr int kPadding = 8;

// The first line with text, marked when more follow.
QString firstLine(const QString& command) {
    // SkipEmptyParts drops empty lines but not lines of spaces; "cd /srv" followed by "ls" gives
    // "cd /srv  …", and a command with no line gives an empty string.
    const QStringList lines = command.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return {};
    return lines.size() > 1 ? lines.first() + QStringLiteral("  …") : lines.first();
}

} // namespace

QFont snippetCommandFont(const QFont& base) {
    // A 14 px base gives qRound(14 × 0.92) = 13 px, never below 1 px; a 10 pt base gives 9.2 pt.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A font sized in pixels (a style sheet's "px") has no point size (-1): scale what it has.
    if (base.pixelSize() > 0)
        font.setPixelSize(qMax(1, qRound(base.pixelSize() * 0.92)));
    else
        font.setPointSizeF(base.pointSizeF() * 0.92);
    return font;
}

void SnippetListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The style draws the row's background, selection and focus with the text cleared, so only the
    // text drawn below appears.
    background.text.clear();
    option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    painter->save();
    // On the selection's accent every text takes the colour made for it.
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QColor strong = QColor::fromRgba(selected ? colors::onAccent : colors::text);
    const QColor quiet = selected ? strong : QColor::fromRgba(colors::muted);
    // The text area is 12 px in on the left and 8 px in on the other sides.
    const QRect area = option.rect.adjusted(kPadding + 4, kPadding, -kPadding, -kPadding);
    QFont nameFont = option.font;
    nameFont.setBold(true);
    const QFontMetrics nameMetrics(nameFont);
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString shownName = nameMetrics.elidedText(name, Qt::ElideRight, area.width());
    painter->setFont(nameFont);
    painter->setPen(strong);
    painter->drawText(QRect(area.left(), area.top(), area.width(), nameMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownName);

    const QString description = index.data(kDescriptionRole).toString();
    const int nameWidth = nameMetrics.horizontalAdvance(shownName);
    // The description goes beside the name only when the name leaves more than 24 px, starting 12
    // px after it; with a 300 px area and a 200 px name it gets 88 px, elided.
    if (!description.isEmpty() && nameWidth + 24 < area.width()) {
        const QFontMetrics metrics(option.font);
        const QRect rest(area.left() + nameWidth + 12, area.top(), area.width() - nameWidth - 12,
                         nameMetrics.height());
        painter->setFont(option.font);
        painter->setPen(quiet);
        painter->drawText(rest, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          metrics.elidedText(description, Qt::ElideRight, rest.width()));
    }

    const QFont mono = snippetCommandFont(option.font);
    const QFontMetrics monoMetrics(mono);
    painter->setFont(mono);
    painter->setPen(quiet);
    // The command line sits 4 px below the name line, the same gap sizeHint counts.
    const QRect commandRect(area.left(), area.top() + nameMetrics.height() + 4, area.width(),
                            monoMetrics.height());
    painter->drawText(
        commandRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        monoMetrics.elidedText(index.data(kCommandRole).toString(), Qt::ElideRight, area.width()));
    painter->restore();
}

QSize SnippetListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    QFont nameFont = option.font;
    nameFont.setBold(true);
    // The bold name height, plus 4, plus the command height, plus 16 of padding; lines of 17 and
    // 15 px give 52. The width is a nominal 200.
    const int height = QFontMetrics(nameFont).height() + 4 +
                       QFontMetrics(snippetCommandFont(option.font)).height() + 2 * kPadding;
    return {200, height};
}

void fillSnippetList(QListWidget* list, const QList<Snippet>& snippets) {
    // Rows are updated in place rather than rebuilt: the rows that stay keep their identity
    // for assistive tools, and the list its scroll position.
    while (list->count() > snippets.size())
        delete list->takeItem(list->count() - 1);
    // Surplus rows were taken from the end above; rows that remain are reused by position, and
    // missing ones are appended.
    for (qsizetype row = 0; row < snippets.size(); ++row) {
        const Snippet& snippet = snippets[row];
        QListWidgetItem* item = row < list->count() ? list->item(int(row)) : new QListWidgetItem(list);
        item->setText(snippet.name);
        item->setData(Qt::UserRole, snippet.id);
        item->setData(kDescriptionRole, snippet.description);
        item->setData(kCommandRole, firstLine(snippet.command));
        // The whole command, escaped: a tool tip would take markup in the text as rich text.
        item->setToolTip(Qt::convertFromPlainText(snippet.command, Qt::WhiteSpacePre));
    }
}

} // namespace corvane
