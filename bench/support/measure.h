#pragma once
// Whole-process measurements for the comparisons the benches print after their timings.
#include <string>

namespace kestrova::bench {

struct Measured {
  double seconds = 0;
  double peakMiB = 0;
};

// Wall time and peak resident memory of one shell command, from GNU time's report (its output
// goes to /dev/null); throws when the command fails. scratchDir holds the report.
Measured timeProcess(const std::string& command, const std::string& scratchDir);

}  // namespace kestrova::bench
