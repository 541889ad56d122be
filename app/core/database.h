#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <concepts>
#include <optional>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace talvane {

/// A failure reported by SQLite. The message is SQLite's own text (with the
/// operation that failed); it never contains a bound value.
class DatabaseError : public Error
{
public:
    DatabaseError(const QString &message, int code, int extendedCode)
        : Error(message), m_code(code), m_extendedCode(extendedCode)
    {
    }
    /// The primary result code (SQLITE_CONSTRAINT, SQLITE_NOTADB, …).
    [[nodiscard]] int code() const noexcept { return m_code; }
    [[nodiscard]] int extendedCode() const noexcept { return m_extendedCode; }

private:
    int m_code;
    int m_extendedCode;
};

class Statement;

/// One open SQLite connection (RAII: closed by the destructor). Move-only.
///
/// SQL text handed to `execute` and `prepare` is a constant of the code: every
/// value goes through `Statement::bind`, never into the SQL text.
/// Not thread-safe; the owner uses it from one thread. Every failing call throws
/// DatabaseError.
class Database final
{
public:
    /// Opens the file at `path` for reading and writing, creating an empty one
    /// when absent (the folder must exist). Nothing is read or written yet, so a
    /// damaged file only shows at the first statement.
    [[nodiscard]] static Database open(const QString &path);

    Database(Database &&other) noexcept;
    Database &operator=(Database &&other) noexcept;
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;
    ~Database();

    /// Runs SQL without parameters (one or more statements, results discarded).
    void execute(std::string_view sql);

    /// Compiles one statement. Bind its parameters, then `step` or `run` it.
    [[nodiscard]] Statement prepare(std::string_view sql);

    /// Prepares `sql`, binds `values` to ?1, ?2, … and runs it to completion.
    /// Returns the number of rows changed (meaningful for INSERT, UPDATE and
    /// DELETE).
    template<typename... Values>
    int run(std::string_view sql, const Values &...values);

    /// Prepares `sql`, binds `values` and returns column 0 of the first row as
    /// text, or nullopt when there is no row or the value is NULL.
    template<typename... Values>
    [[nodiscard]] std::optional<QString> queryText(std::string_view sql, const Values &...values);

    /// As queryText, for an integer column.
    template<typename... Values>
    [[nodiscard]] std::optional<qint64> queryInt(std::string_view sql, const Values &...values);

    [[nodiscard]] qint64 lastInsertRowId() const;
    /// Rows changed by the last INSERT, UPDATE or DELETE.
    [[nodiscard]] int changes() const;
    /// True while a transaction is open on this connection.
    [[nodiscard]] bool inTransaction() const;

    /// "PRAGMA user_version".
    [[nodiscard]] int userVersion();
    void setUserVersion(int version);

    /// The raw handle, for code that needs an SQLite call this wrapper lacks.
    [[nodiscard]] sqlite3 *handle() const noexcept { return m_db; }
    [[nodiscard]] const QString &path() const noexcept { return m_path; }

    /// `text` as a GLOB pattern that matches exactly that text: the pattern
    /// characters "*", "?" and "[" are each put in a bracket class. Use it when a
    /// stored text becomes part of a pattern ("agent_note:" + id + ":*").
    [[nodiscard]] static QString globLiteral(const QString &text);

    /// Throws the DatabaseError of the connection's last failure.
    [[noreturn]] void fail(int code, std::string_view doing) const;

private:
    Database(sqlite3 *db, QString path) : m_db(db), m_path(std::move(path)) {}

    sqlite3 *m_db = nullptr;
    QString m_path;
};

