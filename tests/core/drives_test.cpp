/*
 * Tests saving and listing test drives through the application's calls, from the checks on the
 * input to the effects on customer, log and statistics. Tests sign in as administrator or
 * consultant first, because that decides which customers may be used, who becomes the seller and
 * what a list covers. After a save they read the tables or GetDrive as well as the returned
 * Result, so that a refusal is also shown to leave nothing behind. Orders are inserted directly,
 * as they matter here just for the conversion rate.
 */
#include <gtest/gtest.h>

#include "fixtures.h"

namespace kestrova::test {
namespace {

struct Drives : ::testing::Test {
  AppFixture fx{"2026-03-07 14:05:09"};
  int64_t admin = fx.addUser("admin", "管理员甲", "admin");
  int64_t sales = fx.addUser("li", "李顾问");
  int64_t other = fx.addUser("wang", "王顾问");
  int64_t off = fx.addUser("zhao", "赵停用", "sales", "disabled");

  // Builds an input that passes validation for a customer the signed-in user may use. Tests then
  // spoil or add one field, so that a refusal can be traced to that field.
  DriveInput drive(int64_t customerId, const std::string& at = "2026-03-07 10:00") {
    DriveInput in;
    in.customerId = customerId;
    in.model = "汉 DM-i";
    in.driveAt = at;
    return in;
  }
  std::string status(int64_t customerId) {
    return fx.column("SELECT status FROM customer WHERE id=" + std::to_string(customerId)).at(0);
  }
  // An order inserted straight into the table, for the conversion rate.
  void order(int64_t customerId, const std::string& state = "正常") {
    rows.order(customerId, "2026-03-01", 1, 100, state);
  }
  Rows rows{fx};
};

// Covers both outcomes for the time: blank text takes the clock's current minute and a bare date
// 09:00, while a text that does not form a real date and time is refused, not replaced by a
// default.
TEST_F(Drives, DriveTimeIsNormalisedOrRefused) {
  fx.signIn(sales);
  int64_t c = fx.addCustomer("张三", sales);
  struct Case {
    std::string in, stored;
  } cases[] = {
      {"", "2026-03-07 14:05"},
      {"  ", "2026-03-07 14:05"},
      {"2025-03-01", "2025-03-01 09:00"},
      {"2025-03-01T14:30", "2025-03-01 14:30"},
      {" 2025-03-02 08:15 ", "2025-03-02 08:15"},
  };
  for (const auto& k : cases) {
    Result r = fx.app().SaveDrive(drive(c, k.in));
    ASSERT_TRUE(r.ok) << k.in << ": " << r.message;
    EXPECT_EQ(fx.column("SELECT drive_at FROM test_drive WHERE id=" + std::to_string(r.id)).at(0), k.stored) << k.in;
  }
  // An unpadded date, a day that does not exist, slashes and plain words all get the same message.
  for (std::string bad : {"2025-3-1 10:00", "2025-02-30 10:00", "2025/03/01", "明天"}) {
    Result r = fx.app().SaveDrive(drive(c, bad));
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_EQ(r.message, "试驾时间格式不正确") << bad;
  }
  // The five accepted times and none of the four refused ones.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM test_drive"), 5);
}

TEST_F(Drives, SellerRules) {
  int64_t mine = fx.addCustomer("张三", sales);

  // A consultant is always his own seller, whatever he sends.
  fx.signIn(sales);
  DriveInput in = drive(mine);
  // Names another enabled account, so the sales id read back below can come just from the rule for
  // consultants.
  in.sellerId = other;
  Result r = fx.app().SaveDrive(in);
  ASSERT_TRUE(r.ok) << r.message;
  auto d = fx.store().GetDrive(r.id);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sellerId, sales);
  EXPECT_EQ(d->sellerName, "李顾问");

  // An administrator's 0 makes himself the seller; a named account must be enabled.
  fx.signIn(admin);
  // The same input is reused from here on; only the seller changes between saves.
  in.sellerId = 0;
  r = fx.app().SaveDrive(in);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(fx.store().GetDrive(r.id)->sellerName, "管理员甲");
  in.sellerId = other;
  r = fx.app().SaveDrive(in);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(fx.store().GetDrive(r.id)->sellerId, other);
  // A disabled account and an id that does not exist are refused alike, with one message for both.
  for (int64_t bad : {off, int64_t(9999)}) {
    in.sellerId = bad;
    r = fx.app().SaveDrive(in);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "请选择有效的陪同销售");
  }
  // Three saves succeeded: one by the consultant and two by the administrator.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM test_drive"), 3);
}

