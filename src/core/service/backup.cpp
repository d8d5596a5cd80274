// Backup and restore of the whole data folder: the automatic daily backups, backups to a chosen
// place, restore with every check done before anything changes, and the check of the database
// file after start-up.
#include <algorithm>
#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "backup/backup.h"
#include "backup/swap.h"
#include "product.h"
#include "service/bindings.h"
#include "service/shared.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBackupsFolder = "backups";
constexpr const char* kNamePrefix = "Kestrova 数据备份 ";
constexpr size_t kKeepAutomatic = 7;
constexpr auto kAutomaticEvery = std::chrono::hours(24);
// Scratch folders; whatever a kill left of them is removed before the next use.
constexpr const char* kWorkFolder = ".work";
constexpr const char* kCheckFolder = ".check";
constexpr const char* kRestoreFolder = ".restore";
constexpr const char* kSwapJournal = "swap.json";
constexpr const char* kRestoring = "正在恢复数据，暂时不能保存，请稍后再试";
constexpr const char* kNotOurs = "所选文件不是本软件的数据备份";
constexpr const char* kNoSuchBackup = "备份文件不存在，可能已被删除";

// Our names, with the time stamp to the minute (a chosen place) or to the second (the folder).
const std::regex& backupName() {
  static const std::regex re("^Kestrova 数据备份 (\\d{8})_(\\d{4}|\\d{6})(_\\d+)?\\.zip$");
  return re;
}

// "YYYY-MM-DD HH:MM:SS" from a backup's name; empty when the name is not one of ours.
std::string stampTime(const std::string& name) {
  std::smatch m;
  if (!std::regex_match(name, m, backupName())) return {};
  std::string d = m[1], t = m[2].str() + (m[2].length() == 4 ? "00" : "");
  return fmt::format("{}-{}-{} {}:{}:{}", d.substr(0, 4), d.substr(4, 2), d.substr(6, 2), t.substr(0, 2),
                     t.substr(2, 2), t.substr(4, 2));
}

// Newest first: the names sort by their stamps.
std::vector<BackupFile> listBackupFiles(const fs::path& dir) {
  std::vector<BackupFile> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    std::string name = it->path().filename().string();
    std::string at = stampTime(name);
    if (at.empty()) continue;
    out.push_back({name, int64_t(it->file_size(fec)), at});
  }
  std::sort(out.begin(), out.end(), [](const BackupFile& a, const BackupFile& b) { return a.name > b.name; });
  return out;
}

// What a kill in the middle of a backup leaves: the scratch folders and half-written archives.
void removeLeftovers(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir / kWorkFolder, ec);
  fs::remove_all(dir / kCheckFolder, ec);
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(kNamePrefix) && name.find(".zip.part") != std::string::npos) fs::remove(it->path(), ec);
  }
}

std::string summary(const backup::Manifest& m) {
  std::string s = fmt::format("客户 {} 位，跟进 {} 条，订单 {} 个，附件 {} 个", m.counts.customers, m.counts.follows,
                              m.counts.orders, m.counts.attachments);
  if (!m.missing.empty()) s += fmt::format("（{} 个附件文件原已缺失）", m.missing.size());
  return s;
}

// Removes the scratch folder, unless it holds a swap's journal: then its files are the only copy
// of some state and stay for the next start to put back.
struct RemoveOnExit {
  fs::path dir;
  fs::path keepWhile = {};
  ~RemoveOnExit() {
    std::error_code ec;
    if (!keepWhile.empty() && fs::exists(keepWhile, ec)) return;
    fs::remove_all(dir, ec);
  }
};

// An archive unpacked into work with its database file checked and made ready for use.
struct Incoming : backup::Unpacked {
  int schemaLevel = 0;
};

// Every check of an archive and its database, alike for both stores; the user's text on failure.
std::expected<Incoming, std::string> unpackChecked(const std::string& archive, const fs::path& work) {
  auto un = backup::Unpack(archive, work.string(), product::kCode, true, kMaxAttachmentBytes);
  if (!un) return std::unexpected(un.error().message);
  auto check = checkDatabaseFile(un->database, false);
  if (!check) return std::unexpected("读取备份失败：" + check.error().text);
  if (!check->problem.empty()) return std::unexpected("备份中的数据库未通过完整性检查：" + check->problem);
  if (!check->ours) return std::unexpected(std::string(kNotOurs));
  if (check->schemaLevel > Store::kSchemaLevel) {
    return std::unexpected(fmt::format("该备份来自更新版本的软件（数据结构版本 {}），本软件只支持到版本 {}，请先升级软件",
                                       check->schemaLevel, Store::kSchemaLevel));
  }
  if (auto prepared = prepareRestoredFile(un->database, check->schemaLevel); !prepared)
    return std::unexpected(prepared.error().text);
  Incoming in;
  static_cast<backup::Unpacked&>(in) = std::move(*un);
  in.schemaLevel = check->schemaLevel;
  return in;
}

}  // namespace

