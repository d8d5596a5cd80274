#pragma once
// Reads a workbook back with a real reader (openpyxl) rather than trusting the writer.
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "model/json.h"

namespace kestrova::test {

// Debian's interpreter, where python3-openpyxl lives, even when another python3 comes first on PATH.
inline const char* debianPython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

inline Json readWorkbook(const std::string& path) {
  std::string cmd = std::string(debianPython()) + " '" + KESTROVA_SOURCE_DIR + "/tests/core/read_xlsx.py' '" + path + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot start python3");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (rc != 0) throw std::runtime_error("reading " + path + " failed: " + out);
  return Json::parse(out);
}

// The cell's record, or null when the reader found nothing there.
inline Json cellOf(const Json& wb, const std::string& ref) {
  auto it = wb["cells"].find(ref);
  return it == wb["cells"].end() ? Json() : *it;
}

}  // namespace kestrova::test
