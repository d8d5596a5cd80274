/*
 * Runs a shell command under GNU time, then scans the verbose report it leaves in the scratch
 * folder for elapsed time and peak memory. A figure whose line isn't found stays zero.
 */
#include "support/measure.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

#include <fmt/format.h>

namespace kestrova::bench {

Measured timeProcess(const std::string& command, const std::string& scratchDir) {
  std::string report = (std::filesystem::path(scratchDir) / "time.txt").string();
  std::string cmd = fmt::format("/usr/bin/time -v -o '{}' {} >/dev/null", report, command);
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + command);
  std::ifstream in(report);
  std::string line;
  Measured m;
  std::smatch g;
  while (std::getline(in, line)) {
    // Hours are optional: 1:02:03 gives 3600 + 120 + 3 = 3723 seconds, and 0:01.50 gives 1.5.
    if (std::regex_search(line, g, std::regex(R"(Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+))")))
      m.seconds = (g[1].matched ? std::stod(g[1]) * 3600 : 0) + std::stod(g[2]) * 60 + std::stod(g[3]);
    if (std::regex_search(line, g, std::regex(R"(Maximum resident set size \(kbytes\): (\d+))")))
      m.peakMiB = std::stod(g[1]) / 1024;
  }
  return m;
}

}  // namespace kestrova::bench
