/*
 * Keeps user accounts in sys_user and runs of failed sign-ins in login_fail, one row per name key.
 * LoginLockLeft reads a lock, NoteLoginFail extends or starts a series, and ClearLoginFails
 * removes it once no lock is running. The lock rules themselves come from signIn; the code here
 * stores their results as milliseconds since the clock's epoch. Work that checks rows before
 * writing them runs in transact, while reads and single updates use run.
 */
#include "rules.h"
#include "store/store.h"

namespace kestrova {

namespace {

// Relies on column order: id, username, name, role and status must be columns 0 to 4 of the
// SELECT. A negative mustChangeCol says that must_change was not selected, and the field then
// keeps the value User starts with.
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

// Fractions of a millisecond are cut off, so a time that went through the table can differ
// slightly from the original.
int64_t millis(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
TimePoint fromMillis(int64_t ms) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds(ms)));
}

// An empty Series comes back when there is no row, so callers must look at found to tell that from
// a stored one.
signIn::Series readSeries(Connection* db, const std::string& key, bool& found) {
  Stmt st(db, "SELECT fail_count, first_at, lock_until FROM login_fail WHERE name_key=?");
  st.bindValues(key);
  found = st.step();
  if (!found) return {};
  return signIn::Series{int(st.getInt(0)), fromMillis(st.getInt(1)), fromMillis(st.getInt(2))};
}

}  // namespace

Expected<long> Store::LoginLockLeft(const std::string& key) {
  return run([&](Connection* db) -> long {
    // The lock's end and the clock it is held against are read together, from the database on a
    // server, so that a PC whose own clock runs ahead or behind sees the same lock as the others.
    std::string now = db->engine() == Engine::Sqlite ? std::to_string(millis(clock_())) : "kestrova_clock_ms()";
    // The clock is spliced in as SQL because on a server it is a function call, which a bound
    // value could not be. It is either digits or that fixed name; the key stays bound.
    Stmt st(db, "SELECT lock_until, " + now + " FROM login_fail WHERE name_key=?");
    st.bindValues(key);
    if (!st.step()) return 0;
    // Only the lock's end is selected and filled in; count and first keep their defaults.
    signIn::Series s;
    s.lockUntil = fromMillis(st.getInt(0));
    return signIn::lockMinutesLeft(s, fromMillis(st.getInt(1)));
  });
}

Expected<signIn::Series> Store::NoteLoginFail(const std::string& key) {
  return transact([&](Tx& tx) {
    // Read inside the write transaction, which every PC's failures take in turn.
    TimePoint now = sharedNow(tx.db());
    // Names tried once and never again would otherwise stay for good.
    Stmt(tx.db(), "DELETE FROM login_fail WHERE first_at<? AND lock_until<=? AND name_key<>?")
        .bindValues(millis(now - signIn::kSeriesWindow), millis(now), key)
        .exec();
    bool found = false;
    // The cleanup above spares this key, so even an expired series is still here and afterFailure
    // decides how it continues.
    signIn::Series before = readSeries(tx.db(), key, found);
    signIn::Series s = signIn::afterFailure(found, before, now);
    // One upsert serves both the first failure and later ones; "excluded" holds the values offered
    // by this INSERT.
    Stmt(tx.db(),
         "INSERT INTO login_fail(name_key, fail_count, first_at, lock_until) VALUES(?,?,?,?) "
         "ON CONFLICT(name_key) DO UPDATE SET fail_count=excluded.fail_count, first_at=excluded.first_at, "
         "lock_until=excluded.lock_until")
        .bindValues(key, s.count, millis(s.first), millis(s.lockUntil))
        .exec();
    return s;
  });
}

// Returns 0 once the row is gone or was never there. With a lock still running, say 4 minutes
// left, it returns 4 and deletes nothing, so a sign-in cannot wipe a lock set meanwhile.
Expected<long> Store::ClearLoginFails(const std::string& key) {
  return transact([&](Tx& tx) -> long {
    TimePoint now = sharedNow(tx.db());
    bool found = false;
    signIn::Series s = readSeries(tx.db(), key, found);
    if (long left = found ? signIn::lockMinutesLeft(s, now) : 0; left > 0) return left;
    Stmt(tx.db(), "DELETE FROM login_fail WHERE name_key=?").bindValues(key).exec();
    return 0;
  });
}

Expected<int64_t> Store::CountUsers() {
  return run([](Connection* db) { return queryInt(db, "SELECT COUNT(*) FROM sys_user"); });
}

// The hash travels beside the User, not inside it, so the other account reads never carry it.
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

// App::current calls this to recheck the session's account: a NoRow error or a status other than
// enabled ends the session, other errors do not.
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
  // The counts and the INSERT share one transaction, so a refusal leaves nothing written.
  auto id = transact([&](Tx& tx) -> int64_t {
    if (onlyIfEmpty && queryInt(tx.db(), "SELECT COUNT(*) FROM sys_user") > 0) refuse(kAdminExists);
    // Sign-in ignores letter case, so a name must not differ from another one only in case.
    if (queryInt(tx.db(), "SELECT COUNT(*) FROM sys_user WHERE lower(username)=lower(?)", {username}) > 0) {
      refuse(kUsernameTaken);
    }
    // Taken once, so created_at and updated_at start out equal.
    std::string now = Now();
    Stmt(tx.db(),
         "INSERT INTO sys_user(username, password_hash, name, role, status, must_change, last_login_at, created_at, "
         "updated_at) VALUES(?,?,?,?,?,?,'',?,?)")
        .bindValues(username, hash, name, role, accountStatus::kEnabled, mustChange, now, now)
        .exec();
    return tx.db()->lastId();
  });
  // The table's own uniqueness can still reject the INSERT after the count found nothing; the
  // caller then gets the same text as for a name found taken.
  if (!id && id.error().is(ErrorKind::Unique)) return std::unexpected(Error(kUsernameTaken, ErrorKind::Unique));
  return id;
}

// An id without a row changes nothing and is not reported as an error.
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

// Replaces the hash only while the stored one still equals oldHash. If another change came first,
// or the id is unknown, no row matches and the result is false.
Expected<bool> Store::SetPasswordIf(int64_t id, const std::string& oldHash, const std::string& hash,
                                    bool mustChange) {
  return run([&](Connection* db) {
    Stmt(db, "UPDATE sys_user SET password_hash=?, must_change=?, updated_at=? WHERE id=? AND password_hash=?")
        .bindValues(hash, mustChange, Now(), id, oldHash)
        .exec();
    return db->changes() > 0;
  });
}

// Leaves updated_at alone, since signing in does not edit the account.
Status Store::TouchLogin(int64_t id) {
  return run([&](Connection* db) {
    Stmt(db, "UPDATE sys_user SET last_login_at=? WHERE id=?").bindValues(NowMinute(), id).exec();
  });
}

// An unknown id gives an empty name, not an error.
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

// Filters by status alone, so enabled accounts of every role are listed.
Expected<std::vector<User>> Store::ListSellers() {
  return run([](Connection* db) {
    std::vector<User> out;
    Stmt st(db,
            "SELECT id, username, name, role, status, last_login_at, created_at FROM sys_user "
            "WHERE status=? ORDER BY role, id");
    st.bindValues(accountStatus::kEnabled);
    while (st.step()) {
      // This SELECT has no must_change, hence -1, and last_login_at and created_at sit at 5 and 6
      // instead of 6 and 7.
      User u = scanUser(st, -1);
      u.lastLoginAt = st.getText(5);
      u.createdAt = st.getText(6);
      out.push_back(std::move(u));
    }
    return out;
  });
}

}  // namespace kestrova
