/*
 * Counts log rows and lists their distinct actions, from the per-action sums when st.fast allows
 * it, else from op_log.
 */
#include "store/figures/figures.h"
#include "store/store.h"

namespace kestrova::figures {

int64_t logCount(Store& st, Connection* db, const LogQuery& q, const Where& plain) {
  // The sums are narrowed by action alone, so a keyword or date bound needs op_log.
  if (blank({trim(q.keyword), q.from, q.to}) && st.fast(db, Summary::LogActions)) {
    Where a;
    a.addIf(q.action, "action = ?");
    return queryInt(db, "SELECT COALESCE(SUM(n),0) FROM sum_log_action WHERE " + a.sql, a.args);
  }
  return queryInt(db, "SELECT COUNT(*) FROM op_log WHERE " + plain.sql, plain.args);
}

std::vector<std::string> logActions(Store& st, Connection* db) {
  std::vector<std::string> out;
  // n>0 leaves out actions counted at zero, which DISTINCT would not find either.
  Stmt s(db, st.fast(db, Summary::LogActions) ? "SELECT action FROM sum_log_action WHERE n>0 ORDER BY action"
                                              : "SELECT DISTINCT action FROM op_log ORDER BY action");
  while (s.step()) out.push_back(s.getText(0));
  return out;
}

}  // namespace kestrova::figures
