/*
 * Exercises customer listing, search, creation, editing and deletion, first against the store
 * directly and then through the app service, which adds the session, role, validation and logging
 * rules. A test seeds rows with fx.addCustomer or raw SQL, makes the call, and compares both the
 * answer and what the tables then hold. Service calls act for whoever was last passed to signIn,
 * so that step has to come before them. Customer codes are numbered in order of insertion and
 * equal change times sort by id, so reordering the seeding lines changes the expected values.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "fixtures.h"

namespace kestrova::test {
namespace {

// GoogleTest builds a new instance of this fixture for each test, so users, rows and code numbers
// do not carry over from one test to the next.
class Customers : public ::testing::Test {
 protected:
  // Has to stay the first member: the user ids below are initialised through it, and members are
  // initialised in declaration order. The time given here is what created and updated stamps show
  // until a test advances the clock.
  AppFixture fx{"2026-03-07 14:05:09"};
  int64_t admin = fx.addUser("admin", "管理员", "admin");
  int64_t s1 = fx.addUser("s1", "张三");
  int64_t s2 = fx.addUser("s2", "李四");

  // Builds a form that passes validation, so a test changes just the field it is about. The id,
  // status and owner are left at their defaults, which makes saving it a creation.
  static CustomerInput input(const std::string& name, const std::string& phone) {
    CustomerInput in;
    in.name = name;
    in.phone = phone;
    in.model = "汉 DM-i";
    in.source = "到店";
    return in;
  }
  // A scope of 0 lists every owner's customers; a user id limits the list to that owner. A store
  // error is recorded as a test failure and an empty page is returned, so the caller can go on
  // comparing without dereferencing an error.
  CustomerPage list(CustomerQuery q = {}, int64_t scope = 0) {
    auto p = fx.store().ListCustomers(q, scope);
    EXPECT_TRUE(p) << p.error();
    return p ? *p : CustomerPage{};
  }
  std::vector<std::string> names(const CustomerPage& p) {
    std::vector<std::string> out;
    for (const auto& c : p.list) out.push_back(c.name);
    return out;
  }
  // Writes the row directly instead of going through the service, so a test can choose any
  // follow-up time and next date. An empty next means the follow-up sets no date.
  void follow(int64_t customer, const std::string& at, const std::string& next) {
    fx.exec("INSERT INTO follow(customer_id, follow_at, way, content, next_at, user_id, user_name, created_at) "
            "VALUES(" + std::to_string(customer) + ",'" + at + "','电话','内容内容内容内容内容','" + next +
            "',1,'x','2026-03-07 14:05:09')");
  }
  // Rows 1..n of the customer table, each row's values from values(i).
  template <typename Values>
  void manyCustomers(int n, Values values) {
    // All rows go into one statement, so n must be at least 1 and values(i) must return a
    // parenthesised tuple in this column order, as a std::string.
    std::string sql = "INSERT INTO customer(code, name, phone, model, source, status, owner_id, created_at, updated_at) VALUES ";
    for (int i = 1; i <= n; ++i) sql += (i > 1 ? ", " : "") + values(i);
    fx.exec(sql);
  }
};

TEST_F(Customers, StatusFilterHidesLostByDefault) {
  fx.addCustomer("新", s1, "新线索");
  fx.addCustomer("成交", s1, "已成交");
  fx.addCustomer("战败", s1, "战败");
  // Won customers stay in the default list; only lost ones need an explicit status filter. Both
  // rows share one change time, so the later id comes first.
  EXPECT_EQ(names(list()), (std::vector<std::string>{"成交", "新"}));
  CustomerQuery lost;
  lost.status = "战败";
  EXPECT_EQ(names(list(lost)), (std::vector<std::string>{"战败"}));
}

TEST_F(Customers, PagingIsNormalised) {
  // 41 rows at 20 a page make pages of 20, 20 and 1, so the last page differs from a full one.
  for (int i = 0; i < 41; ++i) fx.addCustomer("c" + std::to_string(i), s1);
  struct Case {
    int page, pageSize;
    int wantPage, wantSize, wantTotalPage;
    size_t rows;
  };
  // Zero or negative values fall back to page 1 and size 20, and 50000 is cut to 10000. Page 9 is
  // past the end but is kept as asked: it returns no rows while the totals still describe all 41.
  for (auto c : std::vector<Case>{{0, 0, 1, 20, 3, 20}, {-3, -1, 1, 20, 3, 20}, {3, 20, 3, 20, 3, 1},
                                  {1, 50000, 1, 10000, 1, 41}, {9, 20, 9, 20, 3, 0}}) {
    CustomerQuery q;
    q.page = c.page;
    q.pageSize = c.pageSize;
    auto p = list(q);
    EXPECT_EQ(p.page, c.wantPage) << c.page;
    EXPECT_EQ(p.pageSize, c.wantSize) << c.pageSize;
    EXPECT_EQ(p.totalPage, c.wantTotalPage);
    EXPECT_EQ(p.total, 41);
    EXPECT_EQ(p.list.size(), c.rows);
  }
  CustomerQuery none;
  none.keyword = "无此人";
  // Converted to JSON because the shape matters here: no matches must give an empty array and not
  // null, and one page even though the total is 0.
  Json j = list(none);
  EXPECT_TRUE(j["list"].is_array());
  EXPECT_EQ(j["total"], 0);
  EXPECT_EQ(j["totalPage"], 1);
}

TEST_F(Customers, NewestChangeFirstAndEqualTimesByHighestId) {
  int64_t a = fx.addCustomer("甲", s1);
  fx.addCustomer("乙", s1);
  fx.addCustomer("丙", s1);
  EXPECT_EQ(names(list()), (std::vector<std::string>{"丙", "乙", "甲"}));
  // The three rows were created in the same second, so only the ids ordered them. Five seconds
  // later the status change stamps 甲 with 14:05:14, which moves it from last to first.
  fx.clock().advance(std::chrono::seconds(5));
  ASSERT_TRUE(fx.store().UpdateCustomerStatus(a, "邀约到店"));
  auto p = list();
  EXPECT_EQ(names(p), (std::vector<std::string>{"甲", "丙", "乙"}));
  EXPECT_EQ(p.list[0].status, "邀约到店");
  EXPECT_EQ(p.list[0].updatedAt, "2026-03-07 14:05:14");
}

TEST_F(Customers, FiltersCombine) {
  // Only the name holds 138 here, while 赵 has it only in the phone, so the keyword case below
  // proves that both columns are searched.
  int64_t a = fx.addCustomer("王138", s1, "新线索", "13900000001");
  fx.addCustomer("赵", s1, "新线索", "13813800000");
  fx.addCustomer("钱", s2, "跟进中", "15000000000");
  // These raw updates leave updated_at alone, so the expected order remains by descending id: 钱,
  // 赵, 王138.
  fx.exec("UPDATE customer SET model='唐 EV', source='抖音', created_at='2025-03-01 00:00:00' WHERE id=" +
          std::to_string(a));
  // The last second of March and the first second of April sit on either side of the upper bound:
  // a "to" date covers its whole day and nothing after it.
  fx.exec("UPDATE customer SET created_at='2025-03-31 23:59:59' WHERE name='钱'");
  fx.exec("UPDATE customer SET created_at='2025-04-01 00:00:00' WHERE name='赵'");

  struct Case {
    CustomerQuery q;
    int64_t scope;
    std::vector<std::string> want;
  };
  // Starts from a default query and lets the case set only the fields it tests, so each case fits
  // in one line of the table.
  auto q = [](auto set) {
    CustomerQuery c;
    set(c);
    return c;
  };
  std::vector<Case> cases = {
      {q([](auto& c) { c.keyword = "  138 "; }), 0, {"赵", "王138"}},
      {q([](auto& c) { c.keyword = "KH-2026-0003"; }), 0, {"钱"}},
      {q([](auto& c) { c.model = "唐 EV"; }), 0, {"王138"}},
      {q([](auto& c) { c.source = "抖音"; }), 0, {"王138"}},
      {q([](auto& c) { c.status = "跟进中"; }), 0, {"钱"}},
      {q([&](auto& c) { c.ownerId = s2; }), 0, {"钱"}},
      {q([](auto&) {}), s1, {"赵", "王138"}},
      {q([&](auto& c) { c.ownerId = s2; }), s1, {}},  // both owner conditions: nothing
      {q([](auto& c) { c.from = "2025-03-01"; c.to = "2025-03-31"; }), 0, {"钱", "王138"}},
      {q([](auto& c) { c.from = "2025-04-01"; }), 0, {"赵"}},
  };
  // The query is printed as JSON on failure, since the cases carry no label of their own.
  for (const auto& c : cases) EXPECT_EQ(names(list(c.q, c.scope)), c.want) << Json(c.q).dump();
}

// The created-date bounds are served by the date index; they must select exactly the rows whose
// first ten characters lie within them, whatever the stored text or the bound looks like.
TEST_F(Customers, CreatedDateBoundsMeanTheFirstTenCharacters) {
  // Besides full timestamps there are a bare date, a "T" separator, a month without a day, an
  // empty text and full-width digits. The last takes more than ten bytes but is ten characters
  // long, so cutting by bytes would give a different result.
  const char* stored[] = {"2025-03-01 00:00:00", "2025-03-01", "2025-02-28 23:59:59", "2025-03-31 23:59:59",
                          "2025-03-31T08:00",    "2025-03",    "2025-04-01 00:00:00", "",
                          "２０２５-03-01"};
  for (const char* at : stored) {
    int64_t id = fx.addCustomer("客户", s1);
    fx.exec("UPDATE customer SET created_at='" + std::string(at) + "' WHERE id=" + std::to_string(id));
  }
  // The bounds are just as irregular: too short, too long, unpadded, reversed or open on one side.
  // With "2025-03-01 12:00" as the lower bound, a row of 2025-03-01 is left out, because its ten
  // characters sort before the longer text.
  std::pair<std::string, std::string> bounds[] = {
      {"2025-03-01", "2025-03-31"}, {"2025-03", "2025-03"},    {"2025-03-01 12:00", ""}, {"", "２０２５-03-31"},
      {"2025-3-1", "2025-3-31"},    {"2025-03-31", "2025-03-01"}, {"", "2025-03-31"},     {"2025-03-31", ""},
  };
  for (const auto& [from, to] : bounds) {
    CustomerQuery q;
    q.from = from;
    q.to = to;
    // The expected count comes from the definition itself, comparing the substring row by row. It
    // repeats the default exclusion of lost customers, and an empty bound adds no condition, as in
    // the list.
    std::string want = "SELECT COUNT(*) FROM customer WHERE status<>'战败'";
    if (!from.empty()) want += " AND substr(created_at,1,10)>='" + from + "'";
    if (!to.empty()) want += " AND substr(created_at,1,10)<='" + to + "'";
    EXPECT_EQ(list(q).total, fx.count(want)) << from << " .. " << to;
  }
}

TEST_F(Customers, KeywordIsDataNotSql) {
  // Each phone contains a 0, which is why the keyword "0%" finds all three rows, while a single
  // quote occurs in this name alone.
  fx.addCustomer("O'Neil", s1, "新线索", "13900000001");
  fx.addCustomer("百分100%", s1, "新线索", "13900000002");
  fx.addCustomer("普通", s1, "新线索", "13900000003");
  struct Case {
    std::string keyword;
    size_t matches;
  };
  // "%" and "_" act as wildcards, as the list rule says; quotes and SQL only ever match text.
  for (const auto& c : std::vector<Case>{{"'", 1},
                                         {"O'Neil", 1},
                                         {"%", 3},
                                         {"_", 3},
                                         {"0%", 3},
                                         {"x' OR '1'='1", 0},
                                         {"') OR 1=1 --", 0},
                                         {"'; DELETE FROM customer; --", 0},
                                         {"\"", 0}}) {
    CustomerQuery q;
    q.keyword = c.keyword;
    auto p = fx.store().ListCustomers(q, s2);  // a scope with no rows: an injected OR would show them
    ASSERT_TRUE(p) << c.keyword << ": " << p.error();
    EXPECT_EQ(p->total, 0) << c.keyword;
    auto all = list(q);
    EXPECT_EQ(all.total, int64_t(c.matches)) << c.keyword;
    EXPECT_EQ(all.list.size(), c.matches) << c.keyword;
  }
  // Shows that the keyword containing a DELETE was not executed.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM customer"), 3);
}

TEST_F(Customers, NextFollowDateAndPending) {
  // Today is 2026-03-07.
  int64_t older = fx.addCustomer("旧日期", s1);
  // The next date comes from the latest follow-up that has one, ordered by follow-up time and then
  // by id. The customers below each test one side of that rule, or of the pending count built on
  // it.
  follow(older, "2026-03-01 10:00", "2026-03-05");
  follow(older, "2026-03-02 10:00", "");  // sets no date: the older one stays in force
  int64_t today = fx.addCustomer("今天", s1);
  follow(today, "2026-03-06 10:00", "2026-03-07");
  int64_t tomorrow = fx.addCustomer("明天", s1);
  // Overdue taken alone, but the later follow-up replaces it with 2026-03-08, so this customer
  // must not count as pending.
  follow(tomorrow, "2026-03-01 10:00", "2026-03-01");
  follow(tomorrow, "2026-03-06 10:00", "2026-03-08");
  int64_t won = fx.addCustomer("成交", s1, "已成交");
  // Overdue as well, yet closed: won and lost customers are left out of the pending count whatever
  // date they carry.
  follow(won, "2026-03-01 10:00", "2026-03-02");
  int64_t lost = fx.addCustomer("战败", s1, "战败");
  follow(lost, "2026-03-01 10:00", "2026-03-02");
  int64_t same = fx.addCustomer("同一分钟", s2);
  follow(same, "2026-03-06 10:00", "2026-03-01");
  follow(same, "2026-03-06 10:00", "2026-03-09");  // equal times: the later row decides
  fx.addCustomer("从未跟进", s1);

  auto byName = [&](const CustomerPage& p, const std::string& n) {
    for (const auto& c : p.list) if (c.name == n) return c.nextFollowAt;
    return std::string("?");
  };
  auto p = list();
  EXPECT_EQ(byName(p, "旧日期"), "2026-03-05");
  EXPECT_EQ(byName(p, "明天"), "2026-03-08");
  EXPECT_EQ(byName(p, "同一分钟"), "2026-03-09");
  EXPECT_EQ(byName(p, "从未跟进"), "");
  // Pending means an open customer whose date in force is today or earlier, so 2026-03-05 and
  // 2026-03-07 count while 2026-03-08 and 2026-03-09 do not.
  EXPECT_EQ(p.pending, 2);  // 旧日期, 今天
  // The scope applies to the count too: the only customer of s2 is due on 2026-03-09.
  EXPECT_EQ(list({}, s2).pending, 0);
  CustomerQuery lostOnly;
  lostOnly.status = "战败";
  EXPECT_EQ(list(lostOnly).pending, 0);
  // Reading a single customer has to give the same date as the list does.
  EXPECT_EQ(fx.store().GetCustomer(older)->nextFollowAt, "2026-03-05");
}

TEST_F(Customers, DeleteRemovesEveryDependantOrNothing) {
  int64_t c = fx.addCustomer("全", s1);
  int64_t other = fx.addCustomer("旁人", s1);
  auto id = std::to_string(c);
  // Puts one row for the given customer into each of the five dependent tables. The suffix keeps
  // the drive and order codes of the two customers apart.
  auto seed = [&](const std::string& cid, const std::string& suffix) {
    follow(std::stoll(cid), "2026-03-01 10:00", "");
    fx.exec("INSERT INTO test_drive(code, customer_id, model, drive_at, seller_id, seller_name, created_at, updated_at)"
            " VALUES('SJ-" + suffix + "'," + cid + ",'m','2026-03-01 10:00',1,'x','t','t')");
    fx.exec("INSERT INTO sale_order(code, customer_id, model, price_cents, deal_date, seller_id, seller_name, "
            "created_at, updated_at) VALUES('DD-" + suffix + "'," + cid + ",'m',100,'2026-03-01',1,'x','t','t')");
    fx.exec("INSERT INTO loss(customer_id, reason, loss_date, user_name, created_at) VALUES(" + cid +
            ",'r','2026-03-01','x','t')");
    fx.exec("INSERT INTO attachment(customer_id, file_name, rel_path, created_at) VALUES(" + cid + ",'a','b','t')");
  };
  seed(id, "1");
  // A second customer with the same kinds of rows shows later that deletion is limited to the
  // requested id.
  seed(std::to_string(other), "2");
  const std::vector<std::string> tables = {"follow", "test_drive", "sale_order", "loss", "attachment"};
  // The column is a parameter because dependants refer to the customer by customer_id while the
  // customer table itself uses id.
  auto rows = [&](const std::string& t, const std::string& col) {
    return fx.count("SELECT COUNT(*) FROM " + t + " WHERE " + col + "=" + id);
  };

  // One failing step (the follow-ups) must leave every row in place.
  fx.failWrites("no_follow_delete", "BEFORE DELETE ON follow", "blocked");
  auto failed = fx.store().DeleteCustomer(c);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text.find("blocked"), std::string::npos);
  // Had the steps been committed one by one, tables cleared before the follow-ups would show 0
  // here.
  for (const auto& t : tables) EXPECT_EQ(rows(t, "customer_id"), 1) << t;
  EXPECT_EQ(rows("customer", "id"), 1);

  fx.dropTrigger("no_follow_delete");
  ASSERT_TRUE(fx.store().DeleteCustomer(c));
  for (const auto& t : tables) EXPECT_EQ(rows(t, "customer_id"), 0) << t;
  EXPECT_EQ(rows("customer", "id"), 0);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM follow WHERE customer_id=" + std::to_string(other)), 1);
  EXPECT_TRUE(fx.store().DeleteCustomer(987654));  // unknown id: nothing to do
}

TEST_F(Customers, OptionsSkipLostCapAt500NewestFirst) {
  // Rows 100, 200, 300, 400 and 500 are lost, which leaves exactly 500 of the 505. Applying the
  // cap before dropping them would take rows 6 to 505 and return only 495. The change time grows
  // by a minute per row, so row 505 is the newest.
  manyCustomers(505, [&](int i) {
    return fmt::format("('KH-2026-{:04d}', 'c{}', '13900000000', 'm', 's', '{}', {}, '2026-01-01 00:00:00', "
                       "'2026-01-01 {:02d}:{:02d}:00')",
                       i, i, i % 100 == 0 ? "战败" : i % 7 == 0 ? "已成交" : "跟进中", s1, i / 60, i % 60);
  });
  auto opts = fx.store().CustomerOptions(0);
  ASSERT_TRUE(opts);
  ASSERT_EQ(opts->size(), 500u);
  EXPECT_EQ(opts->front().name, "c505");
  bool anyLost = false, anyWon = false;
  for (const auto& c : *opts) {
    anyLost |= c.status == "战败";
    anyWon |= c.status == "已成交";
  }
  EXPECT_FALSE(anyLost);
  // Won customers must remain selectable, unlike lost ones.
  EXPECT_TRUE(anyWon);
  EXPECT_TRUE(fx.store().CustomerOptions(s2)->empty());
}

TEST_F(Customers, SearchOptionsReachPastTheFirst500ByNamePhoneOrCode) {
  // Phones end in the row number padded to eight digits while codes pad it to four, so a keyword
  // such as 00000003 can match only through the phone. Row 7 is lost and row 9 belongs to s2, for
  // the exclusion checks.
  manyCustomers(620, [&](int i) {
    return fmt::format("('KH-2026-{:04d}', 'c{}', '139{:08d}', 'm', 's', '{}', {}, '2026-01-01 00:00:00', "
                       "'2026-01-01 {:02d}:{:02d}:00')",
                       i, i, i, i == 7 ? "战败" : "跟进中", i == 9 ? s2 : s1, i / 60, i % 60);
  });
  // If "_" were a wildcard, 王_ would find 王大明 as well. This search differs from the list keyword,
  // where both characters do act as wildcards.
  fx.exec("INSERT INTO customer(code, name, phone, model, source, status, owner_id, created_at, updated_at) VALUES "
          "('KH-X-1', '王_小%明', '13800000001', 'm', 's', '新线索', " + std::to_string(s1) + ", '', ''), "
          "('KH-X-2', '王大明', '13800000002', 'm', 's', '新线索', " + std::to_string(s1) + ", '', '')");
  auto names = [&](const std::string& kw, int64_t scope) {
    std::vector<std::string> out;
    auto found = fx.store().SearchCustomerOptions(kw, scope);
    for (const auto& c : *found) out.push_back(c.name);
    return out;
  };
  // c3 is the oldest change, far past the 500 newest that CustomerOptions answers.
  EXPECT_EQ(names("00000003", 0), std::vector<std::string>{"c3"});
  EXPECT_EQ(names("KH-2026-0004", 0), std::vector<std::string>{"c4"});
  auto trimmed = names(" c5 ", 0);  // c5, c50–c59, c500–c599: the 50 newest, newest first
  // There are 1 + 10 + 100 = 111 matches, so the limit really cuts the result.
  ASSERT_EQ(trimmed.size(), size_t(kCustomerSearchLimit));
  EXPECT_EQ(trimmed.front(), "c599");
  EXPECT_TRUE(names("00000007", 0).empty());  // lost
  EXPECT_EQ(names("00000009", 0), std::vector<std::string>{"c9"});
  EXPECT_TRUE(names("00000009", s1).empty());  // another consultant's
  EXPECT_EQ(names("00000008", s1), std::vector<std::string>{"c8"});
  // LIKE's characters are literal: "_" and "%" match only themselves.
  EXPECT_EQ(names("王_", 0), std::vector<std::string>{"王_小%明"});
  EXPECT_EQ(names("小%", 0), std::vector<std::string>{"王_小%明"});
  // An empty keyword gives no options at all, not the newest ones.
  EXPECT_TRUE(names("", 0).empty());
}

TEST_F(Customers, PhoneUsedIgnoresTheCustomerItself) {
  int64_t c = fx.addCustomer("甲", s1, "新线索", "13900000001");
  // The second argument is the id to leave out, so saving a customer with an unchanged phone does
  // not clash with itself. An id of 0 leaves nobody out; the answer is the holder's code, or empty
  // when the number is free.
  EXPECT_EQ(*fx.store().PhoneUsed("13900000001", c), "");
  EXPECT_EQ(*fx.store().PhoneUsed("13900000001", 0), "KH-2026-0001");
  EXPECT_EQ(*fx.store().PhoneUsed("13900000002", 0), "");
}

// --- the service ---

TEST_F(Customers, CreateGivesCodesDefaultsAndLogRow) {
  fx.signIn(s1);
  // The surrounding spaces are deliberate: name and phone must be stored trimmed, and the log
  // target must use the trimmed name.
  auto r1 = fx.app().SaveCustomer(input(" 王五 ", " 13800001111 "));
  ASSERT_TRUE(r1.ok) << r1.message;
  EXPECT_EQ(r1.message, "客户新增成功");
  EXPECT_EQ(r1.code, "KH-2026-0001");
  auto r2 = fx.app().SaveCustomer(input("赵六", "13800001112"));
  EXPECT_EQ(r2.code, "KH-2026-0002");
  auto c = fx.store().GetCustomer(r1.id);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "王五");
  EXPECT_EQ(c->phone, "13800001111");
  // The form set no gender, status or owner; the service fills them in, taking the owner from the
  // signed-in user.
  EXPECT_EQ(c->gender, "未知");
  EXPECT_EQ(c->status, "新线索");
  EXPECT_EQ(c->ownerId, s1);
  EXPECT_EQ(c->ownerName, "张三");
  EXPECT_EQ(c->createdAt, "2026-03-07 14:05:09");
  // Joining the columns turns a log row into one string, so user, role, action, target and result
  // are compared together.
  EXPECT_EQ(fx.column("SELECT user_name||'|'||role||'|'||action||'|'||target||'|'||result FROM op_log "
                      "WHERE action='新增客户' ORDER BY id"),
            (std::vector<std::string>{"张三|销售顾问|新增客户|王五（KH-2026-0001）|成功",
                                      "张三|销售顾问|新增客户|赵六（KH-2026-0002）|成功"}));
}

TEST_F(Customers, SaveChecksRunInOrder) {
  int64_t disabled = fx.addUser("off", "停用", "sales", "disabled");
  // As the first customer it holds KH-2026-0001, the code that the duplicate phone message must
  // quote.
  int64_t taken = fx.addCustomer("已有", s2, "新线索", "13900009999");
  fx.signIn(admin);
  // Twenty characters but sixty bytes in UTF-8, so the limit passes only if it counts characters.
  const std::string name20 = "一二三四五六七八九十一二三四五六七八九十";
  struct Case {
    std::string label;
    std::function<void(CustomerInput&)> change;
    std::string message;  // empty: accepted
  };
  // Several cases break two fields at once, and the expected message tells which check comes
  // first. A disabled owner together with a won status reports the status, and a disabled owner
  // together with a taken phone reports the owner, so the duplicate lookup runs after both.
  std::vector<Case> cases = {
      {"20 code points", [&](auto& in) { in.name = name20; }, ""},
      {"21 code points", [&](auto& in) { in.name = name20 + "一"; }, "请填写客户姓名（1-20 个字）"},
      {"blank name", [](auto& in) { in.name = " \t　"; }, "请填写客户姓名（1-20 个字）"},
      {"name before phone", [](auto& in) { in.name = ""; in.phone = "1"; in.model = ""; }, "请填写客户姓名（1-20 个字）"},
      {"starts 12", [](auto& in) { in.phone = "12800001111"; }, "请输入正确的 11 位手机号码"},
      {"ten digits", [](auto& in) { in.phone = "1380000111"; }, "请输入正确的 11 位手机号码"},
      {"twelve digits", [](auto& in) { in.phone = "138000011112"; }, "请输入正确的 11 位手机号码"},
      {"hyphen", [](auto& in) { in.phone = "138-0000-111"; }, "请输入正确的 11 位手机号码"},
      {"full-width digits", [](auto& in) { in.phone = "１３８０００１１１１２"; }, "请输入正确的 11 位手机号码"},
      {"phone before model", [](auto& in) { in.phone = ""; in.model = ""; }, "请输入正确的 11 位手机号码"},
      {"model", [](auto& in) { in.model = "  "; in.source = ""; }, "请选择意向车型"},
      {"source", [](auto& in) { in.source = ""; }, "请选择线索来源"},
      {"won by hand", [&](auto& in) { in.status = "已成交"; in.ownerId = disabled; },
       "成交状态请通过「录入成交」登记成交信息后自动变更"},
      {"lost by hand", [](auto& in) { in.status = "战败"; }, "战败状态请通过「登记战败」记录战败原因后自动变更"},
      {"any other status text", [](auto& in) { in.status = "自定义"; }, ""},
      {"disabled owner", [&](auto& in) { in.ownerId = disabled; in.phone = "13900009999"; }, "请选择有效的归属销售"},
      {"unknown owner", [](auto& in) { in.ownerId = 99999; }, "请选择有效的归属销售"},
      {"duplicate phone", [](auto& in) { in.phone = "13900009999"; }, "该手机号已被客户 KH-2026-0001 使用"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own phone, starting at 13800001000, so a row accepted earlier cannot
    // trigger the duplicate check in a later case.
    auto in = input("客户", "1380000" + std::to_string(1000 + n++));
    c.change(in);
    int64_t before = fx.count("SELECT COUNT(*) FROM customer");
    auto r = fx.app().SaveCustomer(in);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok) << c.label << ": " << r.message;
    } else {
      EXPECT_FALSE(r.ok) << c.label;
      EXPECT_EQ(r.message, c.message) << c.label;
      EXPECT_EQ(r.id, 0);
      // A rejected save must leave no row behind, whichever check refused it.
      EXPECT_EQ(fx.count("SELECT COUNT(*) FROM customer"), before) << c.label;
    }
  }
  (void)taken;
}

TEST_F(Customers, StoreFailuresAreWorded) {
  int64_t c = fx.addCustomer("甲", s1, "新线索", "13900000001");
  fx.signIn(admin);
  struct Case {
    std::string when, raise, message;
  };
  // An empty raise selects the real clash; otherwise the trigger fails with that text, which must
  // reach the user behind the prefix for saving or deleting.
  for (const auto& k : std::vector<Case>{
           // A row with the new code slips in first: a real clash of the unique code.
           {"BEFORE INSERT ON customer", "", "该手机号已存在，请勿重复录入"},
           {"BEFORE INSERT ON customer", "disk full", "保存失败：disk full"},
           {"BEFORE UPDATE ON customer", "UNIQUE constraint failed",
            "保存失败：UNIQUE constraint failed"},  // only creation rewords it
           {"BEFORE DELETE ON customer", "locked", "删除失败：locked"},
       }) {
    if (k.raise.empty()) {
      const char* insert =
          "INSERT INTO customer(code, name, phone, model, source, status, owner_id, created_at, updated_at) "
          "VALUES(NEW.code, '丙', '13900000009', 'm', 's', '新线索', NEW.owner_id, '', '');";
      // In PostgreSQL the inner INSERT fires this same trigger again, so the depth test lets only
      // the outermost call insert and stops the recursion.
      fx.trigger("t", k.when, insert, std::string("IF pg_trigger_depth() = 1 THEN ") + insert + " END IF;");
    } else {
      fx.failWrites("t", k.when, k.raise);
    }
    Result r;
    // The operation follows from the trigger's event: DELETE deletes, UPDATE sets an id so that
    // the save becomes an edit, and INSERT leaves the id unset and creates.
    if (k.when.find("DELETE") != std::string::npos) {
      r = fx.app().DeleteCustomer(c);
    } else {
      auto in = input("乙", "13900000002");
      if (k.when.find("UPDATE") != std::string::npos) in.id = c;
      r = fx.app().SaveCustomer(in);
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, k.message);
    EXPECT_TRUE(r.code.empty());
    fx.dropTrigger("t");
  }
  // Only 甲 remains, so the row slipped in by the trigger was rolled back with the failed insert.
  // The pattern below covers the log actions for creating, editing and deleting, none of which may
  // be recorded for a failure.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM customer"), 1);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE action LIKE '%客户'"), 0);
}

TEST_F(Customers, ConcurrentCreationsGetDistinctCodes) {
  fx.signIn(s1);
  std::vector<std::thread> threads;
  // Sized before the threads start: each one writes only its own slot, so the vector never
  // reallocates and needs no lock. The results are read only after every join.
  std::vector<Result> results(16);
  for (int i = 0; i < 16; ++i) {
    // The loop index is captured by value because it changes while threads run. It also makes the
    // phones distinct, 13900000110 to 13900000125, so no creation fails as a duplicate.
    threads.emplace_back([&, i] { results[size_t(i)] = fx.app().SaveCustomer(input("并发", "139000001" + std::to_string(10 + i))); });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> codes;
  for (const auto& r : results) {
    EXPECT_TRUE(r.ok) << r.message;
    codes.insert(r.code);
  }
  EXPECT_EQ(codes.size(), 16u);
  // Codes are zero-padded, so the last in text order is the highest number. Sixteen distinct codes
  // ending at 0016 mean that none was skipped.
  EXPECT_EQ(*codes.rbegin(), "KH-2026-0016");
}

TEST_F(Customers, OwnerRules) {
  fx.signIn(s1);
  auto in = input("顾问建", "13800001111");
  // A consultant cannot create a customer for someone else: the requested owner is replaced by the
  // signed-in user without an error.
  in.ownerId = s2;
  auto r = fx.app().SaveCustomer(in);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(fx.store().GetCustomer(r.id)->ownerId, s1);

  fx.signIn(admin);
  in = input("管理员建", "13800001112");
  r = fx.app().SaveCustomer(in);
  // An administrator who names no owner becomes the owner.
  EXPECT_EQ(fx.store().GetCustomer(r.id)->ownerId, admin);
  in.id = r.id;
  in.ownerId = s2;  // reassign
  ASSERT_TRUE(fx.app().SaveCustomer(in).ok);
  EXPECT_EQ(fx.store().GetCustomer(r.id)->ownerId, s2);

  // The form still carries the id of the customer just handed to s2, so s1 is now editing a
  // colleague's customer and is refused.
  fx.signIn(s1);
  auto edit = fx.app().SaveCustomer(in);
  EXPECT_EQ(edit.message, "只能操作自己名下的客户");
}

TEST_F(Customers, EditKeepsCodeAndClosedStatuses) {
  int64_t won = fx.addCustomer("成交", s1, "已成交", "13900000001");
  int64_t lost = fx.addCustomer("战败", s1, "战败", "13900000002");
  int64_t open = fx.addCustomer("普通", s1, "跟进中", "13900000003");
  fx.signIn(s1);
  // Moves the clock so that an edit is visible: updatedAt becomes 14:06:09 while createdAt has to
  // stay at 14:05:09.
  fx.clock().advance(std::chrono::seconds(60));
  struct Case {
    int64_t id;
    std::string phone, status, message;
  };
  // A won or lost customer can be saved only with its status unchanged, and an open one cannot be
  // moved to won by hand. Each row keeps the customer's own phone, so the status rule alone
  // decides. The four refusals come first and the three accepted edits follow.
  for (const auto& c : std::vector<Case>{
           {won, "13900000001", "跟进中", "已成交客户的状态由成交订单管理，不可手动修改"},
           {lost, "13900000002", "跟进中", "战败客户请先在战败列表恢复为跟进线索"},
           {lost, "13900000002", "", "战败客户请先在战败列表恢复为跟进线索"},  // empty means "新线索"
           {open, "13900000003", "已成交", "成交状态请通过「录入成交」登记成交信息后自动变更"},
           {won, "13900000001", "已成交", "客户资料已保存"},
           {lost, "13900000002", "战败", "客户资料已保存"},
           {open, "13900000003", "邀约到店", "客户资料已保存"},
       }) {
    auto in = input("新名字", c.phone);
    in.id = c.id;
    in.status = c.status;
    auto r = fx.app().SaveCustomer(in);
    EXPECT_EQ(r.message, c.message) << c.id << " " << c.status;
  }
  auto w = fx.store().GetCustomer(won);
  EXPECT_EQ(w->status, "已成交");
  EXPECT_EQ(w->name, "新名字");
  EXPECT_EQ(w->code, "KH-2026-0001");
  EXPECT_EQ(w->createdAt, "2026-03-07 14:05:09");
  EXPECT_EQ(w->updatedAt, "2026-03-07 14:06:09");
  EXPECT_EQ(fx.store().GetCustomer(open)->status, "邀约到店");
  // One log row for each accepted edit, in the order of the table above; the refused ones leave
  // none.
  EXPECT_EQ(fx.column("SELECT target FROM op_log WHERE action='编辑客户' ORDER BY id"),
            (std::vector<std::string>{"新名字（KH-2026-0001）", "新名字（KH-2026-0002）", "新名字（KH-2026-0003）"}));

  auto unknown = input("某", "13900000009");
  unknown.id = 4242;
  EXPECT_EQ(fx.app().SaveCustomer(unknown).message, "客户不存在或已被删除");
}

TEST_F(Customers, DeleteIsForAdministrators) {
  int64_t c = fx.addCustomer("删", s1);
  fx.signIn(s1);
  EXPECT_EQ(fx.app().DeleteCustomer(c).message, "无权限执行该操作，仅管理员可操作");
  fx.signIn(admin);
  EXPECT_EQ(fx.app().DeleteCustomer(4242).message, "客户不存在或已被删除");
  auto r = fx.app().DeleteCustomer(c);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "客户已删除");
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM customer"), 0);
  // The log target keeps the name and code readable after the customer row is gone.
  EXPECT_EQ(fx.column("SELECT target FROM op_log WHERE action='删除客户'"),
            (std::vector<std::string>{"删（KH-2026-0001）"}));
  fx.signOut();
  // The customer no longer exists at this point, yet the answer is about the session, so that
  // check comes before the lookup.
  EXPECT_EQ(fx.app().DeleteCustomer(c).message, "登录状态已失效，请重新登录");
}

TEST_F(Customers, DetailThroughTheBinding) {
  int64_t c = fx.addCustomer("档案", s1);
  follow(c, "2026-03-01 10:00", "2026-03-06");
  follow(c, "2026-03-02 10:00", "");
  fx.signIn(s1);
  // Calls the method by name with a JSON array of arguments. The text of the outcome is the JSON
  // result on success and the user's message on failure.
  auto out = callBound(fx.app(), "GetCustomerDetail", Json::array({c}));
  ASSERT_TRUE(out.ok) << out.text;
  Json d = Json::parse(out.text);
  EXPECT_EQ(d["customer"]["name"], "档案");
  EXPECT_EQ(d["customer"]["nextFollowAt"], "2026-03-06");
  ASSERT_EQ(d["follows"].size(), 2u);
  EXPECT_EQ(d["follows"][0]["followAt"], "2026-03-02 10:00");
  // Follow-ups are listed newest first, so index 1 is the one from 2026-03-01. Its next date of
  // 2026-03-06 is one day before the fixture's today.
  EXPECT_EQ(d["follows"][1]["overdueDays"], 1);
  // No such rows were seeded, so this checks that empty lists arrive as arrays and not as null.
  for (const char* key : {"drives", "orders", "losses", "attachments"}) EXPECT_TRUE(d[key].is_array()) << key;

  auto missing = callBound(fx.app(), "GetCustomerDetail", Json::array({4242}));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "客户不存在或已被删除");
  fx.signOut();
  // Reading needs a session just as changing does.
  EXPECT_EQ(callBound(fx.app(), "ListCustomers", Json::array({Json::object()})).text, "登录状态已失效，请重新登录");
  EXPECT_EQ(callBound(fx.app(), "CustomerOptions", Json::array()).text, "登录状态已失效，请重新登录");
}

}  // namespace
}  // namespace kestrova::test
