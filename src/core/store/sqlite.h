#pragma once
// The SQLite engine: the store's connection over the SQLite C API, and the bare-handle helpers
// its own parts (summaries, checkpoints, backup checks) use.
#include <sqlite3.h>

#include <string_view>
#include <vector>

#include "store/engine/engine.h"

namespace kestrova {

// The kind of a failed SQLite call, from its extended result code.
ErrorKind kindOfResult(int extendedCode);

// Statements of a connection registered here are kept prepared after use and handed out again
// for the same text: a write's trigger programs are then compiled once per connection, not at
// every call. Unregistering finalizes them; it must come before the connection is closed.
void keepPrepared(sqlite3* db);
void forgetPrepared(sqlite3* db);

// The store's connection on an open handle, which it then owns: its statements kept prepared,
// the handle closed with it.
class SqliteConnection : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db);
  ~SqliteConnection() override;
  sqlite3* raw() const { return db_; }
  // Closes the handle now; SQLite's result code. A handle that would not close stays open.
  int close();

  Engine engine() const override { return Engine::Sqlite; }
  std::unique_ptr<StmtImpl> prepare(std::string_view sql) override;
  void execScript(const char* sql) override;
  int64_t changes() override { return sqlite3_changes64(db_); }
  int64_t totalChanges() override { return sqlite3_total_changes64(db_); }
  int64_t lastId() override { return sqlite3_last_insert_rowid(db_); }
  void begin() override { execScript("BEGIN IMMEDIATE"); }
  void beginRead() override { execScript("BEGIN"); }
  void commit() override { execScript("COMMIT"); }
  void rollback() noexcept override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }
  bool hasTable(const std::string& name) override;
  // Checked as each statement runs, so statements kept prepared are held back as well.
  void setReadOnly(bool on) override { execScript(on ? "PRAGMA query_only = 1" : "PRAGMA query_only = 0"); }

 private:
  sqlite3* db_;
};

// The bare handle of a SQLite connection; null for any other engine.
inline sqlite3* sqliteHandle(Connection* c) {
  return c && c->engine() == Engine::Sqlite ? static_cast<SqliteConnection*>(c)->raw() : nullptr;
}

// Runs SQL text that may hold several statements and binds nothing.
// How long a connection of the program waits for another's write lock.
inline constexpr int kBusyTimeoutMs = 5000;

void execScript(sqlite3* db, const char* sql);
int64_t queryInt(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& args = {});

}  // namespace kestrova
