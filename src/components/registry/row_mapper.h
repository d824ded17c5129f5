// A small row mapper over SQLite: fixed table definitions, mapped rows, column expressions for
// queries, an engine with a connection pool and one unit-of-work session per registry store.
//
// Every statement is built from the table definitions alone: table and column names are checked
// identifiers of the definitions, and every value travels as a bound parameter.
//
// Session semantics:
// - `add` queues an insert; `merge` copies a row onto the stored row of the same primary key
// (loaded
//   first when needed) or, when there is none, adds it; `remove` queues a delete.
// - Changes to loaded rows, including changes made in place inside JSON values, are found at flush
//   by comparing each column's stored form with the form loaded. Only rows that may have changed
//   are compared: a row is watched from when the session hands it out (a query, a merge) or
//   writes it, until a comparison finds it unchanged while nothing outside the session holds the
//   row or shares any of its values; it is watched again once the session hands it out again.
//   (A raw reference into a row kept past its last RowPtr is not seen.)
// - Pending work is flushed before every query, so queries see the session's own writes.
// - Reads outside a write transaction see the last committed state; the first write opens a write
//   transaction (BEGIN IMMEDIATE), which lasts until `commit` or `rollback`.
// - A failed flush undoes its own statements and leaves the session needing a `rollback`, which
//   discards the whole transaction, earlier flushed writes included.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "value/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarnvale::registry {

// ---------------------------------------------------------------------------------------------
// Errors. DatabaseError is the root: every failure of the mapper or of SQLite is one of them.

enum class DbErrorKind {
  INTEGRITY,        // a constraint of the database refused a write
  PROGRAMMING,      // a statement or a parameter the database cannot take
  OPERATIONAL,      // the database could not run the statement: missing table, busy, I/O
  MULTIPLE_RESULTS, // one row or none was asked for and more came
  INVALID_REQUEST,  // a request the mapper refuses: pending rollback, unknown column, bad table
};

class DatabaseError : public std::exception {
public:
  DatabaseError(DbErrorKind kind, std::string code, std::string message, int sqlite_code = 0);
  DbErrorKind kind;
  std::string code;    // "DATABASE-BUSY", "DATABASE-INTEGRITY-ERROR", ...
  std::string message; // the database's own text where there is one
  int sqlite_code;     // the extended result code, 0 when SQLite did not report
  const char* what() const noexcept override { return what_.c_str(); }

private:
  std::string what_;
};

struct IntegrityError : DatabaseError {
  IntegrityError(std::string message, int sqlite_code);
};
struct ProgrammingError : DatabaseError {
  ProgrammingError(std::string message, int sqlite_code = 0);
};
struct OperationalError : DatabaseError {
  OperationalError(std::string code, std::string message, int sqlite_code);
};
struct MultipleResultsFound : DatabaseError {
  MultipleResultsFound();
};
struct InvalidRequestError : DatabaseError {
  InvalidRequestError(std::string code, std::string message);
};

// The error for a SQLite result code (never SQLITE_OK): busy and locked codes become
// OperationalError "DATABASE-BUSY", constraint codes IntegrityError, misuse and range errors
// ProgrammingError, everything else OperationalError "DATABASE-ERROR".
[[noreturn]] void throw_sqlite_error(int code, const std::string& message);

// ---------------------------------------------------------------------------------------------
// Table definitions.

enum class ColumnType {
  TEXT,      // str; an enumeration member is stored as its value
  UUID,      // stored as text: a UUID value in canonical form, a text as given (once checked);
             // canonical text reads back as a UUID value, other forms as the text
  JSON,      // any JSON-able value, stored as JSON text; none is SQL NULL (json_column_text)
  REAL,      // a number, read back as float
  INTEGER,   // a whole number
  TIMESTAMP, // text "YYYY-MM-DD HH:MM:SS.ffffff" (UTC)
};

