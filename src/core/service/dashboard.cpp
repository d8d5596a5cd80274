/*
 * Collects the figures of the start page for the signed-in user, all limited to that user's scope.
 */
#include <tuple>

#include "service/bindings.h"

namespace kestrova {

Expected<Dashboard> App::Dashboard() {
  auto user = current();
  if (!user) return std::unexpected(user.error());
  int64_t scope = scopeOf(*user);
  // Qualified because inside this method the plain name Dashboard finds the method itself, not the
  // type.
  kestrova::Dashboard d;
  d.todayLeads = st->CountTodayLeads(scope);
  d.pendingFollow = st->CountPendingFollow(scope);
  d.pending = st->PendingFollows(scope);
  d.recent = st->RecentActivities(scope, 6);
  auto month = st->MonthOrderStats(scope);
  if (!month) return std::unexpected(month.error());
  std::tie(d.monthDeals, d.monthAmount) = *month;
  return d;
}

void addDashboardBindings(BindingTable& t) { t["Dashboard"] = bindMethod(&App::Dashboard); }

}  // namespace kestrova
