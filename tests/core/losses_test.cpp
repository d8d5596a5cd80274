/*
 * Exercises marking customers as lost, restoring them and listing the losses. AddLoss moves the
 * customer to the lost status and writes a loss row; RestoreLoss flags that row as restored and
 * moves the customer back unless a deal stands. The tests drive these through the service and then
 * read the tables directly, to see that loss row, customer status and log agree after success,
 * refusal and failure. The signed-in user matters throughout: consultants work on their own
 * customers, and restoring is left to administrators.
 */
#include <gtest/gtest.h>

#include "fixtures.h"

namespace kestrova::test {
namespace {

const std::string kRemark = "客户觉得价格太高了不买";  // eleven characters

struct Losses : ::testing::Test {
  AppFixture fx{"2026-03-07 14:05:09"};
  int64_t admin = fx.addUser("admin", "管理员甲", "admin");
  int64_t sales = fx.addUser("li", "李顾问");
  int64_t other = fx.addUser("wang", "王顾问");

  // Starts a run of distinct eleven-digit numbers, too large for a 32-bit integer. The default
  // customer name is built from the number, so it differs too.
  int64_t nextPhone = 13600000000;
  int64_t customer(int64_t owner, const std::string& state = "跟进中", const std::string& name = "") {
    std::string phone = std::to_string(nextPhone++);
    return fx.addCustomer(name.empty() ? "客户" + phone : name, owner, state, phone);
  }
  LossInput loss(int64_t customerId, const std::string& reason = "价格偏高", const std::string& remark = kRemark) {
    return LossInput{customerId, reason, remark};
  }
  std::string status(int64_t customerId) {
    // at(0) throws if the customer does not exist, so a wrong id cannot pass for an empty status.
    return fx.column("SELECT status FROM customer WHERE id=" + std::to_string(customerId)).at(0);
  }
};

TEST_F(Losses, WhichCustomersCanBeLost) {
  fx.signIn(sales);
  for (std::string ok : {"新线索", "跟进中", "邀约到店", "试驾"}) {
    int64_t c = customer(sales, ok);
    Result r = fx.app().AddLoss(loss(c));
    ASSERT_TRUE(r.ok) << ok << ": " << r.message;
    EXPECT_EQ(r.message, "已登记战败");
    // A new loss does not report its id in the result, which is why later tests look it up in the
    // table.
    EXPECT_EQ(r.id, 0);
    EXPECT_EQ(status(c), "战败");
  }
  // Each refusal has its own cause: already lost, already sold, another owner, unknown id. The row
  // count afterwards shows that only the four accepted losses were written.
  EXPECT_EQ(fx.app().AddLoss(loss(customer(sales, "战败"))).message, "该客户已登记战败，请勿重复操作");
  EXPECT_EQ(fx.app().AddLoss(loss(customer(sales, "已成交"))).message, "已成交客户不能登记战败");
  EXPECT_EQ(fx.app().AddLoss(loss(customer(other))).message, "只能操作自己名下的客户");
  EXPECT_EQ(fx.app().AddLoss(loss(9999)).message, "客户不存在或已被删除");
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM loss"), 4);
}

TEST_F(Losses, ReasonAndRemarkChecks) {
  fx.signIn(sales);
  int64_t c = customer(sales);
  struct Case {
    std::string reason, remark, msg;
  } cases[] = {
      {"  ", kRemark, "请选择战败原因"},
      {"", kRemark, "请选择战败原因"},
      {"价格偏高", "  九个字的战败说明啊  ", "战败说明不少于 10 个字，请记录具体情况"},
      {"价格偏高", "short txt", "战败说明不少于 10 个字，请记录具体情况"},
  };
  // The cases share one customer, so a refusal that changed its status would spoil the next case.
  for (const auto& k : cases) EXPECT_EQ(fx.app().AddLoss(loss(c, k.reason, k.remark)).message, k.msg);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM loss"), 0);
  EXPECT_EQ(status(c), "跟进中");

  // Ten Chinese characters suffice; the remark is trimmed, the reason kept as sent.
  Result r = fx.app().AddLoss(loss(c, " 价格偏高", "  十个字的战败说明啊啊  "));
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(fx.column("SELECT reason || '|' || remark || '|' || loss_date || '|' || user_name FROM loss"),
            std::vector<std::string>{" 价格偏高|十个字的战败说明啊啊|2026-03-07|李顾问"});
  auto code = fx.column("SELECT code FROM customer WHERE id=" + std::to_string(c)).at(0);
  auto name = fx.column("SELECT name FROM customer WHERE id=" + std::to_string(c)).at(0);
  EXPECT_EQ(fx.column("SELECT target FROM op_log WHERE action='登记战败'"),
            std::vector<std::string>{name + "（" + code + "）· 价格偏高"});
}

TEST_F(Losses, RestoreEffectsAndRefusals) {
  int64_t c = customer(sales);
  fx.signIn(sales);
  ASSERT_TRUE(fx.app().AddLoss(loss(c)).ok);
  // count() returns the integer the query yields, so it can fetch an id as well; this relies on
  // the table holding a single loss.
  int64_t lossId = fx.count("SELECT id FROM loss");
  EXPECT_EQ(fx.app().ListLosses({})->total, 1);
  EXPECT_EQ(fx.app().GetCustomerDetail(c)->losses.size(), 1u);
  EXPECT_EQ(fx.app().RestoreLoss(lossId).message, "无权限执行该操作，仅管理员可操作");

  fx.signIn(admin);
  EXPECT_EQ(fx.app().RestoreLoss(4711).message, "恢复失败：记录不存在");
  Result r = fx.app().RestoreLoss(lossId);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "已恢复为跟进线索");
  EXPECT_EQ(status(c), "跟进中");
  // A restored loss disappears from the list, the distribution and the customer's detail, but its
  // row stays in the table with restored=1.
  auto page = fx.app().ListLosses({});
  EXPECT_EQ(page->total, 0);
  EXPECT_TRUE(page->list.empty());
  EXPECT_TRUE(page->dist.empty());
  EXPECT_TRUE(fx.app().GetCustomerDetail(c)->losses.empty());
  EXPECT_EQ(fx.count("SELECT restored FROM loss"), 1);
  EXPECT_EQ(fx.column("SELECT target FROM op_log WHERE action='恢复战败客户'"),
            std::vector<std::string>{"客户ID " + std::to_string(c)});

