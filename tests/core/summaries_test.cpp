// The summaries answer exactly what the plain statements answer, after every kind of write,
// including writes that bypass the program and summaries dropped behind its back. On the server
// store the same walk holds the server's trigger-kept summaries to the plain statements (less
// the writes only SQLite knows).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>

#include <sqlite3.h>

#include "fixtures.h"
#include "store/summaries.h"

namespace kestrova::test {
namespace {

class SummariesTest : public ::testing::Test {
 protected:
  AppFixture fx{"2026-03-07 14:05:09"};
  // The fixed seed makes a failing step repeatable. Adding or removing a single draw anywhere
  // shifts all later choices, so a step number is comparable only between runs of the same code.
  std::mt19937 rng{20260307};
  std::vector<int64_t> sellers;
  int64_t admin = 0;

  // n must be at least 1, as the range 0 to n-1 is otherwise invalid.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
  // The list must not be empty. The result refers into it, so a result kept beyond the statement
  // needs a list that lives as long, or a copy.
  template <typename T>
  const T& pickOf(const std::vector<T>& v) { return v[size_t(pick(int(v.size())))]; }

  // A day around "today" (2026-03-07), as the forms would give it.
  std::string day(int from, int to) {
    // Both ends are included: day(-20, 20) draws one of 41 days, from 2026-02-15 to 2026-03-27.
    // The base day is fixed and does not follow the fixture's clock when a step moves it on.
    int d = from + pick(to - from + 1);
    auto t = *parseLocal("2026-03-07") + std::chrono::hours(24 * d);
    return todayText(t);
  }
  // With just two times of day, follow-ups often share the same minute, which puts the
  // tie-breaking by id to work.
  std::string minute(int from, int to) { return day(from, to) + " " + (pick(2) ? "09:30" : "16:45"); }

  // The statement must select one column of whole numbers, since stoll throws on empty text.
  std::vector<int64_t> ids(const std::string& sql) {
    std::vector<int64_t> out;
    for (const auto& s : fx.column(sql)) out.push_back(std::stoll(s));
    return out;
  }

  void SetUp() override {
    admin = fx.addUser("admin", "管理员", "admin");
    for (int i = 0; i < 4; ++i) sellers.push_back(fx.addUser("s" + std::to_string(i), "顾问" + std::to_string(i)));
    fx.exec("UPDATE sys_user SET status='disabled' WHERE username='s3'");
    for (int i = 0; i < 20; ++i) createCustomer();
    // Several follow-ups per customer, so that the two next-date rules part ways.
    for (int i = 0; i < 60; ++i) addFollow();
    // Enough codes and VINs that their parts find some rows and miss others.
    for (int i = 0; i < 12; ++i) addDrive();
    for (int i = 0; i < 6; ++i) addOrder();
  }

  // The store may refuse one (a second active order, say): the figures must agree either way.
  void addDrive() {
    if (int64_t c = anyCustomer("status<>'战败'")) {
      // Half of them this month, which the list counts apart with its checked ones.
      DriveInput d{0, c, pick(2) ? "汉 DM-i" : "海鸥", pick(2) ? minute(-60, 0) : minute(-6, 0), pickOf(sellers),
                   pick(2) ? "已核验" : "未核验", "", "", false};
      (void)fx.store().SaveDrive(d);
    }
  }
  void addOrder() {
    if (int64_t c = anyCustomer("status<>'战败'")) {
      // VINs apart from those the outside edits set, which must stay unique.
      static int vins = 0;
      OrderInput o{0, c, "海鸥", pick(2) ? "LGX8" + std::to_string(++vins) : "", 100000 + pick(900000), 0, 0,
                   day(-70, 0), pickOf(sellers), "", ""};
      (void)fx.store().SaveOrder(o);
    }
  }

  void addFollow() {
    int64_t c = anyCustomer("status<>'战败'");
    if (!c) return;
    // Back-dated follow-ups, follow-ups without a next date and same-minute ties.
    std::string next = chance(0.3) ? "" : day(-20, 20);
    static const std::vector<std::string> ways = {"电话", "微信", "到店"};
    // Contents for the row texts' index: letters of either case, a quote, LIKE's wildcards, and a
    // word in most of them (which an owner's list reads from the owner's rows).
    static const std::vector<std::string> contents = {"跟进内容跟进内容", "Tom来电询价跟进", "报价\"单\"已发",
                                                      "试驾100%满意跟进", "wang先生到店跟进", ""};
    EXPECT_TRUE(fx.store().AddFollow(fx.userById(pickOf(sellers)), c, minute(-30, 0), pickOf(ways), pickOf(contents),
                                     "", next, false));
  }

  void createCustomer() {
    static const std::vector<std::string> statuses = {"新线索", "跟进中", "邀约到店", "试驾"};
    CustomerInput in;
    // Mixed case and a quote for the keyword index.
    // Names of several readings and of a "ü" for the pinyin keys.
    static const std::vector<std::string> names = {"客户", "Tom客户", "客\"户", "单立新", "吕丽", "尉迟王"};
    in.name = pickOf(names) + std::to_string(pick(1000));
    in.phone = "138" + std::to_string(10000000 + pick(89999999));
    in.model = pick(2) ? "汉 DM-i" : "海鸥";
    in.source = pick(2) ? "到店" : "抖音";
    in.status = pickOf(statuses);
    in.ownerId = pickOf(sellers);
    ASSERT_TRUE(fx.store().CreateCustomer(in));
    // Some customers came in on other days.
    if (chance(0.5)) {
      fx.exec("UPDATE customer SET created_at='" + day(-120, 0) + " 10:00:00' WHERE id=(SELECT MAX(id) FROM customer)");
    }
  }

