#pragma once
// Small helpers several service areas share; not part of App's interface.
#include <string>

#include "model/accounts.h"
#include "timeutil.h"

namespace kestrova {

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

}  // namespace kestrova
