// Two calls sent together through the real host end as the same two calls made one after the other.
#include <gtest/gtest.h>

#include <thread>

#include "fixtures.h"
#include "host.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

// One pair may happen to run in an order that hides a clash, so each test sends this many
// independent pairs, each with its own customer or phone.
constexpr int kTries = 200;

Json customerInput(const std::string& phone) {
  return {{"name", "客户"}, {"phone", phone}, {"model", "汉 DM-i"}, {"source", "到店"}};
}
Json lossInput(int64_t customer) {
  return {{"customerId", customer}, {"reason", "价格偏高"}, {"remark", "客户觉得价格偏高，已选择别家"}};
}
Json orderInput(int64_t customer) {
  return {{"customerId", customer}, {"model", "汉 DM-i"}, {"priceCents", 20000000}, {"depositCents", 500000}};
}
// Gives a distinct 11-digit number for each index: 0 becomes 13910000000 and 7 becomes
// 13910000007. The length holds as long as i stays below 90000000.
std::string phoneOf(int i) { return "139" + std::to_string(10000000 + i); }

struct Races : ::testing::Test {
  TempDir dir;
  Host host{dir.path()};
  std::unique_ptr<Connection> db;

  void SetUp() override {
    ASSERT_TRUE(okOf(host.call("CreateFirstAdmin", {"admin", "管理员", "secret1"})));
    ASSERT_TRUE(okOf(host.call("Login", {"admin", "secret1"})));
  }
  std::vector<int64_t> customers(int n, int firstPhone) {
    std::vector<HostCall> calls;
    for (int i = 0; i < n; ++i) calls.push_back({"SaveCustomer", {customerInput(phoneOf(firstPhone + i))}});
    std::vector<int64_t> ids;
    for (const auto& [id, a] : host.round(calls)) {
      EXPECT_TRUE(okOf(a)) << a.dump();
      ids.push_back(a["result"]["id"].get<int64_t>());
    }
    return ids;
  }
  // Sends each pair together, all pairs in one round; answers the two answers of each pair.
  std::vector<std::pair<Json, Json>> pairs(const std::vector<std::pair<HostCall, HostCall>>& calls) {
    std::vector<HostCall> flat;
    for (const auto& [a, b] : calls) flat.push_back(a), flat.push_back(b);
    auto answers = host.round(flat);
    std::vector<std::pair<Json, Json>> out;
    for (auto it = answers.begin(); it != answers.end(); ++it) {
      auto first = it++;
      out.emplace_back(first->second, it->second);
    }
    return out;
  }
  int64_t count(const std::string& sql, int64_t key) {
    if (!db) db = openStoreOf(dir.path());
    return queryInt(db.get(), sql, {SqlValue(key)});
  }
  std::string statusOf(int64_t customer) {
    if (!db) db = openStoreOf(dir.path());
    Stmt st(db.get(), "SELECT status FROM customer WHERE id=?");
    st.bindValues(customer);
    return st.step() ? st.getText(0) : "";
  }
};

// Of two answers, exactly one succeeded and the other carries `refusal` (a prefix of its message).
void oneWins(const std::pair<Json, Json>& p, const std::string& refusal) {
  // If the first call succeeded, the second must be the refused one. When both succeed or both
  // fail, the comparison of the two results below fails.
  const Json& refused = okOf(p.first) ? p.second : p.first;
  EXPECT_NE(okOf(p.first), okOf(p.second)) << p.first.dump() << p.second.dump();
  EXPECT_TRUE(messageOf(refused).starts_with(refusal)) << refused.dump();
}

}  // namespace

// The answers alone do not prove that the refused call wrote nothing, so the rows are counted as
// well.
TEST_F(Races, TwoLossesOfOneCustomer) {
  auto ids = customers(kTries, 0);
  std::vector<std::pair<HostCall, HostCall>> calls;
  for (int64_t c : ids) calls.push_back({{"AddLoss", {lossInput(c)}}, {"AddLoss", {lossInput(c)}}});
  for (const auto& p : pairs(calls)) oneWins(p, "该客户已登记战败，请勿重复操作");
  for (int64_t c : ids) EXPECT_EQ(count("SELECT COUNT(*) FROM loss WHERE customer_id=?", c), 1) << c;
}

