#pragma once
// Document codes "KH-2026-0001": the head (prefix, year and hyphens) and the running number, as
// the expressions of the code-number indexes, so that the next code is one seek.
#include <cstddef>
#include <string>

namespace kestrova {

inline constexpr size_t kCodeHead = 8;  // "KH-2026-"

inline std::string codeHead(const std::string& column) { return "upper(substr(" + column + ",1,8))"; }
inline std::string codeNumber(const std::string& column) { return "CAST(substr(" + column + ",9) AS INTEGER)"; }

}  // namespace kestrova
