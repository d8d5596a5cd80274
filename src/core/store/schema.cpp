/*
 * Holds the database's table and index definitions and the code that builds the indexes. The base
 * tables stand in one script, later additions in numbered levels, and the functions and file table
 * for a PostgreSQL server in scripts of their own. One list of speed indexes feeds three
 * functions: the check for missing ones, the SQLite build and the server build. The creating
 * statements use IF NOT EXISTS or OR REPLACE, so they can be run again on a database that already
 * has them.
 */
#include "store/schema.h"

#include <fmt/format.h>

#include <iterator>
#include <string>

#include "store/sqlite.h"

namespace kestrova::schema {

// IF NOT EXISTS leaves an existing table as it is, so a column added here does not reach databases
// already created. Tables come before those that reference them. Money is stored in whole cents.
// Times and dates are text, and range queries compare them as text, so they must be written in a
// form that sorts by time. The VIN index is unique only for non-empty VINs: many orders may lack
// one, but two orders cannot share one, even if one is voided. Defaults such as the order status
// must match the constants the queries compare with.
const char* const kTables = R"SQL(
CREATE TABLE IF NOT EXISTS sys_user (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  name TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'sales',
  status TEXT NOT NULL DEFAULT 'enabled',
  must_change INTEGER NOT NULL DEFAULT 0,
  last_login_at TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS customer (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  phone TEXT NOT NULL,
  gender TEXT NOT NULL DEFAULT '未知',
  model TEXT NOT NULL,
  color TEXT NOT NULL DEFAULT '',
  budget TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL,
  status TEXT NOT NULL,
  owner_id INTEGER NOT NULL,
  remark TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  last_follow_at TEXT NOT NULL DEFAULT '',
  FOREIGN KEY (owner_id) REFERENCES sys_user(id)
);
CREATE INDEX IF NOT EXISTS idx_customer_phone ON customer(phone);
CREATE INDEX IF NOT EXISTS idx_customer_owner_status ON customer(owner_id, status);
CREATE INDEX IF NOT EXISTS idx_customer_created ON customer(created_at);
CREATE TABLE IF NOT EXISTS follow (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  customer_id INTEGER NOT NULL,
  follow_at TEXT NOT NULL,
  way TEXT NOT NULL,
  content TEXT NOT NULL,
  feedback TEXT NOT NULL DEFAULT '',
  next_at TEXT NOT NULL DEFAULT '',
  quoted INTEGER NOT NULL DEFAULT 0,
  user_id INTEGER NOT NULL,
  user_name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  FOREIGN KEY (customer_id) REFERENCES customer(id)
);
CREATE INDEX IF NOT EXISTS idx_follow_customer ON follow(customer_id, follow_at);
CREATE INDEX IF NOT EXISTS idx_follow_time ON follow(follow_at);
CREATE TABLE IF NOT EXISTS test_drive (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL UNIQUE,
  customer_id INTEGER NOT NULL,
  model TEXT NOT NULL,
  drive_at TEXT NOT NULL,
  seller_id INTEGER NOT NULL,
  seller_name TEXT NOT NULL,
  checked TEXT NOT NULL DEFAULT '未核验',
  route TEXT NOT NULL DEFAULT '',
  feedback TEXT NOT NULL DEFAULT '',
  quoted INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (customer_id) REFERENCES customer(id)
);
CREATE INDEX IF NOT EXISTS idx_drive_customer ON test_drive(customer_id);
CREATE INDEX IF NOT EXISTS idx_drive_time ON test_drive(drive_at);
CREATE TABLE IF NOT EXISTS sale_order (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL UNIQUE,
  customer_id INTEGER NOT NULL,
  model TEXT NOT NULL,
  vin TEXT NOT NULL DEFAULT '',
  price_cents INTEGER NOT NULL,
  deposit_cents INTEGER NOT NULL DEFAULT 0,
  balance_cents INTEGER NOT NULL DEFAULT 0,
  deal_date TEXT NOT NULL,
  seller_id INTEGER NOT NULL,
  seller_name TEXT NOT NULL,
  delivery_date TEXT NOT NULL DEFAULT '',
  delivery_place TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT '正常',
  void_reason TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (customer_id) REFERENCES customer(id)
);
CREATE INDEX IF NOT EXISTS idx_order_customer ON sale_order(customer_id);
CREATE INDEX IF NOT EXISTS idx_order_date ON sale_order(deal_date);
CREATE UNIQUE INDEX IF NOT EXISTS idx_order_vin ON sale_order(vin) WHERE vin <> '';
CREATE TABLE IF NOT EXISTS loss (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  customer_id INTEGER NOT NULL,
  reason TEXT NOT NULL,
  remark TEXT NOT NULL DEFAULT '',
  loss_date TEXT NOT NULL,
  user_name TEXT NOT NULL,
  restored INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  FOREIGN KEY (customer_id) REFERENCES customer(id)
);
CREATE INDEX IF NOT EXISTS idx_loss_customer ON loss(customer_id);
CREATE TABLE IF NOT EXISTS dict (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  dtype TEXT NOT NULL,
  dvalue TEXT NOT NULL,
  sort_no INTEGER NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS op_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  op_at TEXT NOT NULL,
  user_id INTEGER NOT NULL DEFAULT 0,
  user_name TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL DEFAULT '',
  action TEXT NOT NULL,
  target TEXT NOT NULL DEFAULT '',
  result TEXT NOT NULL DEFAULT '成功'
);
CREATE INDEX IF NOT EXISTS idx_log_time ON op_log(op_at);
CREATE TABLE IF NOT EXISTS attachment (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  customer_id INTEGER NOT NULL,
  file_name TEXT NOT NULL,
  rel_path TEXT NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  FOREIGN KEY (customer_id) REFERENCES customer(id)
);
CREATE INDEX IF NOT EXISTS idx_attachment_customer ON attachment(customer_id);
CREATE TABLE IF NOT EXISTS schema_version (
  version INTEGER PRIMARY KEY,
  applied_at TEXT NOT NULL
);
)SQL";

namespace {

// Level 4: the imports and what each one created. The items carry no foreign key to the
// customers or follow-ups, so that deleting a customer (also by an older build, which does not
// know these tables) never has to look here; an undo finds what is still there.
const char* const kImportTables = R"SQL(
CREATE TABLE IF NOT EXISTS import_batch (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL,
  user_name TEXT NOT NULL,
  file_name TEXT NOT NULL,
  created INTEGER NOT NULL DEFAULT 0,
  follows INTEGER NOT NULL DEFAULT 0,
  duplicates INTEGER NOT NULL DEFAULT 0,
  errors INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  undone_at TEXT NOT NULL DEFAULT '',
  undone_by TEXT NOT NULL DEFAULT '',
  removed INTEGER NOT NULL DEFAULT 0,
  kept TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_import_batch_user ON import_batch(user_id);
CREATE TABLE IF NOT EXISTS import_item (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  batch_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  ref_id INTEGER NOT NULL,
  customer_id INTEGER NOT NULL,
  fingerprint TEXT NOT NULL DEFAULT '',
  FOREIGN KEY (batch_id) REFERENCES import_batch(id)
);
CREATE INDEX IF NOT EXISTS idx_import_item_batch ON import_item(batch_id, kind);
)SQL";

// Numbers rise from 2, as the base tables sit outside this list. In level 3 the key of reminded
// leaves out the day, so an account has at most one mark per customer; AddReminded relies on that
// key when it moves an existing mark to a new day. The user_setting defaults fill the columns that
// a snooze or a settings save does not name.
constexpr Level kLevels[] = {
    // Level 2 changed no table; a database written since holds its row.
    {2, ""},
    // Level 3: each account's reminder settings and snooze, and whom it was reminded of today.
    {3, R"SQL(
CREATE TABLE IF NOT EXISTS user_setting (
  user_id INTEGER PRIMARY KEY,
  notify INTEGER NOT NULL DEFAULT 1,
  morning_on INTEGER NOT NULL DEFAULT 1,
  morning_at TEXT NOT NULL DEFAULT '09:00',
  snooze_until TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS reminded (
  user_id INTEGER NOT NULL,
  customer_id INTEGER NOT NULL,
  day TEXT NOT NULL,
  PRIMARY KEY (user_id, customer_id)
) WITHOUT ROWID;
)SQL"},
    {4, kImportTables},
    // Level 5: the sign-in failure series of each login name (letter case folded), kept in the
    // database so that every PC on it counts the same series. Times in milliseconds since 1970.
    {5, R"SQL(
CREATE TABLE IF NOT EXISTS login_fail (
  name_key TEXT PRIMARY KEY,
  fail_count INTEGER NOT NULL DEFAULT 0,
  first_at INTEGER NOT NULL,
  lock_until INTEGER NOT NULL DEFAULT 0
);
)SQL"},
};

// The customer list's order indexes carry the status so that the rows skipped before a deep page
// are never read; a consultant's customers of some days are found without reading all of theirs.
struct SpeedIndex {
  // Goes unquoted into CREATE INDEX and quoted into the catalogue lookup, so it has to be a plain
  // lower-case identifier.
  const char* name;
  // Everything after ON: the table, its columns or expressions, and for a partial index the WHERE.
  const char* on;
};
// A partial index serves only queries whose conditions imply its WHERE, as the loss list's
// restored=0 does. The code indexes split a code after its eighth character: "ABCDEFGH0012" is
// keyed as "ABCDEFGH" and the number 12. As a number 9 sorts before 10, which it would not as
// text. A query has to use the same expressions for such an index to serve it.
constexpr SpeedIndex kSpeedIndexes[] = {
    {"idx_customer_recent", "customer(updated_at, id, status)"},
    {"idx_customer_owner_recent", "customer(owner_id, updated_at, id, status)"},
    {"idx_follow_next_set", "follow(customer_id, follow_at, id, next_at) WHERE next_at<>''"},
    {"idx_drive_seller", "test_drive(seller_id, drive_at)"},
    {"idx_order_seller", "sale_order(seller_id, deal_date)"},
    {"idx_loss_open_date", "loss(loss_date, id) WHERE restored=0"},
    {"idx_customer_owner_created", "customer(owner_id, created_at)"},
    // The next code's seek (store/codes.h).
    {"idx_customer_code_number", "customer(upper(substr(code,1,8)), CAST(substr(code,9) AS INTEGER))"},
    {"idx_drive_code_number", "test_drive(upper(substr(code,1,8)), CAST(substr(code,9) AS INTEGER))"},
    {"idx_order_code_number", "sale_order(upper(substr(code,1,8)), CAST(substr(code,9) AS INTEGER))"},
};

}  // namespace

// A view of the static table, so it stays valid for the whole run and callers own nothing.
std::span<const Level> levels() { return kLevels; }

// Counts how many of the listed names SQLite's catalogue holds: with ten listed and nine found, 9
// < 10 reports a gap. Only names are compared, so an index whose definition changes under its old
// name still counts as present; a changed definition needs a new name to be noticed.
bool speedIndexesMissing(sqlite3* db) {
  std::string names;
  for (const SpeedIndex& i : kSpeedIndexes) names += fmt::format("{}'{}'", names.empty() ? "" : ",", i.name);
  return queryInt(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN (" + names + ")") <
         int64_t(std::size(kSpeedIndexes));
}

// IF EXISTS makes this harmless on a database that never had them. A name dropped here must not
// return to kSpeedIndexes, or createSpeedIndexes would drop and rebuild it on each call.
void dropRetiredIndexes(sqlite3* db) {
  // idx_follow_next only repeated idx_follow_customer's columns; the two others are the older
  // order indexes that the status-carrying ones replace.
  execScript(db,
             "DROP INDEX IF EXISTS idx_follow_next; DROP INDEX IF EXISTS idx_customer_updated;"
             "DROP INDEX IF EXISTS idx_customer_owner_updated;");
}

// These give PostgreSQL the results SQLite gives. kestrova_int reads leading digits as a SQLite
// cast does: ' 12ab' gives 12, 'abc' gives 0 and NULL stays NULL; going through numeric lets an
// overlong number be clamped to 64 bits instead of failing. kestrova_limit turns a negative limit
// into NULL, which PostgreSQL takes as no limit. The boolean sum gives 2 for true, false, NULL,
// true, and NULL when it saw only NULLs. The clock uses clock_timestamp because now() stands still
// within a transaction.
const char* const kServerFunctions = R"SQL(
CREATE OR REPLACE FUNCTION kestrova_int(t text) RETURNS bigint LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN t IS NULL THEN NULL ELSE LEAST(GREATEST(
    COALESCE(substring(t from '^[[:space:]]*([+-]?[0-9]+)')::numeric, 0),
    -9223372036854775808), 9223372036854775807)::bigint END
$$;
CREATE OR REPLACE FUNCTION kestrova_limit(n bigint) RETURNS bigint LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN n < 0 THEN NULL ELSE n END
$$;
-- SUM of a condition counts where it holds, as SQLite sums its 1 and 0 (NULL when none holds or is known).
CREATE OR REPLACE FUNCTION kestrova_count_true(acc bigint, b boolean) RETURNS bigint LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN b IS NULL THEN acc ELSE COALESCE(acc, 0) + CASE WHEN b THEN 1 ELSE 0 END END
$$;
CREATE OR REPLACE AGGREGATE sum(boolean) (SFUNC = kestrova_count_true, STYPE = bigint);
-- The clock every PC goes by where they must agree (sign-in locks, the reminders' day), in
-- milliseconds since 1970: the server's own, so that a PC whose clock is off changes nothing.
CREATE OR REPLACE FUNCTION kestrova_clock_ms() RETURNS bigint LANGUAGE sql VOLATILE PARALLEL SAFE AS $$
  SELECT floor(extract(epoch FROM clock_timestamp()) * 1000)::bigint
$$;
)SQL";

// Keeps an attachment's bytes in the server's database, at most one row per attachment. The
// cascade removes them with the attachment row, and the reference means the attachment table must
// exist first.
const char* const kServerTables = R"SQL(
CREATE TABLE IF NOT EXISTS attachment_file (
  attachment_id INTEGER PRIMARY KEY REFERENCES attachment(id) ON DELETE CASCADE,
  data BYTEA NOT NULL
);
)SQL";

// Builds the shared speed indexes and three more for the server in a single script. Unlike
// createSpeedIndexes it drops no retired ones.
void createServerIndexes(Connection* db) {
  std::string sql;
  for (const SpeedIndex& i : kSpeedIndexes) sql += fmt::format("CREATE INDEX IF NOT EXISTS {} ON {};", i.name, i.on);
  // The lists' pages in their order, newest first with the id as the tie: SQLite's time indexes
  // end in the row id, a server's need it spelled out.
  sql += "CREATE INDEX IF NOT EXISTS idx_follow_time_id ON follow(follow_at, id);"
         "CREATE INDEX IF NOT EXISTS idx_drive_time_id ON test_drive(drive_at, id);"
         "CREATE INDEX IF NOT EXISTS idx_order_date_id ON sale_order(deal_date, id);";
  // The keywords' indexes are serverKeywords'.
  db->execScript(sql.c_str());
}

// Drops the retired indexes first, then creates whichever listed ones are absent; those already
// there are skipped by name, so a repeated call is cheap.
void createSpeedIndexes(sqlite3* db) {
  dropRetiredIndexes(db);
  std::string sql;
  for (const SpeedIndex& i : kSpeedIndexes) sql += fmt::format("CREATE INDEX IF NOT EXISTS {} ON {};", i.name, i.on);
  execScript(db, sql.c_str());
}

}  // namespace kestrova::schema
