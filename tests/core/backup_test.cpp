// Backup and restore through the real headless host: what comes back, what is refused, what a
// kill leaves, who may, the rotation, and a damaged file noticed after start-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <tuple>
#include <thread>

#include <fmt/format.h>

#include "backup/backup.h"
#include "fixtures.h"
#include "host.h"
#include "store/sqlite.h"

using namespace kestrova;
using namespace kestrova::test;
namespace fs = std::filesystem;

namespace {

// Builds a small data folder through calls to a host process, backs it up, alters or damages
// something, restores, and compares table dumps and attachment checksums from before and after.
// The helpers open the same store beside the running host, so they choose between SQLite and the
// server store by serverStore(). Showroom::build() has to come first because it creates the
// administrator whom start() signs in; start() then waits until the start-up check has settled. A
// successful restore ends the session, so a test signs in again before its next administrator
// call.
constexpr const char* kAdminOnlyText = "无权限执行该操作，仅管理员可操作";

// The store a path names: a showroom's own database (".../Kestrova/kestrova.db") is the server
// database of that data folder on the server store; any other path is an SQLite file.
std::unique_ptr<Connection> connect(const fs::path& db) {
  // Both names have to match, the file and its folder. A database unpacked from an archive into
  // another folder is therefore opened as an SQLite file even when the tests run on the server
  // store.
  if (serverStore() && db.filename() == "kestrova.db" && db.parent_path().filename() == "Kestrova")
    return openStoreOf(db.parent_path().parent_path());
  sqlite3* c = nullptr;
  // With the create flag a missing file becomes an empty database. The "foreign" archive below
  // depends on this: it deletes the unpacked database and lets the next connect() start a new one.
  sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // A host is often running on the same file, so a statement that meets its lock retries for up to
  // 5 seconds instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(c, 5000);
  return std::make_unique<SqliteConnection>(c);
}

// Names come back in column order, matching the order of SELECT *. A table that does not exist
// gives no rows and so an empty list, which dumpTables uses as its existence test.
std::vector<std::string> columnsOf(Connection* c, const std::string& table) {
  std::vector<std::string> out;
  Stmt st(c, c->engine() == Engine::Sqlite
                 ? "SELECT name FROM pragma_table_info(?) ORDER BY cid"
                 : "SELECT column_name FROM information_schema.columns WHERE table_schema = current_schema() "
                   "AND table_name = ? ORDER BY ordinal_position");
  st.bindValues(table);
  while (st.step()) out.push_back(st.getText(0));
  return out;
}

// Every row of every table but the log, which the restore itself writes to.
std::string dumpTables(const fs::path& db) {
  auto c = connect(db);
  std::string out;
  // The comparison covers just the tables named here. A table added to the schema has to be added
  // to this list before the restore tests notice a difference in it.
  for (const char* table : {"sys_user", "customer", "follow", "test_drive", "sale_order", "loss", "dict", "attachment",
                            "schema_version"}) {
    auto cols = columnsOf(c.get(), table);
    // A missing table leaves a marker in the text, so a dump without the table differs from one
    // where the table is merely empty, and the SELECT below is not run against nothing.
    if (cols.empty()) {
      out += std::string("! no table ") + table;
      continue;
    }
    out += std::string("# ") + table + "\n";
    // Sorting by the first column makes two dumps of the same rows equal as text, whatever order
    // the store would hand the rows out in after deletes and reinserts.
    Stmt st(c.get(), std::string("SELECT * FROM ") + table + " ORDER BY 1");
    while (st.step()) {
      for (size_t i = 0; i < cols.size(); ++i) out += (st.isNull(int(i)) ? "NULL" : st.getText(int(i))) + "|";
      out += "\n";
    }
  }
  return out;
}

void execSql(const fs::path& db, const std::string& sql) {
  // A failing script is recorded as a test failure but does not end the test, so the caller runs
  // on. The connection is a temporary that is gone after this statement, leaving the database free
  // for the next helper or for Pack.
  try {
    connect(db)->execScript(sql.c_str());
  } catch (const DbError& e) {
    ADD_FAILURE() << e.what();
  }
}

int64_t queryCount(const fs::path& db, const std::string& sql) {
  try {
    return queryInt(connect(db).get(), sql);
  } catch (const DbError&) {
    // No count is ever -1, so a query that fails shows up as a mismatch in the caller's comparison
    // instead of as an exception.
    return -1;
  }
}

// The one text a query answers, or "".
std::string queryText(const fs::path& db, const std::string& sql) {
  auto c = connect(db);
  Stmt st(c.get(), sql);
  return st.step() ? st.getText(0) : std::string();
}

// Relative path -> SHA-256 of every file under the folder.
std::map<std::string, std::string> fileSums(const fs::path& dir) {
  std::map<std::string, std::string> sums;
  std::error_code ec;
  // A folder that does not exist sets ec and gives an empty map. The iterator does not descend
  // into linked folders by default, so files behind a folder link do not appear.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) sums[fs::relative(it->path(), dir).string()] = *backup::sha256File(it->path().string());
  }
  return sums;
}

// Relative path -> SHA-256 of every stored attachment file: the files under the attachments folder,
// or the bytes in the server database.
std::map<std::string, std::string> storedFiles(const fs::path& attachments) {
  if (!serverStore()) return fileSums(attachments);
  std::map<std::string, std::string> sums;
  auto c = connect(attachments.parent_path() / "kestrova.db");
  // The inner join leaves out attachment rows that have no bytes, which wholeState then reports as
  // missing. The digest is hex text so that the map can be compared with fileSums() of a PC's
  // folder, as the summaries test does.
  Stmt st(c.get(), "SELECT a.rel_path, encode(sha256(f.data), 'hex') FROM attachment a "
                   "JOIN attachment_file f ON f.attachment_id = a.id");
  while (st.step()) sums[st.getText(0)] = st.getText(1);
  return sums;
}

// An attachment row and its bytes put straight into the store, as an older build or another PC left them.
void storeFile(const fs::path& attachments, const std::string& rel, const std::string& bytes) {
  // Writing past the host avoids UploadAttachment and its size limit, so a test can plant 16 MB
  // files. The row always belongs to customer 1, the first one build() saves.
  auto c = connect(attachments.parent_path() / "kestrova.db");
  Stmt(c.get(), "INSERT INTO attachment(customer_id, file_name, rel_path, size, created_at) VALUES(1, 'big.bin', ?, ?, "
                "'2026-03-07 10:00')")
      .bindValues(rel, int64_t(bytes.size()))
      .exec();
  if (serverStore()) {
    // The highest id is the row just inserted as long as nothing else adds attachments in between,
    // so call this while no host is working on the store.
    int64_t id = queryInt(c.get(), "SELECT MAX(id) FROM attachment");
    Stmt(c.get(), "INSERT INTO attachment_file(attachment_id, data) VALUES(?, ?)").bindValues(id, Blob{bytes}).exec();
  } else {
    // The stream creates the file but not its folder. A path such as "1/big0.bin" works because
    // the uploads in build() have already made folder "1".
    std::ofstream(attachments / rel, std::ios::binary) << bytes;
  }
}

std::vector<std::string> backupNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // Everything in the folder is listed, including half-written archives and strangers' files,
  // because the tests look for those too. A missing folder gives an empty list.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it)
    names.push_back(it->path().filename().string());
  // Directory order is unspecified; sorting lets two listings be compared directly.
  std::sort(names.begin(), names.end());
  return names;
}

void dropTriggers(const fs::path& db) {
  std::string script;
  {
    // The names are gathered first and the inner scope closes this connection before execSql opens
    // its own, so no open read of the schema stands in the way of the DROP statements.
    auto c = connect(db);
    Stmt st(c.get(), "SELECT name FROM sqlite_master WHERE type='trigger'");
    while (st.step()) script += "DROP TRIGGER \"" + st.getText(0) + "\";";
  }
  execSql(db, script);
}

