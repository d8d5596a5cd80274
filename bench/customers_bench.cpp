// Customer and follow-up lists at "showroom" and "group" size: through the service, and the same
// statements run bare on the same file. Data lives in $KESTROVA_BENCH_DIR (default: a temp folder)
// and is generated once per day and size.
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

// Times the customer and follow-up lists twice over the same database: as whole service calls on
// App, and as single SQL statements on a separate SQLite connection. The gap between the two shows
// what the service adds around its queries. env() builds one Env per data size on first use, and
// the benchmarks of that size share it, session included. registerAll() crosses sizes, roles and
// benchmarks at run time, so it has to run before the library is told to run them. The pending
// totals are reported as counters on both sides, so the two can be compared.
struct Env {
  GeneratedData data;
  std::unique_ptr<App> app;
  sqlite3* bare = nullptr;
  User admin, seller;
};

Env& env(DataSize size) {
  static std::map<DataSize, std::unique_ptr<Env>> envs;
  auto& e = envs[size];
  if (e) return *e;
  e = std::make_unique<Env>();
  e->data = prepareData(size);
  e->app = startApp();
  // Opened read-only, so the bare statements can't change the data the service is reading.
  sqlite3_open_v2(e->data.dbPath.c_str(), &e->bare, SQLITE_OPEN_READONLY, nullptr);
  e->admin = accountOf(*e->app, e->data.adminId);
  e->seller = accountOf(*e->app, e->data.sellerIds.at(0));  // the busiest consultant
  return *e;
}

// Keyword is the administrator's session with a search for 138, not a third account.
enum class Who { Admin, Seller, Keyword };

const char* whoName(Who w) { return w == Who::Admin ? "admin" : w == Who::Seller ? "seller" : "keyword138"; }

// The statements of the customer list exactly as the store builds them for each role.
struct CustomerSql {
  // A condition with positional placeholders; args holds their values in the same order. It refers
  // to the customer table as c, so a statement that embeds it must use that alias.
  std::string where;
  std::vector<SqlValue> args;
};
CustomerSql customerSql(Env& e, Who who) {
  if (who == Who::Seller) return {"1=1 AND c.status<>'战败' AND c.owner_id=?", {SqlValue(e.seller.id)}};
  if (who == Who::Keyword) {
    // The patterns start with %, so SQLite can't use an index range to narrow these LIKE tests.
    return {"1=1 AND (c.name LIKE ? OR c.phone LIKE ? OR c.code LIKE ?) AND c.status<>'战败'",
            {SqlValue("%138%"), SqlValue("%138%"), SqlValue("%138%")}};
  }
  return {"1=1 AND c.status<>'战败'", {}};
}

// Returns the number of rows when countRows is true, otherwise the sum of the first column. A page
// of 20 rows gives 20; a COUNT(*) statement yields one row, say 137, and gives 137. The Stmt is
// constructed and the arguments are copied on each call, so both are part of the measured time.
int64_t runBare(sqlite3* db, const std::string& sql, std::vector<SqlValue> args, bool countRows) {
  Stmt st(db, sql);
  st.bindAll(args);
  int64_t n = 0;
  while (st.step()) n += countRows ? 1 : st.getInt(0);
  return n;
}

void label(benchmark::State& state, DataSize size, Who who, const char* what) {
  state.SetLabel(std::string(sizeName(size)) + " " + whoName(who) + " " + what);
}

// One whole list call through the service per iteration; its total and pending become counters.
template <typename Call>
void serviceList(benchmark::State& state, DataSize size, Who who, const char* what, Call call) {
  // call receives the App and must return a result whose page has total, pending and list.
  // Everyone but Seller runs under the administrator's session.
  Env& e = env(size);
  e.app->setSession(who == Who::Seller ? e.seller : e.admin);
  // Kept outside the loop because the counters are set after it; they show the figures of the last
  // iteration.
  int64_t total = 0, pending = 0;
  for (auto _ : state) {
    auto page = call(*e.app);
    if (!page) state.SkipWithError(page.error().text.c_str());
    total = page->total;
    pending = page->pending;
    benchmark::DoNotOptimize(page->list.data());
  }
  state.counters["total"] = double(total);
  state.counters["pending"] = double(pending);
  label(state, size, who, what);
}

void ServiceListCustomers(benchmark::State& state, DataSize size, Who who) {
  CustomerQuery q;
  if (who == Who::Keyword) q.keyword = "138";
  serviceList(state, size, who, "ListCustomers whole call", [&](App& app) { return app.ListCustomers(q); });
}

void BareCustomerRows(benchmark::State& state, DataSize size, Who who) {
  Env& e = env(size);
  auto s = customerSql(e, who);
  auto args = s.args;
  // Placeholders are filled by position, so LIMIT and OFFSET come after the condition's own
  // values: for a seller the list is owner id, 20, 0.
  args.emplace_back(int64_t(20));
  args.emplace_back(int64_t(0));
  std::string sql = std::string(kCustomerSelect) + " WHERE " + s.where +
                    " ORDER BY c.updated_at DESC, c.id DESC LIMIT ? OFFSET ?";
  for (auto _ : state) benchmark::DoNotOptimize(runBare(e.bare, sql, args, true));
  label(state, size, who, "customer first page rows");
}

void BareCustomerCount(benchmark::State& state, DataSize size, Who who) {
  Env& e = env(size);
  auto s = customerSql(e, who);
  // Needs no join, because the condition refers to customer columns alone.
  for (auto _ : state) benchmark::DoNotOptimize(runBare(e.bare, "SELECT COUNT(*) FROM customer c WHERE " + s.where, s.args, false));
  label(state, size, who, "customer count");
}

