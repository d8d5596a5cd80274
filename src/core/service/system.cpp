#include "service/bindings.h"

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "product.h"
#include "store/engine/postgres.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {
std::string userConfigDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return (fs::path(home) / ".config").string();
  return {};
}
// The store a run uses: the PC's own file, or the server database conninfo names.
StoreInfo storeInfoOf(const std::string& conninfo) {
  if (conninfo.empty()) return StoreInfo{storeMode::kLocal, "SQLite"};
  ServerAddress at = serverAddress(conninfo);
  return StoreInfo{storeMode::kServer, "PostgreSQL", at.host, at.port, at.database, at.user};
}

}  // namespace

App::App(Platform platform) : platform_(std::move(platform)) {
  if (!platform_.clock) platform_.clock = systemClock();
}

App::~App() { stopBackgroundChecks(); }

std::string App::resolveDataDir() const {
  if (const char* appData = std::getenv("APPDATA"); appData && *appData) {
    return (fs::path(appData) / "Kestrova").lexically_normal().string();
  }
  if (auto cfg = userConfigDir(); !cfg.empty()) return (fs::path(cfg) / "Kestrova").lexically_normal().string();
  return ".";
}

void App::startup() {
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = true; }
  } done{startupDone};
  dataDir = resolveDataDir();
  // Joined as a clean path: in the current folder the database is plainly "kestrova.db".
  dbPath = (fs::path(dataDir) / "kestrova.db").lexically_normal().string();
  // A libpq connection string here points every PC of the showroom at one server database; it
  // wins over the choice saved on the settings page.
  const std::string server = serverIn(dataDir, &serverFromEnvironment);
  if (!server.empty()) dbShown = describeServer(server);
  storeShown = storeInfoOf(server);
  {
    std::lock_guard lk(startingMu);
    starting.dbPath = dbShown.empty() ? dbPath : dbShown;
    starting.dataDir = dataDir;
    starting.store = storeShown;
  }
  // Before anything is created: a restore cut short must not look like an empty data folder.
  std::string restoreNote;
  if (auto recovered = recoverUnfinishedRestore(); !recovered) {
    startupErr = recovered.error();
    return;
  } else {
    restoreNote = *recovered;
  }
  (void)makeFolders(fs::path(dataDir) / "attachments");
  clearUploadLeftovers();
  clearOpenedCopies(false);
  auto notice = [&](const std::string& text) {
    {
      std::lock_guard lk(startingMu);
      starting.startupError = text;
    }
    startupWaiting = !text.empty();
    if (platform_.startupNotice) platform_.startupNotice(text);
  };
  auto open = [&] {
    return !server.empty() ? Store::OpenServer(server, platform_.clock) : Store::Open(dbPath, platform_.clock);
  };
  auto opened = open();
  // Another program holding the write lock past the busy timeout is waited for, not taken
  // for a broken database: once it lets go the program works.
  bool waited = false;
  while (!opened && opened.error().is(ErrorKind::Busy) && !startupCancelled) {
    if (!waited) notice(kWaitingForDatabase);
    waited = true;
    for (int i = 0; i < 10 && !startupCancelled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    opened = open();
  }
  if (waited) notice("");
  if (!opened) {
    startupErr = opened.error();
    // Without a way back the window could never be signed in to change the choice again.
    if (!server.empty() && !serverFromEnvironment)
      startupErr += fmt::format("（{}；如需改回本机数据，删除 {} 后重新启动）", dbShown, settingPath());
    return;
  }
  st = std::move(*opened);
  storeOpen = true;
  if (auto removed = st->CleanupLogs(3); removed && *removed > 0) {
    st->AddLog(0, "系统", "system", "日志自动清理", fmt::format("清理 {} 条超过 3 个月的日志", *removed), logResult::kSuccess);
  }
  st->AddLog(0, "系统", "system", "系统启动", fmt::format("{} {}", product::kName, product::kVersion), logResult::kSuccess);
  if (!restoreNote.empty()) st->AddLog(0, "系统", "system", "恢复数据", dataDir, restoreNote);
  if (platform_.backgroundChecks) startBackgroundChecks();
}

// Only raises a flag that the waiting loop in startup() looks at; an attempt to open the store
// that is already running is not interrupted.
void App::cancelStartup() { startupCancelled = true; }

void App::shutdown() {
  stopBackgroundChecks();
  clearOpenedCopies(true);
  if (st) (void)st->Close();
}

