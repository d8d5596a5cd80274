#include <crypt.h>

#include <chrono>
#include <cstring>
#include <regex>

#include <fmt/format.h>

#include "service/bindings.h"

namespace kestrova {

namespace {

// Used with regex_match, so the whole trimmed name must fit. New login names are therefore plain
// ASCII, which is why failKey need only fold A-Z.
const std::regex kLoginName("[A-Za-z0-9_]{3,20}");

// bcrypt reads at most this many bytes and would silently ignore the rest.
constexpr size_t kMaxPasswordBytes = 72;

constexpr const char* kHashFailed = "密码加密失败";
constexpr const char* kBadLoginName = "登录账号需为 3-20 位字母、数字或下划线";
constexpr const char* kBadName = "请输入 1-20 个字的姓名";
constexpr const char* kWrongCredentials = "账号或密码错误";
constexpr const char* kUnknownAccount = "账号不存在";

// Compared against for unknown names, so that they take as long as a wrong password.
constexpr const char* kDummyHash = "$2a$10$XajjQvNhvvRt5GSeFk1xFeyqRrsxkhBkUiQeg0dt.wU1qD4aFDcga";

bool validName(const std::string& name) {
  size_t n = runeCount(name);
  return n >= 1 && n <= 20;
}

// The standard 60-character bcrypt text of the versions every common implementation writes.
bool isBcryptText(const std::string& h) {
  // The length test comes first because the fixed positions after it are read unchecked. In
  // "$2a$10$" the dollars sit at 0, 3 and 6, the version letter at 2 and the cost digits at 4 and
  // 5.
  if (h.size() != 60 || h[0] != '$' || h[1] != '2' || h[3] != '$' || h[6] != '$') return false;
  if (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') return false;
  if (!std::isdigit(static_cast<unsigned char>(h[4])) || !std::isdigit(static_cast<unsigned char>(h[5]))) return false;
  for (size_t i = 7; i < h.size(); ++i) {
    char c = h[i];
    if (!(c == '.' || c == '/' || std::isalnum(static_cast<unsigned char>(c)))) return false;
  }
  return true;
}

Expected<std::string> hashPassword(const std::string& password) {
  // A NUL would end the C string early and the rest would not count.
  if (password.size() > kMaxPasswordBytes || password.find('\0') != std::string::npos) {
    return std::unexpected(std::string(kHashFailed));
  }
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // With a null random source the library draws the salt itself. Cost 10 means 2^10 rounds;
  // kDummyHash carries the same cost, and the two must change together or unknown names answer at
  // a different speed.
  if (!crypt_gensalt_rn("$2a$", 10, nullptr, 0, salt, sizeof salt)) return std::unexpected(std::string(kHashFailed));
  // The structure is large, so it goes on the heap, and make_unique zeroes it, as crypt_r expects
  // before first use.
  auto data = std::make_unique<crypt_data>();
  const char* h = crypt_r(password.c_str(), salt, data.get());
  // A failing crypt_r may return a short error text instead of null. The format test keeps such a
  // text from being stored as a hash.
  if (!h || !isBcryptText(h)) return std::unexpected(std::string(kHashFailed));
  // h points into data, so the text is copied out before data is freed.
  return std::string(h);
}

bool checkPassword(const std::string& password, const std::string& stored) {
  if (!isBcryptText(stored) || password.find('\0') != std::string::npos) return false;
  auto data = std::make_unique<crypt_data>();
  // The stored text serves as the setting: version, cost and salt are read from its front, so
  // hashes made at another cost still verify.
  const char* h = crypt_r(password.c_str(), stored.c_str(), data.get());
  if (!h || std::strlen(h) != stored.size()) return false;
  // Differences are gathered over the full length instead of stopping at the first one, so the
  // time taken does not tell how much matched.
  unsigned char diff = 0;
  for (size_t i = 0; i < stored.size(); ++i) diff |= static_cast<unsigned char>(h[i] ^ stored[i]);
  return diff == 0;
}

// Sign-in ignores letter case, so the failure series must too.
std::string failKey(const std::string& trimmedName) {
  std::string key = trimmedName;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return key;
}

std::string lockedText(long minutes) { return fmt::format("密码错误次数过多，请 {} 分钟后再试", minutes); }

}  // namespace

Expected<int> App::noteFail(const std::string& key) {
  auto s = st->NoteLoginFail(key);
  if (!s) return std::unexpected(s.error());
  return s->count;
}

Result App::CreateFirstAdmin(const std::string& username, const std::string& name, const std::string& password) {
  if (auto r = ready(); !r) return Result::fail(r.error());
  if (auto n = st->CountUsers(); !n || *n > 0) return Result::fail(Store::kAdminExists);
  std::string login = trim(username);
  std::string display = trim(name);
  if (!std::regex_match(login, kLoginName)) return Result::fail(kBadLoginName);
  if (!validName(display)) return Result::fail(kBadName);
  if (runeCount(password) < 6) return Result::fail("密码长度不能少于 6 位");
  auto hash = hashPassword(password);
  if (!hash) return Result::fail(hash.error());
  // The emptiness test is repeated inside the insert's transaction: hashing takes long enough
  // for a second first-run call to pass the count above.
  auto id = st->CreateUser(login, *hash, display, roles::kAdmin, false, true);
  if (!id) return Result::fail(id.error());
  st->AddLog(*id, display, roleLabel(roles::kAdmin), "初始化管理员", login, logResult::kSuccess);
  return Result::success("管理员账号创建成功，请登录", *id);
}

LoginResult App::Login(const std::string& username, const std::string& password) {
  LoginResult out;
  if (auto r = ready(); !r) {
    out.message = r.error();
    return out;
  }
  std::string name = trim(username);
  if (name.empty() || password.empty()) {
    out.message = "请输入登录账号和密码";
    return out;
  }
  std::string key = failKey(name);
  // One attempt of a name at a time in this process, from the lock test to the count: attempts
  // sent together are compared one after another, so no more than the series allows are ever
  // compared. Other PCs' attempts are counted exactly by the store's write transaction.
  std::lock_guard attempt(attemptLocks[std::hash<std::string>{}(key) % attemptLocks.size()]);
  auto locked = st->LoginLockLeft(key);
  // Whether the name is locked cannot be told: no password is compared.
  if (!locked) {
    out.message = "登录失败：" + locked.error().text;
    return out;
  }
  if (*locked > 0) {
    out.message = lockedText(*locked);
    return out;
  }

  auto found = st->GetUserByUsername(name);
  if (!found) {
    (void)checkPassword(password, kDummyHash);
    auto counted = noteFail(key);
    log(std::nullopt, "账号登录", name, logResult::failed("账号不存在"));
    out.message = counted ? std::string(kWrongCredentials) : "登录失败：" + counted.error().text;
    return out;
  }
  User user = std::move(found->first);
  const std::string& hash = found->second;
  if (user.status != accountStatus::kEnabled) {
    log(user, "账号登录", name, logResult::failed("账号已停用"));
    out.message = "该账号已被停用，请联系管理员";
    return out;
  }
  if (!checkPassword(password, hash)) {
    auto c = noteFail(key);
    log(user, "账号登录", name, logResult::failed("密码错误"));
    if (!c) {
      out.message = "登录失败：" + c.error().text;
    } else {
      out.message = *c < signIn::kFailuresShown
                        ? std::string(kWrongCredentials)
                        : fmt::format("账号或密码错误，连续错误 5 次将锁定 10 分钟（已错 {} 次）", *c);
    }
    return out;
  }

  // The password was right and the name was not locked at the test above; another PC may have
  // locked it since, which still holds. A series left behind by a failed removal only goes on
  // counting, it never refuses this sign-in.
  if (auto cleared = st->ClearLoginFails(key); cleared && *cleared > 0) {
    out.message = lockedText(*cleared);
    return out;
  }
  (void)st->TouchLogin(user.id);
  user.lastLoginAt = st->NowMinute();
  setSession(user);
  log(user, "账号登录", name, logResult::kSuccess);
  out.ok = true;
  out.message = "登录成功";
  out.mustChange = user.mustChange;
  out.user = std::move(user);
  return out;
}

Result App::Logout() {
  // Signing out always succeeds, even without a session or a store.
  if (auto u = current()) log(*u, "退出登录", u->username);
  // Emptied after the log row, which needs the user that current() still returns.
  setSession(std::nullopt);
  return Result::success("已退出登录");
}

Result App::ChangePassword(const std::string& oldPassword, const std::string& newPassword) {
  auto u = current();
  if (!u) return Result::fail(u.error());
  if (runeCount(newPassword) < 6) return Result::fail("新密码长度不能少于 6 位");
  if (newPassword == oldPassword) return Result::fail("新密码不能与当前密码相同");
  // The hash is read afresh from the store and kept in found, because the conditional update below
  // needs exactly the text that was checked.
  auto found = st->GetUserByUsername(u->username);
  if (!found || !checkPassword(oldPassword, found->second)) return Result::fail("当前密码不正确");
  auto hash = hashPassword(newPassword);
  if (!hash) return Result::fail(hash.error());
  // Only over the hash just checked: a change that ran meanwhile made the old password stale.
  auto set = st->SetPasswordIf(u->id, found->second, *hash, false);
  if (!set) return Result::fail("修改密码失败：" + set.error());
  // No error but nothing set means the stored hash changed after the check, so the old password
  // given no longer counts.
  if (!*set) return Result::fail("当前密码不正确");
  {
    // Hashing takes time, and the session may have ended or passed to another account meanwhile.
    // The id test keeps the flag from being cleared on someone else's session.
    std::lock_guard lk(mu);
    if (session && session->id == u->id) session->mustChange = false;
  }
  log(*u, "修改密码", u->username);
  return Result::success("密码修改成功");
}

Expected<std::vector<User>> App::ListUsers() {
  if (auto a = requireAdmin(); !a) return std::unexpected(a.error());
  return st->ListUsers();
}

// Any signed-in user may read this list, unlike ListUsers, which needs an administrator.
Expected<std::vector<User>> App::ListSellers() {
  if (auto u = current(); !u) return std::unexpected(u.error());
  return st->ListSellers();
}

Result App::CreateUser(const std::string& username, const std::string& name, const std::string& password,
                       const std::string& role) {
  auto admin = requireAdmin();
  if (!admin) return Result::fail(admin.error());
  std::string login = trim(username);
  std::string display = trim(name);
  if (!std::regex_match(login, kLoginName)) return Result::fail(kBadLoginName);
  if (!validName(display)) return Result::fail(kBadName);
  if (!roles::known(role)) return Result::fail("请选择账号角色");
  if (runeCount(password) < 6) return Result::fail("初始密码长度不能少于 6 位");
  auto hash = hashPassword(password);
  if (!hash) return Result::fail(hash.error());
  // The form promises a new password after the first sign-in.
  auto id = st->CreateUser(login, *hash, display, role, true);
  if (!id) return Result::fail(id.error());
  log(*admin, "新增账号", login + "（" + display + "）");
  return Result::success("账号创建成功", *id);
}

Result App::SetUserEnabled(int64_t id, bool enabled) {
  auto admin = requireAdmin();
  if (!admin) return Result::fail(admin.error());
  // Only disabling is refused here; enabling one's own account passes.
  if (!enabled && id == admin->id) return Result::fail("不能停用当前登录账号");
  auto target = st->GetUser(id);
  if (!target) return Result::fail(kUnknownAccount);
  if (!enabled && target->IsAdmin()) {
    // The count includes the target, so disabling needs at least two: with one enabled
    // administrator the call is refused. If the list cannot be read the count stays 0 and the call
    // is refused too.
    int enabledAdmins = 0;
    if (auto all = st->ListUsers()) {
      for (const User& u : *all) enabledAdmins += u.IsAdmin() && u.status == accountStatus::kEnabled;
    }
    if (enabledAdmins < 2) return Result::fail("系统至少需要保留一个启用状态的管理员");
  }
  if (auto r = st->SetUserStatus(id, enabled ? accountStatus::kEnabled : accountStatus::kDisabled); !r) return Result::fail("操作失败：" + r.error());
  std::string verb = enabled ? "启用" : "停用";
  log(*admin, verb + "账号", target->username);
  return Result::success("已" + verb + "账号 " + target->name, id);
}

Result App::ResetPassword(int64_t id, const std::string& password) {
  auto admin = requireAdmin();
  if (!admin) return Result::fail(admin.error());
  if (runeCount(password) < 6) return Result::fail("新密码长度不能少于 6 位");
  auto target = st->GetUser(id);
  if (!target) return Result::fail(kUnknownAccount);
  auto hash = hashPassword(password);
  if (!hash) return Result::fail(hash.error());
  // The flag is true here and false in ChangePassword: a password set by an administrator is to be
  // replaced by its owner.
  if (auto r = st->SetPassword(id, *hash, true); !r) return Result::fail("重置密码失败：" + r.error());
  log(*admin, "重置密码", target->username);
  return Result::success("已重置 " + target->name + " 的密码", id);
}

// Callers find a method by its key, so renaming a key breaks them even though the code still
// compiles.
void addAccountBindings(BindingTable& t) {
  t["CreateFirstAdmin"] = bindMethod(&App::CreateFirstAdmin);
  t["Login"] = bindMethod(&App::Login);
  t["Logout"] = bindMethod(&App::Logout);
  t["ChangePassword"] = bindMethod(&App::ChangePassword);
  t["ListUsers"] = bindMethod(&App::ListUsers);
  t["ListSellers"] = bindMethod(&App::ListSellers);
  t["CreateUser"] = bindMethod(&App::CreateUser);
  t["SetUserEnabled"] = bindMethod(&App::SetUserEnabled);
  t["ResetPassword"] = bindMethod(&App::ResetPassword);
}

}  // namespace kestrova
