// Backup and restore through the real headless host: what comes back, what is refused, what a
// kill leaves, who may, the rotation, and a damaged file noticed after start-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "backup/backup.h"
#include "fixtures.h"
#include "host.h"

using namespace kestrova;
using namespace kestrova::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAdminOnlyText = "无权限执行该操作，仅管理员可操作";

// Every row of every table but the log, which the restore itself writes to.
std::string dumpTables(const fs::path& db) {
  sqlite3* c = nullptr;
  sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr);
  std::string out;
  for (const char* table : {"sys_user", "customer", "follow", "test_drive", "sale_order", "loss", "dict", "attachment",
                            "schema_version"}) {
    sqlite3_stmt* st = nullptr;
    std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY rowid";
    if (sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      out += std::string("! ") + sqlite3_errmsg(c);
      continue;
    }
    out += std::string("# ") + table + "\n";
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        auto t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        out += (t ? t : "NULL") + std::string("|");
      }
      out += "\n";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(c);
  return out;
}

void execSql(const fs::path& db, const std::string& sql) {
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(c);
}

int64_t queryCount(const fs::path& db, const std::string& sql) {
  sqlite3* c = nullptr;
  sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(c);
  return n;
}

// Relative path -> SHA-256 of every file under the folder.
std::map<std::string, std::string> fileSums(const fs::path& dir) {
  std::map<std::string, std::string> sums;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) sums[fs::relative(it->path(), dir).string()] = *backup::sha256File(it->path().string());
  }
  return sums;
}

std::vector<std::string> backupNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it)
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Json ok(const Json& answer) {
  EXPECT_TRUE(answer.contains("result")) << answer.dump();
  return answer.value("result", Json::object());
}

std::string base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += abc[(n >> k) & 63];
  }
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

Json customer(const std::string& name, const std::string& phone) {
  return {{"id", 0},        {"name", name},     {"phone", phone},    {"gender", "男"}, {"model", "汉 DM-i"},
          {"source", "到店"}, {"status", "新线索"}, {"ownerId", 0},       {"remark", ""}};
}

// A data folder with an administrator, a consultant, customers, a follow-up and attachments.
struct Showroom {
  TempDir dir;
  fs::path data = dir.path() / "Kestrova";
  fs::path db = data / "kestrova.db";
  fs::path backups = data / "backups";
  fs::path attachments = data / "attachments";

  void signInAdmin(Host& h) {
    ASSERT_TRUE(ok(h.call("Login", {"admin", "secret1"})).value("ok", false)) << "admin sign-in";
  }
  // Signs the administrator in once the start-up's check and automatic backup are done.
  Json start(Host& h);
  void build() {
    Host h(dir.path());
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
    auto up = ok(h.call("UploadAttachment", {c1["id"], "报价单.pdf", "data:application/pdf;base64," + base64("%PDF-1.4 quote")}));
    ASSERT_TRUE(up["ok"].get<bool>()) << up.dump();
    ok(h.call("UploadAttachment", {c1["id"], "行驶证.png", base64(std::string("\x89PNG\r\n\x1a\n\0\0", 10))}));
    EXPECT_EQ(h.finish(), 0);
  }
};

// The archive again with its database changed and fresh checksums; answers the new archive.
std::string repackDatabase(const std::string& archive, const fs::path& base,
                           const std::function<void(const fs::path&)>& change) {
  auto un = backup::Unpack(archive, base.string() + "-work", "kestrova");
  EXPECT_TRUE(un);
  if (!un) return {};
  change(un->database);
  backup::PackInput in;
  in.database = un->database;
  in.attachmentsDir = un->attachmentsDir;
  in.dest = base.string() + ".zip";
  in.product = "kestrova";
  in.schemaLevel = 2;
  EXPECT_TRUE(backup::Pack(in));
  return in.dest;
}

Json restoreFile(Host& h, const std::string& path) {
  auto answers = h.round({HostCall{"RestoreFromFile", Json::array(), "", path}});
  return answers.empty() ? Json{{"error", "no answer"}} : answers.begin()->second;
}