  // Returns 0 when nothing matches, which callers use as "no customer". The condition is pasted
  // into the SQL as it stands.
  int64_t anyCustomer(const char* where = "1=1") {
    auto all = ids(std::string("SELECT id FROM customer WHERE ") + where);
    return all.empty() ? 0 : pickOf(all);
  }

  // One random write; its name goes into the failure messages. The store's own rules may refuse
  // it (a second active order, say): the figures must agree either way.
  std::string step() {
    Store& st = fx.store();
    User seller = fx.userById(pickOf(sellers));
    int kind = pick(19);
    // Lost markers and replacing writes are SQLite's; on a server every writer meets the triggers.
    if (serverStore() && (kind == 13 || kind == 17)) kind = 15;
    switch (kind) {
      case 0: createCustomer(); return "new customer";
      case 1:
      case 2:
      case 3: addFollow(); return "follow-up";
      case 4: {
        int64_t c = anyCustomer("status NOT IN ('已成交','战败')");
        if (!c) return "none";
        auto cu = *st.GetCustomer(c);
        static const std::vector<std::string> renames = {"", "", "王立新", "汪丽", "曾客户"};
        std::string name = pickOf(renames);
        CustomerInput in{cu.id, name.empty() ? cu.name : name, cu.phone, cu.gender, cu.model, cu.color, cu.budget, cu.source,
                         pick(2) ? "邀约到店" : "跟进中", pickOf(sellers), cu.remark};
        (void)st.UpdateCustomer(in);
        return "owner and status change";
      }
      case 5: addDrive(); return "drive";
      case 6: {
        auto drives = ids("SELECT id FROM test_drive");
        if (drives.empty()) return "none";
        auto d = *st.GetDrive(pickOf(drives));
        DriveInput in{d.id, d.customerId, d.model, minute(-90, 0), pickOf(sellers), d.checked, "", "", false};
        (void)st.SaveDrive(in);
        return "drive edit";
      }
      case 7: addOrder(); return "order";
      case 8: {
        auto orders = ids("SELECT id FROM sale_order WHERE status='正常'");
        if (orders.empty()) return "none";
        auto o = *st.GetOrder(pickOf(orders));
        (void)st.VoidOrder(o.id, "客户取消", LogRow{seller.id, seller.name, "管理员", "作废订单", o.code});
        return "void";
      }
      case 9: {
        int64_t c = anyCustomer("status NOT IN ('已成交','战败')");
        if (!c) return "none";
        (void)st.AddLoss(c, pick(2) ? "价格偏高" : "选择他店", "", seller.name);
        return "loss";
      }
      case 10: {
        auto losses = ids("SELECT id FROM loss WHERE restored=0");
        if (losses.empty()) return "none";
        (void)st.RestoreLoss(pickOf(losses));
        return "restore";
      }
      case 11: {
        int64_t c = anyCustomer();
        if (!c) return "none";
        EXPECT_TRUE(st.DeleteCustomer(c));
        return "delete";
      }
      case 12: {
        // Another tool writing straight into the file.
        int64_t c = anyCustomer();
        if (!c) return "none";
        fx.exec("INSERT INTO follow(customer_id, follow_at, way, content, next_at, user_id, user_name, created_at) "
                "VALUES(" + std::to_string(c) + ", '" + minute(-40, -10) + "', '微信', '外部写入', '" + day(-5, 5) +
                "', 0, '', '2026-03-07 00:00:00');"
                "UPDATE customer SET owner_id=" + std::to_string(pickOf(sellers)) + " WHERE id=" + std::to_string(c) +
                ";UPDATE follow SET next_at='' WHERE id=(SELECT MIN(id) FROM follow)");
        // Owner and an opening or closing status in one statement.
        if (int64_t other = anyCustomer())
          fx.exec("UPDATE customer SET owner_id=" + std::to_string(pickOf(sellers)) + ", status=CASE WHEN status IN "
                  "('已成交','战败') THEN '跟进中' ELSE '已成交' END WHERE id=" + std::to_string(other));
        return "outside writes";
      }
      case 13: {
        static const std::vector<std::string> lost = {
            "DROP TABLE sum_follow_due",  "DROP TRIGGER sum_c_follow_ai", "DROP TABLE sum_month",
            "DROP TABLE sum_owner",       "DELETE FROM sum_state WHERE name='customers'",
            "DROP TRIGGER sum_l_log_ai",  "UPDATE sum_state SET version=0 WHERE name='days'",
            "DROP TABLE sum_customer_text", "DROP TRIGGER sum_t_customer_au",
            "DROP TABLE sum_row_order",   "DROP TRIGGER sum_o_customer_au",
            "DROP TABLE sum_pinyin_stale", "DROP TRIGGER sum_p_customer_au",
            "DROP TABLE sum_row_text_stale", "DROP TRIGGER sum_w_follow_au", "DROP TABLE sum_follow_text",
            "DROP TRIGGER sum_e_row_au", "DROP TABLE sum_due_change"};
        // A summary lost behind the program's back, then a write before anything is read.
        std::string what = pickOf(lost);
        int64_t c = anyCustomer();
        std::string write = "INSERT INTO op_log(op_at, action) VALUES('2026-03-07 10:00:00', '外部');" +
                            (c ? "UPDATE customer SET status='跟进中' WHERE id=" + std::to_string(c) : std::string());
        // Without a table the remaining triggers would refuse the other tool's write; without a
        // trigger the write goes through unseen.
        if (what.starts_with("DROP TABLE")) {
          fx.exec(what);
          fx.exec(write);
        } else {
          fx.exec(what + ";" + write);
        }
        return "lost summary: " + what;
      }
      case 14: st.AddLog(seller.id, seller.name, "sales", pick(2) ? "新增客户" : "新增跟进", "x", "成功"); return "log";
      case 15:
      case 16: return outsideEdits();
      case 17: return replacingWrites();
      default: {
        // Time moves on: "today" and "this month" move with it.
        fx.clock().advance(std::chrono::hours(24 * (1 + pick(9))));
        return "next day";
      }
    }
  }

