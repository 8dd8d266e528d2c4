#pragma once
// What the login dialogs show, without pixels: the title, the text under it, one field per
// answer, the "Save" box and the button texts of a password, keyboard-interactive or key
// passphrase question. Texts that came from the server (keyboard-interactive name,
// instruction and prompts) are cleaned of control characters here; the dialog shows them as
// plain text.
#include "ssh/auth_question.h"

#include <QString>

#include <vector>

namespace corvane {

// `text` without control and format characters (escape sequences, bidirectional overrides).
// Line breaks become spaces unless `keepLineBreaks`; the result is trimmed.
QString plainServerText(const QString& text, bool keepLineBreaks = false);

struct AuthPromptField {
    QString label; // also the field's accessible name
    bool masked = true;
};

struct AuthPromptForm {
    QString title;
    QString text;      // under the title; may be empty
    QString retryNote; // an earlier answer was refused; empty otherwise
    std::vector<AuthPromptField> fields;
    QString saveText; // the "Save" check box; empty: none is shown
    QString acceptText;

    static AuthPromptForm forQuestion(const AuthQuestion& question);
    static AuthPromptForm forPassphrase(const QString& keyPath, bool retry);

    static QString cancelText() { return QStringLiteral("Cancel"); }
};

} // namespace corvane
