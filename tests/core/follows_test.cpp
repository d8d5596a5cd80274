/*
 * Checks adding and listing follow-ups, from the App's messages down to the saved rows. Each test
 * starts with a fresh store, a clock standing at 2026-03-07 14:05:09, an administrator and two
 * consultants. Most sign someone in, save through the App and read back with SQL or the Store.
 * Default times, overdue days and pending counts hang on that fixed clock, and some checks on row
 * ids counting from 1.
 */
#include <gtest/gtest.h>

#include "fixtures.h"

namespace kestrova::test {
namespace {

class Follows : public ::testing::Test {
 protected:
  AppFixture fx{"2026-03-07 14:05:09"};
  int64_t admin = fx.addUser("admin", "管理员", "admin");
  int64_t s1 = fx.addUser("s1", "张三");
  int64_t s2 = fx.addUser("s2", "李四");

  // Valid as it stands, so a test changes just what it is about. The content has 14 characters,
  // above the minimum of 10, and holds 金融, which a keyword search below counts on.
  static FollowInput input(int64_t customer, const std::string& followAt = "", const std::string& nextAt = "") {
    FollowInput in;
    in.customerId = customer;
    in.followAt = followAt;
    in.nextAt = nextAt;
    in.content = "客户询问了落地价格和金融方案";
    return in;
  }
  // The column goes into the SQL as written, so it may be an expression such as
  // user_id||user_name. The marker for no row keeps a missing record apart from an empty value.
  std::string stored(int64_t followId, const std::string& col) {
    auto v = fx.column("SELECT " + col + " FROM follow WHERE id=" + std::to_string(followId));
    return v.empty() ? "<none>" : v[0];
  }
};

TEST_F(Follows, TimeNextDateContentAndWayRules) {
  int64_t c = fx.addCustomer("甲", s1);
  fx.signIn(s1);
  struct Case {
    std::string label;
    std::function<void(FollowInput&)> change;
    std::string message;  // empty: accepted
    std::string followAt, nextAt;
  };
  // A bare follow date is saved as 09:00, while a next date keeps only its day. The two are
  // compared by day: a follow-up at 18:00 may have its next date that same day. Nine Chinese
  // characters take 27 bytes in UTF-8, so that case fails if length is counted in bytes.
  std::vector<Case> cases = {
      {"bare date", [](auto& in) { in.followAt = "2025-03-01"; }, "", "2025-03-01 09:00", ""},
      {"T separator", [](auto& in) { in.followAt = "2025-03-01T14:30"; }, "", "2025-03-01 14:30", ""},
      {"empty is now", [](auto& in) { in.followAt = ""; }, "", "2026-03-07 14:05", ""},
      {"unpadded", [](auto& in) { in.followAt = "2025-3-1"; }, "跟进时间格式不正确"},
      {"blanks are not empty", [](auto& in) { in.followAt = "   "; }, "跟进时间格式不正确"},
      {"impossible day", [](auto& in) { in.followAt = "2025-02-30 10:00"; }, "跟进时间格式不正确"},
      {"next same day", [](auto& in) { in.followAt = "2025-03-05 18:00"; in.nextAt = "2025-03-05"; }, "",
       "2025-03-05 18:00", "2025-03-05"},
      {"next with time", [](auto& in) { in.followAt = "2025-03-01"; in.nextAt = " 2025-03-05 10:00 "; }, "",
       "2025-03-01 09:00", "2025-03-05"},
      {"next a day early", [](auto& in) { in.followAt = "2025-03-05 09:00"; in.nextAt = "2025-03-04"; },
       "下次回访时间不能早于本次跟进时间"},
      {"next unreadable", [](auto& in) { in.nextAt = "2025/03/05"; }, "下次回访时间格式不正确"},
      {"next too short", [](auto& in) { in.nextAt = "2025-03"; }, "下次回访时间格式不正确"},
      {"content 9 + blanks", [](auto& in) { in.content = "  一二三四五六七八九  "; }, "跟进内容不少于 10 个字，请描述沟通要点"},
      {"content before time", [](auto& in) { in.content = "短"; in.followAt = "bad"; },
       "跟进内容不少于 10 个字，请描述沟通要点"},
  };
  for (const auto& k : cases) {
    auto in = input(c);
    k.change(in);
    // Accepted cases leave their rows behind, so a refusal is checked against the count just
    // before it, not against zero.
    int64_t before = fx.count("SELECT COUNT(*) FROM follow");
    auto r = fx.app().AddFollow(in);
    if (!k.message.empty()) {
      EXPECT_EQ(r.message, k.message) << k.label;
      EXPECT_EQ(fx.count("SELECT COUNT(*) FROM follow"), before) << k.label;
      continue;
    }
    ASSERT_TRUE(r.ok) << k.label << ": " << r.message;
    EXPECT_EQ(r.message, "跟进记录已保存");
    EXPECT_EQ(stored(r.id, "follow_at"), k.followAt) << k.label;
    EXPECT_EQ(stored(r.id, "next_at"), k.nextAt) << k.label;
  }

  auto in = input(c);
  in.content = "  一二三四五六七八九十  ";
  in.feedback = "  再考虑  ";
  in.quoted = true;
  auto r = fx.app().AddFollow(in);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(stored(r.id, "content"), "一二三四五六七八九十");
  EXPECT_EQ(stored(r.id, "feedback"), "再考虑");
  EXPECT_EQ(stored(r.id, "way"), "电话");
  EXPECT_EQ(stored(r.id, "quoted"), "1");
  EXPECT_EQ(stored(r.id, "user_id||user_name"), std::to_string(s1) + "张三");
  in.way = "微信";
  r = fx.app().AddFollow(in);
  EXPECT_EQ(stored(r.id, "way"), "微信");
  EXPECT_EQ(fx.column("SELECT target FROM op_log WHERE action='新增跟进' ORDER BY id DESC LIMIT 1"),
            (std::vector<std::string>{"甲（KH-2026-0001）·微信"}));
}

TEST_F(Follows, StatusStepAndLastFollowTime) {
  struct Case {
    std::string before, after, message;
  };
  fx.signIn(admin);
  // Of these, only a new lead moves on, to 跟进中; later stages keep their status and a lost customer
  // is refused.
  for (const auto& k : std::vector<Case>{{"新线索", "跟进中", "跟进记录已保存"},
                                         {"邀约到店", "邀约到店", "跟进记录已保存"},
                                         {"试驾", "试驾", "跟进记录已保存"},
                                         {"已成交", "已成交", "跟进记录已保存"},
                                         {"战败", "战败", "战败客户请先恢复为跟进线索后再跟进"}}) {
    int64_t c = fx.addCustomer("客户" + k.before, s1, k.before);
    // A customer added afterwards and a clock moved on by a second keep c from being at the top
    // already, so the saved follow-up has to put it there.
    fx.addCustomer("后来者", s1);
    fx.clock().advance(std::chrono::seconds(1));
    auto r = fx.app().AddFollow(input(c, "2025-01-02 08:00"));
    EXPECT_EQ(r.message, k.message) << k.before;
    auto cust = fx.store().GetCustomer(c);
    EXPECT_EQ(cust->status, k.after);
    if (!r.ok) continue;
    EXPECT_EQ(cust->lastFollowAt, "2025-01-02 08:00");
    EXPECT_EQ(fx.store().ListCustomers({}, 0)->list.front().id, c) << "moved to the top";
  }
  // An older follow time still overwrites the last follow time.
  int64_t c = fx.addCustomer("倒序", s1, "跟进中");
  ASSERT_TRUE(fx.app().AddFollow(input(c, "2025-05-01 10:00")).ok);
  ASSERT_TRUE(fx.app().AddFollow(input(c, "2025-04-01 10:00")).ok);
  EXPECT_EQ(fx.store().GetCustomer(c)->lastFollowAt, "2025-04-01 10:00");
}

TEST_F(Follows, FailedTransactionKeepsNothing) {
  int64_t c = fx.addCustomer("甲", s1);
  // Saving a follow-up also updates the customer, here from 新线索 to 跟进中, and the trigger refuses
  // that. The missing follow row and the empty last follow time show that both writes stand or
  // fall together.
  fx.failWrites("block", "BEFORE UPDATE OF status ON customer", "blocked");
  fx.signIn(s1);
  auto r = fx.app().AddFollow(input(c));
  EXPECT_EQ(r.message, "保存跟进记录失败：blocked");
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM follow"), 0);
  EXPECT_EQ(fx.store().GetCustomer(c)->lastFollowAt, "");
}

TEST_F(Follows, ListOverdueDaysAndPending) {
  // Today is 2026-03-07.
  int64_t a = fx.addCustomer("甲", s1, "跟进中", "13900000001");
  int64_t b = fx.addCustomer("乙", s2, "跟进中", "13900000002");
  int64_t won = fx.addCustomer("成交", s1, "已成交", "13900000003");
  fx.signIn(admin);
  // Ids run from 1 to 7 in the order of these calls, and checks below use some of them as plain
  // numbers.
  auto add = [&](int64_t c, const std::string& at, const std::string& next) {
    auto r = fx.app().AddFollow(input(c, at, next));
    EXPECT_TRUE(r.ok) << r.message;
    return r.id;
  };
  add(a, "2026-03-01 10:00", "2026-03-06");         // yesterday: 1
  add(a, "2026-03-02 10:00", "2026-03-07");         // today: 0
  int64_t ahead = add(b, "2026-03-03 10:00", "2026-03-08");  // tomorrow: -1
  int64_t none = add(b, "2026-03-04 10:00", "");    // no date: 0
  add(won, "2026-03-05 10:00", "2026-03-05");       // closed: never pending
  add(a, "2026-03-05 10:00", "2026-03-05");         // equal follow times with the next one
  add(a, "2026-03-05 10:00", "2026-03-09");

  auto page = fx.store().ListFollows({}, 0);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 7);
  // Ids 1, 2 and 6 count, due on the 6th, 7th and 5th. Id 3 is due tomorrow, 4 has no date, 5
  // belongs to a closed customer and 7 is due on the 9th.
  EXPECT_EQ(page->pending, 3);  // every due record of an open customer, not customers
  std::map<int64_t, int64_t> overdue;
  for (const auto& f : page->list) overdue[f.id] = f.overdueDays;
  EXPECT_EQ(overdue[1], 1);
  EXPECT_EQ(overdue[2], 0);
  EXPECT_EQ(overdue[ahead], -1);
  EXPECT_EQ(overdue[none], 0);
  // Latest follow time first, equal times highest id first.
  EXPECT_EQ(page->list[0].id, 7);
  EXPECT_EQ(page->list[1].id, 6);
  EXPECT_EQ(page->list[0].ownerName, "张三");
  EXPECT_EQ(page->list[0].userName, "管理员");
  EXPECT_EQ(page->list[0].customerCode, "KH-2026-0001");