enum class ColumnDefault {
  NONE,
  NOW_ON_INSERT, // the time of the insert when the row leaves the column unset
  NOW_ON_WRITE,  // the time of every insert and every update of the row
};

struct ColumnDef {
  std::string name;
  ColumnType type = ColumnType::TEXT;
  bool nullable = true;
  bool primary_key = false;
  ColumnDefault default_value = ColumnDefault::NONE;
};

class Column;

// A table: its name, its columns in order, exactly one primary-key column. Names must be plain
// identifiers (letters, digits, "_", not starting with a digit): InvalidRequestError
// "ROW-MODEL-INVALID" otherwise.
class TableDef {
public:
  TableDef(std::string name, std::vector<ColumnDef> columns);
  const std::string& name() const { return name_; }
  const std::vector<ColumnDef>& columns() const { return columns_; }
  // InvalidRequestError "UNKNOWN-COLUMN" for a name the table does not have.
  std::size_t index_of(std::string_view column) const;
  std::optional<std::size_t> find(std::string_view column) const;
  std::size_t primary_key_index() const { return pk_; }
  Column column(std::string_view name) const;
  Column operator[](std::string_view name) const;
  std::string create_sql() const; // CREATE TABLE IF NOT EXISTS ...
  std::string quoted_name() const;

private:
  std::string name_;
  std::vector<ColumnDef> columns_;
  std::size_t pk_ = 0;
};

// The stored form of one value.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// The JSON text of a JSON column, and back. Values that JSON has no form for read back as the
// same values: a date, date-time, time, duration, decimal, UUID, bytes value or a float that is
// no finite number is stored as an object {"__value_type__": kind, "value": text} ("date"
// "2024-01-31", "datetime" "2024-01-31T10:00:00.000000" with "utc_offset" seconds when aware,
// "time", "decimal" its text, "uuid", "bytes" in hexadecimal, "float" "nan", "inf" or "-inf"; a
// duration as {"__value_type__": "timedelta", "days", "seconds", "microseconds"}). A mapping that
// has the key "__value_type__" of its own is stored as {"__value_type__": "dict", "value": it}.
// Tuples are written as arrays and read back as lists, as JSON does. A value that contains
// itself: ValueError "Circular reference detected"; other values JSON cannot write: TypeError.
std::string json_column_text(const value::Value& v);
value::Value json_column_value(std::string_view text);

// Encodes a value for a column of that type; ProgrammingError for a value the type cannot hold.
SqlValue encode_value(const ColumnDef& column, const value::Value& v);
value::Value decode_value(const ColumnDef& column, const SqlValue& v);

// ---------------------------------------------------------------------------------------------
// Rows.

enum class RowState { TRANSIENT, PENDING, PERSISTENT, DELETED, DETACHED };

class Session;

// One mapped row of a table. A new row holds none in every column; `set` assigns a column (an
// assigned column is what `merge` copies). Rows loaded by a session are shared: the session hands
// out the same object for the same primary key until it commits, rolls back or closes.
class Row {
public:
  explicit Row(const TableDef& table);
  const TableDef& table() const { return *table_; }
  const value::Value& get(std::string_view column) const;
  // The value itself, for in-place changes of a JSON value (a dict shares its data).
  value::Value& at(std::string_view column);
  void set(std::string_view column, value::Value v);
  bool is_assigned(std::string_view column) const;
  const value::Value& primary_key() const { return values_[table_->primary_key_index()]; }
  RowState state() const { return state_; }

private:
  friend class Session;
  const TableDef* table_;
  std::vector<value::Value> values_;
  std::vector<bool> assigned_;
  // Each column's value as last loaded or flushed, in the form this mapper writes it (so that a
  // value another writer stored in another form does not count as a change).
  std::vector<SqlValue> loaded_;
  SqlValue stored_pk_; // the primary key exactly as the file holds it
  RowState state_ = RowState::TRANSIENT;
  const Session* watcher_ =
      nullptr; // the session whose list of rows that may have changed holds it
};
using RowPtr = std::shared_ptr<Row>;

