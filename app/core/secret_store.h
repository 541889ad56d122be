#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace talvane {

/// Secure storage of API keys, one secret per entry name. Entry names have three
/// forms only: "provider_" + provider id, "search_" + search-service id and
/// "voice_" + speech-service id (see the name functions below).
///
/// Every operation is asynchronous and may throw KeychainAccessException when the
/// storage refuses or fails; a missing entry is never a failure. GUI thread only.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    /// The secret stored under `name`, or nullopt when there is no such entry.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> read(QString name) = 0;
    /// Stores `secret` under `name`, replacing any earlier one.
    [[nodiscard]] virtual QCoro::Task<> write(QString name, QString secret) = 0;
    /// Removes the entry; removing a missing entry succeeds.
    [[nodiscard]] virtual QCoro::Task<> remove(QString name) = 0;
    /// Removes every entry of this application and no entry of another one.
    [[nodiscard]] virtual QCoro::Task<> removeAll() = 0;

    [[nodiscard]] static QString providerEntry(qint64 providerId);
    [[nodiscard]] static QString searchEntry(const QString &serviceId);
    [[nodiscard]] static QString voiceEntry(const QString &serviceId);
};

} // namespace talvane