// Checks that the call was answered with a result, not that the operation succeeded: the result's
// own "ok" field is still for the caller to test. An answer without a result is a recorded failure
// and becomes an empty object.
Json ok(const Json& answer) {
  EXPECT_TRUE(answer.contains("result")) << answer.dump();
  return answer.value("result", Json::object());
}

// Each 3 bytes become 4 characters of 6 bits. "con" is 0x63 0x6F 0x6E, which splits into 24, 54,
// 61, 46 and gives "Y29u". The casts to uint8_t matter for bytes above 0x7F, such as the 0x89 of
// the PNG header, which would otherwise be sign-extended where char is signed.
std::string base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size, because size - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += abc[(n >> k) & 63];
  }
  // One byte left over gives two characters and "==", two bytes give three characters and "=". The
  // 10-byte PNG ends the first way, the 14-byte "%PDF-1.4 quote" the second.
  if (i + 1 == bytes.size()) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += abc[(n >> 6) & 63];
    out += "=";
  }
  return out;
}

// The id 0 asks for a new customer, and the id given to it comes back in the answer. The phone is
// what the tests later use to recognise a saved customer.
Json customer(const std::string& name, const std::string& phone) {
  return {{"id", 0},        {"name", name},     {"phone", phone},    {"gender", "男"}, {"model", "汉 DM-i"},
          {"source", "到店"}, {"status", "新线索"}, {"ownerId", 0},       {"remark", ""}};
}

// A data folder with an administrator, a consultant, customers, a follow-up and attachments.
struct Showroom {
  // Declared first because the paths below are initialised from it, and members are initialised in
  // order of declaration. A Host declared after its Showroom in a test is destroyed before this
  // folder object.
  TempDir dir;
  // Used by build() alone. A test that opens its own host has to pass the options again, as the
  // summaries test does with pc.options.
  HostOptions options = {};
  fs::path data = dir.path() / "Kestrova";
  fs::path db = data / "kestrova.db";
  fs::path backups = data / "backups";
  fs::path attachments = data / "attachments";

  void signInAdmin(Host& h) {
    // In a helper a failed ASSERT returns from the helper only; the test that called it continues,
    // so its later checks may fail as a consequence.
    ASSERT_TRUE(ok(h.call("Login", {"admin", "secret1"})).value("ok", false)) << "admin sign-in";
  }
  // Signs the administrator in once the start-up's check and automatic backup are done.
  Json start(Host& h);
  // Returns void because the ASSERT macros need that. It leaves two customers, one follow-up, no
  // orders and two attachments, both of the first customer; the counts and ids written into the
  // tests depend on exactly this.
  void build() {
    Host h(dir.path(), options);
    ASSERT_TRUE(ok(h.call("CreateFirstAdmin", {"admin", "管理员", "secret1"}))["ok"].get<bool>());
    signInAdmin(h);
    ASSERT_TRUE(ok(h.call("CreateUser", {"sales1", "李销售", "secret1", "sales"}))["ok"].get<bool>());
    auto c1 = ok(h.call("SaveCustomer", {customer("王先生", "13800000001")}));
    ASSERT_TRUE(c1["ok"].get<bool>()) << c1.dump();
    ok(h.call("SaveCustomer", {customer("赵女士", "13800000002")}));
    ok(h.call("AddFollow", {{{"customerId", c1["id"]},
                             {"followAt", "2026-03-07 10:00"},
                             {"way", "电话"},
                             {"content", "客户对汉 DM-i 很感兴趣，约周末到店"},
                             {"nextAt", "2026-03-09"}}}));
    // One file goes up as a data URL and the next as bare base64, so both spellings of an upload
    // are covered by whatever is backed up afterwards.
    auto up = ok(h.call("UploadAttachment", {c1["id"], "报价单.pdf", "data:application/pdf;base64," + base64("%PDF-1.4 quote")}));
    ASSERT_TRUE(up["ok"].get<bool>()) << up.dump();
    // The explicit length of 10 keeps the two zero bytes at the end, where a plain C string would
    // stop.
    ok(h.call("UploadAttachment", {c1["id"], "行驶证.png", base64(std::string("\x89PNG\r\n\x1a\n\0\0", 10))}));
    EXPECT_EQ(h.finish(), 0);
  }
};

// The archive again with its database changed and fresh checksums; answers the new archive.
std::string repackDatabase(const std::string& archive, const fs::path& base,
                           const std::function<void(const fs::path&)>& change) {
  // Everything is derived from base: ".../flipped" is unpacked to ".../flipped-work" and packed
  // into ".../flipped.zip". If unpacking fails the failure is recorded and an empty path is
  // returned.
  auto un = backup::Unpack(archive, base.string() + "-work", "kestrova");
  EXPECT_TRUE(un);
  if (!un) return {};
  change(un->database);
  backup::PackInput in;
  in.database = un->database;
  in.attachmentsDir = un->attachmentsDir;
  // The manifest names an attachment "attachments/1/x.pdf", while PackInput gets the folder
  // separately and the bare "1/x.pdf", so the prefix is cut off here.
  for (const auto& m : un->manifest.members)
    if (m.name.starts_with("attachments/")) in.attachments.push_back(m.name.substr(std::strlen("attachments/")));
  in.dest = base.string() + ".zip";
  in.product = "kestrova";
  // The manifest states level 2 whatever the change did to the database. An archive whose
  // schema_version was raised can therefore be recognised by its rows but not by its manifest.
  in.schemaLevel = 2;
  EXPECT_TRUE(backup::Pack(in));
  return in.dest;
}

Json restoreFile(Host& h, const std::string& path) {
  // The third field of a HostCall answers a save dialog and the fourth an open dialog, so the path
  // goes into the fourth and the third stays empty.
  auto answers = h.round({HostCall{"RestoreFromFile", Json::array(), "", path}});
  // No answer at all, as when the host has ended, becomes an error object. The caller's check then
  // fails with a message instead of reading the first element of an empty map.
  return answers.empty() ? Json{{"error", "no answer"}} : answers.begin()->second;
}

// The answer of ListBackups once the start-up check has finished.
Json settledOverview(Host& h) {
  Json o;
  // Waits at most about 10 seconds, 400 rounds of 25 ms. After that the last answer is returned
  // still saying "checking", and the caller's expectations fail on it.
  for (int i = 0; i < 400; ++i) {
    o = ok(h.call("ListBackups"));
    if (o["health"]["state"] != "checking") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return o;
}

Json Showroom::start(Host& h) {
  // Signing in has to come first, since ListBackups answers administrators only.
  signInAdmin(h);
  return settledOverview(h);
}

}  // namespace

