#pragma once

#include "core/method_call.h"
#include "core/method_channel.h"
#include "core/method_reply.h"

#include <QMimeData>

#include <functional>
#include <memory>

namespace talvane {

/// Serves the rich-text copy channel: "setHtml" with a map holding the text
/// members "plain" and "html" replaces the clipboard's contents with one item
/// that carries both forms. Any other method is not implemented.
/// GUI thread only.
class ClipboardBridge final
{
public:
    /// Replaces the clipboard's contents with `item`; answers whether the
    /// clipboard holds it afterwards.
    using Writer = std::function<bool(std::unique_ptr<QMimeData> item)>;

    /// Serves the channel on `messenger` for the bridge's lifetime.
    explicit ClipboardBridge(BinaryMessenger &messenger, Writer writer = &writeSystemClipboard);

    /// The answer to one call: success with null once the item was written;
    /// "invalid_arguments" without touching the clipboard when the arguments
    /// are not a map whose "plain" and "html" are both text; "clipboard_failed"
    /// when the writer reports a refusal.
    [[nodiscard]] static MethodReply answer(const MethodCall &call, const Writer &writer);

    /// Clears the application clipboard, writes the item and reads it back.
    static bool writeSystemClipboard(std::unique_ptr<QMimeData> item);

private:
    MethodChannel m_channel;
};

} // namespace talvane