  // Edits the program never makes, by another tool: rows moved to another customer, a customer's
  // id changed with its rows, dates and prices edited in place, columns rewritten unchanged.
  std::string outsideEdits() {
    int64_t to = anyCustomer();
    if (!to) return "none";
    std::string sql, done;
    // One row of table (among those matching which), its columns set anew.
    auto some = [&](const char* table, const std::string& set, const char* what, const char* which = "1=1") {
      auto rows = ids(fmt::format("SELECT id FROM {} WHERE {}", table, which));
      if (rows.empty() || !chance(0.6)) return;
      sql += fmt::format("UPDATE {} SET {} WHERE id={};", table, set, pickOf(rows));
      done += std::string(done.empty() ? "" : ", ") + what;
    };
    std::string t = std::to_string(to);
    some("follow", "customer_id=" + t, "follow-up moved");
    some("follow", "follow_at='" + minute(-50, 0) + "'", "follow-up time edited");
    some("follow", "next_at='" + (chance(0.3) ? "" : day(-10, 10)) + "'", "next date edited");
    some("follow", "follow_at=follow_at, next_at=next_at, customer_id=customer_id", "follow-up rewritten");
    some("test_drive", "customer_id=" + t, "drive moved");
    some("sale_order", "price_cents=price_cents+" + std::to_string(1000 + pick(90000)), "price changed",
         "status='正常'");
    some("sale_order", "customer_id=" + t, "order moved");
    some("sale_order", "status=status, price_cents=price_cents, deal_date=deal_date", "order rewritten");
    some("loss", pick(2) ? "reason='选择他店'" : "reason='价格偏高'", "reason changed");
    some("loss", "customer_id=" + t, "loss moved", "restored=0");
    some("loss", "loss_date='" + day(-30, 0) + "'", "loss dated anew");
    some("test_drive", pick(2) ? "checked='已核验'" : "checked='未核验'", "drive checked anew");
    some("test_drive", "seller_id=" + std::to_string(pickOf(sellers)), "drive seller changed");
    some("sale_order", "deal_date='" + day(-60, 0) + "'", "order dated anew");
    some("customer", "status=status, owner_id=owner_id", "customer rewritten");
    some("customer", pick(2) ? "model='海鸥', source='抖音'" : "created_at='" + day(-40, 0) + " 08:00:00'",
         "filter columns edited");
    // Texts the name grams cannot speak for: a phone of wide digits, a name beyond their reach.
    some("customer", pick(2) ? "phone='１３８客" + std::to_string(pick(100)) + "'" : "name='客" + std::string(70, 'x') + "'",
         "odd texts");
    some("customer", pick(2) ? "name='王立新'" : "name=name||'单'", "name edited");
    some("follow", pick(2) ? "way='微信'" : "way='到店'", "way changed");
    // Contents the index must follow: edited, emptied, a number, text after a NUL (which LIKE
    // does not read).
    // (A server's text holds no NUL.)
    std::vector<std::string> contents{"content='TOM改约'", "content=''", "content=138", "content=content||'内容'"};
    if (!serverStore()) contents.push_back("content='客'||char(0)||'内容'");
    some("follow", pickOf(contents), "content edited");
    // (A server's next id comes from its sequence, which an id set by hand does not move.)
    if (!serverStore()) some("follow", "id=(SELECT MAX(id)+3 FROM follow)", "follow-up id changed");
    if (chance(0.3)) {
      auto rows = ids("SELECT id FROM follow");
      if (!rows.empty()) sql += "DELETE FROM follow WHERE id=" + std::to_string(pickOf(rows)) + ";";
    }
    some("test_drive", "model='海鸥'", "drive model changed");
    some("test_drive", "code=code||'x'", "drive code edited");
    // VINs are unique: one of the order's own id.
    some("sale_order", pick(2) ? "vin='LGX9'||id" : "vin=''", "VIN set");
    some("sale_order", "model='汉 DM-i'", "order model changed");
    some("op_log", pick(2) ? "action='外部'" : "action='新增跟进'", "log action changed");
    if (!serverStore() && chance(0.5)) {
      // The new id carries every row of the customer with it, checked at the commit.
      int64_t from = anyCustomer();
      std::string f = std::to_string(from), n = std::to_string(fx.count("SELECT MAX(id) FROM customer") + 7);
      sql += "SAVEPOINT ids; PRAGMA defer_foreign_keys=ON; UPDATE customer SET id=" + n + " WHERE id=" + f + ";";
      for (const char* table : {"follow", "test_drive", "sale_order", "loss", "attachment"})
        sql += fmt::format("UPDATE {} SET customer_id={} WHERE customer_id={};", table, n, f);
      sql += "RELEASE ids;";
      done += std::string(done.empty() ? "" : ", ") + "customer id changed";
    }
    if (!serverStore() && chance(0.3)) {
      // A deletion announced to the summaries that removes some rows and keeps the customer.
      std::string k = std::to_string(anyCustomer());
      sql += fmt::format("INSERT INTO sum_customer_going VALUES({0}); DELETE FROM follow WHERE id=(SELECT MAX(id) FROM "
                         "follow WHERE customer_id={0}); DELETE FROM sale_order WHERE customer_id={0}; DELETE FROM "
                         "sum_customer_going WHERE customer_id={0};",
                         k);
      done += std::string(done.empty() ? "" : ", ") + "deletion announced, customer kept";
    }
    if (sql.empty()) return "none";
    fx.exec(sql);
    return "outside edits: " + done;
  }

