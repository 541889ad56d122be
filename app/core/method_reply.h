#pragma once

#include <QString>
#include <QVariant>

namespace talvane {

/// The answer to one method-channel call. Exactly one of four kinds:
/// - success, with a value (null when the method answers nothing);
/// - error, with a code, a message and optional details;
/// - not implemented: the channel is served but does not know the method;
/// - missing handler: nobody serves the channel (callers may tolerate this).
class MethodReply final
{
public:
    enum class Kind { success, error, notImplemented, missingHandler };

    /// A success without a value.
    MethodReply() = default;

    [[nodiscard]] static MethodReply success(const QVariant &value = {});
    [[nodiscard]] static MethodReply error(const QString &code, const QString &message = {},
                                           const QVariant &details = {});
    [[nodiscard]] static MethodReply notImplemented();
    [[nodiscard]] static MethodReply missingHandler();

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool isSuccess() const { return m_kind == Kind::success; }
    /// The success value; null for the other kinds.
    [[nodiscard]] const QVariant &value() const { return m_value; }
    /// Code, message and details of an error; empty for the other kinds.
    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const QVariant &details() const { return m_details; }

    friend bool operator==(const MethodReply &, const MethodReply &) = default;

private:
    Kind m_kind = Kind::success;
    QVariant m_value;
    QString m_code;
    QString m_message;
    QVariant m_details;
};

} // namespace talvane
