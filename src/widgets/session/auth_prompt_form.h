#pragma once
// What the login dialogs show, without pixels: the title, the text under it, one field per
// answer, the "Save" box and the button texts of a password, keyboard-interactive or key
// passphrase question.
//
// A keyboard-interactive round is the server's own question, and a server can word it like
// any dialog of this program. So its title and text are always this program's own and name
// the connection asking ("user@host:port asks"); the server's name for the round, its
// instruction and its prompts are kept apart as quoted text (serverName, serverInstruction,
// fields marked fromServer), cleaned of control characters and capped, for the dialog to
// draw as a quotation, unlike the texts of a local question.
#include "ssh/auth_question.h"

#include <QString>

#include <vector>

namespace corvane {

// `text` without control and format characters (escape sequences, bidirectional overrides).
// Line breaks become spaces unless `keepLineBreaks`; the result is trimmed.
QString plainServerText(const QString& text, bool keepLineBreaks = false);

// `text` cut to at most `maxChars` characters, an ellipsis marking the cut (never inside a
// surrogate pair).
QString cappedText(const QString& text, qsizetype maxChars);
// `text` cut to at most `maxLines` lines and `maxChars` characters, an ellipsis marking a cut.
QString cappedLines(const QString& text, qsizetype maxLines, qsizetype maxChars);

struct AuthPromptField {
    QString label; // also the field's accessible name
    bool masked = true;
    bool fromServer = false; // the label is the server's prompt, quoted
};

struct AuthPromptForm {
    // How much of the server's words a dialog shows.
    static constexpr qsizetype kMaxServerNameChars = 128;
    static constexpr qsizetype kMaxInstructionLines = 40;
    static constexpr qsizetype kMaxInstructionChars = 4096;
    static constexpr qsizetype kMaxPromptChars = 256;
    static constexpr qsizetype kMaxDestinationChars = 300;

    QString title;     // this program's own words
    QString text;      // under the title, this program's own; may be empty
    QString retryNote; // an earlier answer was refused; empty otherwise
    // The server's name for its question, between quotation marks; empty when it sent none.
    QString serverName;
    // The server's instruction (lines kept), drawn as a quotation; empty when it sent none.
    QString serverInstruction;
    std::vector<AuthPromptField> fields;
    QString saveText; // the "Save" check box; empty: none is shown
    QString acceptText;

    // True when the form quotes the server's words (a keyboard-interactive round).
    bool quotesServer() const;

    static AuthPromptForm forQuestion(const AuthQuestion& question);
    static AuthPromptForm forPassphrase(const QString& keyPath, bool retry);

    static QString cancelText() { return QStringLiteral("Cancel"); }
};

} // namespace corvane
