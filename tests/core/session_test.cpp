/*
 * Drives the App through its own methods and through callBound and invoke, which take a method
 * name and JSON arguments and hand back an ok flag with text. The tests check what a caller is
 * told when nobody is signed in, when the role or customer owner is wrong, when start-up failed
 * and when the request itself is malformed. AppFixture supplies a running App with its own store,
 * and signIn and signOut switch the current user that later calls are judged by. The failed-start
 * tests build an App by hand instead, because they must set APPDATA before it starts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "fixtures.h"
#include "service/request.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {
// Every bound method that needs a signed-in user, with arguments of the right shape.
std::vector<std::pair<std::string, Json>> signedInMethods() {
  std::vector<std::pair<std::string, Json>> out;
  for (const auto& name : boundMethodNames()) {
    // These names are left out because they have answers of their own without a user. A newly
    // bound method is expected to need sign-in until it is added here.
    static const std::set<std::string> open = {"GetAppInfo", "CurrentUser", "Login", "CreateFirstAdmin",
                                               "OpenDataDir", "Logout"};
    if (!open.count(name)) out.emplace_back(name, Json::array());
  }
  return out;
}

// Folds the two ways a call can refuse into one string: a rejected call gives its text, and an
// answered call whose ok is false gives its message. Anything else gets the prefix "answered: ",
// so a method that wrongly succeeds cannot match an expected error.
std::string outcomeText(const CallOutcome& o) {
  if (!o.ok) return o.text;
  auto j = Json::parse(o.text);
  // The contains checks must come first: reading ok as a bool from an answer without that field
  // would throw instead of reaching the fallback below.
  if (j.is_object() && j.contains("message") && j.contains("ok") && !j["ok"].get<bool>()) {
    return j["message"];
  }
  return "answered: " + o.text;
}
}  // namespace

TEST(Session, CallsBeforeSignInAnswerSessionExpired) {
  AppFixture fx;
  for (const auto& [name, args] : signedInMethods()) {
    EXPECT_EQ(outcomeText(callBound(fx.app(), name, args)), kNotSignedIn) << name;
  }
  // No user is an ordinary answer here, JSON null, and not an error.
  EXPECT_EQ(callBound(fx.app(), "CurrentUser", Json::array()).text, "null");
}

TEST(Session, ChecksAnswerTheirErrors) {
  AppFixture fx;
  int64_t admin = fx.addUser("admin", "管理员", "admin");
  int64_t s1 = fx.addUser("sales1", "小王");
  int64_t s2 = fx.addUser("sales2", "小李");
  int64_t own = fx.addCustomer("张三", s1);
  int64_t other = fx.addCustomer("李四", s2);

  EXPECT_EQ(fx.app().current().error(), kNotSignedIn);
  fx.signIn(s1);
  EXPECT_EQ(fx.app().current()->id, s1);
  EXPECT_EQ(fx.app().requireAdmin().error(), kAdminOnly);
  // A copy, so the checks below keep judging sales1 whatever the current user becomes.
  auto me = *fx.app().current();
  EXPECT_EQ(fx.app().canAccessCustomer(me, own)->name, "张三");
  EXPECT_EQ(fx.app().canAccessCustomer(me, other).error(), kNotOwner);
  // A missing customer is told apart from someone else's, and the administrator gets the same
  // answer for it below.
  EXPECT_EQ(fx.app().canAccessCustomer(me, 9999).error(), kCustomerMissing);

  auto boss = fx.signIn(admin);
  EXPECT_EQ(fx.app().requireAdmin()->id, admin);
  EXPECT_EQ(fx.app().canAccessCustomer(boss, other)->name, "李四");
  EXPECT_EQ(fx.app().canAccessCustomer(boss, 9999).error(), kCustomerMissing);

  // Any role text but "admin" is a consultant.
  fx.exec("UPDATE sys_user SET role='Admin' WHERE id=" + std::to_string(s2));
  // The stored role is now "Admin" with a capital, so this sign-in shows that the comparison is
  // case-sensitive.
  fx.signIn(s2);
  EXPECT_EQ(fx.app().requireAdmin().error(), kAdminOnly);

  fx.signOut();
  EXPECT_FALSE(fx.app().CurrentUser());
  EXPECT_EQ(fx.app().current().error(), kNotSignedIn);
}

TEST(Session, LogRowsCarryTheActingUser) {
  AppFixture fx("2026-03-07 14:05:09");
  int64_t s1 = fx.addUser("sales1", "小王");
  // Clears the rows written during set-up, since the comparison below expects exactly two.
  fx.exec("DELETE FROM op_log");
  fx.app().log(fx.userById(s1), "新增客户", "张三（KH-2026-0001）");
  fx.app().log(std::nullopt, "账号登录", "nobody", "失败：账号不存在");
  // Joining the columns with | checks a whole row at once. Without a user the id is 0 and name and
  // role are empty, hence "|0|||"; without a result argument the row says 成功.
  EXPECT_EQ(fx.column("SELECT op_at||'|'||user_id||'|'||user_name||'|'||role||'|'||action||'|'||target||'|'||result "
                      "FROM op_log ORDER BY id"),
            (std::vector<std::string>{
                "2026-03-07 14:05:09|" + std::to_string(s1) + "|小王|销售顾问|新增客户|张三（KH-2026-0001）|成功",
                "2026-03-07 14:05:09|0|||账号登录|nobody|失败：账号不存在"}));
}

TEST(Readiness, BeforeStartupAsksForRestart) {
  AppFixture fx("2026-03-07 14:05:09", /*start=*/false);
  EXPECT_EQ(fx.app().ready().error(), "数据初始化失败，请重启软件");
  auto r = Json::parse(callBound(fx.app(), "OpenDataDir", Json::array()).text);
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_EQ(r["message"], "数据初始化失败，请重启软件");
}

