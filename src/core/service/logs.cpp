/*
 * Answers log queries and the list of log actions for administrators; both methods return
 * requireAdmin's error before the store is asked.
 */
#include "service/bindings.h"

namespace kestrova {

Expected<LogPage> App::ListLogs(const LogQuery& q) {
  if (auto a = requireAdmin(); !a) return std::unexpected(a.error());
  return st->ListLogs(q);
}

Expected<std::vector<std::string>> App::LogActions() {
  if (auto a = requireAdmin(); !a) return std::unexpected(a.error());
  return st->LogActions();
}

void addLogBindings(BindingTable& t) {
  t["ListLogs"] = bindMethod(&App::ListLogs);
  t["LogActions"] = bindMethod(&App::LogActions);
}

}  // namespace kestrova
