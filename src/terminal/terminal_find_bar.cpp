/*
 * A find bar that only collects a query and a case setting and shows a match count; whoever
 * listens to its signals does the searching. Edits to the query and flips of the case toggle both
 * emit queryChanged. The buttons, and Enter, Shift+Enter and Escape, emit next, previous and
 * close. The listener reports results back through showCount, which updates the count label and
 * announces it to accessibility tools.
 */
#include "terminal/terminal_find_bar.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace corvane::terminal {

namespace {

// Buttons take focus only by Tab, never by click, so clicking Previous or Next leaves keyboard
// focus, and typing, in the query field.
QToolButton* makeButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

TerminalFindBar::TerminalFindBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("TerminalFindBar"));
    setAccessibleName(QStringLiteral("Find in terminal"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 4, 4);
    layout->setSpacing(4);

    // The ampersand makes Alt+F a mnemonic, and the buddy set below sends that focus to the query
    // field.
    auto* label = new QLabel(QStringLiteral("&Find"), this);
    query_ = new QLineEdit(this);
    query_->setAccessibleName(QStringLiteral("Find"));
    query_->setClearButtonEnabled(false);
    query_->setMinimumWidth(160);
    label->setBuddy(query_);
    count_ = new QLabel(this);
    // Its accessible name is the count shown ("1 of 3"), announced as it changes.
    count_->setAccessibleDescription(QStringLiteral("Matches"));
    count_->setTextFormat(Qt::PlainText);
    count_->setMinimumWidth(70);
    auto* previous = makeButton(QStringLiteral("Previous"), QStringLiteral("Previous match"), this);
    auto* next = makeButton(QStringLiteral("Next"), QStringLiteral("Next match"), this);
    caseToggle_ = makeButton(QStringLiteral("Aa"), QStringLiteral("Match case"), this);
    caseToggle_->setCheckable(true);
    auto* close = makeButton(QStringLiteral("\u2715"), QStringLiteral("Close find bar"), this);

    layout->addWidget(label);
    // Stretch factor 1 lets the query field take all the width the other widgets leave over.
    layout->addWidget(query_, 1);
    layout->addWidget(count_);
    layout->addWidget(previous);
    layout->addWidget(next);
    layout->addWidget(caseToggle_);
    layout->addWidget(close);

    connect(query_, &QLineEdit::textChanged, this, &TerminalFindBar::queryChanged);
    // A listener that searches again on queryChanged therefore also reacts to the case setting.
    connect(caseToggle_, &QToolButton::toggled, this, &TerminalFindBar::queryChanged);
    connect(previous, &QToolButton::clicked, this, &TerminalFindBar::previousRequested);
    connect(next, &QToolButton::clicked, this, &TerminalFindBar::nextRequested);
    connect(close, &QToolButton::clicked, this, &TerminalFindBar::closeRequested);
    // While the query is empty, this leaves the count label blank.
    showCount(-1, 0);
}

QString TerminalFindBar::query() const {
    return query_->text();
}

bool TerminalFindBar::isCaseSensitive() const {
    return caseToggle_->isChecked();
}

void TerminalFindBar::showCount(int current, int total) {
    QString text;
    // An empty query shows nothing, whatever the counts. Otherwise (2, 12) gives "3 of 12", (-1,
    // 5) gives "5 matches", and total 0 gives "No matches".
    if (query_->text().isEmpty())
        text.clear();
    else if (total == 0)
        text = QStringLiteral("No matches");
    else if (current < 0)
        text = QStringLiteral("%1 matches").arg(total);
    else
        text = QStringLiteral("%1 of %2").arg(current + 1).arg(total);
    // Unchanged text returns early, so repeated reports of the same count neither announce again
    // nor emit countAnnounced again.
    if (text == count_->text() && text == count_->accessibleName())
        return;
    count_->setAccessibleName(text); // first: with a name, QLabel does not announce the text itself
    count_->setText(text);
    QAccessibleEvent changed(count_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    emit countAnnounced(text);
}

void TerminalFindBar::focusQuery() {
    query_->setFocus(Qt::ShortcutFocusReason);
    query_->selectAll();
}

// Keys pressed in the bar stay in the bar: none of them may reach the shell behind it.
void TerminalFindBar::keyPressEvent(QKeyEvent* event) {
    event->accept();
    switch (event->key()) {
    case Qt::Key_Escape:
        emit closeRequested();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Shift+Enter steps backwards and plain Enter forwards; any other key is swallowed by the
        // accept above.
        if (event->modifiers() & Qt::ShiftModifier)
            emit previousRequested();
        else
            emit nextRequested();
        break;
    default:
        break;
    }
}

} // namespace corvane::terminal
