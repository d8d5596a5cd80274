// Per-account reminder settings and the marks that keep a reminder from repeating.
#include <algorithm>

#include "store/figures/figures.h"
#include "store/store.h"

namespace kestrova {

// An account without a row gets the defaults of ReminderSettings. A row first made by SetSnooze
// holds the table's defaults for these columns instead, so the two sets of defaults need to agree.
Expected<ReminderSettings> Store::GetReminderSettings(int64_t userId) {
  return run([&](Connection* db) {
    ReminderSettings s;
    Stmt st(db, "SELECT notify, morning_on, morning_at FROM user_setting WHERE user_id = ?");
    st.bindValues(userId);
    if (st.step()) {
      s.notify = st.getInt(0) != 0;
      s.morningOn = st.getInt(1) != 0;
      s.morningAt = st.getText(2);
    }
    return s;
  });
}

// The upsert names only its own columns, so saving settings leaves a running snooze alone, and
// SetSnooze in turn leaves the settings alone. The numbered placeholders let the insert and the
// update share one set of values.
Status Store::SaveReminderSettings(int64_t userId, const ReminderSettings& s) {
  return run([&](Connection* db) {
    Stmt(db,
         "INSERT INTO user_setting(user_id, notify, morning_on, morning_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5)"
         " ON CONFLICT(user_id) DO UPDATE SET notify = ?2, morning_on = ?3, morning_at = ?4, updated_at = ?5")
        .bindValues(userId, s.notify, s.morningOn, s.morningAt, Now())
        .exec();
  });
}

Expected<Store::ReminderMarks> Store::GetReminderMarks(int64_t userId, const std::string& day) {
  return run([&](Connection* db) {
    ReminderMarks m;
    Stmt snooze(db, "SELECT snooze_until FROM user_setting WHERE user_id = ?");
    snooze.bindValues(userId);
    // Without a settings row snoozeUntil keeps its initial value, and the marks are still read.
    if (snooze.step()) m.snoozeUntil = snooze.getText(0);
    Stmt st(db, "SELECT customer_id FROM reminded WHERE user_id = ? AND day = ? ORDER BY customer_id");
    st.bindValues(userId, day);
    while (st.step()) m.reminded.push_back(st.getInt(0));
    return m;
  });
}

Expected<std::string> Store::GetSnooze(int64_t userId) {
  return run([&](Connection* db) {
    Stmt st(db, "SELECT snooze_until FROM user_setting WHERE user_id = ?");
    st.bindValues(userId);
    return st.step() ? st.getText(0) : std::string();
  });
}

// Works in one transaction: drops the marks of other days, adds the new ones and ends the snooze
// if asked. With no ids the first and last steps still happen.
Status Store::AddReminded(int64_t userId, const std::string& day, const std::vector<int64_t>& ids, bool endSnooze) {
  return transact([&](Tx& tx) {
    // Marks of other days mean nothing any more.
    Stmt(tx.db(), "DELETE FROM reminded WHERE user_id = ? AND day <> ?").bindValues(userId, day).exec();
    // One statement for them all: a sign-in's reminder of a whole shop marks every due customer,
    // which one by one costs a server a round trip each.
    std::vector<int64_t> marked(ids);
    std::sort(marked.begin(), marked.end());
    // Ids 5, 3, 5 become 3, 5. unique only drops neighbours, hence the sort, and PostgreSQL
    // rejects an upsert that meets the same row twice in one statement.
    marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
    if (!marked.empty()) {
      std::string list = figures::jsonIds(marked);
      bool sqlite = tx.db()->engine() == Engine::Sqlite;
      // Turns the JSON list "[3,5]" into PostgreSQL's array text "{3,5}" by swapping the outer
      // brackets.
      if (!sqlite) list = "{" + list.substr(1, list.size() - 2) + "}";
      // The WHERE 1 matters to SQLite: without it, the ON of ON CONFLICT after a SELECT is parsed
      // as a join condition.
      Stmt(tx.db(), std::string("INSERT INTO reminded(user_id, customer_id, day) ") +
                        (sqlite ? "SELECT ?1, value, ?2 FROM json_each(?3) WHERE 1"
                                : "SELECT ?1::bigint, unnest(?3::bigint[]), ?2::text") +
                        " ON CONFLICT(user_id, customer_id) DO UPDATE SET day = excluded.day")
          .bindValues(userId, day, list)
          .exec();
    }
    if (endSnooze) {
      // A plain update is enough, as an account without a settings row has no snooze to end.
      Stmt(tx.db(), "UPDATE user_setting SET snooze_until = '' WHERE user_id = ?").bindValues(userId).exec();
    }
  });
}

Status Store::SetSnooze(int64_t userId, const std::string& until) {
  return run([&](Connection* db) {
    Stmt(db,
         "INSERT INTO user_setting(user_id, snooze_until, updated_at) VALUES(?1, ?2, ?3)"
         " ON CONFLICT(user_id) DO UPDATE SET snooze_until = ?2, updated_at = ?3")
        .bindValues(userId, until, Now())
        .exec();
  });
}

}  // namespace kestrova