void BareCustomerPending(benchmark::State& state, DataSize size, Who who) {
  Env& e = env(size);
  auto s = customerSql(e, who);
  auto args = s.args;
  // Today belongs to the last placeholder, the <=? behind the subquery, so it is appended after
  // the condition's values.
  args.emplace_back(e.data.today);
  // The subquery takes next_at from the customer's latest follow-up that has one, with the higher
  // id winning a tie. With today 2026-03-07, a latest date of 2026-03-05 counts; if a newer
  // follow-up moved it to 2026-03-20, the customer no longer does. Without any such follow-up the
  // subquery is NULL, the comparison isn't true and the customer is left out.
  std::string sql = "SELECT COUNT(*) FROM customer c WHERE " + s.where +
                    " AND c.status NOT IN ('已成交','战败') AND (SELECT f.next_at FROM follow f WHERE "
                    "f.customer_id=c.id AND f.next_at<>'' ORDER BY f.follow_at DESC, f.id DESC LIMIT 1)<=?";
  int64_t n = 0;
  for (auto _ : state) n = runBare(e.bare, sql, args, false);
  state.counters["pending"] = double(n);
  label(state, size, who, "customer pending count");
}

void ServiceListFollows(benchmark::State& state, DataSize size, Who who) {
  serviceList(state, size, who, "ListFollows whole call", [](App& app) { return app.ListFollows({}); });
}

// part selects the statement: 0 the rows of the first page, 1 the total, anything else the pending
// count.
void BareFollowParts(benchmark::State& state, DataSize size, Who who, int part) {
  Env& e = env(size);
  std::string where = who == Who::Seller ? "1=1 AND c.owner_id=?" : "1=1";
  std::vector<SqlValue> args;
  if (who == Who::Seller) args.emplace_back(e.seller.id);
  std::string sql;
  const char* what = "";
  if (part == 0) {
    // The inner query picks the 20 ids first, so the wide columns and the owner's name are fetched
    // for those rows alone. IN doesn't preserve order, hence the repeated ORDER BY outside. The
    // LEFT JOIN keeps rows whose customer has no matching owner account.
    sql = "SELECT f.id, f.customer_id, c.code, c.name, c.phone, f.follow_at, f.way, f.content, f.feedback, "
          "f.next_at, f.quoted, f.user_id, f.user_name, c.status, COALESCE(u.name,''), c.owner_id FROM follow f "
          "JOIN customer c ON c.id=f.customer_id LEFT JOIN sys_user u ON u.id=c.owner_id WHERE f.id IN (SELECT f.id "
          "FROM follow f JOIN customer c ON c.id=f.customer_id WHERE " + where +
          " ORDER BY f.follow_at DESC, f.id DESC LIMIT 20 OFFSET 0) ORDER BY f.follow_at DESC, f.id DESC";
    what = "follow first page rows";
  } else if (part == 1) {
    sql = "SELECT COUNT(*) FROM follow f JOIN customer c ON c.id=f.customer_id WHERE " + where;
    what = "follow count";
  } else {
    // This counts follow-ups, not customers: two due follow-ups of one customer add 2, whereas
    // BareCustomerPending adds at most 1 per customer. The test against '' is needed because an
    // empty string sorts before any date and would pass as due.
    sql = "SELECT COUNT(*) FROM follow f JOIN customer c ON c.id=f.customer_id WHERE " + where +
          " AND f.next_at<>'' AND f.next_at<=? AND c.status NOT IN ('已成交','战败')";
    args.emplace_back(e.data.today);
    what = "follow pending count";
  }
  // Part 0 returns many rows to count; the other two return one row holding the number.
  for (auto _ : state) benchmark::DoNotOptimize(runBare(e.bare, sql, args, part == 0));
  label(state, size, who, what);
}

void registerAll() {
  for (DataSize size : {DataSize::Showroom, DataSize::Group}) {
    std::string sz = sizeName(size);
    for (Who who : {Who::Admin, Who::Seller, Who::Keyword}) {
      std::string w = whoName(who);
      auto reg = [&](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark((name + "/" + sz + "/" + w).c_str(), fn)->Unit(benchmark::kMillisecond);
      };
      // These lambdas run after registerAll() has returned, so they capture size and who by value;
      // references to the loop variables would dangle.
      reg("ListCustomers", [=](benchmark::State& s) { ServiceListCustomers(s, size, who); });
      reg("BareCustomerRows", [=](benchmark::State& s) { BareCustomerRows(s, size, who); });
      reg("BareCustomerCount", [=](benchmark::State& s) { BareCustomerCount(s, size, who); });
      reg("BareCustomerPending", [=](benchmark::State& s) { BareCustomerPending(s, size, who); });
      // The follow-up benchmarks take no keyword, so Keyword would just repeat the administrator's
      // figures. That leaves 12 + 8 = 20 benchmarks per size.
      if (who == Who::Keyword) continue;
      reg("ListFollows", [=](benchmark::State& s) { ServiceListFollows(s, size, who); });
      reg("BareFollowRows", [=](benchmark::State& s) { BareFollowParts(s, size, who, 0); });
      reg("BareFollowCount", [=](benchmark::State& s) { BareFollowParts(s, size, who, 1); });
      reg("BareFollowPending", [=](benchmark::State& s) { BareFollowParts(s, size, who, 2); });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
