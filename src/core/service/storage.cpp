// Where this PC keeps its data: the saved choice between its own file and a server database,
// the connection test, and the copy of this PC's data into an empty server database.
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "service/bindings.h"
#include "store/engine/postgres.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// Beside the database: the choice (no secret in it) and libpq's password file of our own.
constexpr const char* kSettingFile = "server.json";
constexpr const char* kPasswordFile = "pgpass";
// An unreachable server is given up after this long instead of the system's minutes.
constexpr int kConnectTimeoutSeconds = 10;

struct ServerTarget {
  std::string host;
  int port = 5432;
  std::string database, user;
};

// A value of a libpq connection string: quoted, so that no value can add another keyword.
std::string quotedValue(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// One field of the password file: ':' and '\' escaped as libpq reads them.
std::string passField(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string conninfoOf(const ServerTarget& t, const std::string& passfile, const std::string& password = "") {
  std::string s = fmt::format("host={} port={} dbname={} user={} connect_timeout={}", quotedValue(t.host), t.port,
                              quotedValue(t.database), quotedValue(t.user), kConnectTimeoutSeconds);
  if (!passfile.empty()) s += " passfile=" + quotedValue(passfile);
  if (!password.empty()) s += " password=" + quotedValue(password);
  return s;
}

// The password file's line for the target. libpq matches a socket folder as "localhost".
std::string passLine(const ServerTarget& t, const std::string& password) {
  std::string host = t.host.starts_with("/") ? "localhost" : t.host;
  return fmt::format("{}:{}:{}:{}:{}\n", passField(host), t.port, passField(t.database), passField(t.user),
                     passField(password));
}

// Written beside the target and renamed into place: a reader sees the old file or the new one.
Status writeWhole(const fs::path& target, const std::string& text, mode_t mode) {
  fs::path part = target;
  part += ".part";
  ::unlink(part.c_str());
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(Error(std::strerror(errno), ErrorKind::Io));
  // The umask may only narrow the mode; a password file must be the owner's alone whatever it is.
  bool ok = ::fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
  ok = ok && ::fsync(fd) == 0;
  int err = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(part.c_str(), target.c_str()) != 0) {
    err = ok ? errno : err;
    ::unlink(part.c_str());
    return std::unexpected(Error(std::strerror(err ? err : EIO), ErrorKind::Io));
  }
  return {};
}

struct SavedChoice {
  bool server = false;
  ServerTarget target;
};

// A file that is missing or that another tool left unreadable counts as the PC's own file.
SavedChoice readChoice(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  Json j = Json::parse(ss.str(), nullptr, false);
  if (!j.is_object()) return {};
  try {
    SavedChoice out;
    out.server = j.value("mode", "") == storeMode::kServer;
    out.target.host = j.value("host", "");
    out.target.port = j.value("port", 5432);
    out.target.database = j.value("database", "");
    out.target.user = j.value("user", "");
    return out;
  } catch (const Json::exception&) {
    return {};
  }
}

// The libpq error in the words a showroom's administrator can act on, the server's own after it.
std::string plainWords(const std::string& said) {
  // libpq's text runs over several indented lines.
  std::string why;
  for (char c : said) {
    bool space = c == '\n' || c == '\t' || c == '\r' || c == ' ';
    if (space && (why.empty() || why.back() == ' ')) continue;
    why += space ? ' ' : c;
  }
  while (!why.empty() && why.back() == ' ') why.pop_back();
  struct Known {
    const char* says;
    const char* means;
  };
  static const Known known[] = {
      {"password authentication failed", "用户名或密码不正确"},
      {"no password supplied", "服务器要求密码，请输入密码"},
      {"no pg_hba.conf entry", "服务器不允许本机连接（需在服务器的 pg_hba.conf 中允许本机）"},
      {"Connection refused", "服务器拒绝连接：地址或端口不对，或数据库服务未启动"},
      {"could not translate host name", "找不到该服务器地址，请检查地址是否正确"},
      {"Name or service not known", "找不到该服务器地址，请检查地址是否正确"},
      {"timeout expired", "连接超时：服务器无响应，请检查网络和地址"},
      {"No route to host", "无法到达该服务器，请检查网络"},
      {"Network is unreachable", "无法到达该服务器，请检查网络"},
      {"No such file or directory", "该地址上没有数据库服务"},
      {"role \"", "服务器上没有这个用户"},
      {"database \"", "服务器上没有这个数据库"},
      {"too many connections", "服务器连接数已满，请稍后再试"},
      {"the database system is starting up", "数据库服务正在启动，请稍后再试"},
      {"the database system is shutting down", "数据库服务正在关闭"},
      {"SSL", "加密连接失败"},
  };
  for (const Known& k : known) {
    if (why.find(k.says) != std::string::npos) return fmt::format("{}（{}）", k.means, why);
  }
  return why;
}

// libpq's and the system's texts of this thread in English while it lives, whatever the window's
// language: plainWords knows them in that form only.
struct EnglishMessages {
  locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  locale_t before = c ? uselocale(c) : locale_t(0);
  ~EnglishMessages() {
    if (!c) return;
    uselocale(before);
    freelocale(c);
  }
};

bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The saved server choice of the data folder dir as a connection string; "" for the PC's file.
std::string savedServer(const fs::path& dir) {
  SavedChoice c = readChoice(dir / kSettingFile);
  if (!c.server || c.target.host.empty() || c.target.database.empty()) return "";
  return conninfoOf(c.target, (dir / kPasswordFile).string());
}

}  // namespace

