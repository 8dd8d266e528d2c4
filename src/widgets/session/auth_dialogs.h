#pragma once
// The in-window dialogs of a login: the server's password or keyboard-interactive question
// and the passphrase of an encrypted key file, drawn from an AuthPromptForm.
#include "widgets/session/auth_prompt_form.h"

#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace corvane {

class ModalLayer;

// The answers in field order and the state of the "Save" box; none when cancelled.
using AuthDialogAnswer = std::function<void(std::optional<QStringList> answers, bool save)>;

// Shows `form` centred over the window of `over`. "Cancel" (or the layer closing any other
// way) answers none; the accept button, or Return in the last field, answers the fields'
// texts. `answer` is called once. Returns the layer, which removes itself when closed.
ModalLayer* showAuthDialog(QWidget* over, const AuthPromptForm& form, AuthDialogAnswer answer);

} // namespace corvane
