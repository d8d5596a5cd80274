// The host killed (-9) again and again in the middle of mixed writes leaves a sound database.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "fixtures.h"
#include "host.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Copies the first column of the result into memory, so the caller can close the connection and
// still use the ids.
std::vector<int64_t> ids(Connection* db, const std::string& sql) {
  std::vector<int64_t> out;
  Stmt st(db, sql);
  while (st.step()) out.push_back(st.getInt(0));
  return out;
}

}  // namespace

// Each round reads the current rows, starts a host on the same directory, queues a shuffled mix of
// writes and kills the process while they may still be running. The rules that tie customers,
// orders and losses together are checked once, after the last kill, so what an earlier round left
// broken must still show there.
TEST(Kill, MixedWritesSurviveRepeatedKills) {
  TempDir dir;
  {
    Host host(dir.path());
    ASSERT_TRUE(okOf(host.call("CreateFirstAdmin", {"admin", "管理员", "secret1"})));
  }
  // The fixed seed repeats the sequence of random numbers, but how far the host gets before a kill
  // still depends on timing.
  std::mt19937 rng(20260307);
  int phone = 0, rounds = 0;
  for (; rounds < 36; ++rounds) {
    // What there is to work on, read while no host runs.
    auto db = openStoreOf(dir.path());
    auto open = ids(db.get(), "SELECT id FROM customer WHERE status NOT IN ('已成交','战败')");
    auto active = ids(db.get(), "SELECT id FROM sale_order WHERE status='正常'");
    auto lost = ids(db.get(), "SELECT id FROM loss WHERE restored=0");
    db.reset();

    Host host(dir.path());
    ASSERT_TRUE(okOf(host.call("Login", {"admin", "secret1"})));
    std::vector<HostCall> calls;
    for (int i = 0; i < 8; ++i) {
      // The counter runs on across rounds, so no phone number repeats: round 0 uses 13710000000 to
      // 13710000007 and round 1 starts at 13710000008.
      calls.push_back({"SaveCustomer", {{{"name", "客户"}, {"phone", "137" + std::to_string(10000000 + phone++)},
                                         {"model", "汉 DM-i"}, {"source", "到店"}}}});
    }
    // One operation per customer and round, so that each ends as one order of the calls would.
    std::shuffle(open.begin(), open.end(), rng);
    for (size_t i = 0; i < open.size() && i < 24; ++i) {
      int64_t c = open[i];
      // With 24 customers each kind of write gets six; with five, indexes 0 and 4 both place
      // orders and the other kinds get one each.
      switch (i % 4) {
        case 0:
          calls.push_back({"SaveOrder", {{{"customerId", c}, {"model", "汉 DM-i"}, {"priceCents", 20000000}}}});
          break;
        case 1:
          calls.push_back({"AddLoss", {{{"customerId", c}, {"reason", "价格偏高"}, {"remark", "客户觉得价格偏高，已选择别家"}}}});
          break;
        case 2:
          calls.push_back({"AddFollow", {{{"customerId", c}, {"content", "电话沟通了购车预算与交付时间"}}}});
          break;
        default:
          calls.push_back({"SaveDrive", {{{"customerId", c}, {"model", "汉 DM-i"}}}});
      }
    }
    for (size_t i = 0; i < active.size() && i < 6; ++i) calls.push_back({"VoidOrder", {active[i], "客户退订改期"}});
    for (size_t i = 0; i < lost.size() && i < 3; ++i) calls.push_back({"RestoreLoss", {lost[i]}});
    std::shuffle(calls.begin(), calls.end(), rng);
    host.send(calls);
    // The pause of 2 to 40 ms moves the kill to different points of the batch from round to round.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(2, 40)(rng)));
    host.kill9();
  }

  auto db = openStoreOf(dir.path());
  if (!serverStore()) {
    Stmt check(db.get(), "PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.getText(0), "ok");
  }
  auto countOf = [&](const char* sql) { return queryInt(db.get(), sql); };
  // An order and its customer's status must be saved together; a kill between the two would leave
  // a deal without a standing order.
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM customer c WHERE c.status='已成交' AND NOT EXISTS "
                    "(SELECT 1 FROM sale_order o WHERE o.customer_id=c.id AND o.status='正常')"),
            0);
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM customer c WHERE EXISTS (SELECT 1 FROM loss l WHERE l.customer_id=c.id "
                    "AND l.restored=0) AND EXISTS (SELECT 1 FROM sale_order o WHERE o.customer_id=c.id AND "
                    "o.status='正常')"),
            0);
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM (SELECT customer_id FROM sale_order WHERE status='正常' "
                    "GROUP BY customer_id HAVING COUNT(*) > 1)"),
            0);
  // Every void stands with its status step and its log row, or not at all.
  int64_t voided = countOf("SELECT COUNT(*) FROM sale_order WHERE status='作废'");
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM op_log WHERE action='作废订单'"), voided);
  // Without this the equality above could pass with zero on both sides.
  EXPECT_GT(voided, 0) << "no void ran before a kill";
  EXPECT_GT(countOf("SELECT COUNT(*) FROM loss"), 0);
  EXPECT_GE(rounds, 30);
}
