#pragma once
// Shared test fixtures: a temporary data folder, a clock the test moves, an App started on both.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "service/app.h"
#include "service/bindings.h"

namespace kestrova::test {

// The store the tests run on: the SQLite file under the data folder, or (KESTROVA_TEST_STORE=server,
// with the test cluster's connection string in KESTROVA_TEST_PG) a fresh server database per
// data folder, dropped with the folder's TempDir.
bool serverStore();
// The connection string of appData's server database, created at the first ask; "" on SQLite.
std::string serverFor(const std::filesystem::path& appData);
// Points the program at the data folder: APPDATA and, on the server store, KESTROVA_DATABASE.
void useDataFolder(const std::filesystem::path& appData);
// A connection of its own to the store of a data folder (as another program would open it).
std::unique_ptr<Connection> openStoreOf(const std::filesystem::path& appData);
// Skips a test whose subject only the SQLite store has (its file, its triggers).
#define SQLITE_STORE_ONLY()                                  \
  do {                                                       \
    if (::kestrova::test::serverStore()) GTEST_SKIP() << "SQLite store only"; \
  } while (0)

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A clock that stands still until the test sets or advances it. Text is local wall-clock time.
class FakeClock {
 public:
  explicit FakeClock(const std::string& text = "2026-03-07 14:05:09");
  void set(const std::string& text);
  void advance(std::chrono::seconds s);
  TimePoint now() const { return TimePoint(std::chrono::system_clock::duration(ticks_.load())); }
  Clock fn() {
    return [this] { return now(); };
  }
  // Called with the new time after each set or advance.
  void onChange(std::function<void(TimePoint)> f) { onChange_ = std::move(f); }

 private:
  std::atomic<int64_t> ticks_;
  std::function<void(TimePoint)> onChange_;
  void changed() {
    if (onChange_) onChange_(now());
  }
};

struct Opened {
  std::string folder;  // last folder given to openFolder
  std::string file;    // last file given to openFile
  std::string fail;    // when set, the openers answer this error
};

// An App on a fresh data folder (APPDATA points into a TempDir), started.
class AppFixture {
 public:
  explicit AppFixture(const std::string& now = "2026-03-07 14:05:09", bool start = true);
  ~AppFixture();

  App& app() { return *app_; }
  Store& store() { return *app_->store(); }
  FakeClock& clock() { return clock_; }
  const std::filesystem::path& appData() const { return dir_.path(); }
  std::filesystem::path dataDir() const { return dir_.path() / "Kestrova"; }
  Opened& opened() { return opened_; }
  // Desktop notifications given, and what the desktop answers (empty: shown).
  std::vector<DesktopNotice> notices;
  std::string notifyFail;
  // What the save dialog answers next; empty = cancelled.
  std::string saveAs;
  SaveDialogOptions lastDialog;
  // What the open dialog answers next; empty = cancelled.
  std::string openPath;

  // Inserts an account directly (hash is a placeholder unless given) and answers its id.
  int64_t addUser(const std::string& username, const std::string& name, const std::string& role = "sales",
                  const std::string& status = "enabled", const std::string& hash = "x");
  User userById(int64_t id);
  // Signs the account in without a password (sets the session).
  User signIn(int64_t id);
  void signOut() { app_->setSession(std::nullopt); }
  // Adds a customer through the store and answers its id; without a phone it gets a fresh one.
  int64_t addCustomer(const std::string& name, int64_t ownerId, const std::string& status = "新线索",
                      const std::string& phone = "");

  // Whether the store holds a table or an index of this name.
  bool hasObject(const std::string& name);
  // Rows of a one-column query, as text.
  std::vector<std::string> column(const std::string& sql);
  int64_t count(const std::string& sql);
  void exec(const std::string& sql);

  // A trigger on either store: when is "BEFORE INSERT ON customer" and the like; the body in
  // SQLite's form and, for the server, in PL/pgSQL's (which returns NEW itself).
  void trigger(const std::string& name, const std::string& when, const std::string& sqliteBody,
               const std::string& serverBody);
  // A trigger that refuses those writes with text.
  void failWrites(const std::string& name, const std::string& when, const std::string& text);
  void dropTrigger(const std::string& name);

  // Restarts the App on the same folder (a new process start).
  void restart();
  // On the server store, sets the database's clock (the one the PCs share) to the test's clock
  // and keeps it there; each start of a program on the database puts the server's own back.
  void shareClockWithServer();

 private:
  TempDir dir_;
  FakeClock clock_;
  Opened opened_;
  std::unique_ptr<App> app_;
  int nextPhone_ = 0;
  std::map<std::string, std::string> triggerTables_;
  void make();
};

// Another program on the fixture's data folder and database (another PC), started, with a clock
// of its own that stands skew from the fixture's. The database keeps the fixture's clock.
class OtherPc {
 public:
  OtherPc(AppFixture& fx, std::chrono::seconds skew);
  ~OtherPc();
  App& app() { return *app_; }
  FakeClock& clock() { return clock_; }

 private:
  FakeClock clock_;
  std::unique_ptr<App> app_;
};

// Calls a bound method the way the page does and answers the outcome.
CallOutcome callBound(App& app, const std::string& method, const Json& args);

// Inserts pipeline rows (follow-ups, drives, orders, losses) straight into the tables, for the
// figures of the dashboard, the report and the exports.
class Rows {
 public:
  explicit Rows(AppFixture& fx) : fx_(fx) {}

  void follow(int64_t cid, const std::string& at, const std::string& next, const std::string& content = "回访") {
    fx_.exec(fmt::format(
        "INSERT INTO follow(customer_id, follow_at, way, content, next_at, user_id, user_name, created_at)"
        " VALUES({}, '{}', '电话', '{}', '{}', 1, 'x', '{}')",
        cid, at, content, next, at));
  }
  void drive(int64_t cid, const std::string& at, int64_t seller) {
    fx_.exec(fmt::format(
        "INSERT INTO test_drive(code, customer_id, model, drive_at, seller_id, seller_name, created_at, updated_at)"
        " VALUES('SJ-T-{}', {}, '汉 EV', '{}', {}, 'x', 'x', 'x')",
        ++n_, cid, at, seller));
  }
  void order(int64_t cid, const std::string& date, int64_t seller, int64_t cents, const std::string& status = "正常") {
    fx_.exec(fmt::format(
        "INSERT INTO sale_order(code, customer_id, model, price_cents, deal_date, seller_id, seller_name, status,"
        " created_at, updated_at) VALUES('DD-T-{}', {}, '汉 DM-i', {}, '{}', {}, 'x', '{}', 'x', 'x')",
        ++n_, cid, cents, date, seller, status));
  }
  void loss(int64_t cid, const std::string& date, bool restored = false) {
    fx_.exec(fmt::format(
        "INSERT INTO loss(customer_id, reason, loss_date, user_name, restored, created_at)"
        " VALUES({}, '价格', '{}', 'x', {}, 'x')",
        cid, date, restored ? 1 : 0));
  }
  void created(int64_t cid, const std::string& at) {
    fx_.exec(fmt::format("UPDATE customer SET created_at = '{}' WHERE id = {}", at, cid));
  }

 private:
  AppFixture& fx_;
  int n_ = 0;
};

}  // namespace kestrova::test
