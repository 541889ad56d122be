#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace talvane {

/// A live stream of 16-bit little-endian PCM chunks (16000 Hz, one channel),
/// as the recorder delivers it. A stream ends once, with `ended()`; `failed()`
/// reports an error of the source and does not end the stream. GUI thread only.
class PcmStream : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void chunk(const QByteArray &pcm);
    void failed(const QString &reason);
    void ended();
};

} // namespace talvane