TEST(Backup, RestoreGivesBackExactlyTheBackedUpRowsAndFiles) {
  Showroom s;
  s.build();
  Host h(s.dir.path());
  ASSERT_EQ(s.start(h)["list"].size(), 1u) << "the start-up's automatic backup";
  auto made = ok(h.call("BackupNow"));
  ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
  std::string archive = made["path"];
  EXPECT_TRUE(fs::path(archive).filename().string().starts_with("Kestrova 数据备份 "));
  EXPECT_EQ(fs::path(archive).parent_path(), s.backups);
  // The snapshot is taken after the first archive and before the second. No call in between
  // changes a dumped table, so it describes the content of both.
  std::string rows = dumpTables(s.db);
  auto files = storedFiles(s.attachments);
  ASSERT_EQ(files.size(), 2u);

  // A copy to a chosen place through the save dialog, too.
  fs::path chosen = s.dir.path() / "U盘" / "备份";
  // Only the parent folder is made. The chosen name itself has no extension and must not exist as
  // a folder; the answer shows ".zip" added to it.
  fs::create_directories(chosen.parent_path());
  auto to = ok(h.call("BackupTo", Json::array(), chosen.string()));
  ASSERT_TRUE(to["ok"].get<bool>()) << to.dump();
  EXPECT_EQ(to["path"], chosen.string() + ".zip");
  // A dialog call without a path stands for a dialog that was closed, which is reported as
  // cancelled and not as an error.
  EXPECT_EQ(ok(h.call("BackupTo"))["message"], "已取消备份");
  EXPECT_EQ(ok(h.call("BackupTo", Json::array(), chosen.parent_path().string()))["message"],
            "备份失败：所选路径是文件夹，请填写文件名");

  // Changes after the backup: a new customer, one attachment gone, another added.
  ok(h.call("SaveCustomer", {customer("钱先生", "13800000003")}));
  ok(h.call("DeleteAttachment", {1}));
  ok(h.call("UploadAttachment", {2, "合同.docx", base64("contract")}));
  // Makes sure the edits really changed something; otherwise the equality after the restore would
  // hold even if the restore did nothing.
  ASSERT_NE(dumpTables(s.db), rows);

  EXPECT_EQ(ok(h.call("RestoreFromFile"))["message"], "已取消恢复");
  EXPECT_EQ(ok(h.call("RestoreFromFile"))["kind"], "cancelled");
  auto restored = ok(restoreFile(h, chosen.string() + ".zip"));
  ASSERT_TRUE(restored["ok"].get<bool>()) << restored.dump();
  EXPECT_EQ(restored["message"], "数据已恢复，请重新登录");
  // The restore replaced the user table as well, so the session of the administrator who started
  // it is over.
  EXPECT_TRUE(ok(h.call("CurrentUser")).is_null());
  EXPECT_EQ(dumpTables(s.db), rows);
  EXPECT_EQ(storedFiles(s.attachments), files);

  // The replaced state was kept as a backup of its own, and the restore is in the log.
  s.signInAdmin(h);
  auto list = ok(h.call("ListBackups"))["list"];
  // The automatic backup, the one from BackupNow and the copy the restore made of the replaced
  // data. The archive saved through the dialog lies outside the backups folder and is not counted.
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(queryCount(s.db, "SELECT COUNT(*) FROM op_log WHERE action='恢复数据' AND result LIKE '成功：客户 2 位%'"), 1);
  // The chosen copy was taken after the first "立即备份" was logged and before its own row.
  EXPECT_EQ(queryCount(s.db, "SELECT COUNT(*) FROM op_log WHERE action='备份数据' AND result LIKE '成功：%'"), 1);
  // The restored data is live: the service reads and writes it.
  EXPECT_TRUE(ok(h.call("SaveCustomer", {customer("孙先生", "13800000004")}))["ok"].get<bool>());
  EXPECT_EQ(h.finish(), 0);
  // The two restored customers and the one saved afterwards. The customer added between backup and
  // restore is gone from the live data.
  EXPECT_EQ(queryCount(s.db, "SELECT COUNT(*) FROM customer"), 3);
}

TEST(Backup, BrokenForeignOrNewerBackupsAreRefusedAndChangeNothing) {
  Showroom s;
  s.build();
  Host h(s.dir.path());
  s.start(h);
  std::string good = ok(h.call("BackupNow"))["path"];

  // Archives made from the good one: its database unpacked, changed and packed again with
  // fresh checksums, so that only the database checks can catch them.
  auto repack = [&](const std::string& name, const std::function<void(const fs::path&)>& change) {
    return repackDatabase(good, s.dir.path() / name, change);
  };
  std::string flipped = repack("flipped", [](const fs::path& db) {
    // The page header of the customer table's root: a b-tree page no longer.
    int64_t root = queryCount(db, "SELECT rootpage FROM sqlite_master WHERE name='customer'");
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1, so with 4096-byte pages root page 5 starts at byte 16384. The
    // first byte of a b-tree page is its type, one of 2, 5, 10 or 13, and 0x7F is none of them.
    f.seekp((root - 1) * 4096);
    f.put(char(0x7F));
  });
  std::string newer = repack("newer", [](const fs::path& db) {
    execSql(db, "INSERT INTO schema_version(version, applied_at) VALUES(" + std::to_string(Store::kSchemaLevel + 1) +
                    ", '2027-01-01 00:00:00')");
  });
  // What another tool may have put into a copy: code that would run on the restore's own writes,
  // and tables that lack what the program reads.
  std::string wipe = repack("wipe", [](const fs::path& db) {
    execSql(db, "CREATE TRIGGER wipe AFTER INSERT ON op_log BEGIN DELETE FROM follow; DELETE FROM attachment; "
                "DELETE FROM customer; END");
  });
  std::string promote = repack("promote", [](const fs::path& db) {
    execSql(db, "CREATE TRIGGER promote AFTER INSERT ON op_log BEGIN UPDATE sys_user SET role='admin'; END;"
                "CREATE VIEW everyone AS SELECT username, password_hash FROM sys_user");
  });
  std::string narrow = repack("narrow", [](const fs::path& db) {
    // The program's own triggers go first, so that none is left referring to columns that the
    // rebuilt customer table no longer has.
    dropTriggers(db);
    execSql(db, "CREATE TABLE c2(id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL UNIQUE, name TEXT NOT NULL);"
                "INSERT INTO c2 SELECT id, code, name FROM customer; DROP TABLE customer;"
                "ALTER TABLE c2 RENAME TO customer");
  });
  std::string dictView = repack("dictview", [](const fs::path& db) {
    // The view offers named columns and no rows, so it can be read like an empty table; it has to
    // be refused for being a view.
    execSql(db, "DROP TABLE dict; CREATE VIEW dict AS SELECT 1 AS id, '' AS dtype, '' AS dvalue, 0 AS sort_no, "
                "1 AS enabled, '' AS created_at WHERE 0");
  });
  std::string foreignDb = repack("foreign", [](const fs::path& db) {
    // After the removal execSql creates a new database under the same name, which holds one
    // unrelated table and nothing of the program's.
    fs::remove(db);
    execSql(db, "CREATE TABLE notes(x TEXT); INSERT INTO notes VALUES('hello')");
  });
  fs::path truncated = s.dir.path() / "truncated.zip";
  fs::copy_file(good, truncated);
  // A zip keeps its directory at the end, so cutting off the second half loses the list of members
  // along with part of the data.
  fs::resize_file(truncated, fs::file_size(truncated) / 2);
  fs::path rawFlip = s.dir.path() / "rawflip.zip";
  {
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // A run of bytes: one flipped bit may fall where deflate never looks and leave the data whole.
    for (size_t i = 0; i < 64; ++i) bytes[bytes.size() / 3 + i] ^= 0xFF;
    std::ofstream(rawFlip, std::ios::binary) << bytes;
  }
  fs::path text = s.dir.path() / "readme.zip";
  std::ofstream(text) << "not a backup at all";

  std::string rows = dumpTables(s.db);
  auto files = storedFiles(s.attachments);
  // A successful restore first adds a copy of the current data to this folder. The unchanged
  // listing shows that a refused archive is turned away without leaving such a copy.
  auto before = backupNames(s.backups);
  struct Case {
    std::string label, path, message;
  };
  // The messages are compared as beginnings, because several of them go on with a detail such as
  // the library's own error text.
  for (const auto& c : std::vector<Case>{
           {"a truncated archive", truncated.string(), "备份文件已损坏或不完整："},
           {"a damaged stretch of the archive", rawFlip.string(), "备份文件已损坏或不完整："},
           {"a flipped byte in the database", flipped, "备份中的数据库未通过完整性检查："},
           {"a newer schema level", newer,
            fmt::format("该备份来自更新版本的软件（数据结构版本 {}），本软件只支持到版本 {}，请先升级软件",
                        Store::kSchemaLevel + 1, Store::kSchemaLevel)},
           {"another program's database", foreignDb, "所选文件不是本软件的数据备份"},
           {"a trigger that empties the customers", wipe, "备份中的数据库含有本软件之外的触发器 wipe，不能恢复"},
           {"a trigger that makes everyone an administrator, and a view", promote,
            "备份中的数据库含有本软件之外的触发器 promote、视图 everyone，不能恢复"},
           {"a customer table without most of its columns", narrow,
            "备份中的数据库结构与本软件不符：customer 表缺少列 phone、gender、model"},
           {"a dictionary that is a view", dictView, "备份中的数据库含有本软件之外的视图 dict，不能恢复"},
           {"a file that is no backup", text.string(), "所选文件不是本软件的数据备份"},
           {"a file that is not there", (s.dir.path() / "gone.zip").string(), "读取备份失败："},
       }) {
    SCOPED_TRACE(c.label);
    auto r = ok(restoreFile(h, c.path));
    EXPECT_FALSE(r["ok"].get<bool>());
    EXPECT_TRUE(r["message"].get<std::string>().starts_with(c.message)) << r["message"];
    EXPECT_EQ(dumpTables(s.db), rows);
    EXPECT_EQ(storedFiles(s.attachments), files);
    EXPECT_EQ(backupNames(s.backups), before);
    // Unlike a completed restore, a refusal leaves the administrator signed in.
    EXPECT_FALSE(ok(h.call("CurrentUser")).is_null());
  }
  // Seen from the backups folder this name points at the place of the live database. The answer is
  // that no such backup exists, so a path leading out of the folder is not followed.
  EXPECT_EQ(ok(h.call("RestoreBackup", {"../kestrova.db"}))["message"], "备份文件不存在，可能已被删除");
  EXPECT_EQ(h.finish(), 0);
}