// The answer of ListBackups once the start-up check has finished.
Json settledOverview(Host& h) {
  Json o;
  for (int i = 0; i < 400; ++i) {
    o = ok(h.call("ListBackups"));
    if (o["health"]["state"] != "checking") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return o;
}

Json Showroom::start(Host& h) {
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
  std::string rows = dumpTables(s.db);
  auto files = fileSums(s.attachments);
  ASSERT_EQ(files.size(), 2u);

  // A copy to a chosen place through the save dialog, too.
  fs::path chosen = s.dir.path() / "U盘" / "备份";
  fs::create_directories(chosen.parent_path());
  auto to = ok(h.call("BackupTo", Json::array(), chosen.string()));
  ASSERT_TRUE(to["ok"].get<bool>()) << to.dump();
  EXPECT_EQ(to["path"], chosen.string() + ".zip");
  EXPECT_EQ(ok(h.call("BackupTo"))["message"], "已取消备份");
  EXPECT_EQ(ok(h.call("BackupTo", Json::array(), chosen.parent_path().string()))["message"],
            "备份失败：所选路径是文件夹，请填写文件名");

  // Changes after the backup: a new customer, one attachment gone, another added.
  ok(h.call("SaveCustomer", {customer("钱先生", "13800000003")}));
  ok(h.call("DeleteAttachment", {1}));
  ok(h.call("UploadAttachment", {2, "合同.docx", base64("contract")}));
  ASSERT_NE(dumpTables(s.db), rows);

  EXPECT_EQ(ok(h.call("RestoreFromFile"))["message"], "已取消恢复");
  auto restored = ok(restoreFile(h, chosen.string() + ".zip"));
  ASSERT_TRUE(restored["ok"].get<bool>()) << restored.dump();
  EXPECT_EQ(restored["message"], "数据已恢复，请重新登录");
  EXPECT_TRUE(ok(h.call("CurrentUser")).is_null());
  EXPECT_EQ(dumpTables(s.db), rows);
  EXPECT_EQ(fileSums(s.attachments), files);

  // The replaced state was kept as a backup of its own, and the restore is in the log.
  s.signInAdmin(h);
  auto list = ok(h.call("ListBackups"))["list"];
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(queryCount(s.db, "SELECT COUNT(*) FROM op_log WHERE action='恢复数据' AND result LIKE '成功：客户 2 位%'"), 1);
  // The chosen copy was taken after the first "立即备份" was logged and before its own row.
  EXPECT_EQ(queryCount(s.db, "SELECT COUNT(*) FROM op_log WHERE action='备份数据' AND result LIKE '成功：%'"), 1);
  // The restored data is live: the service reads and writes it.
  EXPECT_TRUE(ok(h.call("SaveCustomer", {customer("孙先生", "13800000004")}))["ok"].get<bool>());
  EXPECT_EQ(h.finish(), 0);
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
    f.seekp((root - 1) * 4096);
    f.put(char(0x7F));
  });
  std::string newer = repack("newer", [](const fs::path& db) {
    execSql(db, "INSERT INTO schema_version(version, applied_at) VALUES(" + std::to_string(Store::kSchemaLevel + 1) +
                    ", '2027-01-01 00:00:00')");
  });
  std::string foreignDb = repack("foreign", [](const fs::path& db) {
    fs::remove(db);
    execSql(db, "CREATE TABLE notes(x TEXT); INSERT INTO notes VALUES('hello')");
  });
  fs::path truncated = s.dir.path() / "truncated.zip";
  fs::copy_file(good, truncated);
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
  auto files = fileSums(s.attachments);
  auto before = backupNames(s.backups);
  struct Case {
    std::string label, path, message;
  };
  for (const auto& c : std::vector<Case>{
           {"a truncated archive", truncated.string(), "备份文件已损坏或不完整："},
           {"a damaged stretch of the archive", rawFlip.string(), "备份文件已损坏或不完整："},
           {"a flipped byte in the database", flipped, "备份中的数据库未通过完整性检查："},
           {"a newer schema level", newer,
            fmt::format("该备份来自更新版本的软件（数据结构版本 {}），本软件只支持到版本 {}，请先升级软件",
                        Store::kSchemaLevel + 1, Store::kSchemaLevel)},
           {"another program's database", foreignDb, "所选文件不是本软件的数据备份"},
           {"a file that is no backup", text.string(), "所选文件不是本软件的数据备份"},
           {"a file that is not there", (s.dir.path() / "gone.zip").string(), "读取备份失败："},
       }) {
    SCOPED_TRACE(c.label);
    auto r = ok(restoreFile(h, c.path));
    EXPECT_FALSE(r["ok"].get<bool>());
    EXPECT_TRUE(r["message"].get<std::string>().starts_with(c.message)) << r["message"];
    EXPECT_EQ(dumpTables(s.db), rows);
    EXPECT_EQ(fileSums(s.attachments), files);
    EXPECT_EQ(backupNames(s.backups), before);
    EXPECT_FALSE(ok(h.call("CurrentUser")).is_null());
  }
  EXPECT_EQ(ok(h.call("RestoreBackup", {"../kestrova.db"}))["message"], "备份文件不存在，可能已被删除");
  EXPECT_EQ(h.finish(), 0);
}