struct App::Written {
  std::string path;
  backup::Manifest manifest;
};

Expected<App::Written> App::writeBackup(const std::string& dest) {
  fs::path dir = fs::path(dataDir) / kBackupsFolder;
  fs::path work = dir / kWorkFolder;
  std::error_code ec;
  fs::remove_all(work, ec);
  if (auto made = makeFolders(work); !made) return std::unexpected("创建备份目录失败：" + made.error());
  RemoveOnExit cleanup{work};
  auto cancelled = [this] { return stopping.load(); };
  ProgressScope shown{*this};
  setProgress("正在复制数据库…", 0);
  // On the server the files come out of the database with the rows, into the work folder.
  fs::path attachments = st->attachmentsInDatabase() ? work / backup::kAttachmentsFolder : fs::path(dataDir) / "attachments";
  auto snap = st->SnapshotTo((work / backup::kDatabaseName).string(), cancelled,
                             [this](int percent) { setProgress("正在复制数据库…", percent); },
                             st->attachmentsInDatabase() ? attachments.string() : std::string());
  if (!snap) return std::unexpected("复制数据库失败：" + snap.error());
  backup::PackInput in;
  in.database = (work / backup::kDatabaseName).string();
  in.attachmentsDir = attachments.string();
  in.attachments = snap->relPaths;
  in.dest = dest;
  in.product = product::kCode;
  in.version = product::kVersion;
  in.createdAt = st->Now();
  in.schemaLevel = snap->schemaLevel;
  in.counts = {snap->customers, snap->follows, snap->orders, snap->attachments};
  in.cancelled = cancelled;
  setProgress("正在写入备份文件…");
  auto packed = backup::Pack(in);
  if (!packed) return std::unexpected(packed.error());
  return Written{dest, *packed};
}

Expected<App::Written> App::writeAutomaticBackup(const std::string& keep) {
  fs::path dir = fs::path(dataDir) / kBackupsFolder;
  if (auto made = makeFolders(dir); !made) return std::unexpected("创建备份目录失败：" + made.error());
  removeLeftovers(dir);
  std::string base = kNamePrefix + formatLocal(st->clockNow(), "%Y%m%d_%H%M%S");
  fs::path dest = dir / (base + ".zip");
  for (int n = 2; fs::exists(dest); ++n) dest = dir / fmt::format("{}_{}.zip", base, n);
  auto written = writeBackup(dest.string());
  if (!written) return written;
  // The older ones go only now that the new one is complete.
  auto files = listBackupFiles(dir);
  std::error_code ec;
  for (size_t i = kKeepAutomatic; i < files.size(); ++i) {
    if (dir / files[i].name != fs::path(keep)) fs::remove(dir / files[i].name, ec);
  }
  return written;
}

Expected<BackupOverview> App::ListBackups() {
  auto user = requireAdmin();
  if (!user) return std::unexpected(user.error());
  BackupOverview o;
  o.dir = (fs::path(dataDir) / kBackupsFolder).string();
  o.list = listBackupFiles(o.dir);
  std::lock_guard lk(healthMu);
  o.health = health;
  if (o.health.state.empty()) o.health.state = "unchecked";
  return o;
}

Result App::BackupNow() {
  auto user = requireAdmin();
  if (!user) return Result::fail(user.error());
  std::lock_guard lk(backupMu);
  auto written = writeAutomaticBackup();
  if (!written) {
    log(*user, "备份数据", (fs::path(dataDir) / kBackupsFolder).string(), logResult::failed(written.error()));
    return Result::fail(written.error());
  }
  log(*user, "备份数据", written->path, logResult::done(summary(written->manifest)));
  return Result::success("备份完成：" + written->path, 0, "", written->path);
}