TEST(Backup, AKillDuringABackupLeavesNoFileUnderTheFinalNameAndTheEarlierOnesIntact) {
  Showroom s;
  s.build();
  std::string earlier;
  {
    Host h(s.dir.path());
    auto o = s.start(h);
    ASSERT_EQ(o["list"].size(), 1u);
    earlier = (s.backups / o["list"][0]["name"].get<std::string>()).string();
  }
  std::string earlierSum = *backup::sha256File(earlier);
  // Enough attachment bytes that packing takes a while.
  std::mt19937_64 rng(7);
  // Four files of 16 MiB make 64 MiB. Random content hardly compresses, so the packer has to write
  // nearly all of it, and the fixed seed repeats the same bytes on every run.
  for (int i = 0; i < 4; ++i) {
    std::string bytes(16 << 20, '\0');
    for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
      uint64_t v = rng();
      std::memcpy(bytes.data() + k, &v, 8);
    }
    storeFile(s.attachments, "1/big" + std::to_string(i) + ".bin", bytes);
  }

  {
    Host h(s.dir.path());
    s.start(h);
    // Sent without waiting for its answer; the kill comes as soon as the archive is being written.
    h.send({{"BackupNow"}});
    bool seen = false;
    // Looks every half millisecond for a name containing ".zip.part", for 10 seconds or a little
    // more. The short interval is needed to catch the archive while it is still growing.
    for (int i = 0; i < 20000 && !seen; ++i) {
      for (const auto& n : backupNames(s.backups)) seen |= n.find(".zip.part") != std::string::npos;
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // If the backup finished before it was noticed, the kill would prove nothing, so the test
    // stops here instead of passing.
    ASSERT_TRUE(seen) << "the archive was never seen half written";
    h.kill9();
  }
  // A leftover part file is allowed at this point. What must not exist is a second name ending in
  // ".zip", since that would be taken for a complete backup.
  for (const auto& n : backupNames(s.backups)) {
    if (n.ends_with(".zip")) {
      EXPECT_EQ(s.backups / n, fs::path(earlier)) << "a backup under its final name: " << n;
    }
  }
  EXPECT_EQ(*backup::sha256File(earlier), earlierSum);

  // The next start clears what the kill left behind.
  Host h(s.dir.path());
  s.start(h);
  // Exactly one name: the part file has been removed, and no new automatic backup was made because
  // the earlier one is less than a day old.
  EXPECT_EQ(backupNames(s.backups), std::vector<std::string>{fs::path(earlier).filename().string()});
  auto check = ok(restoreFile(h, earlier));
  EXPECT_TRUE(check["ok"].get<bool>()) << check.dump();
}

TEST(Backup, AConsultantIsRefusedEveryBackupMethod) {
  Showroom s;
  s.build();
  Host h(s.dir.path());
  auto before = s.start(h)["list"];
  ok(h.call("Logout"));
  ASSERT_TRUE(ok(h.call("Login", {"sales1", "secret1"}))["ok"].get<bool>());
  fs::path target = s.dir.path() / "mine.zip";
  // Neither the file for RestoreFromFile nor the name for RestoreBackup exists, yet the expected
  // answer is the missing permission, so that check has to come before any look at the file.
  auto answers = h.round({{"BackupNow"},
                          {"BackupTo", Json::array(), target.string()},
                          {"RestoreFromFile", Json::array(), "", target.string()},
                          {"RestoreBackup", {"Kestrova 数据备份 20260101_000000.zip"}}});
  ASSERT_EQ(answers.size(), 4u);
  for (const auto& [id, a] : answers) EXPECT_EQ(a["result"]["message"], kAdminOnlyText) << id;
  // The four methods above report the refusal in the message of their result; ListBackups, whose
  // result is the list itself, reports it as a call error.
  EXPECT_EQ(h.call("ListBackups")["error"], kAdminOnlyText);
  EXPECT_FALSE(fs::exists(target));
  s.signInAdmin(h);
  EXPECT_EQ(ok(h.call("ListBackups"))["list"], before);
}

TEST(Backup, StartUpKeepsTheNewestSevenAndTakesOneOnlyWhenTheNewestIsADayOld) {
  Showroom s;
  s.build();
  fs::create_directories(s.backups);
  // Seven names dated 1 to 7 January 2026 with content that is no archive. Age and order are taken
  // from the name, so these count as backups in the rotation although none could be restored.
  for (int day = 1; day <= 7; ++day) {
    std::ofstream(s.backups / fmt::format("Kestrova 数据备份 202601{:02d}_090000.zip", day)) << "old";
  }
  std::ofstream(s.backups / "我的笔记.zip") << "not ours";
  {
    Host h(s.dir.path());
    auto o = s.start(h);
    EXPECT_EQ(o["health"]["state"], "ok");
    ASSERT_EQ(o["list"].size(), 7u) << o.dump();
    // The new one is first, the oldest is gone, the rest are kept; other files are left alone.
    EXPECT_GT(o["list"][0]["name"].get<std::string>(), "Kestrova 数据备份 20260107_090000.zip");
    // Seven old ones and a new one make eight, so the oldest, of 1 January, is dropped. The list
    // runs from newest to oldest, which puts 2 January last.
    EXPECT_EQ(o["list"][6]["name"], "Kestrova 数据备份 20260102_090000.zip");
    EXPECT_EQ(o["list"][1]["createdAt"], "2026-01-07 09:00:00");
    EXPECT_TRUE(fs::exists(s.backups / "我的笔记.zip"));
  }
  {
    Host h(s.dir.path());
    // The size alone would not show whether another backup was taken, since the rotation would
    // bring the list back to seven. The single log row checked below settles that.
    EXPECT_EQ(s.start(h)["list"].size(), 7u);
  }
  EXPECT_EQ(queryCount(s.db, "SELECT COUNT(*) FROM op_log WHERE action='自动备份' AND user_name='系统' AND "
                             "result LIKE '成功：客户 2 位，跟进 1 条，订单 0 个，附件 2 个'"),
            1);
}

TEST(Backup, ADamagedDatabaseIsReportedAfterStartUpWithTheNewestBackupThatPasses) {
  SQLITE_STORE_ONLY();  // the file, its lock, its folder or its exchange
  Showroom s;
  s.build();
  std::string good;
  {
    Host h(s.dir.path());
    good = s.start(h)["list"][0]["name"];
  }
  // A newer backup that fails the check itself: it must not be the one offered.
  fs::copy_file(s.backups / good, s.backups / "Kestrova 数据备份 20991231_000000.zip");
  fs::resize_file(s.backups / "Kestrova 数据备份 20991231_000000.zip", 100);
  // Flipped bytes in the page header of an index the start-up does not read.
  int64_t root = queryCount(s.db, "SELECT rootpage FROM sqlite_master WHERE name='idx_customer_phone'");
  {
    std::fstream f(s.db, std::ios::in | std::ios::out | std::ios::binary);
    // The host has ended, so the file can be patched directly; the offset is again page number
    // minus one, times 4096.
    f.seekp((root - 1) * 4096);
    f.put(char(0x7F));
  }
  Host h(s.dir.path());
  auto o = s.start(h);
  EXPECT_EQ(o["health"]["state"], "damaged");
  EXPECT_TRUE(o["health"]["message"].get<std::string>().starts_with("数据库文件检查未通过")) << o.dump();
  // The archive dated 2099 is newer by name but was cut to 100 bytes, so the suggestion has to
  // skip it and fall back to the one that passes.
  EXPECT_EQ(o["health"]["suggested"], good);
  EXPECT_EQ(o["list"].size(), 2u) << "no automatic backup of a damaged file";

  auto r = ok(h.call("RestoreBackup", {good}));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  s.signInAdmin(h);
  EXPECT_EQ(ok(h.call("ListBackups"))["health"]["state"], "ok");
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(queryCount(s.db, "SELECT COUNT(*) FROM customer"), 2);
  // A fresh process judges the file anew, so "ok" here shows that the restored file itself is
  // sound and not just the state the earlier host remembered.
  Host again(s.dir.path());
  EXPECT_EQ(s.start(again)["health"]["state"], "ok");
}

