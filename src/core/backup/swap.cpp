/*
 * Carries out a list of renames that a kill must not leave half done, with a JSON journal on disk
 * as the record that links one call to the next. beginSwap writes the journal and then renames,
 * commitSwap rewrites it with the committed flag set, and endSwap deletes it. undoSwap goes
 * through the recorded moves backwards and tells from what stands on disk which of them took
 * place. At the next start recoverSwap reads the flag to choose between keeping and undoing, so
 * the calls of one swap must share one journal path.
 */
#include "backup/swap.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kestrova::backup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Tests name a rename after which the process ends as a kill would; unset, nothing happens.
void afterRename() {
  static std::atomic<int> done{0};
  static const int killAt = [] {
    const char* v = std::getenv("KESTROVA_TEST_KILL_AFTER_RENAME");
    return v && *v ? std::atoi(v) : 0;
  }();
  // Journal renames count too: with two moves, 1 is the journal put in place, 2 and 3 are the
  // moves and 4 is the journal rewritten by commitSwap.
  if (killAt > 0 && ++done == killAt) ::raise(SIGKILL);
}

// A rename is sure to outlive a power cut only once its folder is synced. An empty path, as
// parent_path gives for a bare file name, stands for the current folder.
void syncDir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The link itself is examined, so a dangling symlink counts as present.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::expected<void, std::string> renamePath(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(std::string(std::strerror(errno)));
  afterRename();
  return {};
}

// The text is completed and synced under a side name before the rename, so a reader finds either
// the old journal or the new one. That lets commitSwap flip the flag in one step.
std::expected<void, std::string> writeJournal(const fs::path& journal, const std::vector<Move>& moves,
                                              bool committed) {
  json list = json::array();
  for (const auto& m : moves) list.push_back({{"from", m.from}, {"to", m.to}, {"sides", m.sides}});
  std::string text = json{{"committed", committed}, {"moves", list}}.dump();
  fs::path part = journal;
  part += ".part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for it.
      std::string err = std::strerror(n < 0 ? errno : EIO);
      ::close(fd);
      return std::unexpected(err);
    }
    done += size_t(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (auto r = renamePath(part, journal); !r) return r;
  syncDir(journal.parent_path());
  return {};
}

struct Journal {
  bool committed = false;
  std::vector<Move> moves;
};

std::expected<Journal, std::string> readJournal(const fs::path& journal) {
  std::ifstream in(journal);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    json j = json::parse(ss.str());
    Journal out;
    out.committed = j.at("committed").get<bool>();
    for (const auto& m : j.at("moves")) {
      out.moves.push_back({m.at("from").get<std::string>(), m.at("to").get<std::string>(),
                           m.value("sides", std::vector<std::string>{})});
    }
    return out;
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<void, std::string> beginSwap(const std::string& journal, const std::vector<Move>& moves) {
  std::vector<Move> planned;
  for (const auto& m : moves) {
    if (present(m.from)) planned.push_back(m);
  }
  // The journal must be on disk before the first rename, or a kill in between would leave moves
  // that nothing records.
  if (auto w = writeJournal(journal, planned, false); !w) return w;
  for (const auto& m : planned) {
    if (auto r = renamePath(m.from, m.to); !r) return r;
  }
  for (const auto& m : planned) {
    syncDir(fs::path(m.from).parent_path());
    syncDir(fs::path(m.to).parent_path());
  }
  return {};
}

std::expected<void, std::string> commitSwap(const std::string& journal) {
  auto j = readJournal(journal);
  if (!j) return std::unexpected(j.error());
  return writeJournal(journal, j->moves, true);
}

// Going backwards matters when moves share a name: after data to old and new to data, data goes
// back to new first, which frees the name for old. The committed flag is not looked at here.
std::expected<void, std::string> undoSwap(const std::string& journal) {
  if (!present(journal)) return {};
  auto j = readJournal(journal);
  if (!j) return std::unexpected(j.error());
  for (auto it = j->moves.rbegin(); it != j->moves.rend(); ++it) {
    // Done: it stands at its new place and nothing took the old one. Undone already, or never
    // done: left alone, so that an undo cut short can simply run again.
    if (!present(it->to) || present(it->from)) continue;
    std::error_code ec;
    // Side files go before the rename: a kill after it would make the next run skip this move and
    // leave them behind.
    for (const auto& side : it->sides) fs::remove(side, ec);
    if (auto r = renamePath(it->to, it->from); !r) return r;
  }
  for (const auto& m : j->moves) syncDir(fs::path(m.from).parent_path());
  std::error_code ec;
  // The journal goes last, since a repeated undo needs it.
  fs::remove(journal, ec);
  if (ec) return std::unexpected(ec.message());
  syncDir(fs::path(journal).parent_path());
  return {};
}

// A failed removal goes unreported; the journal left over is a committed one, which recoverSwap
// ends at the next start.
void endSwap(const std::string& journal) {
  std::error_code ec;
  fs::remove(journal, ec);
  syncDir(fs::path(journal).parent_path());
}

std::expected<Recovery, std::string> recoverSwap(const std::string& journal) {
  std::error_code ec;
  fs::path part = fs::path(journal);
  part += ".part";
  // A journal never renamed into place was written before the first move.
  fs::remove(part, ec);
  if (!present(journal)) return Recovery::Nothing;
  auto j = readJournal(journal);
  if (!j) return std::unexpected(j.error());
  if (j->committed) {
    endSwap(journal);
    return Recovery::Committed;
  }
  if (auto u = undoSwap(journal); !u) return std::unexpected(u.error());
  return Recovery::Undone;
}

}  // namespace kestrova::backup