TEST_F(Drives, CreationMovesOnlyEarlyStatuses) {
  fx.signIn(admin);
  struct Case {
    std::string before, after;
  } cases[] = {
      {"新线索", "试驾"}, {"跟进中", "试驾"}, {"邀约到店", "试驾"},
      {"试驾", "试驾"},   {"已成交", "已成交"}, {"战败", "战败"},
  };
  for (const auto& k : cases) {
    int64_t c = fx.addCustomer("客户" + k.before, sales, k.before);
    // Separates the save from the customer's creation by a second; otherwise updated_at would
    // equal the current time even if the save had left the customer alone.
    fx.clock().advance(std::chrono::seconds(1));
    Result r = fx.app().SaveDrive(drive(c));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(status(c), k.after) << k.before;
    bool moved = k.before != k.after;
    EXPECT_EQ(fx.column("SELECT updated_at FROM customer WHERE id=" + std::to_string(c)).at(0) ==
                  fx.store().Now(),
              moved)
        << k.before;
  }
  // Six codes for six cases: the drive is recorded for won and lost customers too, although their
  // status stays.
  EXPECT_EQ(fx.column("SELECT code FROM test_drive ORDER BY id"),
            (std::vector<std::string>{"SJ-2026-0001", "SJ-2026-0002", "SJ-2026-0003", "SJ-2026-0004",
                                      "SJ-2026-0005", "SJ-2026-0006"}));
}

TEST_F(Drives, EditKeepsCodeCustomerStatusAndLogsOwnCustomer) {
  int64_t a = fx.addCustomer("张三", sales, "跟进中");
  int64_t b = fx.addCustomer("李四", sales, "新线索", "13900000000");
  fx.signIn(sales);
  Result made = fx.app().SaveDrive(drive(a));
  ASSERT_TRUE(made.ok);
  EXPECT_EQ(made.code, "SJ-2026-0001");
  // Creating the drive has moved this customer on. Setting the status back lets the later check
  // show that an edit does not move it again.
  fx.exec("UPDATE customer SET status='跟进中' WHERE id=" + std::to_string(a));

  // A consultant may not move the drive to another customer, not even one of his own.
  DriveInput edit = drive(b, "2026-03-06 16:00");
  edit.id = made.id;
  Result r = fx.app().SaveDrive(edit);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "只能编辑自己客户的试驾记录");

  // An administrator passes, but the drive keeps its customer and the log names that customer.
  fx.clock().advance(std::chrono::hours(1));
  fx.signIn(admin);
  edit.checked = "已核验";
  edit.route = "  环线  ";
  edit.quoted = true;
  r = fx.app().SaveDrive(edit);
  ASSERT_TRUE(r.ok) << r.message;
  // The code is returned on creation; an edit gives back just the id.
  EXPECT_EQ(r.code, "");
  EXPECT_EQ(r.id, made.id);
  auto d = fx.store().GetDrive(made.id);
  EXPECT_EQ(d->code, "SJ-2026-0001");
  // The input named b, but the stored customer wins. The administrator's attempt to move the drive
  // is ignored rather than reported.
  EXPECT_EQ(d->customerId, a);
  EXPECT_EQ(d->createdAt, "2026-03-07 14:05:09");
  EXPECT_EQ(d->driveAt, "2026-03-06 16:00");
  EXPECT_EQ(d->checked, "已核验");
  EXPECT_EQ(d->route, "环线");
  EXPECT_TRUE(d->quoted);
  EXPECT_EQ(status(a), "跟进中");
  EXPECT_EQ(status(b), "新线索");
  auto code = fx.column("SELECT code FROM customer WHERE id=" + std::to_string(a)).at(0);
  // The pattern matches both the entry for recording and the one for editing. Each names customer
  // a with his code, although the edit was sent with b.
  EXPECT_EQ(fx.column("SELECT action || '|' || target FROM op_log WHERE action LIKE '%试驾' ORDER BY id"),
            (std::vector<std::string>{"登记试驾|张三（" + code + "）·汉 DM-i", "编辑试驾|张三（" + code + "）·汉 DM-i"}));
}

