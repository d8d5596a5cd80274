/*
 * Exercises the store's life from first start to reopening, upgrade and code numbering, together
 * with the date and text helpers and what a start does to folders and the log. Most tests build an
 * AppFixture, change rows or the clock, restart the application and compare what the database then
 * holds. The suite can run against a local SQLite file or a PostgreSQL server; checks that make
 * sense for one of them are guarded by serverStore or SQLITE_STORE_ONLY. Two tests start an App
 * themselves because they alter the process's environment, current folder or umask, which the
 * whole test program shares.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "fixtures.h"
#include "store/engine/postgres.h"

using namespace kestrova;
using namespace kestrova::test;

TEST(Store, FreshFolderGetsSchemaVersionsAndSeed) {
  AppFixture fx;
  // The database file belongs to the local store alone; the attachments folder is created on the
  // PC with either store.
  EXPECT_EQ(std::filesystem::exists(fx.dataDir() / "kestrova.db"), !serverStore());
  EXPECT_TRUE(std::filesystem::is_directory(fx.dataDir() / "attachments"));
  EXPECT_EQ(fx.column("SELECT version FROM schema_version ORDER BY version"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  // The seed's total is the sum of the three kinds checked next: 10 + 6 + 5 = 21.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM dict"), 21);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM dict WHERE dtype='model'"), 10);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM dict WHERE dtype='source'"), 6);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM dict WHERE dtype='reason'"), 5);
  EXPECT_EQ(fx.column("SELECT sort_no FROM dict WHERE dtype='reason' ORDER BY id"),
            (std::vector<std::string>{"10", "20", "30", "40", "50"}));
  EXPECT_EQ(fx.column("SELECT dvalue FROM dict WHERE dtype='model' ORDER BY id").front(), "汉 EV 2026 款");
  if (!serverStore()) {
    // SQLite sets foreign_keys and busy_timeout per connection, so this reads what the store's own
    // connection uses. The timeout is in milliseconds.
    EXPECT_EQ(fx.count("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(fx.column("PRAGMA journal_mode").front(), "wal");
    EXPECT_EQ(fx.count("PRAGMA busy_timeout"), 5000);
  }
}

TEST(Store, ReopeningChangesNothingAndEmptiedDictIsReseeded) {
  AppFixture fx("2026-03-07 14:05:09");
  // Version and time are joined so that a schema step applied again would show up as a changed
  // time, even with the same version number.
  auto versions = fx.column("SELECT version || '@' || applied_at FROM schema_version ORDER BY version");
  fx.exec("UPDATE dict SET dvalue='改过' WHERE id=1");
  // Moves the clock so that anything written by the restart carries a different time from the
  // first start.
  fx.clock().set("2026-04-01 08:00:00");
  fx.restart();
  EXPECT_EQ(fx.column("SELECT version || '@' || applied_at FROM schema_version ORDER BY version"), versions);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM dict"), 21);
  // An edited entry survives because seeding happens when the table is empty, not when entries
  // differ from the seed.
  EXPECT_EQ(fx.column("SELECT dvalue FROM dict WHERE id=1").front(), "改过");

  fx.exec("DELETE FROM dict");
  fx.restart();
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM dict"), 21);
  // The reseeded rows carry the moved clock's time, which shows they were all written by the
  // second restart.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM dict WHERE created_at='2026-04-01 08:00:00'"), 21);
}

TEST(Store, FileOfTheBaseLevelIsUpgradedKeepingItsRows) {
  SQLITE_STORE_ONLY();  // a file written by an earlier build
  AppFixture fx("2026-03-07 14:05:09");
  int64_t owner = fx.addUser("sales1", "小王");
  fx.addCustomer("甲", owner);
  // Takes a freshly created file back to level 1 by removing the later version rows and the tables
  // those levels add. Both must go together: a version row left behind would tell the next start
  // that its step is already done.
  fx.exec("DELETE FROM schema_version WHERE version>=2; DROP TABLE user_setting; DROP TABLE reminded");
  fx.exec("DROP TABLE import_item; DROP TABLE import_batch; DROP TABLE login_fail");
  // A date unlike either clock setting makes it visible that the upgrade leaves the row of level 1
  // alone.
  fx.exec("UPDATE schema_version SET applied_at='2025-01-01 00:00:00' WHERE version=1");
  fx.clock().set("2026-04-01 08:00:00");
  fx.restart();
  // Levels 2 to 5 are applied in one restart and stamped with its time.
  EXPECT_EQ(fx.column("SELECT version || '@' || applied_at FROM schema_version ORDER BY version"),
            (std::vector<std::string>{"1@2025-01-01 00:00:00", "2@2026-04-01 08:00:00", "3@2026-04-01 08:00:00",
                                      "4@2026-04-01 08:00:00", "5@2026-04-01 08:00:00"}));
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM customer"), 1);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('user_setting', 'reminded')"), 2);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('import_batch','import_item')"), 2);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM sqlite_master WHERE name='login_fail'"), 1);
}

namespace {
// Asks for the next code inside a transaction and stores nothing under it. A second call therefore
// returns the same code until the test inserts a row that uses it.
std::string nextCode(AppFixture& fx, const std::string& prefix, const std::string& table) {
  auto code = fx.store().transact([&](Tx& tx) {
    auto c = fx.store().NextCode(tx, prefix, table, "code");
    // NextCode reports failure by value; throwing turns it into a failure of the whole
    // transaction, which the caller then sees in the result.
    if (!c) throw DbError(c.error());
    return *c;
  });
  if (!code) throw std::runtime_error(code.error());
  return *code;
}
}  // namespace

TEST(Store, CodesCountPerPrefixAndYear) {
  AppFixture fx("2026-01-05 09:00:00");
  int64_t owner = fx.addUser("sales1", "小王");
  int64_t a = fx.addCustomer("甲", owner);
  fx.addCustomer("乙", owner);
  EXPECT_EQ(fx.column("SELECT code FROM customer ORDER BY id"),
            (std::vector<std::string>{"KH-2026-0001", "KH-2026-0002"}));
  // Other prefixes count on their own.
  EXPECT_EQ(nextCode(fx, "SJ", "test_drive"), "SJ-2026-0001");
  EXPECT_EQ(nextCode(fx, "DD", "sale_order"), "DD-2026-0001");

  // Deleting the highest code of the year hands it out again.
  fx.exec("DELETE FROM customer WHERE code='KH-2026-0002'");
  // The number comes from the highest code still present plus one, not from a separate counter:
  // with 0001 left, the next is 0002.
  EXPECT_EQ(nextCode(fx, "KH", "customer"), "KH-2026-0002");

  // A new year starts at 0001 although older codes exist.
  fx.clock().set("2027-01-01 00:00:01");
  EXPECT_EQ(nextCode(fx, "KH", "customer"), "KH-2027-0001");
  (void)a;
}

TEST(Store, CodesGoBeyondFourDigits) {
  AppFixture fx("2026-06-01 09:00:00");
  int64_t owner = fx.addUser("sales1", "小王");
  // Starts just below the four-digit limit, so the next number needs a fifth digit.
  fx.exec("INSERT INTO customer(code,name,phone,model,source,status,owner_id,created_at,updated_at) VALUES"
          "('KH-2026-9998','a','1','m','s','新线索'," + std::to_string(owner) + ",'x','x'),"
          "('KH-2026-9999','b','1','m','s','新线索'," + std::to_string(owner) + ",'x','x')");
  EXPECT_EQ(nextCode(fx, "KH", "customer"), "KH-2026-10000");
  fx.exec("INSERT INTO customer(code,name,phone,model,source,status,owner_id,created_at,updated_at) VALUES"
          "('KH-2026-10000','c','1','m','s','新线索'," + std::to_string(owner) + ",'x','x')");
  // Codes must be compared as numbers. As text 'KH-2026-9999' sorts above 'KH-2026-10000', which
  // would hand out 10000 a second time.
  EXPECT_EQ(nextCode(fx, "KH", "customer"), "KH-2026-10001");
  // LIKE's letter case: another tool's lower-case code of the year counts; other years and
  // prefixes do not. The code-number index answers it.
  fx.exec("INSERT INTO customer(code,name,phone,model,source,status,owner_id,created_at,updated_at) VALUES"
          "('kh-2026-10007','d','1','m','s','新线索'," + std::to_string(owner) + ",'x','x'),"
          "('KH-2027-20000','e','1','m','s','新线索'," + std::to_string(owner) + ",'x','x'),"
          "('KHX2026-30000','f','1','m','s','新线索'," + std::to_string(owner) + ",'x','x')");
  // 10007 + 1. The 20000 belongs to 2027 and the 30000 has an X where the prefix's dash should be,
  // so neither raises the number.
  EXPECT_EQ(nextCode(fx, "KH", "customer"), "KH-2026-10008");
  EXPECT_TRUE(fx.hasObject("idx_customer_code_number"));
}

TEST(TimeTexts, NormDateTimeAndParseDate) {
  struct Case {
    std::string in, out;
  };
  // The T becomes a blank, a bare date gets 09:00 and outer blanks go. Text in another form, such
  // as the unpadded date, passes through unchanged, so callers still have to validate it.
  for (const auto& c : std::vector<Case>{{"2026-03-07T14:30", "2026-03-07 14:30"},
                                         {"2026-03-07", "2026-03-07 09:00"},
                                         {"  2026-03-07 14:30 ", "2026-03-07 14:30"},
                                         {"   ", ""},
                                         {"", ""},
                                         {"2026-3-7 9:00", "2026-3-7 9:00"}}) {
    EXPECT_EQ(normDateTime(c.in), c.out) << c.in;
  }
  // The date is taken from the front of the text and the time behind it does not disturb it.
  auto d = parseDate("2026-03-07 14:30:00");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->year, 2026);
  EXPECT_EQ(d->month, 3);
  EXPECT_EQ(d->day, 7);
  // The month and day need two digits and the day must exist: 30 February is refused, while 29
  // February of the leap year 2024 passes below.
  for (std::string bad : {"2026-3-7", "2024-02-30", "2026-13-01", "abcd-ef-gh", ""}) {
    EXPECT_FALSE(parseDate(bad)) << bad;
  }
  EXPECT_TRUE(parseDate("2024-02-29"));
}

TEST(TimeTexts, ClockTextsAreZeroPadded) {
  AppFixture fx("2026-03-07 04:05:09");
  EXPECT_EQ(fx.store().Now(), "2026-03-07 04:05:09");
  EXPECT_EQ(fx.store().NowMinute(), "2026-03-07 04:05");
  EXPECT_EQ(fx.store().Today(), "2026-03-07");
}

// Three months back from 31 May is 31 February, which does not exist. 2026 has 28 days in
// February, so the 3 surplus days carry over to 3 March, and the cut-off becomes 2026-03-03
// 10:00:00.
TEST(StartupLog, PruningCutsOffThreeCalendarMonthsAcrossMonthEnd) {
  AppFixture fx("2026-05-31 09:00:00");
  // Removes the rows logged by the fixture's own start, so that just the four test rows precede
  // the restart.
  fx.exec("DELETE FROM op_log");
  // The first row is one second before the cut-off and goes; the third lies exactly on it and
  // stays.
  fx.exec("INSERT INTO op_log(op_at, action) VALUES('2026-03-03 09:59:59','旧'),('2026-03-02 23:00:00','旧'),"
          "('2026-03-03 10:00:00','留'),('2026-05-01 00:00:00','留')");
  fx.clock().set("2026-05-31 10:00:00");
  fx.restart();
  // Pruning runs before the start is logged, so the cleanup row comes first. It reports the 2
  // removed rows.
  EXPECT_EQ(fx.column("SELECT action || ':' || target FROM op_log ORDER BY id"),
            (std::vector<std::string>{"留:", "留:", "日志自动清理:清理 2 条超过 3 个月的日志",
                                      "系统启动:Lumaret Kestrova 1.0.0"}));
  // Rows written by the application itself carry user id 0 and a system name and role, as nobody
  // is signed in during a start.
  EXPECT_EQ(fx.column("SELECT user_id || '|' || user_name || '|' || role || '|' || result FROM op_log "
                      "WHERE action='系统启动'"),
            (std::vector<std::string>{"0|系统|system|成功"}));
}

TEST(StartupLog, OneStartRowPerStartAndCleanupOnlyWhenRowsWent) {
  AppFixture fx("2026-05-31 10:00:00");
  fx.restart();
  fx.restart();
  // One start by the fixture's constructor and two restarts.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE action='系统启动'"), 3);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE action='日志自动清理'"), 0);
}

TEST(Startup, DataFolderIsAppDataKestrova) {
  AppFixture fx;
  auto info = fx.app().GetAppInfo();
  EXPECT_EQ(info.dataDir, (fx.appData() / "Kestrova").string());
  // On the server store the line names the server database, never the password.
  EXPECT_EQ(info.dbPath, serverStore() ? describeServer(serverFor(fx.appData()))
                                       : (fx.appData() / "Kestrova" / "kestrova.db").string());
  EXPECT_EQ(info.startupError, "");
  EXPECT_FALSE(info.hasUsers);
  fx.addUser("admin", "管理员", "admin");
  // Whether users exist is looked up at each call, so the first account counts without a restart.
  EXPECT_TRUE(fx.app().GetAppInfo().hasUsers);
  EXPECT_EQ(info.productName, "Lumaret Kestrova");
  EXPECT_EQ(info.version, "1.0.0");
  EXPECT_EQ(info.product, "kestrova");
  EXPECT_EQ(info.developer, "Brenholt");
  EXPECT_FALSE(info.phone.empty());
  std::vector<std::string> keys;
  Json encoded = info;
  for (const auto& item : encoded.items()) keys.push_back(item.key());
  // Compares names and order, so adding, renaming or moving a field of the application info has to
  // be matched here.
  EXPECT_EQ(keys, (std::vector<std::string>{"productName", "version", "product", "developer", "phone", "dbPath",
                                            "dataDir", "hasUsers", "startupError", "store"}));
}

// The settings card and the frame are told which store is in use: the PC's file, or the server's
// engine and address (never the connection string, which may hold a password).
TEST(Startup, TheStoreInUseIsNamed) {
  AppFixture fx;
  StoreInfo s = fx.app().GetAppInfo().store;
  if (!serverStore()) {
    EXPECT_EQ(s.mode, storeMode::kLocal);
    EXPECT_EQ(s.engine, "SQLite");
    // The four texts are joined so that one comparison shows each of them is empty.
    EXPECT_EQ(s.host + s.port + s.database + s.user, "");
    return;
  }
  std::string conninfo = serverFor(fx.appData());
  // The last value of a keyword counts, as libpq reads the string.
  auto field = [&](const std::string& key) {
    auto at = conninfo.rfind(key + "=");
    if (at == std::string::npos) return std::string();
    at += key.size() + 1;
    // The value ends at the next blank. For the last keyword find returns npos, and the large
    // count that results makes substr take the rest: in "host=a dbname=b" the value of dbname
    // starts at 14 and is "b".
    return conninfo.substr(at, conninfo.find(' ', at) - at);
  };
  EXPECT_EQ(s.mode, storeMode::kServer);
  EXPECT_EQ(s.engine, "PostgreSQL");
  EXPECT_EQ(s.host, field("host"));
  EXPECT_EQ(s.port, "5432");  // libpq's default where the string names none
  EXPECT_EQ(s.database, field("dbname"));
  EXPECT_EQ(s.user, field("user"));
  // Searches the encoded text of the whole answer, so the connection string would be noticed in
  // whichever field it appeared.
  EXPECT_EQ(Json(fx.app().GetAppInfo()).dump().find("dbname"), std::string::npos) << "the connection string went out";
}

TEST(Startup, WithoutAppDataOrConfigFolderUsesCurrentFolder) {
  SQLITE_STORE_ONLY();  // the database file in the current folder
  TempDir dir;
  // The current folder is shared by the whole process, so it is kept here and put back at the end
  // for the tests that follow.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // Copied into a string before unsetenv, as the pointer from getenv may not outlive the change.
  // The check is needed because a string must not be built from a null pointer.
  std::string appData = getenv("APPDATA") ? getenv("APPDATA") : "";
  std::string home = getenv("HOME") ? getenv("HOME") : "";
  unsetenv("APPDATA");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  {
    App app(Platform{});
    EXPECT_EQ(app.resolveDataDir(), ".");
    app.startup();
    EXPECT_EQ(app.GetAppInfo().dataDir, ".");
    EXPECT_EQ(app.GetAppInfo().dbPath, "kestrova.db");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "kestrova.db"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "attachments"));
    app.shutdown();
  }
  setenv("HOME", home.c_str(), 1);
  if (!appData.empty()) setenv("APPDATA", appData.c_str(), 1);
  std::filesystem::current_path(cwd);
}

TEST(Startup, CreatedFoldersGet0755AndExistingOnesKeepTheirMode) {
  namespace fs = std::filesystem;
  // Reduces the file status to its permission bits so that it compares directly with an octal
  // number.
  auto mode = [](const fs::path& p) { return int(fs::status(p).permissions() & fs::perms::mask); };
  TempDir dir;
  fs::path appData = dir.path() / "new" / "deeper";
  useDataFolder(appData);
  Platform quiet;
  // Replaces the platform's folder opener, so OpenDataDir can run here without starting a file
  // manager.
  quiet.openFolder = [](const std::string&) { return std::string(); };
  // With umask 0 the folder's mode is exactly what the code asked for. Under the common 022 a
  // request for 0777 would also end as 0755 and the test could not tell them apart.
  mode_t old = umask(0);
  {
    App app(quiet);
    app.startup();
    app.shutdown();
  }
  umask(old);
  // Includes "new", a parent created along the way, which must get the same mode as the folders
  // inside it.
  for (const auto& p : {dir.path() / "new", appData, appData / "Kestrova", appData / "Kestrova" / "attachments"}) {
    EXPECT_EQ(mode(p), 0755) << p;
  }

  // A folder the user has closed to others stays closed through a start and opening it.
  fs::permissions(appData / "Kestrova", fs::perms::owner_all);
  fs::permissions(appData / "Kestrova" / "attachments", fs::perms::owner_all);
  App app(quiet);
  app.startup();
  EXPECT_TRUE(app.OpenDataDir().ok);
  EXPECT_EQ(mode(appData / "Kestrova"), 0700);
  EXPECT_EQ(mode(appData / "Kestrova" / "attachments"), 0700);
  app.shutdown();
}

TEST(TimeTexts, TrimDropsUnicodeBlanksAndCountsCodePoints) {
  // Ideographic and no-break spaces count as blanks beside the ASCII ones; a blank inside the text
  // stays.
  EXPECT_EQ(trim("\u3000 张三\t\u00a0"), "张三");
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(trim("\u3000\u3000"), "");
  // Two Chinese characters and three letters make 5 code points, though the text takes 9 bytes in
  // UTF-8.
  EXPECT_EQ(runeCount("张三abc"), 5u);
  EXPECT_EQ(runeCount(trim(" 一二三四五六七八九十一二三四五六七八九十 ")), 20u);
}
