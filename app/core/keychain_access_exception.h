#pragma once

#include "core/errors.h"

namespace talvane {

/// The secure key storage could not be reached (locked, missing or refusing).
/// Carries no details; its message is the interface text of
/// "i18n.cannot_access_the_macos_keychain" in the language current when it is
/// thrown.
class KeychainAccessException final : public Error
{
public:
    static constexpr const char *key = "i18n.cannot_access_the_macos_keychain";
    KeychainAccessException();
};

} // namespace talvane
