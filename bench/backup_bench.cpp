// Backup and restore of the "group" data set (ten showrooms' worth), each as one whole process
// under /usr/bin/time -v, beside a plain `sqlite3 .backup` of the same file in the same run.
// The backup is "备份到…" (database copy, attachments, manifest, zip); the restore is
// "从备份恢复…" (every check, the automatic backup of the current state, the swap, reopen).
// Data lives in $KESTROVA_BENCH_DIR (default: a temp folder), generated once per day; the
// restore runs on a copy of it.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "service/app.h"
#include "support/appenv.h"
#include "support/measure.h"

using namespace kestrova;
using namespace kestrova::bench;
namespace fs = std::filesystem;

namespace {

// Runs one backup method as the administrator on the data folder APPDATA names.
int runOnce(const std::string& mode, const std::string& path) {
  auto data = prepareData(DataSize::Group);
  if (mode == "--restore-once") setenv("APPDATA", fs::path(path).parent_path().parent_path().c_str(), 1);
  Platform p;
  p.saveFileDialog = [&](const SaveDialogOptions&) { return path; };
  p.openFileDialog = [&](const OpenDialogOptions&) { return (fs::path(path).parent_path() / "in.zip").string(); };
  auto app = startApp(p);
  app->setSession(accountOf(*app, data.adminId));
  Result r = mode == "--backup-once" ? app->BackupTo() : app->RestoreFromFile();
  app->shutdown();
  if (!r.ok) {
    std::fprintf(stderr, "%s\n", r.message.c_str());
    return 1;
  }
  return 0;
}

void line(const char* what, const Measured& m, const std::string& size) {
  std::printf("  %-52s %8.2f s %8.1f MiB peak  %s\n", what, m.seconds, m.peakMiB, size.c_str());
}

std::string mib(const fs::path& p) { return fmt::format("{:.1f} MiB", double(fs::file_size(p)) / (1 << 20)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return runOnce(argv[1], argv[2]);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  GeneratedData data = prepareData(DataSize::Group);
  fs::path scratch = fs::temp_directory_path() / fmt::format("kestrova-backup-bench-{}", getpid());
  fs::create_directories(scratch);
  fs::path db = data.dbPath;

  fs::path plain = scratch / "plain.db";
  Measured ref = timeProcess(fmt::format("sqlite3 '{}' \".backup '{}'\"", db.string(), plain.string()), scratch.string());
  fs::path archive = scratch / "backup.zip";
  Measured ours = timeProcess(fmt::format("'{}' --backup-once '{}'", self, archive.string()), scratch.string());

  // The restore replaces a copy of the data folder, so the day's data stays as generated.
  fs::path copy = scratch / "restore" / "Kestrova";
  fs::create_directories(copy);
  fs::copy_file(db, copy / "kestrova.db");
  fs::create_directories(copy / "attachments");
  fs::copy_file(archive, copy / "in.zip");
  Measured back =
      timeProcess(fmt::format("'{}' --restore-once '{}'", self, (copy / "kestrova.db").string()), scratch.string());

  std::printf("\nGroup data set: %d customers, %d follow-ups, %d orders; database %s\n", data.counts.customers,
              data.counts.follows, data.counts.orders, mib(db).c_str());
  std::printf("Whole process, same machine, same run:\n");
  line("sqlite3 .backup (database only)", ref, mib(plain));
  line("kestrova 备份到… (copy + checksums + zip)", ours, mib(archive));
  line("kestrova 从备份恢复… (checks + backup of current + swap)", back, "");
  fs::remove_all(scratch);
  return 0;
}
