/*
 * Builds the key-generation form and keeps its Generate button in step with the fields: each edit
 * to the label, passphrase or confirmation reruns update(), which shows or hides the mismatch note
 * and enables or disables Generate. After the dialog is accepted, the accessors read the fields
 * back: label and comment trimmed, and an empty passphrase turned into none.
 */
#include "widgets/keys/generate_key_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Makes a line edit named for assistive tools; with `secret` set it masks what is typed, which
// both passphrase fields use.
QLineEdit* field(const QString& name, QWidget* parent, bool secret = false) {
    auto* edit = new QLineEdit(parent);
    edit->setAccessibleName(name);
    if (secret)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

} // namespace

GenerateKeyDialog::GenerateKeyDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Generate key"));
    setAccessibleName(QStringLiteral("Generate key"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_type = new QComboBox(this);
    m_type->setAccessibleName(QStringLiteral("Type"));
    // Each item carries the algorithm's numeric value as its data, which algorithm() casts back;
    // items keep the order of keyAlgorithms().
    for (KeyAlgorithm algorithm : keyAlgorithms())
        m_type->addItem(keyAlgorithmLabel(algorithm), int(algorithm));
    m_label = field(QStringLiteral("Label"), this);
    m_comment = field(QStringLiteral("Comment"), this);
    m_passphrase = field(QStringLiteral("Passphrase (optional)"), this, true);
    m_confirm = field(QStringLiteral("Repeat passphrase"), this, true);
    form->addRow(QStringLiteral("Type"), m_type);
    form->addRow(QStringLiteral("Label"), m_label);
    form->addRow(QStringLiteral("Comment"), m_comment);
    form->addRow(QStringLiteral("Passphrase (optional)"), m_passphrase);
    form->addRow(QStringLiteral("Repeat passphrase"), m_confirm);
    layout->addLayout(form);
    m_mismatch = new QLabel(QStringLiteral("The passphrases differ."), this);
    m_mismatch->setVisible(false);
    layout->addWidget(m_mismatch);
    auto* note = new QLabel(
        QStringLiteral("A passphrase is kept in the system's secure store, never in a file."), this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* buttons = new QDialogButtonBox(this);
    m_generate = buttons->addButton(QStringLiteral("Generate"), QDialogButtonBox::AcceptRole);
    m_generate->setAccessibleName(QStringLiteral("Generate"));
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The comment field is not watched because it has no bearing on whether Generate is allowed.
    for (QLineEdit* edit : {m_label, m_passphrase, m_confirm})
        connect(edit, &QLineEdit::textChanged, this, &GenerateKeyDialog::update);
    // Run once at the end so the button starts disabled: the label is still empty and fails the
    // check.
    update();
}

void GenerateKeyDialog::update() {
    const bool mismatch = m_passphrase->text() != m_confirm->text();
    // The note waits until something is typed in the confirmation: with passphrase "ab" and an
    // empty confirmation the fields differ and Generate is off, but no note shows yet.
    m_mismatch->setVisible(mismatch && !m_confirm->text().isEmpty());
    // A label of only spaces counts as empty, matching label(), which trims.
    m_generate->setEnabled(!m_label->text().trimmed().isEmpty() && !mismatch);
}

KeyAlgorithm GenerateKeyDialog::algorithm() const {
    return KeyAlgorithm(m_type->currentData().toInt());
}

QString GenerateKeyDialog::label() const {
    return m_label->text().trimmed();
}

QString GenerateKeyDialog::comment() const {
    return m_comment->text().trimmed();
}

std::optional<QString> GenerateKeyDialog::passphrase() const {
    // The returned text is not trimmed, so leading or trailing spaces are part of the passphrase.
    if (m_passphrase->text().isEmpty())
        return std::nullopt;
    return m_passphrase->text();
}

} // namespace corvane
