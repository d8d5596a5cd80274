// Store operations of the backup area: the consistent copy, the checks of a database file and
// the exchange of the open file for another.
#include <chrono>
#include <filesystem>
#include <thread>

#include "store/store.h"

namespace kestrova {

namespace {

// Pages copied per hold of the connection: about 4 MB, so other calls wait only briefly.
constexpr int kPagesPerStep = 1024;

struct Conn {
  sqlite3* db = nullptr;
  ~Conn() { sqlite3_close(db); }
};

Expected<int> openConn(Conn& c, const std::string& path, int flags) {
  if (sqlite3_open_v2(path.c_str(), &c.db, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string(c.db ? sqlite3_errmsg(c.db) : "out of memory"));
  }
  sqlite3_busy_timeout(c.db, 5000);
  return 0;
}

}  // namespace

Expected<Store::Snapshot> Store::SnapshotTo(const std::string& path, const std::function<bool()>& cancelled,
                                            const std::function<void(int percent)>& progress) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  Conn dest;
  if (auto o = openConn(dest, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); !o) return std::unexpected(o.error());
  sqlite3_backup* b = nullptr;
  {
    std::lock_guard lk(mu_);
    if (!DB) return std::unexpected(std::string("数据库未打开"));
    b = sqlite3_backup_init(dest.db, "main", DB, "main");
  }
  if (!b) return std::unexpected(std::string(sqlite3_errmsg(dest.db)));
  int rc = SQLITE_OK;
  while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    if (cancelled && cancelled()) break;
    {
      // Changes this connection makes between steps are carried into the copy by SQLite itself.
      std::lock_guard lk(mu_);
      rc = sqlite3_backup_step(b, kPagesPerStep);
    }
    if (progress && (rc == SQLITE_OK || rc == SQLITE_DONE)) {
      int total = sqlite3_backup_pagecount(b);
      if (total > 0) progress(int(int64_t(total - sqlite3_backup_remaining(b)) * 100 / total));
    }
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  {
    std::lock_guard lk(mu_);
    sqlite3_backup_finish(b);
  }
  if (rc != SQLITE_DONE) {
    std::string why = cancelled && cancelled() ? "已中止" : sqlite3_errstr(rc);
    return std::unexpected(why);
  }
  try {
    // A plain rollback-journal file needs no side files wherever it is opened later.
    Stmt(dest.db, "PRAGMA journal_mode = DELETE").exec();
    Snapshot s;
    s.schemaLevel = int(queryInt(dest.db, "SELECT COALESCE(MAX(version),0) FROM schema_version"));
    s.customers = queryInt(dest.db, "SELECT COUNT(*) FROM customer");
    s.follows = queryInt(dest.db, "SELECT COUNT(*) FROM follow");
    s.orders = queryInt(dest.db, "SELECT COUNT(*) FROM sale_order");
    s.attachments = queryInt(dest.db, "SELECT COUNT(*) FROM attachment");
    Stmt rel(dest.db, "SELECT rel_path FROM attachment ORDER BY id");
    while (rel.step()) s.relPaths.push_back(rel.getText(0));
    return s;
  } catch (const DbError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Expected<DatabaseCheck> checkDatabaseFile(const std::string& path, bool quick) {
  Conn c;
  if (auto o = openConn(c, path, SQLITE_OPEN_READONLY); !o) return std::unexpected(o.error());
  DatabaseCheck out;
  try {
    // Mapped pages halve the time of a whole check on a large file (no read call per page).
    execScript(c.db, "PRAGMA mmap_size = 1073741824");
    Stmt check(c.db, quick ? "PRAGMA quick_check(1)" : "PRAGMA integrity_check(1)");
    if (check.step()) out.problem = check.getText(0);
    if (out.problem == "ok") out.problem.clear();
    if (!out.problem.empty()) return out;
    out.ours = queryInt(c.db,
                        "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN "
                        "('sys_user','customer','follow','sale_order','attachment','schema_version')") == 6;
    if (out.ours) out.schemaLevel = int(queryInt(c.db, "SELECT COALESCE(MAX(version),0) FROM schema_version"));
  } catch (const DbError& e) {
    // A file too damaged to read its schema fails the check with the engine's own words.
    out.problem = e.what();
  }
  return out;
}

Status Store::Reopen(const std::string& path, const std::function<Status()>& swap, const std::function<void()>& undo) {
  if (sums_) sums_->stop();
  std::lock_guard lk(mu_);
  checkpoints_.reset();
  if (DB) {
    Stmt::forgetPrepared(DB);
    int rc = sqlite3_close(DB);
    if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errstr(rc)));
    DB = nullptr;
  }
  auto adopt = [&](Expected<std::unique_ptr<Store>> opened) -> Status {
    if (!opened) return std::unexpected(opened.error());
    DB = (*opened)->DB;
    (*opened)->DB = nullptr;
    sums_ = std::move((*opened)->sums_);
    checkpoints_ = std::move((*opened)->checkpoints_);
    return {};
  };
  Status swapped = swap();
  if (swapped) {
    if (auto opened = adopt(Store::Open(path, clock_)); opened) return {};
    else swapped = std::unexpected(opened.error());
  }
  undo();
  (void)adopt(Store::Open(path, clock_));
  return swapped;
}

}  // namespace kestrova
