#include "core/secret_store.h"

#include "core/keychain_access_exception.h"
#include "i18n/i18n.h"

using namespace Qt::StringLiterals;

namespace talvane {

KeychainAccessException::KeychainAccessException() : Error(T(QString::fromLatin1(key))) {}

QString SecretStore::providerEntry(qint64 providerId)
{
    return u"provider_"_s + QString::number(providerId);
}

QString SecretStore::searchEntry(const QString &serviceId)
{
    return u"search_"_s + serviceId;
}

QString SecretStore::voiceEntry(const QString &serviceId)
{
    return u"voice_"_s + serviceId;
}

} // namespace talvane
