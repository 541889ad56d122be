#pragma once

#include "core/keychain_access_exception.h"
#include "core/secret_store.h"

#include <QHash>

namespace talvane::test {

/// SecretStore in memory, for tests of code that keeps API keys. `setLocked(true)`
/// makes every operation fail with KeychainAccessException, as a locked or
/// unreachable keyring does. `setClearReachesNothing(true)` makes removeAll
/// succeed without removing anything, as the Secret Service clear does where
/// the keys live in another keyring (KWallet); `setRemoveFails(name)` makes the
/// removal of that one entry fail.
class MemorySecretStore final : public SecretStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString name) override
    {
        failIfLocked();
        const auto found = m_entries.constFind(name);
        if (found == m_entries.cend())
            co_return std::nullopt;
        co_return *found;
    }

    QCoro::Task<> write(QString name, QString secret) override
    {
        failIfLocked();
        m_entries.insert(name, secret);
        co_return;
    }

    QCoro::Task<> remove(QString name) override
    {
        failIfLocked();
        if (name == m_removeFails)
            throw KeychainAccessException();
        m_entries.remove(name);
        co_return;
    }

    QCoro::Task<> removeAll() override
    {
        failIfLocked();
        if (!m_clearReachesNothing)
            m_entries.clear();
        co_return;
    }

    void setLocked(bool locked) { m_locked = locked; }
    void setClearReachesNothing(bool reachesNothing) { m_clearReachesNothing = reachesNothing; }
    void setRemoveFails(const QString &name) { m_removeFails = name; }
    [[nodiscard]] const QHash<QString, QString> &entries() const { return m_entries; }

private:
    void failIfLocked() const
    {
        if (m_locked)
            throw KeychainAccessException();
    }

    QHash<QString, QString> m_entries;
    bool m_locked = false;
    bool m_clearReachesNothing = false;
    QString m_removeFails;
};

} // namespace talvane::test