namespace {

// The customers' phones of a database.
std::set<std::string> phonesOf(const fs::path& db) {
  std::set<std::string> out;
  auto c = connect(db);
  Stmt st(c.get(), "SELECT phone FROM customer");
  while (st.step()) out.insert(st.getText(0));
  return out;
}

// The same seed gives the same bytes, and a different seed for each file keeps them distinct. Such
// content hardly compresses, so the size asked for is also about the size in the archive.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& ch : out) ch = char(rng());
  return out;
}

// What a whole data folder holds: its customers, and each attachment row with its file's checksum
// ("missing" when the file is not there).
std::string wholeState(const fs::path& data) {
  std::string out;
  auto c = connect(data / "kestrova.db");
  Stmt customers(c.get(), "SELECT code || ' ' || phone FROM customer ORDER BY id");
  while (customers.step()) out += customers.getText(0) + "\n";
  auto files = storedFiles(data / "attachments");
  Stmt rows(c.get(), "SELECT rel_path FROM attachment ORDER BY id");
  while (rows.step()) {
    std::string rel = rows.getText(0);
    // Rows and files are joined in one text, so a state with the rows of one moment and the files
    // of another matches neither of the whole states it is compared with.
    out += rel + " " + (files.contains(rel) ? files[rel] : "missing") + "\n";
  }
  return out;
}

}  // namespace

TEST(Restore, EverySaveAnsweredDuringARestoreIsInTheRestoredDataOrInTheBackupTakenJustBefore) {
  Showroom s;
  s.build();
  Host h(s.dir.path());
  s.start(h);
  // Large attachments make the copy taken before the exchange last long enough to be written into.
  for (unsigned i = 0; i < 3; ++i) {
    // 9 MiB each stays below the 10 MB limit for one attachment, and the three together give about
    // 27 MiB to copy.
    ASSERT_TRUE(ok(h.call("UploadAttachment", {1, fmt::format("照片{}.jpg", i), base64(randomBytes(9 << 20, i))}))["ok"]
                    .get<bool>());
  }
  std::string archive = fs::path(ok(h.call("BackupNow"))["path"].get<std::string>()).filename().string();

  std::vector<HostCall> calls;
  for (int i = 0; i < 360; ++i) {
    // The restore sits among the saves: 40 are sent before it and 320 after it, 361 calls in all.
    // Save number 40 has the phone 13900000040, so each one can be traced.
    if (i == 40) calls.push_back({"RestoreBackup", {archive}});
    calls.push_back({"SaveCustomer", {customer("并发客户", fmt::format("139{:08d}", i))}});
  }
  auto answers = h.round(calls);
  ASSERT_EQ(answers.size(), calls.size());
  std::set<std::string> answered;
  int refused = 0;
  // Answers are keyed by call id and the ids of a round follow one another, so the answer to
  // calls[i] is found at the smallest id plus i.
  int first = answers.begin()->first;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Json& a = answers.at(first + int(i));
    if (calls[i].method == "RestoreBackup") {
      EXPECT_TRUE(okOf(a)) << a.dump();
      continue;
    }
    // Only saves reported as added have to survive. Those refused during the restore were told to
    // try again and are merely counted; any other answer, such as one for a session already ended,
    // is in neither group.
    if (messageOf(a) == "客户新增成功") answered.insert(calls[i].args[0]["phone"]);
    if (messageOf(a) == "正在恢复数据，暂时不能保存，请稍后再试") ++refused;
  }
  EXPECT_EQ(h.finish(), 0);
  // With no accepted save the search for lost ones below would pass without testing anything.
  ASSERT_FALSE(answered.empty());

  // The backup the restore took of the data it replaced, as its log row names it.
  std::string note = queryText(s.db, "SELECT result FROM op_log WHERE action='恢复数据'");
  auto at = note.find("恢复前的数据已备份为 ");
  ASSERT_NE(at, std::string::npos) << note;
  // The name is whatever follows the phrase to the end of the log text, so nothing may be appended
  // after it there. Both find and strlen count bytes, which keeps the cut right with Chinese text.
  std::string beforeName = note.substr(at + std::strlen("恢复前的数据已备份为 "));
  auto before = backup::Unpack((s.backups / beforeName).string(), (s.dir.path() / "before").string(), "kestrova", false);
  ASSERT_TRUE(before);
  // A save may have ended up on either side of the exchange, so the live data and the copy taken
  // just before are put together before looking for missing phones.
  auto kept = phonesOf(s.db);
  for (const auto& p : phonesOf(before->database)) kept.insert(p);
  std::vector<std::string> lost;
  for (const auto& p : answered) {
    if (!kept.contains(p)) lost.push_back(p);
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << answered.size() << " answered saves are nowhere (" << refused
                            << " refused)";
}

TEST(Restore, AKillAfterAnyRenameOfTheExchangeLeavesOneWholeStateAtTheNextStart) {
  SQLITE_STORE_ONLY();  // the file, its lock, its folder or its exchange
  Showroom s;
  s.build();
  std::string archive, restored, current;
  {
    Host h(s.dir.path());
    s.start(h);
    archive = fs::path(ok(h.call("BackupNow"))["path"].get<std::string>()).filename().string();
    restored = wholeState(s.data);
    ASSERT_TRUE(ok(h.call("SaveCustomer", {customer("钱先生", "13800000003")}))["ok"].get<bool>());
    ASSERT_TRUE(ok(h.call("UploadAttachment", {2, "合同.docx", base64("contract")}))["ok"].get<bool>());
    current = wholeState(s.data);
  }
  ASSERT_NE(restored, current);
  std::set<std::string> seen;
  // The journal, each file set aside, each one moved in, the commit: a kill after each of them.
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(fmt::format("killed after rename {}", n));
    // Read again in every round, because a kill after the commit leaves the restored state, and
    // that is then the starting point of the next round.
    std::string before = wholeState(s.data);
    {
      // The variable makes the host kill itself after its n-th rename. When n is larger than the
      // number of renames made, the restore runs to its end and an answer arrives, which must then
      // report success.
      Host k(s.dir.path(), HostOptions{.env = {{"KESTROVA_TEST_KILL_AFTER_RENAME", std::to_string(n)}}});
      s.start(k);
      auto answers = k.round({HostCall{"RestoreBackup", {archive}}});
      if (!answers.empty()) EXPECT_TRUE(okOf(answers.begin()->second)) << answers.begin()->second.dump();
    }
    Host h(s.dir.path());
    auto info = ok(h.call("GetAppInfo"));
    EXPECT_TRUE(info["hasUsers"].get<bool>()) << info.dump();
    EXPECT_EQ(info["startupError"], "");
    s.signInAdmin(h);
    EXPECT_EQ(h.finish(), 0);
    std::string after = wholeState(s.data);
    EXPECT_TRUE(after == before || after == restored) << after;
    // The working folder of the exchange has to be gone, which shows that the start either
    // completed or undid what was interrupted and then cleaned up.
    EXPECT_FALSE(fs::exists(s.data / ".restore"));
    seen.insert(after == restored ? "restored" : "before");
  }
  // Both outcomes have to occur over the eight rounds; if every kill fell on the same side of the
  // commit, the other half of the recovery would go untested.
  EXPECT_EQ(seen.size(), 2u) << "kills both before and after the commit";
}