  // Writes that replace rows, which SQLite does without the delete triggers.
  std::string replacingWrites() {
    std::string c = std::to_string(anyCustomer()), done;
    // Gives a random id as text, or empty text when no row matches, in which case the caller
    // offers no such write.
    auto one = [&](const char* table, const char* which = "1=1") {
      auto rows = ids(fmt::format("SELECT id FROM {} WHERE {}", table, which));
      return rows.empty() ? std::string() : std::to_string(pickOf(rows));
    };
    std::vector<std::pair<std::string, std::string>> writes;
    // Keeps the id but changes customer, time and next date, so the old row's share has to leave
    // one customer and the new one's has to reach another.
    if (auto f = one("follow"); !f.empty())
      writes.push_back({"INSERT OR REPLACE INTO follow(id, customer_id, follow_at, way, content, next_at, user_id, "
                        "user_name, created_at) SELECT id, " + c + ", '" + minute(-20, 0) + "', way, content, '" +
                            day(-5, 5) + "', user_id, user_name, created_at FROM follow WHERE id=" + f,
                        "follow-up replaced"});
    // The customer is replaced by an exact copy of itself, so no figure may move although the row
    // was removed and inserted.
    if (auto id = one("customer"); !id.empty())
      writes.push_back({"INSERT OR REPLACE INTO customer SELECT * FROM customer WHERE id=" + id, "customer replaced"});
    // The second loss takes over the id of the first, whose row disappears: two rows become one
    // through an update. That needs at least two losses.
    auto losses = ids("SELECT id FROM loss");
    if (losses.size() >= 2)
      writes.push_back({fmt::format("UPDATE OR REPLACE loss SET id={} WHERE id={}", losses[0], losses[1]),
                        "loss replaced by another"});
    // Here the clash is on the code, not the id. The id is left out of the columns, so the old
    // order goes and its copy comes back under a new id with the price raised by 100.
    if (auto o = one("sale_order"); !o.empty())
      writes.push_back({"INSERT OR REPLACE INTO sale_order(code, customer_id, model, price_cents, deal_date, seller_id, "
                        "seller_name, status, created_at, updated_at) SELECT code, customer_id, model, price_cents+100, "
                        "deal_date, seller_id, seller_name, status, created_at, updated_at FROM sale_order WHERE id=" + o,
                        "order replaced by its code"});
    if (auto l = one("op_log"); !l.empty())
      writes.push_back({"REPLACE INTO op_log SELECT * FROM op_log WHERE id=" + l, "log row replaced"});
    if (writes.empty()) return "none";
    // All candidates were built, but a single one is run. The pair is copied out of the list.
    auto [sql, what] = pickOf(writes);
    fx.exec(sql);
    return what;
  }

  // Every figure and page of the lists, fast and plain.
  template <typename Call>
  void same(const std::string& what, Call call) {
    // The call runs twice and so must not write. Comparing the JSON text covers row order and
    // totals as well as values. Summaries are switched on again before the check, so that later
    // steps and compareLiteral() work with them.
    fx.store().UseSummaries(true);
    auto fast = call();
    fx.store().UseSummaries(false);
    auto plain = call();
    fx.store().UseSummaries(true);
    EXPECT_EQ(Json(fast).dump(), Json(plain).dump()) << what;
  }
  template <typename T>
  static Json value(const Expected<T>& e) {
    // An error becomes text as well, so both paths must fail with the same message; one failing
    // alone shows up as a difference.
    return e ? Json(*e) : Json("error: " + e.error());
  }

