#pragma once
// SQL helpers shared by the dashboard and the report.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "store/query.h"

namespace kestrova {

// The text just above every text that starts with prefix ("2026-03" -> "2026-04"), so that a
// prefix test becomes a range an index can serve. Empty when no such bound exists.
inline std::string prefixUpperBound(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  if (!prefix.empty()) prefix.back() = char(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

// "The first ten characters of column lie between from and to, inclusive", as text. Written as
// a plain range where that selects exactly the same rows (from at most ten characters, to ten
// single-byte characters), else with substr so that unusual bounds keep their literal meaning.
inline void dayRange(Where& w, const std::string& column, const std::string& from, const std::string& to) {
  if (from.size() <= 10)
    w.add(fmt::format("{} >= ?", column).c_str(), {from});
  else
    w.add(fmt::format("substr({}, 1, 10) >= ?", column).c_str(), {from});
  // substr counts characters, so a ten-byte bound holding a multi-byte character is no prefix bound.
  bool tenChars = to.size() == 10 && std::all_of(to.begin(), to.end(), [](char c) { return (unsigned char)c < 0x80; });
  std::string upper = tenChars ? prefixUpperBound(to) : std::string();
  if (!upper.empty())
    w.add(fmt::format("{} < ?", column).c_str(), {upper});
  else
    w.add(fmt::format("substr({}, 1, 10) <= ?", column).c_str(), {to});
}

}  // namespace kestrova
