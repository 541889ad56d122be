#pragma once

namespace talvane {

/// Which buttons the chat's error card offers for a failure.
enum class ChatErrorAction { none, configure, model, search, retry, request, context };

} // namespace talvane
