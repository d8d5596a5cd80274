#pragma once
// The store's view of a database engine: a connection, prepared statements with bound values,
// transactions, the rows a statement changed and the id an insert gave. The area files and the
// figures speak only this; each engine keeps its own differences behind it.
// Failures throw DbError inside the store; every Store operation catches it at its edge.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace kestrova {

// What went wrong, for code to decide on; the text is only ever shown.
enum class ErrorKind {
  Db,       // any other database failure
  Unique,   // a unique constraint refused the write
  NoRow,    // the row asked for does not exist
  Busy,     // another connection held the lock past the busy timeout
  Refused,  // a rule refused the operation; the text is the user's message
  Io,       // the file system failed
  Cancelled,  // the user closed a dialog
  ReadOnly,   // the connection refuses writes at the moment
  Conflict,   // the engine gave up this transaction for one that crossed it; running it again may pass
  Undefined,  // a table or function the statement (or a trigger of it) uses is not in the database
};

class DbError : public std::runtime_error {
 public:
  explicit DbError(const std::string& text, ErrorKind kind = ErrorKind::Db, int code = 0)
      : std::runtime_error(text), kind_(kind), code_(code) {}
  ErrorKind kind() const { return kind_; }
  int code() const { return code_; }  // the engine's own result code, 0 when not from an engine

 private:
  ErrorKind kind_;
  int code_;
};

// Ends the running store operation with a rule's refusal; its transaction rolls back.
[[noreturn]] inline void refuse(const std::string& text) { throw DbError(text, ErrorKind::Refused); }

// Bytes to bind as a binary value (SQLite BLOB, PostgreSQL bytea), never as text.
struct Blob {
  std::string bytes;
};

// A bound value; the list filters collect these beside their fixed condition texts.
struct SqlValue {
  enum class Kind { Int, Text, Null, Blob } kind = Kind::Null;
  int64_t i = 0;
  std::string s;
  SqlValue() = default;
  SqlValue(int64_t v) : kind(Kind::Int), i(v) {}
  SqlValue(int v) : kind(Kind::Int), i(v) {}
  SqlValue(bool v) : kind(Kind::Int), i(v ? 1 : 0) {}
  SqlValue(std::string v) : kind(Kind::Text), s(std::move(v)) {}
  SqlValue(const char* v) : kind(Kind::Text), s(v) {}
  SqlValue(std::string_view v) : kind(Kind::Text), s(v) {}
  SqlValue(Blob v) : kind(Kind::Blob), s(std::move(v.bytes)) {}
};

enum class Engine { Sqlite, Postgres };

// One prepared statement of an engine; columns count from 0, placeholders from 1.
class StmtImpl {
 public:
  virtual ~StmtImpl() = default;
  virtual void bind(int index, const SqlValue& v) = 0;
  // True while a row is available.
  virtual bool step() = 0;
  virtual void reset() = 0;
  virtual int64_t getInt(int col) const = 0;
  virtual std::string getText(int col) const = 0;
  // A binary column's bytes as they are stored.
  virtual std::string getBlob(int col) const = 0;
  virtual bool isNull(int col) const = 0;
};

// One open connection. Not shared between threads without the store's lock.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual Engine engine() const = 0;
  virtual std::unique_ptr<StmtImpl> prepare(std::string_view sql) = 0;
  // SQL text that may hold several statements and binds nothing.
  virtual void execScript(const char* sql) = 0;
  // Rows changed by the last statement that ran, and by every statement since the open.
  virtual int64_t changes() = 0;
  virtual int64_t totalChanges() = 0;
  // The id the last insert on this connection gave its row.
  virtual int64_t lastId() = 0;
  // A transaction that will write, its write lock taken at once (one writer at a time, on every
  // engine), a read transaction that sees one state throughout, and their ends.
  virtual void begin() = 0;
  virtual void beginRead() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  // Whether the database holds a table of this name.
  virtual bool hasTable(const std::string& name) = 0;
  // On: every later write fails with ErrorKind::ReadOnly, statements kept prepared included.
  virtual void setReadOnly(bool on) = 0;
};

class Stmt {
 public:
  Stmt(Connection* db, std::string_view sql);
  // A statement on a bare SQLite handle, for the SQLite engine's own parts (summaries, backup
  // checks, tests and benches on files).
  Stmt(sqlite3* db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int index, const SqlValue& v) {
    impl_->bind(index, v);
    return *this;
  }
  Stmt& bindAll(const std::vector<SqlValue>& values);
  template <typename... Args>
  Stmt& bindValues(Args&&... args) {
    int i = 1;
    (bind(i++, SqlValue(std::forward<Args>(args))), ...);
    return *this;
  }

  bool step() { return impl_->step(); }
  // Runs a statement that returns no rows.
  void exec();
  void reset() { impl_->reset(); }

  int64_t getInt(int col) const { return impl_->getInt(col); }
  std::string getText(int col) const { return impl_->getText(col); }
  std::string getBlob(int col) const { return impl_->getBlob(col); }
  bool isNull(int col) const { return impl_->isNull(col); }

 private:
  std::unique_ptr<StmtImpl> impl_;
};

inline void execScript(Connection* db, const char* sql) { db->execScript(sql); }
int64_t queryInt(Connection* db, std::string_view sql, const std::vector<SqlValue>& args = {});

}  // namespace kestrova