TEST(Restore, RandomKillsDuringBackToBackRestoresLeaveOneWholeState) {
  Showroom s;
  s.build();
  std::string archive, restored, current;
  {
    Host h(s.dir.path());
    s.start(h);
    archive = fs::path(ok(h.call("BackupNow"))["path"].get<std::string>()).filename().string();
    restored = wholeState(s.data);
    ASSERT_TRUE(ok(h.call("SaveCustomer", {customer("钱先生", "13800000003")}))["ok"].get<bool>());
    ASSERT_TRUE(ok(h.call("UploadAttachment", {2, "合同.docx", base64("contract")}))["ok"].get<bool>());
    current = wholeState(s.data);
  }
  std::mt19937 rng(20260311);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    {
      Host k(s.dir.path());
      s.start(k);
      std::vector<HostCall> calls;
      // Six pairs of sign-in and restore. The sign-in has to be repeated because each restore ends
      // the session, and without it the following restore would be refused.
      for (int i = 0; i < 6; ++i) {
        calls.push_back({"Login", {"admin", "secret1"}});
        calls.push_back({"RestoreBackup", {archive}});
      }
      k.send(calls);
      // The fixed seed repeats the delays of 5 to 250 ms, but what the host is doing at that
      // moment still varies. The check therefore accepts either whole state and does not demand
      // one of them.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 250)(rng)));
      k.kill9();
    }
    Host h(s.dir.path());
    EXPECT_TRUE(ok(h.call("GetAppInfo"))["hasUsers"].get<bool>());
    s.signInAdmin(h);
    EXPECT_EQ(h.finish(), 0);
    std::string after = wholeState(s.data);
    EXPECT_TRUE(after == current || after == restored) << after;
  }
}

TEST(Restore, TheSummariesOfAnArchiveAreBuiltAgainFromItsRows) {
  Showroom s;
  s.build();
  Host h(s.dir.path());
  s.start(h);
  // The summaries are the PC store's: on the server a PC's archive is restored, whose summary
  // tables and triggers must stay out of the server database.
  Showroom pc;
  // Set before build(), so that the data is created in the PC store from the start; the hosts
  // opened on it later get the same options.
  pc.options.pcStore = true;
  std::string good;
  if (serverStore()) {
    pc.build();
    Host ph(pc.dir.path(), pc.options);
    pc.start(ph);
    good = ok(ph.call("BackupNow"))["path"];
  } else {
    good = ok(h.call("BackupNow"))["path"];
  }
  // Counts edited by another tool, and one of the program's triggers replaced under its own name.
  std::string edited = repackDatabase(good, s.dir.path() / "edited", [](const fs::path& db) {
    // The counts are now 50 too high for every owner, and the replaced trigger would delete all
    // follow-ups at the next new customer. Its name is one the program uses, so a check by name
    // alone lets it through.
    execSql(db, "UPDATE sum_owner SET customers=customers+50;"
                "DROP TRIGGER sum_c_customer_ai;"
                "CREATE TRIGGER sum_c_customer_ai AFTER INSERT ON customer BEGIN DELETE FROM follow; END");
  });
  auto r = ok(restoreFile(h, edited));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  s.signInAdmin(h);
  // This insert would set off the replaced trigger if it had survived, and the follow-up count
  // further down would then be 0 instead of 1.
  ASSERT_TRUE(ok(h.call("SaveCustomer", {customer("钱先生", "13800000003")}))["ok"].get<bool>());
  auto page = ok(h.call("ListCustomers", {{{"page", 1}, {"pageSize", 20}}}));
  // Two restored customers and the new one. A total taken from the edited counts would be far
  // higher.
  EXPECT_EQ(page["total"], 3) << page.dump();
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(queryCount(s.db, "SELECT COUNT(*) FROM follow"), 1);
  // The server builds its own summaries from the restored rows; the archive's triggers stay behind.
  if (serverStore()) {
    EXPECT_EQ(queryCount(s.db, "SELECT SUM(customers) FROM sum_owner"), 3);
    EXPECT_EQ(queryCount(s.db, "SELECT COUNT(*) FROM information_schema.triggers WHERE trigger_name NOT LIKE 'sum_s_%'"), 0);
    EXPECT_EQ(storedFiles(s.attachments), fileSums(pc.attachments));
  } else {
    EXPECT_EQ(queryCount(s.db, "SELECT SUM(customers) FROM sum_owner"), 3);
    EXPECT_EQ(queryCount(s.db, "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND sql LIKE '%DELETE FROM follow;%'"), 0);
  }
}

TEST(Restore, AnArchiveThatInflatesOrClaimsTooMuchIsRefusedBeforeItFillsTheDisk) {
  Showroom s;
  s.build();
  // Limits the files the host can write to 48 MiB, less than half of what the first archive
  // inflates to, so writing that member out in full could not go unnoticed.
  Host h(s.dir.path(), HostOptions{.fileSizeLimit = 48l << 20});
  s.start(h);
  std::string good = ok(h.call("BackupNow"))["path"];
  auto un = backup::Unpack(good, (s.dir.path() / "good").string(), "kestrova");
  ASSERT_TRUE(un);
  std::string db;
  {
    // The real database goes into two of the crafted archives, so that they are turned down for
    // their size claims and not for a bad database.
    std::ifstream in(un->database, std::ios::binary);
    db.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto sha = [](const std::string& bytes) {
    // The checksum helper reads from a path, so the bytes pass through a temporary file. The
    // process id in its name keeps test processes running side by side apart.
    fs::path tmp = fs::temp_directory_path() / fmt::format("kestrova-sha-{}", ::getpid());
    std::ofstream(tmp, std::ios::binary) << bytes;
    auto out = *backup::sha256File(tmp.string());
    fs::remove(tmp);
    return out;
  };
  // A hand-made archive: members and a manifest that says what it likes of them.
  auto craft = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& members,
                   const Json& declared) {
    fs::path path = s.dir.path() / (name + ".zip");
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    std::vector<std::string> keep;
    // libzip does not copy the buffers it is given here and reads them at zip_close, so they have
    // to stay where they are until then. Without the reservation a growing vector would move its
    // strings, and short ones carry their bytes with them. The extra place is for the manifest.
    keep.reserve(members.size() + 1);
    for (const auto& [member, bytes] : members) {
      keep.push_back(bytes);
      zip_file_add(z, member.c_str(), zip_source_buffer(z, keep.back().data(), keep.back().size(), 0), ZIP_FL_ENC_UTF_8);
    }
    Json manifest{{"format", 1}, {"product", "kestrova"}, {"version", "1.0.0"}, {"schemaLevel", 2},
                  {"createdAt", "2026-03-07 10:00:00"}, {"counts", Json::object()}, {"members", declared},
                  {"missing", Json::array()}};
    keep.push_back(manifest.dump());
    zip_file_add(z, "manifest.json", zip_source_buffer(z, keep.back().data(), keep.back().size(), 0), ZIP_FL_ENC_UTF_8);
    EXPECT_EQ(zip_close(z), 0);
    return path.string();
  };
  std::string zeros(100 << 20, '\0');
  // The manifest declares 10 bytes and gives the checksum of the first 10 zeros. A reader that
  // stopped at the declared size would find the checksum right, so the refusal has to come from
  // the size.
  std::string bomb = craft("bomb", {{"kestrova.db", zeros}}, Json::array({{{"name", "kestrova.db"}, {"size", 10}, {"sha256", sha(zeros.substr(0, 10))}}}));
  zeros.clear();
  // clear() keeps the capacity; this call asks for the 100 MiB to be given back before more large
  // buffers are built.
  zeros.shrink_to_fit();
  // One byte more than 10 MiB, 10485761 in all. Its size and checksum are declared truthfully, so
  // the upload limit is what has to refuse it.
  std::string photo = randomBytes((10 << 20) + 1, 7);
  std::string large = craft("large", {{"kestrova.db", db}, {"attachments/1/big.jpg", photo}},
                            Json::array({{{"name", "kestrova.db"}, {"size", db.size()}, {"sha256", sha(db)}},
                                         {{"name", "attachments/1/big.jpg"}, {"size", photo.size()}, {"sha256", sha(photo)}}}));
  // Claims 2^52 bytes, about 4.5 million GB, for a small database, so the free space has to be
  // compared with the manifest before anything is unpacked.
  std::string claims = craft("claims", {{"kestrova.db", db}},
                             Json::array({{{"name", "kestrova.db"}, {"size", int64_t(1) << 52}, {"sha256", sha(db)}}}));
  std::string rows = dumpTables(s.db);
  auto files = storedFiles(s.attachments);
  for (const auto& [label, path, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"a 10-byte member that inflates to 100 MB", bomb, "备份文件已损坏或不完整：kestrova.db 大小不符"},
           {"an attachment above the upload limit", large, "备份中的附件 1/big.jpg 超过单个附件 10MB 的上限，不能恢复"},
           {"a manifest claiming more than the disk holds", claims, "磁盘空间不足"},
       }) {
    SCOPED_TRACE(label);
    auto r = restoreFile(h, path);
    // Tells a refusal from a host that died while reading the archive: a dead host gives no result
    // at all.
    ASSERT_TRUE(r.contains("result")) << "the host ended: " << r.dump();
    EXPECT_FALSE(r["result"]["ok"].get<bool>());
    EXPECT_TRUE(r["result"]["message"].get<std::string>().starts_with(message)) << r.dump();
    EXPECT_EQ(dumpTables(s.db), rows);
    EXPECT_EQ(storedFiles(s.attachments), files);
  }
  EXPECT_EQ(h.finish(), 0);
}

