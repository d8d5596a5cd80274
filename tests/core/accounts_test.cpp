/*
 * Exercises account set-up, sign-in, the failure lock, password changes and account administration
 * through App, with a few direct calls to the store. Tests build an AppFixture, call the bound
 * methods, compare the returned message, and then read sys_user, login_fail or op_log to see what
 * was stored. The Accounts fixture supplies one administrator and one consultant, whose hashes
 * come from a cache shared by the whole run. Failed sign-ins add up within a test and time is
 * moved by hand through the fixture's clock, so the order of logins and clock steps is part of
 * what is checked.
 */
#include <crypt.h>
#include <gtest/gtest.h>

#include <map>

#include "fixtures.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

// One cost-10 hash per password for the whole run: hashing is the slow part of these tests.
const std::string& hashOf(const std::string& password) {
  // The returned reference stays good for the whole run because a std::map does not move its
  // elements when others are added.
  static std::map<std::string, std::string> cache;
  // A password seen for the first time gets an empty entry here, and that emptiness is what
  // triggers the hashing below.
  auto& h = cache[password];
  if (h.empty()) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // crypt_r needs its work area zeroed before first use, hence the braces.
    crypt_data data{};
    // With no random bytes passed in, the library draws the salt itself, so two hashes of one
    // password differ. Comparing stored hashes with hashOf works only because of the cache.
    crypt_gensalt_rn("$2a$", 10, nullptr, 0, salt, sizeof salt);
    h = crypt_r(password.c_str(), salt, &data);
  }
  return h;
}

// An id without a row makes at(0) throw, so a missing account fails the test instead of giving an
// empty hash.
std::string storedHash(AppFixture& fx, int64_t id) {
  return fx.column("SELECT password_hash FROM sys_user WHERE id=" + std::to_string(id)).at(0);
}

struct LogRow {
  int64_t userId;
  std::string userName, role, action, target, result;
};

// Rows of one action, oldest first, so a test can address them by index in the order of its calls.
std::vector<LogRow> logRows(AppFixture& fx, const std::string& action) {
  auto rows = fx.store().run([&](Connection* db) {
    std::vector<LogRow> out;
    Stmt st(db, "SELECT user_id, user_name, role, action, target, result FROM op_log WHERE action=? ORDER BY id");
    st.bindValues(action);
    while (st.step()) {
      // The positions must match both the SELECT list and the field order of LogRow. Five of the
      // six values are texts, so a swapped pair would still compile.
      out.push_back({st.getInt(0), st.getText(1), st.getText(2), st.getText(3), st.getText(4), st.getText(5)});
    }
    return out;
  });
  return rows.value();
}

// Repeats a whole UTF-8 character, which std::string(n, c) cannot do because it repeats a single
// byte.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

constexpr const char* kWrong = "账号或密码错误";
// Expected for the third and fourth failure of an existing account; the first, second and fifth
// answer the plain kWrong.
std::string wrongWithCount(int n) {
  return "账号或密码错误，连续错误 5 次将锁定 10 分钟（已错 " + std::to_string(n) + " 次）";
}
// The minutes are the remaining time rounded up: 90 seconds left reads 2, 30 seconds left reads 1.
std::string lockedFor(int minutes) { return "密码错误次数过多，请 " + std::to_string(minutes) + " 分钟后再试"; }

// An administrator "admin" and a consultant "sales1", both with password "secret1".
struct Accounts : ::testing::Test {
  // Must stay declared before the two ids, because members are initialised in declaration order
  // and both ids are made through it.
  AppFixture fx;
  int64_t admin = fx.addUser("admin", "王管理", "admin", "enabled", hashOf("secret1"));
  int64_t sales = fx.addUser("sales1", "李销售", "sales", "enabled", hashOf("secret1"));

  // Gives only the message; tests that need ok, user or mustChange call Login directly.
  std::string login(const std::string& name, const std::string& pw) { return fx.app().Login(name, pw).message; }
};

}  // namespace

