/*
 * Packs named texts into a zip archive in memory and returns its bytes, using libzip loaded at run
 * time. _zip takes the function table from libzip(), adds each text as an entry to an archive over
 * a memory buffer, closes it and reads the finished bytes back from that buffer. A failing step
 * throws Error through fail(), and the Archive object releases the libzip handles as the stack
 * unwinds. The entries' bytes must stay alive until the archive is closed.
 */
#include "agent/agent_document.h"

#include "core/errors.h"

#include <QLibrary>

#include <zip.h>

#include <ctime>

using namespace Qt::StringLiterals;

namespace talvane::artifact_detail {

namespace {

/// The libzip calls of one archive. libzip brings libcrypto and the bzip2
/// library with it, and only agent documents need it: it is loaded with the
/// first archive instead of at every start. Resolved once.
struct Libzip
{
    // decltype takes the signatures from zip.h without using the functions themselves, so the
    // program needs no link to the library. A member stays null until it is resolved.
    decltype(&zip_error_init) errorInit = nullptr;
    decltype(&zip_error_fini) errorFini = nullptr;
    decltype(&zip_error_strerror) errorText = nullptr;
    decltype(&zip_get_error) archiveError = nullptr;
    decltype(&zip_source_error) sourceError = nullptr;
    decltype(&zip_source_buffer_create) bufferCreate = nullptr;
    decltype(&zip_source_buffer) buffer = nullptr;
    decltype(&zip_source_keep) keep = nullptr;
    decltype(&zip_source_free) sourceFree = nullptr;
    decltype(&zip_open_from_source) open = nullptr;
    decltype(&zip_file_add) add = nullptr;
    decltype(&zip_set_file_compression) setCompression = nullptr;
    decltype(&zip_file_set_external_attributes) setAttributes = nullptr;
    decltype(&zip_file_set_mtime) setTime = nullptr;
    decltype(&zip_close) close = nullptr;
    decltype(&zip_discard) discard = nullptr;
    decltype(&zip_source_open) sourceOpen = nullptr;
    decltype(&zip_source_stat) sourceStat = nullptr;
    decltype(&zip_source_read) sourceRead = nullptr;
    decltype(&zip_source_close) sourceClose = nullptr;
    decltype(&zip_stat_init) statInit = nullptr;

    // A new libzip call needs a member, a resolve line in libzip() and a place in this test;
    // otherwise a missing symbol would show only as a call through a null pointer.
    [[nodiscard]] bool complete() const
    {
        return errorInit && errorFini && errorText && archiveError && sourceError && bufferCreate
               && buffer && keep && sourceFree && open && add && setCompression && setAttributes
               && setTime && close && discard && sourceOpen && sourceStat && sourceRead && sourceClose
               && statInit;
    }
};

// Leaves the pointer null when the library does not export the name. The cast cannot check the
// signature, so the name has to belong to the member it is stored in.
template<typename Function>
void resolve(QLibrary &library, Function &function, const char *name)
{
    function = reinterpret_cast<Function>(library.resolve(name));
}

/// The loaded library; throws Error when it cannot be loaded, then and on
/// every later call.
const Libzip &libzip()
{
    // Filled by the initializer below during the first call and kept, so that later calls can
    // report the same reason.
    static QString failure;
    // A static initializer runs once, and other threads wait for it. It returns an incomplete
    // table instead of throwing, because an exception would leave the static uninitialized and the
    // next call would load the library again.
    static const Libzip functions = [] {
        // Destroying a QLibrary does not unload the library, so the resolved pointers outlive this
        // local object.
        QLibrary library(QStringLiteral(TALVANE_LIBZIP_SONAME));
        if (!library.load()) {
            failure = library.errorString();
            return Libzip{};
        }
        Libzip zip;
        resolve(library, zip.errorInit, "zip_error_init");
        resolve(library, zip.errorFini, "zip_error_fini");
        resolve(library, zip.errorText, "zip_error_strerror");
        resolve(library, zip.archiveError, "zip_get_error");
        resolve(library, zip.sourceError, "zip_source_error");
        resolve(library, zip.bufferCreate, "zip_source_buffer_create");
        resolve(library, zip.buffer, "zip_source_buffer");
        resolve(library, zip.keep, "zip_source_keep");
        resolve(library, zip.sourceFree, "zip_source_free");
        resolve(library, zip.open, "zip_open_from_source");
        resolve(library, zip.add, "zip_file_add");
        resolve(library, zip.setCompression, "zip_set_file_compression");
        resolve(library, zip.setAttributes, "zip_file_set_external_attributes");
        resolve(library, zip.setTime, "zip_file_set_mtime");
        resolve(library, zip.close, "zip_close");
        resolve(library, zip.discard, "zip_discard");
        resolve(library, zip.sourceOpen, "zip_source_open");
        resolve(library, zip.sourceStat, "zip_source_stat");
        resolve(library, zip.sourceRead, "zip_source_read");
        resolve(library, zip.sourceClose, "zip_source_close");
        resolve(library, zip.statInit, "zip_stat_init");
        if (!zip.complete())
            failure = library.fileName() + u" lacks a function"_s;
        return zip;
    }();
    if (!functions.complete())
        throw Error(u"Zip archive: library: "_s + failure);
    return functions;
}

// Copies libzip's text into a QString before throwing, because the error it belongs to is released
// while the exception unwinds. A null error gives an empty detail.
[[noreturn]] void fail(const Libzip &lib, const char *step, zip_error_t *error)
{
    const QString detail = error ? QString::fromUtf8(lib.errorText(error)) : QString();
    throw Error(u"Zip archive: "_s + QString::fromLatin1(step) + u": "_s + detail);
}

/// Frees the archive buffer and the open error on every path; the archive
/// itself is discarded unless it was closed.
struct Archive
{
    // Refers to the static table in libzip(), which outlives any archive.
    const Libzip &lib;
    zip_error_t error{};
    zip_source_t *buffer = nullptr;
    zip_t *zip = nullptr;

