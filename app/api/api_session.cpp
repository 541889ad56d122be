/*
 * Binds one API key to one HTTP client and ends their work on request or when the storefront
 * policy blocks it. Cancelling leaves a lasting flag and runs the registered handlers, while
 * closing does neither.
 */
#include "api/api_session.h"

#include "core/storefront_policy.h"

namespace talvane {

// The redactor is built from the member because the parameter has already been moved from, which
// relies on `m_apiKey` being declared before `m_http`.
ApiSession::ApiSession(QString apiKey) : m_apiKey(std::move(apiKey)), m_http(SecretRedactor(m_apiKey)) {}

ApiSession::~ApiSession()
{
    QObject::disconnect(m_storefront);
}

bool ApiSession::hasKey() const
{
    return !m_apiKey.trimmed().isEmpty();
}

QPair<QByteArray, QByteArray> ApiSession::keyHeader(QByteArray name, KeyForm form) const
{
    const QByteArray key = m_apiKey.toUtf8();
    return qMakePair(std::move(name), form == KeyForm::bearer ? "Bearer " + key : key);
}

void ApiSession::watchStorefront(std::function<bool()> blocks)
{
    // A second call replaces the earlier watch instead of adding another.
    QObject::disconnect(m_storefront);
    StorefrontPolicy &policy = StorefrontPolicy::instance();
    m_storefront = QObject::connect(&policy, &StorefrontPolicy::changed, &policy,
                                    [weak = weak_from_this(), blocks = std::move(blocks)] {
                                        // The connection holds a weak reference, so watching does
                                        // not keep the session alive.
                                        const auto session = weak.lock();
                                        if (session && blocks())
                                            session->cancel();
                                    });
}

void ApiSession::onCancel(std::function<void()> handler)
{
    if (m_cancelled)
        handler();
    else
        m_cancelHandlers.append(std::move(handler));
}

void ApiSession::cancel()
{
    // An owner resumed by the aborts may drop its client and with it this session.
    const auto keep = weak_from_this().lock();
    QObject::disconnect(m_storefront);
    // Set before the client closes, so an operation resumed by the abort already sees the session
    // as cancelled.
    m_cancelled = true;
    m_http.close();
    // A handler may cancel another session; none is called twice.
    const QList<std::function<void()>> handlers = std::exchange(m_cancelHandlers, {});
    for (const auto &handler : handlers)
        handler();
}

void ApiSession::close()
{
    m_http.close();
    QObject::disconnect(m_storefront);
}

} // namespace talvane