TEST_F(Races, TwoOrdersOfOneCustomer) {
  auto ids = customers(kTries, 0);
  std::vector<std::pair<HostCall, HostCall>> calls;
  for (int64_t c : ids) calls.push_back({{"SaveOrder", {orderInput(c)}}, {"SaveOrder", {orderInput(c)}}});
  for (const auto& p : pairs(calls)) oneWins(p, "该客户已有成交订单，请勿重复录入");
  for (int64_t c : ids)
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_order WHERE customer_id=? AND status='正常'", c), 1) << c;
}

TEST_F(Races, TwoNewCustomersWithOnePhone) {
  std::vector<std::pair<HostCall, HostCall>> calls;
  for (int i = 0; i < kTries; ++i)
    calls.push_back({{"SaveCustomer", {customerInput(phoneOf(i))}}, {"SaveCustomer", {customerInput(phoneOf(i))}}});
  // Only the start of the message is compared, because the customer number that follows differs
  // from pair to pair.
  for (const auto& p : pairs(calls)) oneWins(p, "该手机号已被客户 KH-");
  for (int i = 0; i < kTries; ++i)
    EXPECT_EQ(count("SELECT COUNT(*) FROM customer WHERE phone=?", std::stoll(phoneOf(i))), 1) << phoneOf(i);
}

TEST_F(Races, AnOrderAndALossOfOneCustomer) {
  auto ids = customers(kTries, 0);
  std::vector<std::pair<HostCall, HostCall>> calls;
  for (int64_t c : ids) calls.push_back({{"SaveOrder", {orderInput(c)}}, {"AddLoss", {lossInput(c)}}});
  auto answers = pairs(calls);
  int lossFirst = 0;
  // The answers keep the order of the calls, so answers[i] belongs to ids[i].
  for (size_t i = 0; i < ids.size(); ++i) {
    const auto& [order, loss] = answers[i];
    // Order first: the loss is refused. Loss first: the order still closes the deal.
    EXPECT_TRUE(okOf(order)) << order.dump();
    if (okOf(loss)) {
      ++lossFirst;
    } else {
      EXPECT_EQ(messageOf(loss), "已成交客户不能登记战败");
    }
    EXPECT_EQ(statusOf(ids[i]), "已成交") << ids[i];
  }
  // The split depends on timing, so it is recorded and not asserted: any value from 0 to 200
  // passes.
  RecordProperty("loss_first", lossFirst);
}

namespace {

// Two PCs on one database: each host its own process, connection and session.
struct TwoPcs : Races {
  Host other{dir.path()};

  void SetUp() override {
    Races::SetUp();
    ASSERT_TRUE(okOf(other.call("Login", {"admin", "secret1"})));
  }
  // The first call of each pair goes to this PC, the second to the other, all at once.
  std::vector<std::pair<Json, Json>> across(const std::vector<std::pair<HostCall, HostCall>>& calls) {
    std::vector<HostCall> mine, theirs;
    for (const auto& [a, b] : calls) mine.push_back(a), theirs.push_back(b);
    std::map<int, Json> answered;
    std::thread peer([&] { answered = other.round(theirs); });
    auto own = host.round(mine);
    peer.join();
    std::vector<std::pair<Json, Json>> out;
    auto a = own.begin();
    auto b = answered.begin();
    for (; a != own.end() && b != answered.end(); ++a, ++b) out.emplace_back(a->second, b->second);
    EXPECT_EQ(out.size(), calls.size());
    return out;
  }
  int64_t total(const std::string& sql) {
    if (!db) db = openStoreOf(dir.path());
    return queryInt(db.get(), sql);
  }
};

constexpr int kPcTries = 60;

}  // namespace

