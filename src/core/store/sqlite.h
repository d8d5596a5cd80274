#pragma once
// A thin layer over the SQLite C API: prepared statements with bound values.
// Failures throw DbError inside the store; every Store operation catches it at its edge.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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
};

// The kind of a failed SQLite call, from its extended result code.
ErrorKind kindOfResult(int extendedCode);

class DbError : public std::runtime_error {
 public:
  explicit DbError(const std::string& text, ErrorKind kind = ErrorKind::Db, int code = 0)
      : std::runtime_error(text), kind_(kind), code_(code) {}
  ErrorKind kind() const { return kind_; }
  int code() const { return code_; }  // SQLite's extended result code, 0 when not from SQLite

 private:
  ErrorKind kind_;
  int code_;
};

// Ends the running store operation with a rule's refusal; its transaction rolls back.
[[noreturn]] inline void refuse(const std::string& text) { throw DbError(text, ErrorKind::Refused); }

// A bound value; the list filters collect these beside their fixed condition texts.
struct SqlValue {
  enum class Kind { Int, Text, Null } kind = Kind::Null;
  int64_t i = 0;
  std::string s;
  SqlValue() = default;
  SqlValue(int64_t v) : kind(Kind::Int), i(v) {}
  SqlValue(int v) : kind(Kind::Int), i(v) {}
  SqlValue(bool v) : kind(Kind::Int), i(v ? 1 : 0) {}
  SqlValue(std::string v) : kind(Kind::Text), s(std::move(v)) {}
  SqlValue(const char* v) : kind(Kind::Text), s(v) {}
  SqlValue(std::string_view v) : kind(Kind::Text), s(v) {}
};

class Stmt {
 public:
  // Statements of a connection registered here are kept prepared after use and handed out again
  // for the same text: a write's trigger programs are then compiled once per connection, not at
  // every call. Unregistering finalizes them; it must come before the connection is closed.
  static void keepPrepared(sqlite3* db);
  static void forgetPrepared(sqlite3* db);

  Stmt(sqlite3* db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int index, const SqlValue& v);
  Stmt& bindAll(const std::vector<SqlValue>& values);
  template <typename... Args>
  Stmt& bindValues(Args&&... args) {
    int i = 1;
    (bind(i++, SqlValue(std::forward<Args>(args))), ...);
    return *this;
  }

  // True while a row is available.
  bool step();
  // Runs a statement that returns no rows.
  void exec();
  void reset();

  int64_t getInt(int col) const;
  std::string getText(int col) const;
  bool isNull(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  std::string sql_;  // set while the statement may go back to its connection's cache
};

// Runs SQL text that may hold several statements and binds nothing.
void execScript(sqlite3* db, const char* sql);
int64_t queryInt(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& args = {});

}  // namespace kestrova