  // A later deal must not be undone by restoring the old loss again.
  fx.exec("UPDATE customer SET status='已成交' WHERE id=" + std::to_string(c));
  // The restored flag has to be tested before the customer is touched; otherwise this second call
  // would set a sold customer back to follow-up and log the restore twice.
  r = fx.app().RestoreLoss(lossId);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "该战败记录已恢复");
  EXPECT_EQ(status(c), "已成交");
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE action='恢复战败客户'"), 1);

  // Lost again after the restore: a new row, the old one stays hidden.
  fx.exec("UPDATE customer SET status='跟进中' WHERE id=" + std::to_string(c));
  ASSERT_TRUE(fx.app().AddLoss(loss(c)).ok);
  EXPECT_EQ(fx.app().ListLosses({})->total, 1);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM loss"), 2);
}

TEST_F(Losses, RestoringAStandingLossKeepsALaterDeal) {
  int64_t c = customer(sales);
  fx.signIn(sales);
  ASSERT_TRUE(fx.app().AddLoss(loss(c)).ok);
  int64_t lossId = fx.count("SELECT id FROM loss");
  // An order recorded for the lost customer (the service allows it) makes the deal.
  fx.exec("INSERT INTO sale_order(code, customer_id, model, price_cents, deal_date, seller_id, seller_name, "
            "status, created_at, updated_at) VALUES('DD-2026-0001'," + std::to_string(c) +
            ",'海鸥',100,'2026-03-07',1,'x','正常','x','x')");
  fx.exec("UPDATE customer SET status='已成交' WHERE id=" + std::to_string(c));
  fx.signIn(admin);
  ASSERT_TRUE(fx.app().RestoreLoss(lossId).ok);
  // The restore succeeds and flags the loss, yet the standing order keeps the customer sold.
  EXPECT_EQ(status(c), "已成交");
  EXPECT_EQ(fx.count("SELECT restored FROM loss"), 1);

  // Once the order is voided, restoring another loss moves the customer back as usual.
  fx.exec("UPDATE sale_order SET status='作废'");
  // Changing the order by SQL bypasses the service, so the customer's status has to be set back by
  // hand before a new loss is accepted.
  fx.exec("UPDATE customer SET status='跟进中' WHERE id=" + std::to_string(c));
  fx.signIn(sales);
  ASSERT_TRUE(fx.app().AddLoss(loss(c)).ok);
  fx.signIn(admin);
  // There are two losses by now, and the highest id picks the one just added.
  ASSERT_TRUE(fx.app().RestoreLoss(fx.count("SELECT MAX(id) FROM loss")).ok);
  EXPECT_EQ(status(c), "跟进中");
}

