// Dashboard and sales report at "showroom" and "group" size, through the service, for the
// administrator and the busiest consultant. Data lives in $KESTROVA_BENCH_DIR (default: a temp
// folder) and is generated once per day and size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "service/app.h"
#include "support/appenv.h"

using namespace kestrova;
using namespace kestrova::bench;
namespace fs = std::filesystem;

namespace {

// Times the dashboard call, the store queries behind it one by one, and the sales report, as
// administrator or as the first listed seller. env() builds one Env per data size on first use and
// keeps it for the rest of the run, so data generation stays outside the timed loops. The cases of
// one size share a single App and therefore its session, which is why the benchmarks that go
// through the service set the session before their loop. The per-part benchmark goes straight to
// the store and passes a scope id instead.
struct Env {
  GeneratedData data;
  std::unique_ptr<App> app;
  User admin, seller;
};

// The map slot is taken by reference, so filling e also fills the cache. startApp() is given
// neither size nor path, so keep it right after prepareData(size).
Env& env(DataSize size) {
  static std::map<DataSize, std::unique_ptr<Env>> envs;
  auto& e = envs[size];
  if (e) return *e;
  e = std::make_unique<Env>();
  e->data = prepareData(size);
  e->app = startApp();
  e->admin = accountOf(*e->app, e->data.adminId);
  e->seller = accountOf(*e->app, e->data.sellerIds.at(0));
  return *e;
}

void BM_Dashboard(benchmark::State& state, DataSize size, bool admin) {
  Env& e = env(size);
  // An earlier case may have left the other role's session on this shared App, so it is set on
  // each run, before timing starts.
  e.app->setSession(admin ? e.admin : e.seller);
  for (auto _ : state) {
    auto d = e.app->Dashboard();
    if (!d) state.SkipWithError(d.error().text.c_str());
    benchmark::DoNotOptimize(d);
  }
}

// Each of the dashboard's statements alone.
void BM_DashboardPart(benchmark::State& state, DataSize size, bool admin, int part) {
  Env& e = env(size);
  Store& st = *e.app->store();
  // No session is involved here: scope 0 stands for the administrator, and a seller's own id
  // limits the statements to that seller.
  int64_t scope = admin ? 0 : e.seller.id;
  for (auto _ : state) {
    switch (part) {
      case 0: benchmark::DoNotOptimize(st.CountTodayLeads(scope)); break;
      case 1: benchmark::DoNotOptimize(st.CountPendingFollow(scope)); break;
      case 2: benchmark::DoNotOptimize(st.PendingFollows(scope)); break;
      case 3: benchmark::DoNotOptimize(st.RecentActivities(scope, 6)); break;
      // Part 4 lands here, as would any number not listed above, so a new part needs its own case
      // before it is registered.
      default: benchmark::DoNotOptimize(st.MonthOrderStats(scope)); break;
    }
  }
}

// The report page's default range (this month) and a whole quarter.
void BM_Report(benchmark::State& state, DataSize size, bool admin, int months) {
  Env& e = env(size);
  e.app->setSession(admin ? e.admin : e.seller);
  std::string to = e.data.today;
  // One month means from the first of the current month: "2026-03-07" gives "2026-03" + "-01" =
  // "2026-03-01". Otherwise the range reaches back that many months from today, so 3 is a rolling
  // quarter and not a calendar one.
  std::string from = months == 1 ? to.substr(0, 7) + "-01" : todayText(addMonths(*parseLocal(to), -months));
  for (auto _ : state) {
    auto r = e.app->Report(from, to, 0);
    if (!r) state.SkipWithError(r.error().text.c_str());
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Dashboard, showroom_admin, DataSize::Showroom, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dashboard, showroom_seller, DataSize::Showroom, false)->Unit(benchmark::kMillisecond);
// The last argument picks the case in BM_DashboardPart's switch; name and number have to be
// changed together.
BENCHMARK_CAPTURE(BM_DashboardPart, showroom_admin_todayLeads, DataSize::Showroom, true, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DashboardPart, showroom_admin_pendingCount, DataSize::Showroom, true, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DashboardPart, showroom_admin_pendingList, DataSize::Showroom, true, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DashboardPart, showroom_admin_recent, DataSize::Showroom, true, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DashboardPart, showroom_admin_month, DataSize::Showroom, true, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DashboardPart, showroom_seller_pendingCount, DataSize::Showroom, false, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DashboardPart, showroom_seller_pendingList, DataSize::Showroom, false, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DashboardPart, showroom_seller_recent, DataSize::Showroom, false, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DashboardPart, showroom_seller_month, DataSize::Showroom, false, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Report, showroom_admin_month, DataSize::Showroom, true, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Report, showroom_admin_quarter, DataSize::Showroom, true, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Report, showroom_seller_quarter, DataSize::Showroom, false, 3)->Unit(benchmark::kMillisecond);
// The group data is prepared when the first of these cases runs, so a filter that selects just
// showroom cases doesn't pay for it.
BENCHMARK_CAPTURE(BM_Dashboard, group_admin, DataSize::Group, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dashboard, group_seller, DataSize::Group, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Report, group_admin_quarter, DataSize::Group, true, 3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