TEST_F(TwoPcs, CodesStayUniqueAndInOrderWhenBothCreate) {
  std::vector<std::pair<HostCall, HostCall>> calls;
  for (int i = 0; i < kPcTries; ++i)
    calls.push_back({{"SaveCustomer", {customerInput(phoneOf(2 * i))}}, {"SaveCustomer", {customerInput(phoneOf(2 * i + 1))}}});
  for (const auto& [a, b] : across(calls)) {
    EXPECT_TRUE(okOf(a)) << a.dump();
    EXPECT_TRUE(okOf(b)) << b.dump();
  }
  EXPECT_EQ(total("SELECT COUNT(DISTINCT code) FROM customer"), 2 * kPcTries);
  EXPECT_EQ(total("SELECT MAX(CAST(substr(code, 9) AS INTEGER)) FROM customer"), 2 * kPcTries);
}

TEST_F(TwoPcs, OnePhoneOneOrderOneLossOneVoid) {
  std::vector<std::pair<HostCall, HostCall>> phones;
  for (int i = 0; i < kPcTries; ++i)
    phones.push_back({{"SaveCustomer", {customerInput(phoneOf(i))}}, {"SaveCustomer", {customerInput(phoneOf(i))}}});
  for (const auto& p : across(phones)) oneWins(p, "该手机号已被客户 KH-");
  EXPECT_EQ(total("SELECT COUNT(*) FROM customer"), kPcTries);

  auto ids = customers(2 * kPcTries, 1000);
  std::vector<std::pair<HostCall, HostCall>> orders, losses;
  for (int i = 0; i < kPcTries; ++i) {
    orders.push_back({{"SaveOrder", {orderInput(ids[size_t(i)])}}, {"SaveOrder", {orderInput(ids[size_t(i)])}}});
    int64_t c = ids[size_t(kPcTries + i)];
    losses.push_back({{"AddLoss", {lossInput(c)}}, {"AddLoss", {lossInput(c)}}});
  }
  for (const auto& p : across(orders)) oneWins(p, "该客户已有成交订单，请勿重复录入");
  for (const auto& p : across(losses)) oneWins(p, "该客户已登记战败，请勿重复操作");
  EXPECT_EQ(total("SELECT COUNT(*) FROM sale_order WHERE status='正常'"), kPcTries);
  EXPECT_EQ(total("SELECT COUNT(*) FROM loss"), kPcTries);

  std::vector<std::pair<HostCall, HostCall>> voids;
  if (!db) db = openStoreOf(dir.path());
  Stmt st(db.get(), "SELECT id FROM sale_order ORDER BY id");
  while (st.step()) voids.push_back({{"VoidOrder", {st.getInt(0), "客户退订改期"}}, {"VoidOrder", {st.getInt(0), "客户退订改期"}}});
  for (const auto& p : across(voids)) oneWins(p, "");
  EXPECT_EQ(total("SELECT COUNT(*) FROM sale_order WHERE status='作废'"), kPcTries);
  EXPECT_EQ(total("SELECT COUNT(*) FROM op_log WHERE action='作废订单'"), kPcTries);
  EXPECT_EQ(total("SELECT COUNT(*) FROM customer WHERE status='已成交'"), 0);
}

namespace {
constexpr const char* kWrongCredentials = "账号或密码错误";
bool lockedText(const std::string& m) { return m.starts_with("密码错误次数过多，请 "); }
}  // namespace

