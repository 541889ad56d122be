#include "agent/agent_document.h"

#include "core/errors.h"

#include <zip.h>

#include <ctime>

using namespace Qt::StringLiterals;

namespace talvane::artifact_detail {

namespace {

[[noreturn]] void fail(const char *step, zip_error_t *error)
{
    const QString detail = error ? QString::fromUtf8(zip_error_strerror(error)) : QString();
    throw Error(u"Zip archive: "_s + QString::fromLatin1(step) + u": "_s + detail);
}

/// Frees the archive buffer on every path; the archive itself is discarded
/// unless it was closed.
struct Archive
{
    zip_source_t *buffer = nullptr;
    zip_t *zip = nullptr;
    ~Archive()
    {
        if (zip)
            zip_discard(zip);
        if (buffer)
            zip_source_free(buffer);
    }
};

} // namespace

QByteArray _zip(const QList<std::pair<QString, QString>> &parts)
{
    zip_error_t error;
    zip_error_init(&error);
    Archive archive;
    archive.buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!archive.buffer)
        fail("buffer", &error);
    archive.zip = zip_open_from_source(archive.buffer, ZIP_TRUNCATE, &error);
    if (!archive.zip)
        fail("open", &error);
    // The archive takes one reference on its source; keep ours for reading back.
    zip_source_keep(archive.buffer);

    // libzip reads the entries' bytes only when the archive is closed.
    QList<QByteArray> contents;
    contents.reserve(parts.size());
    const time_t now = std::time(nullptr);
    for (const auto &[name, text] : parts) {
        contents.append(text.toUtf8());
        const QByteArray &data = contents.last();
        zip_source_t *entry = zip_source_buffer(archive.zip, data.constData(), zip_uint64_t(data.size()),
                                                0);
        if (!entry)
            fail("entry", zip_get_error(archive.zip));
        const zip_int64_t index = zip_file_add(archive.zip, name.toUtf8().constData(), entry,
                                               ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(entry);
            fail("add", zip_get_error(archive.zip));
        }
        const auto at = zip_uint64_t(index);
        if (zip_set_file_compression(archive.zip, at, ZIP_CM_DEFLATE, 6) != 0
            || zip_file_set_external_attributes(archive.zip, at, 0, ZIP_OPSYS_UNIX,
                                                zip_uint32_t(0100644u) << 16)
                   != 0
            || zip_file_set_mtime(archive.zip, at, now, 0) != 0)
            fail("entry attributes", zip_get_error(archive.zip));
    }
    if (zip_close(archive.zip) != 0)
        fail("close", zip_get_error(archive.zip));
    archive.zip = nullptr;

    zip_stat_t stat;
    if (zip_source_open(archive.buffer) != 0)
        fail("read back", zip_source_error(archive.buffer));
    zip_stat_init(&stat);
    QByteArray bytes;
    if (zip_source_stat(archive.buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
        bytes.resize(qsizetype(stat.size));
        const zip_int64_t read = zip_source_read(archive.buffer, bytes.data(),
                                                 zip_uint64_t(bytes.size()));
        if (read != zip_int64_t(bytes.size())) {
            zip_source_close(archive.buffer);
            fail("read back", zip_source_error(archive.buffer));
        }
    }
    zip_source_close(archive.buffer);
    if (bytes.isEmpty())
        fail("read back", zip_source_error(archive.buffer));
    return bytes;
}

} // namespace talvane::artifact_detail