    explicit Archive(const Libzip &functions) : lib(functions) { lib.errorInit(&error); }
    // A copy would release the same handles a second time.
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;
    // Discarding the archive drops the reference it holds on the source; ours is released after
    // that. When opening failed there is no archive, and only the buffer is released.
    ~Archive()
    {
        if (zip)
            lib.discard(zip);
        if (buffer)
            lib.sourceFree(buffer);
        lib.errorFini(&error);
    }
};

} // namespace

// Writes the entries in list order and returns a nonempty archive or throws Error.
QByteArray _zip(const QList<std::pair<QString, QString>> &parts)
{
    const Libzip &lib = libzip();
    Archive archive(lib);
    // Starts from an empty buffer that libzip enlarges as it writes.
    archive.buffer = lib.bufferCreate(nullptr, 0, 0, &archive.error);
    if (!archive.buffer)
        fail(lib, "buffer", &archive.error);
    archive.zip = lib.open(archive.buffer, ZIP_TRUNCATE, &archive.error);
    if (!archive.zip)
        fail(lib, "open", &archive.error);
    // The archive takes one reference on its source; keep ours for reading back.
    lib.keep(archive.buffer);

    // libzip reads the entries' bytes only when the archive is closed.
    QList<QByteArray> contents;
    contents.reserve(parts.size());
    // One time for the whole archive, so the entries do not differ by a second.
    const time_t now = std::time(nullptr);
    for (const auto &[name, text] : parts) {
        // The list owns the UTF-8 bytes; a temporary would be gone by the time the archive is
        // closed.
        contents.append(text.toUtf8());
        const QByteArray &data = contents.last();
        // The final 0 tells libzip not to free the data, which still belongs to the list.
        zip_source_t *entry = lib.buffer(archive.zip, data.constData(), zip_uint64_t(data.size()), 0);
        if (!entry)
            fail(lib, "entry", lib.archiveError(archive.zip));
        // Without the overwrite flag, a name that is already in the archive makes this call fail.
        const zip_int64_t index = lib.add(archive.zip, name.toUtf8().constData(), entry,
                                          ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes over the entry's source only when the add succeeds, so after a
            // failure it must be freed here.
            lib.sourceFree(entry);
            fail(lib, "add", lib.archiveError(archive.zip));
        }
        const auto at = zip_uint64_t(index);
        // Unix attributes hold the file mode in the upper 16 bits: 0100644 is a regular file that
        // its owner may write and others may read.
        if (lib.setCompression(archive.zip, at, ZIP_CM_DEFLATE, 6) != 0
            || lib.setAttributes(archive.zip, at, 0, ZIP_OPSYS_UNIX, zip_uint32_t(0100644u) << 16) != 0
            || lib.setTime(archive.zip, at, now, 0) != 0)
            fail(lib, "entry attributes", lib.archiveError(archive.zip));
    }
    // A failed close leaves the archive open, and the destructor then discards it.
    if (lib.close(archive.zip) != 0)
        fail(lib, "close", lib.archiveError(archive.zip));
    // A successful close has freed the archive, so the pointer is cleared to keep the destructor
    // from discarding it again.
    archive.zip = nullptr;

    zip_stat_t stat;
    if (lib.sourceOpen(archive.buffer) != 0)
        fail(lib, "read back", lib.sourceError(archive.buffer));
    // Clears the valid flags, so the size below is used only if the source has reported it.
    lib.statInit(&stat);
    QByteArray bytes;
    if (lib.sourceStat(archive.buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
        bytes.resize(qsizetype(stat.size));
        const zip_int64_t read = lib.sourceRead(archive.buffer, bytes.data(),
                                                zip_uint64_t(bytes.size()));
        // A short read counts as a failure, as a truncated archive could not be opened.
        if (read != zip_int64_t(bytes.size())) {
            lib.sourceClose(archive.buffer);
            fail(lib, "read back", lib.sourceError(archive.buffer));
        }
    }
    lib.sourceClose(archive.buffer);
    // Also reached when the size could not be determined, since the buffer then stays empty.
    if (bytes.isEmpty())
        fail(lib, "read back", lib.sourceError(archive.buffer));
    return bytes;
}

} // namespace talvane::artifact_detail
