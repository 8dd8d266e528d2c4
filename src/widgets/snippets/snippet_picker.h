#pragma once
// The quick picker a session opens with Ctrl+Shift+S: laid over the session, a field to
// type in and the matching snippets below it. Up and Down move the highlight, Enter runs
// the highlighted snippet, Alt+Enter inserts it, Escape (or focus going elsewhere) closes
// the picker. It deletes itself once closed.
#include "snippets/snippet_picker_state.h"
#include "snippets/snippet_sessions.h"

#include <QFrame>

class QLabel;
class QLineEdit;
class QListWidget;

namespace corvane {

class SnippetPicker : public QFrame {
    Q_OBJECT
public:
    SnippetPicker(const QList<Snippet>& snippets, QWidget* over);

    const SnippetPickerState& state() const { return m_state; }
    QLineEdit* filterField() const { return m_filter; }
    QListWidget* list() const { return m_list; }

    // Closes without choosing.
    void dismiss();

signals:
    // The user chose a snippet; the picker is closing.
    void chosen(const Snippet& snippet, SnippetSendMode mode);
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redraw();
    void choose(SnippetSendMode mode);
    void place();

    SnippetPickerState m_state;
    QLineEdit* m_filter;
    QListWidget* m_list;
    QLabel* m_empty;
    bool m_closing = false;
};

} // namespace corvane
