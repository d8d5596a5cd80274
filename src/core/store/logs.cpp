/*
 * Writes, lists and clears the operation log. A row can be written on its own, where a failure is
 * dropped, or inside a caller's transaction, where it stands or falls with the caller's work.
 * Times are stored as text with the year first, so the clean-up and the day filters compare them
 * as plain strings.
 */
#include "rules.h"
#include "store/figures/figures.h"
#include "store/query.h"
#include "store/store.h"

namespace kestrova {

namespace {

void insertLog(Connection* db, const std::string& now, const LogRow& r) {
  Stmt(db, "INSERT INTO op_log(op_at, user_id, user_name, role, action, target, result) VALUES(?,?,?,?,?,?,?)")
      .bindValues(now, r.userId, r.userName, r.role, r.action, r.target, r.result)
      .exec();
}

}  // namespace

void Store::AddLog(int64_t userId, const std::string& userName, const std::string& role, const std::string& action,
                   const std::string& target, const std::string& result) {
  // A log row never fails the operation that writes it.
  (void)run([&](Connection* db) { insertLog(db, Now(), LogRow{userId, userName, role, action, target, result}); });
}

// For operations that must not be recorded unless they commit: a rollback takes the row away too.
void Store::AddLog(Tx& tx, const LogRow& row) { insertLog(tx.db(), Now(), row); }

// Deletes rows older than the given number of months by the store's clock and answers how many
// went. A row exactly at the cutoff stays.
Expected<int64_t> Store::CleanupLogs(int months) {
  std::string cutoff = nowText(addMonths(clock_(), -months));
  return run([&](Connection* db) -> int64_t {
    Stmt(db, "DELETE FROM op_log WHERE op_at < ?").bindValues(cutoff).exec();
    return db->changes();
  });
}

Expected<LogPage> Store::ListLogs(const LogQuery& q) {
  Where w;
  w.keyword(q.keyword, "(user_name LIKE ? OR target LIKE ? OR action LIKE ?)", 3);
  w.addIf(q.action, "action = ?");
  // Both days are included whole: from and to on 2024-05-01 cover 00:00:00 to 23:59:59 of that
  // day.
  if (!q.from.empty()) w.add("op_at >= ?", {q.from + " 00:00:00"});
  if (!q.to.empty()) w.add("op_at <= ?", {q.to + " 23:59:59"});
  Paging paging = Paging::normalise(q.page, q.pageSize);
  return run([&](Connection* db) {
    LogPage page;
    page.total = figures::logCount(*this, db, q, w);
    setPaging(page, paging);
    // The id breaks ties between rows of the same second, so that they keep a fixed order from one
    // page to the next.
    page.list = readPage(db,
                         "SELECT id, op_at, user_id, user_name, role, action, target, result FROM op_log WHERE " +
                             w.sql + " ORDER BY op_at DESC, id DESC LIMIT ? OFFSET ?",
                         w, paging, [](const Stmt& st) {
                           LogItem item{st.getInt(0), st.getText(1), st.getInt(2), st.getText(3),
                                        st.getText(4), st.getText(5), st.getText(6), st.getText(7)};
                           // Worked out from the result text at each read, since the table has no
                           // column for it.
                           item.ok = logResult::succeeded(item.result);
                           return item;
                         });
    return page;
  });
}

Expected<std::vector<std::string>> Store::LogActions() {
  return run([this](Connection* db) { return figures::logActions(*this, db); });
}

}  // namespace kestrova
