/*
 * Runs the store's statements on SQLite and turns failed calls into DbError. A connection
 * registers its handle in a process-wide cache; a statement takes an idle prepared one of the same
 * text from there, or compiles its own, and gives it back when destroyed. The cache must be
 * emptied before the handle is closed, which close() sees to.
 */
#include "store/sqlite.h"

#include "store/search.h"

#include <mutex>
#include <unordered_map>

namespace kestrova {

namespace {

// Reads the code from the handle, so it must run before another call on that handle replaces it.
[[noreturn]] void fail(sqlite3* db, const std::string& text) {
  int code = sqlite3_extended_errcode(db);
  throw DbError(text, kindOfResult(code), code);
}

// Idle prepared statements per registered connection, by their SQL text.
struct PreparedCache {
  // Guards the map only; a statement taken out belongs to its SqliteStmt alone.
  std::mutex mu;
  // A multimap, since two statements of the same text can be in use at once and both come back.
  std::unordered_map<sqlite3*, std::unordered_multimap<std::string, sqlite3_stmt*>> idle;
};
PreparedCache& prepared() {
  static PreparedCache cache;
  return cache;
}
// The lists build their texts from a few fixed fragments; a cap keeps odd callers from piling up.
constexpr size_t kMaxIdle = 512;

class SqliteStmt : public StmtImpl {
 public:
  SqliteStmt(sqlite3* db, std::string_view sql) : db_(db) {
    {
      std::lock_guard lk(prepared().mu);
      auto conn = prepared().idle.find(db);
      if (conn != prepared().idle.end()) {
        // Set even when nothing idle is found, so that a freshly compiled statement joins the
        // cache later.
        sql_ = std::string(sql);
        auto it = conn->second.find(sql_);
        if (it != conn->second.end()) {
          st_ = it->second;
          // Taken out of the cache while in use, so no second SqliteStmt can step the same
          // statement.
          conn->second.erase(it);
          return;
        }
      }
    }
    unsigned flags = sql_.empty() ? 0 : SQLITE_PREPARE_PERSISTENT;
    if (sqlite3_prepare_v3(db, sql.data(), int(sql.size()), flags, &st_, nullptr) != SQLITE_OK) {
      fail(db, sqlite3_errmsg(db));
    }
  }

  ~SqliteStmt() override {
    if (!st_) return;
    if (!sql_.empty()) {
      // A statement left mid-read would keep its read transaction open while idle, and old
      // bindings would reach the next user.
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
      std::lock_guard lk(prepared().mu);
      auto conn = prepared().idle.find(db_);
      // The connection may have been unregistered meanwhile, or its cache be full; the statement
      // is then finalized below.
      if (conn != prepared().idle.end() && conn->second.size() < kMaxIdle) {
        conn->second.emplace(std::move(sql_), st_);
        return;
      }
    }
    sqlite3_finalize(st_);
  }

  void bind(int index, const SqlValue& v) override {
    int rc = SQLITE_OK;
    switch (v.kind) {
      case SqlValue::Kind::Int: rc = sqlite3_bind_int64(st_, index, v.i); break;
      case SqlValue::Kind::Text:
        // SQLITE_TRANSIENT has SQLite copy the bytes, so the value need not outlive this call.
        rc = sqlite3_bind_text(st_, index, v.s.data(), int(v.s.size()), SQLITE_TRANSIENT);
        break;
      case SqlValue::Kind::Null: rc = sqlite3_bind_null(st_, index); break;
      case SqlValue::Kind::Blob:
        rc = sqlite3_bind_blob64(st_, index, v.s.data(), v.s.size(), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) fail(db_, sqlite3_errmsg(db_));
  }

  bool step() override {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, sqlite3_errmsg(db_));
  }

  void reset() override {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }

  int64_t getInt(int col) const override { return sqlite3_column_int64(st_, col); }

  std::string getText(int col) const override {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    if (!p) return {};
    // The length is asked for after the text, as the conversion can change it; zero bytes inside
    // are kept.
    return std::string(p, size_t(sqlite3_column_bytes(st_, col)));
  }

  std::string getBlob(int col) const override {
    auto p = static_cast<const char*>(sqlite3_column_blob(st_, col));
    if (!p) return {};
    return std::string(p, size_t(sqlite3_column_bytes(st_, col)));
  }

  bool isNull(int col) const override { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  std::string sql_;  // set while the statement may go back to its connection's cache
};

}  // namespace

ErrorKind kindOfResult(int code) {
  if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) return ErrorKind::Unique;
  // The low byte is the primary code: SQLITE_IOERR_READ, 266, gives 10, SQLITE_IOERR. Uniqueness
  // is tested above on the full code, because other constraint failures share its low byte and end
  // as Db.
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorKind::Busy;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
      return ErrorKind::Io;
    case SQLITE_READONLY:
      return ErrorKind::ReadOnly;
    default:
      return ErrorKind::Db;
  }
}

void keepPrepared(sqlite3* db) {
  std::lock_guard lk(prepared().mu);
  prepared().idle.try_emplace(db);
}

void forgetPrepared(sqlite3* db) {
  std::lock_guard lk(prepared().mu);
  auto it = prepared().idle.find(db);
  if (it == prepared().idle.end()) return;
  for (auto& [sql, st] : it->second) sqlite3_finalize(st);
  prepared().idle.erase(it);
}

Stmt::Stmt(sqlite3* db, std::string_view sql) : impl_(std::make_unique<SqliteStmt>(db, sql)) {}

// The program's own SQL functions are on every connection it opens (store/search.h).
SqliteConnection::SqliteConnection(sqlite3* db) : db_(db) {
  keepPrepared(db_);
  search::registerFunctions(db_);
}

SqliteConnection::~SqliteConnection() { close(); }

int SqliteConnection::close() {
  if (!db_) return SQLITE_OK;
  // Idle statements would make sqlite3_close answer SQLITE_BUSY. If it still fails, db_ is kept,
  // and later statements are compiled and finalized each time.
  forgetPrepared(db_);
  int rc = sqlite3_close(db_);
  if (rc == SQLITE_OK) db_ = nullptr;
  return rc;
}

std::unique_ptr<StmtImpl> SqliteConnection::prepare(std::string_view sql) {
  return std::make_unique<SqliteStmt>(db_, sql);
}

void SqliteConnection::execScript(const char* sql) { kestrova::execScript(db_, sql); }

bool SqliteConnection::hasTable(const std::string& name) {
  return queryInt(db_, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?", {SqlValue(name)}) > 0;
}

void execScript(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    // The message was copied first, as SQLite allocated it and it is freed here; freeing null does
    // nothing.
    sqlite3_free(err);
    fail(db, msg);
  }
}

int64_t queryInt(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& args) {
  Stmt st(db, sql);
  st.bindAll(args);
  // No row and a NULL value both answer 0.
  return st.step() ? st.getInt(0) : 0;
}

}  // namespace kestrova
