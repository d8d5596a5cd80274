/*
 * Checks how the operation log is read back: filters, paging, the JSON form of a row, the list of
 * actions and who may read. The fixture replaces the log with five known rows numbered from 1 and
 * signs in the administrator, so the tests can name the rows they expect by id. Tests that need
 * other rows change the table or log in under an unknown name. GoogleTest builds a new fixture for
 * each test, so these changes do not carry over.
 */
#include <gtest/gtest.h>

#include <map>

#include "fixtures.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

struct Logs : ::testing::Test {
  AppFixture fx;
  int64_t admin = fx.addUser("admin", "王管理", "admin");
  int64_t sales = fx.addUser("sales1", "李销售", "sales");

  Logs() {
    // The id counter must be reset along with the rows, since deleting alone lets numbering
    // continue and the ids expected below would no longer match. SQLite keeps that counter in
    // sqlite_sequence.
    fx.exec(serverStore() ? "TRUNCATE op_log RESTART IDENTITY"
                          : "DELETE FROM op_log; DELETE FROM sqlite_sequence WHERE name='op_log'");
    // id order differs from time order on purpose: 4 and 5 share one second.
    fx.exec(R"(INSERT INTO op_log(op_at, user_id, user_name, role, action, target, result) VALUES
      ('2026-03-05 23:59:59', 1, '王管理', '管理员', '新增客户', '张三（KH-2026-0001）', '成功'),
      ('2026-03-06 00:00:00', 2, '李销售', '销售顾问', '新增跟进', '张三（KH-2026-0001）·电话', '成功'),
      ('2026-03-06 23:59:59', 2, '李销售', '销售顾问', '账号登录', 'sales1', '失败：密码错误'),
      ('2026-03-07 09:00:00', 1, '王管理', '管理员', '停用账号', 'abc', '成功'),
      ('2026-03-07 09:00:00', 0, '', '', '账号登录', 'ghost', '失败：账号不存在'))");
    // This sign-in must not add a log row itself, because the paging test expects a total of
    // exactly five.
    fx.signIn(admin);
  }

  std::vector<int64_t> ids(const LogQuery& q) {
    auto page = fx.app().ListLogs(q);
    // A failed query returns an empty list, so this check is what tells it apart from a case that
    // expects no rows.
    EXPECT_TRUE(page) << page.error();
    std::vector<int64_t> out;
    if (page) {
      for (const auto& item : page->list) out.push_back(item.id);
    }
    return out;
  }
};

using Ids = std::vector<int64_t>;

}  // namespace

