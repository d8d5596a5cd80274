// The customer import of a 10,000-row workbook into the "group" data set: the check (预检), the
// commit and the undo, each timed through the service. Runs on a copy of the data set, so the
// shared one in $KESTROVA_BENCH_DIR stays as it is.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "exporter/exporter.h"
#include "service/app.h"
#include "support/appenv.h"
#include "support/datagen.h"

using namespace kestrova;
using namespace kestrova::bench;
namespace fs = std::filesystem;

namespace {

// Builds a workbook of generated customers and takes it through check, commit and undo on a
// private copy of the group database, printing the time of each step. The steps form a chain: the
// commit needs the token of the last check, and the undo needs the id of the commit. A step that
// reports failure throws, so no later figure is printed from a broken run.
constexpr int kRows = 10000;

// Uses the steady clock, so a change of the system time can't distort a figure. Results leave f
// through its captures.
double seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  GeneratedData shared = prepareData(DataSize::Group);
  fs::path scratch = fs::temp_directory_path() / fmt::format("kestrova-import-bench-{}", getpid());
  fs::remove_all(scratch);
  fs::create_directories(scratch / "Kestrova");
  fs::path db = scratch / "Kestrova" / "kestrova.db";
  fs::copy_file(shared.dbPath, db);
  auto data = ensure(db.string(), DataSize::Group);
  if (!data) throw std::runtime_error(data.error());
  // Has to happen before startApp, so that the service works on the Kestrova folder under scratch.
  setenv("APPDATA", scratch.c_str(), 1);

  exporter::Table t;
  t.headers = {"姓名", "手机号", "意向车型", "来源", "备注", "创建时间"};
  // Phone numbers run from 19900000000 to 19900009999, so no two rows of the workbook share one.
  for (int i = 0; i < kRows; ++i)
    t.rows.push_back({fmt::format("导入客户{}", i), int64_t(19900000000 + i), std::string("汉 DM-i"),
                      std::string(i % 2 ? "到店" : "抖音"), std::string("批量导入"), std::string("2026-02-01 10:00")});
  fs::path file = scratch / "import.xlsx";
  if (auto w = exporter::Write(file.string(), t); !w) throw std::runtime_error(w.error());

  Platform p;
  // Answers the file dialog with the generated workbook, so nobody has to pick it.
  p.openFileDialog = [&](const OpenDialogOptions&) { return file.string(); };
  auto app = startApp(p);
  app->setSession(accountOf(*app, data->adminId));
  std::printf("import of %d rows into the group data set (%lld customers)\n", kRows,
              static_cast<long long>(data->counts.customers));

  std::vector<double> checks;
  ImportPreview last;
  // The check is repeated five times and last is overwritten each time, so the commit uses the
  // fifth token.
  for (int i = 0; i < 5; ++i) checks.push_back(seconds([&] { last = app->PreviewImport(ImportOptions{}); }));
  // New and duplicate rows must add up to 10000; otherwise the check lost or rejected some and its
  // time would mislead.
  if (!last.ok || last.figures.create + last.figures.duplicates != kRows) throw std::runtime_error("check: " + last.message);
  // Once the five times are sorted, index 2 is the median and index 0 the best.
  std::sort(checks.begin(), checks.end());
  std::printf("  check (预检)    median %.3f s  best %.3f s  (target < 1 s)  %s\n", checks[2], checks[0], last.message.c_str());

  ImportCommit c;
  // Timed once, because a commit changes the database the next one would meet.
  double commit = seconds([&] { c = app->CommitImport(last.token); });
  if (!c.ok) throw std::runtime_error("commit: " + c.message);
  std::printf("  commit          %.3f s  (target < 2 s)  %s .. %s\n", commit, c.firstCode.c_str(), c.lastCode.c_str());

  ImportUndo u;
  double undo = seconds([&] { u = app->UndoImport(c.id); });
  if (!u.ok) throw std::runtime_error("undo: " + u.message);
  std::printf("  undo            %.3f s  (%d removed)\n", undo, u.removed);
  app->shutdown();
  fs::remove_all(scratch);
  return 0;
}
