// Every screen's call at "showroom" and "group" size, for the administrator and the busiest
// consultant: through the service's bound methods (what the headless host and the window run),
// through the same service with the summaries switched off, and the literal statements of the
// behaviour run bare on the same file, in the same run. Then the cost of each write with and
// without the summaries' triggers. Medians of 7 in ms. Run on demand:
//   build/bench/screens_bench [--writes [--autocheckpoint]] [--only=TEXT] [showroom|group]...
//   (--writes: only the write costs; --only: only the calls whose name holds TEXT)
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/app.h"
#include "service/bindings.h"
#include "store/checkpoint.h"
#include "store/sqlite.h"
#include "store/summaries.h"
#include "support/appenv.h"
#include "timeutil.h"

using namespace kestrova;
using namespace kestrova::bench;
namespace fs = std::filesystem;
using Clock_ = std::chrono::steady_clock;

namespace {

double ms(Clock_::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs f n + 1 times and answers the middle of the n timed runs; with the default 7 that is the
// fourth smallest, so one run disturbed by the machine does not move the result. With an even n it
// is the upper of the two middle values. n must be at least 1.
double median(std::function<void()> f, int n = 7) {
  std::vector<double> t;
  f();  // warm the page cache and the statement paths once
  for (int i = 0; i < n; ++i) {
    auto a = Clock_::now();
    f();
    t.push_back(ms(Clock_::now() - a));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The median of what f answers (the milliseconds of its own timed part), after one warm run.
double medianOf(const std::function<double()>& f, int n = 7) {
  // Here f does its own timing, so it can prepare state before each run without that work entering
  // the figure. The sign-in checks below need this.
  std::vector<double> t;
  f();
  for (int i = 0; i < n; ++i) t.push_back(f());
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Steps every row of one statement.
void bare(sqlite3* db, const std::string& sql, const std::vector<SqlValue>& args = {}) {
  // The rows are stepped but no column is read, so the literal figures hold SQLite's work and none
  // of the conversion to objects or JSON that the service figures include. The writes go through
  // here as well, as an INSERT or UPDATE is carried out by its first step. Values are bound in
  // order and must match the question marks in the text.
  Stmt st(db, sql);
  st.bindAll(args);
  while (st.step()) {
  }
}

// For scope 5 this gives " AND c.owner_id=5", and for 0 nothing. The text therefore has to follow
// a WHERE clause, and the query must use the alias c unless another column is named. The number is
// written into the text rather than bound, so the order of the bound values stays the same for
// both roles.
std::string owner(int64_t scope, const char* col = "c.owner_id") {
  return scope > 0 ? fmt::format(" AND {}={}", col, scope) : std::string();
}

// The behaviour's own statements, as written, for each call.
struct Literal {
  // Borrowed: screens opens this handle before building the struct and closes it after the last
  // call.
  sqlite3* db;
  std::string today, month;
  // The enabled accounts, in the order ListUsers gave them; report runs its four per-person
  // statements for each one.
  std::vector<int64_t> enabled;

  // The next date from the most recent follow-up that has one, or an empty string. It refers to
  // c.id, so it only works inside a query that names customer as c. The dashboard's due rule picks
  // by greatest id instead, so the two can differ for a follow-up entered late with an earlier
  // time.
  const char* next = "COALESCE((SELECT f.next_at FROM follow f WHERE f.customer_id=c.id AND f.next_at<>'' "
                     "ORDER BY f.follow_at DESC LIMIT 1),'')";

  // Runs the list's three statements: the total, one page of 20 and the number of due customers.
  // The extra filter must start with AND, and kw holds the values for its question marks in order.
  // Page 500 becomes OFFSET 9980, and SQLite still has to walk past those rows.
  void customers(int64_t scope, const std::string& extra, const std::vector<SqlValue>& kw, int page) {
    std::string where = " WHERE 1=1" + extra + " AND c.status<>'战败'" + owner(scope);
    bare(db, "SELECT COUNT(*) FROM customer c" + where, kw);
    bare(db,
         std::string("SELECT c.id, c.code, c.name, c.phone, c.gender, c.model, c.color, c.budget, c.source, c.status, "
                     "c.owner_id, COALESCE(u.name,''), c.remark, c.created_at, c.updated_at, c.last_follow_at, ") +
             next + " FROM customer c LEFT JOIN sys_user u ON u.id=c.owner_id" + where +
             fmt::format(" ORDER BY c.updated_at DESC, c.id DESC LIMIT 20 OFFSET {}", (page - 1) * 20),
         kw);
    // The due count reuses the same WHERE and adds one question mark behind it, so today has to
    // come after the keyword values. The next subquery stands twice in that text but has no
    // placeholders of its own.
    auto args = kw;
    args.emplace_back(today);
    bare(db,
         "SELECT COUNT(*) FROM customer c" + where + " AND c.status NOT IN ('已成交','战败') AND " + next + "<>'' AND " +
             next + "<=?",
         args);
  }
  // The scope goes by the customer's owner, not by the account that wrote the follow-up. A
  // consultant therefore sees colleagues' follow-ups on customers now their own.
  void follows(int64_t scope, int page = 1) {
    std::string from = " FROM follow f JOIN customer c ON c.id=f.customer_id LEFT JOIN sys_user u ON u.id=c.owner_id";
    std::string where = " WHERE 1=1" + owner(scope);
    bare(db, "SELECT COUNT(*)" + from + where);
    bare(db,
         "SELECT f.id, f.customer_id, c.code, c.name, c.phone, f.follow_at, f.way, f.content, f.feedback, f.next_at, "
         "f.quoted, f.user_id, f.user_name, c.status, COALESCE(u.name,''), c.owner_id" +
             from + where + fmt::format(" ORDER BY f.follow_at DESC, f.id DESC LIMIT 20 OFFSET {}", (page - 1) * 20));
    // Counts follow-ups, not customers: two entries of one customer with next dates up to today
    // count as two. Customers already won or lost are left out.
    bare(db,
         "SELECT COUNT(*) FROM follow f JOIN customer c ON c.id=f.customer_id" + where +
             " AND f.next_at<>'' AND f.next_at<=? AND c.status NOT IN ('已成交','战败')",
         {today});
  }
  void drives(int64_t scope, int page = 1) {
    // The fragment already ends inside a WHERE clause, so the statements below can add their
    // conditions with AND, whether or not a scope was added.
    std::string from = " FROM test_drive d JOIN customer c ON c.id=d.customer_id WHERE 1=1" + owner(scope);
    bare(db, "SELECT COUNT(*)" + from);
    bare(db, "SELECT d.id, d.code, d.customer_id, c.code, c.name, d.model, d.drive_at, d.seller_id, d.seller_name, "
             "d.checked, d.route, d.feedback, d.quoted, d.created_at" +
                 from + fmt::format(" ORDER BY d.drive_at DESC, d.id DESC LIMIT 20 OFFSET {}", (page - 1) * 20));
    bare(db, "SELECT COUNT(*), COALESCE(SUM(CASE WHEN d.checked='已核验' THEN 1 ELSE 0 END),0)" + from +
                 " AND substr(d.drive_at,1,7)=?",
         {month});
    std::string o = " FROM sale_order o JOIN customer c ON c.id=o.customer_id WHERE o.status='正常'" + owner(scope);
    // The two figures count different things. A customer with two valid orders and one test drive
    // adds 2 to the number of orders here, but 1 to the distinct customers below.
    bare(db, "SELECT COUNT(*)" + o);
    bare(db, "SELECT COUNT(DISTINCT o.customer_id)" + o +
                 " AND EXISTS(SELECT 1 FROM test_drive t WHERE t.customer_id=o.customer_id)");
  }
  void orders(int64_t scope, int page = 1) {
    std::string from = " FROM sale_order o JOIN customer c ON c.id=o.customer_id WHERE 1=1" + owner(scope);
    // The count takes in void orders while the sum skips them, so the amount is not the sum over
    // all the rows counted.
    bare(db, "SELECT COUNT(*), COALESCE(SUM(CASE WHEN o.status='正常' THEN o.price_cents ELSE 0 END),0)" + from);
    bare(db, "SELECT o.id, o.code, o.customer_id, c.code, c.name, o.model, o.vin, o.price_cents, o.deposit_cents, "
             "o.balance_cents, o.deal_date, o.seller_id, o.seller_name, o.delivery_date, o.delivery_place, o.status, "
             "o.void_reason, o.created_at" +
                 from + fmt::format(" ORDER BY o.deal_date DESC, o.id DESC LIMIT 20 OFFSET {}", (page - 1) * 20));
  }
  void losses(int64_t scope, int page = 1) {
    std::string from = " FROM loss l JOIN customer c ON c.id=l.customer_id LEFT JOIN sys_user u ON u.id=c.owner_id "
                       "WHERE 1=1 AND l.restored=0" +
                       owner(scope);
    bare(db, "SELECT COUNT(*)" + from);
    bare(db, "SELECT l.id, l.customer_id, c.code, c.name, c.phone, c.model, l.reason, l.remark, l.loss_date, "
             "l.user_name, COALESCE(u.name,''), l.created_at" +
                 from + fmt::format(" ORDER BY l.loss_date DESC, l.id DESC LIMIT 20 OFFSET {}", (page - 1) * 20));
    // Grouping uses the same FROM and WHERE as the list, so the counts by reason add up to the
    // total counted first.
    bare(db, "SELECT l.reason, COUNT(*)" + from + " GROUP BY l.reason ORDER BY COUNT(*) DESC");
  }
  void dashboard(int64_t scope) {
    bare(db, "SELECT COUNT(*) FROM customer c WHERE substr(c.created_at,1,10)=?" + owner(scope), {today});
    // The due rule: per customer, the greatest-id follow-up that has a next date.
    std::string due = " FROM customer c LEFT JOIN sys_user u ON u.id=c.owner_id WHERE c.status NOT IN "
                      "('已成交','战败')" + owner(scope) +
                      " AND (SELECT f.next_at FROM follow f WHERE f.customer_id=c.id AND f.next_at<>'' ORDER BY f.id "
                      "DESC LIMIT 1)<=?";
    // A customer without any next date gives NULL from the subquery, and NULL<=? is not true, so
    // such customers drop out without a condition of their own.
    bare(db, "SELECT COUNT(*)" + due, {today});
    // The due fragment holds the only question mark, so today is bound once although the follow-up
    // subquery stands in the text twice, as the column n and in the filter.
    bare(db,
         "SELECT c.id, c.code, c.name, c.phone, c.model, c.status, COALESCE(u.name,''), (SELECT f.next_at FROM "
         "follow f WHERE f.customer_id=c.id AND f.next_at<>'' ORDER BY f.id DESC LIMIT 1) AS n" +
             due + " ORDER BY n LIMIT 50",
         {today});
    // Orders carry a date without a time, so " 00:00" is added to let them sort as text among the
    // other stamps; an order then comes below the same day's timed drives and follow-ups. LIMIT
    // applies to the joined result, so the rows of all three branches are candidates for the six
    // shown.
    bare(db, "SELECT * FROM (SELECT f.follow_at AS t, '跟进', c.name || ' · ' || f.way || '：' || f.content, c.id FROM "
             "follow f JOIN customer c ON c.id=f.customer_id WHERE 1=1" + owner(scope) +
                 " UNION ALL SELECT d.drive_at, '试驾', c.name || ' · ' || d.model, c.id FROM test_drive d JOIN customer "
                 "c ON c.id=d.customer_id WHERE 1=1" + owner(scope) +
                 " UNION ALL SELECT o.deal_date || ' 00:00', '成交', c.name || ' · ' || o.model, c.id FROM sale_order o "
                 "JOIN customer c ON c.id=o.customer_id WHERE o.status='正常'" + owner(scope) +
                 ") ORDER BY t DESC LIMIT 6");
    bare(db, "SELECT COUNT(*), COALESCE(SUM(o.price_cents),0) FROM sale_order o JOIN customer c ON c.id=o.customer_id "
             "WHERE o.status='正常' AND substr(o.deal_date,1,7)=?" + owner(scope),
         {month});
  }
  // With viewer 0 four statements run for each enabled account, so the cost grows with the staff;
  // a consultant gets one round for themselves. The four totals follow in both cases. Both ends of
  // the span are included.
  void report(int64_t viewer, const std::string& from, const std::string& to) {
    for (int64_t id : enabled) {
      if (viewer > 0 && id != viewer) continue;
      bare(db, "SELECT COUNT(*) FROM customer WHERE substr(created_at,1,10)>=? AND substr(created_at,1,10)<=? AND owner_id=?",
           {from, to, id});
      // Each person's drives are counted by seller_id, but the total further down is scoped by the
      // customer's owner. For one consultant the two can differ when a colleague drove with their
      // customer.
      bare(db, "SELECT COUNT(*) FROM test_drive WHERE substr(drive_at,1,10)>=? AND substr(drive_at,1,10)<=? AND seller_id=?",
           {from, to, id});
      bare(db, "SELECT COUNT(*), COALESCE(SUM(price_cents),0) FROM sale_order WHERE status='正常' AND deal_date>=? AND "
               "deal_date<=? AND seller_id=?",
           {from, to, id});
      bare(db, "SELECT COUNT(*) FROM loss l JOIN customer c ON c.id=l.customer_id WHERE l.restored=0 AND l.loss_date>=? "
               "AND l.loss_date<=? AND c.owner_id=?",
           {from, to, id});
    }
    // The totals are separate queries, not sums of the rows above. For the administrator they also
    // take in rows of accounts that are not enabled, so they can exceed the per-person figures.
    bare(db, "SELECT COUNT(*) FROM customer c WHERE substr(created_at,1,10)>=? AND substr(created_at,1,10)<=?" +
                 owner(viewer), {from, to});
    bare(db, "SELECT COUNT(*) FROM test_drive d JOIN customer c ON c.id=d.customer_id WHERE substr(d.drive_at,1,10)>=? "
             "AND substr(d.drive_at,1,10)<=?" + owner(viewer), {from, to});
    // This query has no customer table, so the scope must name seller_id; the default c.owner_id
    // would not resolve.
    bare(db, "SELECT COUNT(*), COALESCE(SUM(price_cents),0) FROM sale_order WHERE status='正常' AND deal_date>=? AND "
             "deal_date<=?" + owner(viewer, "seller_id"), {from, to});
    bare(db, "SELECT COUNT(*) FROM loss l JOIN customer c ON c.id=l.customer_id WHERE l.restored=0 AND l.loss_date>=? "
             "AND l.loss_date<=?" + owner(viewer), {from, to});
  }
  void logs(int page = 1) {
    bare(db, "SELECT COUNT(*) FROM op_log WHERE 1=1");
    bare(db, "SELECT id, op_at, user_id, user_name, role, action, target, result FROM op_log WHERE 1=1 ORDER BY op_at " +
             fmt::format("DESC, id DESC LIMIT 20 OFFSET {}", (page - 1) * 20));
  }
  void actions() { bare(db, "SELECT DISTINCT action FROM op_log ORDER BY action"); }
  // Six statements without paging, so the cost follows the number of rows the customer has. The id
  // is a number put straight into the text, which leaves nothing to bind.
  void detail(int64_t id) {
    std::string c = std::to_string(id);
    bare(db, std::string("SELECT c.*, COALESCE(u.name,''), ") + next +
                 " FROM customer c LEFT JOIN sys_user u ON u.id=c.owner_id WHERE c.id=" + c);
    bare(db, "SELECT f.* FROM follow f JOIN customer c ON c.id=f.customer_id WHERE f.customer_id=" + c +
                 " ORDER BY f.follow_at DESC, f.id DESC");
    bare(db, "SELECT d.* FROM test_drive d JOIN customer c ON c.id=d.customer_id WHERE d.customer_id=" + c +
                 " ORDER BY d.drive_at DESC");
    bare(db, "SELECT o.* FROM sale_order o JOIN customer c ON c.id=o.customer_id WHERE o.customer_id=" + c +
                 " ORDER BY o.deal_date DESC");
    bare(db, "SELECT l.* FROM loss l JOIN customer c ON c.id=l.customer_id WHERE l.customer_id=" + c +
                 " AND l.restored=0 ORDER BY l.loss_date DESC");
    bare(db, "SELECT * FROM attachment WHERE customer_id=" + c + " ORDER BY id DESC");
  }
};

struct Row {
  std::string call, role;
  // Medians in milliseconds. A negative literal means that the call has no literal statements, and
  // print shows a dash for it.
  double service = 0, plain = 0, literal = 0;
  // Whether the service answered the same text with and without summaries. The literal SQL takes
  // no part in this, as its rows are not compared.
  bool equal = false;
};

void print(const std::string& size, const std::vector<Row>& rows) {
  fmt::print("\n{} size, ms (median of 7)\n", size);
  fmt::print("{:<34} {:<7} {:>9} {:>11} {:>11} {:>15} {:>6}\n", "call", "role", "service", "no summary", "literal SQL",
             "within 16 ms", "same");
  // The 16 ms test looks at the service column alone; a slow reference column does not turn the
  // mark to NO.
  for (const auto& r : rows) {
    std::string literal = r.literal < 0 ? "-" : fmt::format("{:.2f}", r.literal);
    fmt::print("{:<34} {:<7} {:>9.2f} {:>11.2f} {:>11} {:>15} {:>6}\n", r.call, r.role, r.service, r.plain, literal,
               r.service < 16 ? "yes" : "NO", r.equal ? "yes" : "NO");
  }
  // Flushed so that one size's table is visible before the next, possibly long, run starts.
  std::fflush(stdout);
}

// --only=TEXT: only the calls whose name holds TEXT.
std::string only;
// Set by main before the measuring starts; writes then creates no checkpoint threads and leaves
// the work to SQLite.
bool autoCheckpoint = false;

void screens(DataSize size) {
  auto t0 = Clock_::now();
  GeneratedData data = prepareData(size);
  auto t1 = Clock_::now();
  auto app = startApp();
  auto t2 = Clock_::now();
  // The measurements need finished summaries; otherwise the service figures could be taken while
  // they are still being built. The moment after startApp is kept apart, so the output shows both
  // the wait for a usable program and the wait for the summaries.
  app->store()->WaitSummaries();
  auto t3 = Clock_::now();
  fmt::print("\n{}: data ready in {:.0f} ms; start to first answer {:.1f} ms; summaries ready {:.0f} ms after start\n",
             sizeName(size), ms(t1 - t0), ms(t2 - t1), ms(t3 - t1));
  // The first instance must be gone before the second starts. Assigning directly would build the
  // new one while the old still had the database open, and the later start would not be a real
  // restart.
  app.reset();
  auto t4 = Clock_::now();
  app = startApp();
  fmt::print("{}: a later start to first answer {:.1f} ms\n", sizeName(size), ms(Clock_::now() - t4));

  sqlite3* raw = nullptr;
  // A second handle on the file the service is using, opened read-only so that the literal
  // statements cannot change the data the other columns are measured on.
  sqlite3_open_v2(data.dbPath.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // Today and the month come from the store, so the literal statements filter on the same date as
  // the service. The month is the first seven characters of the time, such as 2026-03.
  Literal lit{raw, app->store()->Today(), app->store()->Now().substr(0, 7), {}};
  auto users = app->store()->ListUsers();
  for (const auto& u : *users)
    if (u.status == "enabled") lit.enabled.push_back(u.id);
  std::string today = lit.today, year = today.substr(0, 4);
  int mon = std::stoi(today.substr(5, 2));
  // The first month of the quarter by integer division: for August (8 - 1) / 3 * 3 + 1 = 7, for
  // December 10.
  int q0 = (mon - 1) / 3 * 3 + 1;
  // Month and quarter end today, while yearTo is 31 December, so the year report also covers days
  // still to come.
  std::string monthFrom = today.substr(0, 8) + "01", monthTo = today;
  std::string quarterFrom = fmt::format("{}-{:02d}-01", year, q0), yearFrom = year + "-01-01", yearTo = year + "-12-31";
  // Wide spans, whatever the day of the year: the last twelve months to today, and from the middle
  // of a month thirteen months back to the middle of last month (across a year's end).
  auto todayAt = *parseLocal(today);
  // One day is added after going back twelve months, so that the same calendar day is not in the
  // span twice: for 2026-03-07 it starts on 2025-03-08.
  std::string wideFrom = todayText(addMonths(todayAt, -12) + std::chrono::hours(24)), wideTo = today;
  // The first eight characters keep the year and month, and the day is then fixed. For 2026-03-07
  // the span is 2025-02-15 to 2026-02-14, so neither end falls on a month's edge.
  std::string midFrom = todayText(addMonths(todayAt, -13)).substr(0, 8) + "15";
  std::string midTo = todayText(addMonths(todayAt, -1)).substr(0, 8) + "14";

  std::vector<Row> rows;
  for (bool adminRole : {true, false}) {
    User who = accountOf(*app, adminRole ? data.adminId : data.sellerIds.at(0));
    app->setSession(who);
    // The literal statements take the scope as a number, while the service takes it from the
    // session set just above. Both must stand for the same account, or the columns would measure
    // different row sets.
    int64_t scope = adminRole ? 0 : who.id;
    // A customer the role may open.
    auto cust = app->store()->ListCustomers(CustomerQuery{}, scope);
    // Customer 1 stands in when the list fails or is empty, so the detail call still has an id to
    // ask for.
    int64_t detailId = cust && !cust->list.empty() ? cust->list[0].id : 1;
    const char* role = adminRole ? "admin" : "seller";
    // One line of the table: the name is what is printed and what --only is matched against,
    // method and args go to invoke, and a null literal means there are no statements to compare
    // with.
    struct Call {
      std::string name, method;
      Json args;
      std::function<void()> literal;
    };
    // Many of these lambdas capture by reference, among them scope and detailId, which belong to
    // this round of the role loop. The list must therefore be used up within the same round, as
    // the loop further down does.
    std::vector<Call> calls = {
        {"ListCustomers first page", "ListCustomers", Json::array({Json::object()}),
         [&] { lit.customers(scope, "", {}, 1); }},
        {"ListCustomers keyword 138", "ListCustomers", Json::array({Json{{"keyword", "138"}}}),
         [&] {
           lit.customers(scope, " AND (c.name LIKE ? OR c.phone LIKE ? OR c.code LIKE ?)",
                         {SqlValue("%138%"), SqlValue("%138%"), SqlValue("%138%")}, 1);
         }},
        {"ListCustomers page 500", "ListCustomers", Json::array({Json{{"page", 500}}}),
         [&] { lit.customers(scope, "", {}, 500); }},
        {"ListFollows", "ListFollows", Json::array({Json::object()}), [&] { lit.follows(scope); }},
        {"ListDrives", "ListDrives", Json::array({Json::object()}), [&] { lit.drives(scope); }},
        {"ListOrders", "ListOrders", Json::array({Json::object()}), [&] { lit.orders(scope); }},
        {"ListLosses", "ListLosses", Json::array({Json::object()}), [&] { lit.losses(scope); }},
        {"GetCustomerDetail", "GetCustomerDetail", Json::array({detailId}), [&] { lit.detail(detailId); }},
        {"Dashboard", "Dashboard", Json::array(), [&] { lit.dashboard(scope); }},
        // The frame's periodic check: every due customer of the scope, every half minute.
        {"DueReminder", "DueReminder", Json::array(), nullptr},
        {"Report month", "Report", Json::array({monthFrom, monthTo, 0}),
         [&] { lit.report(scope, monthFrom, monthTo); }},
        {"Report quarter", "Report", Json::array({quarterFrom, monthTo, 0}),
         [&] { lit.report(scope, quarterFrom, monthTo); }},
        {"Report year", "Report", Json::array({yearFrom, yearTo, 0}), [&] { lit.report(scope, yearFrom, yearTo); }},
    };
    // Deep pages: page 500, or the last page where a list is shorter.
    auto deep = [&](const std::string& method) {
      // Asks the service for the first page under the current session, so the depth fits what this
      // role can see. With 37 pages the answer is 37, with 800 it is 500, and without a totalPage
      // it is 1.
      Json first = Json::parse(invoke(*app, method, Json::array({Json::object()})).text);
      return std::min(500, first.value("totalPage", 1));
    };
    for (auto [method, page] : {std::pair<const char*, int>{"ListFollows", deep("ListFollows")},
                                {"ListDrives", deep("ListDrives")},
                                {"ListOrders", deep("ListOrders")},
                                {"ListLosses", deep("ListLosses")}}) {
      // Copied out of the loop's pair because the lambda runs long after this loop has ended.
      std::string m = method;
      int pg = page;
      calls.push_back({fmt::format("{} page {}", m, pg), m, Json::array({Json{{"page", pg}}}), [&lit, scope, m, pg] {
                         if (m == "ListFollows") lit.follows(scope, pg);
                         if (m == "ListDrives") lit.drives(scope, pg);
                         if (m == "ListOrders") lit.orders(scope, pg);
                         if (m == "ListLosses") lit.losses(scope, pg);
                       }});
    }
    // Filtered pages, beyond the calls above: most filters take the plain statements.
    auto filtered = [&](const char* name, const char* method, Json query, std::function<void()> literal = nullptr) {
      // Without a literal the row shows only the two service columns, which is enough to compare
      // the answers with and without summaries.
      calls.push_back({name, method, Json::array({std::move(query)}), std::move(literal)});
    };
    filtered("ListCustomers model", "ListCustomers", Json{{"model", "海鸥"}},
             [&] { lit.customers(scope, " AND c.model=?", {SqlValue("海鸥")}, 1); });
    filtered("ListCustomers source", "ListCustomers", Json{{"source", "到店"}},
             [&] { lit.customers(scope, " AND c.source=?", {SqlValue("到店")}, 1); });
    filtered("ListCustomers status", "ListCustomers", Json{{"status", "跟进中"}});
    filtered("ListCustomers this month", "ListCustomers", Json{{"from", monthFrom}, {"to", monthTo}});
    filtered("ListCustomers this year", "ListCustomers", Json{{"from", yearFrom}, {"to", monthTo}});
    filtered("ListCustomers last 12 months", "ListCustomers", Json{{"from", wideFrom}, {"to", wideTo}});
    filtered("ListCustomers mid-month a year", "ListCustomers", Json{{"from", midFrom}, {"to", midTo}});
    filtered("ListCustomers model+12 months", "ListCustomers", Json{{"model", "海鸥"}, {"from", wideFrom}, {"to", wideTo}});
    filtered("ListCustomers keyword 王", "ListCustomers", Json{{"keyword", "王"}});
    filtered("ListCustomers keyword 王伟", "ListCustomers", Json{{"keyword", "王伟"}});
    filtered("ListCustomers phone 1380", "ListCustomers", Json{{"keyword", "1380"}});
    filtered("ListCustomers keyword 13", "ListCustomers", Json{{"keyword", "13"}});
    // The seller role is signed in as the first seller id, so for that role this filter names a
    // different account from the session's own.
    filtered("ListCustomers owner", "ListCustomers", Json{{"ownerId", data.sellerIds.at(1)}});
    filtered("ListCustomers model+status", "ListCustomers", Json{{"model", "海鸥"}, {"status", "跟进中"}});
    filtered("ListCustomers model+source+month", "ListCustomers",
             Json{{"model", "海鸥"}, {"source", "到店"}, {"from", monthFrom}, {"to", monthTo}});
    filtered("ListCustomers 王+model", "ListCustomers", Json{{"keyword", "王"}, {"model", "海鸥"}});
    filtered("ListFollows way", "ListFollows", Json{{"way", "电话"}});
    filtered("ListFollows this month", "ListFollows", Json{{"from", monthFrom}, {"to", monthTo}});
    filtered("ListFollows this year", "ListFollows", Json{{"from", yearFrom}, {"to", monthTo}});
    filtered("ListFollows last 12 months", "ListFollows", Json{{"from", wideFrom}, {"to", wideTo}});
    filtered("ListFollows mid-month a year", "ListFollows", Json{{"from", midFrom}, {"to", midTo}});
    filtered("ListFollows way+month", "ListFollows", Json{{"way", "微信"}, {"from", monthFrom}, {"to", monthTo}});
    filtered("ListFollows keyword 王", "ListFollows", Json{{"keyword", "王"}});
    filtered("ListFollows owner", "ListFollows", Json{{"ownerId", data.sellerIds.at(1)}});
    filtered("ListDrives model", "ListDrives", Json{{"model", "海鸥"}});
    filtered("ListDrives this month", "ListDrives", Json{{"from", monthFrom}, {"to", monthTo}});
    filtered("ListDrives last 12 months", "ListDrives", Json{{"from", wideFrom}, {"to", wideTo}});
    filtered("ListOrders model", "ListOrders", Json{{"model", "海鸥"}});
    filtered("ListOrders last 12 months", "ListOrders", Json{{"from", wideFrom}, {"to", wideTo}});
    filtered("ListOrders this year", "ListOrders", Json{{"from", yearFrom}, {"to", yearTo}});
    filtered("ListLosses reason", "ListLosses", Json{{"reason", "价格偏高"}});
    filtered("ListLosses this year", "ListLosses", Json{{"from", yearFrom}, {"to", yearTo}});
    filtered("ListLosses mid-month a year", "ListLosses", Json{{"from", midFrom}, {"to", midTo}});
    calls.push_back({"Report last 12 months", "Report", Json::array({wideFrom, wideTo, 0}), nullptr});
    calls.push_back({"Report mid-month a year", "Report", Json::array({midFrom, midTo, 0}), nullptr});
    // Searches as people type (pinyin, phones with blanks or full-width digits, a surname), in
    // the list, the header's box and the forms' chooser, beside the literal LIKE of the keyword.
    for (const char* kw : {"wlx", "wang", "5678", "138 1234", "１３８", "张", "zhang"}) {
      std::string k = kw;
      // The same pattern three times, one for each of the name, phone and code placeholders. LIKE
      // looks for the typed characters as they are, so for pinyin or full-width digits the literal
      // column shows the cost of a plain scan and not the same hits.
      std::vector<SqlValue> like(3, SqlValue("%" + k + "%"));
      auto literalList = [&lit, scope, like] {
        lit.customers(scope, " AND (c.name LIKE ? OR c.phone LIKE ? OR c.code LIKE ?)", like, 1);
      };
      // Stands for both the header's search and the forms' chooser: at most 50 rows and no total,
      // unlike the list, which also counts. It captures by value because like ends with this turn
      // of the loop.
      auto literalSearch = [&lit, scope, like] {
        bare(lit.db,
             "SELECT c.* FROM customer c WHERE (c.name LIKE ? OR c.phone LIKE ? OR c.code LIKE ?)" + owner(scope) +
                 " ORDER BY c.updated_at DESC, c.id DESC LIMIT 50",
             like);
      };
      calls.push_back({"ListCustomers search " + k, "ListCustomers", Json::array({Json{{"keyword", k}}}), literalList});
      calls.push_back({"SearchCustomers " + k, "SearchCustomers", Json::array({k}), literalSearch});
      calls.push_back({"SearchCustomerOptions " + k, "SearchCustomerOptions", Json::array({k}), literalSearch});
    }
    filtered("ListFollows search wlx", "ListFollows", Json{{"keyword", "wlx"}});
    filtered("ListDrives search wang", "ListDrives", Json{{"keyword", "wang"}});
    filtered("ListOrders search 138 1234", "ListOrders", Json{{"keyword", "138 1234"}});
    filtered("ListLosses search zhang", "ListLosses", Json{{"keyword", "zhang"}});
    // The lists' own texts: a word of the follow-ups' contents, a drive code's and a VIN's part.
    filtered("ListFollows keyword 报价", "ListFollows", Json{{"keyword", "报价"}});
    filtered("ListDrives keyword SJ-2025-00", "ListDrives", Json{{"keyword", "SJ-2025-00"}});
    filtered("ListOrders keyword 0001234", "ListOrders", Json{{"keyword", "0001234"}});
    calls.push_back({"Report 1 Jan to today", "Report", Json::array({yearFrom, monthTo, 0}), nullptr});
    // From the 10th two months back to the 5th of this month, so in August it is 06-10 to 08-05.
    // The lower bound of 1 keeps the month number valid early in the year.
    calls.push_back({"Report mid-month to mid-month", "Report",
                     Json::array({fmt::format("{}-{:02d}-10", year, std::max(1, mon - 2)), today.substr(0, 8) + "05", 0}),
                     nullptr});
    calls.push_back(
        {"Report one seller, year", "Report", Json::array({yearFrom, yearTo, data.sellerIds.at(0)}), nullptr});
    if (adminRole) {
      // The log calls are added for the administrator alone, and the depth is asked for only here,
      // while that session is active.
      int logPage = deep("ListLogs");
      calls.push_back({"ListLogs", "ListLogs", Json::array({Json::object()}), [&] { lit.logs(); }});
      calls.push_back({fmt::format("ListLogs page {}", logPage), "ListLogs", Json::array({Json{{"page", logPage}}}),
                       [&lit, logPage] { lit.logs(logPage); }});
      calls.push_back({"LogActions", "LogActions", Json::array(), [&] { lit.actions(); }});
    }
    // On the server store there are no summaries to turn off and no file for the literal SQL.
    bool server = app->store()->engine() != Engine::Sqlite;
    for (auto& c : calls) {
      // Skipped calls are still built, deep-page lookups included; the filter saves only their
      // measuring.
      if (!only.empty() && c.name.find(only) == std::string::npos) continue;
      if (server) c.literal = nullptr;
      Row r{c.name, role};
      std::string fastText, plainText;
      // The lambda overwrites fastText on each run, so the last answer is left for the comparison.
      // The service column takes seven timed runs, the two reference columns three each.
      r.service = median([&] { fastText = invoke(*app, c.method, c.args).text; });
      app->store()->UseSummaries(false);
      r.plain = median([&] { plainText = invoke(*app, c.method, c.args).text; }, 3);
      // Switched on again before the next call; otherwise that call's service figure would be
      // taken without summaries.
      app->store()->UseSummaries(true);
      r.literal = c.literal ? median(c.literal, 3) : -1;
      // A comparison of the whole answer text, so a different order of rows or one differing field
      // already counts as not the same.
      r.equal = fastText == plainText;
      rows.push_back(r);
    }
    // The check that follows a sign-in (here: after another account's check), which cannot go on
    // from the last one's reading; the day's marks are in place.
    if (only.empty() || std::string("DueReminder sign-in").find(only) != std::string::npos) {
      // The account of the opposite role, used only to make the last check someone else's.
      User other = accountOf(*app, adminRole ? data.sellerIds.at(0) : data.adminId);
      std::string text;
      auto signInCheck = [&] {
        // The other account's check runs first and untimed, so the one measured cannot continue
        // from this account's previous reading. The session ends on who again, which the code
        // after it relies on.
        app->setSession(other);
        invoke(*app, "DueReminder", Json::array());
        app->setSession(who);
        auto a = Clock_::now();
        text = invoke(*app, "DueReminder", Json::array()).text;
        return ms(Clock_::now() - a);
      };
      Row r{"DueReminder sign-in", role};
      r.service = medianOf(signInCheck);
      // Kept now because the runs without summaries write into the same text variable.
      std::string fastText = text;
      app->store()->UseSummaries(false);
      r.plain = medianOf(signInCheck, 3);
      app->store()->UseSummaries(true);
      r.literal = -1;
      r.equal = fastText == text;
      rows.push_back(r);

      // The day's first sign-in: nobody marked yet, every due customer reminded and marked (the
      // check marks them again, so the data end as they were).
      auto firstOfDay = [&] {
        (void)app->store()->run([&](Connection* db) {
          // Removes only this account's marks, before each run and outside the timed part. Without
          // it the second run would find the customers already marked and measure the shorter
          // path. It goes through the store, as the raw handle cannot write.
          Stmt(db, "DELETE FROM reminded WHERE user_id=?").bindValues(who.id).exec();
        });
        return signInCheck();
      };
      Row f{"DueReminder first of day", role};
      // Five timed runs with summaries and three without, besides a warm run each.
      f.service = medianOf(firstOfDay, 5);
      fastText = text;
      app->store()->UseSummaries(false);
      f.plain = medianOf(firstOfDay, 3);
      app->store()->UseSummaries(true);
      f.literal = -1;
      f.equal = fastText == text;
      rows.push_back(f);
    }
  }
  print(sizeName(size), rows);
  sqlite3_close(raw);
}

// The store's write transactions as statements, on a copy with the summaries and on a copy
// without them (the file as an older build left it).
constexpr int kWriteRuns = 41;
// Makes two copies of one database, strips the summaries from one, then runs the same writes on
// both in turn. The data folder's own file is only copied, so the deletions and inserts do not
// reach later benchmarks.
void writes(DataSize size) {
  GeneratedData data = prepareData(size);
  // The process id in the name keeps two runs at the same time out of each other's copies.
  fs::path dir = fs::temp_directory_path() / fmt::format("kestrova-writes-{}", ::getpid());
  fs::create_directories(dir);
  fs::path with = dir / "with.db", without = dir / "without.db";
  {
    // Starting the service once makes sure that the summaries are in the file before it is copied.
    // The block ends the service first, as copying an open database can miss commits that are
    // still in its log.
    auto app = startApp();
    app->store()->WaitSummaries();
  }
  fs::copy_file(data.dbPath, with, fs::copy_options::overwrite_existing);
  fs::copy_file(data.dbPath, without, fs::copy_options::overwrite_existing);
  sqlite3* bareDb = nullptr;
  sqlite3_open(without.c_str(), &bareDb);
  {
    // The names are collected before anything is dropped, because SQLite will not drop a table
    // while a statement is still reading. Dropping a table also removes the triggers on it, hence
    // IF EXISTS for names that are already gone.
    std::vector<std::string> drops;
    Stmt st(bareDb, "SELECT type, name FROM sqlite_master WHERE name LIKE 'sum%' AND type IN ('trigger','table')");
    while (st.step()) drops.push_back(fmt::format("DROP {} IF EXISTS {}", st.getText(0), st.getText(1)));
    for (const auto& d : drops) execScript(bareDb, d.c_str());
    // The indexes an older build kept in place of the ones that came with the summaries.
    execScript(bareDb, R"SQL(
DROP INDEX IF EXISTS idx_customer_recent;
DROP INDEX IF EXISTS idx_customer_owner_recent;
DROP INDEX IF EXISTS idx_follow_next_set;
DROP INDEX IF EXISTS idx_drive_seller;
DROP INDEX IF EXISTS idx_order_seller;
DROP INDEX IF EXISTS idx_loss_open_date;
DROP INDEX IF EXISTS idx_customer_owner_created;
CREATE INDEX idx_customer_updated ON customer(updated_at, id);
CREATE INDEX idx_customer_owner_updated ON customer(owner_id, updated_at, id);
CREATE INDEX idx_follow_next ON follow(customer_id, follow_at, id, next_at);
)SQL");
  }
  // Closed here and opened again below, so that both copies are measured on connections set up in
  // the same way.
  sqlite3_close(bareDb);

  // Each write as the store runs it: fixed texts with bound values, kept prepared per connection.
  using Step = std::pair<std::string, std::vector<SqlValue>>;
  struct Op {
    const char* name;
    // Builds the statements of one run from the customer and the run number. The number goes into
    // values that must differ between runs, such as the order codes; the warm-up passes -1.
    std::function<std::vector<Step>(int64_t customer, int i)> steps;
    // A deletion of the customer with its rows, which the store announces to the summaries.
    bool leaving = false;
  };
  int64_t seller = data.sellerIds.at(1);
  // A fixed time, so that both copies and repeated runs write the same values.
  const std::string now = "2026-03-07 10:00:00";
  std::vector<Op> ops = {
      {"AddFollow",
       [&](int64_t c, int) {
         // The last step moves only customers still at 新线索 on to 跟进中; for the others its WHERE
         // matches nothing, but the statement still runs and is timed.
         return std::vector<Step>{
             {"INSERT INTO follow(customer_id, follow_at, way, content, feedback, next_at, quoted, user_id, "
              "user_name, created_at) VALUES(?,?,?,?,?,?,?,?,?,?)",
              {c, "2026-03-01 10:00", "电话", "跟进内容跟进内容", "", "2026-03-09", 0, seller, "x", now}},
             {"UPDATE customer SET last_follow_at=?, updated_at=? WHERE id=?", {"2026-03-01 10:00", now, c}},
             {"SELECT status FROM customer WHERE id=?", {c}},
             {"UPDATE customer SET status=? WHERE id=? AND status='新线索'", {"跟进中", c}}};
       }},
      {"SaveCustomer (owner, status)",
       [&](int64_t c, int) {
         // Changes owner and status in one UPDATE, so a customer can leave one owner's and one
         // status's figures for another's. The remark case below writes the same columns with
         // their old values.
         return std::vector<Step>{
             {"UPDATE customer SET status=?, owner_id=?, updated_at=? WHERE id=?", {"邀约到店", seller, now, c}}};
       }},
      {"SaveCustomer (remark)",
       [&](int64_t c, int i) {
         // The form's own statement: every column written, only the remark moved.
         return std::vector<Step>{
             {"UPDATE customer SET name=name, phone=phone, gender=gender, model=model, color=color, budget=budget, "
              "source=source, status=status, owner_id=owner_id, remark=?, updated_at=? WHERE id=?",
              {fmt::format("备注 {}", i), now, c}}};
       }},
      {"SaveDrive",
       [&](int64_t c, int i) {
         // The run number makes the code new each time: SJ-BENCH--1 for the warm-up, then
         // SJ-BENCH-0 to SJ-BENCH-40.
         return std::vector<Step>{
             {"INSERT INTO test_drive(code, customer_id, model, drive_at, seller_id, seller_name, checked, created_at, "
              "updated_at) VALUES(?,?,?,?,?,?,?,?,?)",
              {fmt::format("SJ-BENCH-{}", i), c, "海鸥", "2026-03-07 10:00", seller, "x", "未核验", now, now}},
             {"UPDATE customer SET status='试驾', updated_at=? WHERE id=?", {now, c}}};
       }},
      {"SaveOrder",
       [&](int64_t c, int i) {
         return std::vector<Step>{
             {"INSERT INTO sale_order(code, customer_id, model, price_cents, deal_date, seller_id, seller_name, "
              "created_at, updated_at) VALUES(?,?,?,?,?,?,?,?,?)",
              {fmt::format("DD-BENCH-{}", i), c, "海鸥", int64_t(9900000), "2026-03-07", seller, "x", now, now}},
             {"UPDATE customer SET status='已成交', updated_at=? WHERE id=?", {now, c}}};
       }},
      {"VoidOrder",
       [&](int64_t c, int) {
         // The customers are chosen by the length of the operation's name, and SaveOrder and
         // VoidOrder both have nine letters. This one therefore meets the customers that were just
         // given an order, so there is a valid order to void. Renaming either operation would
         // break that pairing.
         return std::vector<Step>{
             {"UPDATE sale_order SET status='作废', void_reason=? WHERE customer_id=? AND status='正常'", {"x", c}},
             {"UPDATE customer SET status='跟进中', updated_at=? WHERE id=?", {now, c}}};
       }},
      {"AddLoss",
       [&](int64_t c, int) {
         return std::vector<Step>{
             {"INSERT INTO loss(customer_id, reason, remark, loss_date, user_name, restored, created_at) "
              "VALUES(?,?,?,?,?,0,?)",
              {c, "价格偏高", "", "2026-03-07", "x", now}},
             {"UPDATE customer SET status='战败', updated_at=? WHERE id=?", {now, c}}};
       }},
      {"RestoreLoss",
       [&](int64_t c, int) {
         // A customer without an open loss changes no row in the first step, but the status update
         // is still made.
         return std::vector<Step>{{"UPDATE loss SET restored=1 WHERE customer_id=? AND restored=0", {c}},
                                  {"UPDATE customer SET status='跟进中', updated_at=? WHERE id=?", {now, c}}};
       }},
      {"DeleteCustomer",
       [&](int64_t c, int) {
         // The dependent tables come before the customer, because foreign keys are switched on for
         // these connections and rows still pointing at the customer could make its deletion fail.
         std::vector<Step> out;
         for (const char* t : {"attachment", "loss", "sale_order", "test_drive", "follow"})
           out.push_back({fmt::format("DELETE FROM {} WHERE customer_id=?", t), {c}});
         out.push_back({"DELETE FROM customer WHERE id=?", {c}});
         return out;
       },
       true},
      {"AddLog",
       [&](int64_t, int) {
         // Uses neither argument: it adds one log row and touches no customer.
         return std::vector<Step>{{"INSERT INTO op_log(op_at, user_id, user_name, role, action, target, result) "
                                   "VALUES(?,?,?,?,?,?,?)",
                                   {now, 1, "x", "sales", "新增跟进", "x", "成功"}}};
       }},
  };
  fmt::print("\n{} size, write transactions, ms (median and mean of {} after one warm-up each, committed, the two "
             "copies in turn, checkpoints on a thread of their own as the store runs them; pages: the median "
             "written to the log)\n",
             sizeName(size), kWriteRuns);
  fmt::print("{:<30} {:>16} {:>16} {:>9} {:>12} {:>12} {:>10} {:>13} {:>10}\n", "write", "without summary",
             "with summaries", "extra", "mean without", "mean with", "mean extra", "pages without", "pages with");
  // Both copies open at once and each write run on one right after the other, so that the load of
  // the machine drifts alike for both columns.
  std::array<sqlite3*, 2> dbs{};
  // Index 0 is the copy without summaries and index 1 the one with them; the checkpoint, time and
  // page arrays below follow the same order.
  for (int k = 0; k < 2; ++k) {
    sqlite3_open((k == 0 ? without : with).c_str(), &dbs[k]);
    // The store's connection settings that writes depend on.
    execScript(dbs[k], "PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY; PRAGMA cache_size = -65536");
    // Statements stay prepared between runs, so the timed runs do not pay for parsing the SQL.
    // forgetPrepared must release them before the connection is closed.
    keepPrepared(dbs[k]);
  }
  // The store's checkpoints: passive, on a connection and thread of their own (--autocheckpoint:
  // SQLite's own, inside the write that crosses the log's limit).
  std::array<std::unique_ptr<Checkpointer>, 2> checkpoints;
  // With --autocheckpoint the loop does not run and both pointers stay null, which the reset at
  // the end allows for.
  for (int k = 0; k < 2 && !autoCheckpoint; ++k)
    checkpoints[k] = std::make_unique<Checkpointer>(dbs[k], "file:" + (k == 0 ? without : with).string());
  for (const auto& op : ops) {
    std::array<std::vector<double>, 2> times;
    // Pages the commit wrote to the log: what the disk flush pays for.
    std::array<std::vector<int>, 2> pages;
    // Run -1 is carried out and committed like the rest but not recorded, leaving 41 samples. The
    // customer moves on by 9973 each run and wraps at the number of customers: for a nine-letter
    // name the warm-up takes 1 + 63 = 64 and run 0 takes 10037, if there are that many.
    for (int i = -1; i < kWriteRuns; ++i) {
      // Customers spread over the file, the same ones for both copies; the first run compiles.
      int64_t c = 1 + (int64_t(i + 1) * 9973 + std::strlen(op.name) * 7) % data.counts.customers;
      // Built once and before the clock starts, so both copies get the same values and formatting
      // the texts is not timed.
      auto steps = op.steps(c, i);
      for (int k = 0; k < 2; ++k) {
        int written = 0, high = 0;
        // The last argument sets SQLite's count of written cache pages back to zero; the second
        // call, after the commit, reads the pages of this transaction alone.
        sqlite3_db_status(dbs[k], SQLITE_DBSTATUS_CACHE_WRITE, &written, &high, 1);
        auto a = Clock_::now();
        // Takes the write lock at the start rather than at the first changing statement, so any
        // wait for it falls at one known point inside the timed part.
        execScript(dbs[k], "BEGIN IMMEDIATE");
        // Only the copy that still has the summaries' tables is told of the deletion. The
        // announcement is opened before the rows go and withdrawn before the commit, so it lies
        // inside the same transaction.
        if (op.leaving && k == 1) Summaries::leaving(dbs[k], c, true);
        for (const auto& [sql, args] : steps) bare(dbs[k], sql, args);
        if (op.leaving && k == 1) Summaries::leaving(dbs[k], c, false);
        // The commit is inside the timed part, since this is where the changed pages are written
        // to the log.
        execScript(dbs[k], "COMMIT");
        if (i >= 0) times[k].push_back(ms(Clock_::now() - a));
        sqlite3_db_status(dbs[k], SQLITE_DBSTATUS_CACHE_WRITE, &written, &high, 0);
        if (i >= 0) pages[k].push_back(written);
      }
    }
    double t[2], mean[2];
    int page[2];
    for (int k = 0; k < 2; ++k) {
      std::sort(times[k].begin(), times[k].end());
      // With 41 samples index 20 is the exact middle.
      t[k] = times[k][times[k].size() / 2];
      std::sort(pages[k].begin(), pages[k].end());
      page[k] = pages[k][pages[k].size() / 2];
      mean[k] = 0;
      // The mean is given beside the median because a few slow runs, such as a write that also
      // does a checkpoint, show in the mean but hardly in the median.
      for (double x : times[k]) mean[k] += x / double(times[k].size());
    }
    // The extra columns are plain differences, so noise can make them slightly negative for writes
    // the summaries barely touch.
    fmt::print("{:<30} {:>16.3f} {:>16.3f} {:>9.3f} {:>12.3f} {:>12.3f} {:>10.3f} {:>13} {:>10}\n", op.name, t[0], t[1],
               t[1] - t[0], mean[0], mean[1], mean[1] - mean[0], page[0], page[1]);
  }
  // The checkpointers were created from these connections, so they are ended before the
  // connections are closed.
  for (auto& c : checkpoints) c.reset();
  for (sqlite3* db : dbs) {
    // SQLite refuses to close a connection that still has prepared statements, so the kept ones go
    // first.
    forgetPrepared(db);
    sqlite3_close(db);
  }
  std::fflush(stdout);
  // Only after both connections are closed, as the folder also holds the log files that SQLite
  // keeps beside each copy.
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<DataSize> sizes;
  bool screensToo = true;
  for (int i = 1; i < argc; ++i) {
    // Compares the seven characters of the option's name and takes the rest as the text to look
    // for; an empty rest is the same as no filter.
    if (std::strncmp(argv[i], "--only=", 7) == 0) {
      only = argv[i] + 7;
      continue;
    }
    if (std::strcmp(argv[i], "--autocheckpoint") == 0) {
      autoCheckpoint = true;
      continue;
    }
    if (std::strcmp(argv[i], "--writes") == 0) {
      screensToo = false;
      continue;
    }
    // Any other word counts as a size, and all but group mean showroom. Sizes run in the order
    // given, and one named twice runs twice.
    sizes.push_back(std::strcmp(argv[i], "group") == 0 ? DataSize::Group : DataSize::Showroom);
  }
  if (sizes.empty()) sizes = {DataSize::Showroom, DataSize::Group};
  try {
    // With --only alone the writes below are left out, as the filter applies to the calls of the
    // screens. With --writes they run whatever the filter says. A server store has no file to
    // copy, so there they are skipped.
    if (screensToo)
      for (DataSize s : sizes) screens(s);
    // The writes are timed on the file's copies, with and without the summaries' triggers.
    if ((only.empty() || !screensToo) && !std::getenv("KESTROVA_BENCH_SERVER"))
      for (DataSize s : sizes) writes(s);
  } catch (const std::exception& e) {
    // An exception ends the whole run with status 1; tables printed before it stay valid, but the
    // remaining sizes are not measured.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
