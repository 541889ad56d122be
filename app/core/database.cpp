/*
 * Turns SQLite's C calls into owning objects and exceptions. A Database prepares Statements, which
 * bind, step and read columns; a Transaction brackets work on the same connection. Most failing
 * calls end in `Database::fail`, which reads the error state SQLite keeps on the connection, while
 * a failed open builds its own error. A Statement points back to the Database object that prepared
 * it, so that object has to stay in place, not moved or destroyed, while the statement is in use.
 */
#include "core/database.h"

#include <QFile>

#include <sqlite3.h>

#include <utility>

namespace talvane {

namespace {

QString describe(std::string_view doing, const char *sqliteMessage)
{
    return QString::fromUtf8(doing.data(), qsizetype(doing.size())) + QStringLiteral(": ")
           + QString::fromUtf8(sqliteMessage);
}

} // namespace

// ---------------------------------------------------------------- Database

Database Database::open(const QString &path)
{
    sqlite3 *db = nullptr;
    // EXRESCODE makes this connection return extended result codes, which is why the primary code
    // is taken with `& 0xff`: a unique violation arrives as 2067 (8 * 256 + 19) and is masked to
    // 19, SQLITE_CONSTRAINT.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE;
    const int code = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    if (code != SQLITE_OK) {
        // A failed open usually still yields a handle that holds the error text; it is null only
        // when SQLite could not allocate one. Text and extended code are read before the close
        // below, which releases them.
        const QString message = describe("open", db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
        const int extended = db ? sqlite3_extended_errcode(db) : code;
        sqlite3_close_v2(db);
        throw DatabaseError(message, code & 0xff, extended);
    }
    // Another process of the application may hold the write lock for a moment.
    sqlite3_busy_timeout(db, 5000);
    return Database(db, path);
}

// The source is left with a null handle, which its destructor may pass to close_v2 as a no-op, so
// the connection is closed once.
Database::Database(Database &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_path(std::move(other.m_path))
{
}

Database &Database::operator=(Database &&other) noexcept
{
    // Without this test a self-assignment would close the connection and then keep the closed
    // handle.
    if (this != &other) {
        sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
        m_path = std::move(other.m_path);
    }
    return *this;
}

Database::~Database()
{
    // close_v2 never fails for a valid handle: unfinalised statements only
    // postpone the release until they are finalised.
    sqlite3_close_v2(m_db);
}

// Must run before any other SQLite call on this connection, since the message and extended code
// describe the most recent one.
void Database::fail(int code, std::string_view doing) const
{
    throw DatabaseError(describe(doing, sqlite3_errmsg(m_db)), code & 0xff,
                        sqlite3_extended_errcode(m_db));
}

void Database::execute(std::string_view sql)
{
    // sqlite3_exec reads up to a terminating zero, which a string_view does not promise, hence the
    // copy.
    const std::string text(sql);
    const int code = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        fail(code, sql);
}

Statement Database::prepare(std::string_view sql)
{
    sqlite3_stmt *statement = nullptr;
    // The explicit length lets `sql` be unterminated. Only the first statement in the text is
    // compiled; the null last argument drops the position of the rest.
    const int code = sqlite3_prepare_v2(m_db, sql.data(), int(sql.size()), &statement, nullptr);
    if (code != SQLITE_OK)
        fail(code, sql);
    return Statement(*this, statement);
}

qint64 Database::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int Database::changes() const
{
    return sqlite3_changes(m_db);
}

bool Database::inTransaction() const
{
    // SQLite turns autocommit off at BEGIN and back on at the end of the transaction, including a
    // rollback it does by itself, so no separate flag can fall out of step.
    return sqlite3_get_autocommit(m_db) == 0;
}

int Database::userVersion()
{
    return int(queryInt("PRAGMA user_version").value_or(0));
}

void Database::setUserVersion(int version)
{
    // PRAGMA takes no parameters; the value is an int of the code, not input.
    execute("PRAGMA user_version = " + std::to_string(version));
}

QString Database::globLiteral(const QString &text)
{
    QString pattern;
    pattern.reserve(text.size());
    for (const QChar c : text) {
        // A class of one character matches just that character: `a*b[1]` becomes `a[*]b[[]1]`. The
        // closing bracket needs no escape, as it is special only inside an open class.
        if (c == u'*' || c == u'?' || c == u'[') {
            pattern += u'[';
            pattern += c;
            pattern += u']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// ---------------------------------------------------------------- Statement

Statement::Statement(Statement &&other) noexcept
    : m_db(other.m_db), m_statement(std::exchange(other.m_statement, nullptr))
{
}

Statement &Statement::operator=(Statement &&other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_statement);
        m_db = other.m_db;
        m_statement = std::exchange(other.m_statement, nullptr);
    }
    return *this;
}

Statement::~Statement()
{
    // Finalising reports the last step's error again; `step` has already thrown it, so the result
    // is ignored.
    sqlite3_finalize(m_statement);
}

// Only for calls whose success is SQLITE_OK; `step` has two other good results and tests them
// itself.
void Statement::check(int code, std::string_view doing) const
{
    if (code != SQLITE_OK)
        m_db->fail(code, doing);
}

Statement &Statement::bind(int index, std::nullptr_t)
{
    check(sqlite3_bind_null(m_statement, index), "bind");
    return *this;
}

Statement &Statement::bindInteger(int index, qint64 value)
{
    check(sqlite3_bind_int64(m_statement, index, value), "bind");
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    check(sqlite3_bind_double(m_statement, index, value), "bind");
    return *this;
}

Statement &Statement::bind(int index, const QString &value)
{
    return bind(index, QStringView(value));
}

Statement &Statement::bind(int index, QStringView value)
{
    // The buffer dies with this call, so SQLITE_TRANSIENT makes SQLite take its own copy. A null
    // view still gives a non-null pointer of length 0, which binds empty text and not NULL.
    const QByteArray utf8 = value.toUtf8();
    check(sqlite3_bind_text64(m_statement, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                              SQLITE_TRANSIENT, SQLITE_UTF8),
          "bind");
    return *this;
}

Statement &Statement::bind(int index, const QByteArray &value)
{
    check(sqlite3_bind_blob64(m_statement, index, value.constData(), sqlite3_uint64(value.size()),
                              SQLITE_TRANSIENT),
          "bind");
    return *this;
}

bool Statement::step()
{
    const int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    // sqlite3_sql returns the text with its placeholders unexpanded, which keeps bound values out
    // of the message.
    m_db->fail(code, sqlite3_sql(m_statement));
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    // The result repeats the previous step's failure and is ignored. Resetting alone would keep
    // the old bindings; once cleared, a parameter reads as NULL until bound again.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

QString Statement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_statement, column));
}

// Ask for the type before reading the column: a converting read such as `text` on an integer
// leaves SQLite's answer undefined.
Statement::Type Statement::type(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return Type::Integer;
    case SQLITE_FLOAT:
        return Type::Real;
    case SQLITE_TEXT:
        return Type::Text;
    case SQLITE_BLOB:
        return Type::Blob;
    default:
        return Type::Null;
    }
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

QString Statement::text(int column) const
{
    // The text call comes first because it may convert the value to UTF-8, and only then does the
    // byte count match. As two arguments of one call their order would be unspecified. NULL gives
    // a null pointer with length 0, hence an empty string.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(m_statement, column));
}

QByteArray Statement::blob(int column) const
{
    // A zero-length BLOB and NULL both come back empty here; `isNull` tells them apart.
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
    return QByteArray(data, sqlite3_column_bytes(m_statement, column));
}

std::optional<qint64> Statement::optionalInteger(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return integer(column);
}

std::optional<QString> Statement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

QVariant Statement::value(int column) const
{
    switch (type(column)) {
    case Type::Integer:
        return QVariant::fromValue(integer(column));
    case Type::Real:
        return real(column);
    case Type::Text:
        return text(column);
    case Type::Blob:
        return blob(column);
    case Type::Null:
        break;
    }
    return {};
}

QVariantMap Statement::row() const
{
    QVariantMap map;
    const int count = columnCount();
    // Columns sharing a name overwrite each other and the last one wins, so a join needs distinct
    // aliases.
    for (int i = 0; i < count; ++i)
        map.insert(columnName(i), value(i));
    return map;
}

// ---------------------------------------------------------------- Transaction

Transaction::Transaction(Database &db, Mode mode) : m_db(db)
{
    if (db.inTransaction()) {
        // Savepoints of the same name nest: ROLLBACK TO and RELEASE act on the
        // innermost one.
        m_nested = true;
        db.execute("SAVEPOINT nested");
        return;
    }
    // If BEGIN throws, the constructor has not finished and the destructor does not run, so
    // nothing is rolled back.
    switch (mode) {
    case Mode::Deferred:
        db.execute("BEGIN DEFERRED");
        break;
    case Mode::Immediate:
        db.execute("BEGIN IMMEDIATE");
        break;
    case Mode::Exclusive:
        db.execute("BEGIN EXCLUSIVE");
        break;
    }
}

Transaction::~Transaction()
{
    if (m_done)
        return;
    // SQLite may already have rolled back on its own (after SQLITE_FULL, IOERR,
    // …); the failure of a second rollback is then harmless and ignored.
    const char *sql = m_nested ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK";
    // Calls SQLite directly because `execute` throws, which in a destructor would end the program.
    // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then removes it.
    sqlite3_exec(m_db.handle(), sql, nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    Q_ASSERT(!m_done);
    m_db.execute(m_nested ? "RELEASE nested" : "COMMIT");
    // Reached only if the statement above did not throw, so a failed commit still leaves the
    // rollback to the destructor.
    m_done = true;
}

} // namespace talvane