Result App::BackupTo() {
  auto user = requireAdmin();
  if (!user) return Result::fail(user.error());
  std::string stamp = formatLocal(st->clockNow(), "%Y%m%d_%H%M");
  std::string path;
  if (platform_.saveFileDialog)
    path = platform_.saveFileDialog(
        SaveDialogOptions{"选择备份位置", kNamePrefix + stamp + ".zip", "数据备份 (*.zip)", "*.zip"});
  path = trim(path);
  if (path.empty()) return Result::cancelled("已取消备份");
  if (auto refused = savePathRefusal(path, "备份失败："); !refused.empty()) return Result::fail(refused);
  if (!endsWithNoCase(path, ".zip")) path += ".zip";
  // Room for the temporary names beside it (".part" and libzip's own six letters).
  if (fs::path(path).filename().string().size() > 240) return Result::fail("备份失败：文件名过长，最多 240 个字节");
  std::lock_guard lk(backupMu);
  auto written = writeBackup(path);
  if (!written) {
    log(*user, "备份数据", path, logResult::failed(written.error()));
    return Result::fail(written.error());
  }
  log(*user, "备份数据", path, logResult::done(summary(written->manifest)));
  return Result::success("备份完成：" + path, 0, "", path);
}

Result App::RestoreFromFile() {
  auto user = requireAdmin();
  if (!user) return Result::fail(user.error());
  std::string path;
  if (platform_.openFileDialog)
    path = platform_.openFileDialog(OpenDialogOptions{"选择要恢复的备份文件", "数据备份 (*.zip)", "*.zip"});
  path = trim(path);
  if (path.empty()) return Result::cancelled("已取消恢复");
  if (path.find('\0') != std::string::npos) return Result::fail("读取备份失败：文件路径含有无效字符");
  return restoreFrom(*user, path);
}

Result App::RestoreBackup(const std::string& name) {
  auto user = requireAdmin();
  if (!user) return Result::fail(user.error());
  // Only a plain name of ours: the page cannot point the restore anywhere else.
  fs::path path = fs::path(dataDir) / kBackupsFolder / name;
  std::error_code ec;
  if (stampTime(name).empty() || !fs::is_regular_file(path, ec)) return Result::fail(kNoSuchBackup);
  return restoreFrom(*user, path.string());
}

