// Drive, order and loss lists on a showroom-sized database: 20 accounts, 20k customers,
// 8k drives, 4k orders, 2k losses.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "store/store.h"
#include "support/scratch.h"

namespace kestrova {
namespace {

constexpr int kUsers = 20, kCustomers = 20000, kDrives = 8000, kOrders = 4000, kLosses = 2000;

// The store is built on the first call and shared by the benchmarks after that, so its filling is
// paid once. The rows go in through one transact call, and the benchmarks below only read them.
std::unique_ptr<Store>& shared() {
  static std::unique_ptr<Store> st = [] {
    auto s = bench::scratchStore("pipeline");
    auto filled = s->transact([&](Tx& tx) {
      Connection* db = tx.db();
      // A fixed seed gives the same number sequence in each run, so timings from different runs
      // compare like with like. Adding or moving a pick call shifts the values of all rows made
      // after it.
      std::mt19937 rng(7);
      auto pick = [&](int n) { return int(rng() % n); };
      // Gives a date up to eleven months before March 2026, since callers pass pick(12). With back
      // = 5 the month is 3 - 5 = -2, which wraps to 10 and takes the year to 2025. Days stop at 28
      // so that the date exists in February too.
      auto day = [&](int back) {
        int d = 1 + pick(28);
        int m = 3 - back;
        int y = 2026;
        while (m < 1) m += 12, --y;
        return fmt::format("{}-{:02d}-{:02d}", y, m, d);
      };
      for (int u = 1; u <= kUsers; ++u) {
        // The new ids are not read back. Owners and sellers below are drawn from 1 to 20, which
        // counts on the accounts being numbered from 1 in insertion order.
        Stmt(db, "INSERT INTO sys_user(username, password_hash, name, role, status, created_at, updated_at) "
                 "VALUES(?, 'x', ?, ?, 'enabled', '2025-01-01 10:00:00', '2025-01-01 10:00:00')")
            .bindValues(fmt::format("u{}", u), fmt::format("顾问{}", u), u == 1 ? "admin" : "sales")
            .exec();
      }
      const char* statuses[] = {"新线索", "跟进中", "邀约到店", "试驾", "已成交", "战败"};
      Stmt cust(db,
                "INSERT INTO customer(code, name, phone, model, source, status, owner_id, created_at, updated_at) "
                "VALUES(?,?,?,'汉 DM-i','到店',?,?,?,?)");
      for (int c = 1; c <= kCustomers; ++c) {
        // One prepared statement serves the whole loop; SQLite refuses new bindings on a statement
        // that has been stepped and not reset.
        cust.reset();
        std::string at = day(pick(12)) + " 10:00:00";
        // Phones are 138 and eight padded digits, so customer 42 gets 13800000042 and none
        // repeats. The status is drawn on its own and need not agree with the drives, orders and
        // losses added later.
        cust.bindValues(fmt::format("KH-2026-{:04d}", c), fmt::format("客户{}", c), fmt::format("138{:08d}", c),
                        statuses[pick(6)], 1 + pick(kUsers), at, at)
            .exec();
      }
      Stmt drive(db,
                 "INSERT INTO test_drive(code, customer_id, model, drive_at, seller_id, seller_name, checked, "
                 "created_at, updated_at) VALUES(?,?,?,?,?,'顾问',?,'2026-01-01 10:00:00','2026-01-01 10:00:00')");
      for (int d = 1; d <= kDrives; ++d) {
        drive.reset();
        drive.bindValues(fmt::format("SJ-2026-{:04d}", d), 1 + pick(kCustomers), pick(2) ? "汉 DM-i" : "唐 EV",
                         day(pick(12)) + " 14:00", 1 + pick(kUsers), pick(2) ? "已核验" : "未核验")
            .exec();
      }
      Stmt order(db,
                 "INSERT INTO sale_order(code, customer_id, model, price_cents, deal_date, seller_id, seller_name, "
                 "status, created_at, updated_at) VALUES(?,?,'汉 DM-i',?,?,?,'顾问',?,'2026-01-01 10:00:00',"
                 "'2026-01-01 10:00:00')");
      for (int o = 1; o <= kOrders; ++o) {
        order.reset();
        // Prices run from 15000000 to 23999999 cents. About one order in ten is void, so sums over
        // valid orders have rows to leave out.
        order.bindValues(fmt::format("DD-2026-{:04d}", o), 1 + pick(kCustomers), int64_t(15000000 + pick(9000000)),
                         day(pick(12)), 1 + pick(kUsers), pick(10) ? "正常" : "作废")
            .exec();
      }
      const char* reasons[] = {"价格偏高", "选择他店", "暂不购车", "家人反对", "其他"};
      Stmt loss(db,
                "INSERT INTO loss(customer_id, reason, remark, loss_date, user_name, restored, created_at) "
                "VALUES(?,?,'说明说明说明说明说明',?,'顾问',?,'2026-01-01 10:00:00')");
      for (int l = 1; l <= kLosses; ++l) {
        loss.reset();
        loss.bindValues(1 + pick(kCustomers), reasons[pick(5)], day(pick(12)), pick(8) == 0 ? 1 : 0).exec();
      }
    });
    // Throwing here leaves the static uninitialised, so a store whose filling failed is not handed
    // to a benchmark.
    if (!filled) throw std::runtime_error(filled.error());
    return s;
  }();
  return st;
}

// Scope 0 is the administrator; 5 is one consultant.
template <typename Query, typename F>
void listBench(benchmark::State& state, F list) {
  // Fetched before the timed loop, so the first benchmark to run does not count the filling in its
  // figure.
  Store& st = *shared();
  Query q;
  q.pageSize = int(state.range(1));
  for (auto _ : state) {
    auto page = list(st, q, state.range(0));
    if (!page) state.SkipWithError(page.error().text.c_str());
    benchmark::DoNotOptimize(page);
  }
}

void BM_ListDrives(benchmark::State& s) {
  listBench<DriveQuery>(s, [](Store& st, const DriveQuery& q, int64_t scope) { return st.ListDrives(q, scope); });
}
void BM_ListOrders(benchmark::State& s) {
  listBench<OrderQuery>(s, [](Store& st, const OrderQuery& q, int64_t scope) { return st.ListOrders(q, scope); });
}
void BM_ListLosses(benchmark::State& s) {
  listBench<LossQuery>(s, [](Store& st, const LossQuery& q, int64_t scope) { return st.ListLosses(q, scope); });
}

void BM_ListDrivesKeyword(benchmark::State& state) {
  Store& st = *shared();
  DriveQuery q;
  // Every phone made above begins with 138, so a match on phones rules out no customer.
  q.keyword = "138";
  for (auto _ : state) benchmark::DoNotOptimize(st.ListDrives(q, 0));
}

void BM_ProfileLists(benchmark::State& state) {
  Store& st = *shared();
  int64_t id = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(st.DrivesByCustomer(id));
    benchmark::DoNotOptimize(st.OrdersByCustomer(id));
    benchmark::DoNotOptimize(st.LossesByCustomer(id));
    // Walks through the customers and wraps from 20000 back to 1, so the figure is not that of one
    // customer's rows read over and over.
    id = id % kCustomers + 1;
  }
}

// {scope, pageSize}: first page of 20 and the export's page of 10000.
#define PAGES ->Args({0, 20})->Args({5, 20})->Args({0, 10000})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ListDrives) PAGES;
BENCHMARK(BM_ListOrders) PAGES;
BENCHMARK(BM_ListLosses) PAGES;
BENCHMARK(BM_ListDrivesKeyword)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileLists)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrova

BENCHMARK_MAIN();
