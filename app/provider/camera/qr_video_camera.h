#pragma once

#include "provider/qr_camera.h"

#include <QCamera>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QMediaCaptureSession>
#include <QVideoSink>

#include <memory>

namespace talvane {

/// The system's default camera as a QrCamera: frames from a QVideoSink, shown
/// as they come and decoded in a worker thread, one frame at a time and at most
/// five a second, each scaled to at most 1280 on its long side.
class QrVideoCamera final : public QrCamera
{
    Q_OBJECT

public:
    static constexpr int decodeIntervalMs = 200;
    static constexpr int maxDecodeSide = 1280;

    explicit QrVideoCamera(QObject *parent = nullptr);
    ~QrVideoCamera() override;

    void start() override;
    void stop() override;
    [[nodiscard]] bool isActive() const override;
    [[nodiscard]] bool isInitialised() const override { return true; }
    [[nodiscard]] Failure failure() const override { return m_failure; }

private:
    void onFrame(const QVideoFrame &videoFrame);
    void onDecoded();
    void fail();

    std::unique_ptr<QCamera> m_camera;
    QMediaCaptureSession m_session;
    QVideoSink m_sink;
    QFutureWatcher<QStringList> m_decoding;
    QElapsedTimer m_sinceDecode;
    Failure m_failure = Failure::none;
};

} // namespace talvane
