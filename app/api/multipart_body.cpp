/*
 * Assembles a multipart/form-data body as one growing byte string. Each added field or file
 * appends a finished part right away, and toByteArray copies those parts and puts the closing
 * delimiter after the copy, so it can be called again and more parts can follow.
 */
#include "api/multipart_body.h"

#include <QRandomGenerator>

namespace talvane {

namespace {

// Field names and file names go between double quotes in the part headers;
// quotes and line breaks are escaped the way browsers do.
QByteArray quoted(const QString &value)
{
    QByteArray out = value.toUtf8();
    out.replace('"', "%22");
    out.replace('\r', "%0D");
    out.replace('\n', "%0A");
    return '"' + out + '"';
}

QByteArray randomBoundary()
{
    // Four 32-bit words give 16 random bytes, or 32 hex digits, so the boundary is 19 + 32 = 51
    // characters, within the 70 that multipart allows.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return "----TalvaneBoundary"
           + QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

} // namespace

MultipartBody::MultipartBody() : m_boundary(randomBoundary()) {}

MultipartBody::MultipartBody(QByteArray boundary) : m_boundary(std::move(boundary)) {}

// Ends after the blank line that closes the part's headers; the caller must append the content and
// its line break before another part is opened.
void MultipartBody::openPart(const QString &name, const QString *fileName, const QByteArray &contentType)
{
    m_parts += "--" + m_boundary + "\r\nContent-Disposition: form-data; name=" + quoted(name);
    if (fileName)
        m_parts += "; filename=" + quoted(*fileName);
    m_parts += "\r\n";
    if (!contentType.isEmpty())
        m_parts += "Content-Type: " + contentType + "\r\n";
    m_parts += "\r\n";
}

void MultipartBody::addField(const QString &name, const QString &value)
{
    openPart(name, nullptr, {});
    m_parts += value.toUtf8() + "\r\n";
}

void MultipartBody::addFile(const QString &name, const QString &fileName, const QByteArray &contentType,
                            const QByteArray &bytes)
{
    openPart(name, &fileName, contentType);
    m_parts += bytes + "\r\n";
}

QByteArray MultipartBody::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
}

QByteArray MultipartBody::toByteArray() const
{
    return m_parts + "--" + m_boundary + "--\r\n";
}

} // namespace talvane
