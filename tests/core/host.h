#pragma once
// The real headless host as a child process, fed and read line by line.
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/json.h"

namespace kestrova::test {

struct HostOptions {
  int umask = -1;  // the child's umask; -1 keeps the test's
  std::vector<std::pair<std::string, std::string>> env = {};  // set in the child's environment
  long fileSizeLimit = -1;  // the child's RLIMIT_FSIZE in bytes; -1 keeps the test's
  bool pcStore = false;  // this PC's SQLite file even when the tests run on the server store
  std::string server = {};  // on the server store, this connection string instead of the folder's own
};

// One call of a round: method, positional arguments and, optionally, what the save and open
// dialogs answer.
struct HostCall {
  std::string method;
  Json args = Json::array();
  std::string saveAs = {};
  std::string openPath = {};
};

class Host {
 public:
  explicit Host(const std::filesystem::path& appData, HostOptions options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Sends every call at once and waits for all answers, keyed by request id.
  std::map<int, Json> round(const std::vector<HostCall>& calls);
  // One call, waited for: its whole answer line.
  Json call(const std::string& method, Json args = Json::array(), const std::string& saveAs = "");
  // Writes raw text (one or more lines) and answers the next `lines` answers in output order.
  std::vector<Json> raw(const std::string& text, size_t lines);
  // Writes without waiting for answers (for a kill in the middle of the work).
  void send(const std::vector<HostCall>& calls);
  // Closes the input and answers the host's exit code.
  int finish();
  // Ends the host at once, as a crash would.
  void kill9();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  int next_ = 1;
  void write(const HostCall& c);
};

// The `message` of a Result answer, or the `error` text of a rejected call.
std::string messageOf(const Json& answer);
bool okOf(const Json& answer);

}  // namespace kestrova::test
