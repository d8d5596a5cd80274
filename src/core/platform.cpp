#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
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
  // The child gets none of our standard streams: the headless host's stdout carries its answers,
  // and a file manager that held it open would keep a reader waiting for the end.
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&io, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&io, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &io, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&io);
  if (rc != 0) return std::strerror(rc);
  // Reap in the background so no zombie is left behind.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}
}  // namespace

Clock fileClock(const std::string& path) {
  return [path] {
    auto now = std::chrono::system_clock::now();
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0) return now;
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    auto base = parseLocal(trim(text));
    if (!base) return now;
    auto written = std::chrono::system_clock::time_point(std::chrono::seconds(sb.st_mtim.tv_sec) +
                                                         std::chrono::nanoseconds(sb.st_mtim.tv_nsec));
    return *base + std::chrono::duration_cast<std::chrono::system_clock::duration>(now - written);
  };
}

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
