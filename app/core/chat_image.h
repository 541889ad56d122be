#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QImage;

namespace talvane {

/// The bytes of an image as it is to be stored, and their MIME type.
struct ChatImage
{
    QByteArray bytes;
    QString mimeType;
};

/// An image could not be decoded or re-encoded: corrupt or truncated data, no
/// size, a picture larger than `kMaxChatImagePixels`, or a failing encoder.
/// The message is the localised text of "i18n.attachment_image_failed".
class ChatImageException final : public Error
{
public:
    ChatImageException();
    static constexpr const char *key = "i18n.attachment_image_failed";
};

/// Inputs of this size or smaller are stored as they are.
inline constexpr qsizetype kChatImageKeepBytes = 102400;

/// The largest picture, by the pixel count its header declares, that is decoded
/// at all. Formats that decode at full size before scaling (PNG, WebP) need four
/// bytes per pixel, so this also bounds the memory a small but hostile file can
/// make the decoder take.
inline constexpr qint64 kMaxChatImagePixels = 200'000'000;

/// The size an image of `width` × `height` pixels is decoded at before it is
/// stored: sampled down by a whole factor that depends on the long side and the
/// aspect ratio, and capped at 10,240,000 pixels. Both sides are at least 1.
/// Pure; safe from any thread.
[[nodiscard]] QSize chatImageTargetSize(int width, int height);

/// Re-encodes a decoded picture: PNG when any pixel is not fully opaque;
/// otherwise JPEG at quality 85, except that a PNG input stays PNG when its PNG
/// encoding is at most 1.25 times the JPEG's size. Returns the bytes with their
/// type, or nothing when an encoder fails. Safe from any thread (it looks up no
/// texts, so workers may call it).
[[nodiscard]] std::optional<ChatImage> encodeChatImage(const QImage &image,
                                                       const QString &inputMimeType);

/// Whether `bytes` are an animated PNG with more than one frame (an "acTL"
/// chunk before the first "IDAT"). Still PNG decoders show only its first frame.
[[nodiscard]] bool isAnimatedPng(const QByteArray &bytes);

/// Shrinks and re-encodes an image before it is stored. `mimeType` is the
/// detected type of `bytes`: "image/jpeg", "image/png", "image/gif" or
/// "image/webp". Inputs of at most 100 KiB, GIFs and animated images come back
/// unchanged; so does the input when re-encoding does not make it smaller.
/// Otherwise the image is decoded at `chatImageTargetSize` (upright, following
/// its EXIF orientation) and re-encoded by `encodeChatImage`.
///
/// Decoding and encoding run in a QtConcurrent worker on a copy of the bytes;
/// the caller's event loop keeps running. Throws ChatImageException for data
/// that cannot be decoded (corrupt, truncated, no size, too many pixels) or
/// encoded.
[[nodiscard]] QCoro::Task<ChatImage> compressChatImage(QByteArray bytes, QString mimeType);

} // namespace talvane
