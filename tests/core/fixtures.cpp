/*
 * Gives each test a throwaway data folder, a clock moved by hand and an App wired to both, over
 * SQLite or PostgreSQL. The environment picks the store, and useDataFolder writes the folder into
 * that same process-wide environment, so it runs before an App starts. Helpers send SQL through
 * the App's store and turn its errors into exceptions, so a broken setup stops the test. Server
 * databases are remembered per folder and dropped when the folder's TempDir goes.
 */
#include "fixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <random>

#include "store/engine/postgres.h"
#include "store/sqlite.h"

namespace kestrova::test {

namespace fs = std::filesystem;

namespace {

// Held while a database is created, so two threads asking for one folder get one database. It is
// not recursive, so nothing called under it may call serverFor.
std::mutex serverMu;
std::map<std::string, std::string> serverDatabases;  // data folder -> database name

std::string clusterConninfo() {
  const char* c = std::getenv("KESTROVA_TEST_PG");
  if (!c || !*c) throw std::runtime_error("KESTROVA_TEST_STORE=server needs the test cluster (run scripts/test core)");
  return c;
}

void onCluster(const std::string& sql) { PgConnection::Connect(clusterConninfo())->execScript(sql.c_str()); }

// Matches by path prefix because one temporary folder can hold several data folders: /tmp/t/a and
// /tmp/t/b both go with /tmp/t.
void dropServerDatabases(const fs::path& under) {
  std::lock_guard lk(serverMu);
  std::string prefix = under.lexically_normal().string();
  for (auto it = serverDatabases.begin(); it != serverDatabases.end();) {
    if (it->first.starts_with(prefix)) {
      try {
        onCluster("DROP DATABASE IF EXISTS " + it->second + " WITH (FORCE)");
      } catch (const DbError&) {
        // The cluster goes away with the run; a leftover database harms no other test.
      }
      it = serverDatabases.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

bool serverStore() {
  const char* s = std::getenv("KESTROVA_TEST_STORE");
  return s && std::string(s) == "server";
}

std::string serverFor(const fs::path& appData) {
  if (!serverStore()) return "";
  std::lock_guard lk(serverMu);
  std::string key = appData.lexically_normal().string();
  auto it = serverDatabases.find(key);
  if (it == serverDatabases.end()) {
    static int n = 0;
    // The process id keeps test processes on one cluster apart, the counter keeps folders apart:
    // process 4242 makes kt_4242_1, then kt_4242_2.
    std::string name = fmt::format("kt_{}_{}", getpid(), ++n);
    // PostgreSQL takes a locale other than the template's own only with template0. The C collation
    // compares text by bytes, as SQLite does by default. The map entry comes after, so a failed
    // CREATE leaves no name behind.
    onCluster("CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
    it = serverDatabases.emplace(key, name).first;
  }
  return clusterConninfo() + " dbname=" + it->second;
}

std::unique_ptr<Connection> openStoreOf(const fs::path& appData) {
  if (serverStore()) return PgConnection::Connect(serverFor(appData));
  sqlite3* db = nullptr;
  if (sqlite3_open((appData / "Kestrova" / "kestrova.db").c_str(), &db) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must be closed; closing
    // null does nothing.
    sqlite3_close(db);
    throw std::runtime_error("cannot open the database file");
  }
  sqlite3_busy_timeout(db, 5000);
  return std::make_unique<SqliteConnection>(db);
}

void useDataFolder(const fs::path& appData) {
  setenv("APPDATA", appData.c_str(), 1);
  if (serverStore()) {
    setenv("KESTROVA_DATABASE", serverFor(appData).c_str(), 1);
  } else {
    unsetenv("KESTROVA_DATABASE");
  }
}

TempDir::TempDir() {
  std::random_device rd;
  path_ = fs::temp_directory_path() / ("kestrova-test-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  if (serverStore()) dropServerDatabases(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

FakeClock::FakeClock(const std::string& text) : ticks_(0) { set(text); }

void FakeClock::set(const std::string& text) {
  auto t = parseLocal(text);
  if (!t) throw std::runtime_error("bad clock text: " + text);
  ticks_ = t->time_since_epoch().count();
  changed();
}

void FakeClock::advance(std::chrono::seconds s) {
  ticks_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(s).count();
  changed();
}

AppFixture::AppFixture(const std::string& now, bool start) : clock_(now) {
  useDataFolder(dir_.path());
  make();
  if (start) {
    app_->startup();
    shareClockWithServer();
  }
}

// The clock is unhooked first, so no change of it runs SQL on an App that is shutting down.
// Members then go in reverse order: the App before the clock it reads and the folder it works on.
AppFixture::~AppFixture() {
  clock_.onChange(nullptr);
  if (app_) app_->shutdown();
}

void AppFixture::shareClockWithServer() {
  if (!serverStore()) return;
  // The callback holds the fixture, not the App, so after restart it reaches the new App. It
  // writes the time into the function as a constant, so database time stands still between
  // changes.
  auto set = [this](TimePoint t) {
    if (!app_ || !app_->store()) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    exec(fmt::format("CREATE OR REPLACE FUNCTION kestrova_clock_ms() RETURNS bigint LANGUAGE sql VOLATILE AS "
                     "$$ SELECT {}::bigint $$",
                     ms));
  };
  set(clock_.now());
  clock_.onChange(set);
}

void AppFixture::make() {
  Platform p;
  p.clock = clock_.fn();
  p.saveFileDialog = [this](const SaveDialogOptions& o) {
    lastDialog = o;
    return saveAs;
  };
  p.openFileDialog = [this](const OpenDialogOptions&) { return openPath; };
  p.openFolder = [this](const std::string& f) {
    opened_.folder = f;
    return opened_.fail;
  };
  p.openFile = [this](const std::string& f) {
    opened_.file = f;
    return opened_.fail;
  };
  p.notify = [this](const DesktopNotice& n) {
    notices.push_back(n);
    return notifyFail;
  };
  app_ = std::make_unique<App>(p);
}

bool AppFixture::hasObject(const std::string& name) {
  auto n = store().run([&](Connection* db) {
    return queryInt(db,
                    serverStore() ? "SELECT COUNT(*) FROM pg_class WHERE relname=?"
                                  : "SELECT COUNT(*) FROM sqlite_master WHERE name=?",
                    {SqlValue(name)});
  });
  if (!n) throw std::runtime_error(n.error());
  return *n > 0;
}

void AppFixture::trigger(const std::string& name, const std::string& when, const std::string& sqliteBody,
                         const std::string& serverBody) {
  auto on = when.rfind(" ON ");
  if (on == std::string::npos) throw std::runtime_error("trigger without a table: " + when);
  // Kept for dropTrigger, because PostgreSQL needs the table to drop a trigger. The last " ON "
  // counts: BEFORE UPDATE OF status ON customer gives customer.
  triggerTables_[name] = when.substr(on + 4);
  if (serverStore()) {
    // Both bodies must end in their own semicolon, since RETURN NEW or END follows directly. A
    // PostgreSQL trigger calls a function, so that is made first.
    exec(fmt::format("CREATE FUNCTION kt_{0}() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN {1} RETURN NEW; END $$;"
                     "CREATE TRIGGER {0} {2} FOR EACH ROW EXECUTE FUNCTION kt_{0}()",
                     name, serverBody, when));
  } else {
    exec(fmt::format("CREATE TRIGGER {} {} BEGIN {} END", name, when, sqliteBody));
  }
}

// Both forms undo the refused statement and carry text as the error message. Text lands inside a
// quoted literal, so it must hold no single quote, and no percent sign, which PL/pgSQL reads as a
// placeholder.
void AppFixture::failWrites(const std::string& name, const std::string& when, const std::string& text) {
  trigger(name, when, fmt::format("SELECT RAISE(ABORT, '{}');", text), fmt::format("RAISE EXCEPTION '{}';", text));
}

void AppFixture::dropTrigger(const std::string& name) {
  if (serverStore()) {
    // The trigger goes first, as PostgreSQL won't drop a function that a trigger still uses. A
    // name not made through trigger() throws at the map lookup.
    exec(fmt::format("DROP TRIGGER {0} ON {1}; DROP FUNCTION kt_{0}()", name, triggerTables_.at(name)));
  } else {
    exec("DROP TRIGGER " + name);
  }
  triggerTables_.erase(name);
}

void AppFixture::restart() {
  app_->shutdown();
  useDataFolder(dir_.path());
  make();
  app_->startup();
  shareClockWithServer();
}

int64_t AppFixture::addUser(const std::string& username, const std::string& name, const std::string& role,
                            const std::string& status, const std::string& hash) {
  auto id = store().CreateUser(username, hash, name, role);
  if (!id) throw std::runtime_error(id.error());
  // A new account starts enabled; any other status is set on the same row.
  if (status != "enabled") {
    if (auto done = store().SetUserStatus(*id, status); !done) throw std::runtime_error(done.error());
  }
  return *id;
}

User AppFixture::userById(int64_t id) {
  auto u = store().GetUser(id);
  if (!u) throw std::runtime_error(u.error());
  return *u;
}

User AppFixture::signIn(int64_t id) {
  User u = userById(id);
  app_->setSession(u);
  return u;
}

int64_t AppFixture::addCustomer(const std::string& name, int64_t ownerId, const std::string& status,
                                const std::string& phone) {
  CustomerInput in;
  in.name = name;
  // Numbers count up from 13800000000, so customers added without a phone never share one: the
  // second gets 13800000001.
  in.phone = phone.empty() ? std::to_string(13800000000LL + nextPhone_++) : phone;
  in.gender = "未知";
  in.model = "汉 DM-i";
  in.source = "到店";
  in.status = status;
  in.ownerId = ownerId;
  auto created = store().CreateCustomer(in);
  if (!created) throw std::runtime_error(created.error());
  return created->id;
}

std::vector<std::string> AppFixture::column(const std::string& sql) {
  auto rows = store().run([&](Connection* db) {
    std::vector<std::string> out;
    Stmt st(db, sql);
    while (st.step()) out.push_back(st.getText(0));
    return out;
  });
  if (!rows) throw std::runtime_error(rows.error());
  return *rows;
}

int64_t AppFixture::count(const std::string& sql) {
  auto n = store().run([&](Connection* db) { return queryInt(db, sql); });
  if (!n) throw std::runtime_error(n.error());
  return *n;
}

void AppFixture::exec(const std::string& sql) {
  auto r = store().run([&](Connection* db) { execScript(db, sql.c_str()); });
  if (!r) throw std::runtime_error(r.error());
}

// Copies the fixture's time once; later moves of either clock leave the other alone. Declare it
// after the fixture, so it shuts down while the folder and database still exist.
OtherPc::OtherPc(AppFixture& fx, std::chrono::seconds skew) : clock_(nowText(fx.clock().now())) {
  clock_.advance(skew);
  Platform p;
  p.clock = clock_.fn();
  app_ = std::make_unique<App>(p);
  useDataFolder(fx.appData());
  app_->startup();
  // Its start put the server's own clock back.
  fx.shareClockWithServer();
}

OtherPc::~OtherPc() { app_->shutdown(); }

CallOutcome callBound(App& app, const std::string& method, const Json& args) {
  return invoke(app, method, args);
}

}  // namespace kestrova::test
