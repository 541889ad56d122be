/*
 * Fixes the message at construction, by passing the key through T().
 */
#include "core/keychain_access_exception.h"

#include "i18n/i18n.h"

namespace talvane {

KeychainAccessException::KeychainAccessException() : Error(T(QString::fromLatin1(key))) {}

} // namespace talvane
