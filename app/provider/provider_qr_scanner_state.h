#pragma once

#include "provider/provider_qr_scan_mode.h"
#include "provider/qr_camera.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>

namespace talvane {

/// The state of the QR scanner page: acts on the first usable code once, keeps
/// the camera running only while the application is active, and after a
/// refused code shows why and scans again.
///
/// In mode `config` a code is imported as a new provider with its key and the
/// page finishes with true; in mode `apiKey` it finishes with the checked key
/// (text). The camera is not owned and may be null. GUI thread only.
class ProviderQrScannerState final : public QObject
{
    Q_OBJECT

public:
    /// Shows a failure's message and completes when the user closed it.
    using ErrorPresenter = std::function<QCoro::Task<>(QString message)>;

    ProviderQrScannerState(ProviderQrScanMode mode, QrCamera *camera, QObject *parent = nullptr);

    [[nodiscard]] ProviderQrScanMode mode() const { return m_mode; }
    /// True from the first usable detection until the page finishes or the
    /// failure shown has been closed; detections meanwhile are dropped.
    [[nodiscard]] bool handling() const { return m_handling; }

    void setErrorPresenter(ErrorPresenter presenter) { m_presenter = std::move(presenter); }
    /// Replaces the reading of the application's state (tests).
    void setApplicationStateReader(std::function<Qt::ApplicationState()> reader)
    {
        m_appState = std::move(reader);
    }

    /// Acts on the texts of one detection: the first text that is not blank,
    /// as it came. Blank or no texts are ignored and scanning goes on.
    QCoro::Task<> onDetect(QStringList texts);
    /// Shows `message` as a failure, then scans again if the application is active.
    QCoro::Task<> showError(QString message);
    /// Starts the camera on activation (unless a code is being handled) and
    /// stops it on deactivation, once the camera is set up and not refused.
    void applicationStateChanged(Qt::ApplicationState state);

Q_SIGNALS:
    /// The page is done: true (mode config) or the key (mode apiKey).
    void finished(const QVariant &result);

private:
    ProviderQrScanMode m_mode;
    QPointer<QrCamera> m_camera;
    bool m_handling = false;
    ErrorPresenter m_presenter;
    std::function<Qt::ApplicationState()> m_appState;
};

} // namespace talvane
