#pragma once
// The one error type of the SSH layer. Its message is the text the user sees after
// "Connection failed: ", so it never contains a secret.
#include <QException>
#include <QString>

#include <string>

namespace corvane {

class SshError : public QException {
public:
    explicit SshError(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) {}

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

    // QException: lets the error cross a QFuture unchanged.
    void raise() const override { throw *this; }
    SshError* clone() const override { return new SshError(*this); }

private:
    QString m_message;
    std::string m_what;
};

} // namespace corvane
