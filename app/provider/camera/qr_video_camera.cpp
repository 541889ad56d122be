/*
 * Passes camera frames on for display and sends some of them to a worker thread that looks for QR
 * codes. The sink delivers each frame to onFrame, which emits it and may start a decode; the
 * future watcher brings the texts back to onDecoded. The first failure is final: it stops the
 * camera and keeps start from running it again.
 */
#include "provider/camera/qr_video_camera.h"

#include "provider/camera/qr_decoder.h"

#include <QMediaDevices>
#include <QVideoFrame>
#include <QtConcurrent/QtConcurrentRun>

namespace talvane {

QrVideoCamera::QrVideoCamera(QObject *parent) : QrCamera(parent)
{
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull()) {
        // Set without a signal, as nobody can be connected during construction. The camera stays
        // null, which the other methods check for.
        m_failure = Failure::unavailable;
        return;
    }
    m_camera = std::make_unique<QCamera>(device);
    m_session.setCamera(m_camera.get());
    m_session.setVideoSink(&m_sink);
    connect(m_camera.get(), &QCamera::errorOccurred, this, [this](QCamera::Error error) {
        if (error != QCamera::NoError)
            fail();
    });
    connect(&m_sink, &QVideoSink::videoFrameChanged, this, &QrVideoCamera::onFrame);
    connect(&m_decoding, &QFutureWatcher<QStringList>::finished, this, &QrVideoCamera::onDecoded);
}

QrVideoCamera::~QrVideoCamera()
{
    // The sink is detached first so that no new frame can start a decode; then a running one is
    // waited for.
    m_session.setVideoSink(nullptr);
    m_decoding.waitForFinished();
}

void QrVideoCamera::start()
{
    if (m_camera && m_failure == Failure::none)
        m_camera->start();
}

void QrVideoCamera::stop()
{
    if (m_camera)
        m_camera->stop();
}

bool QrVideoCamera::isActive() const
{
    return m_camera && m_camera->isActive();
}

void QrVideoCamera::fail()
{
    if (m_failure != Failure::none)
        return;
    // Set before the camera is stopped, so an error raised by stopping returns at the check above
    // and is not reported twice.
    m_failure = Failure::unavailable;
    if (m_camera)
        m_camera->stop();
    Q_EMIT failureChanged(m_failure);
}

void QrVideoCamera::onFrame(const QVideoFrame &videoFrame)
{
    if (!isActive())
        return;
    const QImage image = videoFrame.toImage();
    if (image.isNull())
        return;
    Q_EMIT frame(image);
    // A frame is shown but not decoded while a decode runs or within 200 ms of the last one's
    // start. With a frame every 40 ms, a decode at 0 ms is followed by four frames that are only
    // shown, and the one at 200 ms is decoded if the worker is done. The timer is invalid before
    // the first decode, so the first frame passes.
    if (m_decoding.isRunning()
        || (m_sinceDecode.isValid() && m_sinceDecode.elapsed() < decodeIntervalMs))
        return;
    m_sinceDecode.start();
    QImage scaled = image;
    // Smaller frames are not enlarged; 1920 x 1080 becomes 1280 x 720.
    if (qMax(image.width(), image.height()) > maxDecodeSide)
        scaled = image.scaled(maxDecodeSide, maxDecodeSide, Qt::KeepAspectRatio,
                              Qt::SmoothTransformation);
    // The worker gets its own copy; the frame's buffer goes back to the camera.
    scaled.detach();
    m_decoding.setFuture(QtConcurrent::run(&decodeQrImage, scaled));
}

void QrVideoCamera::onDecoded()
{
    const QStringList texts = m_decoding.result();
    // A result that arrives after the camera was stopped is dropped.
    if (!texts.isEmpty() && isActive())
        Q_EMIT detected(texts);
}

} // namespace talvane
