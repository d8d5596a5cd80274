/*
 * Checks the dashboard's figures and lists against customers, follow-ups, test drives and orders
 * that each test sets up under a fixed clock. The fixture writes the rows first, then dash signs a
 * user in and asks for the dashboard as that user. What comes back depends on who is signed in, so
 * several tests read the same rows as administrator and as consultant. Expected days, months and
 * overdue counts are worked out from the fixture's date, so changing that date means recalculating
 * them.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "fixtures.h"
namespace kestrova::test {
namespace {

// Today is 2026-03-07.
class DashboardTest : public ::testing::Test {
 protected:
  // Must stay the first member: the users and rows below are initialised through it, in
  // declaration order.
  AppFixture fx{"2026-03-07 14:05:09"};
  int64_t admin = fx.addUser("admin", "管理员甲", "admin");
  int64_t s1 = fx.addUser("s1", "销售一");
  int64_t s2 = fx.addUser("s2", "销售二");

  Rows rows{fx};
  void follow(int64_t cid, const std::string& at, const std::string& next, const std::string& content = "回访") {
    rows.follow(cid, at, next, content);
  }
  void drive(int64_t cid, const std::string& at, int64_t seller) { rows.drive(cid, at, seller); }
  void order(int64_t cid, const std::string& date, int64_t seller, int64_t cents, const std::string& status = "正常") {
    rows.order(cid, date, seller, cents, status);
  }
  kestrova::Dashboard dash(int64_t who) {
    // The sign-in stays in force after the call, so a later direct call in the same test runs as
    // the last user asked for.
    fx.signIn(who);
    auto d = fx.app().Dashboard();
    // Throwing ends the test here with the store's message, instead of comparing figures that were
    // never read.
    if (!d) throw std::runtime_error(d.error());
    return *d;
  }
};

TEST_F(DashboardTest, DueRuleTakesTheGreatestIdFollowUpWithADate) {
  int64_t today = fx.addCustomer("今天", s1);
  follow(today, "2026-03-01 10:00", "2026-03-07");
  int64_t three = fx.addCustomer("三天前", s1);
  follow(three, "2026-03-01 10:00", "2026-03-04");
  int64_t replanned = fx.addCustomer("改期", s1);
  follow(replanned, "2026-03-01 10:00", "2026-03-06");
  // This entry has the greater id and plans 2026-03-14, after today, so the customer is not due
  // although the earlier plan of 2026-03-06 has passed.
  follow(replanned, "2026-03-02 10:00", "2026-03-14");
  int64_t noDate = fx.addCustomer("无下次", s1);
  follow(noDate, "2026-03-01 10:00", "2026-03-06");
  // A follow-up without a next date does not cancel the plan before it: 2026-03-06 still stands
  // and is one day overdue.
  follow(noDate, "2026-03-05 10:00", "");
  // Entered later but back-dated: its plan wins over the earlier entry's later follow time.
  int64_t backdated = fx.addCustomer("补录", s1);
  follow(backdated, "2026-03-06 10:00", "2026-03-20");
  follow(backdated, "2026-02-01 10:00", "2026-03-01");
  // Won and lost customers stay out of the due list even with a plan five days past.
  for (const char* closed : {"已成交", "战败"}) follow(fx.addCustomer(closed, s1, closed), "2026-03-01 10:00", "2026-03-02");
  int64_t future = fx.addCustomer("未来", s1);
  // Tomorrow is not yet due, while a plan for today is, with 0 days overdue.
  follow(future, "2026-03-01 10:00", "2026-03-08");

  auto d = dash(admin);
  EXPECT_EQ(d.pendingFollow, 4);
  ASSERT_EQ(d.pending.size(), 4u);
  std::vector<std::tuple<int64_t, std::string, int>> got;
  for (const auto& p : d.pending) got.emplace_back(p.customerId, p.nextAt, p.overdueDays);
  // The oldest plan comes first. Overdue days are today minus the planned day: 7 March minus 1
  // March gives 6.
  std::vector<std::tuple<int64_t, std::string, int>> want = {
      {backdated, "2026-03-01", 6}, {three, "2026-03-04", 3}, {noDate, "2026-03-06", 1}, {today, "2026-03-07", 0}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(d.pending[0].ownerName, "销售一");
  EXPECT_EQ(d.pending[0].name, "补录");
  EXPECT_EQ(d.pending[0].status, "新线索");

  // The consultant's statement is written differently from the administrator's: same rows.
  auto mine = dash(s1);
  EXPECT_EQ(mine.pendingFollow, 4);
  std::vector<std::tuple<int64_t, std::string, int>> own;
  for (const auto& p : mine.pending) own.emplace_back(p.customerId, p.nextAt, p.overdueDays);
  EXPECT_EQ(own, want);
  EXPECT_EQ(dash(s2).pendingFollow, 0);
  EXPECT_TRUE(dash(s2).pending.empty());
}

TEST_F(DashboardTest, SixtyDueCountAllListFiftyOldest) {
  // Planned for today and each of the 59 days before: 2026-01-07 is the oldest.
  for (int i = 0; i < 60; ++i) {
    int64_t c = fx.addCustomer(fmt::format("客户{}", i), s1);
    auto day = std::chrono::sys_days(std::chrono::year(2026) / 3 / 7) - std::chrono::days(i);
    // The day is a UTC midnight, so it is formatted with gmtime; local time west of UTC would
    // print the day before.
    follow(c, "2026-01-01 10:00", fmt::format("{:%Y-%m-%d}", fmt::gmtime(std::chrono::system_clock::to_time_t(day))));
  }
  auto d = dash(admin);
  EXPECT_EQ(d.pendingFollow, 60);
  // The count covers all 60, but the list stops at 50. Ordered from the oldest, it holds i = 59
  // down to i = 10, and ten days before 7 March is 2026-02-25.
  ASSERT_EQ(d.pending.size(), 50u);
  EXPECT_EQ(d.pending.front().nextAt, "2026-01-07");
  EXPECT_EQ(d.pending.front().overdueDays, 59);
  EXPECT_EQ(d.pending.back().nextAt, "2026-02-25");
  // Strictly less is right here because no two customers share a planned day.
  for (size_t i = 1; i < d.pending.size(); ++i) EXPECT_LT(d.pending[i - 1].nextAt, d.pending[i].nextAt);
}

TEST_F(DashboardTest, OrdersCountForTheCustomersOwnerAndVoidedOrdersNowhere) {
  int64_t a = fx.addCustomer("甲", s1);
  order(a, "2026-03-02", s2, 12345600);                // sold by s2 to s1's customer
  order(a, "2026-03-05", s1, 999900, "已作废");          // voided
  order(a, "2026-02-28", s1, 100);                      // last month
  int64_t b = fx.addCustomer("乙", s2);
  // Dated after today but within March: the month's figures take in the whole calendar month.
  order(b, "2026-03-31", s2, 50000);

  auto mine = dash(s1);
  EXPECT_EQ(mine.monthDeals, 1);
  EXPECT_EQ(mine.monthAmount, 12345600);
  std::vector<std::string> texts;
  for (const auto& r : mine.recent) texts.push_back(r.time + "|" + r.type + "|" + r.text);
  // The feed is not limited to the month, so February's order appears while the voided one does
  // not.
  EXPECT_EQ(texts, (std::vector<std::string>{"2026-03-02 00:00|成交|甲 · 汉 DM-i", "2026-02-28 00:00|成交|甲 · 汉 DM-i"}));

  auto seller = dash(s2);
  EXPECT_EQ(seller.monthDeals, 1);
  // The sale s2 made to the other consultant's customer is missing here: 50000 comes from the
  // order of his own customer.
  EXPECT_EQ(seller.monthAmount, 50000);
  ASSERT_EQ(seller.recent.size(), 1u);
  EXPECT_EQ(seller.recent[0].customerId, b);

  auto all = dash(admin);
  EXPECT_EQ(all.monthDeals, 2);
  // 12345600 + 50000; the voided 999900 and February's 100 are left out.
  EXPECT_EQ(all.monthAmount, 12395600);
}

TEST_F(DashboardTest, RecentFeedMergesThreeSourcesNewestFirst) {
  int64_t lost = fx.addCustomer("王五", s1, "战败");
  follow(lost, "2026-03-07 10:00", "", "客户想再看看");
  // Driven with s2, yet it shows in s1's feed, because the customer belongs to s1. A lost
  // customer's activities stay in the feed too.
  drive(lost, "2026-03-07 09:00", s2);
  order(lost, "2026-03-07", s1, 1);
  for (int i = 1; i <= 5; ++i) follow(lost, fmt::format("2026-03-0{} 08:00", i), "");

  auto d = dash(s1);
  // Eight activities exist and the feed keeps six, so the follow-ups of 1 and 2 March drop off and
  // the one of 3 March is last.
  ASSERT_EQ(d.recent.size(), 6u);
  EXPECT_EQ(d.recent[0].text, "王五 · 电话：客户想再看看");
  EXPECT_EQ(d.recent[0].type, "跟进");
  EXPECT_EQ(d.recent[1].text, "王五 · 汉 EV");
  EXPECT_EQ(d.recent[1].type, "试驾");
  // A deal sorts as midnight: after the same day's timed activities.
  EXPECT_EQ(d.recent[2].time, "2026-03-07 00:00");
  EXPECT_EQ(d.recent[3].time, "2026-03-05 08:00");
  EXPECT_EQ(d.recent[5].time, "2026-03-03 08:00");
  EXPECT_EQ(d.recent[5].customerId, lost);
}

TEST_F(DashboardTest, RecentFeedBreaksTiesBySourceThenNewestRow) {
  // Times are to the minute, so ties are common; both stores must pick and order the same six.
  int64_t c = fx.addCustomer("赵六", s1);
  for (int i = 1; i <= 4; ++i) follow(c, "2026-03-07 00:00", "", fmt::format("第{}次", i));
  drive(c, "2026-03-07 00:00", s1);
  // An order carries a date without a time and sorts as 00:00, which makes it tie with the five
  // timed rows above.
  order(c, "2026-03-07", s1, 1);

  auto d = dash(s1);
  std::vector<std::string> texts;
  for (const auto& r : d.recent) texts.push_back(r.type + "|" + r.text);
  // On equal times follow-ups come before drives and drives before deals; within a source the row
  // entered last leads.
  EXPECT_EQ(texts, (std::vector<std::string>{"跟进|赵六 · 电话：第4次", "跟进|赵六 · 电话：第3次", "跟进|赵六 · 电话：第2次",
                                             "跟进|赵六 · 电话：第1次", "试驾|赵六 · 汉 EV", "成交|赵六 · 汉 DM-i"}));
}

TEST_F(DashboardTest, TodayLeadsAndAnEmptyStore) {
  // Before any sign-in the bound call must fail with the session message, not hand out zeros.
  auto empty = callBound(fx.app(), "Dashboard", Json::array());
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.text, kNotSignedIn);

  fx.signIn(admin);
  auto j = callBound(fx.app(), "Dashboard", Json::array());
  ASSERT_TRUE(j.ok) << j.text;
  // With no customers the lists must be empty arrays, not null or absent, and the sums plain
  // zeros.
  EXPECT_EQ(Json::parse(j.text),
            Json::parse(R"({"todayLeads":0,"pendingFollow":0,"monthDeals":0,"monthAmount":0,"pending":[],"recent":[]})"));

  fx.addCustomer("今天甲", s1);
  fx.addCustomer("今天乙", s2);
  int64_t old = fx.addCustomer("昨天", s1);
  // One second before today begins, so this customer must not count as today's lead.
  rows.created(old, "2026-03-06 23:59:59");
  // Disabled owners still count for the administrator.
  fx.exec(fmt::format("UPDATE sys_user SET status = 'disabled' WHERE id = {}", s2));
  EXPECT_EQ(dash(admin).todayLeads, 2);
  EXPECT_EQ(dash(s1).todayLeads, 1);
}

TEST_F(DashboardTest, DatabaseErrorsDegradeToZeroAndShorterLists) {
  int64_t c = fx.addCustomer("甲", s1);
  follow(c, "2026-03-01 10:00", "2026-03-01");
  order(c, "2026-03-02", s1, 100);
  fx.exec("DROP TABLE follow");
  // A server's due figures come from its summaries, which the follow-ups' loss leaves alone.
  if (serverStore()) fx.exec("DROP TABLE sum_next_all; DROP TABLE sum_customer CASCADE");
  auto d = dash(admin);
  EXPECT_EQ(d.todayLeads, 1);
  EXPECT_EQ(d.pendingFollow, 0);
  EXPECT_TRUE(d.pending.empty());
  // The order still exists, but losing one of the feed's sources empties the whole feed.
  EXPECT_TRUE(d.recent.empty());
  // Orders are counted apart from follow-ups, so this figure survives the failure.
  EXPECT_EQ(d.monthDeals, 1);
}

}  // namespace
}  // namespace kestrova::test
