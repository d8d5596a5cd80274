#include "app/platform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrova {

namespace {
// Starts a program without a shell and without waiting for it; the path is one argument.
std::string spawnDetached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return std::strerror(rc);
  // Reap in the background so no zombie is left behind.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}
}  // namespace

std::string openWithDesktop(const std::string& path) {
  // An absolute path can never be read as an option of the opener.
  std::error_code ec;
  std::string target = std::filesystem::absolute(path, ec).string();
  if (ec) return ec.message();
  std::string err = spawnDetached({"gio", "open", target});
  if (err.empty()) return {};
  return spawnDetached({"xdg-open", target});
}

}  // namespace kestrova
