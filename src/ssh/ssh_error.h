#pragma once
// The one error type of the SSH layer. Its message is the text the user sees after
// "Connection failed: ", so it never contains a secret.
#include "platform/user_error.h"

namespace corvane {

class SshError : public UserErrorOf<SshError> {
public:
    explicit SshError(QString message) : UserErrorOf(std::move(message)) {}
};

} // namespace corvane
