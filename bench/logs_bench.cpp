// Log list and dictionary reads on a showroom-sized log: 50k rows over three months.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "store/store.h"
#include "support/scratch.h"

namespace kestrova {
namespace {

// Times log list, filter and dictionary reads directly on a Store, without the service. shared()
// creates the store and fills the log once, on first use, and the benchmarks all read that same
// instance.
constexpr int kRows = 50000;

Store& shared() {
  static std::unique_ptr<Store> st = [] {
    auto s = bench::scratchStore("logs");
    auto filled = s->transact([&](Tx& tx) {
      // The fixed seed yields the same random sequence on each run, which keeps timings
      // comparable.
      std::mt19937 rng(11);
      const char* actions[] = {"账号登录", "新增客户", "编辑客户", "新增跟进", "登记试驾", "录入成交", "退出登录"};
      Stmt ins(tx.db(),
               "INSERT INTO op_log(op_at, user_id, user_name, role, action, target, result) VALUES(?,?,?,?,?,?,?)");
      for (int i = 0; i < kRows; ++i) {
        int user = 1 + int(rng() % 20);
        // Roughly in time order, as rows are written.
        int minute = int(int64_t(i) * (90 * 24 * 60) / kRows);
        // The rows are spread over 129600 minutes, counted as three months of 30 days, so no
        // invalid date arises. Row 25000 gives minute 64800: month 10 + 1 = 11, day 1 + 45 % 30 =
        // 16, time 00:00. The product is formed in 64 bits because 49999 * 129600 doesn't fit in
        // 32.
        std::string at = fmt::format("2025-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", 10 + minute / (30 * 24 * 60),
                                     1 + minute / (24 * 60) % 30, minute / 60 % 24, minute % 60, int(rng() % 60));
        // One prepared statement serves all rows and must be reset before it is bound again.
        ins.reset();
        ins.bindValues(at, user, fmt::format("顾问{}", user), "销售顾问", actions[rng() % 7],
                       fmt::format("客户{}（KH-2026-{:04d}）", i, i % 9999 + 1), "成功")
            .exec();
      }
    });
    if (!filled) throw std::runtime_error(filled.error());
    return s;
  }();
  return *st;
}

void BM_ListLogs(benchmark::State& state) {
  Store& st = shared();
  LogQuery q;
  q.pageSize = int(state.range(0));
  for (auto _ : state) {
    auto page = st.ListLogs(q);
    if (!page) state.SkipWithError(page.error().text.c_str());
    benchmark::DoNotOptimize(page);
  }
}

void BM_ListLogsFiltered(benchmark::State& state) {
  Store& st = shared();
  LogQuery q;
  // Of the twenty seeded user names just one contains this text, since 顾问17 doesn't.
  if (state.range(0) == 0) q.keyword = "顾问7";
  if (state.range(0) == 1) q.action = "录入成交";
  // Equal bounds select one day, which holds about 50000 / 90 = 555 rows.
  if (state.range(0) == 2) q.from = q.to = "2025-11-10";
  for (auto _ : state) benchmark::DoNotOptimize(st.ListLogs(q));
}

void BM_LogActions(benchmark::State& state) {
  Store& st = shared();
  for (auto _ : state) benchmark::DoNotOptimize(st.LogActions());
}

void BM_ListDicts(benchmark::State& state) {
  Store& st = shared();
  for (auto _ : state) benchmark::DoNotOptimize(st.ListDicts());
}

// First page of 20 and the export's page of 10000.
BENCHMARK(BM_ListLogs)->Arg(20)->Arg(10000)->Unit(benchmark::kMillisecond);
// 0 keyword, 1 action, 2 one day.
BENCHMARK(BM_ListLogsFiltered)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogActions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDicts)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrova

BENCHMARK_MAIN();
