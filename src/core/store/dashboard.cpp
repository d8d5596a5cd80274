// The dashboard's figures. None reports an error: each degrades to 0 or a shorter list.
#include <fmt/format.h>

#include "rules.h"
#include "store/query.h"
#include "store/store.h"

namespace kestrova {

namespace {

// The owner condition is left out of the text for the administrator, so that a consultant's
// query can use the owner index and the administrator's is not slowed by an OR.
// The scope travels as parameter ?9, bound by bindScope.
std::string ownerIs(int64_t scope, const char* column) {
  return scope > 0 ? fmt::format(" AND {} = ?9", column) : std::string();
}
void bindScope(Stmt& st, int64_t scope) {
  if (scope > 0) st.bind(9, SqlValue(scope));
}
int64_t countScoped(sqlite3* db, const std::string& sql, std::initializer_list<SqlValue> args, int64_t scope) {
  Stmt st(db, sql);
  int i = 1;
  for (const auto& a : args) st.bind(i++, a);
  bindScope(st, scope);
  return st.step() ? st.getInt(0) : 0;
}

// Per customer, the planned date of its greatest-id follow-up that has one (as f.next_at);
// closed statuses are never due. The administrator's form groups the follow-ups once (SQLite
// takes a bare column from the row of the MAX); a consultant's starts from their own customers.
// Same rows either way; each form measured about twice as fast as the other for its case.
std::string dueQuery(int64_t scope, const std::string& columns, const std::string& tail = "") {
  std::string from =
      scope > 0 ? " FROM customer c JOIN follow f ON f.id = (SELECT MAX(f2.id) FROM follow f2"
                  " WHERE f2.customer_id = c.id AND f2.next_at <> '')"
                : " FROM (SELECT customer_id, next_at, MAX(id) FROM follow WHERE next_at <> ''"
                  " GROUP BY customer_id) f JOIN customer c ON c.id = f.customer_id";
  return "SELECT " + columns + from + " LEFT JOIN sys_user u ON u.id = c.owner_id" +
         " WHERE c.status NOT IN " + quoted::kClosed + " AND f.next_at <= ?1" + ownerIs(scope, "c.owner_id") + tail;
}

// The same rule from the summaries: sum_next counts open customers by their due date.
std::string dueSummed(int64_t scope) {
  return scope > 0 ? "SELECT COALESCE(SUM(n), 0) FROM sum_next WHERE rule = 1 AND owner_id = ?9 AND next_at <= ?1"
                   : "SELECT COALESCE(SUM(n), 0) FROM sum_next_all WHERE rule = 1 AND next_at <= ?1";
}
std::string dueListed(int64_t scope) {
  return std::string("SELECT c.id, c.code, c.name, c.phone, c.model, c.status, COALESCE(u.name, ''), s.due_next"
                     " FROM sum_customer s JOIN customer c ON c.id = s.customer_id LEFT JOIN sys_user u ON u.id = c.owner_id"
                     " WHERE s.status NOT IN ") +
         quoted::kClosed + " AND s.due_next <= ?1" +
         ownerIs(scope, "s.owner_id") + " ORDER BY s.due_next, s.customer_id LIMIT ?2";
}

}  // namespace

int64_t Store::CountTodayLeads(int64_t scope) {
  std::string today = Today();
  auto n = run([&](sqlite3* db) {
    // A day's new customers are few next to one owner's: "+" keeps the planner on the day's range.
    return countScoped(db,
                       "SELECT COUNT(*) FROM customer WHERE created_at >= ?1 AND created_at < ?2" +
                           ownerIs(scope, "+owner_id"),
                       {today, prefixUpperBound(today)}, scope);
  });
  return n.value_or(0);
}

int64_t Store::CountPendingFollow(int64_t scope) {
  std::string today = Today();
  auto n = run([&](sqlite3* db) {
    return countScoped(db, fast(db, Summary::Customers) ? dueSummed(scope) : dueQuery(scope, "COUNT(*)"), {today},
                       scope);
  });
  return n.value_or(0);
}

std::vector<PendingFollow> Store::PendingFollows(int64_t scope, int limit) {
  std::string today = Today();
  std::vector<PendingFollow> out;
  (void)run([&](sqlite3* db) {
    Stmt st(db, fast(db, Summary::Customers)
                    ? dueListed(scope)
                    : dueQuery(scope, "c.id, c.code, c.name, c.phone, c.model, c.status, COALESCE(u.name, ''), f.next_at",
                               " ORDER BY f.next_at, c.id LIMIT ?2"));
    st.bindValues(today, limit > 0 ? limit : -1);
    bindScope(st, scope);
    while (st.step()) {
      PendingFollow p;
      p.customerId = st.getInt(0);
      p.code = st.getText(1);
      p.name = st.getText(2);
      p.phone = st.getText(3);
      p.model = st.getText(4);
      p.status = st.getText(5);
      p.ownerName = st.getText(6);
      p.nextAt = st.getText(7);
      p.overdueDays = int(dayDiff(p.nextAt, today));
      out.push_back(std::move(p));
    }
  });
  return out;
}

Expected<std::vector<int64_t>> Store::DueCustomerIds(int64_t scope) {
  std::string today = Today();
  return run([&](sqlite3* db) {
    std::string sql = fast(db, Summary::Customers)
                          ? std::string("SELECT s.customer_id FROM sum_customer s WHERE s.status NOT IN ") +
                                quoted::kClosed + " AND s.due_next <= ?1" + ownerIs(scope, "s.owner_id") +
                                " ORDER BY s.due_next, s.customer_id"
                          : dueQuery(scope, "c.id", " ORDER BY f.next_at, c.id");
    Stmt st(db, sql);
    st.bindValues(today);
    bindScope(st, scope);
    std::vector<int64_t> ids;
    while (st.step()) ids.push_back(st.getInt(0));
    return ids;
  });
}

std::vector<Activity> Store::RecentActivities(int64_t scope, int limit) {
  std::vector<Activity> out;
  if (limit <= 0) return out;
  // Each source is cut to the limit in its own time order first, so the merge sorts at most
  // three times the limit instead of every row of three tables. CROSS JOIN keeps the time index
  // in front for a consultant too: the planner's owner-first order sorted all their rows.
  std::string owner = ownerIs(scope, "c.owner_id");
  std::string sql =
      "SELECT * FROM (SELECT f.follow_at, ?2, c.name || ' · ' || f.way || '：' || f.content, c.id"
      " FROM follow f CROSS JOIN customer c ON c.id = f.customer_id WHERE 1=1" + owner +
      " ORDER BY f.follow_at DESC LIMIT ?1)"
      " UNION ALL SELECT * FROM (SELECT d.drive_at, ?3, c.name || ' · ' || d.model, c.id"
      " FROM test_drive d CROSS JOIN customer c ON c.id = d.customer_id WHERE 1=1" + owner +
      " ORDER BY d.drive_at DESC LIMIT ?1)"
      " UNION ALL SELECT * FROM (SELECT o.deal_date || ' 00:00', ?4, c.name || ' · ' || o.model, c.id"
      " FROM sale_order o CROSS JOIN customer c ON c.id = o.customer_id WHERE o.status = " + quoted::kNormalOrder + owner +
      " ORDER BY o.deal_date DESC LIMIT ?1)"
      " ORDER BY 1 DESC LIMIT ?1";
  (void)run([&](sqlite3* db) {
    Stmt st(db, sql);
    st.bindValues(limit, activity::kFollow, activity::kDrive, activity::kDeal);
    bindScope(st, scope);
    while (st.step()) out.push_back(Activity{st.getText(0), st.getText(1), st.getText(2), st.getInt(3)});
  });
  return out;
}

}  // namespace kestrova
