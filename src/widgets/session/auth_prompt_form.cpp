#include "widgets/session/auth_prompt_form.h"

namespace corvane {

QString plainServerText(const QString& text, bool keepLineBreaks) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\t')) {
            out += keepLineBreaks && c == QLatin1Char('\n') ? c : QLatin1Char(' ');
            continue;
        }
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            continue;
        out += c;
    }
    return out.trimmed();
}

AuthPromptForm AuthPromptForm::forQuestion(const AuthQuestion& question) {
    AuthPromptForm form;
    const QString destination = plainServerText(question.destination);
    form.acceptText = QStringLiteral("Log in");
    if (question.kind == AuthQuestion::Kind::password) {
        form.title = QStringLiteral("Password");
        form.text =
            destination.isEmpty() ? QString() : QStringLiteral("Enter the password for %1.").arg(destination);
        if (question.retry)
            form.retryNote = QStringLiteral("The password was not accepted. Try again.");
        QString label = question.prompts.empty() ? QString() : plainServerText(question.prompts.front().text);
        form.fields.push_back({label.isEmpty() ? QStringLiteral("Password") : label, true});
        form.saveText = QStringLiteral("Save password");
        return form;
    }
    // Keyboard-interactive: the server's own words.
    form.title = plainServerText(question.name);
    if (form.title.isEmpty())
        form.title = destination.isEmpty() ? QStringLiteral("Server login")
                                           : QStringLiteral("Server login for %1").arg(destination);
    form.text = plainServerText(question.instruction, true);
    if (question.retry)
        form.retryNote = QStringLiteral("The answers were not accepted. Try again.");
    for (const AuthPrompt& prompt : question.prompts) {
        const QString label = plainServerText(prompt.text);
        form.fields.push_back(
            {label.isEmpty() ? QStringLiteral("Answer %1").arg(form.fields.size() + 1) : label,
             !prompt.echo});
    }
    return form;
}

AuthPromptForm AuthPromptForm::forPassphrase(const QString& keyPath, bool retry) {
    AuthPromptForm form;
    form.title = QStringLiteral("Key passphrase");
    form.text = QStringLiteral("The key file %1 is encrypted.").arg(plainServerText(keyPath));
    if (retry)
        form.retryNote = QStringLiteral("The passphrase was wrong. Try again.");
    form.fields.push_back({QStringLiteral("Passphrase"), true});
    form.saveText = QStringLiteral("Save passphrase");
    form.acceptText = QStringLiteral("OK");
    return form;
}

} // namespace corvane
