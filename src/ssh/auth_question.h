#pragma once
// What the connection asks the user while it authenticates, and how the answer comes back
// (SshSession::answerAuth, SessionController::answerAuth).
#include <QMetaType>
#include <QString>

#include <vector>

namespace corvane {

struct AuthPrompt {
    QString text;
    bool echo = false;
};

struct AuthQuestion {
    enum class Kind { password, keyboardInteractive };
    Kind kind = Kind::password;
    // Keyboard-interactive: as the server sent them (untrusted text).
    QString name, instruction;
    // Password: one prompt, echo off.
    std::vector<AuthPrompt> prompts;
    // An earlier (stored or typed) password was refused.
    bool retry = false;
    // "user@host:port" of the connection asking.
    QString destination;
};

} // namespace corvane

Q_DECLARE_METATYPE(corvane::AuthQuestion)