  void compareAll(const std::string& after) {
    Store& st = fx.store();
    std::vector<int64_t> scopes = sellers;
    scopes.push_back(0);
    for (int64_t scope : scopes) {
      std::string at = after + " / scope " + std::to_string(scope);
      for (std::string status : {"", "新线索", "跟进中", "试驾", "已成交", "战败"}) {
        for (int page : {1, 3}) {
          CustomerQuery q;
          q.status = status;
          q.page = page;
          q.pageSize = 4;
          same(at + " customers " + status, [&] { return value(st.ListCustomers(q, scope)); });
        }
      }
      for (int64_t owner : {sellers[0], sellers[1]}) {
        CustomerQuery q;
        q.ownerId = owner;
        same(at + " customers of owner", [&] { return value(st.ListCustomers(q, scope)); });
        FollowQuery f;
        f.ownerId = owner;
        same(at + " follow-ups of owner", [&] { return value(st.ListFollows(f, scope)); });
        LossQuery l;
        l.ownerId = owner;
        same(at + " losses of owner", [&] { return value(st.ListLosses(l, scope)); });
      }
      CustomerQuery kw;
      kw.keyword = " 138 ";
      kw.model = "海鸥";
      same(at + " customers by keyword", [&] { return value(st.ListCustomers(kw, scope)); });
      CustomerQuery bySource;
      bySource.source = "抖音";
      bySource.status = "跟进中";
      same(at + " customers by source", [&] { return value(st.ListCustomers(bySource, scope)); });
      CustomerQuery byDays;
      byDays.from = "2026-01-15";
      byDays.to = "2026-03-01";
      same(at + " customers by creation days", [&] { return value(st.ListCustomers(byDays, scope)); });
      // Many matches and few, letters in either case, a quote, LIKE's wildcards, too short.
      auto phones = fx.column("SELECT phone FROM customer ORDER BY id LIMIT 1");
      std::vector<std::string> keywords = {"138", "kh-", "TOM", "客\"户", "1_8", "%38", "13", " 户1 ",
                                           // Pinyin and phones as people write them.
                                           "kh", "KeHu", "wlx", "wang", "dlx", "lv", "138 1", "+86 138", "１３８", "１",
                                           // More characters than a server's grams are exact for.
                                           "1381", "Tom客户", "王立新", "客\"户1"};
      if (!phones.empty()) keywords.push_back(phones[0]);
      for (const auto& k : keywords) {
        for (auto [status, page] : {std::pair<const char*, int>{"", 1}, {"", 3}, {"跟进中", 1}}) {
          CustomerQuery q;
          q.keyword = k;
          q.status = status;
          q.page = page;
          q.pageSize = 4;
          same(at + " customers by keyword " + k, [&] { return value(st.ListCustomers(q, scope)); });
        }
      }
      same(at + " follow-ups", [&] { return value(st.ListFollows(FollowQuery{"", "", 0, "", "", 2, 5}, scope)); });
      // Every filter of the lists, alone and together, beside the plain statements.
      for (const auto& [kw, way, from, to] : std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
               {"", "电话", "", ""},
               {"", "微信", "", ""},
               {"", "", "2026-02-20", "2026-03-07"},
               {"", "", "2026-03-01", ""},
               {"", "", "", "2026-02-28"},
               {"", "到店", "2026-02-01", "2026-03-31"},
               {"客", "", "", ""},
               {"外部", "", "", ""},
               {"kh", "", "", ""},
               {"wlx", "微信", "", ""},
               {"138-1", "", "2026-03-01", ""},
               // The follow-ups' own content: one character and more, either case, a quote, a
               // wildcard, a word of both the content and a name's pinyin.
               {"内容", "", "", ""},
               {"跟进", "", "", ""},
               {"进", "", "2026-02-20", ""},
               {"跟", "电话", "", ""},
               {"tom", "", "2026-02-20", ""},
               {"\"单", "", "", ""},
               {"0%", "", "", ""},
               {"wang", "", "", ""},
               {"客", "微信", "2026-02-01", "2026-03-31"},
               {"改约", "", "", ""},
               {"跟进内容", "", "", ""},
               {"TOM来电", "", "", ""}}) {
        for (int page : {1, 2}) {
          FollowQuery f{kw, way, 0, from, to, page, 3};
          same(at + " follow-ups by " + kw + way + from + to, [&] { return value(st.ListFollows(f, scope)); });
        }
        FollowQuery f{kw, way, sellers[1], from, to, 1, 3};
        same(at + " follow-ups of an owner by " + kw + way + from + to, [&] { return value(st.ListFollows(f, scope)); });
      }
      for (const auto& [model, from, to] : std::vector<std::tuple<std::string, std::string, std::string>>{
               {"海鸥", "", ""}, {"汉 DM-i", "", ""}, {"", "2026-02-01", "2026-03-07"}, {"海鸥", "2026-01-20", ""},
               {"", "", "2026-02-15"}}) {
        for (int page : {1, 2}) {
          same(at + " drives by " + model + from + to,
               [&] { return value(st.ListDrives(DriveQuery{"", model, 0, from, to, page, 2}, scope)); });
          same(at + " orders by " + model + from + to,
               [&] { return value(st.ListOrders(OrderQuery{"", model, 0, from, to, page, 2}, scope)); });
        }
        std::string reason = model.empty() ? "" : model == "海鸥" ? "价格偏高" : "选择他店";
        same(at + " losses by " + reason + from + to,
             [&] { return value(st.ListLosses(LossQuery{"", reason, 0, from, to, 1, 2}, scope)); });
        same(at + " losses of an owner by " + reason + from + to,
             [&] { return value(st.ListLosses(LossQuery{"", reason, sellers[0], from, to, 1, 2}, scope)); });
      }
      for (const auto& [kw, model, source, status, from, to] :
           std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>>{
               {"", "海鸥", "", "", "", ""},
               {"", "", "到店", "", "", ""},
               {"", "海鸥", "抖音", "跟进中", "", ""},
               {"", "汉 DM-i", "", "", "2026-01-01", "2026-03-07"},
               {"", "", "", "", "2026-02-01", ""},
               {"", "", "", "战败", "", "2026-03-01"},
               // Spans of whole months with partial ones at either end or none.
               {"", "", "", "", "2026-01-01", "2026-03-07"},
               {"", "", "", "跟进中", "2025-12-15", "2026-02-28"},
               {"", "", "", "已成交", "2026-01-10", "2026-03-31"},
               {"", "", "", "", "2025-11-01", "2026-02-28"},
               {"客", "", "", "", "", ""},
               {"客", "海鸥", "", "", "", ""},
               {"户1", "", "", "跟进中", "", ""},
               {"１３", "", "", "", "", ""},
               {"x客", "", "", "", "", ""},
               {"客户", "", "到店", "", "2026-01-01", ""},
               {"138", "汉 DM-i", "到店", "", "", ""},
               {"1", "", "", "", "", ""}}) {
        for (int page : {1, 2}) {
          CustomerQuery q;
          q.keyword = kw;
          q.model = model;
          q.source = source;
          q.status = status;
          q.from = from;
          q.to = to;
          q.page = page;
          q.pageSize = 3;
          same(at + " customers by " + kw + model + source + status + from + to,
               [&] { return value(st.ListCustomers(q, scope)); });
          q.ownerId = sellers[2];
          same(at + " customers of an owner by " + kw + model + source + status + from + to,
               [&] { return value(st.ListCustomers(q, scope)); });
        }
      }
      // Drives and orders also by their own codes and VINs.
      for (const char* k : {"kh", "wang", "+86 １３８", "sj-", "DD", "0", "gx9", "-0%", "j-2026-00", "2026-0001", "lgx8",
                            "sj-2026", "lgx9", "dd-2026-0"}) {
        same(at + " drives by " + k, [&] { return value(st.ListDrives(DriveQuery{k, "", 0, "", "", 1, 2}, scope)); });
        same(at + " orders by " + k, [&] { return value(st.ListOrders(OrderQuery{k, "", 0, "", "", 1, 2}, scope)); });
        same(at + " losses by " + k, [&] { return value(st.ListLosses(LossQuery{k, "", 0, "", "", 1, 2}, scope)); });
        // With the list's other filters, which the found customers' rows are held to.
        same(at + " drives by model and " + k,
             [&] { return value(st.ListDrives(DriveQuery{k, "海鸥", 0, "", "2026-03-01", 1, 2}, scope)); });
        same(at + " losses by reason and " + k,
             [&] { return value(st.ListLosses(LossQuery{k, "价格偏高", 0, "2026-01-01", "", 1, 2}, scope)); });
        // A later page, which a server sorts from the found rows themselves.
        same(at + " drives page 2 by " + k, [&] { return value(st.ListDrives(DriveQuery{k, "", 0, "", "", 2, 2}, scope)); });
        same(at + " losses page 2 by " + k, [&] { return value(st.ListLosses(LossQuery{k, "", 0, "", "", 2, 1}, scope)); });
        same(at + " search box " + k, [&] { return value(st.SearchCustomers(k, scope)); });
        same(at + " chooser " + k, [&] { return value(st.SearchCustomerOptions(k, scope)); });
      }
      same(at + " drives", [&] { return value(st.ListDrives(DriveQuery{}, scope)); });
      same(at + " orders", [&] { return value(st.ListOrders(OrderQuery{}, scope)); });
      same(at + " losses", [&] { return value(st.ListLosses(LossQuery{}, scope)); });
      // Later pages, where the order keys pick the rows.
      for (int page : {2, 4}) {
        std::string deep = at + " page " + std::to_string(page);
        same(deep + " follow-ups", [&] { return value(st.ListFollows(FollowQuery{"", "", 0, "", "", page, 3}, scope)); });
        same(deep + " drives", [&] { return value(st.ListDrives(DriveQuery{"", "", 0, "", "", page, 2}, scope)); });
        same(deep + " orders", [&] { return value(st.ListOrders(OrderQuery{"", "", 0, "", "", page, 2}, scope)); });
        same(deep + " losses", [&] { return value(st.ListLosses(LossQuery{"", "", 0, "", "", page, 2}, scope)); });
      }
      same(at + " dashboard", [&] {
        auto month = st.MonthOrderStats(scope);
        return Json{{"today", st.CountTodayLeads(scope)},       {"due", st.CountPendingFollow(scope)},
                    {"list", st.PendingFollows(scope)},          {"recent", st.RecentActivities(scope, 6)},
                    {"month", month ? Json{month->first, month->second} : Json(month.error().text)}};
      });
    }
    static const std::vector<std::pair<std::string, std::string>> ranges = {
        {"2026-03-01", "2026-03-31"}, {"2026-01-01", "2026-03-31"}, {"2025-04-01", "2026-04-30"},
        {"2026-02-15", "2026-03-07"}, {"2026-02-01", "2026-02-28"}, {"2026-03-07", "2026-03-07"},
        {"2026-03", "2026-03-31 23"}, {"", "9999"},
        // Partial months read as the month less the days outside the range.
        {"2026-02-10", "2026-03-31"}, {"2026-01-01", "2026-02-20"}, {"2026-02-04", "2026-02-25"}};
    for (const auto& [from, to] : ranges) {
      for (auto [seller, viewer] : {std::pair<int64_t, int64_t>{0, 0}, {sellers[0], 0}, {sellers[3], 0},
                                    {0, sellers[1]}, {sellers[0], sellers[0]}}) {
        same(after + " report " + from + ".." + to, [&] { return value(st.Report(from, to, seller, viewer)); });
      }
    }
    same(after + " logs", [&] { return value(st.ListLogs(LogQuery{})); });
    same(after + " logs of one action", [&] { return value(st.ListLogs(LogQuery{"", "新增跟进", "", "", 1, 20})); });
    same(after + " log actions", [&] { return value(st.LogActions()); });
  }

