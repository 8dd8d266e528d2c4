#pragma once
// The snippet editor: name, the command (several lines allowed) and an optional
// description. Save stays off until the name and the command hold more than spaces.
#include "snippets/snippet.h"

#include <QDialog>

#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace corvane {

class SnippetEditor : public QDialog {
    Q_OBJECT
public:
    // Edits `existing` when given (its id is kept), else makes a new snippet.
    explicit SnippetEditor(const std::optional<Snippet>& existing, QWidget* parent = nullptr);

    // What the fields say: the name and description trimmed, the command as typed without
    // the blank lines around it.
    Snippet snippet() const;

    QLineEdit* nameField() const { return m_name; }
    QPlainTextEdit* commandField() const { return m_command; }
    QLineEdit* descriptionField() const { return m_description; }
    QPushButton* saveButton() const { return m_save; }

private:
    void update();

    QString m_id;
    QLineEdit* m_name;
    QPlainTextEdit* m_command;
    QLineEdit* m_description;
    QPushButton* m_save;
};

} // namespace corvane
