/*
 * Checks which due customers a user is told about, and when. The ReminderPlan tests hand plan() a
 * complete situation and compare its decision, with no database involved. The ReminderTest cases
 * go through the app on a fixture with a settable clock: sign in, check, move the clock or change
 * rows, check again. What was already told is kept per account and day in the reminded table, so
 * the order of checks within a test matters. The last test replays one long day with and without
 * the store's summaries and expects identical answers.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fixtures.h"
#include "reminders/schedule.h"

namespace kestrova::test {
namespace {

using reminders::Check;
using reminders::plan;
using Ids = std::vector<int64_t>;
using Seen = std::optional<std::set<int64_t>>;

TEST(ReminderPlan, WhoIsRemindedAndWhen) {
  // The fields after want have defaults that suit an ordinary check, so most rows stop there.
  struct Case {
    const char* label;
    std::string now;
    bool signIn;
    Ids due;
    // The due ids of the previous check. Unset means there is none to compare with, which is not
    // the same as a check that found nobody.
    Seen seen;
    std::set<int64_t> reminded;
    std::string snooze;
    Ids want;
    bool endSnooze = false;
    // Seconds until the next check, 30 unless the morning time or the end of a snooze comes
    // sooner; then it is the time left plus one. At 08:59:57 that is 3 + 1 = 4, at 10:29:50 it is
    // 10 + 1 = 11, while 60 + 1 stays at 30.
    int recheck = 30;
    ReminderSettings settings = {};
    bool ownChange = false;
    // Ids to be marked as told without a reminder, which happens when the user made them due
    // himself.
    Ids quiet = {};
  };
  const ReminderSettings morningOff{true, false, "09:00"};
  // A sign-in and the morning time tell the due ids not yet reminded: {1, 2, 3} less {1, 2} leaves
  // 3. A running check tells the ids that were not due before: {1, 4} less the seen {1} leaves 4.
  // The end of a snooze tells everyone due, reminded or not.
  const std::vector<Case> cases = {
      {"sign-in: every due customer", "2026-03-07 10:00:00", true, {1, 2, 3}, {}, {}, "", {1, 2, 3}},
      {"sign-in again the same day: only the ones not told yet", "2026-03-07 15:00:00", true, {1, 2, 3}, {}, {1, 2},
       "", {3}},
      {"sign-in before the morning time is not held back", "2026-03-07 07:00:00", true, {1, 2}, {}, {}, "", {1, 2}},
      {"running, nothing new", "2026-03-07 10:00:00", false, {1, 2}, std::set<int64_t>{1, 2}, {1, 2}, "", {}},
      {"a colleague made a customer due", "2026-03-07 10:00:00", false, {1, 4}, std::set<int64_t>{1}, {1}, "", {4}},
      {"a colleague's change before the morning time is told at once", "2026-03-07 07:00:00", false, {1, 4},
       std::set<int64_t>{1}, {}, "", {4}},
      {"the first check of a new day waits for the morning", "2026-03-08 00:00:30", false, {1, 5}, {}, {}, "", {}},
      {"a few seconds before the morning time: check again right after it", "2026-03-08 08:59:57", false, {1, 5},
       std::set<int64_t>{1, 5}, {}, "", {}, false, 4},
      {"the morning time passed", "2026-03-08 09:00:00", false, {1, 5}, std::set<int64_t>{1, 5}, {}, "", {1, 5}},
      {"the morning reminder leaves out who was told today", "2026-03-08 09:00:10", false, {1, 5},
       std::set<int64_t>{1, 5}, {5}, "", {1}},
      {"morning time off: the day's due customers are not told while running", "2026-03-08 10:00:00", false, {1, 5},
       std::set<int64_t>{1, 5}, {}, "", {}, false, 30, morningOff},
      {"morning time off: a colleague's change still is", "2026-03-08 10:00:00", false, {1, 6}, std::set<int64_t>{1},
       {}, "", {6}, false, 30, morningOff},
      {"an unreadable morning time counts as none", "2026-03-08 10:00:00", false, {1}, std::set<int64_t>{1}, {}, "",
       {}, false, 30, ReminderSettings{true, true, "9:00"}},
      {"snoozed", "2026-03-07 10:00:00", false, {1, 7}, std::set<int64_t>{1}, {1}, "2026-03-07 10:30:00", {}},
      {"snoozed, its end is near", "2026-03-07 10:29:50", false, {1}, std::set<int64_t>{1}, {1},
       "2026-03-07 10:30:00", {}, false, 11},
      {"snoozed, its end is further than a recheck", "2026-03-07 10:29:00", false, {1}, std::set<int64_t>{1}, {1},
       "2026-03-07 10:30:00", {}, false, 30},
      {"the snooze is over: everyone due again", "2026-03-07 10:30:00", false, {1, 2}, std::set<int64_t>{1, 2}, {1, 2},
       "2026-03-07 10:30:00", {1, 2}, true},
      {"a snooze over by the next sign-in", "2026-03-08 08:00:00", true, {2}, {}, {}, "2026-03-07 11:00:00", {2}, true},
      {"the user's own change: marked, not reminded", "2026-03-07 10:00:00", false, {1, 4}, std::set<int64_t>{1}, {1},
       "", {}, false, 30, {}, true, {4}},
      {"the user's own change leaves the morning reminder of the others", "2026-03-08 09:00:05", false, {1, 4, 5},
       std::set<int64_t>{1, 5}, {}, "", {1, 5}, false, 30, {}, true, {4}},
      {"a snooze over with nobody due is just forgotten", "2026-03-07 12:00:00", false, {}, std::set<int64_t>{},
       {}, "2026-03-07 11:00:00", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Filled by position, so the order follows the members of Check and not those of Case.
    Check in{c.now, c.settings, c.signIn, c.ownChange, c.due, c.seen, c.reminded, c.snooze};
    auto p = plan(in);
    EXPECT_EQ(p.remind, c.want);
    EXPECT_EQ(p.quiet, c.quiet);
    EXPECT_EQ(p.endSnooze, c.endSnooze);
    EXPECT_EQ(p.recheckSeconds, c.recheck);
  }
}

TEST(ReminderPlan, MorningTimeAndNoticeTexts) {
  for (const char* good : {"00:00", "09:00", "23:59"}) EXPECT_TRUE(reminders::validMorningTime(good)) << good;
  // The form is strict: two ASCII digits, a colon, two ASCII digits, within the day. Blanks are
  // not trimmed here, and full-width digits are refused although they look right.
  for (const char* bad : {"", "9:00", "24:00", "09:60", "09-00", "0900", " 09:00", "０９:００"}) {
    EXPECT_FALSE(reminders::validMorningTime(bad)) << bad;
  }
  EXPECT_EQ(reminders::noticeTitle(5), "今日待回访 5 位客户");
  EXPECT_EQ(reminders::noticeBody({"甲", "乙"}, 2), "甲、乙");
  // The body lists at most three names and ends with a mark when there are more. The second
  // argument is the number of customers.
  EXPECT_EQ(reminders::noticeBody({"甲", "乙", "丙", "丁"}, 4), "甲、乙、丙 等");
}

// Today is 2026-03-07.
class ReminderTest : public ::testing::Test {
 protected:
  // Declared first because the users and the row helper below are built from it.
  AppFixture fx{"2026-03-07 14:05:09"};
  int64_t admin = fx.addUser("admin", "管理员甲", "admin");
  int64_t s1 = fx.addUser("s1", "销售一");
  int64_t s2 = fx.addUser("s2", "销售二");
  Rows rows{fx};

  // Adds a customer with one past follow-up whose planned next contact is the given day. Up to
  // today, 2026-03-07, the customer is due; a later day makes one who is not due yet.
  int64_t dueCustomer(const std::string& name, int64_t owner, const std::string& next = "2026-03-07") {
    int64_t c = fx.addCustomer(name, owner);
    rows.follow(c, "2026-03-01 10:00", next);
    return c;
  }
  // Throws on an error so that the tests can use the answer directly; googletest reports the
  // exception as a failure.
  DueReminder check() {
    auto r = fx.app().DueReminder();
    if (!r) throw std::runtime_error(r.error());
    return *r;
  }
  // Keeps the order of the list, so comparing the names also checks the sorting.
  static std::vector<std::string> names(const DueReminder& r) {
    std::vector<std::string> out;
    for (const auto& p : r.list) out.push_back(p.name);
    return out;
  }
};

TEST_F(ReminderTest, SignInRemindsOnceADayOnTheDesktopAndInTheWindow) {
  dueCustomer("张三", s1, "2026-03-05");
  dueCustomer("李四", s1);
  dueCustomer("未来", s1, "2026-03-09");
  dueCustomer("别人的", s2);
  fx.signIn(s1);
  auto first = check();
  EXPECT_TRUE(first.remind);
  // count is everyone due now and remindCount those being told in this answer. The customer
  // planned for the 9th and the colleague's customer are in neither.
  EXPECT_EQ(first.count, 2);
  EXPECT_EQ(first.remindCount, 2);
  EXPECT_EQ(first.title, "今日待回访 2 位客户");
  EXPECT_EQ(names(first), (std::vector<std::string>{"张三", "李四"}));
  // Planned for the 5th and today is the 7th, so two days overdue.
  EXPECT_EQ(first.list[0].overdueDays, 2);
  EXPECT_EQ(first.desktop, "shown");
  ASSERT_EQ(fx.notices.size(), 1u);
  EXPECT_EQ(fx.notices[0].title, "今日待回访 2 位客户");
  EXPECT_EQ(fx.notices[0].body, "张三、李四");

  fx.clock().advance(std::chrono::minutes(1));
  auto again = check();
  EXPECT_FALSE(again.remind);
  EXPECT_EQ(again.count, 2);
  // The count goes on showing two due customers, but nobody is new, so the list is empty and no
  // desktop notice is tried.
  EXPECT_TRUE(again.list.empty());
  EXPECT_EQ(again.desktop, "");

  // Signing in again, even after a restart, does not repeat the day's reminder.
  fx.restart();
  fx.signIn(s1);
  // The marks are in the database, so they outlive the restart and hold back a second reminder.
  EXPECT_FALSE(check().remind);
  EXPECT_EQ(fx.notices.size(), 1u);

  // The administrator's reminder covers the whole shop and is marked on its own account.
  fx.signIn(admin);
  auto shop = check();
  EXPECT_TRUE(shop.remind);
  // Two of the three were already told to their consultant, but those marks do not count for this
  // account.
  EXPECT_EQ(shop.remindCount, 3);
  EXPECT_EQ(fx.notices.back().body, "张三、李四、别人的");
}

// One account on two PCs of a server database whose clocks show different dates: the marks go by
// the server's day, so neither PC deletes the other's and the day's reminder is given once.
TEST_F(ReminderTest, PcsOnDifferentDatesKeepOneDaysMarks) {
  if (!serverStore()) GTEST_SKIP() << "the file serves one PC";
  dueCustomer("张三", s1, "2026-03-05");
  dueCustomer("李四", s1);
  // Runs a second app on the same database with its clock a day ahead.
  OtherPc tomorrow(fx, std::chrono::hours(24));
  fx.signIn(s1);
  ASSERT_EQ(check().remindCount, 2);
  tomorrow.app().setSession(fx.userById(s1));
  auto there = tomorrow.app().DueReminder();
  ASSERT_TRUE(there);
  // By its own date the other PC would start a new day and tell both customers again. The shared
  // day keeps it silent while the count stays at two.
  EXPECT_FALSE(there->remind);
  EXPECT_EQ(there->count, 2);
  // A new sign-in here the same day finds its marks in place.
  fx.signOut();
  fx.signIn(s1);
  EXPECT_FALSE(check().remind);
  // One distinct day shows that no mark was written under the date of the PC that runs ahead.
  EXPECT_EQ(fx.column("SELECT DISTINCT day FROM reminded"), (std::vector<std::string>{"2026-03-07"}));

  // The server's next day reminds again, once, on whichever PC checks first.
  fx.clock().set("2026-03-08 10:00:00");
  tomorrow.app().setSession(fx.userById(s1));
  auto next = tomorrow.app().DueReminder();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->remindCount, 2);
  fx.signOut();
  fx.signIn(s1);
  // The other PC checked first on the new day, so its marks keep this one silent.
  EXPECT_FALSE(check().remind);
}

TEST_F(ReminderTest, AReminderOfMoreThanTheListShowsTheOldestDueFirst) {
  // Due dates from the newest to the oldest, so that the order is the dates', not the ids'.
  for (int i = 0; i < 60; ++i)
    dueCustomer(fmt::format("客户{:02d}", i), s1, fmt::format("2026-03-{:02d}", 7 - i / 10));
  fx.signIn(s1);
  auto r = check();
  EXPECT_EQ(r.remindCount, 60);
  // The list stops at 50. Customers 50 to 59 are due on the 2nd and come first, then 40 to 49 on
  // the 3rd, and so on down to 10 to 19 on the 6th. The ten due on the 7th are left out.
  ASSERT_EQ(r.list.size(), 50u);
  EXPECT_EQ(r.list.front().name, "客户50");
  EXPECT_EQ(r.list[9].name, "客户59");
  EXPECT_EQ(r.list[10].name, "客户40");
  EXPECT_EQ(r.list.back().name, "客户19");
  EXPECT_EQ(fx.notices.back().body, "客户50、客户51、客户52 等");
  // All sixty are marked, including the ten missing from the list, so those are not told again as
  // new.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM reminded"), 60);
}

TEST_F(ReminderTest, AColleaguesChangeIsToldAtTheNextCheck) {
  dueCustomer("张三", s1);
  // Has no follow-up yet, so is not due at the first check.
  int64_t later = fx.addCustomer("王五", s1);
  fx.signIn(s1);
  ASSERT_TRUE(check().remind);
  // Another program (a colleague on the same database) plans a contact for today.
  rows.follow(later, "2026-03-07 14:00", "2026-03-07");
  fx.clock().advance(std::chrono::minutes(1));
  auto next = check();
  EXPECT_TRUE(next.remind);
  EXPECT_EQ(next.count, 2);
  // Just the new customer is listed, while the count covers both.
  EXPECT_EQ(names(next), (std::vector<std::string>{"王五"}));
  EXPECT_EQ(fx.notices.back().title, "今日待回访 1 位客户");
}

TEST_F(ReminderTest, TheUsersOwnChangeIsNoNews) {
  dueCustomer("张三", s1);
  int64_t mine = fx.addCustomer("自己约的", s1);
  fx.signIn(s1);
  ASSERT_TRUE(check().remind);
  FollowInput in;
  in.customerId = mine;
  in.content = "电话沟通后约定今天下午再联系";
  in.nextAt = "2026-03-07";
  ASSERT_TRUE(fx.app().AddFollow(in).ok);
  // The argument says that the check follows the user's own change. The customer is then marked as
  // told without a reminder.
  auto after = fx.app().DueReminder(true);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->remind);
  EXPECT_EQ(after->count, 2);
  // Not told later either, at the next periodic check.
  fx.clock().advance(std::chrono::minutes(1));
  // This is an ordinary check again; the mark set before it keeps the customer from counting as
  // news.
  EXPECT_FALSE(check().remind);
  EXPECT_EQ(fx.notices.size(), 1u);
}

TEST_F(ReminderTest, TheMorningTimeGivesTheNextDaysReminder) {
  dueCustomer("张三", s1);
  dueCustomer("明天", s1, "2026-03-08");
  fx.signIn(s1);
  // The customer planned for the 8th is not due yet.
  ASSERT_EQ(check().remindCount, 1);

  fx.clock().set("2026-03-08 00:00:10");
  auto night = check();
  // A new day has begun and both are due, but a running check holds them back until 09:00.
  EXPECT_FALSE(night.remind);
  EXPECT_EQ(night.count, 2);
  fx.clock().set("2026-03-08 08:59:50");
  // Ten seconds are left until 09:00, plus one so that the next check falls just after it.
  EXPECT_EQ(check().recheckSeconds, 11);
  fx.clock().set("2026-03-08 09:00:01");
  auto morning = check();
  EXPECT_TRUE(morning.remind);
  // Marks count for one day, so the customer told yesterday is told again together with the new
  // one.
  EXPECT_EQ(names(morning), (std::vector<std::string>{"张三", "明天"}));
  EXPECT_EQ(fx.notices.size(), 2u);
}

TEST_F(ReminderTest, ASnoozeHoldsTheReminderForAnHourThenRepeatsIt) {
  dueCustomer("张三", s1);
  fx.signIn(s1);
  ASSERT_TRUE(check().remind);
  auto snoozed = fx.app().SnoozeReminder();
  EXPECT_TRUE(snoozed.ok) << snoozed.message;
  // The snooze runs from 14:05:09 to 15:05:09, so it is 15:04:09 now. The end is a minute away,
  // further than the usual 30 seconds.
  fx.clock().advance(std::chrono::minutes(59));
  auto held = check();
  EXPECT_FALSE(held.remind);
  EXPECT_EQ(held.recheckSeconds, 30);
  // 61 seconds more give 15:05:10, just past the end.
  fx.clock().advance(std::chrono::seconds(61));
  auto back = check();
  // The customer was already marked today; the end of a snooze repeats the reminder all the same.
  EXPECT_TRUE(back.remind);
  EXPECT_EQ(names(back), (std::vector<std::string>{"张三"}));
  fx.clock().advance(std::chrono::minutes(1));
  // The snooze is forgotten once it has been answered, so it repeats the reminder a single time.
  EXPECT_FALSE(check().remind);
  EXPECT_EQ(fx.notices.size(), 2u);
}

TEST_F(ReminderTest, SettingsArePerAccount) {
  fx.signIn(s1);
  // Nothing was saved for this account yet, so these are the defaults.
  auto defaults = fx.app().GetReminderSettings();
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->notify);
  EXPECT_TRUE(defaults->morningOn);
  EXPECT_EQ(defaults->morningAt, "09:00");

  for (const char* bad : {"", "25:00", "9点", "09:00:00"}) {
    auto r = fx.app().SaveReminderSettings({true, true, bad});
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_EQ(r.message, "提醒时间格式不正确，请按 HH:MM 填写");
  }
  // Blanks around the time are trimmed before it is checked and stored, and the time is kept
  // although the morning reminder is off.
  auto saved = fx.app().SaveReminderSettings({false, false, " 08:30 "});
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(saved.message, "提醒设置已保存");
  auto mine = fx.app().GetReminderSettings();
  EXPECT_FALSE(mine->notify);
  EXPECT_FALSE(mine->morningOn);
  EXPECT_EQ(mine->morningAt, "08:30");
  // The four refused attempts wrote no log row.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE action = '修改提醒设置' AND target = 's1'"), 1);

  fx.signIn(s2);
  EXPECT_TRUE(fx.app().GetReminderSettings()->notify);

  // Desktop notifications off: the in-window reminder only.
  dueCustomer("张三", s1);
  fx.signIn(s1);
  auto r = check();
  // The setting silences the desktop alone; the reminder in the window is still given.
  EXPECT_TRUE(r.remind);
  EXPECT_EQ(r.desktop, "off");
  EXPECT_TRUE(fx.notices.empty());
  // Morning time off: a new day's due customers wait for the next sign-in.
  fx.clock().set("2026-03-08 10:00:00");
  EXPECT_FALSE(check().remind);
  fx.clock().advance(std::chrono::minutes(1));
  // Checked twice, because the first check of a new day is silent with the morning time on as
  // well.
  EXPECT_FALSE(check().remind);
  fx.signIn(s1);
  // A sign-in tells the day's due customers whatever the morning setting says.
  EXPECT_TRUE(check().remind);
}

TEST_F(ReminderTest, ADesktopThatRefusesLeavesTheReminderAndALogRow) {
  dueCustomer("张三", s1);
  // Makes the fixture's desktop refuse the notice with this text, which must reach both the answer
  // and the log unchanged.
  fx.notifyFail = "org.freedesktop.DBus.Error.ServiceUnknown: 没有通知服务";
  fx.signIn(s1);
  auto r = check();
  // The failed notice does not take back the reminder: the window still gets it, with the
  // customer's name.
  EXPECT_TRUE(r.remind);
  EXPECT_EQ(r.desktop, "failed");
  EXPECT_EQ(r.desktopError, fx.notifyFail);
  EXPECT_EQ(names(r), (std::vector<std::string>{"张三"}));
  EXPECT_EQ(fx.column("SELECT user_name || '|' || target || '|' || result FROM op_log WHERE action = '桌面提醒'"),
            (std::vector<std::string>{"销售一|今日待回访 1 位客户|失败：" + fx.notifyFail}));
}

TEST_F(ReminderTest, TheCountFollowsFollowUpsOrdersAndLosses) {
  int64_t a = dueCustomer("张三", s1);
  int64_t b = dueCustomer("李四", s1);
  dueCustomer("王五", s1);
  fx.signIn(s1);
  EXPECT_EQ(check().count, 3);
  FollowInput in;
  in.customerId = a;
  in.content = "电话沟通了购车意向和预算";
  in.nextAt = "2026-03-10";
  ASSERT_TRUE(fx.app().AddFollow(in).ok);
  // The new follow-up plans the 10th, and the latest plan decides, so this customer is no longer
  // due.
  EXPECT_EQ(check().count, 2);
  rows.order(b, "2026-03-07", s1, 100);
  // A closed customer is not due any more, whatever was planned before.
  fx.exec(fmt::format("UPDATE customer SET status = '已成交' WHERE id = {}", b));
  EXPECT_EQ(check().count, 1);

  fx.signOut();
  auto out = fx.app().DueReminder();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text, "登录状态已失效，请重新登录");
  // Snoozing needs a signed-in user too.
  EXPECT_FALSE(fx.app().SnoozeReminder().ok);
}

TEST_F(ReminderTest, DueIdsAreTheDashboardsRuleWithOrWithoutTheSummaries) {
  int64_t a = dueCustomer("甲", s1, "2026-03-07");
  int64_t b = dueCustomer("乙", s2, "2026-03-01");
  int64_t c = dueCustomer("丙", s1, "2026-03-04");
  dueCustomer("未来", s1, "2026-03-08");
  // Would be due by its date, the 2nd, but the closed status set below takes it out.
  int64_t closed = dueCustomer("成交", s1, "2026-03-02");
  fx.exec(fmt::format("UPDATE customer SET status = '已成交' WHERE id = {}", closed));
  // Waits for the summaries before the first pass reads from them.
  fx.store().WaitSummaries();
  for (bool summaries : {true, false}) {
    SCOPED_TRACE(summaries ? "summaries" : "plain statements");
    fx.store().UseSummaries(summaries);
    // The ids come with the oldest due date first: the 1st, the 4th, the 7th. An owner of 0 means
    // the whole shop.
    EXPECT_EQ(fx.store().DueCustomerIds(0), (Ids{b, c, a}));
    EXPECT_EQ(fx.store().DueCustomerIds(s1), (Ids{c, a}));
    Ids listed;
    for (const auto& p : fx.store().PendingFollows(0, 0)) listed.push_back(p.customerId);
    // The dashboard's own list must name the same customers in the same order.
    EXPECT_EQ(listed, (Ids{b, c, a}));
  }
}

// A check reads only what moved since the last one; every answer must be the one a check that
// reads every due customer gives, whatever moved: a colleague's follow-up, the user's own, a
// status closed and opened, an owner moved, a follow-up deleted, a snooze, a new day, a restart.
TEST(ReminderChecks, WhatMovedGivesTheSameRemindersAsReadingEveryone) {
  // Each run builds its own fixture and makes the same changes in the same order, so ids and times
  // match and the answers can be compared as text.
  auto run = [](bool summaries) {
    std::vector<std::string> out;
    AppFixture fx{"2026-03-07 14:05:09"};
    int64_t admin = fx.addUser("admin", "管理员甲", "admin");
    int64_t s1 = fx.addUser("s1", "销售一");
    int64_t s2 = fx.addUser("s2", "销售二");
    Rows rows{fx};
    auto customer = [&](const std::string& name, int64_t owner, const std::string& next) {
      int64_t c = fx.addCustomer(name, owner);
      // An empty day leaves the customer without a follow-up, and so not due.
      if (!next.empty()) rows.follow(c, "2026-03-01 10:00", next);
      return c;
    };
    customer("甲", s1, "2026-03-05");
    int64_t b = customer("乙", s1, "2026-03-07");
    int64_t c = customer("丙", s2, "2026-03-06");
    int64_t f = customer("丁", s1, "2026-03-09");
    int64_t g = customer("戊", s1, "");
    // Its latest follow-up plans a later day; the earlier one is due.
    int64_t k = customer("己", s1, "2026-03-01");
    rows.follow(k, "2026-03-02 10:00", "2026-03-20");
    // Takes the id of the later plan while it is still the newest row. Deleting it further down
    // makes the earlier plan count again, and the customer becomes due.
    int64_t later = fx.count("SELECT MAX(id) FROM follow");
    // Called once more after the restart, so that the rest of the run goes on in the chosen mode.
    auto apply = [&] {
      fx.store().WaitSummaries();
      fx.store().UseSummaries(summaries);
    };
    apply();
    auto check = [&](const std::string& what, bool own = false) {
      auto r = fx.app().DueReminder(own);
      // Keeps the whole answer as text, so a difference in any field of it shows, not just in who
      // is reminded.
      out.push_back(what + ": " + (r ? Json(*r).dump() : "error " + r.error().text));
      // Half a minute is the usual gap between two checks.
      fx.clock().advance(std::chrono::seconds(30));
    };
    // Two scopes are played through: a consultant's own customers and the administrator's whole
    // shop. The second pass starts from the rows the first one left.
    for (int64_t who : {s1, admin}) {
      fx.signIn(who);
      check("sign-in");
      check("nothing new");
      // In the consultant's pass an existing customer without a plan becomes due, in the
      // administrator's a new one of another owner.
      rows.follow(who == s1 ? g : customer("壬", s2, ""), "2026-03-07 14:00", "2026-03-07");
      check("a colleague's follow-up");
      FollowInput in;
      in.customerId = f;
      in.content = "电话沟通后约定今天下午再联系";
      in.nextAt = "2026-03-07";
      // Done in the consultant's pass alone. It moves this customer's plan from the 9th to today
      // and checks as the user's own change.
      if (who == s1) {
        EXPECT_TRUE(fx.app().AddFollow(in).ok);
        check("the user's own follow-up", true);
      }
      fx.exec(fmt::format("UPDATE customer SET status = '已成交' WHERE id = {}", b));
      check("closed");
      fx.exec(fmt::format("UPDATE customer SET status = '跟进中' WHERE id = {}", b));
      check("open again");
      // The first pass brings this customer to the signed-in consultant, the second gives it back.
      fx.exec(fmt::format("UPDATE customer SET owner_id = {} WHERE id = {}", who == s1 ? s1 : s2, c));
      check("owner moved");
      fx.exec(fmt::format("DELETE FROM follow WHERE id = {}", later));
      check("a later plan deleted");
      EXPECT_TRUE(fx.app().SnoozeReminder().ok);
      fx.clock().advance(std::chrono::minutes(30));
      // Becomes due in the middle of the snooze, so the check after it has someone new to hold
      // back.
      int64_t m = customer(who == s1 ? "庚" : "辛", s1, "2026-03-07");
      check("snoozed");
      // With the 30 minutes and the half minute of the last check, 61.5 minutes have passed, just
      // over the hour.
      fx.clock().advance(std::chrono::minutes(31));
      check("the snooze is over");
      check("after the snooze");
      // Leaves the consultant's scope, but stays within the administrator's.
      fx.exec(fmt::format("UPDATE customer SET owner_id = {} WHERE id = {}", s2, m));
      check("owner moved away");
      fx.signOut();
    }
    fx.clock().set("2026-03-08 00:00:10");
    fx.signIn(s1);
    check("a new day's sign-in");
    fx.clock().set("2026-03-08 08:30:00");
    // Restarts before the morning time, so the next check starts with what the database holds.
    fx.restart();
    apply();
    fx.signIn(s1);
    check("a restart");
    // The change of owner and the morning time fall into the same check, so both reasons to remind
    // meet in one answer.
    fx.exec(fmt::format("UPDATE customer SET owner_id = {} WHERE id = {}", s1, c));
    fx.clock().set("2026-03-08 09:00:01");
    check("the morning time");
    check("after the morning");
    // The number of desktop notices must agree as well.
    out.push_back(fmt::format("{} notices", fx.notices.size()));
    if (summaries) {
      // The checks above must have read what moved, not everyone each time.
      auto mark = fx.store().ReadDue(s1, std::nullopt);
      EXPECT_TRUE(mark && mark->complete && mark->at.epoch != 0);
      // Equal answers alone would also come from reading everyone each time. A read without a mark
      // is complete and returns one; a read from that mark must be partial.
      auto next = fx.store().ReadDue(s1, mark->at);
      EXPECT_TRUE(next && !next->complete);
    }
    return out;
  };
  auto fast = run(true), plain = run(false);
  // Stops here when the lengths differ, since the loop indexes both lists by the first one's size.
  ASSERT_EQ(fast.size(), plain.size());
  for (size_t i = 0; i < fast.size(); ++i) EXPECT_EQ(fast[i], plain[i]);
}

}  // namespace
}  // namespace kestrova::test