TEST_F(Logs, FiltersCombineWithAnd) {
  struct Case {
    LogQuery q;
    Ids want;
  };
  auto q = [](std::string keyword, std::string action, std::string from, std::string to) {
    LogQuery lq;
    lq.keyword = keyword;
    lq.action = action;
    lq.from = from;
    lq.to = to;
    return lq;
  };
  // Rows 2 and 3 sit on the first and last second of 6 March, so the one-day case fails if either
  // bound slips by a second. The blank keyword includes a full-width space, which must be trimmed
  // too.
  const std::vector<Case> cases = {
      {q("", "", "", ""), {5, 4, 3, 2, 1}},           // newest first, ties by id
      {q(" 　 ", "", "", ""), {5, 4, 3, 2, 1}},       // blanks are no keyword
      {q("", "", "2026-03-06", "2026-03-06"), {3, 2}},  // whole day, both ends inclusive
      {q("", "", "2026-03-07", ""), {5, 4}},
      {q("", "", "", "2026-03-05"), {1}},
      {q("李销售", "", "", ""), {3, 2}},     // user name
      {q("KH-2026", "", "", ""), {2, 1}},   // target
      {q("登录", "", "", ""), {5, 3}},       // action
      {q("密码错误", "", "", ""), {}},        // not the result
      {q("a_c", "", "", ""), {4}},           // its own wildcards act as such
      {q("", "账号登录", "", ""), {5, 3}},
      {q("", "不存在的操作", "", ""), {}},
      {q("ghost", "账号登录", "2026-03-07", "2026-03-07"), {5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(c.q), c.want) << "keyword=" << c.q.keyword << " action=" << c.q.action << " from=" << c.q.from
                                << " to=" << c.q.to;
  }
}

TEST_F(Logs, PagingIsNormalisedAndAnswered) {
  struct Case {
    int page, pageSize;
    int wantPage, wantSize, wantTotalPage;
    Ids want;
  };
  // Page numbers below 1 become 1, size 0 becomes 20 and 20000 is cut to 10000. A page past the
  // end is not pulled back: page 9 of 3 is answered as page 9 with no rows. Five rows at two per
  // page round up to three pages.
  const std::vector<Case> cases = {
      {0, 0, 1, 20, 1, {5, 4, 3, 2, 1}},
      {2, 2, 2, 2, 3, {3, 2}},
      {3, 2, 3, 2, 3, {1}},
      {9, 2, 9, 2, 3, {}},
      {-1, 20000, 1, 10000, 1, {5, 4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    LogQuery q;
    q.page = c.page;
    q.pageSize = c.pageSize;
    auto p = fx.app().ListLogs(q).value();
    EXPECT_EQ(p.total, 5);
    EXPECT_EQ(p.page, c.wantPage);
    EXPECT_EQ(p.pageSize, c.wantSize);
    EXPECT_EQ(p.totalPage, c.wantTotalPage);
    EXPECT_EQ(ids(q), c.want) << c.page << "/" << c.pageSize;
  }
  LogQuery none;
  none.action = "不存在的操作";
  auto empty = Json(fx.app().ListLogs(none).value());
  // With no match the page count is still 1, not 0.
  EXPECT_EQ(empty.dump(), R"({"list":[],"total":0,"page":1,"pageSize":20,"totalPage":1})");
}

TEST_F(Logs, RowsWithoutAUserAndTheRecordShape) {
  // An unknown name has no account to refer to, so its row carries user id 0 and empty name and
  // role. The failed login leaves the administrator signed in, or the list could not be read next.
  fx.app().Login("nobody", "whatever");
  LogQuery q;
  q.keyword = "nobody";
  auto j = Json(fx.app().ListLogs(q).value());
  ASSERT_EQ(j["list"].size(), 1u);
  auto row = j["list"][0];
  row.erase("id");
  // Comparing the dumped text pins field names, types and their order together.
  EXPECT_EQ(row.dump(), R"({"opAt":"2026-03-07 14:05:09","userId":0,"userName":"","role":"","action":"账号登录",)"
                        R"("target":"nobody","result":"失败：账号不存在","ok":false})");
}

TEST_F(Logs, EachRowSaysWhetherItSucceeded) {
  fx.exec("UPDATE op_log SET result='成功：/home/wang/导出/客户线索.xlsx' WHERE id=4");
  // This row gets id 6 although its time is the earliest; keying by id makes the list order
  // irrelevant. Its empty result must count as not succeeded, while a success followed by a file
  // path still counts as one.
  fx.exec("INSERT INTO op_log(op_at, action, result) VALUES('2026-03-01 08:00:00', '系统启动', '')");
  std::map<int64_t, bool> ok;
  auto page = fx.app().ListLogs(LogQuery{});
  ASSERT_TRUE(page) << page.error();
  for (const LogItem& item : page->list) ok[item.id] = item.ok;
  EXPECT_EQ(ok, (std::map<int64_t, bool>{{1, true}, {2, true}, {3, false}, {4, true}, {5, false}, {6, false}}));
}

TEST_F(Logs, ActionsAreDistinctAndSorted) {
  auto actions = fx.app().LogActions().value();
  std::vector<std::string> want = {"停用账号", "新增客户", "新增跟进", "账号登录"};
  std::sort(want.begin(), want.end());  // byte order, as the engine compares
  EXPECT_EQ(actions, want);
  fx.exec("DELETE FROM op_log");
  EXPECT_TRUE(fx.app().LogActions().value().empty());
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log"), 0);  // reading writes no row
}

TEST_F(Logs, OnlyAdministratorsRead) {
  fx.signIn(sales);
  EXPECT_EQ(fx.app().ListLogs(LogQuery{}).error(), kAdminOnly);
  EXPECT_EQ(fx.app().LogActions().error(), kAdminOnly);
  fx.signOut();
  // Without a session the answer is the sign-in error, not the administrator error, and the bound
  // call passes on the same text.
  EXPECT_EQ(fx.app().ListLogs(LogQuery{}).error(), kNotSignedIn);
  EXPECT_EQ(callBound(fx.app(), "LogActions", Json::array()).text, kNotSignedIn);
}