TEST(Restore, BackupsAndRestoredFilesKeepTheUmasksNarrowing) {
  Showroom s;
  s.build();
  Host h(s.dir.path(), HostOptions{.umask = 077});
  s.start(h);
  std::string made = ok(h.call("BackupNow"))["path"];
  fs::path chosen = s.dir.path() / "chosen.zip";
  ASSERT_TRUE(ok(h.call("BackupTo", Json::array(), chosen.string()))["ok"].get<bool>());
  ASSERT_TRUE(ok(restoreFile(h, made))["ok"].get<bool>());
  s.signInAdmin(h);
  // Writes to the restored database while the host stays open, so that the "-wal" file checked
  // below exists at that moment.
  ASSERT_TRUE(ok(h.call("SaveCustomer", {customer("钱先生", "13800000003")}))["ok"].get<bool>());
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  std::vector<fs::path> files{made, chosen};
  if (!serverStore()) {
    files.push_back(s.db);
    files.push_back(s.db.string() + "-wal");
    for (const auto& e : fs::recursive_directory_iterator(s.attachments)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    // Two archives, the database, its "-wal" file and at least two attachments. A smaller number
    // would mean that the walk over the folder found nothing to check.
    ASSERT_GE(files.size(), 6u);
  }
  for (const auto& f : files) {
    // With the mask 077 a new file may have no rights for group or others, so exactly 0600 is
    // expected, for the restored files as much as for the archives.
    EXPECT_EQ(mode(f), fs::perms::owner_read | fs::perms::owner_write) << f;
  }
  EXPECT_EQ(h.finish(), 0);
}

TEST(DataFolder, AFolderLinkInsideTheAttachmentsLeadsNowhereOutsideTheDataFolder) {
  SQLITE_STORE_ONLY();  // the file, its lock, its folder or its exchange
  Showroom s;
  s.build();
  // The first customer's folder moved elsewhere and linked back in: its recorded paths now
  // lead outside the data folder.
  fs::path outside = s.dir.path() / "elsewhere";
  fs::rename(s.attachments / "1", outside);
  fs::create_directory_symlink(outside, s.attachments / "1");
  auto sums = fileSums(outside);
  ASSERT_EQ(sums.size(), 2u);
  Host h(s.dir.path());
  s.start(h);
  EXPECT_EQ(messageOf(h.call("OpenAttachment", {1})), "附件文件不存在，可能已被移动或删除");
  EXPECT_EQ(messageOf(h.call("UploadAttachment", {1, "合同.docx", base64("contract")})),
            "保存附件失败：附件目录指向数据目录之外");
  std::string made = ok(h.call("BackupNow"))["path"];
  auto un = backup::Unpack(made, (s.dir.path() / "made").string(), "kestrova");
  ASSERT_TRUE(un);
  // The linked files are left out of the archive and listed as missing instead, so the backup
  // still succeeds and says what it lacks.
  EXPECT_TRUE(fileSums(un->attachmentsDir).empty());
  EXPECT_EQ(un->manifest.missing.size(), 2u);
  EXPECT_TRUE(okOf(h.call("DeleteAttachment", {1})));
  EXPECT_EQ(h.finish(), 0);
  // The attachment was deleted from the program's point of view, but the file behind the link is
  // still there with the same checksum.
  EXPECT_EQ(fileSums(outside), sums);
}

TEST(DataFolder, StartUpClearsOnlyTheTemporaryFilesOfUploadsCutShort) {
  SQLITE_STORE_ONLY();  // the file, its lock, its folder or its exchange
  Showroom s;
  s.build();
  auto files = storedFiles(s.attachments);
  // The half upload has a leading dot, a number and the ".upload-part" ending. The two files after
  // it share just one of these traits each, the ending or the dot, and must survive the start.
  std::ofstream(s.attachments / "1" / ".1797895387915332655_报价单.pdf.upload-part") << "half of it";
  std::ofstream(s.attachments / "1" / "mine.upload-part") << "not ours";
  std::ofstream(s.attachments / "1" / ".notes") << "not ours";
  {
    Host h(s.dir.path());
    EXPECT_EQ(ok(h.call("GetAppInfo"))["startupError"], "");
    s.signInAdmin(h);
    ASSERT_TRUE(okOf(h.call("UploadAttachment", {2, "合同.docx", base64("contract")})));
  }
  EXPECT_FALSE(fs::exists(s.attachments / "1" / ".1797895387915332655_报价单.pdf.upload-part"));
  EXPECT_TRUE(fs::exists(s.attachments / "1" / "mine.upload-part"));
  EXPECT_TRUE(fs::exists(s.attachments / "1" / ".notes"));
  auto after = storedFiles(s.attachments);
  for (const auto& [rel, sum] : files) EXPECT_EQ(after[rel], sum) << rel;
  // On this store storedFiles() lists whatever lies in the folder, so the two foreign files are
  // counted together with the new upload.
  EXPECT_EQ(after.size(), files.size() + 3) << "the new upload under its own name, and the two others";
}

TEST(DataFolder, WhileAnotherProgramHoldsTheDatabaseGetAppInfoAnswersAtOnceWithTheWait) {
  SQLITE_STORE_ONLY();  // the file, its lock, its folder or its exchange
  Showroom s;
  s.build();
  // Another program holds the file so that not even a read gets through.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(s.db.c_str(), &other), SQLITE_OK);
  // The locking mode is set before the first access, because in WAL mode BEGIN EXCLUSIVE alone
  // would still let readers in.
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT COUNT(*) FROM customer",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::atomic<bool> seen{false}, released{false};
  // The lock goes once the waiting was seen, or after a while in any case.
  std::thread holder([&] {
    // Gives up after about 20 seconds, so a host that never reports the wait makes the test fail
    // rather than hang.
    for (int i = 0; i < 400 && !seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    // In exclusive locking mode the lock outlives the COMMIT and goes with the connection, so
    // "released" is set only after the close.
    sqlite3_close(other);
    released = true;
  });
  Host h(s.dir.path());
  Json info;
  for (int i = 0; i < 150 && !released; ++i) {
    info = ok(h.call("GetAppInfo"));
    if (info["startupError"] != "") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Has to be read before "seen" is set, because setting it lets the other thread give up the
  // lock.
  bool answeredWhileHeld = !released;
  seen = true;
  holder.join();
  EXPECT_TRUE(answeredWhileHeld);
  EXPECT_EQ(info["startupError"], "数据库正被其他程序占用，正在等待其释放…") << info.dump();
  EXPECT_EQ(info["dataDir"], s.data.string());
  // While the database cannot be read the host does not claim any users, although build() created
  // two.
  EXPECT_FALSE(info["hasUsers"].get<bool>());
  // Once the lock is gone the program works; calls sent meanwhile waited for it.
  s.signInAdmin(h);
  auto later = ok(h.call("GetAppInfo"));
  EXPECT_TRUE(later["hasUsers"].get<bool>());
  EXPECT_EQ(later["startupError"], "");
  EXPECT_EQ(h.finish(), 0);
}

TEST(Restore, AnOlderBackupIsBroughtToThisLevelOnEitherStore) {
  Showroom s;
  s.build();
  Host h(s.dir.path());
  s.start(h);
  std::string good = ok(h.call("BackupNow"))["path"];
  std::string rows = dumpTables(s.db);
  // Removing the later tables and their version rows makes the archive look like one written at
  // level 2, which is also what repackDatabase puts into its manifest.
  std::string older = repackDatabase(good, s.dir.path() / "older", [](const fs::path& db) {
    execSql(db, "DROP TABLE user_setting; DROP TABLE reminded; DROP TABLE import_item; DROP TABLE import_batch;"
                "DELETE FROM schema_version WHERE version > 2");
  });
  ok(h.call("SaveCustomer", {customer("钱先生", "13800000003")}));
  auto r = ok(restoreFile(h, older));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  s.signInAdmin(h);
  // The list of imports can be read only if the tables dropped above were created again during the
  // restore.
  EXPECT_TRUE(ok(h.call("ListImports")).is_array());
  EXPECT_EQ(queryCount(s.db, "SELECT COUNT(*) FROM customer"), 2);
  EXPECT_EQ(queryCount(s.db, "SELECT MAX(version) FROM schema_version"), Store::kSchemaLevel);
  EXPECT_EQ(storedFiles(s.attachments).size(), 2u);
  EXPECT_EQ(h.finish(), 0);
}

TEST(Restore, AFailureInTheServersTransactionLeavesEveryRowAndFileAsItWas) {
  if (!serverStore()) GTEST_SKIP() << "server store only";
  Showroom s;
  s.build();
  Host h(s.dir.path());
  s.start(h);
  std::string archive = ok(h.call("BackupNow"))["path"];
  ASSERT_TRUE(ok(h.call("SaveCustomer", {customer("钱先生", "13800000003")}))["ok"].get<bool>());
  ASSERT_TRUE(ok(h.call("UploadAttachment", {2, "合同.docx", base64("contract")}))["ok"].get<bool>());
  std::string rows = dumpTables(s.db);
  auto files = storedFiles(s.attachments);
  ASSERT_EQ(files.size(), 3u);
  // The follow-ups come after the customers and the files after every table: the failure falls
  // when most of the old data is already gone inside the transaction.
  execSql(s.db, "CREATE FUNCTION kt_no_files() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                "RAISE EXCEPTION 'no files today'; END $$;"
                "CREATE TRIGGER no_files BEFORE INSERT ON attachment_file FOR EACH ROW EXECUTE FUNCTION kt_no_files()");
  auto failed = ok(restoreFile(h, archive));
  EXPECT_FALSE(failed["ok"].get<bool>());
  // The text raised by the database trigger is passed on to the user, which also shows that the
  // restore failed for the planted reason.
  EXPECT_EQ(failed["message"], "恢复失败，已还原为原有数据：no files today") << failed.dump();
  EXPECT_EQ(dumpTables(s.db), rows);
  EXPECT_EQ(storedFiles(s.attachments), files);
  EXPECT_FALSE(ok(h.call("CurrentUser")).is_null());
  // The row about the failure is kept although the restore's own changes were rolled back. The
  // dumps above can still be equal because they leave out the log.
  EXPECT_EQ(queryCount(s.db, "SELECT COUNT(*) FROM op_log WHERE action='恢复数据' AND result LIKE '失败%no files today%'"), 1);
  // Saves go on, and once the cause is gone the same archive restores.
  auto saved = ok(h.call("SaveCustomer", {customer("孙先生", "13800000004")}));
  EXPECT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  execSql(s.db, "DROP TRIGGER no_files ON attachment_file");
  auto restored = ok(restoreFile(h, archive));
  ASSERT_TRUE(restored["ok"].get<bool>()) << restored.dump();
  EXPECT_EQ(queryCount(s.db, "SELECT COUNT(*) FROM customer"), 2);
  EXPECT_EQ(storedFiles(s.attachments).size(), 2u);
  EXPECT_EQ(h.finish(), 0);
}

TEST(Restore, EverySaveAnotherPcHadAnsweredIsInTheRestoredDataOrInTheBackupTakenJustBefore) {
  if (!serverStore()) GTEST_SKIP() << "server store only";
  Showroom s;
  s.build();
  Host h(s.dir.path());
  s.start(h);
  for (unsigned i = 0; i < 3; ++i) {
    ASSERT_TRUE(ok(h.call("UploadAttachment", {1, fmt::format("照片{}.jpg", i), base64(randomBytes(9 << 20, i))}))["ok"]
                    .get<bool>());
  }
  std::string archive = fs::path(ok(h.call("BackupNow"))["path"].get<std::string>()).filename().string();
  TempDir otherPc;
  // The second host has a data folder of its own but uses the server of the first one, so both
  // work on the same database like two PCs.
  Host pc2(otherPc.path(), HostOptions{.server = serverFor(s.dir.path())});
  ASSERT_TRUE(ok(pc2.call("Login", {"admin", "secret1"}))["ok"].get<bool>());

  // The other PC saves in small rounds from before the restore starts until after it has ended.
  std::atomic<bool> ended{false};
  // Filled by the other thread alone and read here after join(), so it needs no lock.
  std::set<std::string> answered;
  std::thread other([&] {
    for (int n = 0; !ended || n % 10 != 0;) {
      std::vector<HostCall> saves;
      for (int k = 0; k < 10; ++k, ++n) saves.push_back({"SaveCustomer", {customer("另一台", fmt::format("137{:08d}", n))}});
      auto answers = pc2.round(saves);
      int first = answers.begin()->first;
      for (size_t i = 0; i < saves.size(); ++i)
        if (messageOf(answers.at(first + int(i))) == "客户新增成功") answered.insert(saves[i].args[0]["phone"]);
      // The round under way when the restore ends is finished and its answers are counted before
      // the loop stops, so saves on both sides of the exchange are included.
      if (ended) break;
    }
  });
  // A short head start, so that the other PC is already saving when the restore begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto restored = h.round({{"RestoreBackup", {archive}}});
  ended = true;
  other.join();
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_TRUE(okOf(restored.begin()->second)) << restored.begin()->second.dump();
  ASSERT_FALSE(answered.empty());
  std::string note = queryText(s.db, "SELECT result FROM op_log WHERE action='恢复数据'");
  auto at = note.find("恢复前的数据已备份为 ");
  ASSERT_NE(at, std::string::npos) << note;
  auto before = backup::Unpack((s.backups / note.substr(at + std::strlen("恢复前的数据已备份为 "))).string(),
                               (s.dir.path() / "before").string(), "kestrova", false);
  ASSERT_TRUE(before);
  // As in the test with a single host, a save counts as kept if its phone is in the live data or
  // in the copy taken just before the exchange.
  auto kept = phonesOf(s.db);
  for (const auto& p : phonesOf(before->database)) kept.insert(p);
  size_t lost = 0;
  for (const auto& p : answered) lost += kept.contains(p) ? 0 : 1;
  EXPECT_EQ(lost, 0u) << "of " << answered.size() << " answered saves";
  // The later host holds the earlier one's input open: it goes first.
  EXPECT_EQ(pc2.finish(), 0);
  EXPECT_EQ(h.finish(), 0);
}
