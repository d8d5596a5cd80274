// The dashboard's figures. None reports an error: each degrades to 0 or a shorter list.
#include <fmt/format.h>

#include "rules.h"
#include "store/figures/figures.h"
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
int64_t countScoped(Connection* db, const std::string& sql, std::initializer_list<SqlValue> args, int64_t scope) {
  Stmt st(db, sql);
  int i = 1;
  for (const auto& a : args) st.bind(i++, a);
  bindScope(st, scope);
  return st.step() ? st.getInt(0) : 0;
}

}  // namespace

int64_t Store::CountTodayLeads(int64_t scope) {
  std::string today = Today();
  auto n = run([&](Connection* db) {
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
  return run([&](Connection* db) { return figures::dueCustomers(*this, db, scope, today); }).value_or(0);
}

std::vector<PendingFollow> Store::PendingFollows(int64_t scope, int limit) {
  std::string today = Today();
  // A side figure of the dashboard: a failure shows no list rather than no dashboard.
  return run([&](Connection* db) { return figures::dueList(*this, db, scope, today, limit); })
      .value_or(std::vector<PendingFollow>{});
}

Expected<std::vector<PendingFollow>> Store::PendingFollowsOf(int64_t scope, const std::vector<int64_t>& ids) {
  std::string today = Today();
  return run([&](Connection* db) { return figures::dueList(*this, db, scope, today, 0, &ids); });
}

Expected<std::vector<int64_t>> Store::DueCustomerIds(int64_t scope) {
  std::string today = Today();
  return run([&](Connection* db) { return figures::dueIds(*this, db, scope, today); });
}

Expected<DueRead> Store::ReadDue(int64_t scope, const std::optional<DueMark>& since) {
  std::string today = Today();
  return run([&](Connection* db) { return figures::dueSince(*this, db, scope, today, since ? &*since : nullptr); });
}

Expected<std::vector<int64_t>> Store::DueUnreminded(int64_t userId, int64_t scope, const std::string& markDay,
                                                   const std::vector<int64_t>& ids) {
  std::string today = Today();
  return run([&](Connection* db) { return figures::dueUnreminded(*this, db, userId, scope, today, markDay, ids); });
}

std::vector<Activity> Store::RecentActivities(int64_t scope, int limit) {
  std::vector<Activity> out;
  if (limit <= 0) return out;
  // Ties (times are to the minute) go by source, then newest row, so that both engines give the
  // same six. Each source is cut to the limit in its own time order first, so the merge sorts at most
  // three times the limit instead of every row of three tables. CROSS JOIN keeps the time index
  // in front for a consultant too: the planner's owner-first order sorted all their rows.
  std::string owner = ownerIs(scope, "c.owner_id");
  std::string sql =
      "SELECT * FROM (SELECT f.follow_at, ?2, c.name || ' · ' || f.way || '：' || f.content, c.id, 0, f.id"
      " FROM follow f CROSS JOIN customer c ON c.id = f.customer_id WHERE 1=1" + owner +
      " ORDER BY f.follow_at DESC, f.id DESC LIMIT ?1)"
      " UNION ALL SELECT * FROM (SELECT d.drive_at, ?3, c.name || ' · ' || d.model, c.id, 1, d.id"
      " FROM test_drive d CROSS JOIN customer c ON c.id = d.customer_id WHERE 1=1" + owner +
      " ORDER BY d.drive_at DESC, d.id DESC LIMIT ?1)"
      " UNION ALL SELECT * FROM (SELECT o.deal_date || ' 00:00', ?4, c.name || ' · ' || o.model, c.id, 2, o.id"
      " FROM sale_order o CROSS JOIN customer c ON c.id = o.customer_id WHERE o.status = " + quoted::kNormalOrder + owner +
      " ORDER BY o.deal_date DESC, o.id DESC LIMIT ?1)"
      " ORDER BY 1 DESC, 5, 6 DESC LIMIT ?1";
  (void)run([&](Connection* db) {
    Stmt st(db, sql);
    st.bindValues(limit, activity::kFollow, activity::kDrive, activity::kDeal);
    bindScope(st, scope);
    while (st.step()) out.push_back(Activity{st.getText(0), st.getText(1), st.getText(2), st.getInt(3)});
  });
  return out;
}

}  // namespace kestrova