  // The customer list counts customers by their one next date: 甲's is 2026-03-09 now.
  EXPECT_EQ(fx.store().ListCustomers({}, 0)->pending, 0);

  // A consultant sees the follow-ups of their own customers, also those an administrator wrote.
  fx.signIn(s2);
  auto own = fx.app().ListFollows({});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->total, 2);
  for (const auto& f : own->list) EXPECT_EQ(f.customerId, b);

  struct Case {
    std::function<void(FollowQuery&)> set;
    int64_t total;
  };
  fx.signIn(admin);
  // 乙 has two records, the shared content is in all seven, and the closed customer with the phone
  // ending in 0003 has one. The date range takes in both ends, so the record of 2026-03-04 10:00
  // counts: ids 2, 3 and 4.
  for (const auto& k : std::vector<Case>{
           {[](auto& q) { q.keyword = " 乙 "; }, 2},
           {[](auto& q) { q.keyword = "金融"; }, 7},
           {[](auto& q) { q.keyword = "0003"; }, 1},
           {[](auto& q) { q.way = "微信"; }, 0},
           {[&](auto& q) { q.ownerId = s2; }, 2},
           {[](auto& q) { q.from = "2026-03-02"; q.to = "2026-03-04"; }, 3},
       }) {
    FollowQuery q;
    k.set(q);
    auto p = fx.app().ListFollows(q);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->total, k.total) << Json(q).dump();
  }
  // Lost customers' follow-ups stay listed.
  fx.exec("UPDATE customer SET status='战败' WHERE id=" + std::to_string(b));
  EXPECT_EQ(fx.app().ListFollows({})->total, 7);
}

