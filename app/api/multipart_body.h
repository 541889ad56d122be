#pragma once

#include <QByteArray>
#include <QString>

namespace talvane {

/// A multipart/form-data body built in memory, so that it is sent like any
/// other body (once, never re-sent by the transport). Plain value type.
class MultipartBody final
{
public:
    /// Starts an empty body with a random boundary.
    MultipartBody();
    /// Starts an empty body with the given boundary (tests).
    explicit MultipartBody(QByteArray boundary);

    /// Adds a text field, written as UTF-8.
    void addField(const QString &name, const QString &value);
    /// Adds a file field with its file name and content type.
    void addFile(const QString &name, const QString &fileName, const QByteArray &contentType,
                 const QByteArray &bytes);

    /// "multipart/form-data; boundary=…", the value of the Content-Type header.
    [[nodiscard]] QByteArray contentType() const;
    /// The whole body with its closing boundary.
    [[nodiscard]] QByteArray toByteArray() const;
    [[nodiscard]] const QByteArray &boundary() const noexcept { return m_boundary; }

private:
    void openPart(const QString &name, const QString *fileName, const QByteArray &contentType);

    QByteArray m_boundary;
    QByteArray m_parts;
};

} // namespace talvane
