#pragma once

#include "core/errors.h"

namespace talvane {

/// The system keyring refused or failed an operation (locked, unavailable, no
/// Secret Service). Its text is the interface text of `key`; it never names the
/// entry or carries a secret.
class KeychainAccessException final : public Error
{
public:
    KeychainAccessException();
    static constexpr const char *key = "i18n.cannot_access_the_macos_keychain";
};

} // namespace talvane