Status App::ready() {
  if (st) return {};
  if (!startupErr.empty()) return std::unexpected("数据初始化失败：" + startupErr);
  return std::unexpected(std::string("数据初始化失败，请重启软件"));
}

Expected<User> App::current() {
  if (auto r = ready(); !r) return std::unexpected(r.error());
  std::shared_ptr<User> user;
  {
    std::lock_guard lk(mu);
    user = session;
  }
  if (!user) return std::unexpected(Error(kNotSignedIn, ErrorKind::Refused));
  // Another PC on the same database may have disabled the account since it signed in here. A
  // failed read ends nothing: the call itself meets the store and says what failed.
  auto account = st->GetUser(user->id);
  bool gone = account ? account->status != accountStatus::kEnabled : account.error().kind == ErrorKind::NoRow;
  if (gone) {
    std::lock_guard lk(mu);
    if (session == user) {
      session = nullptr;
      ++sessionGen;
    }
    return std::unexpected(Error(kNotSignedIn, ErrorKind::Refused));
  }
  return *user;
}

Expected<User> App::requireAdmin() {
  auto u = current();
  if (!u) return u;
  if (!u->IsAdmin()) return std::unexpected(Error(kAdminOnly, ErrorKind::Refused));
  return u;
}

// A failed lookup counts as not enabled.
bool App::enabledAccount(int64_t id) {
  auto account = st->GetUser(id);
  return account && account->status == accountStatus::kEnabled;
}

Expected<Customer> App::canAccessCustomer(const User& user, int64_t customerId) {
  auto c = st->GetCustomer(customerId);
  if (!c) return std::unexpected(Error(kCustomerMissing, ErrorKind::Refused));
  if (user.IsAdmin() || c->ownerId == user.id) return c;
  return std::unexpected(Error(kNotOwner, ErrorKind::Refused));
}

// Without an open store the entry is dropped silently, so this may be called before startup has
// succeeded.
void App::log(const std::optional<User>& user, const std::string& action, const std::string& target,
              const std::string& result) {
  if (!st) return;
  LogRow row = logRow(user, action, target, result);
  st->AddLog(row.userId, row.userName, row.role, row.action, row.target, row.result);
}

LogRow App::logRow(const std::optional<User>& user, const std::string& action, const std::string& target,
                   const std::string& result) {
  if (!user) return LogRow{0, "", "", action, target, result};
  return LogRow{user->id, user->name, roleLabel(user->role), action, target, result};
}

void App::setSession(std::optional<User> user) {
  std::lock_guard lk(mu);
  session = user ? std::make_shared<User>(*user) : nullptr;
  // Counts sign-outs too, so two sessions of the same user have different numbers and a caller can
  // tell that the session changed in between.
  ++sessionGen;
}

uint64_t App::sessionNumber() {
  std::lock_guard lk(mu);
  return sessionGen;
}

std::optional<User> App::CurrentUser() {
  std::lock_guard lk(mu);
  if (!session) return std::nullopt;
  return *session;
}

AppInfo App::GetAppInfo() {
  if (!startupDone && !storeOpen) {
    std::lock_guard lk(startingMu);
    return AppInfo{product::kName, product::kVersion, product::kCode, product::kDeveloper, product::kSupportPhone,
                   starting.dbPath, starting.dataDir, false, starting.startupError, starting.store};
  }
  AppInfo info{product::kName, product::kVersion, product::kCode, product::kDeveloper, product::kSupportPhone,
               dbShown.empty() ? dbPath : dbShown, dataDir, false, startupErr, storeShown};
  if (st) {
    if (auto n = st->CountUsers(); n && *n > 0) info.hasUsers = true;
  }
  return info;
}

Result App::OpenDataDir() {
  if (auto r = ready(); !r) return Result::fail(r.error());
  (void)makeFolders(dataDir);
  std::string err = platform_.openFolder ? platform_.openFolder(dataDir) : openWithDesktop(dataDir);
  if (!err.empty()) return Result::fail("无法打开数据目录：" + err, ResultKind::Failed);
  return Result::success("已打开数据目录", 0, "", dataDir);
}

void addSystemBindings(BindingTable& t) {
  t["GetAppInfo"] = bindMethod(&App::GetAppInfo);
  t["OpenDataDir"] = bindMethod(&App::OpenDataDir);
  t["CurrentUser"] = bindMethod(&App::CurrentUser);
}

}  // namespace kestrova
