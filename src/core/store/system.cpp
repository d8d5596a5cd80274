#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "store/codes.h"
#include "store/engine/postgres.h"
#include "store/schema.h"
#include "store/store.h"
#include "store/keywords_server.h"
#include "store/summaries_server.h"

namespace kestrova {

namespace {

struct SeedList {
  const char* type;
  std::vector<const char*> values;
};

const std::vector<SeedList>& seedLists() {
  static const std::vector<SeedList> lists = {
      {"model",
       {"汉 EV 2026 款", "汉 DM-i", "唐 DM-i", "唐 EV", "宋 PLUS DM-i", "宋 Pro DM-i", "秦 PLUS DM-i",
        "秦 L DM-i", "海豹 06 DM-i", "海鸥"}},
      {"source", {"到店", "抖音", "电话", "转介绍", "外拓", "其他"}},
      {"reason", {"价格偏高", "选择他店", "暂不购车", "家人反对", "其他"}},
  };
  return lists;
}

std::string fileUri(const std::string& path) {
  std::string p = std::filesystem::absolute(path).generic_string();
  std::string out = "file:";
  for (unsigned char c : p) {
    // Characters with a meaning in a URI are escaped so the path stays a path.
    if (c == '?' || c == '#' || c == '%' || c < 0x20) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace

Status makeFolders(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  if (dir.empty()) return {};
  std::error_code ec;
  std::vector<fs::path> missing;
  for (fs::path cur = dir; !cur.empty() && !fs::exists(cur, ec); cur = cur.parent_path()) {
    missing.push_back(cur);
    if (cur == cur.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // The user's umask narrows the mode; it is never widened again.
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) {
      return std::unexpected(Error(std::strerror(errno), ErrorKind::Io));
    }
  }
  if (!fs::is_directory(dir, ec)) return std::unexpected(Error(std::strerror(ENOTDIR), ErrorKind::Io));
  return {};
}

Tx::Tx(Store& st) : lock_(st.mu_), db_(st.conn_.get()), sums_(st.sums_.get()) {
  if (!db_) throw DbError("数据库未打开");
  if (!st.frozen_.empty()) throw DbError(st.frozen_, ErrorKind::Refused);
  if (sums_) sums_->look(st.DB);
  db_->begin();
}

Tx::~Tx() {
  if (!done_) db_->rollback();
}

void Tx::commit() {
  db_->commit();
  done_ = true;
  if (sums_) sums_->check(sqliteHandle(db_));
}

Expected<std::unique_ptr<Store>> Store::Open(const std::string& path, Clock clock) {
  auto parent = std::filesystem::path(path).parent_path();
  if (auto made = makeFolders(parent); !made) {
    return std::unexpected(made.error().prefixed("创建数据目录失败："));
  }
  // The open itself is lazy; the first statements show whether the file is a database.
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(fileUri(path).c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string err = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return std::unexpected("打开数据库失败：" + err);
  }
  // The pragmas are the first statements to touch the file, so they double as the ping.
  try {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    execScript(db, "PRAGMA foreign_keys = ON");
    // The pending counts read most of the follow-up index; keep it in memory (a ceiling, not an allocation).
    execScript(db, "PRAGMA cache_size = -65536");
    // A write that moves the summaries dirties more pages than the 64 KiB of statement journal
    // SQLite keeps in memory; on disk every such write would create, fill and delete a file.
    execScript(db, "PRAGMA temp_store = MEMORY");
    Stmt wal(db, "PRAGMA journal_mode = WAL");
    wal.step();
    queryInt(db, "SELECT COUNT(*) FROM sqlite_master");
  } catch (const DbError& e) {
    sqlite3_close(db);
    return std::unexpected(Error(e).prefixed("数据库无法访问："));
  }
  std::unique_ptr<Store> st(new Store(std::make_unique<SqliteConnection>(db), std::move(clock)));
  if (auto m = st->Migrate(); !m) {
    st->Close();
    return std::unexpected(m.error());
  }
  if (auto s = st->Seed(); !s) {
    st->Close();
    return std::unexpected(s.error());
  }
  // Summaries and speed-only indexes: a failure leaves the plain statements answering.
  auto sums = std::make_unique<Summaries>(fileUri(path));
  (void)st->run([&](Connection* handle) { sums->prepare(sqliteHandle(handle)); });
  st->sums_ = std::move(sums);
  st->checkpoints_ = std::make_unique<Checkpointer>(db, fileUri(path));
  return st;
}

Expected<std::unique_ptr<Store>> Store::OpenServer(const std::string& conninfo, Clock clock) {
  std::unique_ptr<PgConnection> pg;
  // Two PCs starting at once must not both create the tables or seed the options.
  constexpr const char* kSetupLock = "SELECT pg_advisory_lock(hashtextextended('kestrova-setup', 0))";
  try {
    pg = PgConnection::Connect(conninfo);
    Stmt coll(pg.get(), "SELECT datcollate, datctype FROM pg_database WHERE datname = current_database()");
    auto byteOrder = [](const std::string& c) { return c == "C" || c == "POSIX"; };
    if (!coll.step() || !byteOrder(coll.getText(0)) || !byteOrder(coll.getText(1)))
      return std::unexpected(Error(kServerCollation, ErrorKind::Refused));
    pg->execScript(kSetupLock);
    pg->execScript(schema::kServerFunctions);
  } catch (const DbError& e) {
    return std::unexpected(Error(e).prefixed("连接服务器数据库失败："));
  }
  std::unique_ptr<Store> st(new Store(std::move(pg), std::move(clock)));
  st->conninfo_ = conninfo;
  if (auto m = st->Migrate(); !m) return std::unexpected(m.error());
  if (auto t = st->run([](Connection* db) { db->execScript(schema::kServerTables); }); !t)
    return std::unexpected(t.error().prefixed("初始化数据库结构失败："));
  if (auto s = st->Seed(); !s) return std::unexpected(s.error());
  // Speed only: without them every statement still answers.
  (void)st->run([](Connection* db) { schema::createServerIndexes(db); });
  // Without them the figures come from the plain statements.
  if (auto built = st->run([](Connection* db) { return serverSummaries::prepare(db); })) st->serverSums_ = *built;
  // Without them a keyword is matched by the plain statements.
  if (auto keyed = st->run([](Connection* db) { return serverKeywords::prepare(db); }); keyed && *keyed)
    st->serverSums_ |= 1u << unsigned(Summary::CustomerText) | 1u << unsigned(Summary::RowText) |
                       1u << unsigned(Summary::Pinyin);
  if (auto unlocked = st->run([](Connection* db) { db->execScript("SELECT pg_advisory_unlock_all()"); }); !unlocked)
    return std::unexpected(unlocked.error());
  return st;
}

bool Store::mendServerSummaries(int64_t changesBefore) {
  std::lock_guard lk(mu_);
  // Only once they were built at the open: before that, a missing table is the schema's to make.
  if (!conn_ || engine() != Engine::Postgres || serverSums_ == 0) return false;
  if (changesBefore >= 0 && conn_->totalChanges() != changesBefore) return false;
  try {
    if (serverSummaries::intact(conn_.get())) return false;
    serverSums_ = serverSummaries::prepare(conn_.get());
    return true;
  } catch (const DbError&) {
    return false;
  }
}

Store::~Store() { Close(); }

Status Store::Close() {
  if (sums_) sums_->stop();
  std::lock_guard lk(mu_);
  checkpoints_.reset();
  return closeConnection();
}

Status Store::closeConnection() {
  if (auto* lite = dynamic_cast<SqliteConnection*>(conn_.get())) {
    int rc = lite->close();
    if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errstr(rc)));
  }
  conn_.reset();
  DB = nullptr;
  return {};
}

std::string Store::Now() const { return nowText(clock_()); }
std::string Store::NowMinute() const { return nowMinuteText(clock_()); }
std::string Store::Today() const { return todayText(clock_()); }

TimePoint Store::sharedNow(Connection* db) {
  if (db->engine() == Engine::Sqlite) return clock_();
  auto ms = std::chrono::milliseconds(queryInt(db, "SELECT kestrova_clock_ms()"));
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(ms));
}

Expected<std::string> Store::SharedToday() {
  return run([&](Connection* db) { return todayText(sharedNow(db)); });
}

Status Store::Migrate() {
  std::lock_guard lk(mu_);
  bool baseInPlace = false;
  try {
    if (conn_->hasTable("schema_version")) {
      try {
        baseInPlace = queryInt(conn_.get(), "SELECT COUNT(*) FROM schema_version WHERE version=1") > 0;
      } catch (const DbError&) {
        baseInPlace = false;
      }
    }
  } catch (const DbError& e) {
    return std::unexpected(Error(e).prefixed("检查数据库版本失败："));
  }
  if (!baseInPlace) {
    try {
      conn_->execScript(schema::kTables);
    } catch (const DbError& e) {
      return std::unexpected(Error(e).prefixed("初始化数据库结构失败："));
    }
    try {
      Stmt(conn_.get(), "INSERT INTO schema_version(version, applied_at) VALUES(1, ?) ON CONFLICT DO NOTHING").bindValues(Now()).exec();
    } catch (const DbError& e) {
      return std::unexpected(Error(e).prefixed("写入数据库版本失败："));
    }
  }
  for (const schema::Level& level : schema::levels()) {
    bool present = false;
    try {
      present = queryInt(conn_.get(), "SELECT COUNT(*) FROM schema_version WHERE version=?", {SqlValue(level.version)}) > 0;
    } catch (const DbError& e) {
      return std::unexpected(Error(e).prefixed("检查数据库版本失败："));
    }
    if (present) continue;
    // A level's statements and its row go together: a failure leaves the file at the level before.
    try {
      conn_->begin();
    } catch (const DbError& e) {
      return std::unexpected(Error(e).prefixed("写入数据库版本失败："));
    }
    const char* failure = "初始化数据库结构失败：";
    try {
      if (*level.script) conn_->execScript(level.script);
      failure = "写入数据库版本失败：";
      Stmt(conn_.get(), "INSERT INTO schema_version(version, applied_at) VALUES(?, ?) ON CONFLICT DO NOTHING")
          .bindValues(level.version, Now())
          .exec();
      conn_->commit();
    } catch (const DbError& e) {
      conn_->rollback();
      return std::unexpected(Error(e).prefixed(failure));
    }
  }
  return {};
}

Status Store::Seed() {
  auto count = run([](Connection* db) { return queryInt(db, "SELECT COUNT(*) FROM dict"); });
  if (!count) return std::unexpected(count.error());
  if (*count > 0) return {};
  return transact([this](Tx& tx) {
    Stmt ins(tx.db(), "INSERT INTO dict(dtype, dvalue, sort_no, enabled, created_at) VALUES(?,?,?,1,?)");
    for (const auto& list : seedLists()) {
      int pos = 0;
      for (const char* value : list.values) {
        ins.reset();
        ins.bindValues(list.type, value, 10 * ++pos, Now()).exec();
      }
    }
  });
}

void Store::conflictPause(int attempt) {
  thread_local std::minstd_rand rng(std::random_device{}());
  int ceiling = std::min(50, 2 * attempt);
  std::this_thread::sleep_for(std::chrono::milliseconds(1 + int(rng() % unsigned(ceiling))));
}

Expected<std::string> Store::NextCode(Tx& tx, const std::string& prefix, const std::string& table,
                                      const std::string& column) {
  std::string year = Now().substr(0, 4);
  try {
    // Table and column come only from the three fixed callers. The numeric tail is compared as a
    // number so that the 10000th code of a year follows the 9999th. "code LIKE 'KH-2026-%'" is
    // the same test as the first eight characters upper-cased (LIKE and upper() both fold ASCII
    // only), which the code-number index answers with one seek instead of reading every code.
    std::string head = prefix + "-" + year + "-";
    for (char& ch : head) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    bool seek = head.size() == kCodeHead;
    std::string sql =
        seek ? fmt::format("SELECT {0} FROM {1} WHERE {2}=? ORDER BY {0} DESC LIMIT 1", codeNumber(column), table,
                          codeHead(column))
             : fmt::format("SELECT MAX(CAST(substr({0}, {1}) AS INTEGER)) FROM {2} WHERE {0} LIKE ?", column,
                           prefix.size() + year.size() + 3, table);
    Stmt st(tx.db(), sql);
    st.bindValues(seek ? head : prefix + "-" + year + "-%");
    int64_t last = 0;
    if (st.step() && !st.isNull(0)) last = st.getInt(0);
    return fmt::format("{}-{}-{:04d}", prefix, year, last + 1);
  } catch (const DbError& e) {
    return std::unexpected(Error(e));
  }
}

}  // namespace kestrova
