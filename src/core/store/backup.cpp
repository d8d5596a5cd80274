// Store operations of the backup area: the consistent copy, the checks of a database file and
// the exchange of the open file for another.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <fstream>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "backup/backup.h"
#include "store/engine/postgres.h"
#include "store/schema.h"
#include "store/store.h"
#include "store/keywords_server.h"
#include "store/summaries_server.h"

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

// A server database copied table by table into an SQLite file of the same schema, from one
// read transaction of a connection of its own, so the PC's other calls go on meanwhile.
Status Store::copyServerInto(sqlite3* dest, const std::function<bool()>& cancelled,
                             const std::function<void(int percent)>& progress, const std::string& attachmentsOut) {
  try {
    auto src = PgConnection::Connect(conninfo_);
    execScript(dest, schema::kTables);
    for (const schema::Level& level : schema::levels())
      if (*level.script) execScript(dest, level.script);
    std::vector<std::string> tables;
    {
      Stmt t(dest, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
      while (t.step()) tables.push_back(t.getText(0));
    }
    src->beginRead();
    execScript(dest, "BEGIN");
    for (size_t n = 0; n < tables.size(); ++n) {
      if (cancelled && cancelled()) {
        execScript(dest, "ROLLBACK");
        return std::unexpected(Error("已中止", ErrorKind::Cancelled));
      }
      std::vector<std::string> cols;
      Stmt info(dest, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
      info.bindValues(tables[n]);
      while (info.step()) cols.push_back(info.getText(0));
      std::string list, marks;
      for (const auto& c : cols) {
        list += (list.empty() ? "" : ", ") + c;
        marks += marks.empty() ? "?" : ", ?";
      }
      Stmt rows(src.get(), "SELECT " + list + " FROM " + tables[n] + " ORDER BY 1");
      Stmt ins(dest, "INSERT INTO " + tables[n] + "(" + list + ") VALUES(" + marks + ")");
      while (rows.step()) {
        ins.reset();
        // Text throughout: the copy's column affinity gives numbers back their type.
        for (size_t i = 0; i < cols.size(); ++i)
          ins.bind(int(i + 1), rows.isNull(int(i)) ? SqlValue() : SqlValue(rows.getText(int(i))));
        ins.exec();
      }
      if (progress) progress(int((n + 1) * 100 / tables.size()));
    }
    execScript(dest, "COMMIT");
    if (!attachmentsOut.empty()) {
      // The files of the same state as the rows, one at a time (each up to the upload limit).
      std::vector<std::pair<int64_t, std::string>> files;
      {
        Stmt list(src.get(), "SELECT a.id, a.rel_path FROM attachment a JOIN attachment_file f ON f.attachment_id = a.id "
                             "ORDER BY a.id");
        while (list.step()) files.emplace_back(list.getInt(0), list.getText(1));
      }
      Stmt data(src.get(), "SELECT data FROM attachment_file WHERE attachment_id = ?");
      for (const auto& [id, rel] : files) {
        if (cancelled && cancelled()) return std::unexpected(Error("已中止", ErrorKind::Cancelled));
        // A path that would leave the folder is no member; the archive lists it as missing.
        if (!backup::safeRelativePath(rel)) continue;
        data.reset();
        data.bindValues(id);
        if (!data.step()) continue;
        std::filesystem::path file = std::filesystem::path(attachmentsOut) / rel;
        if (auto made = makeFolders(file.parent_path()); !made) return std::unexpected(Error(made.error().text, ErrorKind::Io));
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        std::string bytes = data.getBlob(0);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.close();
        if (!out) return std::unexpected(Error("写入附件失败：" + file.string(), ErrorKind::Io));
      }
    }
    src->rollback();
  } catch (const DbError& e) {
    return std::unexpected(Error(e));
  }
  return {};
}

Expected<Store::Snapshot> Store::SnapshotTo(const std::string& path, const std::function<bool()>& cancelled,
                                            const std::function<void(int percent)>& progress,
                                            const std::string& attachmentsOut) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  Conn dest;
  if (auto o = openConn(dest, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); !o) return std::unexpected(o.error());
  if (engine() != Engine::Sqlite) {
    if (auto copied = copyServerInto(dest.db, cancelled, progress, attachmentsOut); !copied)
      return std::unexpected(copied.error());
    return snapshotOf(dest.db);
  }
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
  return snapshotOf(dest.db);
}

Expected<Store::Snapshot> Store::snapshotOf(sqlite3* copy) {
  try {
    // A plain rollback-journal file needs no side files wherever it is opened later.
    Stmt(copy, "PRAGMA journal_mode = DELETE").exec();
    Snapshot s;
    s.schemaLevel = int(queryInt(copy, "SELECT COALESCE(MAX(version),0) FROM schema_version"));
    s.customers = queryInt(copy, "SELECT COUNT(*) FROM customer");
    s.follows = queryInt(copy, "SELECT COUNT(*) FROM follow");
    s.orders = queryInt(copy, "SELECT COUNT(*) FROM sale_order");
    s.attachments = queryInt(copy, "SELECT COUNT(*) FROM attachment");
    Stmt rel(copy, "SELECT rel_path FROM attachment ORDER BY id");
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

Status Store::Freeze(const std::string& text) {
  std::lock_guard lk(mu_);
  if (!conn_) return std::unexpected(Error("数据库未打开"));
  try {
    conn_->setReadOnly(true);
  } catch (const DbError& e) {
    return std::unexpected(Error(e));
  }
  frozen_ = text;
  return {};
}

void Store::Thaw() {
  std::lock_guard lk(mu_);
  if (conn_) {
    try {
      conn_->setReadOnly(false);
    } catch (const DbError&) {
      // A connection that cannot take writes back is reopened by the next start.
    }
  }
  frozen_.clear();
}

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : "、") + i;
  return out;
}

// A name from the file, as an SQL identifier that stays one whatever it holds.
std::string sqlName(const std::string& name) {
  std::string out = "\"";
  for (char ch : name) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

std::vector<std::string> rows(sqlite3* db, const std::string& sql) {
  std::vector<std::string> out;
  Stmt st(db, sql);
  while (st.step()) out.push_back(st.getText(0));
  return out;
}

// What a table is made of, as the pragmas describe it: the columns in order, the unique keys and
// the foreign keys.
struct TableShape {
  std::vector<std::string> names;
  std::vector<std::string> columns;  // every attribute of a column, one text each
  std::set<std::string> keys;
};

TableShape shapeOf(sqlite3* db, const std::string& table) {
  TableShape s;
  Stmt cols(db, "SELECT name, type, \"notnull\", COALESCE(dflt_value, '<null>'), pk, hidden FROM pragma_table_xinfo(?)");
  cols.bindValues(table);
  while (cols.step()) {
    s.names.push_back(cols.getText(0));
    s.columns.push_back(fmt::format("{}|{}|{}|{}|{}|{}", cols.getText(0), cols.getText(1), cols.getInt(2),
                                    cols.getText(3), cols.getInt(4), cols.getInt(5)));
  }
  Stmt uniques(db,
               "SELECT l.\"unique\", l.partial, (SELECT group_concat(name, ',') FROM pragma_index_info(l.name)) "
               "FROM pragma_index_list(?) l WHERE l.origin IN ('u', 'pk')");
  uniques.bindValues(table);
  while (uniques.step()) s.keys.insert(fmt::format("unique {} {} {}", uniques.getInt(0), uniques.getInt(1), uniques.getText(2)));
  Stmt fks(db, "SELECT \"table\", \"from\", COALESCE(\"to\", ''), on_update, on_delete FROM pragma_foreign_key_list(?)");
  fks.bindValues(table);
  while (fks.step()) {
    s.keys.insert(fmt::format("fk {} {} {} {} {}", fks.getText(0), fks.getText(1), fks.getText(2), fks.getText(3),
                              fks.getText(4)));
  }
  return s;
}

// Why the table differs from the program's, or "".
std::string shapeDifference(const std::string& table, const TableShape& want, const TableShape& got) {
  std::vector<std::string> missing, extra;
  for (const auto& n : want.names) {
    if (std::find(got.names.begin(), got.names.end(), n) == got.names.end()) missing.push_back(n);
  }
  for (const auto& n : got.names) {
    if (std::find(want.names.begin(), want.names.end(), n) == want.names.end()) extra.push_back(n);
  }
  if (!missing.empty()) return fmt::format("{} 表缺少列 {}", table, joined(missing));
  if (!extra.empty()) return fmt::format("{} 表多出列 {}", table, joined(extra));
  for (size_t i = 0; i < want.columns.size(); ++i) {
    if (want.columns[i] != got.columns[i]) return fmt::format("{} 表的列 {} 与本软件的定义不同", table, got.names[i]);
  }
  if (want.keys != got.keys) return fmt::format("{} 表的唯一约束或外键与本软件的定义不同", table);
  return {};
}

}  // namespace

namespace {
// The program's own objects as a new database holds them at that level.
void referenceSchema(sqlite3* db, int schemaLevel) {
  execScript(db, schema::kTables);
  for (const schema::Level& level : schema::levels()) {
    if (level.version <= schemaLevel && *level.script) execScript(db, level.script);
  }
  schema::createSpeedIndexes(db);
}
}  // namespace

Status prepareRestoredFile(const std::string& path, int schemaLevel) {
  Conn c;
  if (auto o = openConn(c, path, SQLITE_OPEN_READWRITE); !o) return std::unexpected(o.error());
  // Nothing the file itself carries may run while it is changed here.
  sqlite3_db_config(c.db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(c.db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(c.db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(c.db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  Conn ref;
  if (auto o = openConn(ref, ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); !o) {
    return std::unexpected(o.error());
  }
  auto refused = [](const std::string& why) {
    return std::unexpected(Error(why + "，不能恢复", ErrorKind::Refused));
  };
  try {
    referenceSchema(ref.db, schemaLevel);
    execScript(c.db, "PRAGMA foreign_keys = OFF; BEGIN IMMEDIATE");
    // Summaries are never taken from an archive: whoever edited it may have left them wrong.
    Summaries::dropAll(c.db);

    std::vector<std::string> code;
    {
      Stmt foreign(c.db, "SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view') ORDER BY type, name");
      while (foreign.step()) code.push_back((foreign.getText(0) == "view" ? "视图 " : "触发器 ") + foreign.getText(1));
    }
    if (!code.empty()) {
      size_t total = code.size();
      if (total > 5) code.resize(5);
      return refused("备份中的数据库含有本软件之外的" + joined(code) +
                     (total > 5 ? fmt::format(" 等 {} 个对象", total) : std::string()));
    }

    const std::string tables = "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name";
    auto own = rows(ref.db, tables);
    auto present = rows(c.db, tables);
    for (const auto& t : own) {
      if (std::find(present.begin(), present.end(), t) == present.end()) {
        return refused("备份中的数据库结构与本软件不符：缺少 " + t + " 表");
      }
      if (auto diff = shapeDifference(t, shapeOf(ref.db, t), shapeOf(c.db, t)); !diff.empty()) {
        return refused("备份中的数据库结构与本软件不符：" + diff);
      }
    }
    std::string drops;
    for (const auto& t : present) {
      if (std::find(own.begin(), own.end(), t) == own.end()) drops += "DROP TABLE " + sqlName(t) + ";";
    }
    // An index of another tool may add a uniqueness the program does not know; ours are made again.
    {
      Stmt ownIndex(ref.db, "SELECT sql FROM sqlite_master WHERE type='index' AND name=?");
      Stmt indexes(c.db, "SELECT name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL");
      while (indexes.step()) {
        std::string name = indexes.getText(0);
        ownIndex.reset();
        ownIndex.bindValues(name);
        bool same = ownIndex.step() && ownIndex.getText(0) == indexes.getText(1);
        if (!same) drops += "DROP INDEX IF EXISTS " + sqlName(name) + ";";
      }
    }
    if (!drops.empty()) execScript(c.db, drops.c_str());
    std::string creates;
    {
      Stmt ownIndexes(ref.db, "SELECT name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL");
      Stmt has(c.db, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name=?");
      while (ownIndexes.step()) {
        has.reset();
        has.bindValues(ownIndexes.getText(0));
        if (has.step() && has.getInt(0) == 0) creates += ownIndexes.getText(1) + ";";
      }
    }
    if (!creates.empty()) execScript(c.db, creates.c_str());
    execScript(c.db, "COMMIT");
    // One file, no side files: the swap moves only this one.
    Stmt(c.db, "PRAGMA journal_mode = DELETE").step();
  } catch (const DbError& e) {
    return refused(std::string("备份中的数据库无法整理（") + e.what() + "）");
  }
  return {};
}

Status Store::Reopen(const std::string& path, const std::function<Status()>& swap, const std::function<void()>& undo,
                     const std::function<Status()>& commit) {
  if (sums_) sums_->stop();
  std::lock_guard lk(mu_);
  checkpoints_.reset();
  if (auto closed = closeConnection(); !closed) return closed;
  auto adopt = [&](Expected<std::unique_ptr<Store>> opened) -> Status {
    if (!opened) return std::unexpected(opened.error());
    conn_ = std::move((*opened)->conn_);
    DB = (*opened)->DB;
    (*opened)->DB = nullptr;
    sums_ = std::move((*opened)->sums_);
    checkpoints_ = std::move((*opened)->checkpoints_);
    return {};
  };
  frozen_.clear();
  Status swapped = swap();
  if (swapped) {
    if (auto opened = adopt(Store::Open(path, clock_)); opened) {
      swapped = commit ? commit() : Status{};
      if (swapped) return {};
      if (sums_) sums_->stop();
      checkpoints_.reset();
      (void)closeConnection();
    } else {
      swapped = std::unexpected(opened.error());
    }
  }
  undo();
  (void)adopt(Store::Open(path, clock_));
  return swapped;
}

namespace {

// One table's rows in a fixed order (every column, byte order on both engines), hashed as text
// with their NULLs told apart.
std::string tableSum(Connection* db, const std::string& table, const std::string& columns, int64_t& rows) {
  Stmt st(db, "SELECT " + columns + " FROM " + table + " ORDER BY " + columns);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  int n = int(std::count(columns.begin(), columns.end(), ',')) + 1;
  rows = 0;
  while (st.step()) {
    ++rows;
    for (int i = 0; i < n; ++i) {
      std::string cell = st.isNull(i) ? std::string("\x01N") : "\x02" + st.getText(i);
      cell += '\x00';
      EVP_DigestUpdate(md, cell.data(), cell.size());
    }
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md, out, &len);
  EVP_MD_CTX_free(md);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", out[i]);
  return hex;
}

}  // namespace

namespace {

std::string hexOf(const unsigned char* md, unsigned len) {
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

std::string sha256Of(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return hexOf(md, len);
}

// The file an attachment row records under dir, or none: a path that leaves the folder (an
// element "..", a root, a link out of it) is never read. A path written on Windows has
// backslashes, which the archive and the folder on this system hold as "/".
std::optional<std::filesystem::path> recordedFile(const std::filesystem::path& dir, std::string rel) {
  for (char& c : rel)
    if (c == '\\') c = '/';
  if (!backup::safeRelativePath(rel)) return std::nullopt;
  std::filesystem::path file = dir / rel;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) return std::nullopt;
  auto base = std::filesystem::weakly_canonical(dir, ec);
  if (ec) return std::nullopt;
  auto full = std::filesystem::weakly_canonical(file, ec);
  if (ec) return std::nullopt;
  auto inside = full.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return file;
}

// The program's tables that both the file and the server database hold (the summaries, the
// server's own tables and anything another tool added stay out), each after the tables its
// foreign keys point at.
std::vector<std::string> tablesToCopy(Connection& src, Connection* dest) {
  std::map<std::string, std::set<std::string>> parents;
  {
    Stmt t(dest, "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
                 "ORDER BY table_name");
    while (t.step()) {
      std::string name = t.getText(0);
      // The summaries of either engine are built from the rows on each side, never copied.
      if (name != "attachment_file" && !isSummaryTable(name) && src.hasTable(name)) parents[name];
    }
    Stmt fk(dest, "SELECT conrelid::regclass::text, confrelid::regclass::text FROM pg_constraint "
                  "WHERE contype = 'f' AND conrelid <> confrelid");
    while (fk.step()) {
      auto child = parents.find(fk.getText(0));
      if (child != parents.end() && parents.count(fk.getText(1))) child->second.insert(fk.getText(1));
    }
  }
  std::vector<std::string> tables;
  while (tables.size() < parents.size()) {
    size_t before = tables.size();
    for (const auto& [table, of] : parents) {
      if (std::find(tables.begin(), tables.end(), table) != tables.end()) continue;
      if (std::all_of(of.begin(), of.end(), [&](const std::string& p) {
            return std::find(tables.begin(), tables.end(), p) != tables.end();
          }))
        tables.push_back(table);
    }
    if (tables.size() == before) throw DbError("无法排定表的复制顺序（外键成环）");
  }
  return tables;
}

// Every row of the tables from the file into the server's (empty) tables with their ids, the id
// sequences after them; each table compared on both sides. Throws on a difference.
std::vector<TableCopy> copyRows(Connection& src, Connection* dest, const std::vector<std::string>& tables) {
  std::vector<TableCopy> out;
  for (const auto& table : tables) {
    std::vector<std::string> cols;
    Stmt info(dest, "SELECT column_name FROM information_schema.columns WHERE table_schema = current_schema() "
                    "AND table_name = ? ORDER BY ordinal_position");
    info.bindValues(table);
    while (info.step()) cols.push_back(info.getText(0));
    std::string list, marks;
    for (const auto& c : cols) {
      list += (list.empty() ? "" : ", ") + c;
      marks += marks.empty() ? "?" : ", ?";
    }
    Stmt rows(&src, "SELECT " + list + " FROM " + table);
    Stmt ins(dest, "INSERT INTO " + table + "(" + list + ") VALUES(" + marks + ")");
    while (rows.step()) {
      ins.reset();
      for (size_t i = 0; i < cols.size(); ++i)
        ins.bind(int(i + 1), rows.isNull(int(i)) ? SqlValue() : SqlValue(rows.getText(int(i))));
      ins.exec();
    }
    if (std::find(cols.begin(), cols.end(), "id") != cols.end() && table != "schema_version") {
      // Ids are never given twice, deleted ones included: the file's counter goes along.
      int64_t used = queryInt(&src, "SELECT COALESCE(MAX(seq), 0) FROM sqlite_sequence WHERE name = ?", {table});
      int64_t next = queryInt(dest, fmt::format("SELECT GREATEST((SELECT COALESCE(MAX(id), 0) FROM {}), ?) + 1", table),
                              {used});
      Stmt seq(dest, fmt::format("SELECT pg_get_serial_sequence('{}', 'id')", table));
      if (!seq.step() || seq.isNull(0)) throw DbError("找不到 " + table + " 表的编号序列");
      // Not setval, which no rollback takes back: a restore that fails must leave the counters too.
      dest->execScript(fmt::format("ALTER SEQUENCE {} RESTART WITH {}", seq.getText(0), next).c_str());
    }
    TableCopy copy;
    copy.table = table;
    int64_t there = 0;
    copy.sha256 = tableSum(&src, table, list, copy.rows);
    std::string back = tableSum(dest, table, list, there);
    if (there != copy.rows || back != copy.sha256)
      throw DbError(fmt::format("复制后核对不一致：{}（本机 {} 行，服务器 {} 行）", table, copy.rows, there));
    out.push_back(std::move(copy));
  }
  return out;
}

// The bytes of every attachment row's file under dir into the server's attachment_file, one file
// at a time; then the count and each file's SHA-256 as the server computes it are compared with
// the files'. Throws on a difference.
// The bytes of a file read and sent at a time.
constexpr size_t kCopyPiece = 1 << 20;

TableCopy copyAttachmentFiles(Connection& src, Connection* dest, const std::filesystem::path& dir) {
  std::vector<std::pair<int64_t, std::string>> rows;
  {
    Stmt list(&src, "SELECT id, rel_path FROM attachment ORDER BY id");
    while (list.step()) rows.emplace_back(list.getInt(0), list.getText(1));
  }
  TableCopy copy;
  copy.table = "attachment_file";
  std::string local;
  auto* server = dynamic_cast<PgConnection*>(dest);
  if (!server) throw DbError("附件只复制到服务器数据库");
  // The files go in one COPY, each in pieces of a bounded size (hex text, as the server reads a
  // bytea), so that a large file is never held whole on this PC.
  server->copyIn("COPY attachment_file(attachment_id, data) FROM STDIN", [&](const PgConnection::CopyPut& put) {
    std::vector<char> piece(kCopyPiece);
    std::string hex;
    for (const auto& [id, rel] : rows) {
      auto file = recordedFile(dir, rel);
      if (!file) {
        ++copy.missing;
        continue;
      }
      std::ifstream in(*file, std::ios::binary);
      if (!in) throw DbError("读取附件失败：" + file->string(), ErrorKind::Io);
      std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
      EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
      put(fmt::format("{}\t\\\\x", id));
      while (in) {
        in.read(piece.data(), std::streamsize(piece.size()));
        size_t n = size_t(in.gcount());
        if (n == 0) break;
        EVP_DigestUpdate(md.get(), piece.data(), n);
        hex.clear();
        for (size_t i = 0; i < n; ++i) {
          static constexpr char kDigits[] = "0123456789abcdef";
          unsigned char b = static_cast<unsigned char>(piece[i]);
          hex += kDigits[b >> 4];
          hex += kDigits[b & 15];
        }
        put(hex);
      }
      if (in.bad()) throw DbError("读取附件失败：" + file->string(), ErrorKind::Io);
      put("\n");
      unsigned char out[EVP_MAX_MD_SIZE];
      unsigned len = 0;
      EVP_DigestFinal_ex(md.get(), out, &len);
      local += fmt::format("{}:{}\n", id, hexOf(out, len));
      ++copy.rows;
    }
  });
  std::string there;
  int64_t count = 0;
  Stmt back(dest, "SELECT attachment_id, encode(sha256(data), 'hex') FROM attachment_file ORDER BY attachment_id");
  while (back.step()) {
    there += fmt::format("{}:{}\n", back.getInt(0), back.getText(1));
    ++count;
  }
  if (count != copy.rows || there != local)
    throw DbError(fmt::format("复制后核对不一致：附件文件（本机 {} 个，服务器 {} 个）", copy.rows, count));
  copy.sha256 = sha256Of(local);
  return copy;
}

// A copy of a database file readable as the store's connection.
Expected<std::unique_ptr<SqliteConnection>> openFileToCopy(const std::string& path) {
  Conn file;
  if (auto o = openConn(file, path, SQLITE_OPEN_READONLY); !o) return std::unexpected(Error(o.error()));
  auto src = std::make_unique<SqliteConnection>(file.db);
  file.db = nullptr;  // src owns it now
  return src;
}

}  // namespace

Expected<std::vector<TableCopy>> copyFileToServer(const std::string& path, const std::string& conninfo) {
  auto opened = openFileToCopy(path);
  if (!opened) return std::unexpected(opened.error());
  SqliteConnection& src = **opened;
  std::vector<TableCopy> out;
  try {
    auto dest = PgConnection::Connect(conninfo);
    Stmt coll(dest.get(), "SELECT datcollate, datctype FROM pg_database WHERE datname = current_database()");
    if (!coll.step() || coll.getText(0) != "C" || coll.getText(1) != "C")
      return std::unexpected(Error(Store::kServerCollation, ErrorKind::Refused));
    dest->execScript("SELECT pg_advisory_lock(hashtextextended('kestrova-setup', 0))");
    if (queryInt(dest.get(), "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema()") > 0)
      return std::unexpected(Error(kServerNotEmpty, ErrorKind::Refused));
    src.beginRead();
    int level = int(queryInt(&src, "SELECT COALESCE(MAX(version), 0) FROM schema_version"));
    if (level != Store::kSchemaLevel)
      return std::unexpected(Error(fmt::format("本机数据库的结构版本为 {}，请先用本程序打开一次再迁移", level),
                                   ErrorKind::Refused));
    dest->begin();
    dest->execScript(schema::kServerFunctions);
    dest->execScript(schema::kTables);
    for (const schema::Level& l : schema::levels())
      if (*l.script) dest->execScript(l.script);
    dest->execScript(schema::kServerTables);
    auto tables = tablesToCopy(src, dest.get());
    out = copyRows(src, dest.get(), tables);
    out.push_back(copyAttachmentFiles(src, dest.get(), std::filesystem::path(path).parent_path() / "attachments"));
    dest->commit();
    src.rollback();
    // Speed only, after the commit: a refusal of the extension must not take the copy back.
    try {
      schema::createServerIndexes(dest.get());
    } catch (const DbError&) {
    }
    // The planner's statistics and the visibility of the copied rows first (the summaries' fill
    // walks the indexes), then the summaries filled in one pass, rather than by the first start.
    try {
      std::string list;
      for (const auto& table : tables) list += (list.empty() ? "" : ", ") + table;
      dest->execScript(("VACUUM (ANALYZE) " + list).c_str());
    } catch (const DbError&) {
    }
    // The keys first: the summary rows then take their prefixes in the one pass.
    try {
      serverKeywords::prepare(dest.get());
    } catch (const DbError&) {
    }
    try {
      serverSummaries::prepare(dest.get());
    } catch (const DbError&) {
    }
  } catch (const DbError& e) {
    return std::unexpected(Error(e).prefixed("迁移到服务器失败："));
  }
  return out;
}

Expected<std::vector<TableCopy>> Store::RestoreServerFrom(const std::string& path, const std::string& attachmentsDir,
                                                          const std::function<Status()>& beforeExchange) {
  if (engine() == Engine::Sqlite) return std::unexpected(Error("数据库不在服务器上", ErrorKind::Refused));
  auto opened = openFileToCopy(path);
  if (!opened) return std::unexpected(opened.error());
  SqliteConnection& src = **opened;
  std::vector<TableCopy> out;
  try {
    // A connection of its own: this PC's is frozen meanwhile.
    auto dest = PgConnection::Connect(conninfo_);
    src.beginRead();
    int level = int(queryInt(&src, "SELECT COALESCE(MAX(version), 0) FROM schema_version"));
    if (level != kSchemaLevel)
      return std::unexpected(Error(fmt::format("备份数据库的结构版本为 {}，须为 {}", level, kSchemaLevel), ErrorKind::Refused));
    dest->begin();
    dest->execScript("SET LOCAL lock_timeout = '60s'");
    auto tables = tablesToCopy(src, dest.get());
    std::string all = "attachment_file";
    for (const auto& t : tables) all += ", " + t;
    // From here every other PC's write waits (or gives up) while reads go on: nothing written
    // after the copy below is taken can be lost with the old data.
    dest->execScript(("LOCK TABLE " + all + " IN EXCLUSIVE MODE").c_str());
    if (beforeExchange) {
      if (auto done = beforeExchange(); !done) return std::unexpected(done.error());
    }
    // The whole old state goes inside the transaction; readers of other PCs wait for the commit.
    dest->execScript(("TRUNCATE " + all + " CASCADE").c_str());
    // The summaries go with the old rows and are filled once from the new ones, not row by row.
    serverSummaries::drop(dest.get());
    out = copyRows(src, dest.get(), tables);
    out.push_back(copyAttachmentFiles(src, dest.get(), attachmentsDir));
    serverSummaries::rebuild(dest.get());
    serverKeywords::rekey(dest.get());
    dest->commit();
    src.rollback();
  } catch (const DbError& e) {
    return std::unexpected(Error(e));
  }
  return out;
}

}  // namespace kestrova
