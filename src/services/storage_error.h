#pragma once
#include <QException>
#include <QString>

#include <string>

namespace corvane {

// A failure of the disk while storing the program's own files. A QException so that it
// crosses QtConcurrent and QFuture continuations with its type intact.
class StorageError : public QException {
public:
    explicit StorageError(const QString& message) : m_message(message.toStdString()) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    void raise() const override { throw *this; }
    StorageError* clone() const override { return new StorageError(*this); }
    QString message() const { return QString::fromStdString(m_message); }

private:
    std::string m_message;
};

} // namespace corvane