Result App::restoreFrom(const User& user, const std::string& archive) {
  if (st->engine() != Engine::Sqlite) return restoreIntoServer(user, archive);
  std::lock_guard lk(backupMu);
  ProgressScope shown{*this};
  setProgress("正在校验备份…");
  fs::path data(dataDir);
  fs::path work = data / kRestoreFolder;
  fs::path journal = work / kSwapJournal;
  // A swap that could not be taken back keeps its files until it can.
  if (auto r = backup::recoverSwap(journal.string()); !r) {
    return Result::fail("上次恢复未完成且无法还原：" + r.error());
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  RemoveOnExit cleanup{work, journal};

  // Every check comes before the first change.
  auto un = unpackChecked(archive, work / "incoming");
  if (!un) return Result::fail(un.error());

  // From the copy taken now until the files are exchanged, a save could land only in the file
  // set aside: every write is refused instead, so each one answered is in one of the two.
  if (auto frozen = st->Freeze(kRestoring); !frozen) return Result::fail("恢复失败：" + frozen.error());
  struct ThawOnExit {
    Store* st;
    ~ThawOnExit() { st->Thaw(); }
  } thaw{st.get()};
  // The backup being restored stays even when it is the oldest of the folder.
  auto before = writeAutomaticBackup(archive);
  if (!before) {
    return Result::fail("恢复前备份当前数据失败，未做任何更改：" + before.error());
  }

  setProgress("正在恢复数据…");
  fs::path db(dbPath);
  fs::path attachments = data / "attachments";
  fs::path previous = work / "previous";
  auto swap = [&]() -> Status {
    if (auto made = makeFolders(previous); !made) return made;
    std::vector<backup::Move> moves;
    for (std::string side : {"", "-wal", "-shm"}) {
      moves.push_back({db.string() + side, (previous / (backup::kDatabaseName + side)).string()});
    }
    moves.push_back({attachments.string(), (previous / "attachments").string()});
    // Side files beside the database once it is open can only be the incoming file's.
    moves.push_back({un->database, db.string(), {db.string() + "-wal", db.string() + "-shm"}});
    moves.push_back({un->attachmentsDir, attachments.string()});
    if (auto r = backup::beginSwap(journal.string(), moves); !r) return std::unexpected(Error(r.error(), ErrorKind::Io));
    return {};
  };
  std::string undoFailure;
  auto undo = [&] {
    if (auto r = backup::undoSwap(journal.string()); !r) undoFailure = r.error();
  };
  auto committed = [&]() -> Status {
    if (auto r = backup::commitSwap(journal.string()); !r) return std::unexpected(Error(r.error(), ErrorKind::Io));
    return {};
  };
  if (auto swapped = st->Reopen(dbPath, swap, undo, committed); !swapped) {
    if (!undoFailure.empty()) {
      return Result::fail("恢复失败，且未能自动还原原有数据（" + undoFailure + "），请勿删除数据目录中的 .restore 文件夹，重启软件将再次尝试还原");
    }
    log(user, "恢复数据", archive, logResult::failed(swapped.error()));
    return Result::fail("恢复失败，已还原为原有数据：" + swapped.error());
  }
  backup::endSwap(journal.string());
  setSession(std::nullopt);
  {
    std::lock_guard hk(healthMu);
    health = BackupHealth{"ok", "", "", ""};
  }
  log(user, "恢复数据", archive,
      logResult::done(summary(un->manifest) + "；恢复前的数据已备份为 " + fs::path(before->path).filename().string()));
  return Result::success("数据已恢复，请重新登录", 0, "", archive);
}

// The same checks as on a PC; then the server's data is replaced in one server transaction
// instead of files exchanged, so a failure at any step leaves it as it was.
Result App::restoreIntoServer(const User& user, const std::string& archive) {
  std::lock_guard lk(backupMu);
  ProgressScope shown{*this};
  setProgress("正在校验备份…");
  fs::path work = fs::path(dataDir) / kRestoreFolder;
  std::error_code ec;
  fs::remove_all(work, ec);
  RemoveOnExit cleanup{work};

  auto un = unpackChecked(archive, work / "incoming");
  if (!un) return Result::fail(un.error());
  if (un->schemaLevel < Store::kSchemaLevel) {
    // An older backup's file is brought to this program's level, as opening it on a PC would.
    auto upgraded = Store::Open(un->database, platform_.clock);
    if (!upgraded) return Result::fail("备份中的数据库无法升级：" + upgraded.error());
    if (auto closed = (*upgraded)->Close(); !closed) return Result::fail("备份中的数据库无法升级：" + closed.error());
  }

  if (auto frozen = st->Freeze(kRestoring); !frozen) return Result::fail("恢复失败：" + frozen.error());
  struct ThawOnExit {
    Store* st;
    ~ThawOnExit() { st->Thaw(); }
  } thaw{st.get()};
  // The copy of the current data is taken while the other PCs' writes are held off too.
  std::optional<Written> before;
  std::string beforeFailed;
  auto backupFirst = [&]() -> Status {
    auto written = writeAutomaticBackup(archive);
    if (!written) {
      beforeFailed = written.error();
      return std::unexpected(written.error());
    }
    before = *written;
    setProgress("正在恢复数据…");
    return {};
  };
  auto restored = st->RestoreServerFrom(un->database, un->attachmentsDir, backupFirst);
  // Writes go on from here (the log row included), on the data as restored or as it was.
  st->Thaw();
  if (!beforeFailed.empty()) return Result::fail("恢复前备份当前数据失败，未做任何更改：" + beforeFailed);
  if (!restored && !before) return Result::fail("恢复失败，未做任何更改：" + restored.error());
  if (!restored) {
    log(user, "恢复数据", archive, logResult::failed(restored.error()));
    return Result::fail("恢复失败，已还原为原有数据：" + restored.error());
  }
  setSession(std::nullopt);
  {
    std::lock_guard hk(healthMu);
    health = BackupHealth{"ok", "", "", ""};
  }
  log(user, "恢复数据", archive,
      logResult::done(summary(un->manifest) + "；恢复前的数据已备份为 " + fs::path(before->path).filename().string()));
  return Result::success("数据已恢复，请重新登录", 0, "", archive);
}

std::string App::newestPassingBackup(std::string& at) {
  fs::path dir = fs::path(dataDir) / kBackupsFolder;
  fs::path work = dir / kCheckFolder;
  RemoveOnExit cleanup{work};
  for (const auto& f : listBackupFiles(dir)) {
    if (stopping) break;
    std::error_code ec;
    fs::remove_all(work, ec);
    auto un = backup::Unpack((dir / f.name).string(), work.string(), product::kCode, false);
    if (!un) continue;
    auto c = checkDatabaseFile(un->database, true);
    if (c && c->problem.empty() && c->ours && c->schemaLevel <= Store::kSchemaLevel) {
      at = f.createdAt;
      return f.name;
    }
  }
  return {};
}

Expected<std::string> App::recoverUnfinishedRestore() {
  fs::path work = fs::path(dataDir) / kRestoreFolder;
  std::error_code ec;
  if (!fs::exists(work, ec)) return std::string();
  auto kept = [](const std::string& why) {
    return std::unexpected(Error("上次恢复数据未完成，且无法自动还原（" + why +
                                     "）。原有数据保存在数据目录的 .restore 文件夹中，请勿删除，可联系技术支持处理",
                                 ErrorKind::Io));
  };
  auto recovered = backup::recoverSwap((work / kSwapJournal).string());
  if (!recovered) return kept(recovered.error());
  std::string note;
  if (*recovered == backup::Recovery::Undone) note = logResult::failed("恢复中途中断，已还原为恢复前的数据");
  if (*recovered == backup::Recovery::Committed) note = logResult::done("恢复中途中断，恢复的数据已完整启用");
  // A swap without a journal (an earlier version's): a database set aside with none in its place
  // goes back rather than a new, empty one being created.
  fs::path previous = work / "previous";
  fs::path db(dbPath);
  if (*recovered == backup::Recovery::Nothing && !fs::exists(fs::symlink_status(db, ec)) && fs::exists(previous / backup::kDatabaseName, ec)) {
    for (std::string side : {"", "-wal", "-shm"}) {
      fs::path from = previous / (backup::kDatabaseName + side);
      if (fs::exists(from, ec)) fs::rename(from, db.string() + side, ec);
      if (ec) return kept(ec.message());
    }
    fs::path attachments = fs::path(dataDir) / "attachments";
    if (fs::exists(previous / "attachments", ec)) {
      if (fs::exists(attachments, ec)) fs::rename(attachments, work / "incoming-attachments", ec);
      fs::rename(previous / "attachments", attachments, ec);
      if (ec) return kept(ec.message());
    }
    note = logResult::failed("恢复中途中断，已还原为恢复前的数据");
  }
  // What is left is scratch, unless an earlier version left a database aside beside a live one.
  if (*recovered != backup::Recovery::Nothing || !fs::exists(previous / backup::kDatabaseName, ec)) {
    fs::remove_all(work, ec);
  }
  return note;
}

void App::runStartupChecks() {
  // A server database is checked by its server; only this PC's file is ours to check.
  if (st->engine() != Engine::Sqlite) {
    takeAutomaticBackupIfDue();
    std::lock_guard hk(healthMu);
    if (health.state == "checking") health.state = "ok";
    return;
  }
  auto check = checkDatabaseFile(dbPath, true);
  std::string problem = check ? check->problem : check.error().text;
  if (stopping) return;
  if (!problem.empty()) {
    std::string at;
    std::string name = newestPassingBackup(at);
    std::string message = fmt::format("数据库文件检查未通过（{}）。继续使用可能丢失或写坏数据，请尽快从备份恢复。",
                                      problem);
    {
      std::lock_guard hk(healthMu);
      health = BackupHealth{"damaged", message, name, at};
    }
    st->AddLog(0, "系统", "system", "数据库检查", dbPath, logResult::failed(problem));
    return;
  }
  takeAutomaticBackupIfDue();
  std::lock_guard hk(healthMu);
  // A restore meanwhile has set its own verdict.
  if (health.state == "checking") health.state = "ok";
}

void App::takeAutomaticBackupIfDue() {
  std::lock_guard lk(backupMu);
  fs::path dir = fs::path(dataDir) / kBackupsFolder;
  removeLeftovers(dir);
  // A data folder nobody has signed up in yet has nothing to keep.
  if (auto users = st->CountUsers(); !users || *users == 0) return;
  auto files = listBackupFiles(dir);
  if (!files.empty()) {
    auto newest = parseLocal(files.front().createdAt);
    if (newest && st->clockNow() - *newest < kAutomaticEvery) return;
  }
  auto written = writeAutomaticBackup();
  if (stopping) return;  // cut short by the window closing; there is nothing to report
  if (written) {
    st->AddLog(0, "系统", "system", "自动备份", written->path, logResult::done(summary(written->manifest)));
  } else {
    st->AddLog(0, "系统", "system", "自动备份", dir.string(), logResult::failed(written.error()));
  }
}

void App::startBackgroundChecks() {
  {
    std::lock_guard hk(healthMu);
    health.state = "checking";
  }
  startupWork = std::thread([this] { runStartupChecks(); });
}

void App::stopBackgroundChecks() {
  stopping = true;
  if (startupWork.joinable()) startupWork.join();
}

void addBackupBindings(BindingTable& t) {
  t["ListBackups"] = bindMethod(&App::ListBackups);
  t["BackupNow"] = bindMethod(&App::BackupNow);
  t["BackupTo"] = bindMethod(&App::BackupTo);
  t["RestoreFromFile"] = bindMethod(&App::RestoreFromFile);
  t["RestoreBackup"] = bindMethod(&App::RestoreBackup);
  t["BackupProgress"] = bindMethod(&App::BackupProgress);
}

}  // namespace kestrova