std::string App::settingPath() const { return (fs::path(dataDir) / kSettingFile).string(); }
std::string App::passwordPath() const { return (fs::path(dataDir) / kPasswordFile).string(); }

std::string App::chosenServer() const { return savedServer(dataDir); }

std::string App::serverIn(const std::string& dir, bool* fromEnvironment) {
  const char* env = std::getenv("KESTROVA_DATABASE");
  if (fromEnvironment) *fromEnvironment = env && *env;
  return env && *env ? std::string(env) : savedServer(dir);
}

Expected<StoreSetting> App::GetStoreSetting() {
  if (auto a = requireAdmin(); !a) return std::unexpected(a.error());
  SavedChoice c = readChoice(settingPath());
  StoreSetting out;
  out.mode = c.server ? storeMode::kServer : storeMode::kLocal;
  out.host = c.target.host;
  out.port = c.target.port;
  out.database = c.target.database;
  out.user = c.target.user;
  std::error_code ec;
  out.hasPassword = c.server && fs::file_size(passwordPath(), ec) > 0 && !ec;
  out.inUse = st->engine() == Engine::Postgres ? storeMode::kServer : storeMode::kLocal;
  out.inUseText = dbShown.empty() ? dbPath : dbShown;
  out.fromEnvironment = serverFromEnvironment;
  return out;
}

Expected<std::string> App::checkServerInput(ServerInput& in) {
  in.host = trim(in.host);
  in.database = trim(in.database);
  in.user = trim(in.user);
  if (hasNul(in.host) || hasNul(in.database) || hasNul(in.user) || hasNul(in.password))
    return std::unexpected(Error("输入内容含有无效字符", ErrorKind::Refused));
  if (in.host.empty()) return std::unexpected(Error("请输入服务器地址", ErrorKind::Refused));
  if (in.port < 1 || in.port > 65535) return std::unexpected(Error("端口需为 1-65535 之间的数字", ErrorKind::Refused));
  if (in.database.empty()) return std::unexpected(Error("请输入数据库名", ErrorKind::Refused));
  if (in.user.empty()) return std::unexpected(Error("请输入用户名", ErrorKind::Refused));
  // The password file holds one line per server; a line break would cut it in two.
  if (in.password.find_first_of("\r\n") != std::string::npos)
    return std::unexpected(Error("密码不能包含换行符", ErrorKind::Refused));
  ServerTarget t{in.host, in.port, in.database, in.user};
  // Without a new password, the one saved in our password file is tried.
  return conninfoOf(t, passwordPath(), in.password);
}

Result App::TestServerConnection(ServerInput in) {
  if (auto a = requireAdmin(); !a) return Result::fail(a.error());
  auto conninfo = checkServerInput(in);
  if (!conninfo) return Result::fail(conninfo.error());
  try {
    std::unique_ptr<PgConnection> c;
    {
      EnglishMessages english;
      c = PgConnection::Connect(*conninfo);
    }
    Stmt version(c.get(), "SHOW server_version");
    std::string ver = version.step() ? version.getText(0) : "";
    if (auto sp = ver.find(' '); sp != std::string::npos) ver.resize(sp);
    Stmt coll(c.get(), "SELECT datcollate, datctype FROM pg_database WHERE datname = current_database()");
    if (!coll.step() || coll.getText(0) != "C" || coll.getText(1) != "C")
      return Result::fail(std::string("已连接，但不能使用该数据库：") + Store::kServerCollation);
    int64_t tables =
        queryInt(c.get(), "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema()");
    std::string what;
    if (tables == 0) {
      what = "数据库为空，可将本机数据迁移到此数据库";
    } else if (c->hasTable("schema_version") && c->hasTable("customer")) {
      what = fmt::format("数据库已有本软件的数据（{} 位客户）", queryInt(c.get(), "SELECT COUNT(*) FROM customer"));
    } else {
      what = "数据库中已有其他表，不能迁移本机数据到此数据库";
    }
    return Result::success(fmt::format("连接成功：PostgreSQL {}，{}", ver, what));
  } catch (const DbError& e) {
    return Result::fail("连接失败：" + plainWords(e.what()), ResultKind::Refused);
  }
}

