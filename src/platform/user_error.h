#pragma once
// The base of the errors whose message is shown to the user. A QException, so that an error
// crosses QtConcurrent and QFuture continuations with its type intact.
#include <QException>
#include <QString>

#include <string>
#include <utility>

namespace corvane {

class UserError : public QException {
public:
    explicit UserError(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) {}

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

protected:
    // For errors whose what() says more than message() (UTF-8 of `whatText`).
    UserError(QString message, const QString& whatText)
        : m_message(std::move(message)), m_what(whatText.toStdString()) {}

private:
    QString m_message;
    std::string m_what;
};

// Gives `Derived` the raise() and clone() of QException that keep its type:
//   class DiskError : public UserErrorOf<DiskError> { using UserErrorOf::UserErrorOf; };
template <typename Derived> class UserErrorOf : public UserError {
public:
    using UserError::UserError;

    void raise() const override { throw static_cast<const Derived&>(*this); }
    UserError* clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
};

} // namespace corvane