TEST_F(Drives, RefusalsInOrder) {
  int64_t theirs = fx.addCustomer("王客", other);
  int64_t mine = fx.addCustomer("李客", sales, "新线索", "13900000000");
  fx.signIn(sales);
  DriveInput missing = drive(mine);
  // Set on the consultant's own customer, so the ownership check passes and the unknown drive id
  // is what gets refused.
  missing.id = 777;
  DriveInput noModel = drive(mine);
  noModel.model = "";
  struct Case {
    DriveInput in;
    std::string msg;
  } cases[] = {
      {drive(theirs), "只能操作自己名下的客户"},
      {drive(4242), "客户不存在或已被删除"},
      {missing, "试驾记录不存在"},
      {noModel, "请选择试驾车型"},
  };
  for (const auto& k : cases) {
    Result r = fx.app().SaveDrive(k.in);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, k.msg);
    // A refused save carries no record id.
    EXPECT_EQ(r.id, 0);
  }
  fx.signOut();
  // Without a session the call fails before the input matters, even for a customer that was valid
  // a moment ago.
  EXPECT_EQ(fx.app().SaveDrive(drive(mine)).message, "登录状态已失效，请重新登录");
  EXPECT_EQ(fx.app().ListDrives({}).error(), "登录状态已失效，请重新登录");
  // None of the refusals may leave a drive, a changed status or a log row.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM test_drive"), 0);
  EXPECT_EQ(status(mine), "新线索");
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE action LIKE '%试驾'"), 0);
}

TEST_F(Drives, CreationRollsBackWhole) {
  int64_t c = fx.addCustomer("张三", sales);
  fx.signIn(sales);
  // Makes the status update fail, a step that creating a drive for a new lead has to go through.
  // Drive, status and log entry must then all be absent, which holds when they share one
  // transaction.
  fx.failWrites("fail_status", "BEFORE UPDATE OF status ON customer", "forced");
  Result r = fx.app().SaveDrive(drive(c));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "保存试驾记录失败：forced");
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM test_drive"), 0);
  EXPECT_EQ(status(c), "新线索");
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE action='登记试驾'"), 0);

  fx.dropTrigger("fail_status");
  r = fx.app().SaveDrive(drive(c));
  ASSERT_TRUE(r.ok);
  // The failed attempt used up no number, so the first successful drive still gets 0001.
  EXPECT_EQ(r.code, "SJ-2026-0001");
}

TEST_F(Drives, MonthAndCheckedCountsFollowFiltersAndMonth) {
  int64_t mine = fx.addCustomer("张三", sales);
  int64_t theirs = fx.addCustomer("王五", other, "新线索", "13900000000");
  fx.signIn(admin);
  // ASSERT_TRUE leaves this lambda, not the test: after a failed save the remaining rows are still
  // added and the counts below fail as well.
  auto add = [&](int64_t c, const std::string& at, const std::string& checked, const std::string& model) {
    DriveInput in = drive(c, at);
    in.checked = checked;
    in.model = model;
    // The seller is the same for both owners' customers, so the consultant's list further down can
    // be explained by customer ownership alone.
    in.sellerId = sales;
    ASSERT_TRUE(fx.app().SaveDrive(in).ok);
  };
  add(mine, "2026-03-02 10:00", "已核验", "汉 DM-i");
  add(mine, "2026-03-05 10:00", "未核验", "汉 DM-i");
  add(mine, "2026-02-20 10:00", "已核验", "汉 DM-i");  // last month
  add(theirs, "2026-03-06 10:00", "已核验", "唐 EV");

  auto page = fx.app().ListDrives({});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 4);
  // Three drives lie in March. Two of them are checked; the checked one of February is not
  // counted, so both figures refer to the current month.
  EXPECT_EQ(page->monthCount, 3);
  EXPECT_EQ(page->checkedCount, 2);
  EXPECT_EQ(page->list.front().driveAt, "2026-03-06 10:00");

  DriveQuery q;
  q.model = "汉 DM-i";
  page = fx.app().ListDrives(q);
  EXPECT_EQ(page->total, 3);
  EXPECT_EQ(page->monthCount, 2);
  EXPECT_EQ(page->checkedCount, 1);

  // A range before this month still lists rows but counts nothing; its last day counts whole.
  q = {};
  q.from = "2026-02-01";
  // The drive is stored as 2026-02-20 10:00, which as text sorts after the bare date. The upper
  // bound has to reach the end of that day for the row to be found.
  q.to = "2026-02-20";
  page = fx.app().ListDrives(q);
  EXPECT_EQ(page->total, 1);
  EXPECT_EQ(page->list.size(), 1u);
  EXPECT_EQ(page->monthCount, 0);
  EXPECT_EQ(page->checkedCount, 0);

  // A consultant's list and counts cover only his customers.
  fx.signIn(other);
  page = fx.app().ListDrives({});
  EXPECT_EQ(page->total, 1);
  EXPECT_EQ(page->monthCount, 1);
  EXPECT_EQ(page->list.at(0).customerName, "王五");

  // Keyword over the drive code, paging normalised.
  fx.signIn(admin);
  q = {};
  // The blanks around the keyword must be dropped, or no code would match.
  q.keyword = "  SJ-2026-0002 ";
  page = fx.app().ListDrives(q);
  EXPECT_EQ(page->total, 1);
  q = {};
  q.pageSize = 50000;
  // An oversized page is cut to 10000 rows, and below a size of 0 becomes the default of 20. An
  // empty result still reports one page.
  EXPECT_EQ(fx.app().ListDrives(q)->pageSize, 10000);
  q.pageSize = 0;
  q.keyword = "无此人";
  page = fx.app().ListDrives(q);
  EXPECT_EQ(page->page, 1);
  EXPECT_EQ(page->pageSize, 20);
  EXPECT_EQ(page->totalPage, 1);
  EXPECT_TRUE(page->list.empty());
}

