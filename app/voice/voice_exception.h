#pragma once

#include "core/errors.h"

namespace talvane {

/// A failure of the voice code meant for the user. `message()` is already
/// looked up in the current language; callers show it unchanged.
class VoiceException final : public Error
{
public:
    using Error::Error;
};

} // namespace talvane