  // The due customers as the reminder keeps them, from what moved since its last reading, beside
  // every due customer read afresh.
  std::map<int64_t, std::pair<std::optional<DueMark>, std::set<int64_t>>> dueKept;
  int movedReads = 0;
  void compareDue(const std::string& after) {
    std::vector<int64_t> scopes = sellers;
    scopes.push_back(0);
    for (int64_t scope : scopes) {
      auto& [mark, kept] = dueKept[scope];
      auto read = fx.store().ReadDue(scope, mark);
      ASSERT_TRUE(read) << read.error().text;
      if (read->complete) {
        kept = std::set<int64_t>(read->due.begin(), read->due.end());
      } else {
        ++movedReads;
        for (auto [id, due] : read->changed) {
          if (due) {
            kept.insert(id);
          } else {
            kept.erase(id);
          }
        }
      }
      mark = read->at;
      fx.store().UseSummaries(false);
      auto all = fx.store().DueCustomerIds(scope);
      fx.store().UseSummaries(true);
      ASSERT_TRUE(all);
      EXPECT_EQ(kept, std::set<int64_t>(all->begin(), all->end())) << after << " / scope " << scope;
    }
  }

  // The figures by the literal statements, which the plain paths have been rewritten from.
  void compareLiteral(const std::string& after) {
    // Taken from the store and not from a fixed date, because steps move the clock on.
    std::string today = fx.store().Today();
    for (int64_t scope : {int64_t(0), sellers[0]}) {
      std::string owner = scope > 0 ? " AND c.owner_id=" + std::to_string(scope) : "";
      // The newest follow-up by time that has a next date decides, with the id breaking ties. Say
      // follow-up 5 of 03-01 has next date 03-10, and follow-up 6, back-dated to 02-20, has 03-05.
      // On 03-07 this rule takes 03-10, so the customer is not pending.
      int64_t pending = fx.count(
          "SELECT COUNT(*) FROM customer c WHERE 1=1 AND c.status<>'战败'" + owner +
          " AND c.status NOT IN ('已成交','战败') AND COALESCE((SELECT f.next_at FROM follow f WHERE "
          "f.customer_id=c.id AND f.next_at<>'' ORDER BY f.follow_at DESC, f.id DESC LIMIT 1),'')<>'' AND "
          "COALESCE((SELECT f.next_at FROM follow f WHERE f.customer_id=c.id AND f.next_at<>'' ORDER BY f.follow_at "
          "DESC, f.id DESC LIMIT 1),'')<='" + today + "'");
      CustomerQuery q;
      EXPECT_EQ(fx.store().ListCustomers(q, scope)->pending, pending) << after;
      // Here the highest id decides, whatever its time. In the same example follow-up 6 wins with
      // 03-05, so the customer is due on 03-07. A customer without a next date yields NULL, which
      // fails the comparison and is not counted.
      int64_t due = fx.count(
          "SELECT COUNT(*) FROM customer c WHERE c.status NOT IN ('已成交','战败')" + owner +
          " AND (SELECT f.next_at FROM follow f WHERE f.customer_id=c.id AND f.next_at<>'' ORDER BY f.id DESC LIMIT "
          "1)<='" + today + "'");
      EXPECT_EQ(fx.store().CountPendingFollow(scope), due) << after;
      // Counts follow-ups and not customers: one customer with two next dates already reached adds
      // two.
      int64_t followsDue = fx.count("SELECT COUNT(*) FROM follow f JOIN customer c ON c.id=f.customer_id WHERE 1=1" +
                                    owner + " AND f.next_at<>'' AND f.next_at<='" + today +
                                    "' AND c.status NOT IN ('已成交','战败')");
      EXPECT_EQ(fx.store().ListFollows(FollowQuery{}, scope)->pending, followsDue) << after;
    }
  }
};

TEST_F(SummariesTest, EveryFigureEqualsThePlainStatementsAfterEveryWrite) {
  compareAll("start");
  for (int i = 0; i < 80 && !HasFailure(); ++i) {
    std::string what = step();
    std::string at = "step " + std::to_string(i) + " (" + what + ")";
    compareAll(at);
    compareLiteral(at);
    compareDue(at);
  }
  // The walk must have exercised the fast paths, not only the fallbacks.
  EXPECT_GT(movedReads, 100);
  if (serverStore()) {
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema=current_schema() AND "
                       "table_name LIKE 'sum%'"),
              26);
  } else {
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name LIKE 'sum%'"), 43);
  }
}

