/*
 * A modal form for one snippet. The fields are prefilled from an existing snippet, and update
 * enables Save only while the name and command hold more than whitespace. snippet() reads the
 * fields back with the name and description trimmed and the command's outer blank lines dropped.
 * m_id is set only from an existing snippet.
 */
#include "widgets/snippets/snippet_editor.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Drops the empty lines before the first and after the last line with text.
QString withoutOuterBlankLines(const QString& text) {
    // Lines of only whitespace count as blank, while blank lines inside the command and each
    // line's indentation are kept. A blank line, a line of spaces, "cd x", a blank line, "ls" and
    // a blank line come back as "cd x", a blank line and "ls". All-blank text gives an empty
    // string.
    QStringList lines = text.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.first().trimmed().isEmpty())
        lines.removeFirst();
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines.join(QLatin1Char('\n'));
}

} // namespace

SnippetEditor::SnippetEditor(const std::optional<Snippet>& existing, QWidget* parent) : QDialog(parent) {
    const QString title = existing ? QStringLiteral("Edit snippet") : QStringLiteral("New snippet");
    setWindowTitle(title);
    setAccessibleName(title);
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_name->setAccessibleName(QStringLiteral("Name"));
    m_name->setPlaceholderText(QStringLiteral("Deploy the web app"));
    m_command = new QPlainTextEdit(this);
    m_command->setAccessibleName(QStringLiteral("Command"));
    m_command->setPlaceholderText(QStringLiteral("cd /srv/app && git pull\nsudo systemctl restart app"));
    m_command->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Tab moves to the next field instead of typing a tab into the command.
    m_command->setTabChangesFocus(true);
    m_command->setMinimumHeight(120);
    m_description = new QLineEdit(this);
    m_description->setAccessibleName(QStringLiteral("Description (optional)"));
    form->addRow(QStringLiteral("Name"), m_name);
    form->addRow(QStringLiteral("Command"), m_command);
    form->addRow(QStringLiteral("Description (optional)"), m_description);
    layout->addLayout(form);
    auto* note = new QLabel(QStringLiteral("The command goes to the shell as you would paste it; "
                                           "Run presses Enter after it, Insert leaves it at the prompt."),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* buttons = new QDialogButtonBox(this);
    m_save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    m_save->setAccessibleName(QStringLiteral("Save"));
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    // Save has AcceptRole, so pressing it closes the dialog as accepted; it can only be pressed
    // while update has enabled it.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    if (existing) {
        m_id = existing->id;
        m_name->setText(existing->name);
        m_command->setPlainText(existing->command);
        m_description->setText(existing->description);
    }
    // Connected after the fields are filled, and update then runs once by hand so Save starts in
    // the right state for an existing snippet.
    connect(m_name, &QLineEdit::textChanged, this, &SnippetEditor::update);
    connect(m_command, &QPlainTextEdit::textChanged, this, &SnippetEditor::update);
    update();
}

void SnippetEditor::update() {
    // Only the name and command are required; the description may stay empty.
    m_save->setEnabled(!m_name->text().trimmed().isEmpty() && !m_command->toPlainText().trimmed().isEmpty());
}

Snippet SnippetEditor::snippet() const {
    return Snippet{m_id, m_name->text().trimmed(), withoutOuterBlankLines(m_command->toPlainText()),
                   m_description->text().trimmed()};
}

} // namespace corvane