TEST(FirstAdmin, CreatesTrimmedAdministratorOnceAndLogsIt) {
  AppFixture fx;
  auto r = fx.app().CreateFirstAdmin("  boss_01 ", "　张 总  ", "123456");
  ASSERT_TRUE(r.ok) << r.message;
  // The blanks around both inputs go, including the full-width one before the name, while the
  // blank inside the name stays.
  EXPECT_EQ(r.message, "管理员账号创建成功，请登录");
  User u = fx.userById(r.id);
  EXPECT_EQ(u.username, "boss_01");
  EXPECT_EQ(u.name, "张 总");
  EXPECT_EQ(u.role, "admin");
  EXPECT_EQ(u.status, "enabled");
  EXPECT_FALSE(u.mustChange);
  // Creating the account does not sign anyone in; the message asks for a login.
  EXPECT_FALSE(fx.app().CurrentUser());
  std::string hash = storedHash(fx, r.id);
  EXPECT_EQ(hash.size(), 60u);
  // rfind with position 0 can only match at the start, so this is a prefix test: bcrypt form 2a at
  // cost 10.
  EXPECT_EQ(hash.rfind("$2a$10$", 0), 0u);

  auto rows = logRows(fx, "初始化管理员");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].userId, r.id);
  EXPECT_EQ(rows[0].userName, "张 总");
  EXPECT_EQ(rows[0].role, "管理员");
  EXPECT_EQ(rows[0].target, "boss_01");

  // All inputs here are valid under the rules, so the refusal comes from the existing
  // administrator alone.
  EXPECT_EQ(fx.app().CreateFirstAdmin("other", "别人", "123456").message, "管理员账号已存在，请直接登录");
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM sys_user"), 1);
}

// The same input rules hold for the first administrator and for accounts made by an administrator.
TEST(FirstAdmin, InputRulesInOrder) {
  struct Case {
    std::string username, name, password, message;
  };
  // 20 characters of 3 bytes each are 60 bytes, so the name limit has to count code points for
  // this to pass.
  const std::string chinese20 = repeat("名", 20);
  // Each case breaks one rule and keeps the other fields valid, so the message shows which rule
  // answered. 25 characters of 3 bytes make 75 bytes, over the 72 allowed. The text with a NUL is
  // given its length of 7 explicitly, otherwise it would end at "abc" and be refused as too short.
  const std::vector<Case> cases = {
      {"ab", "张三", "123456", "登录账号需为 3-20 位字母、数字或下划线"},
      {std::string(21, 'a'), "张三", "123456", "登录账号需为 3-20 位字母、数字或下划线"},
      {"zhang-san", "张三", "123456", "登录账号需为 3-20 位字母、数字或下划线"},
      {"张三abc", "张三", "123456", "登录账号需为 3-20 位字母、数字或下划线"},
      {"zhangsan", "   ", "123456", "请输入 1-20 个字的姓名"},
      {"zhangsan", chinese20 + "名", "123456", "请输入 1-20 个字的姓名"},
      {"zhangsan", "张三", "12345", "密码长度不能少于 6 位"},
      // Six code points but over bcrypt's 72 bytes: refused, never cut short.
      {"zhangsan", "张三", std::string(73, 'p'), "密码加密失败"},
      {"zhangsan", "张三", repeat("密", 25), "密码加密失败"},
      {"zhangsan", "张三", std::string("abc\0def", 7), "密码加密失败"},
  };
  // One database serves all cases, which works because a refusal creates nothing. An accepted case
  // would make the later ones answer that an administrator exists.
  AppFixture fx;
  for (const auto& c : cases) {
    EXPECT_EQ(fx.app().CreateFirstAdmin(c.username, c.name, c.password).message, c.message)
        << c.username << " / " << c.name << " / " << c.password;
  }
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM sys_user"), 0);
  // 20 code points of name and exactly 72 bytes of password pass.
  auto ok = fx.app().CreateFirstAdmin(std::string(20, 'a'), chinese20, repeat("密", 24));
  EXPECT_TRUE(ok.ok) << ok.message;
}

