/*
 * Turns a camera detection into one result, either a checked API key or a newly saved provider.
 * onDetect() stops the camera and then emits finished, or passes a message to showError(), which
 * waits for the presenter before scanning resumes. m_handling covers that whole path, dropping
 * further detections and keeping applicationStateChanged() from restarting the camera.
 */
#include "provider/provider_qr_scanner_state.h"

#include "core/chat_store.h"
#include "core/errors.h"
#include "core/provider_import.h"
#include "core/storefront_policy.h"
#include "i18n/i18n.h"

#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace talvane {

ProviderQrScannerState::ProviderQrScannerState(ProviderQrScanMode mode, QrCamera *camera,
                                               QObject *parent)
    : QObject(parent), m_mode(mode), m_camera(camera),
      m_appState([] { return QGuiApplication::applicationState(); })
{
    if (camera)
        connect(camera, &QrCamera::detected, this,
                [this](const QStringList &texts) { onDetect(texts); });
}

QCoro::Task<> ProviderQrScannerState::onDetect(QStringList texts)
{
    if (m_handling)
        co_return;
    QString text;
    for (const QString &candidate : std::as_const(texts)) {
        if (!candidate.trimmed().isEmpty()) {
            text = candidate;
            break;
        }
    }
    if (text.isEmpty())
        co_return;

    QPointer guard(this);
    m_handling = true;
    // Carries the message out of the handlers, since co_await is not allowed inside a catch block.
    QString message;
    try {
        if (m_camera)
            m_camera->stop();
        if (m_mode == ProviderQrScanMode::apiKey) {
            const QString key = validateScannedApiKey(text);
            // m_handling stays set after success, so later detections are still dropped.
            Q_EMIT finished(key);
            co_return;
        }
        const ProviderImport imported = importProviderQrCode(text);
        co_await ChatStore::instance().saveProvider(imported.config, imported.apiKey);
        if (guard)
            Q_EMIT finished(true);
        co_return;
    } catch (const StorefrontRestrictedException &error) {
        message = error.message();
    } catch (const FormatError &error) {
        message = error.message();
    } catch (const std::exception &error) {
        qWarning("QR import failed: %s", error.what());
        message = T(u"i18n.import_failed_try_again"_s);
    }
    if (guard)
        co_await showError(message);
}

QCoro::Task<> ProviderQrScannerState::showError(QString message)
{
    QPointer guard(this);
    // Set here as well, because this method can be called without a detection.
    m_handling = true;
    if (m_camera)
        m_camera->stop();
    if (m_presenter)
        co_await m_presenter(message);
    if (!guard)
        co_return;
    // Cleared before the state check: if the application is inactive now, the next activation
    // finds the flag down and starts the camera.
    m_handling = false;
    if (m_camera && m_appState() == Qt::ApplicationActive)
        m_camera->start();
}

void ProviderQrScannerState::applicationStateChanged(Qt::ApplicationState state)
{
    if (!m_camera || !m_camera->isInitialised()
        || m_camera->failure() == QrCamera::Failure::permissionDenied)
        return;
    if (state == Qt::ApplicationActive && !m_handling)
        m_camera->start();
    else if (state == Qt::ApplicationInactive)
        m_camera->stop();
}

} // namespace talvane
