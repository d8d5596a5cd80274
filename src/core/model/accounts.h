/*
 * Carries a user account and the answer to a sign-in to and from JSON. User goes through
 * KESTROVA_JSON, while LoginResult has its own converters, which write an empty optional user as
 * null.
 */
#pragma once
#include <optional>

#include "model/common.h"
#include "rules.h"

namespace kestrova {

// Any role other than kAdmin, even an empty or unknown one, gets the second label.
inline std::string roleLabel(const std::string& role) { return role == roles::kAdmin ? "管理员" : "销售顾问"; }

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

  bool IsAdmin() const { return role == roles::kAdmin; }
};
KESTROVA_JSON(User, id, username, name, role, roleText, status, lastLoginAt, createdAt, mustChange)

// The answer of Login; user is null unless the sign-in succeeded.
struct LoginResult {
  bool ok = false;
  std::string message;
  std::optional<User> user;
  bool mustChange = false;
};
inline void to_json(Json& j, const LoginResult& r) {
  j = Json::object();
  j["ok"] = r.ok;
  j["message"] = r.message;
  j["user"] = r.user ? Json(*r.user) : Json(nullptr);
  j["mustChange"] = r.mustChange;
}
inline void from_json(const Json& j, LoginResult& r) {
  r.ok = j.value("ok", false);
  r.message = j.value("message", std::string());
  // An absent or null user leaves r.user as it was, so read into a fresh LoginResult.
  if (auto it = j.find("user"); it != j.end() && !it->is_null()) r.user = it->get<User>();
  r.mustChange = j.value("mustChange", false);
}

}  // namespace kestrova