TEST_F(Accounts, SignInIgnoresLetterCaseAndFillsTheSession) {
  auto r = fx.app().Login("  ADMIN ", "secret1");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "登录成功");
  ASSERT_TRUE(r.user);
  EXPECT_EQ(r.user->id, admin);
  EXPECT_EQ(r.user->roleText, "管理员");
  // The returned user already carries the time of this very sign-in, the same value that the next
  // line finds in the store.
  EXPECT_EQ(r.user->lastLoginAt, "2026-03-07 14:05");
  EXPECT_EQ(fx.userById(admin).lastLoginAt, "2026-03-07 14:05");
  EXPECT_EQ(fx.app().CurrentUser()->id, admin);

  auto j = Json(r);
  // bcrypt texts begin with "$2", so its absence shows that no hash is in the answer.
  EXPECT_EQ(j.dump().find("$2"), std::string::npos);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The comparison includes order: the keys must come out in this sequence, not sorted by name.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "message", "user", "mustChange"}));
  // A failed login still has the key "user", with null as its value.
  EXPECT_TRUE(Json(fx.app().Login("admin", "nope")).at("user").is_null());

  EXPECT_EQ(login("", "secret1"), "请输入登录账号和密码");
  EXPECT_EQ(login("admin", ""), "请输入登录账号和密码");
}

TEST_F(Accounts, FiveFailuresLockForTenMinutes) {
  // The fifth failure sets the lock but still answers the plain text; the lock text first appears
  // on the sixth try.
  const std::vector<std::string> expected = {kWrong, kWrong, wrongWithCount(3), wrongWithCount(4), kWrong};
  for (const auto& e : expected) EXPECT_EQ(login("sales1", "bad-pass"), e);
  EXPECT_EQ(login("sales1", "bad-pass"), lockedFor(10));  // 10 min left
  fx.clock().advance(std::chrono::seconds(1));
  // The right password is not even checked while locked.
  EXPECT_EQ(login("sales1", "secret1"), lockedFor(10));  // 9 min 59 s left
  // 1 + 509 = 510 of the 600 seconds are gone, so 90 seconds remain and round up to 2 minutes.
  fx.clock().advance(std::chrono::seconds(509));
  EXPECT_EQ(login("sales1", "secret1"), lockedFor(2));  // 1 min 30 s left
  fx.clock().advance(std::chrono::seconds(60));
  EXPECT_EQ(login("sales1", "secret1"), lockedFor(1));  // 30 s left
  fx.clock().advance(std::chrono::seconds(30));
  // At exactly 600 seconds the lock is over. Five failures and this success make the six log rows
  // counted below.
  EXPECT_TRUE(fx.app().Login("sales1", "secret1").ok);
  // Refusals while locked write no row.
  EXPECT_EQ(logRows(fx, "账号登录").size(), 6u);
}

TEST_F(Accounts, SuccessResetsTheSeriesAndALongPauseStartsANewOne) {
  for (int i = 0; i < 4; ++i) login("sales1", "bad-pass");
  // Four failures stand at this point, one short of the lock; the success has to drop them.
  EXPECT_TRUE(fx.app().Login("sales1", "secret1").ok);
  EXPECT_EQ(login("sales1", "bad-pass"), kWrong);
  EXPECT_EQ(login("sales1", "bad-pass"), kWrong);
  // A count in the third answer proves the restart from one. Had the old series gone on, the
  // second failure after the success would already have met the lock.
  EXPECT_EQ(login("sales1", "bad-pass"), wrongWithCount(3));

  EXPECT_EQ(login("admin", "bad-pass"), kWrong);
  for (int i = 0; i < 3; ++i) login("admin", "bad-pass");
  // A series lasts 900 seconds, so 901 puts the next failure into a new one.
  fx.clock().advance(std::chrono::seconds(901));
  EXPECT_EQ(login("admin", "bad-pass"), kWrong);
  // This second try is the telling one: a fifth failure would also have answered the plain text
  // above, but a sixth would meet the lock.
  EXPECT_EQ(login("admin", "bad-pass"), kWrong);
}

TEST_F(Accounts, AfterTheLockTheSeriesGoesOnUntilItsWindowEnds) {
  for (int i = 0; i < 5; ++i) login("sales1", "bad-pass");
  fx.clock().advance(std::chrono::seconds(600));
  // The lock time began a series of count 0 that still runs: two more failures answer the count 3 text at the third.
  EXPECT_EQ(login("sales1", "bad-pass"), kWrong);
  EXPECT_EQ(login("sales1", "bad-pass"), kWrong);
  EXPECT_EQ(login("sales1", "bad-pass"), wrongWithCount(3));
  // A series ends only after more than 15 minutes from its start (here the lock time).
  fx.clock().advance(std::chrono::seconds(300));
  // 600 + 300 seconds since the lock time. The limit itself still belongs to the series, so the
  // count goes on to 4.
  EXPECT_EQ(login("sales1", "bad-pass"), wrongWithCount(4));  // exactly 900 s: same series
  fx.clock().advance(std::chrono::seconds(1));
  EXPECT_EQ(login("sales1", "bad-pass"), kWrong);  // 901 s: a new one
  // Tells a new series from the old one: a fifth failure in the old series would have locked the
  // name, and this try would get the lock text.
  EXPECT_EQ(login("sales1", "bad-pass"), kWrong);
}

