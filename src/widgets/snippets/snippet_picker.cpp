/*
 * A floating panel over the given widget. The filter field's text feeds SnippetPickerState, and
 * redraw fills the list from its matches. Keys caught on the field move the state's current row or
 * choose. choose and dismiss each hide the panel, emit closed and schedule deletion, and m_closing
 * lets only the first of them act. An event filter on the parent re-places the panel when the
 * parent resizes.
 */
#include "widgets/snippets/snippet_picker.h"

#include "theme/colors.h"
#include "widgets/snippets/snippet_list_delegate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace corvane {

SnippetPicker::SnippetPicker(const QList<Snippet>& snippets, QWidget* over) : QFrame(over) {
    setObjectName(QStringLiteral("SnippetPicker"));
    setAccessibleName(QStringLiteral("Snippet picker"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(colors::surface));
    setPalette(palette);
    setStyleSheet(QStringLiteral("#SnippetPicker { border: 1px solid %1; border-radius: 8px; }")
                      .arg(QColor::fromRgba(colors::line).name()));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    m_filter = new QLineEdit(this);
    m_filter->setAccessibleName(QStringLiteral("Find a snippet"));
    m_filter->setPlaceholderText(QStringLiteral("Find a snippet…"));
    m_filter->installEventFilter(this);
    layout->addWidget(m_filter);
    m_list = new QListWidget(this);
    m_list->setAccessibleName(QStringLiteral("Snippets"));
    m_list->setItemDelegate(new SnippetListDelegate(m_list));
    m_list->setFocusPolicy(Qt::NoFocus); // typing stays in the field
    m_list->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_list, 1);
    m_empty = new QLabel(this);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(colors::muted).name()));
    layout->addWidget(m_empty);
    auto* hint = new QLabel(QStringLiteral("Enter runs · Alt+Enter inserts · Esc closes"), this);
    hint->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px;").arg(QColor::fromRgba(colors::muted).name()));
    layout->addWidget(hint);

    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state.setQuery(text);
        redraw();
    });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // Moves the state's highlight by the distance to the clicked row, so current() is the
        // clicked snippet, then runs it.
        m_state.move(m_list->row(item) - m_state.currentRow());
        choose(SnippetSendMode::run);
    });
    // Clicking elsewhere, or the window losing the picker's focus to another widget, closes it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // A null target, such as the application losing focus, does not close the picker; neither
        // does focus moving to the picker or its children.
        if (now && now != this && !isAncestorOf(now))
            dismiss();
    });
    over->installEventFilter(this); // follows the session's size

    // Filled before it is placed and shown. raise keeps the panel above the parent's other
    // children, and focus goes to the field so typing filters at once.
    m_state.setSnippets(snippets);
    redraw();
    place();
    show();
    raise();
    m_filter->setFocus(Qt::PopupFocusReason);
}

void SnippetPicker::redraw() {
    fillSnippetList(m_list, m_state.matches());
    m_list->setCurrentRow(m_state.currentRow());
    // With no matches the list is hidden, and the label explains why, naming the trimmed query if
    // there is one.
    m_list->setVisible(!m_state.matches().isEmpty());
    m_empty->setVisible(m_state.matches().isEmpty());
    m_empty->setText(m_state.query().trimmed().isEmpty()
                         ? QStringLiteral("No snippets yet: save commands on the Snippets page.")
                         : QStringLiteral("No snippet matches “%1”.").arg(m_state.query().trimmed()));
}

void SnippetPicker::place() {
    QWidget* over = parentWidget();
    // Width and height are the parent's minus 40, clamped to 240–560 and 160–380, centred across
    // and at most 48 px from the top. A 1000×700 parent gives 560×380 at (220, 48), and a 300×200
    // parent gives 260×160 at (20, 20).
    const int width = std::min(560, std::max(over->width() - 40, 240));
    const int height = std::min(380, std::max(over->height() - 40, 160));
    setGeometry((over->width() - width) / 2, std::min(48, std::max(over->height() - height, 0) / 2), width,
                height);
}

void SnippetPicker::choose(SnippetSendMode mode) {
    const auto snippet = m_state.current();
    // Does nothing with no highlighted snippet (no matches) or once closing has begun; the flag is
    // set before hide() because hiding the focused panel can move focus and reach dismiss.
    if (!snippet || m_closing)
        return;
    m_closing = true;
    hide();
    emit chosen(*snippet, mode);
    emit closed();
    // Deletion waits for the event loop, so slots connected to chosen and closed run while the
    // picker still exists.
    deleteLater();
}

void SnippetPicker::dismiss() {
    if (m_closing)
        return;
    m_closing = true;
    hide();
    emit closed();
    deleteLater();
}

bool SnippetPicker::eventFilter(QObject* watched, QEvent* event) {
    // A parent resize re-places the panel and then goes on to the base filter; only key presses on
    // the field are handled below.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    if (watched != m_filter || event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // Page keys step five rows and arrows one; returning true keeps the field from handling
        // them.
        const int step = key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown ? 5 : 1;
        const bool up = key->key() == Qt::Key_Up || key->key() == Qt::Key_PageUp;
        m_state.move(up ? -step : step);
        m_list->setCurrentRow(m_state.currentRow());
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        choose(key->modifiers().testFlag(Qt::AltModifier) ? SnippetSendMode::insert : SnippetSendMode::run);
        return true;
    case Qt::Key_Escape:
        dismiss();
        return true;
    default:
        return QFrame::eventFilter(watched, event);
    }
}

} // namespace corvane
