#pragma once

#include "core/context_window.h"

namespace talvane {

/// The chat's name for the token estimate and the context-window cut.
using ChatContext = ContextWindow;

} // namespace talvane