TEST_F(Accounts, TheSeriesOutlivesARestartAndIsOneRowPerName) {
  for (int i = 0; i < 4; ++i) login("sales1", "bad-pass");
  login("ghost", "x");
  fx.restart();
  // The count of four survived the restart, and the upper-case spelling continues the series of
  // "sales1".
  EXPECT_EQ(login("SALES1", "bad-pass"), kWrong);  // the fifth: locked
  fx.restart();
  EXPECT_EQ(login("sales1", "secret1"), lockedFor(10));
  // Setting the lock puts the count back to 0 but keeps the row, since the lock has to be
  // remembered. Names are stored in lower case, and a name without an account has a row too.
  EXPECT_EQ(fx.column("SELECT name_key || ':' || fail_count FROM login_fail ORDER BY name_key"),
            (std::vector<std::string>{"ghost:1", "sales1:0"}));
  // Series that are over are dropped with the next failure of any name.
  fx.clock().advance(std::chrono::seconds(901));
  login("admin", "bad-pass");
  EXPECT_EQ(fx.column("SELECT name_key FROM login_fail ORDER BY name_key"), (std::vector<std::string>{"admin"}));
  EXPECT_TRUE(fx.app().Login("admin", "secret1").ok);
  // A successful sign-in removes the row of its own name, which was the last one left.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM login_fail"), 0);
}

TEST_F(Accounts, CaseVariantsOfANameShareOneSeries) {
  // Five spellings, one with blanks around it, give five failures of a single name and so the
  // lock.
  for (const char* name : {"Sales1", "SALES1", "sales1", "sAlEs1", " SaLeS1 "}) login(name, "bad-pass");
  EXPECT_EQ(login("sales1", "secret1"), lockedFor(10));
  EXPECT_EQ(login("SALES1", "secret1"), lockedFor(10));
  // Another name is not affected.
  EXPECT_TRUE(fx.app().Login("admin", "secret1").ok);
}

// PCs on one server database whose clocks run ahead and behind: the series and the lock go by
// the database's clock alone.
TEST_F(Accounts, OtherPcsClocksNeitherShortenNorLengthenTheLock) {
  if (!serverStore()) GTEST_SKIP() << "the file serves one PC";
  // The offsets are chosen to show a wrong clock. Eleven minutes ahead, a ten-minute lock would
  // look finished at once; twenty minutes behind, it would seem to have thirty minutes left.
  OtherPc ahead(fx, std::chrono::minutes(11)), behind(fx, -std::chrono::minutes(20));
  auto loginOn = [](OtherPc& pc, const char* pw) { return pc.app().Login("sales1", pw).message; };
  for (int i = 0; i < 5; ++i) login("sales1", "bad-pass");
  EXPECT_EQ(loginOn(ahead, "secret1"), lockedFor(10));
  EXPECT_EQ(loginOn(behind, "secret1"), lockedFor(10));
  fx.clock().advance(std::chrono::seconds(599));
  // One second is left on the database's clock, which rounds up to one minute.
  EXPECT_EQ(loginOn(ahead, "secret1"), lockedFor(1));
  fx.clock().advance(std::chrono::seconds(1));
  // The success also clears the series, so the failures below count from one again.
  EXPECT_TRUE(ahead.app().Login("sales1", "secret1").ok);

  // One series across the three clocks, and the lock it sets is the database's ten minutes.
  EXPECT_EQ(loginOn(behind, "bad-pass"), kWrong);
  EXPECT_EQ(loginOn(behind, "bad-pass"), kWrong);
  EXPECT_EQ(loginOn(ahead, "bad-pass"), wrongWithCount(3));
  EXPECT_EQ(loginOn(ahead, "bad-pass"), wrongWithCount(4));
  // The fifth failure in total, though only the third from this PC: it sets the lock for all of
  // them.
  EXPECT_EQ(loginOn(behind, "bad-pass"), kWrong);
  EXPECT_EQ(login("sales1", "secret1"), lockedFor(10));
  EXPECT_EQ(loginOn(ahead, "secret1"), lockedFor(10));
}