TEST_F(SummariesTest, ABuildBesideTheProgramGivesTheSameFigures) {
  SQLITE_STORE_ONLY();
  // Every group built the way a large file's first start builds them, on a connection of its own.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((fx.dataDir() / "kestrova.db").c_str(), &db), SQLITE_OK);
  for (unsigned i = 0; i < unsigned(Summary::Count); ++i) Summaries::drop(db, Summary(i));
  for (unsigned i = 0; i < unsigned(Summary::Count); ++i) Summaries::buildAside(db, Summary(i));
  // Indexes included: one left on a temporary table of the fill would vanish with it.
  for (unsigned i = 0; i < unsigned(Summary::Count); ++i) EXPECT_TRUE(Summaries::intact(db, Summary(i))) << i;
  sqlite3_close(db);
  fx.restart();
  compareAll("built aside");
  for (int i = 0; i < 10 && !HasFailure(); ++i) {
    std::string what = step();
    compareAll("built aside, step " + std::to_string(i) + " (" + what + ")");
  }
}

// A build beside the program fills from a snapshot without the write lock; a write committed
// after the snapshot must send it round again, not be left out of the figures.
TEST_F(SummariesTest, AWriteDuringABuildBesideTheProgramIsInItsFigures) {
  SQLITE_STORE_ONLY();
  auto path = fx.dataDir() / "kestrova.db";
  sqlite3 *db = nullptr, *other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  int64_t c = anyCustomer("status NOT IN ('已成交','战败')");
  ASSERT_GT(c, 0);
  for (Summary s : {Summary::Customers, Summary::FollowDue}) {
    Summaries::drop(db, s);
    struct Hook {
      sqlite3* db;
      sqlite3* other;
      std::string write;
      bool done = false;
    } hook{db, other, fmt::format("UPDATE customer SET status='已成交', owner_id={} WHERE id={}; INSERT INTO "
                                  "follow(customer_id, follow_at, way, content, next_at, user_id, user_name, created_at) "
                                  "VALUES({}, '2026-03-06 10:00', '到店', '', '2026-03-05', 0, '', '2026-03-06 10:00:00')",
                                  sellers[2], c, anyCustomer())};
    // Once, while the fill copies its snapshot into the temporary tables.
    sqlite3_progress_handler(
        db, 50,
        [](void* p) {
          auto* h = static_cast<Hook*>(p);
          if (!h->done && sqlite3_txn_state(h->db, "main") == SQLITE_TXN_READ &&
              sqlite3_txn_state(h->db, "temp") == SQLITE_TXN_WRITE) {
            h->done = true;
            EXPECT_EQ(sqlite3_exec(h->other, h->write.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
                << sqlite3_errmsg(h->other);
          }
          return 0;
        },
        &hook);
    Summaries::buildAside(db, s);
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    EXPECT_TRUE(hook.done);
    EXPECT_TRUE(Summaries::intact(db, s));
    // The counters stand still again once no build runs.
    EXPECT_EQ(fx.count("SELECT n FROM sum_changes WHERE tbl=''"), 0);
    c = anyCustomer("status NOT IN ('已成交','战败')");
  }
  sqlite3_close(other);
  sqlite3_close(db);
  fx.restart();
  compareAll("a write during the builds");
  int64_t counted = fx.count("SELECT SUM(n) FROM sum_changes");
  addFollow();
  EXPECT_EQ(fx.count("SELECT SUM(n) FROM sum_changes"), counted);
}

TEST_F(SummariesTest, AReplacingWriteOfAnotherConnectionIsSeen) {
  SQLITE_STORE_ONLY();
  compareAll("start");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((fx.dataDir() / "kestrova.db").c_str(), &db), SQLITE_OK);
  for (const char* sql : {"INSERT OR REPLACE INTO customer SELECT * FROM customer WHERE id=(SELECT MAX(id) FROM customer)",
                          "REPLACE INTO follow SELECT * FROM follow WHERE id=(SELECT MIN(id) FROM follow WHERE next_at<>'')"}) {
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    compareAll(sql);
  }
  // A plain insert of a taken id fails and leaves every marker in place.
  EXPECT_NE(sqlite3_exec(db, "INSERT INTO follow SELECT * FROM follow WHERE id=(SELECT MIN(id) FROM follow)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM sum_state"), int64_t(Summary::Count));
  compareAll("after a refused insert");
}

TEST_F(SummariesTest, ALostSummaryIsRebuiltAtTheNextStart) {
  SQLITE_STORE_ONLY();
  fx.exec("DROP TABLE sum_customer; DROP TRIGGER sum_d_follow_ai");
  fx.restart();
  for (const char* name : {"sum_customer", "sum_d_follow_ai", "sum_c_follow_ai"}) {
    EXPECT_EQ(fx.count(std::string("SELECT COUNT(*) FROM sqlite_master WHERE name='") + name + "'"), 1) << name;
  }
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM sqlite_master WHERE name='idx_follow_next'"), 0);
  EXPECT_EQ(fx.count("SELECT MAX(version) FROM schema_version"), Store::kSchemaLevel);
  compareAll("after restart");
}

// A server's summaries dropped behind the program's back, or left by an older build, are built
// again from the rows at the next start.
TEST_F(SummariesTest, AServerBuildsLostOrOlderSummariesAgainAtTheNextStart) {
  if (!serverStore()) GTEST_SKIP() << "server store only";
  for (const char* lost : {"DROP TABLE sum_follow_way CASCADE", "DROP TRIGGER sum_s_follow_aid ON follow",
                           "UPDATE sum_server_state SET version=0 WHERE name='customers'",
                           "DROP TRIGGER sum_s_doc_drive_aid ON test_drive", "DROP TABLE sum_month CASCADE",
                           // Rows emptied without a row trigger: every sum is filled again at once.
                           "TRUNCATE loss",
                           "DROP INDEX idx_follow_grams", "DROP TABLE sum_pinyin", "UPDATE sum_server_keywords SET version=0"}) {
    fx.exec(lost);
    fx.restart();
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM sum_server_state WHERE version>0"), 7) << lost;
    compareAll(std::string("rebuilt after: ") + lost);
    for (int i = 0; i < 3 && !HasFailure(); ++i) compareAll(std::string("rebuilt, then ") + step());
  }
}

}  // namespace
}  // namespace kestrova::test
