#pragma once
// Small helpers several service areas share; not part of App's interface.
#include <cctype>
#include <filesystem>
#include <string>

#include "model/accounts.h"
#include "timeutil.h"

namespace kestrova {

// The largest attachment a user may upload, and so the largest a backup may bring back.
inline constexpr size_t kMaxAttachmentBytes = 10 * 1024 * 1024;
// An upload being written is ".<stamp>_<name>" followed by this, beside where it will stand.
inline constexpr const char* kUploadPartSuffix = ".upload-part";

// Whether path, every link on the way resolved, stays below root (itself resolved).
inline bool resolvesInside(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::error_code ec;
  auto base = std::filesystem::weakly_canonical(root, ec);
  if (ec) return false;
  auto full = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  auto rel = full.lexically_relative(base);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// A customer as log rows name it: "name（code）", or "name（code）·tail".
inline std::string customerTarget(const std::string& name, const std::string& code) {
  return name + "（" + code + "）";
}
inline std::string customerTarget(const std::string& name, const std::string& code, const std::string& tail) {
  return customerTarget(name, code) + "·" + tail;
}

inline bool validDate(const std::string& text) { return text.size() >= 10 && parseDate(text).has_value(); }

// The credited seller: a consultant is always his own seller; an administrator's 0 is himself.
inline int64_t resolveSeller(const User& user, int64_t requested) {
  if (!user.IsAdmin()) return user.id;
  return requested == 0 ? user.id : requested;
}

// Whether the path ends with the (lower-case) extension, letters compared without case.
inline bool endsWithNoCase(const std::string& path, const std::string& ext) {
  if (path.size() < ext.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(path[path.size() - ext.size() + i])) != ext[i]) return false;
  }
  return true;
}

// Why a path chosen in the save dialog cannot be a file, as prefix + reason, or "". The system
// would end the name at a NUL and write another file than the one reported.
inline std::string savePathRefusal(const std::string& path, const std::string& prefix) {
  if (path.find('\0') != std::string::npos) return prefix + "文件路径含有无效字符";
  std::error_code ec;
  if (path.back() == '/' || std::filesystem::is_directory(path, ec)) return prefix + "所选路径是文件夹，请填写文件名";
  return {};
}

}  // namespace kestrova