// The right password after the lock test still meets a lock another PC set meanwhile.
TEST_F(Accounts, ARightPasswordDoesNotEndALockSetSinceTheTest) {
  // Going to the store directly sets the lock without passing through Login's own lock test, as a
  // failure on another PC would.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(fx.store().NoteLoginFail("sales1"));
  // While a lock runs, the call returns the minutes left and keeps the row; once it is over, it
  // returns 0 and deletes the row.
  EXPECT_EQ(fx.store().ClearLoginFails("sales1"), 10);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM login_fail WHERE name_key='sales1'"), 1);
  fx.clock().advance(std::chrono::seconds(600));
  EXPECT_EQ(fx.store().ClearLoginFails("sales1"), 0);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM login_fail"), 0);
}

TEST_F(Accounts, UnknownNamesLockTheSameWayAndDisabledAccountsNever) {
  // Failures of a name without an account are counted as well. All five answers are the plain
  // text, and the sixth try meets the lock.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("ghost", "whatever"), kWrong);
  EXPECT_EQ(login("ghost", "whatever"), lockedFor(10));

  fx.exec("UPDATE sys_user SET status='disabled' WHERE username='sales1'");
  // Right and wrong passwords alternate and get the same answer, and seven tries exceed the five
  // that would lock an enabled account.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(login("sales1", i % 2 ? "secret1" : "bad-pass"), "该账号已被停用，请联系管理员");
  fx.exec("UPDATE sys_user SET status='enabled' WHERE username='sales1'");
  // Signing in at once shows that the tries made while disabled left no lock behind.
  EXPECT_TRUE(fx.app().Login("sales1", "secret1").ok);
}

TEST_F(Accounts, EverySignInOutcomeWritesItsRowAndOtherRefusalsNone) {
  login(" Ghost ", "x");
  login("sales1", "bad-pass");
  fx.exec("UPDATE sys_user SET status='disabled' WHERE id=" + std::to_string(sales));
  // The password is right, so the logged reason must be the disabled account and not the password.
  login("sales1", "secret1");
  login("ADMIN", "secret1");
  login("", "");  // no row
  auto rows = logRows(fx, "账号登录");
  ASSERT_EQ(rows.size(), 4u);
  struct Want {
    int64_t userId;
    std::string name, role, target, result;
  };
  // The target is the name as typed without its outer blanks, so "Ghost" and "ADMIN" keep their
  // letter case. Without an account the row has user id 0 and an empty name and role.
  const std::vector<Want> want = {
      {0, "", "", "Ghost", "失败：账号不存在"},
      {sales, "李销售", "销售顾问", "sales1", "失败：密码错误"},
      {sales, "李销售", "销售顾问", "sales1", "失败：账号已停用"},
      {admin, "王管理", "管理员", "ADMIN", "成功"},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows[i].userId, want[i].userId) << i;
    EXPECT_EQ(rows[i].userName, want[i].name) << i;
    EXPECT_EQ(rows[i].role, want[i].role) << i;
    EXPECT_EQ(rows[i].target, want[i].target) << i;
    EXPECT_EQ(rows[i].result, want[i].result) << i;
  }
}

TEST_F(Accounts, LogoutEmptiesTheSessionAndLogsOnlyWithAUser) {
  auto r = fx.app().Logout();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "已退出登录");
  // Signing out with nobody signed in succeeds but leaves no row.
  EXPECT_TRUE(logRows(fx, "退出登录").empty());

  fx.signIn(sales);
  EXPECT_TRUE(fx.app().Logout().ok);
  EXPECT_FALSE(fx.app().CurrentUser());
  auto rows = logRows(fx, "退出登录");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].target, "sales1");
  EXPECT_EQ(rows[0].userId, sales);
}

