/*
 * Runs the headless host as a child joined by two pipes, with one JSON request or answer per line.
 * The constructor forks and prepares the child's environment; call goes through round, send and
 * write, which number the requests so that answers arriving in another order can be matched. raw
 * skips the numbering and takes answers as they come. finish closes both pipes and reaps the
 * child, and the destructor does so if the test has not.
 */
#include "host.h"

#include "fixtures.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kestrova::test {

Host::Host(const std::filesystem::path& appData, HostOptions options) {
  int in[2], out[2];
  // pcStore wins over everything; the given connection string counts only on the server store, and
  // otherwise the folder's own is used.
  std::string server = options.pcStore ? "" : !options.server.empty() && serverStore() ? options.server : serverFor(appData);
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    if (options.umask >= 0) ::umask(mode_t(options.umask));
    // Set before APPDATA below, so an entry of the same name can't redirect the data folder.
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    if (options.fileSizeLimit >= 0) {
      rlimit limit{rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    setenv("APPDATA", appData.c_str(), 1);
    if (!server.empty()) setenv("KESTROVA_DATABASE", server.c_str(), 1);
    if (options.pcStore) unsetenv("KESTROVA_DATABASE");
    execl(KESTROVA_HEADLESS_BIN, KESTROVA_HEADLESS_BIN, static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit skips the exit handlers and buffered output copied from
    // the test process.
    _exit(127);
  }
  // With the parent's copy of the answer pipe's write end closed as well, reading ends when the
  // host dies instead of blocking.
  close(in[0]);
  close(out[1]);
  to_ = fdopen(in[1], "w");
  from_ = fdopen(out[0], "r");
}

Host::~Host() {
  if (to_) finish();
}

void Host::write(const HostCall& c) {
  Json req{{"id", next_++}, {"method", c.method}, {"args", c.args}};
  if (!c.saveAs.empty()) req["saveAs"] = c.saveAs;
  if (!c.openPath.empty()) req["openPath"] = c.openPath;
  std::fputs((req.dump() + "\n").c_str(), to_);
}

void Host::send(const std::vector<HostCall>& calls) {
  for (const auto& c : calls) write(c);
  std::fflush(to_);
}

std::vector<Json> Host::raw(const std::string& text, size_t lines) {
  std::fwrite(text.data(), 1, text.size(), to_);
  std::fflush(to_);
  std::vector<Json> answers;
  char* line = nullptr;
  size_t cap = 0;
  while (answers.size() < lines && getline(&line, &cap, from_) > 0) answers.push_back(Json::parse(line));
  std::free(line);
  return answers;
}

std::map<int, Json> Host::round(const std::vector<HostCall>& calls) {
  // Noted before sending, so late answers to earlier calls are read but neither stored nor
  // counted.
  int first = next_;
  send(calls);
  std::map<int, Json> answers;
  char* line = nullptr;
  size_t cap = 0;
  while (answers.size() < calls.size() && getline(&line, &cap, from_) > 0) {
    Json r = Json::parse(line);
    if (r["id"].is_number() && r["id"].get<int>() >= first) answers[r["id"].get<int>()] = r;
  }
  std::free(line);
  return answers;
}

Json Host::call(const std::string& method, Json args, const std::string& saveAs) {
  auto answers = round({HostCall{method, std::move(args), saveAs}});
  if (answers.empty()) throw std::runtime_error("the host gave no answer to " + method);
  return answers.begin()->second;
}

int Host::finish() {
  if (!to_) return -1;
  std::fclose(to_);
  to_ = nullptr;
  std::fclose(from_);
  int status = 0;
  waitpid(pid_, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Host::kill9() {
  ::kill(pid_, SIGKILL);
  finish();
}

std::string messageOf(const Json& answer) {
  if (answer.contains("error")) return answer["error"].get<std::string>();
  return answer.at("result").at("message").get<std::string>();
}

bool okOf(const Json& answer) {
  return answer.contains("result") && answer["result"].is_object() && answer["result"].value("ok", false);
}

}  // namespace kestrova::test