// ---------------------------------------------------------------------------------------------
// Column expressions and selects.

class Condition {
public:
  Condition() = default;
  const std::string& sql() const { return sql_; }
  const std::vector<SqlValue>& params() const { return params_; }
  bool empty() const { return sql_.empty(); }
  friend Condition operator&&(const Condition& a, const Condition& b);

private:
  friend class Column;
  Condition(std::string sql, std::vector<SqlValue> params)
      : sql_(std::move(sql)), params_(std::move(params)) {}
  std::string sql_;
  std::vector<SqlValue> params_;
};

struct OrderTerm {
  std::string sql;
};

class Column {
public:
  Column(const TableDef* table, std::size_t index) : table_(table), index_(index) {}
  const TableDef& table() const { return *table_; }
  const ColumnDef& def() const { return table_->columns()[index_]; }
  std::size_t index() const { return index_; }
  std::string qualified() const; // "table"."column"

  Condition operator==(const value::Value& v) const; // none: IS NULL
  Condition operator==(const Column& other) const;   // a join condition
  Condition in(const std::vector<value::Value>& values) const;
  Condition like(const std::string& pattern) const;
  // Compares the leading characters exactly: no wildcards, no case folding.
  Condition starts_with(const std::string& prefix) const;
  Condition operator<(const value::Value& v) const;
  Condition operator>(const value::Value& v) const;
  OrderTerm asc() const;
  OrderTerm desc() const;

private:
  Condition compare(const char* op, const value::Value& v) const;
  const TableDef* table_;
  std::size_t index_;
};

class Select {
public:
  static Select rows(const TableDef& table);          // whole rows of the table
  static Select columns(std::vector<Column> columns); // the columns, from the first one's table
  static Select count(const TableDef& table);         // count(*)
  Select& join(const TableDef& table, const Condition& on); // inner join
  Select& where(const Condition& condition);                // several: joined with AND
  Select& order_by(const OrderTerm& term);
  Select& limit(std::int64_t n);

  std::string sql() const;
  std::vector<SqlValue> params() const;
  const TableDef* row_table() const { return row_table_; } // set for whole-row selects
  const std::vector<Column>& selected() const { return columns_; }

private:
  const TableDef* from_ = nullptr;
  const TableDef* row_table_ = nullptr;
  std::vector<Column> columns_;
  bool count_ = false;
  std::vector<std::pair<const TableDef*, Condition>> joins_;
  Condition where_;
  std::vector<OrderTerm> order_;
  std::optional<std::int64_t> limit_;
};

// ---------------------------------------------------------------------------------------------
// Engine and connections.

// One driver connection; closed when destroyed.
class Connection {
public:
  Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* handle() const { return db_; }
  void exec(const std::string& sql); // a statement without parameters or rows

private:
  sqlite3* db_;
};

struct EngineOptions {
  int busy_timeout_ms = 5000; // how long a statement waits for another connection's lock
};

// The database file and its pool of idle connections. Every connection the engine opens runs
// "PRAGMA journal_mode=WAL" (and sets the busy timeout) before its first use.
class SqliteEngine : public std::enable_shared_from_this<SqliteEngine> {
public:
  explicit SqliteEngine(std::string path, EngineOptions options = {});
  ~SqliteEngine();
  SqliteEngine(const SqliteEngine&) = delete;
  SqliteEngine& operator=(const SqliteEngine&) = delete;