TEST_F(Accounts, ChangePasswordRefusalsInOrder) {
  EXPECT_EQ(fx.app().ChangePassword("secret1", "newpass1").message, kNotSignedIn);
  fx.signIn(sales);
  // Every new hash gets a new salt, so an unchanged text proves that nothing was written, not even
  // the same password again.
  std::string before = storedHash(fx, sales);
  struct Case {
    std::string oldPw, newPw, message;
  };
  // The order of the checks shows in the cases: length, then equality with the old password, then
  // the old password itself, and hashing last. The 73-byte password therefore needs the right old
  // one to reach its message.
  const std::vector<Case> cases = {
      {"secret1", "12345", "新密码长度不能少于 6 位"},
      {"wrong-old", "wrong-old", "新密码不能与当前密码相同"},  // before the old password is checked
      {"wrong-old", "newpass1", "当前密码不正确"},
      {"secret1", std::string(73, 'n'), "密码加密失败"},
  };
  for (const auto& c : cases) EXPECT_EQ(fx.app().ChangePassword(c.oldPw, c.newPw).message, c.message) << c.newPw;
  EXPECT_EQ(storedHash(fx, sales), before);
  EXPECT_TRUE(logRows(fx, "修改密码").empty());

  auto r = fx.app().ChangePassword("secret1", "newpass1");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "密码修改成功");
  EXPECT_EQ(logRows(fx, "修改密码").size(), 1u);
  EXPECT_FALSE(fx.app().Login("sales1", "secret1").ok);
  EXPECT_TRUE(fx.app().Login("sales1", "newpass1").ok);
}

TEST_F(Accounts, MustChangeRoundTrip) {
  fx.signIn(admin);
  auto created = fx.app().CreateUser("wang5", "王五", "init123", "sales");
  ASSERT_TRUE(created.ok) << created.message;
  EXPECT_EQ(created.message, "账号创建成功");
  // An account made by an administrator starts with a password its owner must change, and a reset
  // below sets the same flag.
  EXPECT_TRUE(fx.userById(created.id).mustChange);

  auto reset = fx.app().ResetPassword(sales, "reset99");
  ASSERT_TRUE(reset.ok) << reset.message;
  EXPECT_EQ(reset.message, "已重置 李销售 的密码");
  auto users = fx.app().ListUsers().value();
  auto it = std::find_if(users.begin(), users.end(), [&](const User& u) { return u.id == sales; });
  // The iterator is used without comparing it to end(), which relies on the list holding the
  // fixture's consultant.
  EXPECT_TRUE(it->mustChange);
  EXPECT_EQ(logRows(fx, "重置密码").at(0).target, "sales1");

  auto r = fx.app().Login("sales1", "reset99");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.mustChange);
  EXPECT_TRUE(r.user->mustChange);
  // The login above moved the session from the administrator to sales1, so this changes the
  // password of sales1.
  ASSERT_TRUE(fx.app().ChangePassword("reset99", "mine123").ok);
  // The flag must be gone from the running session at once, and the next line checks that it is
  // gone for a new sign-in too.
  EXPECT_FALSE(fx.app().CurrentUser()->mustChange);
  EXPECT_FALSE(fx.app().Login("sales1", "mine123").mustChange);
}

TEST_F(Accounts, HashesMadeByOtherBcryptImplementationsSignIn) {
  // Published vectors of other implementations ($2y$ from PHP, $2b$ from OpenBSD-style libraries).
  fx.addUser("php_user", "甲", "sales", "enabled", "$2y$10$.vGA1O9wmRjrwAVXD98HNOgsNpDczlqm3Jq7KnEd1rVAGv3Fykk1a");
  // The cost here is 4, not 10: checking a password has to follow the cost in the stored text.
  fx.addUser("bsd_user", "乙", "sales", "enabled", "$2b$04$cVWp4XaNU8a4v1uMRum2SO026BWLIoQMD/TXg5uZV.0P.uO8m3YEm");
  fx.addUser("go_user", "丙", "sales", "enabled", "$2a$10$XajjQvNhvvRt5GSeFk1xFeyqRrsxkhBkUiQeg0dt.wU1qD4aFDcga");
  EXPECT_TRUE(fx.app().Login("php_user", "rasmuslerdorf").ok);
  EXPECT_TRUE(fx.app().Login("bsd_user", "Kk4DQuMMfZL9o").ok);
  EXPECT_TRUE(fx.app().Login("go_user", "allmine").ok);
  EXPECT_FALSE(fx.app().Login("go_user", "allmine2").ok);
  // A stored text that is not bcrypt never matches, whatever the library would make of it.
  fx.addUser("des_user", "丁", "sales", "enabled", "abJnggxhB/yWI");
  EXPECT_FALSE(fx.app().Login("des_user", "test").ok);

  // A new password is stored in our own form.
  ASSERT_TRUE(fx.app().Login("php_user", "rasmuslerdorf").ok);
  // ChangePassword acts on the signed-in user. The successful sign-in before the last one was
  // go_user's, which is why php_user signs in again first.
  ASSERT_TRUE(fx.app().ChangePassword("rasmuslerdorf", "another1").ok);
  std::string h = fx.column("SELECT password_hash FROM sys_user WHERE username='php_user'").at(0);
  EXPECT_EQ(h.size(), 60u);
  EXPECT_EQ(h.rfind("$2a$10$", 0), 0u);
}

