#include "api/provider_error.h"

#include "chat/chat_context.h"
#include "core/json.h"
#include "i18n/i18n.h"

#include <QRegularExpression>

namespace talvane {

QString ProviderError::cleanMessage(const QString &body, const SecretRedactor &redactor)
{
    QString message = body;
    if (const auto json = jsonTryParse(body); json && json->is_object()) {
        const auto error = json->find("error");
        const auto top = json->find("message");
        if (error != json->end() && error->is_object() && error->contains("message")
            && (*error)["message"].is_string())
            message = QString::fromStdString((*error)["message"].get<std::string>());
        else if (top != json->end() && top->is_string())
            message = QString::fromStdString(top->get<std::string>());
    }
    // Collapsing white space can join what a line break kept apart: redact
    // before and after.
    message = redactor.redact(redactor.redact(message).simplified());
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
    if ((status == 400 || status == 413 || status == 422) && ChatContext::isServerLimit(body.toUtf8()))
        return ApiException(T(QStringLiteral("i18n.context_limit_server")), ApiErrorKind::context);
    if (attachments && (status == 400 || status == 415 || status == 422)) {
        static const QRegularExpression subject(QStringLiteral(
            "(image|vision|file|pdf|document|multimodal|content.?type|content.?block)"));
        static const QRegularExpression refusal(QStringLiteral(
            "(not support|unsupported|does not|not allowed|not permitted|"
            "invalid.*(type|image|file|content)|unknown.*(type|field)|missing field|deserialize)"));
        const QString lower = body.toLower();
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