TEST_F(TwoPcs, FailedSignInsOnOnePcLockTheNameOnTheOther) {
  ASSERT_TRUE(okOf(host.call("CreateUser", {"sales1", "李销售", "secret1", "sales"})));
  for (int i = 0; i < 4; ++i) host.call("Login", {"sales1", "bad-pass"});
  // A success on the other PC ends the series for both.
  ASSERT_TRUE(okOf(other.call("Login", {"Sales1", "secret1"})));
  EXPECT_EQ(messageOf(host.call("Login", {"sales1", "bad-pass"})), kWrongCredentials);
  for (int i = 0; i < 3; ++i) other.call("Login", {"SALES1", "bad-pass"});
  EXPECT_EQ(messageOf(host.call("Login", {"sales1", "bad-pass"})), kWrongCredentials);  // the fifth locks
  EXPECT_EQ(messageOf(other.call("Login", {"sales1", "secret1"})), "密码错误次数过多，请 10 分钟后再试");
  EXPECT_EQ(messageOf(host.call("Login", {"sales1", "secret1"})), "密码错误次数过多，请 10 分钟后再试");
  // Each PC keeps its own session: the other PC's sign-in left this PC's administrator signed in.
  EXPECT_TRUE(host.call("ListUsers").at("result").is_array());
}

TEST_F(TwoPcs, FailedSignInsSentFromBothPcsAtOnceAreEachCounted) {
  ASSERT_TRUE(okOf(host.call("CreateUser", {"sales1", "李销售", "secret1", "sales"})));
  std::vector<std::pair<HostCall, HostCall>> calls;
  for (int i = 0; i < 12; ++i) calls.push_back({{"Login", {"sales1", "bad-pass"}}, {"Login", {"SALES1", "bad-pass"}}});
  int counted = 0, locked = 0, shown3 = 0, shown4 = 0;
  for (const auto& [a, b] : across(calls)) {
    for (const Json* answer : {&a, &b}) {
      std::string m = messageOf(*answer);
      if (lockedText(m)) {
        ++locked;
        continue;
      }
      ASSERT_TRUE(m.starts_with(kWrongCredentials)) << m;
      ++counted;
      shown3 += m.find("已错 3 次") != std::string::npos;
      shown4 += m.find("已错 4 次") != std::string::npos;
    }
  }
  EXPECT_EQ(counted + locked, 24);
  ASSERT_GE(counted, 5);
  // One series for both PCs: after the fifth, only an attempt the other PC had already let past
  // the lock test is compared (two series of their own would let ten through).
  EXPECT_LE(counted, 6);
  // Every counted failure took the next number of one series 1,2,3,4,lock,1,2,...: none was
  // counted twice or lost between the PCs.
  EXPECT_EQ(shown3, (counted + 2) / 5);
  EXPECT_EQ(shown4, (counted + 1) / 5);
  EXPECT_EQ(total("SELECT fail_count FROM login_fail WHERE name_key='sales1'"), counted % 5);
  EXPECT_EQ(messageOf(other.call("Login", {"sales1", "secret1"})), "密码错误次数过多，请 10 分钟后再试");
}

// A PC's session is its own, but an account disabled on one PC cannot go on working on another.
TEST_F(TwoPcs, AnAccountDisabledOnOnePcIsSignedOutOnTheOther) {
  ASSERT_TRUE(okOf(host.call("CreateUser", {"sales1", "销售一", "init123", "sales"})));
  Host desk{dir.path()};
  ASSERT_TRUE(okOf(desk.call("Login", {"sales1", "init123"})));
  ASSERT_TRUE(desk.call("ListCustomers", {Json::object()}).contains("result"));
  auto users = host.call("ListUsers")["result"];
  int64_t id = 0;
  for (const auto& u : users)
    if (u["username"] == "sales1") id = u["id"].get<int64_t>();
  ASSERT_NE(id, 0);
  ASSERT_TRUE(okOf(host.call("SetUserEnabled", {id, false})));
  EXPECT_EQ(messageOf(desk.call("ListCustomers", {Json::object()})), "登录状态已失效，请重新登录");
  EXPECT_TRUE(desk.call("CurrentUser")["result"].is_null());
  // The other sessions stay: the administrator on this PC and on the other.
  EXPECT_TRUE(host.call("ListCustomers", {Json::object()}).contains("result"));
  EXPECT_TRUE(other.call("ListCustomers", {Json::object()}).contains("result"));
}