TEST_F(Accounts, HashesNeverLeaveTheStore) {
  fx.app().Login("sales1", "bad-pass");
  // Besides writing a log row, this opens the administrator session that CreateUser, ResetPassword
  // and ListUsers need.
  fx.app().Login("admin", "secret1");
  fx.app().CreateUser("zhao6", "赵六", "init123", "sales");
  fx.app().ResetPassword(sales, "reset99");
  for (const char* m : {"ListUsers", "ListSellers", "CurrentUser"}) {
    // Calls by name and gets the answer as JSON text, so the search covers whatever fields are
    // written out.
    auto o = callBound(fx.app(), m, Json::array());
    ASSERT_TRUE(o.ok) << m;
    EXPECT_EQ(o.text.find("$2"), std::string::npos) << m;
  }
  // The log is searched for the same "$2" mark; the outer percent signs are LIKE wildcards.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE target LIKE '%$2%' OR result LIKE '%$2%'"), 0);
}

TEST_F(Accounts, NamesDifferingOnlyInCaseAreTaken) {
  fx.signIn(admin);
  EXPECT_EQ(fx.app().CreateUser("sales1", "重复", "init123", "sales").message, "该登录账号已存在");
  EXPECT_EQ(fx.app().CreateUser("Sales1", "重复", "init123", "sales").message, "该登录账号已存在");
  // Only the two accounts of the fixture exist, so neither refusal left a row.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM sys_user"), 2);
  EXPECT_TRUE(logRows(fx, "新增账号").empty());
}

TEST_F(Accounts, CreateUserChecksAndLogs) {
  fx.signIn(sales);
  // The inputs are valid, so the refusal rests on the caller's role alone.
  EXPECT_EQ(fx.app().CreateUser("zhao6", "赵六", "init123", "sales").message, kAdminOnly);
  fx.signIn(admin);
  EXPECT_EQ(fx.app().CreateUser("zhao6", "赵六", "init123", "boss").message, "请选择账号角色");
  EXPECT_EQ(fx.app().CreateUser("zhao6", "赵六", "init123", "").message, "请选择账号角色");
  EXPECT_EQ(fx.app().CreateUser("zhao6", "赵六", "12345", "sales").message, "初始密码长度不能少于 6 位");
  EXPECT_EQ(fx.app().CreateUser("zhao6", "赵六", std::string(73, 'x'), "sales").message, "密码加密失败");
  auto r = fx.app().CreateUser(" zhao6 ", " 赵六 ", "init123", "admin");
  ASSERT_TRUE(r.ok) << r.message;
  User u = fx.userById(r.id);
  EXPECT_EQ(u.role, "admin");
  EXPECT_EQ(u.status, "enabled");
  auto rows = logRows(fx, "新增账号");
  ASSERT_EQ(rows.size(), 1u);
  // The target joins the trimmed login name and the trimmed display name, while the row's user is
  // the administrator who acted, not the new account.
  EXPECT_EQ(rows[0].target, "zhao6（赵六）");
  EXPECT_EQ(rows[0].userId, admin);
}