TEST_F(Losses, CreationRollsBackWhole) {
  int64_t c = customer(sales, "试驾");
  fx.signIn(sales);
  // The trigger rejects the status update that belongs to a loss, so the loss row must vanish with
  // it. Without one transaction around both, a loss would stand for a customer still in the
  // test-drive status.
  fx.failWrites("fail_status", "BEFORE UPDATE OF status ON customer", "forced");
  Result r = fx.app().AddLoss(loss(c));
  EXPECT_EQ(r.message, "登记战败失败：forced");
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM loss"), 0);
  EXPECT_EQ(status(c), "试驾");

  // A restore that fails keeps the loss standing.
  fx.dropTrigger("fail_status");
  ASSERT_TRUE(fx.app().AddLoss(loss(c)).ok);
  fx.failWrites("fail_status", "BEFORE UPDATE OF status ON customer", "forced");
  fx.signIn(admin);
  EXPECT_EQ(fx.app().RestoreLoss(fx.count("SELECT id FROM loss")).message, "恢复失败：forced");
  EXPECT_EQ(fx.count("SELECT restored FROM loss"), 0);
  EXPECT_EQ(status(c), "战败");
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE action='恢复战败客户'"), 0);
}

TEST_F(Losses, ListDistributionFiltersAndScope) {
  int64_t a1 = customer(sales, "跟进中", "张三");
  int64_t a2 = customer(sales, "跟进中", "张四");
  int64_t b1 = customer(other, "跟进中", "王五");
  fx.signIn(admin);
  ASSERT_TRUE(fx.app().AddLoss(loss(a1, "价格偏高")).ok);
  // Moving the clock puts the first loss on 7 March and the other two on 8 March, which the
  // ordering and the date filter below depend on.
  fx.clock().set("2026-03-08 09:00:00");
  ASSERT_TRUE(fx.app().AddLoss(loss(b1, "价格偏高")).ok);
  ASSERT_TRUE(fx.app().AddLoss(loss(a2, "选择他店")).ok);

  auto page = fx.app().ListLosses({});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 3);
  ASSERT_EQ(page->dist.size(), 2u);
  EXPECT_EQ(page->dist[0].reason, "价格偏高");
  EXPECT_EQ(page->dist[0].count, 2);
  // Ratios are percentages of all matching losses: two of three give 200/3, about 66.67. The more
  // frequent reason comes first.
  EXPECT_DOUBLE_EQ(page->dist[0].ratio, 200.0 / 3);
  EXPECT_EQ(page->dist[1].reason, "选择他店");
  EXPECT_DOUBLE_EQ(page->dist[1].ratio, 100.0 / 3);
  EXPECT_EQ(page->list.at(0).customerName, "张四");  // latest date, then highest id
  // The owner is the consultant the customer belongs to, while the user is whoever recorded the
  // loss, here the administrator.
  EXPECT_EQ(page->list.at(0).ownerName, "李顾问");
  EXPECT_EQ(page->list.at(0).userName, "管理员甲");

  // The distribution covers all matching rows, not the page.
  LossQuery q;
  q.pageSize = 1;
  page = fx.app().ListLosses(q);
  EXPECT_EQ(page->list.size(), 1u);
  EXPECT_EQ(page->totalPage, 3);
  EXPECT_EQ(page->dist.at(0).count, 2);

  q = {};
  q.from = "2026-03-07";
  q.to = "2026-03-07";
  page = fx.app().ListLosses(q);
  EXPECT_EQ(page->total, 1);
  EXPECT_EQ(page->list.at(0).customerName, "张三");
  q = {};
  q.reason = "选择他店";
  EXPECT_EQ(fx.app().ListLosses(q)->total, 1);
  q = {};
  q.keyword = " 张 ";
  // The keyword is trimmed before matching, so it finds both customers whose names start with it.
  EXPECT_EQ(fx.app().ListLosses(q)->total, 2);

  // A consultant sees only his own customers' losses, even when asking for another owner.
  fx.signIn(sales);
  page = fx.app().ListLosses({});
  EXPECT_EQ(page->total, 2);
  EXPECT_EQ(page->dist.size(), 2u);
  // His two losses have different reasons, so each makes up half; the third loss belongs to
  // another owner and must not enter the sum.
  EXPECT_DOUBLE_EQ(page->dist[0].ratio, 50.0);
  q = {};
  q.ownerId = other;
  // The requested owner is combined with his own scope instead of replacing it, so the result is
  // empty rather than the other consultant's one loss.
  EXPECT_EQ(fx.app().ListLosses(q)->total, 0);

  auto out = callBound(fx.app(), "ListLosses", Json::array({Json::object()}));
  ASSERT_TRUE(out.ok) << out.text;
  Json j = Json::parse(out.text);
  EXPECT_EQ(j["total"], 2);
  EXPECT_EQ(j["dist"][0]["count"], 1);
  out = callBound(fx.app(), "AddLoss", Json::array({{{"customerId", a1}, {"reason", "其他"}, {"remark", kRemark}}}));
  // A refusal by the business rules still counts as a successful bound call; the reason is in the
  // message of the returned JSON.
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(Json::parse(out.text)["message"], "该客户已登记战败，请勿重复操作");
}

}  // namespace
}  // namespace kestrova::test
