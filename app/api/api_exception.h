#pragma once

#include "core/errors.h"

#include <optional>

namespace talvane {

/// What kind of failure a model request met; the chat chooses its error card
/// and action by it. No code depends on the order of the values.
enum class ApiErrorKind { auth, context, model, network, other };

/// A failed model request, meant to be shown to the user: the message is
/// already localised.
class ApiException final : public Error
{
public:
    ApiException(const QString &message, ApiErrorKind kind, bool retrySafe = false,
                 std::optional<int> httpStatus = std::nullopt)
        : Error(message), m_kind(kind), m_retrySafe(retrySafe), m_httpStatus(httpStatus)
    {
    }

    [[nodiscard]] ApiErrorKind kind() const noexcept { return m_kind; }
    /// True only when repeating the request cannot cause a second answer (the
    /// connection failed before the request body was written).
    [[nodiscard]] bool retrySafe() const noexcept { return m_retrySafe; }
    /// The HTTP status; set only by tool turns.
    [[nodiscard]] std::optional<int> httpStatus() const noexcept { return m_httpStatus; }

private:
    ApiErrorKind m_kind;
    bool m_retrySafe;
    std::optional<int> m_httpStatus;
};

} // namespace talvane