/// One compiled statement (RAII: finalised by the destructor). Move-only.
/// Parameters are numbered from 1, result columns from 0.
class Statement final
{
public:
    enum class Type { Integer, Real, Text, Blob, Null };

    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    Statement &bind(int index, std::nullptr_t);
    template<std::integral T>
    requires(!std::same_as<T, bool>) Statement &bind(int index, T value)
    {
        return bindInteger(index, qint64(value));
    }
    /// Stored as the integer 1 or 0.
    Statement &bind(int index, bool value) { return bindInteger(index, value ? 1 : 0); }
    Statement &bind(int index, double value);
    /// Text as UTF-8. A null QString binds "" (use std::optional for NULL).
    Statement &bind(int index, const QString &value);
    Statement &bind(int index, QStringView value);
    Statement &bind(int index, const char *value) = delete;
    /// Binds a BLOB.
    Statement &bind(int index, const QByteArray &value);
    template<typename T>
    Statement &bind(int index, const std::optional<T> &value)
    {
        return value ? bind(index, *value) : bind(index, nullptr);
    }

    /// Binds `values` to ?1, ?2, ….
    template<typename... Values>
    Statement &bindAll(const Values &...values)
    {
        int index = 0;
        (bind(++index, values), ...);
        return *this;
    }

    /// Advances to the next row: true when a row is ready, false when done.
    [[nodiscard]] bool step();
    /// Steps until done, ignoring rows.
    void run();
    /// Makes the statement ready to run again; bindings are cleared.
    void reset();

    [[nodiscard]] int columnCount() const;
    [[nodiscard]] QString columnName(int column) const;
    [[nodiscard]] Type type(int column) const;
    [[nodiscard]] bool isNull(int column) const { return type(column) == Type::Null; }
    /// The value converted by SQLite's rules (NULL reads as 0 or "").
    [[nodiscard]] qint64 integer(int column) const;
    [[nodiscard]] double real(int column) const;
    [[nodiscard]] QString text(int column) const;
    [[nodiscard]] QByteArray blob(int column) const;
    [[nodiscard]] std::optional<qint64> optionalInteger(int column) const;
    [[nodiscard]] std::optional<QString> optionalText(int column) const;
    /// The value as SQLite stores it: qint64, double, QString, QByteArray, or a
    /// null QVariant for NULL.
    [[nodiscard]] QVariant value(int column) const;
    /// The current row as column name → value (see `value`), for row readers.
    [[nodiscard]] QVariantMap row() const;

private:
    friend class Database;
    Statement(Database &db, sqlite3_stmt *statement) : m_db(&db), m_statement(statement) {}
    Statement &bindInteger(int index, qint64 value);
    void check(int code, std::string_view doing) const;

    Database *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
};

/// A transaction on one connection (RAII). The destructor rolls back unless
/// `commit` succeeded, and never throws. Opened inside another transaction it
/// becomes a savepoint of it, so helpers that need atomicity compose.
class Transaction final
{
public:
    enum class Mode {
        Deferred,  ///< locks on first access
        Immediate, ///< takes the write lock at once (the usual choice for writes)
        Exclusive, ///< also keeps readers of other connections out
    };

    explicit Transaction(Database &db, Mode mode = Mode::Immediate);
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    ~Transaction();

    /// Makes the changes permanent (or part of the outer transaction).
    /// Throws DatabaseError; the destructor then rolls back.
    void commit();

    [[nodiscard]] Database &database() const noexcept { return m_db; }

private:
    Database &m_db;
    bool m_nested = false; ///< a savepoint inside an outer transaction
    bool m_done = false;
};

template<typename... Values>
int Database::run(std::string_view sql, const Values &...values)
{
    Statement statement = prepare(sql);
    statement.bindAll(values...);
    statement.run();
    return changes();
}

template<typename... Values>
std::optional<QString> Database::queryText(std::string_view sql, const Values &...values)
{
    Statement statement = prepare(sql);
    statement.bindAll(values...);
    if (!statement.step())
        return std::nullopt;
    return statement.optionalText(0);
}

template<typename... Values>
std::optional<qint64> Database::queryInt(std::string_view sql, const Values &...values)
{
    Statement statement = prepare(sql);
    statement.bindAll(values...);
    if (!statement.step())
        return std::nullopt;
    return statement.optionalInteger(0);
}

} // namespace talvane
