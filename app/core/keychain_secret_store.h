#pragma once

#include "core/secret_store.h"

namespace talvane {

/// SecretStore over the system keyring through QtKeychain (the Secret Service on
/// Linux). Entries are QtKeychain entries of one service name; the insecure
/// plaintext fallback of QtKeychain is always off, so a keyring that cannot be
/// reached is a KeychainAccessException, never a file of secrets.
class KeychainSecretStore final : public SecretStore
{
public:
    /// The service name under which the application's entries are kept.
    static constexpr const char *defaultService = "Talvane";

    explicit KeychainSecretStore(QString service = QString::fromLatin1(defaultService));

    [[nodiscard]] QCoro::Task<std::optional<QString>> read(QString name) override;
    [[nodiscard]] QCoro::Task<> write(QString name, QString secret) override;
    [[nodiscard]] QCoro::Task<> remove(QString name) override;
    /// QtKeychain cannot list entries, so this goes to the Secret Service
    /// directly: it clears every item of QtKeychain's schema whose "server" is
    /// this service, then checks that none is left (a locked item is not cleared
    /// and makes this fail). Blocks for the D-Bus round trips.
    [[nodiscard]] QCoro::Task<> removeAll() override;

    [[nodiscard]] const QString &service() const noexcept { return m_service; }

private:
    QString m_service;
};

} // namespace talvane
