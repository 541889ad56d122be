#pragma once

#include "api/reply_usage.h"
#include "core/api_protocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>
#include <type_traits>

namespace talvane {

class SseDecoder;

/// What one streamed event payload says.
struct StreamEvent
{
    /// The text piece it carries (often empty).
    QString text;
    /// Token counts, only when usage was asked for and the event reports any.
    std::optional<ReplyUsage> usage;
    /// The event reports an error; its payload is the provider's error text.
    bool error = false;
    /// Anthropic's "message_stop": the reply is complete.
    bool stop = false;
};

/// Reads the JSON payloads of streamed replies. Every payload is validated
/// whole: with simdjson's DOM parser before any member is read, or, for the
/// many events of a stream that differ from a text event read before only in
/// their text, by checking that the bytes around the text are that event's and
/// that the text is a valid JSON string. One parser per stream; GUI thread only.
class StreamEventParser final
{
public:
    StreamEventParser(ApiProtocol protocol, bool wantUsage);
    ~StreamEventParser();
    StreamEventParser(const StreamEventParser &) = delete;
    StreamEventParser &operator=(const StreamEventParser &) = delete;

    /// Reads one payload, copying it into padded memory first when it lacks
    /// the spare capacity. A payload that is JSON but no object says nothing.
    /// Throws FormatError for invalid JSON and for a text member of another
    /// kind of value.
    [[nodiscard]] StreamEvent parse(const QByteArray &payload);
    /// As `parse`, in place, for a payload followed by at least
    /// SseDecoder::payloadPadding readable bytes (as SseDecoder hands them out).
    /// The event answered is the parser's own and stays valid until the next
    /// call; its text shares nothing, so reading events costs no reference
    /// counting, and a copy kept of a text stays as it is.
    [[nodiscard]] const StreamEvent &parsePadded(QByteArrayView payload);
    /// Reads events straight from `decoder`'s unread bytes for as long as each
    /// is the common one: a single "data:" line of a text event's learnt shape,
    /// then the empty line, and hands each one's text to `deliver` (called as
    /// `bool deliver(const QString &)`, answering whether to go on) after its
    /// bytes were read. The text is what `decoder.next()` and `parsePadded`
    /// would have made of them, and the parser's own as `parsePadded`'s is.
    /// Answers false when `deliver` stopped it, true when the next event is
    /// another or needs more bytes.
    template<typename Deliver>
    bool takeShaped(SseDecoder &decoder, Deliver &&deliver)
    {
        using Target = std::remove_reference_t<Deliver>;
        return takeShapedEvents(
            decoder,
            [](void *target, const QString &text) { return (*static_cast<Target *>(target))(text); },
            &deliver);
    }

private:
    using TextSink = bool (*)(void *target, const QString &text);
    bool takeShapedEvents(SseDecoder &decoder, TextSink sink, void *target);

    /// Validates the payload whole with the DOM parser and reads it into
    /// `event`, whose usage, error and stop are already reset.
    void parseWhole(QByteArrayView payload, StreamEvent &event);
    /// Learns the shape around `text` in `payload`, an event just read whole.
    void learnShape(QByteArrayView payload, const QString &text);

    struct Parser;
    ApiProtocol m_protocol;
    bool m_wantUsage;
    std::unique_ptr<Parser> m_parser;
};

} // namespace talvane
