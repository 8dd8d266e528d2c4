/*
 * Turns a login question into an AuthPromptForm and provides the text helpers that make the
 * server's words fit to show. plainServerText strips control, format and line or paragraph
 * separator characters. cappedText and cappedLines cut text by characters and lines, marking the
 * cut with an ellipsis. forQuestion cleans every string that comes from the question before
 * capping it, and quotes the server's keyboard-interactive words. forPassphrase builds the local
 * passphrase form, which quotes nothing.
 */
#include "widgets/session/auth_prompt_form.h"

#include <algorithm>

namespace corvane {

namespace {

const QChar kEllipsis(0x2026);

// Wraps text in opening and closing quotation marks, which mark it as the server's words in the
// dialog.
QString quoted(const QString& text) {
    return QChar(0x201C) + text + QChar(0x201D);
}

} // namespace

QString plainServerText(const QString& text, bool keepLineBreaks) {
    QString out;
    out.reserve(text.size());
    // Newline and tab are handled before the category test, because both are Other_Control and
    // would otherwise be dropped. A tab always becomes a space; a newline becomes a space only
    // when keepLineBreaks is false.
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\t')) {
            out += keepLineBreaks && c == QLatin1Char('\n') ? c : QLatin1Char(' ');
            continue;
        }
        const QChar::Category category = c.category();
        // The Unicode line and paragraph separators are dropped even when keepLineBreaks is set,
        // so only a plain newline ever breaks a line.
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            continue;
        out += c;
    }
    // Trimming removes the spaces left at the ends by flattened newlines. Input made only of
    // dropped characters gives an empty string, which the callers treat as no text.
    return out.trimmed();
}

QString cappedText(const QString& text, qsizetype maxChars) {
    if (text.size() <= maxChars)
        return text;
    // One character is held back for the ellipsis: maxChars 5 on "abcdefg" keeps "abcd" and
    // returns "abcd…", five characters. If the last kept unit is a high surrogate, it is dropped
    // too, so a pair is never split and the result is one shorter.
    qsizetype keep = std::max<qsizetype>(0, maxChars - 1);
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + kEllipsis;
}

QString cappedLines(const QString& text, qsizetype maxLines, qsizetype maxChars) {
    QString kept = text;
    qsizetype lineEnd = -1;
    // The loop finds the maxLines-th newline, and lineEnd stays negative when the text has no more
    // lines than that. For maxLines 2 on "a\nb\nc", the newlines sit at 1 and 3, so kept becomes
    // "a\nb" followed by a newline and the ellipsis.
    for (qsizetype line = 0; line < maxLines; ++line) {
        lineEnd = text.indexOf(QLatin1Char('\n'), lineEnd + 1);
        if (lineEnd < 0)
            break;
    }
    // The character cap then applies to the result, ellipsis included, so both limits hold at
    // once.
    if (lineEnd >= 0 && maxLines > 0)
        kept = text.left(lineEnd) + QLatin1Char('\n') + kEllipsis;
    return cappedText(kept, maxChars);
}

// A form quotes the server when it has a quoted name, an instruction, or any field labelled with a
// server prompt.
bool AuthPromptForm::quotesServer() const {
    if (!serverName.isEmpty() || !serverInstruction.isEmpty())
        return true;
    for (const AuthPromptField& field : fields) {
        if (field.fromServer)
            return true;
    }
    return false;
}

AuthPromptForm AuthPromptForm::forQuestion(const AuthQuestion& question) {
    AuthPromptForm form;
    // The destination is cleaned and capped because it ends up in the title or the text. When it
    // is empty, the password form has no text under its title, and a keyboard-interactive form
    // gets the generic title "The server asks".
    const QString destination = cappedText(plainServerText(question.destination), kMaxDestinationChars);
    form.acceptText = QStringLiteral("Log in");
    if (question.kind == AuthQuestion::Kind::password) {
        form.title = QStringLiteral("Password");
        form.text =
            destination.isEmpty() ? QString() : QStringLiteral("Enter the password for %1.").arg(destination);
        if (question.retry)
            form.retryNote = QStringLiteral("The password was not accepted. Try again.");
        // A password round uses the server's first prompt as the field label only if it survives
        // cleaning, and then does not mark it fromServer; otherwise the label is "Password". The
        // field is masked in either case.
        QString label = question.prompts.empty()
                            ? QString()
                            : cappedText(plainServerText(question.prompts.front().text), kMaxPromptChars);
        form.fields.push_back({label.isEmpty() ? QStringLiteral("Password") : label, true, false});
        form.saveText = QStringLiteral("Save password");
        return form;
    }
    // Keyboard-interactive: this program names who asks; the server's words are quoted.
    form.title =
        destination.isEmpty() ? QStringLiteral("The server asks") : destination + QStringLiteral(" asks");
    form.text = QStringLiteral("Quoted text comes from the server. Your answers are sent to it.");
    const QString name = cappedText(plainServerText(question.name), kMaxServerNameChars);
    if (!name.isEmpty())
        form.serverName = quoted(name);
    // Cut before cleaning as well: what is cleaned never exceeds a few times what is shown.
    const QString instruction = plainServerText(question.instruction.left(kMaxInstructionChars * 4), true);
    // With kMaxInstructionChars at 4096, at most 16384 characters are cleaned. The result is then
    // capped at 40 lines and 4096 characters.
    form.serverInstruction = cappedLines(instruction, kMaxInstructionLines, kMaxInstructionChars);
    if (question.retry)
        form.retryNote = QStringLiteral("The answers were not accepted. Try again.");
    // Each prompt becomes one field, in order, masked when the server asked for no echo. A prompt
    // that cleans to nothing gets a numbered label, such as "Answer 2" for the second field, and
    // is not marked fromServer.
    for (const AuthPrompt& prompt : question.prompts) {
        const QString label = cappedText(plainServerText(prompt.text), kMaxPromptChars);
        if (label.isEmpty())
            form.fields.push_back(
                {QStringLiteral("Answer %1").arg(form.fields.size() + 1), !prompt.echo, false});
        else
            form.fields.push_back({quoted(label), !prompt.echo, true});
    }
    return form;
}

AuthPromptForm AuthPromptForm::forPassphrase(const QString& keyPath, bool retry) {
    AuthPromptForm form;
    form.title = QStringLiteral("Key passphrase");
    // The key path is cleaned of control characters before it goes into the text. No quoted
    // fields, name or instruction are set, so quotesServer() is false for this form.
    form.text = QStringLiteral("The key file %1 is encrypted.").arg(plainServerText(keyPath));
    if (retry)
        form.retryNote = QStringLiteral("The passphrase was wrong. Try again.");
    form.fields.push_back({QStringLiteral("Passphrase"), true, false});
    form.saveText = QStringLiteral("Save passphrase");
    form.acceptText = QStringLiteral("OK");
    return form;
}

} // namespace corvane
