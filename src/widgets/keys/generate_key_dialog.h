#pragma once
// The "Generate key" dialog: type (Ed25519 first), label, comment and an optional
// passphrase typed twice. Generate stays off until the label is set and both passphrase
// fields agree.
#include "keys/key_store.h"

#include <QDialog>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane {

class GenerateKeyDialog : public QDialog {
    Q_OBJECT
public:
    explicit GenerateKeyDialog(QWidget* parent = nullptr);

    KeyAlgorithm algorithm() const;
    QString label() const;
    QString comment() const;
    // None when the passphrase field is empty.
    std::optional<QString> passphrase() const;

    QComboBox* typeBox() const { return m_type; }
    QLineEdit* labelField() const { return m_label; }
    QLineEdit* commentField() const { return m_comment; }
    QLineEdit* passphraseField() const { return m_passphrase; }
    QLineEdit* confirmField() const { return m_confirm; }
    QPushButton* generateButton() const { return m_generate; }

private:
    void update();

    QComboBox* m_type;
    QLineEdit* m_label;
    QLineEdit* m_comment;
    QLineEdit* m_passphrase;
    QLineEdit* m_confirm;
    QLabel* m_mismatch;
    QPushButton* m_generate;
};

} // namespace corvane
