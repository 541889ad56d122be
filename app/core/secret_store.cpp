/*
 * Builds secret entry names; the prefix keeps a provider, a search and a voice id with the same
 * text apart.
 */
#include "core/secret_store.h"

using namespace Qt::StringLiterals;

namespace talvane {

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