TEST_F(Drives, ConvertRateCountsDrivenCustomersOverActiveOrders) {
  fx.signIn(admin);
  // Without orders the rate is 0 instead of a division by zero.
  EXPECT_EQ(fx.app().ListDrives({})->convertRate, 0);

  std::vector<int64_t> cs;
  for (int i = 0; i < 4; ++i) cs.push_back(fx.addCustomer("客户" + std::to_string(i), sales, "新线索",
                                                             "1380000000" + std::to_string(i)));
  // One active order for each of the four customers gives the denominator of 4.
  for (int64_t c : cs) order(c);
  // A drive dated after the deal still counts; two drives of one customer count once.
  ASSERT_TRUE(fx.app().SaveDrive(drive(cs[0], "2026-03-05 10:00")).ok);
  ASSERT_TRUE(fx.app().SaveDrive(drive(cs[0], "2026-02-05 10:00")).ok);
  ASSERT_TRUE(fx.app().SaveDrive(drive(cs[1], "2025-12-05 10:00")).ok);
  // Voided orders and other owners' orders stay out.
  int64_t foreign = fx.addCustomer("外人", other, "新线索", "13911111111");
  order(foreign, "作废");

  DriveQuery q;
  q.model = "没有这个车型";  // the list filters do not touch the rate
  // Two driven customers over four orders is 50. Were the voided order counted, it would be 2 of
  // 5, or 40.
  EXPECT_DOUBLE_EQ(fx.app().ListDrives(q)->convertRate, 50.0);

  fx.signIn(other);
  // This consultant's sole order is voided, so his denominator is 0 and the rate again falls back
  // to 0.
  EXPECT_EQ(fx.app().ListDrives({})->convertRate, 0);
  order(foreign);
  // Now he has an active order but no driven customer: 0 of 1.
  EXPECT_DOUBLE_EQ(fx.app().ListDrives({})->convertRate, 0.0);
  fx.signIn(sales);
  // The order just added belongs to another owner's customer and must not lower this rate to 2 of
  // 5.
  EXPECT_DOUBLE_EQ(fx.app().ListDrives({})->convertRate, 50.0);

  // Customers over orders: a driven customer's second active order adds to the denominator only.
  order(cs[0]);
  // Still two driven customers, now over five orders: 2 / 5 = 40.
  EXPECT_DOUBLE_EQ(fx.app().ListDrives({})->convertRate, 40.0);
}

TEST_F(Drives, ProfileListAndBinding) {
  int64_t c = fx.addCustomer("张三", sales);
  fx.signIn(sales);
  ASSERT_TRUE(fx.app().SaveDrive(drive(c, "2026-03-01 10:00")).ok);
  ASSERT_TRUE(fx.app().SaveDrive(drive(c, "2026-03-03 10:00")).ok);
  auto detail = fx.app().GetCustomerDetail(c);
  ASSERT_TRUE(detail);
  ASSERT_EQ(detail->drives.size(), 2u);
  // The profile lists the latest drive first.
  EXPECT_EQ(detail->drives.at(0).driveAt, "2026-03-03 10:00");

  // Goes through the bound call with JSON, as the frame does, leaving out the optional fields to
  // show that they may be absent.
  auto out = callBound(fx.app(), "SaveDrive",
                       Json::array({{{"customerId", c}, {"model", "唐 EV"}, {"driveAt", "2026-03-04"}}}));
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(Json::parse(out.text)["code"], "SJ-2026-0003");
  out = callBound(fx.app(), "ListDrives", Json::array({{{"page", 1}}}));
  ASSERT_TRUE(out.ok) << out.text;
  Json page = Json::parse(out.text);
  EXPECT_EQ(page["total"], 3);
  // The bare date was stored with 09:00 and, being the latest of the three, leads the list.
  EXPECT_EQ(page["list"][0]["driveAt"], "2026-03-04 09:00");
  EXPECT_EQ(page["list"][0]["quoted"], false);
  EXPECT_TRUE(page.contains("convertRate"));
}

}  // namespace
}  // namespace kestrova::test