  const std::string& path() const { return path_; }
  const EngineOptions& options() const { return options_; }
  std::unique_ptr<Connection> connect(); // an idle pooled connection, else a new one
  void release(std::unique_ptr<Connection> connection);
  void dispose(); // closes the idle connections
  // Creates the tables that are missing, in one transaction; existing tables stay as they are.
  void create_tables(const std::vector<const TableDef*>& tables);
  std::size_t connections_opened() const { return opened_; }
  std::size_t idle_connections() const { return pool_.size(); }

private:
  std::string path_;
  EngineOptions options_;
  std::vector<std::unique_ptr<Connection>> pool_;
  std::mutex pool_mutex_; // the pool is shared by every session of the engine
  std::size_t opened_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The session.

using NamedParams = std::vector<std::pair<std::string, value::Value>>;

class Session {
public:
  explicit Session(std::shared_ptr<SqliteEngine> engine);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::shared_ptr<SqliteEngine>& engine() const { return engine_; }

  void add(const RowPtr& row);
  // The stored row of the same primary key with the given row's assigned columns copied onto it,
  // or the given row itself, added, when none is stored.
  RowPtr merge(const RowPtr& row);
  void remove(const RowPtr& row); // delete; a pending row is simply dropped
  void flush();
  void commit();
  void rollback();
  void close(); // rolls back what is open, returns the connection, forgets every row
  // Opens the write transaction, unless one is open: other connections wait for its end to
  // write, so what is read from now on stays true until this session's writes. Rows read
  // before it, outside any transaction, may be stale: when none of them has a change pending,
  // they are forgotten and read again.
  void begin_write();

  std::vector<RowPtr> scalars(const Select& select); // whole rows
  RowPtr first(const Select& select);                // first row or null
  RowPtr one_or_none(const Select& select);          // MultipleResultsFound for two or more
  std::vector<std::vector<value::Value>> execute(const Select& select); // column tuples
  value::Value scalar(const Select& select); // first column of the first row, or none
  // A fixed statement with named parameters (":name"); a writing statement joins the write
  // transaction. Only for statement texts written in the code.
  void execute_text(const std::string& sql, const NamedParams& params);

  std::size_t identity_map_count() const { return identity_.size(); }
  bool in_transaction() const { return in_write_; }
  // Whether the open write transaction has changed the database.
  bool has_written() const { return in_write_ && written_; }
  bool needs_rollback() const { return needs_rollback_; }
  bool has_pending() const;

  // Called with the name of each step the session reaches ("begin", "statement", "flushed",
  // "commit", "committed", "rollback"); a fault-injection point for tests.
  using StepHook = std::function<void(std::string_view step)>;
  void set_step_hook(StepHook hook) { hook_ = std::move(hook); }

private:
  struct Op {
    enum Kind { INSERT, DELETE } kind;
    RowPtr row;
  };
  using Key = std::pair<const TableDef*, std::string>;
  static Key key_of(const Row& row);
  Connection& connection();
  void ensure_write_transaction();
  void check_usable() const;
  void autoflush();
  void watch(const RowPtr& row) const;
  // The watched persistent rows whose stored form changed, in identity-map order (all of them,
  // or the first one found); rows found unchanged that nothing outside the session reaches stop
  // being watched.
  std::vector<RowPtr> changed_rows(bool first_only) const;
  void end_transaction(bool commit);
  void forget_rows();
  void step(std::string_view name) const;
  void fill_defaults(Row& row, bool insert) const;
  std::vector<std::vector<SqlValue>> run(const std::string& sql,
                                         const std::vector<SqlValue>& params);
  RowPtr load_row(const TableDef& table, const std::vector<SqlValue>& stored);

  std::shared_ptr<SqliteEngine> engine_;
  std::unique_ptr<Connection> conn_;
  std::vector<Op> queue_;
  std::map<Key, RowPtr> identity_;
  // Persistent rows that may have changed since they were last compared (see `changed_rows`).
  mutable std::vector<RowPtr> watched_;
  bool in_write_ = false;
  bool written_ = false; // a statement of the open write transaction changed the database
  bool needs_rollback_ = false;
  StepHook hook_;
  // A store may be shared by requests on several threads: each operation holds the session, so
  // that one connection is never used by two threads at once.
  mutable std::recursive_mutex mutex_;
};

} // namespace tarnvale::registry
