#include <tuple>

#include "service/bindings.h"

namespace kestrova {

Expected<Dashboard> App::Dashboard() {
  auto user = current();
  if (!user) return std::unexpected(user.error());
  int64_t scope = scopeOf(*user);
  kestrova::Dashboard d;
  d.todayLeads = st->CountTodayLeads(scope);
  d.pendingFollow = st->CountPendingFollow(scope);
  d.pending = st->PendingFollows(scope);
  d.recent = st->RecentActivities(scope, 6);
  std::tie(d.monthDeals, d.monthAmount) = st->MonthOrderStats(scope);
  return d;
}

void addDashboardBindings(BindingTable& t) { t["Dashboard"] = bindMethod(&App::Dashboard); }

}  // namespace kestrova