Result App::SaveStoreSetting(ServerInput in) {
  auto admin = requireAdmin();
  if (!admin) return Result::fail(admin.error());
  std::string later = serverFromEnvironment
                          ? "；当前由环境变量 KESTROVA_DATABASE 指定数据库，该变量仍然优先"
                          : "，重新启动软件后生效";
  if (in.mode == storeMode::kLocal) {
    SavedChoice old = readChoice(settingPath());
    // The server's fields stay for the next switch; its password goes.
    Json j = {{"mode", storeMode::kLocal},
              {"host", old.target.host},
              {"port", old.target.port},
              {"database", old.target.database},
              {"user", old.target.user}};
    if (auto w = writeWhole(settingPath(), j.dump(2) + "\n", 0644); !w) return Result::fail("保存设置失败：" + w.error());
    std::error_code ec;
    fs::remove(passwordPath(), ec);
    log(*admin, "数据存放", "本机");
    return Result::success("已改为本机存放数据" + later + "；本机数据文件保持原样");
  }
  if (in.mode != storeMode::kServer) return Result::fail("请选择数据存放位置");
  auto conninfo = checkServerInput(in);
  if (!conninfo) return Result::fail(conninfo.error());
  // A server the program cannot reach would leave the next start without data: tried first.
  if (Result tried = TestServerConnection(in); !tried.ok) return tried;
  ServerTarget t{in.host, in.port, in.database, in.user};
  if (!in.password.empty()) {
    if (auto w = writeWhole(passwordPath(), passLine(t, in.password), 0600); !w)
      return Result::fail("保存密码失败：" + w.error());
  }
  Json j = {{"mode", storeMode::kServer}, {"host", t.host}, {"port", t.port}, {"database", t.database}, {"user", t.user}};
  if (auto w = writeWhole(settingPath(), j.dump(2) + "\n", 0644); !w) return Result::fail("保存设置失败：" + w.error());
  std::string shown = describeServer(conninfoOf(t, ""));
  log(*admin, "数据存放", shown);
  return Result::success("已保存服务器设置" + later);
}

Result App::MigrateToServer() {
  auto admin = requireAdmin();
  if (!admin) return Result::fail(admin.error());
  std::string conninfo = chosenServer();
  if (conninfo.empty()) return Result::fail("请先选择「服务器」并保存服务器设置，再迁移");
  std::error_code ec;
  if (!fs::exists(dbPath, ec)) return Result::fail("本机没有数据文件，无需迁移");
  std::unique_lock running(migrateMu, std::try_to_lock);
  if (!running.owns_lock()) return Result::fail("正在迁移，请稍候");
  auto copied = copyFileToServer(dbPath, conninfo);
  if (!copied) return Result::fail(copied.error());
  int64_t rows = 0;
  for (const TableCopy& t : *copied) rows += t.rows;
  std::string shown = describeServer(conninfo);
  log(*admin, "迁移到服务器", shown, logResult::done(fmt::format("{} 张表 {} 行", copied->size(), rows)));
  return Result::success(fmt::format("迁移完成：{} 张表共 {} 行已复制到{}，行数与校验和均一致，本机数据未作改动。"
                                     "重新启动软件后使用服务器数据库；在此之前本机的新改动不会出现在服务器上",
                                     copied->size(), rows, shown));
}

void addStorageBindings(BindingTable& t) {
  t["GetStoreSetting"] = bindMethod(&App::GetStoreSetting);
  t["TestServerConnection"] = bindMethod(&App::TestServerConnection);
  t["SaveStoreSetting"] = bindMethod(&App::SaveStoreSetting);
  t["MigrateToServer"] = bindMethod(&App::MigrateToServer);
}

}  // namespace kestrova
