#pragma once

#include "await_task.h"
#include "core/chat_store.h"
#include "memory_secret_store.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace talvane::test {

/// The message of the talvane::Error that `work` throws; fails the test
/// (returning an empty text) when it throws none.
template<typename Work>
QString errorText(Work &&work)
{
    try {
        work();
    } catch (const Error &error) {
        return error.message();
    }
    QTest::qFail("no error was thrown", __FILE__, __LINE__);
    return {};
}

/// A store over a fresh temporary folder with keys in memory.
struct StoreFixture
{
    QTemporaryDir dir;
    MemorySecretStore *secrets = nullptr;
    std::unique_ptr<ChatStore> store;

    StoreFixture() { reopen(); }

    /// Closes the database and opens the same file again (the keys stay).
    void reopen()
    {
        auto keys = std::make_unique<MemorySecretStore>();
        if (secrets)
            for (auto it = secrets->entries().cbegin(); it != secrets->entries().cend(); ++it)
                await(keys->write(it.key(), it.value()));
        secrets = keys.get();
        store.reset();
        store = std::make_unique<ChatStore>(dir.path(), std::move(keys));
    }

    /// Number of rows that `sql` counts.
    qint64 count(std::string_view sql) { return store->db().queryInt(sql).value_or(-1); }
};

} // namespace talvane::test
