/*
 * Builds the JSON body of a streamed chat request in successive passes over the history. Message
 * texts are extended first, then the context cut is chosen, then the attachment limit is checked,
 * and only after that are attachment bytes read. The order matters: the cut has to measure the
 * extended texts, and the limit counts just the messages that survive the cut. The protocol then
 * decides where the system text and the token limit go.
 */
#include "api/chat_request_body.h"

#include "core/attachment_store.h"
#include "core/context_window.h"
#include "core/utf8.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// The message's text, followed by the web sources its reply used.
QString withSources(const ChatMessage &message)
{
    if (message.searchSources.isEmpty())
        return message.content;
    // Serialising through JSON escapes quotes and line breaks in titles, so the list stays on the
    // one line after "Sources: ".
    Json sources = Json::array();
    for (const SearchSource &source : message.searchSources)
        sources.push_back(Json{{"title", utf8(source.title)}, {"url", utf8(source.url)}});
    return message.content + u"\nSources: "_s + jsonDump(sources);
}

// The attachment and the reader are taken by value, so they live in the coroutine frame while the
// read is suspended.
QCoro::Task<Json> attachmentPart(ChatAttachment attachment, ApiProtocol protocol, bool flatFiles,
                                 AttachmentReader readAttachment)
{
    const QByteArray bytes = co_await readAttachment(attachment);
    const QString &mime = attachment.mimeType;
    if (mime == u"text/plain") {
        // Text goes inline for both protocols instead of as base64; bytes that are not UTF-8 throw
        // here and end the whole build.
        const QString text = Utf8::strict(bytes);
        co_return Json{{"type", "text"},
                       {"text", utf8(u"Attached file: "_s + attachment.name + u"\n<file_content>\n"_s
                                     + text + u"\n</file_content>"_s)}};
    }
    const std::string base64 = bytes.toBase64().toStdString();
    const bool image = mime.startsWith(u"image/"_s);
    if (protocol == ApiProtocol::anthropic) {
        co_return Json{{"type", image ? "image" : "document"},
                       {"source", {{"type", "base64"}, {"media_type", utf8(mime)}, {"data", base64}}}};
    }
    if (image) {
        co_return Json{{"type", "image_url"},
                       {"image_url", {{"url", "data:" + utf8(mime) + ";base64," + base64}}}};
    }
    co_return ChatRequestBody::chatFileContent(QString::fromStdString(base64), attachment.name,
                                               flatFiles, mime);
}

} // namespace

bool ChatRequestBody::isOfficialDeepSeekHost(const QString &baseUrl)
{
    const QUrl url(baseUrl);
    return url.isValid() && url.host().toLower() == officialDeepSeekHost;
}

Json ChatRequestBody::chatFileContent(const QString &base64, const QString &name, bool flat,
                                      const QString &mimeType)
{
    const std::string data = "data:" + utf8(mimeType) + ";base64," + utf8(base64);
    if (flat)
        return Json{{"type", "file"}, {"filename", utf8(name)}, {"file_data", data}};
    return Json{{"type", "file"}, {"file", {{"filename", utf8(name)}, {"file_data", data}}}};
}

QCoro::Task<ChatBody> ChatRequestBody::build(ChatBodyInput input, AttachmentReader readAttachment)
{
    // Holds one entry per input message in the same order, because the later loops use one index
    // for both lists.
    QList<ContextMessage> protocolMessages;
    protocolMessages.reserve(input.messages.size());
    for (const ChatMessage &message : std::as_const(input.messages))
        protocolMessages.append({message.role, withSources(message)});

    QString system = input.system;
    // Evidence and its instruction are added together or not at all: with an empty history or a
    // last message of another role, both are left out.
    const bool lastIsUser = !protocolMessages.isEmpty() && protocolMessages.last().role == u"user";
    if (!input.referenceContext.isEmpty() && lastIsUser) {
        protocolMessages.last().content += u"\n\n"_s + input.referenceContext;
        system += projectKnowledgeInstruction;
    }
    if (input.search && lastIsUser) {
        protocolMessages.last().content += u"\n\n"_s + input.search->context();
        system += webEvidenceInstruction;
    }

    QList<int> extraTokens;
    extraTokens.reserve(input.messages.size());
    for (const ChatMessage &message : std::as_const(input.messages)) {
        int extra = 0;
        for (const ChatAttachment &attachment : message.attachments)
            extra += attachment.estimatedTokens;
        extraTokens.append(extra);
    }
    // Runs after the additions above so that they count towards the window. Without `maxTokens`,
    // 4096 tokens are passed as the reply reserve.
    const qsizetype start = ContextWindow::selectStart(protocolMessages, extraTokens,
                                                       input.maxTokens.value_or(defaultReserve), system,
                                                       input.contextWindowTokens);
    // The index of the first kept message equals the number dropped; the callback also runs with 0
    // when nothing was cut.
    if (input.onContextTrimmed)
        input.onContextTrimmed(int(start));

    ChatBody out;
    qint64 attachmentBytes = 0;
    for (qsizetype i = start; i < input.messages.size(); ++i) {
        for (const ChatAttachment &attachment : input.messages.at(i).attachments) {
            out.attachments = true;
            attachmentBytes += attachment.size;
        }
    }
    // Uses the recorded sizes, so an oversized history fails before any read; exactly 94371840
    // bytes still passes.
    if (attachmentBytes > attachmentHistoryLimit)
        throw AttachmentException(u"i18n.attachment_history_limit"_s);

    const bool flatFiles = input.protocol == ApiProtocol::openAi
                           && isOfficialDeepSeekHost(input.baseUrl);
    Json messages = Json::array();
    for (qsizetype i = start; i < input.messages.size(); ++i) {
        const ChatMessage &record = input.messages.at(i);
        const ContextMessage &message = protocolMessages.at(i);
        if (record.attachments.isEmpty()) {
            messages.push_back(Json{{"role", utf8(message.role)}, {"content", utf8(message.content)}});
            continue;
        }
        Json parts = Json::array();
        // Attachments are awaited one by one, which keeps their order, and they come before the
        // message's text in the parts.
        for (const ChatAttachment &attachment : record.attachments)
            parts.push_back(
                co_await attachmentPart(attachment, input.protocol, flatFiles, readAttachment));
        // A message with attachments but no text gets no empty text part.
        if (!message.content.isEmpty())
            parts.push_back(Json{{"type", "text"}, {"text", utf8(message.content)}});
        messages.push_back(Json{{"role", utf8(message.role)}, {"content", std::move(parts)}});
    }

    Json &body = out.body;
    body = Json::object();
    body["model"] = utf8(input.model);
    if (input.protocol == ApiProtocol::anthropic) {
        // Anthropic's API requires this field, so the default reserve fills in; the other branch
        // omits it when no limit was given.
        body["max_tokens"] = input.maxTokens.value_or(defaultReserve);
        body["stream"] = true;
        if (!system.isEmpty())
            body["system"] = utf8(system);
        body["messages"] = std::move(messages);
    } else {
        body["stream"] = true;
        if (input.requestUsage)
            body["stream_options"] = Json{{"include_usage", true}};
        if (input.maxTokens)
            body["max_tokens"] = *input.maxTokens;
        // Here the system text travels as the first message rather than as a field of its own, so
        // the list is rebuilt with it in front.
        Json all = Json::array();
        if (!system.isEmpty())
            all.push_back(Json{{"role", "system"}, {"content", utf8(system)}});
        for (Json &m : messages)
            all.push_back(std::move(m));
        body["messages"] = std::move(all);
    }
    co_return out;
}

} // namespace talvane