TEST_F(Accounts, DisablingKeepsOneEnabledAdministrator) {
  // Starts disabled, which leaves "admin" as the only enabled administrator for the refusals
  // below.
  int64_t admin2 = fx.addUser("admin2", "二号管理", "admin", "disabled", hashOf("secret1"));
  fx.signIn(admin);
  // Disabling oneself has its own message, which comes before the rule about the last
  // administrator although both apply here.
  EXPECT_EQ(fx.app().SetUserEnabled(admin, false).message, "不能停用当前登录账号");
  // Only one enabled administrator: disabling the disabled one again is refused.
  EXPECT_EQ(fx.app().SetUserEnabled(admin2, false).message, "系统至少需要保留一个启用状态的管理员");
  EXPECT_EQ(fx.app().SetUserEnabled(9999, true).message, "账号不存在");
  EXPECT_EQ(fx.app().ResetPassword(9999, "reset99").message, "账号不存在");
  EXPECT_EQ(fx.app().ResetPassword(sales, "12345").message, "新密码长度不能少于 6 位");
  EXPECT_TRUE(logRows(fx, "停用账号").empty());

  auto en = fx.app().SetUserEnabled(admin2, true);
  ASSERT_TRUE(en.ok);
  EXPECT_EQ(en.message, "已启用账号 二号管理");
  // Now allowed, because two administrators are enabled and one remains afterwards.
  auto dis = fx.app().SetUserEnabled(admin2, false);
  ASSERT_TRUE(dis.ok) << dis.message;
  EXPECT_EQ(dis.message, "已停用账号 二号管理");
  EXPECT_EQ(logRows(fx, "停用账号").at(0).target, "admin2");
  EXPECT_EQ(logRows(fx, "启用账号").size(), 1u);
  EXPECT_EQ(fx.app().Login("admin2", "secret1").message, "该账号已被停用，请联系管理员");
  EXPECT_EQ(fx.userById(admin2).status, "disabled");
}

TEST_F(Accounts, SellersAreEnabledAccountsAdministratorsFirst) {
  int64_t sales2 = fx.addUser("sales2", "赵销售", "sales", "enabled", hashOf("secret1"));
  // Set directly in the database, so that the false expected from ListSellers below differs from
  // the stored value.
  fx.exec("UPDATE sys_user SET must_change=1 WHERE id=" + std::to_string(sales2));  // never shown by ListSellers
  int64_t admin2 = fx.addUser("admin2", "二号管理", "admin", "enabled", hashOf("secret1"));
  fx.addUser("gone", "离职", "sales", "disabled", hashOf("secret1"));
  int64_t customer = fx.addCustomer("客户甲", sales);
  fx.signIn(admin);
  ASSERT_TRUE(fx.app().SetUserEnabled(sales, false).ok);
  // Disabling a consultant leaves the customers with their owner; nothing is reassigned.
  EXPECT_EQ(fx.count("SELECT owner_id FROM customer WHERE id=" + std::to_string(customer)), sales);

  fx.signIn(sales2);
  // A consultant may not list the accounts but may list the sellers.
  EXPECT_EQ(fx.app().ListUsers().error(), kAdminOnly);
  auto sellers = fx.app().ListSellers().value();
  std::vector<int64_t> ids;
  for (const auto& u : sellers) {
    ids.push_back(u.id);
    EXPECT_FALSE(u.mustChange);
    EXPECT_EQ(u.roleText, u.role == "admin" ? "管理员" : "销售顾问");
  }
  // admin2 was created after sales2 yet comes first, so the role decides before the id. The two
  // disabled accounts are left out.
  EXPECT_EQ(ids, (std::vector<int64_t>{admin, admin2, sales2}));
  auto keys = Json(sellers[0]);
  EXPECT_EQ(keys.dump(), Json(fx.userById(admin)).dump());

  fx.signIn(admin);
  auto all = fx.app().ListUsers().value();
  // Two accounts from the fixture and three added here: the administrator's list includes the
  // disabled ones.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].id, admin);
  EXPECT_EQ(all[1].id, admin2);
  // A disabled consultant stands ahead of the enabled sales2, so the status does not push an
  // account down this list.
  EXPECT_EQ(all[2].status, "disabled");
}

TEST_F(Accounts, UsernameByIdAndGetUser) {
  EXPECT_EQ(fx.store().DisplayName(sales).value(), "李销售");
  // An unknown id gives an empty name as a normal result, while GetUser reports kNoRows for it.
  EXPECT_EQ(fx.store().DisplayName(9999).value(), "");
  EXPECT_EQ(fx.store().GetUser(sales)->username, "sales1");
  EXPECT_EQ(fx.store().GetUser(9999).error(), kNoRows);
  // The lookup trims and ignores letter case like the login does, and it returns the stored hash
  // beside the user.
  EXPECT_EQ(fx.store().GetUserByUsername(" SALES1 ")->second, hashOf("secret1"));
}