TEST(Backup, AFailedSwapPutsThePreviousStateBack) {
  Showroom s;
  s.build();
  Host h(s.dir.path());
  s.start(h);
  std::string good = ok(h.call("BackupNow"))["path"];
  // A database that passes every check but cannot be opened for use: its dictionary is a view,
  // so seeding the empty dictionary fails after the files were exchanged.
  std::string unusable = repackDatabase(good, s.dir.path() / "unusable", [](const fs::path& db) {
    execSql(db, "DROP TABLE dict; CREATE VIEW dict AS SELECT 1 AS id, '' AS dtype, '' AS dvalue, 0 AS sort_no, "
                "1 AS enabled, '' AS created_at WHERE 0");
  });

  ok(h.call("SaveCustomer", {customer("钱先生", "13800000003")}));
  std::string rows = dumpTables(s.db);
  auto files = fileSums(s.attachments);
  auto r = ok(restoreFile(h, unusable));
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_TRUE(r["message"].get<std::string>().starts_with("恢复失败，已还原为原有数据：")) << r["message"];
  EXPECT_EQ(dumpTables(s.db), rows);
  EXPECT_EQ(fileSums(s.attachments), files);
  EXPECT_TRUE(ok(h.call("SaveCustomer", {customer("孙先生", "13800000004")}))["ok"].get<bool>());
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(queryCount(s.db, "SELECT COUNT(*) FROM op_log WHERE action='恢复数据' AND result LIKE '失败：%'"), 1);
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
  for (int i = 0; i < 4; ++i) {
    std::string bytes(16 << 20, '\0');
    for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
      uint64_t v = rng();
      std::memcpy(bytes.data() + k, &v, 8);
    }
    std::string rel = "1/big" + std::to_string(i) + ".bin";
    std::ofstream(s.attachments / rel, std::ios::binary) << bytes;
    execSql(s.db, "INSERT INTO attachment(customer_id, file_name, rel_path, size, created_at) VALUES(1, 'big.bin', '" +
                      rel + "', " + std::to_string(bytes.size()) + ", '2026-03-07 10:00')");
  }

  {
    Host h(s.dir.path());
    s.start(h);
    // Sent without waiting for its answer; the kill comes as soon as the archive is being written.
    h.send({{"BackupNow"}});
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; ++i) {
      for (const auto& n : backupNames(s.backups)) seen |= n.find(".zip.part") != std::string::npos;
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(seen) << "the archive was never seen half written";
    h.kill9();
  }
  for (const auto& n : backupNames(s.backups)) {
    if (n.ends_with(".zip")) {
      EXPECT_EQ(s.backups / n, fs::path(earlier)) << "a backup under its final name: " << n;
    }
  }
  EXPECT_EQ(*backup::sha256File(earlier), earlierSum);

  // The next start clears what the kill left behind.
  Host h(s.dir.path());
  s.start(h);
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
  auto answers = h.round({{"BackupNow"},
                          {"BackupTo", Json::array(), target.string()},
                          {"RestoreFromFile", Json::array(), "", target.string()},
                          {"RestoreBackup", {"Kestrova 数据备份 20260101_000000.zip"}}});
  ASSERT_EQ(answers.size(), 4u);
  for (const auto& [id, a] : answers) EXPECT_EQ(a["result"]["message"], kAdminOnlyText) << id;
  EXPECT_EQ(h.call("ListBackups")["error"], kAdminOnlyText);
  EXPECT_FALSE(fs::exists(target));
  s.signInAdmin(h);
  EXPECT_EQ(ok(h.call("ListBackups"))["list"], before);
}

TEST(Backup, StartUpKeepsTheNewestSevenAndTakesOneOnlyWhenTheNewestIsADayOld) {
  Showroom s;
  s.build();
  fs::create_directories(s.backups);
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
    EXPECT_EQ(o["list"][6]["name"], "Kestrova 数据备份 20260102_090000.zip");
    EXPECT_EQ(o["list"][1]["createdAt"], "2026-01-07 09:00:00");
    EXPECT_TRUE(fs::exists(s.backups / "我的笔记.zip"));
  }
  {
    Host h(s.dir.path());
    EXPECT_EQ(s.start(h)["list"].size(), 7u);
  }
  EXPECT_EQ(queryCount(s.db, "SELECT COUNT(*) FROM op_log WHERE action='自动备份' AND user_name='系统' AND "
                             "result LIKE '成功：客户 2 位，跟进 1 条，订单 0 个，附件 2 个'"),
            1);
}

TEST(Backup, ADamagedDatabaseIsReportedAfterStartUpWithTheNewestBackupThatPasses) {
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
    f.seekp((root - 1) * 4096);
    f.put(char(0x7F));
  }
  Host h(s.dir.path());
  auto o = s.start(h);
  EXPECT_EQ(o["health"]["state"], "damaged");
  EXPECT_TRUE(o["health"]["message"].get<std::string>().starts_with("数据库文件检查未通过")) << o.dump();
  EXPECT_EQ(o["health"]["suggested"], good);
  EXPECT_EQ(o["list"].size(), 2u) << "no automatic backup of a damaged file";

  auto r = ok(h.call("RestoreBackup", {good}));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  s.signInAdmin(h);
  EXPECT_EQ(ok(h.call("ListBackups"))["health"]["state"], "ok");
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(queryCount(s.db, "SELECT COUNT(*) FROM customer"), 2);
  Host again(s.dir.path());
  EXPECT_EQ(s.start(again)["health"]["state"], "ok");
}
