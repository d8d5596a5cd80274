#include "rules.h"
#include "store/figures/figures.h"
#include "store/store.h"

namespace kestrova::figures {

namespace {

// The scope travels as parameter ?9; the administrator's text has no owner condition, so that a
// consultant's query can use the owner index and the administrator's is not slowed by an OR.
std::string ownerIs(int64_t scope, const char* column) {
  return scope > 0 ? fmt::format(" AND {} = ?9", column) : std::string();
}

// Per customer, the planned date of its greatest-id follow-up that has one (as f.next_at);
// closed statuses are never due. The administrator's form groups the follow-ups once; a
// consultant's starts from their own customers.
// Same rows either way; each form measured about twice as fast as the other for its case.
std::string dueQuery(int64_t scope, const std::string& columns, const std::string& tail = "") {
  std::string from =
      scope > 0 ? " FROM customer c JOIN follow f ON f.id = (SELECT MAX(f2.id) FROM follow f2"
                  " WHERE f2.customer_id = c.id AND f2.next_at <> '')"
                : " FROM (SELECT f1.customer_id, f1.next_at FROM follow f1 JOIN (SELECT MAX(id) AS id FROM follow"
                  " WHERE next_at <> '' GROUP BY customer_id) m ON m.id = f1.id) f JOIN customer c ON c.id = f.customer_id";
  return "SELECT " + columns + from + " LEFT JOIN sys_user u ON u.id = c.owner_id" +
         " WHERE c.status NOT IN " + quoted::kClosed + " AND f.next_at <= ?1" + ownerIs(scope, "c.owner_id") + tail;
}

// The same rule from the summaries: sum_next counts open customers by their due date.
std::string dueSummed(int64_t scope) {
  return scope > 0 ? "SELECT COALESCE(SUM(n), 0) FROM sum_next WHERE rule = 1 AND owner_id = ?9 AND next_at <= ?1"
                   : "SELECT COALESCE(SUM(n), 0) FROM sum_next_all WHERE rule = 1 AND next_at <= ?1";
}
std::string dueListed(int64_t scope, const std::string& among = "") {
  return std::string("SELECT c.id, c.code, c.name, c.phone, c.model, c.status, COALESCE(u.name, ''), s.due_next"
                     " FROM sum_customer s JOIN customer c ON c.id = s.customer_id LEFT JOIN sys_user u ON u.id = c.owner_id"
                     " WHERE s.status NOT IN ") +
         quoted::kClosed + " AND s.due_next <= ?1" +
         ownerIs(scope, "s.owner_id") + among + " ORDER BY s.due_next, s.customer_id LIMIT ?2";
}

// " AND column is one of ids", the ids bound as ?3: a JSON array on SQLite, an array on a server.
std::string amongIds(Connection* db, const char* column) {
  return db->engine() != Engine::Sqlite ? fmt::format(" AND {} = ANY(?3::bigint[])", column)
                                        : fmt::format(" AND {} IN (SELECT value FROM json_each(?3))", column);
}
void bindIds(Connection* db, Stmt& st, const std::vector<int64_t>& ids) {
  std::string list = jsonIds(ids);
  if (db->engine() != Engine::Sqlite) list = "{" + list.substr(1, list.size() - 2) + "}";
  st.bind(3, SqlValue(list));
}

void bind(Stmt& st, const std::string& today, int64_t scope) {
  st.bind(1, SqlValue(today));
  if (scope > 0) st.bind(9, SqlValue(scope));
}

}  // namespace

int64_t dueCustomers(Store& st, Connection* db, int64_t scope, const std::string& today) {
  Stmt s(db, st.fast(db, Summary::Customers) ? dueSummed(scope) : dueQuery(scope, "COUNT(*)"));
  bind(s, today, scope);
  return s.step() ? s.getInt(0) : 0;
}

std::vector<PendingFollow> dueList(Store& st, Connection* db, int64_t scope, const std::string& today, int limit,
                                   const std::vector<int64_t>* only) {
  std::vector<PendingFollow> out;
  if (only && only->empty()) return out;
  Stmt s(db, st.fast(db, Summary::Customers)
                 ? dueListed(scope, only ? amongIds(db, "s.customer_id") : "")
                 : dueQuery(scope, "c.id, c.code, c.name, c.phone, c.model, c.status, COALESCE(u.name, ''), f.next_at",
                            (only ? amongIds(db, "c.id") : "") + " ORDER BY f.next_at, c.id LIMIT ?2"));
  bind(s, today, scope);
  s.bind(2, SqlValue(limit > 0 ? limit : -1));
  if (only) bindIds(db, s, *only);
  while (s.step()) {
    PendingFollow p;
    p.customerId = s.getInt(0);
    p.code = s.getText(1);
    p.name = s.getText(2);
    p.phone = s.getText(3);
    p.model = s.getText(4);
    p.status = s.getText(5);
    p.ownerName = s.getText(6);
    p.nextAt = s.getText(7);
    p.overdueDays = int(Store::dayDiff(p.nextAt, today));
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<int64_t> dueIds(Store& st, Connection* db, int64_t scope, const std::string& today) {
  std::string sql = st.fast(db, Summary::Customers)
                        ? std::string("SELECT s.customer_id FROM sum_customer s WHERE s.status NOT IN ") +
                              quoted::kClosed + " AND s.due_next <= ?1" + ownerIs(scope, "s.owner_id") +
                              " ORDER BY s.due_next, s.customer_id"
                        : dueQuery(scope, "c.id", " ORDER BY f.next_at, c.id");
  Stmt s(db, sql);
  bind(s, today, scope);
  std::vector<int64_t> ids;
  while (s.step()) ids.push_back(s.getInt(0));
  return ids;
}

DueRead dueSince(Store& st, Connection* db, int64_t scope, const std::string& today, const DueMark* since) {
  DueRead out;
  out.at.day = today;
  out.at.scope = scope;
  if (st.fast(db, Summary::Customers) && st.fast(db, Summary::DueChanges)) {
    // The epoch first, then the position, then the rows: a rebuild or a write between them only
    // makes the next reading look at more.
    out.at.epoch = queryInt(db, "SELECT COALESCE(MAX(epoch), 0) FROM sum_due_epoch");
    // A server's writers commit out of their order: the oldest transaction this look cannot see.
    out.at.next = queryInt(db, db->engine() == Engine::Sqlite
                                   ? "SELECT COALESCE(MAX(seq), 0) + 1 FROM sum_due_change"
                                   : "SELECT pg_snapshot_xmin(pg_current_snapshot())::text::bigint");
  }
  if (out.at.epoch != 0 && since && since->epoch == out.at.epoch && since->day == today && since->scope == scope &&
      since->next <= out.at.next) {
    out.complete = false;
    Stmt s(db, std::string("SELECT j.customer_id, CASE WHEN s.customer_id IS NULL THEN 0 ELSE 1 END FROM sum_due_change j "
                           "LEFT JOIN sum_customer s ON s.customer_id = j.customer_id AND s.status NOT IN ") +
                   quoted::kClosed + " AND s.due_next <= ?1" + ownerIs(scope, "s.owner_id") + " WHERE j.seq >= ?2");
    bind(s, today, scope);
    s.bind(2, SqlValue(since->next));
    while (s.step()) out.changed.emplace_back(s.getInt(0), s.getInt(1) != 0);
    return out;
  }
  out.due = dueIds(st, db, scope, today);
  return out;
}

std::vector<int64_t> dueUnreminded(Store& st, Connection* db, int64_t userId, int64_t scope, const std::string& today,
                                   const std::string& markDay, const std::vector<int64_t>& ids) {
  std::vector<int64_t> out;
  if (ids.empty()) return out;
  const std::string told = " AND NOT EXISTS (SELECT 1 FROM reminded r WHERE r.user_id = ?4 AND r.customer_id = ";
  std::string sql =
      st.fast(db, Summary::Customers)
          ? std::string("SELECT s.customer_id FROM sum_customer s WHERE s.status NOT IN ") + quoted::kClosed +
                " AND s.due_next <= ?1" + ownerIs(scope, "s.owner_id") + amongIds(db, "s.customer_id") + told +
                "s.customer_id AND r.day = ?5) ORDER BY s.due_next, s.customer_id"
          : dueQuery(scope, "c.id", amongIds(db, "c.id") + told + "c.id AND r.day = ?5) ORDER BY f.next_at, c.id");
  Stmt s(db, sql);
  bind(s, today, scope);
  bindIds(db, s, ids);
  s.bind(4, SqlValue(userId));
  s.bind(5, SqlValue(markDay));
  while (s.step()) out.push_back(s.getInt(0));
  return out;
}

}  // namespace kestrova::figures
