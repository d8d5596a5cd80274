#include "rules.h"
#include "store/store.h"

namespace kestrova {

namespace {

User scanUser(const Stmt& st, int mustChangeCol) {
  User u;
  u.id = st.getInt(0);
  u.username = st.getText(1);
  u.name = st.getText(2);
  u.role = st.getText(3);
  u.roleText = roleLabel(u.role);
  u.status = st.getText(4);
  if (mustChangeCol >= 0) u.mustChange = st.getInt(mustChangeCol) == 1;
  return u;
}

}  // namespace

Expected<int64_t> Store::CountUsers() {
  return run([](Connection* db) { return queryInt(db, "SELECT COUNT(*) FROM sys_user"); });
}

Expected<std::pair<User, std::string>> Store::GetUserByUsername(const std::string& username) {
  std::string name = trim(username);
  return getOne(
      "SELECT id, username, name, role, status, must_change, last_login_at, created_at, password_hash "
      "FROM sys_user WHERE lower(username)=lower(?)",
      name, [](const Stmt& st) {
        User u = scanUser(st, 5);
        u.lastLoginAt = st.getText(6);
        u.createdAt = st.getText(7);
        return std::pair{std::move(u), st.getText(8)};
      });
}

Expected<User> Store::GetUser(int64_t id) {
  return getOne(
      "SELECT id, username, name, role, status, must_change, last_login_at, created_at FROM sys_user WHERE id=?",
      id, [](const Stmt& st) {
        User u = scanUser(st, 5);
        u.lastLoginAt = st.getText(6);
        u.createdAt = st.getText(7);
        return u;
      });
}

Expected<int64_t> Store::CreateUser(const std::string& username, const std::string& hash, const std::string& name,
                                    const std::string& role, bool mustChange, bool onlyIfEmpty) {
  auto id = transact([&](Tx& tx) -> int64_t {
    if (onlyIfEmpty && queryInt(tx.db(), "SELECT COUNT(*) FROM sys_user") > 0) refuse(kAdminExists);
    // Sign-in ignores letter case, so a name must not differ from another one only in case.
    if (queryInt(tx.db(), "SELECT COUNT(*) FROM sys_user WHERE lower(username)=lower(?)", {username}) > 0) {
      refuse(kUsernameTaken);
    }
    std::string now = Now();
    Stmt(tx.db(),
         "INSERT INTO sys_user(username, password_hash, name, role, status, must_change, last_login_at, created_at, "
         "updated_at) VALUES(?,?,?,?,?,?,'',?,?)")
        .bindValues(username, hash, name, role, accountStatus::kEnabled, mustChange, now, now)
        .exec();
    return tx.db()->lastId();
  });
  if (!id && id.error().is(ErrorKind::Unique)) return std::unexpected(Error(kUsernameTaken, ErrorKind::Unique));
  return id;
}

Status Store::SetUserStatus(int64_t id, const std::string& status) {
  return run([&](Connection* db) {
    Stmt(db, "UPDATE sys_user SET status=?, updated_at=? WHERE id=?").bindValues(status, Now(), id).exec();
  });
}

Status Store::SetPassword(int64_t id, const std::string& hash, bool mustChange) {
  return run([&](Connection* db) {
    Stmt(db, "UPDATE sys_user SET password_hash=?, must_change=?, updated_at=? WHERE id=?")
        .bindValues(hash, mustChange, Now(), id)
        .exec();
  });
}

Expected<bool> Store::SetPasswordIf(int64_t id, const std::string& oldHash, const std::string& hash,
                                    bool mustChange) {
  return run([&](Connection* db) {
    Stmt(db, "UPDATE sys_user SET password_hash=?, must_change=?, updated_at=? WHERE id=? AND password_hash=?")
        .bindValues(hash, mustChange, Now(), id, oldHash)
        .exec();
    return db->changes() > 0;
  });
}

Status Store::TouchLogin(int64_t id) {
  return run([&](Connection* db) {
    Stmt(db, "UPDATE sys_user SET last_login_at=? WHERE id=?").bindValues(NowMinute(), id).exec();
  });
}

Expected<std::string> Store::DisplayName(int64_t id) {
  return run([&](Connection* db) {
    Stmt st(db, "SELECT name FROM sys_user WHERE id=?");
    st.bindValues(id);
    return st.step() ? st.getText(0) : std::string();
  });
}

Expected<std::vector<User>> Store::ListUsers() {
  return run([](Connection* db) {
    std::vector<User> out;
    Stmt st(db,
            "SELECT id, username, name, role, status, must_change, last_login_at, created_at FROM sys_user "
            "ORDER BY role, id");
    while (st.step()) {
      User u = scanUser(st, 5);
      u.lastLoginAt = st.getText(6);
      u.createdAt = st.getText(7);
      out.push_back(std::move(u));
    }
    return out;
  });
}

Expected<std::vector<User>> Store::ListSellers() {
  return run([](Connection* db) {
    std::vector<User> out;
    Stmt st(db,
            "SELECT id, username, name, role, status, last_login_at, created_at FROM sys_user "
            "WHERE status=? ORDER BY role, id");
    st.bindValues(accountStatus::kEnabled);
    while (st.step()) {
      User u = scanUser(st, -1);
      u.lastLoginAt = st.getText(5);
      u.createdAt = st.getText(6);
      out.push_back(std::move(u));
    }
    return out;
  });
}

}  // namespace kestrova
