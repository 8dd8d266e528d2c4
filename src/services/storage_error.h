#pragma once
#include "platform/user_error.h"

namespace corvane {

// A failure of the disk while storing the program's own files. A QException so that it
// crosses QtConcurrent and QFuture continuations with its type intact.
class StorageError : public UserErrorOf<StorageError> {
public:
    explicit StorageError(const QString& message) : UserErrorOf(message) {}
};

} // namespace corvane
