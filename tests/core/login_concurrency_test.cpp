#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "fixtures.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

// The headless host as a child process, fed and read line by line, so that one test can run
// several rounds against the same in-memory failure table.
class Host {
 public:
  explicit Host(const std::filesystem::path& appData) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      setenv("APPDATA", appData.c_str(), 1);
      execl(KESTROVA_HEADLESS_BIN, KESTROVA_HEADLESS_BIN, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~Host() {
    if (to_) finish();
  }

  // Sends every call at once and waits for all answers, keyed by request id.
  std::map<int, Json> round(const std::vector<std::pair<std::string, Json>>& calls) {
    for (const auto& [method, args] : calls) {
      Json req{{"id", next_++}, {"method", method}, {"args", args}};
      std::fputs((req.dump() + "\n").c_str(), to_);
    }
    std::fflush(to_);
    std::map<int, Json> answers;
    char* line = nullptr;
    size_t cap = 0;
    while (answers.size() < calls.size() && getline(&line, &cap, from_) > 0) {
      Json r = Json::parse(line);
      answers[r["id"].get<int>()] = r;
    }
    std::free(line);
    return answers;
  }

  // Closes the input and answers the host's exit code.
  int finish() {
    std::fclose(to_);
    to_ = nullptr;
    std::fclose(from_);
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  int next_ = 1;
};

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
  std::vector<std::pair<std::string, Json>> calls;
  const char* spellings[] = {"sales1", "SALES1", "Sales1"};
  for (int i = 0; i < kWrongLogins; ++i) calls.push_back({"Login", {spellings[i % 3], "wrong-" + std::to_string(i)}});
  for (int i = 0; i < kChanges; ++i) calls.push_back({"ChangePassword", {"secret1", "newpass" + std::to_string(i)}});
  auto answers = host.round(calls);
  ASSERT_EQ(answers.size(), calls.size());

  int locked = 0, counted = 0, shown3 = 0, shown4 = 0;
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
  EXPECT_EQ(shown4, (counted + 1) / 5);

  int changed = 0;
  std::string winner;
  for (int id = 4 + kWrongLogins; id < 4 + kWrongLogins + kChanges; ++id) {
    auto r = answers[id]["result"];
    if (r["ok"].get<bool>()) {
      ++changed;
      winner = calls[id - 4].second[1];
    } else {
      EXPECT_EQ(r["message"], "当前密码不正确");
    }
  }
  // Every change started from the same old password: only one may win.
  EXPECT_EQ(changed, 1);

  auto after = host.round({{"Login", {"sales1", "secret1"}}, {"Login", {"admin", "secret1"}}});
  EXPECT_EQ(message(after.begin()->second), "密码错误次数过多，请 10 分钟后再试");
  EXPECT_EQ(message(std::next(after.begin())->second), "账号或密码错误");
  auto winnerLogin = host.round({{"Login", {"admin", winner}}});
  EXPECT_TRUE(winnerLogin.begin()->second["result"]["ok"].get<bool>()) << winner;
  EXPECT_EQ(host.finish(), 0);

  // The log tells the same story.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "Kestrova" / "kestrova.db").c_str(), &db), SQLITE_OK);
  auto countOf = [&](const std::string& sql) { return queryInt(db, sql); };
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM op_log WHERE action='账号登录' AND lower(target)='sales1' "
                    "AND result='失败：密码错误'"),
            counted);
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM op_log WHERE action='修改密码'"), 1);
  sqlite3_close(db);
}

TEST(LoginConcurrency, OnlyOneFirstAdministrator) {
  TempDir dir;
  Host host(dir.path());
  std::vector<std::pair<std::string, Json>> calls;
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
