/*
 * Drives the sale-order calls through the app on a fixture database whose clock starts on
 * 2026-03-07. A test signs a user in, sends orders through SaveOrder or VoidOrder, then reads back
 * the order, the customer's status and the op_log rows to see what was kept and what a refusal
 * left alone. The signed-in account decides the outcome of many calls, so the place of each signIn
 * matters. Some tests write SQL or call the store directly, to set up states the app refuses to
 * create or to check rules the store keeps by itself.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fixtures.h"

namespace kestrova::test {
namespace {

// Members are initialised from top to bottom, and the users are added through fx, so fx has to
// stay first. Googletest builds a new fixture for each test, so ids, codes and phones start
// afresh.
struct Orders : ::testing::Test {
  AppFixture fx{"2026-03-07 14:05:09"};
  int64_t admin = fx.addUser("admin", "管理员甲", "admin");
  int64_t sales = fx.addUser("li", "李顾问");
  int64_t other = fx.addUser("wang", "王顾问");
  int64_t off = fx.addUser("zhao", "赵停用", "sales", "disabled");

  // A creation request that passes the checks, so a test can change one field and know which rule
  // answered. Setting id turns the same request into an edit. Seller and balance keep their
  // defaults.
  OrderInput order(int64_t customerId) {
    OrderInput in;
    in.customerId = customerId;
    in.model = "汉 DM-i";
    in.priceCents = 20000000;
    in.depositCents = 500000;
    in.dealDate = "2026-03-05";
    return in;
  }
  // at(0) throws when no such customer exists, which fails the test instead of comparing an empty
  // text.
  std::string status(int64_t customerId) {
    return fx.column("SELECT status FROM customer WHERE id=" + std::to_string(customerId)).at(0);
  }
  // Counts up so that two customers of one test never share a phone. The value does not fit in 32
  // bits.
  int64_t nextPhone = 13700000000;
  int64_t customer(int64_t owner, const std::string& state = "跟进中") {
    std::string phone = std::to_string(nextPhone++);
    return fx.addCustomer("客户" + phone, owner, state, phone);
  }
};

TEST_F(Orders, MoneyChecks) {
  fx.signIn(sales);
  struct Case {
    int64_t price, deposit, balance;
    std::string msg;  // empty: accepted
    int64_t stored;   // the balance kept
  } cases[] = {
      {0, 0, 0, "请输入有效的成交价格", 0},
      {-5, 0, 0, "请输入有效的成交价格", 0},
      {100, -1, 0, "定金与尾款不能为负数", 0},
      {100, 10, -1, "定金与尾款不能为负数", 0},  // refused though it would be recomputed
      {100, 101, 0, "定金不能大于成交价", 0},
      {100, 100, 0, "", 0},
      {100, 30, 999, "", 70},  // a wrong request balance is recomputed
  };
  for (const auto& k : cases) {
    // Each case gets its own customer, since an accepted order would make the next one a duplicate
    // for the same customer.
    int64_t c = customer(sales);
    OrderInput in = order(c);
    in.priceCents = k.price;
    in.depositCents = k.deposit;
    in.balanceCents = k.balance;
    Result r = fx.app().SaveOrder(in);
    if (k.msg.empty()) {
      ASSERT_TRUE(r.ok) << r.message;
      // The stored balance is price minus deposit: 100 - 30 gives 70 although the request said
      // 999, and 100 - 100 gives 0.
      EXPECT_EQ(fx.store().GetOrder(r.id)->balanceCents, k.stored);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.message, k.msg) << k.price << "/" << k.deposit << "/" << k.balance;
      // A refused order must not close the deal, so the customer keeps the status it was created
      // with.
      EXPECT_EQ(status(c), "跟进中");
    }
  }
  // Just the two cases without a message may have left a row.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM sale_order"), 2);
}

TEST_F(Orders, VinIsUpperCasedCheckedAndStaysTaken) {
  fx.signIn(admin);
  const std::string vinMsg = "车架号应为 17 位字母数字（不含 I、O、Q）";
  // One rule is broken at a time: 16 characters, 18 characters, then 17 with an I, an O, a Q and a
  // hyphen.
  for (std::string bad : {"LSVAB12C4E212345", "LSVAB12C4E2123456X", "LSVIB12C4E2123456", "LSVOB12C4E2123456",
                          "LSVQB12C4E2123456", "LSVAB12C4E21234-6"}) {
    OrderInput in = order(customer(sales));
    in.vin = bad;
    EXPECT_EQ(fx.app().SaveOrder(in).message, vinMsg) << bad;
  }

  int64_t first = customer(sales);
  OrderInput in = order(first);
  // The raw text is 20 characters long, so it passes only if the blanks are trimmed before the
  // length is checked.
  in.vin = "  lsvab12c4e2123456 ";
  Result r = fx.app().SaveOrder(in);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(fx.store().GetOrder(r.id)->vin, "LSVAB12C4E2123456");

  // Orders without a VIN do not clash with each other.
  ASSERT_TRUE(fx.app().SaveOrder(order(customer(sales))).ok);
  ASSERT_TRUE(fx.app().SaveOrder(order(customer(sales))).ok);

  // After voiding, the customer may buy again, but the VIN stays taken.
  ASSERT_TRUE(fx.app().VoidOrder(r.id, "客户退订").ok);
  // The request still names the first customer, whose order is now void. The customer is therefore
  // free to buy, and the VIN alone causes the refusal.
  in.vin = "LSVAB12C4E2123456";
  Result again = fx.app().SaveOrder(in);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.message, "保存成交订单失败：该车架号已存在成交订单，请核对后重试");
  // The failed save must not close the deal that the void has just reopened.
  EXPECT_EQ(status(first), "跟进中");
  in.vin = "LSVAB12C4E2123457";
  Result fresh = fx.app().SaveOrder(in);
  ASSERT_TRUE(fresh.ok) << fresh.message;

  // An edit onto another order's VIN gets the same message and changes nothing.
  OrderInput edit = in;
  // With an id the save is an edit. The lower-case VIN shows that edits normalise it before
  // comparing as well.
  edit.id = fresh.id;
  edit.vin = "lsvab12c4e2123456";
  Result clash = fx.app().SaveOrder(edit);
  EXPECT_EQ(clash.message, "保存成交订单失败：该车架号已存在成交订单，请核对后重试");
  EXPECT_EQ(fx.store().GetOrder(fresh.id)->vin, "LSVAB12C4E2123457");
}

TEST_F(Orders, DatesAndSeller) {
  fx.signIn(admin);
  // An empty msg marks an accepted case. A missing deal date becomes the clock's day, and text
  // after the date is dropped, so "2026-03-01 10:30" is stored as 2026-03-01. A delivery date may
  // lie in the future, a deal date may not.
  struct Case {
    std::string deal, delivery, msg, storedDeal, storedDelivery;
  } cases[] = {
      {"2026-03-08", "", "成交日期不能晚于今天", "", ""},
      {"2024-02-30", "", "成交日期格式不正确", "", ""},
      {"2026-3-5", "", "成交日期格式不正确", "", ""},
      {"2026-03-05", "2026-13-01", "预计交付日期格式不正确", "", ""},
      {"", "", "", "2026-03-07", ""},
      {" 2026-03-01 10:30 ", " 2026-04-01 上午 ", "", "2026-03-01", "2026-04-01"},
      {"2024-02-29", "", "", "2024-02-29", ""},
  };
  for (const auto& k : cases) {
    OrderInput in = order(customer(sales));
    in.dealDate = k.deal;
    in.deliveryDate = k.delivery;
    Result r = fx.app().SaveOrder(in);
    if (!k.msg.empty()) {
      EXPECT_EQ(r.message, k.msg) << k.deal;
      continue;
    }
    ASSERT_TRUE(r.ok) << k.deal << ": " << r.message;
    auto o = fx.store().GetOrder(r.id);
    EXPECT_EQ(o->dealDate, k.storedDeal);
    EXPECT_EQ(o->deliveryDate, k.storedDelivery);
    EXPECT_EQ(o->sellerId, admin);  // an administrator's 0 is himself
  }

  OrderInput in = order(customer(sales));
  // A disabled account cannot be the seller, even when an administrator picks it.
  in.sellerId = off;
  EXPECT_EQ(fx.app().SaveOrder(in).message, "请选择有效的销售顾问");
  fx.signIn(sales);
  in.sellerId = other;
  Result r = fx.app().SaveOrder(in);
  ASSERT_TRUE(r.ok) << r.message;
  // A consultant's choice of seller is overridden: the request named the other consultant, yet the
  // order is stored under the signed-in one.
  EXPECT_EQ(fx.store().GetOrder(r.id)->sellerName, "李顾问");
}

TEST_F(Orders, CreationClosesTheDealAndAllowsOneActiveOrder) {
  int64_t lost = customer(sales, "战败");
  // Written by SQL so that the customer has both the lost status and an open loss row before the
  // order arrives.
  fx.exec("INSERT INTO loss(customer_id, reason, remark, loss_date, user_name, restored, created_at) VALUES(" +
            std::to_string(lost) + ",'价格偏高','说明说明说明说明说明','2026-03-01','李顾问',0,'2026-03-01 10:00:00')");
  fx.signIn(sales);
  Result r = fx.app().SaveOrder(order(lost));
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "成交订单已保存");
  EXPECT_EQ(r.code, "DD-2026-0001");
  EXPECT_EQ(status(lost), "已成交");
  // The order changes the customer's status but leaves the loss row as it was, not marked as
  // restored.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM loss WHERE restored=0"), 1);

  Result dup = fx.app().SaveOrder(order(lost));
  EXPECT_EQ(dup.message, "该客户已有成交订单，请勿重复录入");
  EXPECT_EQ(fx.app().SaveOrder(order(customer(other))).message, "只能操作自己名下的客户");
  // This customer already has an active order, yet the answer is about the model, so the field
  // check comes before the duplicate check.
  OrderInput noModel = order(lost);
  noModel.model = "";
  EXPECT_EQ(fx.app().SaveOrder(noModel).message, "请选择成交车型");
  OrderInput missing = order(lost);
  missing.id = 999;
  EXPECT_EQ(fx.app().SaveOrder(missing).message, "成交订单不存在");
  // The refused calls above left neither an order nor a log row.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM sale_order"), 1);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE action='录入成交'"), 1);
}

TEST_F(Orders, EditKeepsOrderAndLogsItsOwnCustomer) {
  int64_t a = customer(sales);
  int64_t b = customer(other);
  fx.signIn(sales);
  Result made = fx.app().SaveOrder(order(a));
  ASSERT_TRUE(made.ok);
  // Puts the status back by hand, so that an edit which closed the deal again would show up below.
  fx.exec("UPDATE customer SET status='跟进中' WHERE id=" + std::to_string(a));

  // An edit naming another customer still edits the order's own customer's order.
  fx.signIn(admin);
  OrderInput edit = order(b);
  edit.id = made.id;
  edit.priceCents = 30000000;
  edit.model = "唐 EV";
  Result r = fx.app().SaveOrder(edit);
  ASSERT_TRUE(r.ok) << r.message;
  // The result carries a code for a new order only; the stored code is unchanged by the edit.
  EXPECT_EQ(r.code, "");
  auto o = fx.store().GetOrder(made.id);
  EXPECT_EQ(o->customerId, a);
  EXPECT_EQ(o->code, "DD-2026-0001");
  EXPECT_EQ(o->priceCents, 30000000);
  EXPECT_EQ(o->balanceCents, 30000000 - 500000);
  EXPECT_EQ(status(a), "跟进中");
  EXPECT_EQ(status(b), "跟进中");
  // The log must name the customer the order belongs to, not the one in the request, so the
  // expected text is built from customer a.
  auto code = fx.column("SELECT code FROM customer WHERE id=" + std::to_string(a)).at(0);
  auto name = fx.column("SELECT name FROM customer WHERE id=" + std::to_string(a)).at(0);
  EXPECT_EQ(fx.column("SELECT target FROM op_log WHERE action='编辑成交'"),
            std::vector<std::string>{name + "（" + code + "）·唐 EV"});

  // The order's own customer is checked for a consultant too.
  fx.signIn(other);
  // The request names b, whom this consultant owns, but the order belongs to a. The refusal shows
  // that ownership is checked on the stored order.
  EXPECT_EQ(fx.app().SaveOrder(edit).message, "只能操作自己名下的客户");
}

TEST_F(Orders, VoidRules) {
  int64_t c = customer(sales);
  fx.signIn(sales);
  Result made = fx.app().SaveOrder(order(c));
  ASSERT_TRUE(made.ok);
  // Owning both the customer and the order is not enough for a consultant to void it.
  EXPECT_EQ(fx.app().VoidOrder(made.id, "客户退订").message, "无权限执行该操作，仅管理员可操作");

  fx.signIn(admin);
  // Length is counted in characters after trimming, not in bytes: the first reason has two
  // characters but six bytes in UTF-8. Full-width blanks are trimmed like plain ones.
  for (std::string bad : {"退订", "    ", "　　　　", "ab "}) {
    Result r = fx.app().VoidOrder(made.id, bad);
    EXPECT_EQ(r.message, "请填写作废原因（不少于 4 个字）") << bad;
  }
  EXPECT_EQ(fx.app().VoidOrder(4040, "客户退订").message, "成交订单不存在");
  EXPECT_EQ(fx.store().GetOrder(made.id)->status, "正常");

  // Moves the clock so that updated_at can show the void itself touched the customer: 14:05:09
  // becomes 14:06:09.
  fx.clock().advance(std::chrono::minutes(1));
  Result v = fx.app().VoidOrder(made.id, "  客户退订  ");
  ASSERT_TRUE(v.ok) << v.message;
  EXPECT_EQ(v.message, "订单已作废");
  auto o = fx.store().GetOrder(made.id);
  EXPECT_EQ(o->status, "作废");
  EXPECT_EQ(o->voidReason, "客户退订");
  EXPECT_EQ(status(c), "跟进中");
  EXPECT_EQ(fx.column("SELECT updated_at FROM customer WHERE id=" + std::to_string(c)).at(0), "2026-03-07 14:06:09");
  EXPECT_EQ(fx.column("SELECT target FROM op_log WHERE action='作废订单'"),
            std::vector<std::string>{"DD-2026-0001·客户退订"});

  // The new reason has four characters, so it passes the length check and the refusal comes from
  // the order's state.
  EXPECT_EQ(fx.app().VoidOrder(made.id, "再次作废").message, "该订单已作废");
  OrderInput edit = order(c);
  edit.id = made.id;
  EXPECT_EQ(fx.app().SaveOrder(edit).message, "已作废的订单不可编辑");
}

TEST_F(Orders, ParallelVoidsOfOneOrderVoidItOnce) {
  int64_t c = customer(sales);
  fx.signIn(sales);
  Result made = fx.app().SaveOrder(order(c));
  ASSERT_TRUE(made.ok);
  fx.signIn(admin);
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<Result> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. It also makes each
    // reason different, so the winner can be recognised later.
    threads.emplace_back([&, i] { results[i] = fx.app().VoidOrder(made.id, "客户退订" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  int voided = 0;
  for (const auto& r : results) {
    if (r.ok) {
      ++voided;
    } else {
      EXPECT_EQ(r.message, "该订单已作废");
    }
  }
  EXPECT_EQ(voided, 1);
  // The store itself voids only a normal order, whoever checked first.
  auto again = fx.store().VoidOrder(made.id, "再来一次", LogRow{0, "", "", "作废订单", "再来一次"});
  ASSERT_FALSE(again);
  // The kind sets a refusal by rule apart from a failure of the database.
  EXPECT_TRUE(again.error().is(ErrorKind::Refused));
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE action='作废订单'"), 1);
  auto reason = fx.column("SELECT void_reason FROM sale_order").at(0);
  EXPECT_NE(reason, "再来一次");
  // The stored reason and the single log row must come from the same winning call.
  EXPECT_EQ(fx.column("SELECT target FROM op_log WHERE action='作废订单'").at(0), "DD-2026-0001·" + reason);
}

TEST_F(Orders, VoidingOneOfTwoActiveOrdersKeepsTheDeal) {
  int64_t c = customer(sales);
  // Two active orders can only come from older data: the store allows one at a time.
  auto one = fx.store().SaveOrder(order(c));
  ASSERT_TRUE(one);
  // The app is bypassed here, so this refusal comes from the store's own rule.
  auto refused = fx.store().SaveOrder(order(c));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "该客户已有成交订单，请勿重复录入");
  // Voids the first order by SQL so that the store accepts a second; both are then set back to
  // normal.
  fx.exec("UPDATE sale_order SET status='作废'");
  auto two = fx.store().SaveOrder(order(c));
  fx.exec("UPDATE sale_order SET status='正常'");
  ASSERT_TRUE(two);
  EXPECT_TRUE(*fx.store().HasActiveOrder(c, 0));
  // The second argument is an order to leave out, and 0 leaves out none. Without the first order
  // the second still counts.
  EXPECT_TRUE(*fx.store().HasActiveOrder(c, one->id));
  fx.signIn(admin);
  ASSERT_TRUE(fx.app().VoidOrder(one->id, "重复录入").ok);
  // The other order is still active, so the customer stays closed until that one is voided too.
  EXPECT_EQ(status(c), "已成交");
  EXPECT_FALSE(*fx.store().HasActiveOrder(c, two->id));
  ASSERT_TRUE(fx.app().VoidOrder(two->id, "客户退订").ok);
  EXPECT_EQ(status(c), "跟进中");
}

TEST_F(Orders, CreationRollsBackWhole) {
  int64_t c = customer(sales, "试驾");
  fx.signIn(sales);
  // Makes the status update fail, one of the three writes of a creation beside the order row and
  // the log row. None of them may remain.
  fx.failWrites("fail_status", "BEFORE UPDATE OF status ON customer", "forced");
  OrderInput in = order(c);
  in.vin = "LSVAB12C4E2123456";
  Result r = fx.app().SaveOrder(in);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "保存成交订单失败：forced");
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM sale_order"), 0);
  EXPECT_EQ(status(c), "试驾");
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE action='录入成交'"), 0);

  fx.dropTrigger("fail_status");
  r = fx.app().SaveOrder(in);
  ASSERT_TRUE(r.ok) << r.message;  // neither the code nor the VIN was used up
  EXPECT_EQ(r.code, "DD-2026-0001");
}

TEST_F(Orders, ListTotalsAmountAndScope) {
  int64_t mine = customer(sales);
  int64_t theirs = customer(other);
  int64_t voided = customer(sales);
  fx.signIn(admin);
  OrderInput a = order(mine);
  a.vin = "LSVAB12C4E2123456";
  ASSERT_TRUE(fx.app().SaveOrder(a).ok);
  OrderInput b = order(theirs);
  b.priceCents = 15000000;
  b.dealDate = "2026-02-10";
  ASSERT_TRUE(fx.app().SaveOrder(b).ok);
  Result v = fx.app().SaveOrder(order(voided));
  ASSERT_TRUE(fx.app().VoidOrder(v.id, "客户退订").ok);

  auto page = fx.app().ListOrders({});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 3);
  // The voided order is counted in the total but adds nothing to the amount: 20000000 + 15000000.
  EXPECT_EQ(page->amount, 35000000);
  EXPECT_EQ(page->list.back().dealDate, "2026-02-10");

  OrderQuery q;
  q.keyword = "2123456";  // matches the VIN
  EXPECT_EQ(fx.app().ListOrders(q)->total, 1);
  q = {};
  q.keyword = fx.column("SELECT code FROM sale_order WHERE id=" + std::to_string(v.id)).at(0);
  page = fx.app().ListOrders(q);
  EXPECT_EQ(page->total, 1);  // only the voided order: counted, but no amount
  EXPECT_EQ(page->amount, 0);
  q = {};
  q.from = "2026-02-01";
  q.to = "2026-02-28";
  EXPECT_EQ(fx.app().ListOrders(q)->total, 1);

  fx.signIn(sales);
  page = fx.app().ListOrders({});
  EXPECT_EQ(page->total, 2);
  EXPECT_EQ(page->amount, 20000000);
  auto month = fx.store().MonthOrderStats(sales);
  EXPECT_EQ(month, (std::pair<int64_t, int64_t>{1, 20000000}));
  // A seller of 0 means the whole shop. The figures are the same because the other consultant's
  // order is from February.
  EXPECT_EQ(fx.store().MonthOrderStats(0), (std::pair<int64_t, int64_t>{1, 20000000}));

  auto detail = fx.app().GetCustomerDetail(voided);
  ASSERT_TRUE(detail);
  ASSERT_EQ(detail->orders.size(), 1u);
  EXPECT_EQ(detail->orders.at(0).status, "作废");

  auto out = callBound(fx.app(), "VoidOrder", Json::array({1, "客户退订"}));
  // The call itself succeeds; the refusal travels inside the returned JSON.
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(Json::parse(out.text)["message"], "无权限执行该操作，仅管理员可操作");
  out = callBound(fx.app(), "ListOrders", Json::array({Json::object()}));
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(Json::parse(out.text)["amount"], 20000000);
}

}  // namespace
}  // namespace kestrova::test
