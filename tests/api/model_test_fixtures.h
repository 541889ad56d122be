#pragma once

#include "api/api_exception.h"
#include "core/chat_message.h"
#include "core/provider_config.h"

#include "fake_http_server.h"

#include <QMetaType>

Q_DECLARE_METATYPE(talvane::ApiProtocol)
Q_DECLARE_METATYPE(talvane::ApiErrorKind)
Q_DECLARE_METATYPE(talvane::test::FakeResponse)

namespace talvane::test {

/// A saved provider (id 1, model "m") at `baseUrl`.
inline ProviderConfig testProvider(const QString &baseUrl, ApiProtocol protocol = ApiProtocol::openAi)
{
    ProviderConfig c;
    c.id = 1;
    c.name = QStringLiteral("P");
    c.baseUrl = baseUrl;
    c.model = QStringLiteral("m");
    c.protocol = protocol;
    return c;
}

/// One chat message of `role`.
inline ChatMessage message(const QString &role, const QString &content)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    return m;
}

/// A history of one user question.
inline QList<ChatMessage> question(const QString &text = QStringLiteral("Hi"))
{
    return {message(QStringLiteral("user"), text)};
}

} // namespace talvane::test
