// glib names a struct member `signals`, which Qt defines as a keyword macro:
// libsecret comes before every Qt header, and only in this file.
#include <libsecret/secret.h>

#include "core/keychain_secret_store.h"

#include "core/keychain_access_exception.h"

#include <QCoro/QCoroSignal>
#include <QLibrary>
#include <QLoggingCategory>
#include <QMetaObject>

#include <qt6keychain/keychain.h>

namespace talvane {

namespace {

Q_LOGGING_CATEGORY(lcKeychain, "talvane.keychain")

/// The schema under which QtKeychain's libsecret backend stores its items:
/// "user" = entry name, "server" = service name, "type" = "plaintext" or "base64".
const SecretSchema *qtKeychainSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.qt.keychain";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"type", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

enum class Outcome { Done, Missing };

/// A missing entry is an ordinary outcome; every other error is the keyring's
/// failure. The log gets QtKeychain's text, which names no secret.
Outcome outcomeOf(const QKeychain::Job &job)
{
    switch (job.error()) {
    case QKeychain::NoError:
        return Outcome::Done;
    case QKeychain::EntryNotFound:
        return Outcome::Missing;
    default:
        qCWarning(lcKeychain) << "keyring operation failed:" << int(job.error()) << job.errorString();
        throw KeychainAccessException();
    }
}

/// Starts `job` and waits for it. The start is queued so that the wait is in
/// place even when the job finishes inside `start()` (QtKeychain reports some
/// failures synchronously). The job deletes itself after its `finished` has been
/// delivered here (its deferred deletion is posted after our resumption), and
/// also when the awaiting coroutine is destroyed first: a job is never deleted
/// while the keyring still holds a callback to it.
QCoro::Task<> runJob(QKeychain::Job *job, QString name)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(name);
    QMetaObject::invokeMethod(job, &QKeychain::Job::start, Qt::QueuedConnection);
    co_await qCoro(job, &QKeychain::Job::finished);
}

/// The few libsecret calls of delete-all. QtKeychain loads libsecret only when
/// a key is first touched; linking it here would load it, with GIO and its
/// dependencies, at every start. Resolved once, on first use.
struct Libsecret
{
    decltype(&secret_password_clear_sync) clear = nullptr;
    decltype(&secret_password_search_sync) search = nullptr;
    decltype(&g_error_free) freeError = nullptr;
    decltype(&g_list_free_full) freeList = nullptr;
    decltype(&g_object_unref) unref = nullptr;

    [[nodiscard]] bool complete() const { return clear && search && freeError && freeList && unref; }
};

const Libsecret &libsecret()
{
    static const Libsecret functions = [] {
        QLibrary library(QStringLiteral("secret-1"), 0);
        if (!library.load()) {
            qCWarning(lcKeychain) << "libsecret not loaded:" << library.errorString();
            return Libsecret{};
        }
        // The GLib functions come from libsecret's own dependencies.
        return Libsecret{
            reinterpret_cast<decltype(&secret_password_clear_sync)>(
                library.resolve("secret_password_clear_sync")),
            reinterpret_cast<decltype(&secret_password_search_sync)>(
                library.resolve("secret_password_search_sync")),
            reinterpret_cast<decltype(&g_error_free)>(library.resolve("g_error_free")),
            reinterpret_cast<decltype(&g_list_free_full)>(library.resolve("g_list_free_full")),
            reinterpret_cast<decltype(&g_object_unref)>(library.resolve("g_object_unref"))};
    }();
    return functions;
}

void throwIfFailed(const Libsecret &secret, GError *error)
{
    if (!error)
        return;
    qCWarning(lcKeychain) << "keyring operation failed:" << error->message;
    secret.freeError(error);
    throw KeychainAccessException();
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString name)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    co_await runJob(job, name);
    if (outcomeOf(*job) == Outcome::Missing)
        co_return std::nullopt;
    co_return job->textData();
}

QCoro::Task<> KeychainSecretStore::write(QString name, QString secret)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setTextData(secret);
    co_await runJob(job, name);
    outcomeOf(*job);
}

QCoro::Task<> KeychainSecretStore::remove(QString name)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    co_await runJob(job, name);
    outcomeOf(*job);
}

QCoro::Task<> KeychainSecretStore::removeAll()
{
    const Libsecret &secret = libsecret();
    if (!secret.complete())
        throw KeychainAccessException();
    const QByteArray service = m_service.toUtf8();
    GError *error = nullptr;
    secret.clear(qtKeychainSchema(), nullptr, &error, "server", service.constData(), nullptr);
    throwIfFailed(secret, error);

    // Clearing skips locked items without an error: look for what is left, so
    // that a locked keyring is reported instead of a false success.
    GList *left = secret.search(qtKeychainSchema(), SECRET_SEARCH_ALL, nullptr, &error, "server",
                                service.constData(), nullptr);
    throwIfFailed(secret, error);
    const bool anyLeft = left != nullptr;
    secret.freeList(left, secret.unref);
    if (anyLeft) {
        qCWarning(lcKeychain) << "keyring items could not be removed (locked collection)";
        throw KeychainAccessException();
    }
    co_return;
}

} // namespace talvane
