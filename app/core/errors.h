#pragma once

#include <QString>

#include <stdexcept>

namespace talvane {

/// Base of every failure this application throws. `what()` is UTF-8 text.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    [[nodiscard]] const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

/// Input that does not have the expected form (a malformed stored value, a bad
/// argument, an invalid file). The message says what was wrong.
class FormatError : public Error
{
public:
    using Error::Error;
};

/// An operation called in a state where it cannot run.
class StateError : public Error
{
public:
    using Error::Error;
};

} // namespace talvane
