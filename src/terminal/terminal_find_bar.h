#pragma once

#include <QFrame>

class QLabel;
class QLineEdit;
class QToolButton;

namespace corvane::terminal {

// The bar that finds text in a terminal: the query, the match count ("3 of 12"), previous
// and next, a case toggle and close. It only edits and reports; the view searches.
class TerminalFindBar : public QFrame {
    Q_OBJECT

public:
    explicit TerminalFindBar(QWidget* parent = nullptr);

    QString query() const;
    bool isCaseSensitive() const;
    // Shows "<current> of <total>", or that nothing matched (current is 0-based; -1: none
    // chosen yet).
    void showCount(int current, int total);
    // Focuses the query with its text selected, so that typing replaces it.
    void focusQuery();

    QLineEdit* queryField() const { return query_; }
    QLabel* countLabel() const { return count_; }

signals:
    // The query or the case toggle changed.
    void queryChanged();
    void nextRequested();
    void previousRequested();
    void closeRequested();
    // The count's new text, as it is announced to assistive tools (whose bridge hears the
    // announcement only while one runs).
    void countAnnounced(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* query_;
    QLabel* count_;
    QToolButton* caseToggle_;
};

} // namespace corvane::terminal
