#pragma once

#include "core/errors.h"

namespace talvane {

/// The only failure a web search reports. The message is already localised
/// and never holds the API key.
class SearchException final : public Error
{
public:
    SearchException(const QString &message, bool networkFailure = false, bool retrySafe = false)
        : Error(message), m_networkFailure(networkFailure), m_retrySafe(retrySafe)
    {
    }

    /// The service could not be reached or did not answer in time.
    [[nodiscard]] bool networkFailure() const noexcept { return m_networkFailure; }
    /// The request cannot have reached the service, so repeating it is safe.
    [[nodiscard]] bool retrySafe() const noexcept { return m_retrySafe; }

private:
    bool m_networkFailure;
    bool m_retrySafe;
};

} // namespace talvane
