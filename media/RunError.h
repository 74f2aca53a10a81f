#pragma once

#include <QString>
#include <exception>

// A run-time error a command cannot go on from. Handlers let it escape; the application
// shows it once in its error box and carries on.
class RunError : public std::exception
{
public:
    explicit RunError(QString message) : m_message(std::move(message)) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return "phonemedia run-time error"; }

private:
    QString m_message;
};
