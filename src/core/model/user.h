/*
 * Describes an account as JSON and tells administrators from other users by an exact match on the
 * role key.
 */
#pragma once
#include "model/common.h"

namespace kestrova {

// Any role but "admin", even an empty one, gets the sales label.
inline std::string roleLabel(const std::string& role) { return role == "admin" ? "管理员" : "销售顾问"; }

struct User {
  int64_t id = 0;
  std::string username;
  std::string name;
  std::string role;
  std::string roleText;
  std::string status;
  std::string lastLoginAt;
  std::string createdAt;
  bool mustChange = false;

  bool IsAdmin() const { return role == "admin"; }
};
KESTROVA_JSON(User, id, username, name, role, roleText, status, lastLoginAt, createdAt, mustChange)

}  // namespace kestrova
