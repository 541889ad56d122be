/*
 * Sorts a provider's error answer into an ApiException fit for the user. fromResponse() tests
 * causes from the most specific to the most general: an exceeded context window, a request refused
 * over its attachments, then a plain failure. Just that last one shows provider text, which
 * cleanMessage() has extracted, redacted and shortened. isContextLimit() does its own extraction
 * through errorText(), because it needs error codes as well as the message.
 */
#include "api/provider_error.h"

#include "core/json.h"
#include "i18n/i18n.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace talvane {

namespace {

// Picks the text that isContextLimit() searches. In a JSON object that is just the error's own
// fields, so words in other members cannot cause a match: code "invalid" and message "too big"
// give "invalid too big". JSON that is no object gives an empty text, which matches nothing.
QString errorText(const QByteArray &body)
{
    const Json json = jsonParseText(std::string_view(body.constData(), size_t(body.size())), false);
    if (json.is_discarded())
        return QString::fromUtf8(body);
    if (!json.is_object())
        return {};
    const auto error = json.find("error");
    if (error != json.end() && error->is_string())
        return QString::fromStdString(error->get<std::string>());
    const Json &source = error != json.end() && error->is_object() ? *error : json;
    QStringList parts;
    for (const char *member : {"code", "type", "message"}) {
        const auto it = source.find(member);
        if (it != source.end() && it->is_string())
            parts.append(QString::fromStdString(it->get<std::string>()));
    }
    return parts.join(u' ');
}

} // namespace

bool ProviderError::isContextLimit(const QByteArray &body)
{
    static const std::array<QLatin1StringView, 5> markers{
        QLatin1StringView("context_length_exceeded"), QLatin1StringView("max_context_length"),
        QLatin1StringView("context_window_exceeded"), QLatin1StringView("prompt_too_long"),
        QLatin1StringView("input_too_long")};
    // Written in lower case because they run on the lowered text. "Prompt is too long" matches the
    // second; in the later ones the gap of at most 80 characters keeps distant, unrelated phrases
    // from counting as one statement.
    static const std::array<QRegularExpression, 5> patterns{
        QRegularExpression(QStringLiteral("(maximum|max) context (length|window)")),
        QRegularExpression(QStringLiteral("(prompt|input|context|messages?) (is |are )?too long")),
        QRegularExpression(QStringLiteral("(context length|context window).{0,80}(exceed|limit)")),
        QRegularExpression(QStringLiteral("input token count.{0,80}(exceed|maximum)")),
        QRegularExpression(
            QStringLiteral("input length.{0,80}(less than|smaller than|exceed|maximum)"))};
    static const QRegularExpression chinese(
        QStringLiteral("(上下文|输入|提示词).{0,30}(超出|超过|过长)"));

    const QString text = errorText(body);
    const QString lower = text.toLower();
    if (std::any_of(markers.begin(), markers.end(),
                    [&](QLatin1StringView marker) { return lower.contains(marker); }))
        return true;
    if (std::any_of(patterns.begin(), patterns.end(),
                    [&](const QRegularExpression &re) { return re.match(lower).hasMatch(); }))
        return true;
    return chinese.match(text).hasMatch();
}

QString ProviderError::cleanMessage(const QString &body, const SecretRedactor &redactor)
{
    QString message = body;
    if (const auto json = jsonTryParse(body); json && json->is_object()) {
        const auto error = json->find("error");
        const auto top = json->find("message");
        // contains() has to come first: on a const object, operator[] with a missing key is
        // undefined behaviour.
        if (error != json->end() && error->is_object() && error->contains("message")
            && (*error)["message"].is_string())
            message = QString::fromStdString((*error)["message"].get<std::string>());
        else if (top != json->end() && top->is_string())
            message = QString::fromStdString(top->get<std::string>());
    }
    // Collapsing white space can join what a line break kept apart: redact
    // before and after.
    message = redactor.redact(redactor.redact(message).simplified());
    // Cut after redaction, since a secret cut in half would no longer match its pattern. If the
    // 240th unit is the first half of a surrogate pair, 239 units are kept.
    if (message.size() > messageLimit) {
        qsizetype cut = messageLimit;
        if (message.at(cut - 1).isHighSurrogate())
            --cut;
        message = message.left(cut) + u'…';
    }
    return message;
}

ApiException ProviderError::fromResponse(int status, const QString &body, bool attachments,
                                         const SecretRedactor &redactor)
{
    // Tested before the attachments, so an overlong request that also carries files is reported as
    // too long.
    if ((status == 400 || status == 413 || status == 422) && isContextLimit(body.toUtf8()))
        return ApiException(T(QStringLiteral("i18n.context_limit_server")), ApiErrorKind::context);
    if (attachments && (status == 400 || status == 415 || status == 422)) {
        static const QRegularExpression subject(
            QStringLiteral("(image|vision|file|pdf|document|multimodal|content.?type|content.?block)"));
        static const QRegularExpression refusal(QStringLiteral(
            "(not support|unsupported|does not|not allowed|not permitted|"
            "invalid.*(type|image|file|content)|unknown.*(type|field)|missing field|deserialize)"));
        const QString lower = body.toLower();
        // Both matches are needed: "image input is not supported" names a subject and a refusal,
        // while "image too small" falls through to the general attachment failure.
        if (subject.match(lower).hasMatch() && refusal.match(lower).hasMatch())
            return ApiException(T(QStringLiteral("i18n.attachment_model_unsupported")),
                                ApiErrorKind::model);
        return ApiException(F(QStringLiteral("i18n.attachment_request_failed"), {status}),
                            ApiErrorKind::other);
    }
    return ApiException(F(QStringLiteral("i18n.request_failed"), {status, cleanMessage(body, redactor)}),
                        status == 401 || status == 403 ? ApiErrorKind::auth : ApiErrorKind::other);
}

} // namespace talvane