TEST_F(Follows, PagesOfAConsultant) {
  int64_t mine = fx.addCustomer("甲", s1, "跟进中");
  int64_t other = fx.addCustomer("乙", s2, "跟进中");
  fx.signIn(admin);
  std::vector<int64_t> own;
  // Halving i puts two of a customer's records on one minute: 0 and 1 fall on 2026-03-01, 2 and 3
  // on the next day, and 6 stands alone on 2026-03-04.
  for (int i = 0; i < 7; ++i) {
    // Interleaved owners and repeated minutes, so both the filter and the id tie-break matter.
    auto at = "2026-03-0" + std::to_string(1 + i / 2) + " 10:00";
    own.push_back(fx.app().AddFollow(input(mine, at)).id);
    fx.app().AddFollow(input(other, at));
  }
  // Times never go down as ids go up, so latest first, with the highest id first on a tie, is the
  // saving order reversed.
  std::vector<int64_t> want(own.rbegin(), own.rend());
  FollowQuery q;
  q.pageSize = 3;
  std::vector<int64_t> got;
  // Seven records in pages of three make 3, 3 and 1. Joining the pages in order shows up a record
  // skipped or repeated at a page edge.
  for (q.page = 1; q.page <= 3; ++q.page) {
    auto p = fx.store().ListFollows(q, s1);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->total, 7);
    EXPECT_EQ(p->totalPage, 3);
    for (const auto& f : p->list) got.push_back(f.id);
  }
  EXPECT_EQ(got, want);
}

