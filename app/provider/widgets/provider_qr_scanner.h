#pragma once

#include "provider/provider_qr_scan_mode.h"
#include "provider/qr_camera.h"
#include "provider/widgets/scroll_page.h"

#include <QCoro/QCoroTask>
#include <QImage>

#include <memory>

namespace talvane {

class IosLabel;
class ProviderQrScannerState;
class QrCameraView;

/// The camera page that reads one QR code: in mode `config` it imports a
/// provider with its key and closes with true; in mode `apiKey` it closes with
/// the checked key (text). A code can also be read from an image file. The
/// camera runs only while the application is active; a refused code is
/// explained in an alert, after which scanning goes on. The back button
/// closes the page without a value.
class ProviderQrScanner final : public ScrollPage
{
    Q_OBJECT

public:
    /// `camera` replaces the system camera (tests); null opens the system's.
    explicit ProviderQrScanner(ProviderQrScanMode mode, std::unique_ptr<QrCamera> camera = nullptr,
                               QWidget *parent = nullptr);
    ~ProviderQrScanner() override;

    /// Pushes the scanner in the navigator that holds `context`; completes with
    /// true (config) or the key (apiKey), none otherwise.
    static QCoro::Task<QVariant> open(QWidget *context, ProviderQrScanMode mode);

    [[nodiscard]] ProviderQrScannerState *state() const { return m_state; }
    [[nodiscard]] QrCamera *camera() const { return m_camera.get(); }
    /// The message shown over the preview ("" while the camera works).
    [[nodiscard]] QString cameraMessage() const;
    /// Reads the QR codes of an image file and acts on them like a detection.
    QCoro::Task<> scanImageFile(QString path);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> chooseImageFile();
    void refreshCameraMessage();

    std::unique_ptr<QrCamera> m_camera;
    ProviderQrScannerState *m_state;
    QrCameraView *m_view;
    bool m_started = false;
};

} // namespace talvane
