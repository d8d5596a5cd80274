/*
 * Sends batches of sign-ins, password changes and first-administrator calls to one host process
 * and checks that the answers fit some one-at-a-time order of the calls. A round returns its
 * answers keyed by call id, which leads back to the call that was sent. Since the order inside a
 * batch is not known beforehand, the tests count outcomes or replay the op_log rows, whose ids
 * give the order of writing. The counts from the answers must agree with the counts from the log.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "fixtures.h"
#include "host.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

std::string message(const Json& answer) { return answer.at("result").at("message").get<std::string>(); }

}  // namespace

TEST(LoginConcurrency, CountsLockAndPasswordStayConsistent) {
  TempDir dir;
  Host host(dir.path());
  auto setup = host.round({{"CreateFirstAdmin", {"admin", "管理员", "secret1"}}});
  ASSERT_TRUE(setup.begin()->second["result"]["ok"].get<bool>());
  ASSERT_TRUE(host.round({{"Login", {"admin", "secret1"}}}).begin()->second["result"]["ok"].get<bool>());
  ASSERT_TRUE(host.round({{"CreateUser", {"sales1", "李销售", "secret1", "sales"}}}).begin()->second["result"]["ok"].get<bool>());

  // Wrong passwords for one account under several spellings, beside password changes of the
  // signed-in administrator, each with its own new password.
  constexpr int kWrongLogins = 27, kChanges = 12;
  std::vector<HostCall> calls;
  const char* spellings[] = {"sales1", "SALES1", "Sales1"};
  // The 27 attempts use each spelling nine times, and the sums below hold only if the three
  // spellings share one failure counter.
  for (int i = 0; i < kWrongLogins; ++i) calls.push_back({"Login", {spellings[i % 3], "wrong-" + std::to_string(i)}});
  for (int i = 0; i < kChanges; ++i) calls.push_back({"ChangePassword", {"secret1", "newpass" + std::to_string(i)}});
  auto answers = host.round(calls);
  ASSERT_EQ(answers.size(), calls.size());

  int locked = 0, counted = 0, shown3 = 0, shown4 = 0;
  // The three setup calls took ids 1 to 3, so the wrong logins have ids 4 to 30 and the password
  // changes 31 to 42.
  for (int id = 4; id < 4 + kWrongLogins; ++id) {
    std::string m = message(answers[id]);
    if (m.find("密码错误次数过多") == 0) {
      ++locked;
    } else {
      ++counted;
      shown3 += m.find("已错 3 次") != std::string::npos;
      shown4 += m.find("已错 4 次") != std::string::npos;
    }
  }
  EXPECT_EQ(locked + counted, kWrongLogins);
  ASSERT_GE(counted, 5);
  // Each counted failure took the next number of the series 1,2,3,4,lock,1,2,...
  EXPECT_EQ(shown3, (counted + 2) / 5);
  // Traced for eight counted failures, 1,2,3,4,lock,1,2,3: the text for three errors shows (8+2)/5
  // = 2 times and the one for four shows (8+1)/5 = 1 time. Two failures reading the same old count
  // would repeat a number and break these sums.
  EXPECT_EQ(shown4, (counted + 1) / 5);

  int changed = 0;
  std::string winner;
  for (int id = 4 + kWrongLogins; id < 4 + kWrongLogins + kChanges; ++id) {
    auto r = answers[id]["result"];
    if (r["ok"].get<bool>()) {
      ++changed;
      // Subtracting the first id of the batch gives the index of the call, and its second argument
      // is the new password that must work afterwards.
      winner = calls[id - 4].args[1];
    } else {
      EXPECT_EQ(r["message"], "当前密码不正确");
    }
  }
  // Every change started from the same old password: only one may win.
  EXPECT_EQ(changed, 1);

  auto after = host.round({{"Login", {"sales1", "secret1"}}, {"Login", {"admin", "secret1"}}});
  // Even the right password is refused while the name is locked, and the administrator's old
  // password no longer works after the change.
  EXPECT_EQ(message(after.begin()->second), "密码错误次数过多，请 10 分钟后再试");
  EXPECT_EQ(message(std::next(after.begin())->second), "账号或密码错误");
  auto winnerLogin = host.round({{"Login", {"admin", winner}}});
  EXPECT_TRUE(winnerLogin.begin()->second["result"]["ok"].get<bool>()) << winner;
  EXPECT_EQ(host.finish(), 0);

  // The log tells the same story.
  auto db = openStoreOf(dir.path());
  auto countOf = [&](const std::string& sql) { return queryInt(db.get(), sql); };
  // lower() gathers the rows of the three spellings. Attempts turned away by the lock must not
  // appear under this result, as counted leaves them out.
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM op_log WHERE action='账号登录' AND lower(target)='sales1' "
                    "AND result='失败：密码错误'"),
            counted);
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM op_log WHERE action='修改密码'"), 1);
}

// Ten different names compete, so a unique name alone could not stop a second administrator; the
// test for an existing one and the insert must act as one step.
TEST(LoginConcurrency, OnlyOneFirstAdministrator) {
  TempDir dir;
  Host host(dir.path());
  std::vector<HostCall> calls;
  for (int i = 0; i < 10; ++i) calls.push_back({"CreateFirstAdmin", {"admin" + std::to_string(i), "管理员", "secret1"}});
  int created = 0;
  for (const auto& [id, answer] : host.round(calls)) {
    if (answer["result"]["ok"].get<bool>()) {
      ++created;
    } else {
      EXPECT_EQ(message(answer), "管理员账号已存在，请直接登录");
    }
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(host.finish(), 0);
}

namespace {

// The sign-in rows of one name in the order they were written: one per compared password.
std::vector<std::string> signInResults(const std::filesystem::path& appData, const std::string& name) {
  std::vector<std::string> out;
  auto db = openStoreOf(appData);
  Stmt st(db.get(), "SELECT result FROM op_log WHERE action='账号登录' AND target=? ORDER BY id");
  st.bindValues(name);
  while (st.step()) out.push_back(st.getText(0));
  return out;
}

}  // namespace

TEST(LoginConcurrency, ABurstOfWrongPasswordsComparesOnlyFive) {
  TempDir dir;
  Host host(dir.path());
  ASSERT_TRUE(okOf(host.call("CreateFirstAdmin", {"admin", "管理员", "secret1"})));
  ASSERT_TRUE(okOf(host.call("Login", {"admin", "secret1"})));
  ASSERT_TRUE(okOf(host.call("CreateUser", {"sales1", "李销售", "secret1", "sales"})));

  std::vector<HostCall> burst;
  for (int i = 0; i < 40; ++i) burst.push_back({"Login", {"sales1", "wrong-" + std::to_string(i)}});
  int locked = 0;
  for (const auto& [id, answer] : host.round(burst)) locked += messageOf(answer).starts_with("密码错误次数过多");
  EXPECT_EQ(locked, 35);
  EXPECT_EQ(host.finish(), 0);
  EXPECT_EQ(signInResults(dir.path(), "sales1"), std::vector<std::string>(5, "失败：密码错误"));
}

TEST(LoginConcurrency, TheRightPasswordInABurstCountsAsOneAttemptOfTheSeries) {
  TempDir dir;
  Host host(dir.path());
  ASSERT_TRUE(okOf(host.call("CreateFirstAdmin", {"admin", "管理员", "secret1"})));
  for (int round = 0; round < 5; ++round) {
    std::string name = "sales" + std::to_string(round);
    // The right password in the previous burst may have left a sales account signed in, so the
    // administrator signs in again before adding the next user. A new name each round starts with
    // no failures and no lock.
    ASSERT_TRUE(okOf(host.call("Login", {"admin", "secret1"})));
    ASSERT_TRUE(okOf(host.call("CreateUser", {name, "李销售", "secret1", "sales"})));
    std::vector<HostCall> burst;
    for (int i = 0; i < 20; ++i) burst.push_back({"Login", {name, "wrong-" + std::to_string(i)}});
    burst.insert(burst.begin() + 12, HostCall{"Login", {name, "secret1"}});
    auto answers = host.round(burst);
    ASSERT_EQ(answers.size(), burst.size());

    // Replayed in the order they were compared, the attempts follow the series: five failures
    // in a row lock the name, and nothing is compared after that.
    auto rows = signInResults(dir.path(), name);
    // If the right password is compared after two wrong ones, the log holds 2 failures, 1 success
    // and 5 failures: 8 rows, with 13 of the 21 calls locked out. If the lock comes first, there
    // are 5 rows, no success and 16 locked calls.
    int inARow = 0, successes = 0;
    for (const auto& r : rows) {
      ASSERT_LT(inARow, 5) << name << ": a password was compared after the lock";
      if (r == "成功") {
        inARow = 0;
        ++successes;
      } else {
        ++inARow;
      }
    }
    EXPECT_EQ(inARow, 5) << name;
    int signedIn = 0, locked = 0;
    for (const auto& [id, a] : answers) {
      signedIn += okOf(a);
      locked += messageOf(a).starts_with("密码错误次数过多");
    }
    EXPECT_EQ(signedIn, successes);
    // Each call was either compared, which leaves one row, or turned away by the lock, which
    // leaves none.
    EXPECT_EQ(locked + int(rows.size()), int(burst.size()));
  }
  EXPECT_EQ(host.finish(), 0);
}
