#pragma once

#include "await_task.h"
#include "core/chat_store.h"
#include "fake_http_server.h"
#include "memory_secret_store.h"

#include <QTemporaryDir>

namespace talvane::test {

/// The application's store over a fresh temporary folder with keys in memory,
/// and a loopback provider that lists the given models.
struct ProviderFixture
{
    QTemporaryDir dir;
    MemorySecretStore *secrets = nullptr;
    ChatStore *store = nullptr;
    FakeHttpServer server;

    ProviderFixture()
    {
        auto keys = std::make_unique<MemorySecretStore>();
        secrets = keys.get();
        store = &ChatStore::resetInstanceForTesting(dir.path(), std::move(keys));
        server.listen();
    }

    /// The fake provider's base address ("http://127.0.0.1:<port>/v1").
    [[nodiscard]] QString baseUrl() const { return server.baseUrl() + QStringLiteral("/v1"); }

    /// Answers every model-list request with these ids.
    void serveModels(const QStringList &ids)
    {
        server.setHandler([ids](const RecordedRequest &) {
            QByteArray body = "{\"data\":[";
            for (qsizetype i = 0; i < ids.size(); ++i)
                body += (i ? ",{\"id\":\"" : "{\"id\":\"") + ids.at(i).toUtf8() + "\"}";
            return FakeResponse::json(200, body + "]}");
        });
    }

    /// Saves a provider at the fake server with a key; returns it with its id.
    ProviderConfig saveProvider(const QString &key = QStringLiteral("sk-saved"))
    {
        ProviderConfig config{.name = QStringLiteral("Local"),
                              .baseUrl = baseUrl(),
                              .model = QStringLiteral("m1"),
                              .protocol = ApiProtocol::openAi,
                              .presetId = std::nullopt};
        config.id = await(store->saveProvider(config, key));
        return config;
    }
};

} // namespace talvane::test