TEST_F(Follows, TwoFollowUpsDueAddTwo) {
  int64_t c = fx.addCustomer("甲", s1, "跟进中");
  fx.signIn(s1);
  ASSERT_TRUE(fx.app().AddFollow(input(c, "2026-03-01 10:00", "2026-03-02")).ok);
  ASSERT_TRUE(fx.app().AddFollow(input(c, "2026-03-03 10:00", "2026-03-04")).ok);
  // This list counts due records, while the customer list counts customers by the one next date
  // each keeps, so the same two records give 2 here and 1 there.
  EXPECT_EQ(fx.app().ListFollows({})->pending, 2);
  EXPECT_EQ(fx.app().ListCustomers({})->pending, 1);
}

TEST_F(Follows, DayDiff) {
  struct Case {
    std::string next, today;
    int64_t want;
  };
  // The result is today minus next, so overdue is positive. From 2025-12-31 to 2026-03-01 is 1 +
  // 31 + 28 = 60 days. Where clocks go forward on 2026-03-29 that day has 23 hours, so whole
  // 24-hour spans of elapsed time would give 0, not 1. An empty or unreadable date gives 0.
  for (const auto& k : std::vector<Case>{{"2026-03-06", "2026-03-07", 1},
                                         {"2026-03-07", "2026-03-07", 0},
                                         {"2026-03-08", "2026-03-07", -1},
                                         {"2025-12-31", "2026-03-01", 60},
                                         {"2026-03-29", "2026-03-30", 1},  // across a clock change
                                         {"", "2026-03-07", 0},
                                         {"bad", "2026-03-07", 0}}) {
    EXPECT_EQ(Store::dayDiff(k.next, k.today), k.want) << k.next;
  }
}

}  // namespace
}  // namespace kestrova::test
