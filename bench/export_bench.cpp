// Export of 10000 customer rows (the export's page size) at showroom size, through the service:
// list query, table, workbook. After the timings it runs, in the same run, one whole-process export
// and the python3-openpyxl reference writing the same table, both under /usr/bin/time -v, and prints
// their wall time and peak memory side by side. Data lives in $KESTROVA_BENCH_DIR (default: a temp
// folder), generated once per day.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "service/app.h"
#include "exporter/exporter.h"
#include "support/appenv.h"
#include "support/measure.h"

using namespace kestrova;
using namespace kestrova::bench;
namespace fs = std::filesystem;

namespace {

fs::path outDir() {
  fs::path d = fs::temp_directory_path() / fmt::format("kestrova-export-bench-{}", getpid());
  fs::create_directories(d);
  return d;
}

struct Env {
  GeneratedData data;
  std::unique_ptr<App> app;
  std::string saveAs;
};

Env& env() {
  static std::unique_ptr<Env> e;
  if (e) return *e;
  e = std::make_unique<Env>();
  e->data = prepareData(DataSize::Showroom);
  Platform p;
  p.saveFileDialog = [raw = e.get()](const SaveDialogOptions&) { return raw->saveAs; };
  e->app = startApp(p);
  if (User admin = accountOf(*e->app, e->data.adminId); admin.id != 0) e->app->setSession(admin);
  return *e;
}

ExportRequest customersRequest() {
  ExportRequest req;
  req.kind = "customers";
  return req;
}

Result exportOnce(Env& e, const std::string& path) {
  e.saveAs = path;
  Result r = e.app->Export(customersRequest());
  if (!r.ok) throw std::runtime_error(r.message);
  return r;
}

void BM_ExportCustomers10k(benchmark::State& state) {
  Env& e = env();
  std::string path = (outDir() / "customers.xlsx").string();
  for (auto _ : state) benchmark::DoNotOptimize(exportOnce(e, path));
  state.counters["bytes"] = double(fs::file_size(path));
}
BENCHMARK(BM_ExportCustomers10k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The writer alone on a 10000 x 14 table of the same shape, without the query.
void BM_WriteTable10k(benchmark::State& state) {
  exporter::Table t;
  t.sheet = "客户线索";
  for (int c = 0; c < 14; ++c) t.headers.push_back(fmt::format("列{}", c + 1));
  t.widths.assign(14, 12);
  for (int r = 0; r < 10000; ++r) {
    exporter::Row row;
    for (int c = 0; c < 14; ++c) row.emplace_back(fmt::format("KH-2026-{:04} 第{}列", r, c));
    t.rows.push_back(std::move(row));
  }
  t.footer = {std::string("合计"), std::string("10000 位客户")};
  t.note = "导出时间：2026-03-07 14:05";
  std::string path = (outDir() / "table.xlsx").string();
  for (auto _ : state) benchmark::DoNotOptimize(exporter::Write(path, t));
}
BENCHMARK(BM_WriteTable10k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The table the customers export writes, as JSON for the openpyxl reference.
void dumpTable(const std::string& jsonPath) {
  Env& e = env();
  CustomerQuery q = customersRequest().customer;
  q.page = 1;
  q.pageSize = 10000;
  auto page = e.app->store()->ListCustomers(q, 0);
  if (!page) throw std::runtime_error(page.error());
  Json rows = Json::array();
  auto dash = [](const std::string& s) { return s.empty() ? std::string("—") : s; };
  for (const Customer& c : page->list)
    rows.push_back({c.code, c.name, c.phone, c.gender, c.model, c.color, c.budget, c.source, c.status, c.ownerName,
                    dash(c.lastFollowAt), dash(c.nextFollowAt), c.createdAt, c.remark});
  Json t = {{"sheet", "客户线索"},
            {"headers", {"客户编号", "姓名", "手机号", "性别", "意向车型", "颜色", "预算", "来源", "状态", "归属销售",
                         "最近跟进", "下次回访", "创建时间", "备注"}},
            {"widths", {16, 10, 14, 8, 18, 10, 12, 10, 10, 10, 17, 12, 17, 30}},
            {"rows", rows},
            {"footer", {"合计", fmt::format("{} 位客户", page->total)}},
            {"note", "导出时间：2026-03-07 14:05　导出人：店长　软件：Lumaret Kestrova（Brenholt）"}};
  std::ofstream(jsonPath) << t.dump();
}

void compareWithOpenpyxl(const std::string& self) {
  env();  // the data exists before either process starts
  fs::path dir = outDir();
  std::string json = (dir / "table.json").string();
  dumpTable(json);
  std::string script = (fs::path(__FILE__).parent_path() / "openpyxl_reference.py").string();
  Measured ours =
      timeProcess(fmt::format("'{}' --export-once '{}'", self, (dir / "once.xlsx").string()), dir.string());
  Measured ref = timeProcess(fmt::format("/usr/bin/python3 '{}' '{}' '{}'", script, json, (dir / "ref.xlsx").string()),
                             dir.string());
  std::printf("\nWhole process, 10000 customer rows x 14 styled columns (same machine, same run):\n");
  std::printf("  %-44s %8.2f s %8.1f MiB peak\n", "kestrova export (query + table + workbook)", ours.seconds,
              ours.peakMiB);
  std::printf("  %-44s %8.2f s %8.1f MiB peak\n", "python3-openpyxl (JSON load + workbook)", ref.seconds, ref.peakMiB);
  std::printf("  speed-up %.1fx, memory %.1fx less\n", ref.seconds / ours.seconds, ref.peakMiB / ours.peakMiB);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--export-once") {
    exportOnce(env(), argv[2]);
    env().app->shutdown();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  compareWithOpenpyxl(fs::read_symlink("/proc/self/exe").string());
  return 0;
}