namespace {
// Shared checks for an App whose startup() has already failed. errPrefix is the start of the
// expected start-up error; the rest may vary with the system.
void expectFailedStart(App& app, const std::string& errPrefix) {
  auto info = app.GetAppInfo();
  EXPECT_FALSE(info.hasUsers);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with
  // errPrefix".
  EXPECT_EQ(info.startupError.rfind(errPrefix, 0), 0u) << info.startupError;
  EXPECT_FALSE(app.CurrentUser());
  auto r = Json::parse(callBound(app, "OpenDataDir", Json::array()).text);
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_EQ(r["message"].get<std::string>(), "数据初始化失败：" + info.startupError);
  auto out = Json::parse(callBound(app, "Logout", Json::array()).text);
  EXPECT_TRUE(out["ok"].get<bool>());
  EXPECT_EQ(out["message"], "已退出登录");
  // Every call that needs the store answers the start-up error, never crashes.
  for (const auto& name : boundMethodNames()) {
    // These three still answer normally after a failed start, as checked above.
    if (name == "GetAppInfo" || name == "CurrentUser" || name == "Logout") continue;
    auto o = callBound(app, name, Json::array());
    // The error may arrive as a rejection or as the message of an answer. An answer without a
    // message falls back to its whole text, which then shows up in the failure output.
    std::string text = o.ok ? Json::parse(o.text).value("message", o.text) : o.text;
    EXPECT_EQ(text.rfind("数据初始化失败：", 0), 0u) << name << ": " << text;
  }
}
}  // namespace

TEST(Readiness, AppDataPointingAtAFileFailsTheStartOnly) {
  SQLITE_STORE_ONLY();  // the database file's folder
  TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "x";
  // A folder cannot be created beneath a plain file, so making the data directory has to fail. The
  // variable is set before the App exists.
  setenv("APPDATA", (dir.path() / "plain-file").c_str(), 1);
  App app(Platform{});
  app.startup();
  expectFailedStart(app, "创建数据目录失败：");
}

TEST(Readiness, AFileThatIsNotADatabaseFailsTheStartOnly) {
  SQLITE_STORE_ONLY();  // a damaged database file
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "Kestrova");
  // 4096 bytes of z lack the header SQLite expects, so the file exists but SQLite reports it as
  // not a database.
  std::ofstream(dir.path() / "Kestrova" / "kestrova.db") << std::string(4096, 'z');
  setenv("APPDATA", dir.path().c_str(), 1);
  App app(Platform{});
  app.startup();
  expectFailedStart(app, "数据库无法访问：");
  EXPECT_NE(app.GetAppInfo().startupError.find("not a database"), std::string::npos);
}

TEST(OpenDataDir, RecreatesTheFolderAndReportsOpenerErrors) {
  AppFixture fx;
  std::filesystem::remove_all(fx.dataDir() / "attachments");
  auto r = fx.app().OpenDataDir();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "已打开数据目录");
  EXPECT_EQ(r.path, fx.dataDir().string());
  EXPECT_EQ(fx.opened().folder, fx.dataDir().string());
  // Makes the fixture's opener report this text, which must appear after the program's own
  // wording.
  fx.opened().fail = "no file manager";
  r = fx.app().OpenDataDir();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "无法打开数据目录：no file manager");
  // Neither the successful nor the failed opening may leave a log row; only the start-up row is
  // allowed.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE action<>'系统启动'"), 0);
}

TEST(Bindings, InvalidBytesInStoredTextDoNotFailTheAnswer) {
  SQLITE_STORE_ONLY();  // the server refuses invalid UTF-8 at the write
  AppFixture fx;
  int64_t admin = fx.addUser("admin", "管理员", "admin");
  fx.addCustomer("张三", admin);
  // The first three bytes are 张 in UTF-8 and FF cannot occur in UTF-8, so the answer must carry 张
  // followed by one replacement character.
  fx.exec("UPDATE customer SET name=CAST(X'E5BCA0FF' AS TEXT)");
  fx.signIn(admin);
  auto o = callBound(fx.app(), "ListCustomers", Json::array({Json::object()}));
  ASSERT_TRUE(o.ok) << o.text;
  EXPECT_EQ(Json::parse(o.text)["list"][0]["name"].get<std::string>(), "张\uFFFD");
}

TEST(Bindings, UnknownMethodsAndBadArgumentsReject) {
  AppFixture fx;
  auto o = invoke(fx.app(), "NoSuchMethod", Json::array());
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.text.find("NoSuchMethod"), std::string::npos);
  // A message that is not JSON stops at the envelope both hosts read, before any method runs.
  auto bad = parseRequest(R"({"method":"GetAppInfo","args":{not json})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, RequestError::Kind::NotJson);
  // Arguments must be a JSON array: an object is rejected even for a method that takes none, while
  // the empty array below is accepted.
  o = invoke(fx.app(), "GetAppInfo", Json::object());
  EXPECT_FALSE(o.ok);
  o = invoke(fx.app(), "GetAppInfo", Json::array());
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(Json::parse(o.text)["productName"], "Lumaret Kestrova");
}
