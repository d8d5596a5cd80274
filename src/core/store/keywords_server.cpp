#include "store/keywords_server.h"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <vector>

#include "search/chars.h"
#include "search/pinyin.h"
#include "store/engine/postgres.h"

namespace kestrova::serverKeywords {

namespace {

// Raise whenever a function, an index or a table below changes: they are made again.
constexpr int kVersion = 3;

// Runs of up to three tokens for the short texts, so that a keyword of three (a phone's part)
// needs no second look; two for the contents, which are long.
size_t runs(char alias) { return alias == 'f' ? 2 : 3; }

std::string gramsOf(char alias, const std::string& row) {
  auto g = [&](const char* column) { return fmt::format("kestrova_grams({}{}, {})", row, column, runs(alias)); };
  switch (alias) {
    case 'f': return "(" + g("content") + ")";
    case 'd': return "(" + g("code") + ")";
    case 'o': return "(" + g("code") + " || " + g("vin") + ")";
  }
  throw DbError("未知的关键字索引");
}

// The lists' own texts' indexes (the customers' grams live in their summary rows).
struct Index {
  const char* name;
  const char* table;
  char alias;
};
constexpr Index kIndexes[] = {
    {"idx_follow_grams", "follow", 'f'}, {"idx_drive_grams", "test_drive", 'd'}, {"idx_order_grams", "sale_order", 'o'}};

// The keys in byte order whatever the database's collation, as the range reads of the keys need.
// Every change of a customer notes it with its transaction's id (a sequence would move the
// session's lastval, which the inserts read their ids by); the program keys it again.
constexpr const char* kPinyin = R"SQL(
CREATE TABLE IF NOT EXISTS sum_pinyin (key TEXT COLLATE "C" NOT NULL, customer_id BIGINT NOT NULL,
  PRIMARY KEY (key, customer_id));
CREATE INDEX IF NOT EXISTS sum_pinyin_of ON sum_pinyin(customer_id);
CREATE TABLE IF NOT EXISTS sum_pinyin_stale (customer_id BIGINT PRIMARY KEY, mark BIGINT NOT NULL);
CREATE OR REPLACE FUNCTION kestrova_pinyin_t() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'TRUNCATE' THEN
    DELETE FROM sum_pinyin;
    DELETE FROM sum_pinyin_stale;
    RETURN NULL;
  END IF;
  IF TG_OP <> 'INSERT' THEN
    INSERT INTO sum_pinyin_stale VALUES (OLD.id, txid_current())
    ON CONFLICT (customer_id) DO UPDATE SET mark = excluded.mark;
  END IF;
  IF TG_OP <> 'DELETE' THEN
    INSERT INTO sum_pinyin_stale VALUES (NEW.id, txid_current())
    ON CONFLICT (customer_id) DO UPDATE SET mark = excluded.mark;
  END IF;
  RETURN NULL;
END $$;
DROP TRIGGER IF EXISTS sum_s_pinyin_aid ON customer;
DROP TRIGGER IF EXISTS sum_s_pinyin_au ON customer;
DROP TRIGGER IF EXISTS sum_s_pinyin_truncated ON customer;
CREATE TRIGGER sum_s_pinyin_aid AFTER INSERT OR DELETE ON customer FOR EACH ROW EXECUTE FUNCTION kestrova_pinyin_t();
CREATE TRIGGER sum_s_pinyin_au AFTER UPDATE OF id, name ON customer
  FOR EACH ROW WHEN (OLD.id IS DISTINCT FROM NEW.id OR OLD.name IS DISTINCT FROM NEW.name)
  EXECUTE FUNCTION kestrova_pinyin_t();
CREATE TRIGGER sum_s_pinyin_truncated AFTER TRUNCATE ON customer FOR EACH STATEMENT EXECUTE FUNCTION kestrova_pinyin_t();
)SQL";

std::string arrayOf(const std::vector<std::string>& items) {
  std::string out = "{";
  for (const auto& s : items) {
    out += out.size() > 1 ? ",\"" : "\"";
    for (char ch : s) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  return out + "}";
}

// Keys at most limit noted customers again inside the caller's transaction; answers how many were
// noted. A note written meanwhile (its mark moved on) stays for the next pass.
int64_t rekeyBatch(Connection* db, int64_t limit) {
  std::vector<std::string> ids, marks, keys, keyIds;
  Stmt noted(db, "SELECT s.customer_id, s.mark, c.name FROM sum_pinyin_stale s LEFT JOIN customer c ON "
                 "c.id = s.customer_id ORDER BY s.customer_id LIMIT ?");
  noted.bindValues(limit);
  while (noted.step()) {
    ids.push_back(std::to_string(noted.getInt(0)));
    marks.push_back(std::to_string(noted.getInt(1)));
    if (noted.isNull(2)) continue;
    for (auto& k : pinyin::keys(noted.getText(2))) {
      keys.push_back(std::move(k));
      keyIds.push_back(ids.back());
    }
  }
  if (ids.empty()) return 0;
  Stmt(db, "DELETE FROM sum_pinyin WHERE customer_id = ANY(?::bigint[])").bindValues(arrayOf(ids)).exec();
  if (!keys.empty())
    Stmt(db, "INSERT INTO sum_pinyin(key, customer_id) SELECT k, i FROM unnest(?::text[], ?::bigint[]) AS u(k, i) "
             "ON CONFLICT DO NOTHING")
        .bindValues(arrayOf(keys), arrayOf(keyIds))
        .exec();
  Stmt(db, "DELETE FROM sum_pinyin_stale s USING unnest(?::bigint[], ?::bigint[]) AS u(i, m) WHERE "
           "s.customer_id = u.i AND s.mark = u.m")
      .bindValues(arrayOf(ids), arrayOf(marks))
      .exec();
  // The summary rows' prefixes of the keys, which a read takes once no note is left: in the same
  // transaction as the notes go.
  if (queryInt(db, "SELECT COUNT(*) FROM pg_attribute WHERE attrelid = to_regclass('sum_customer') AND attname = "
                   "'pinyin' AND NOT attisdropped AND to_regprocedure('kestrova_pinyin_prefixes(bigint)') IS NOT NULL") > 0)
    Stmt(db, "UPDATE sum_customer s SET pinyin = p.v FROM (SELECT i, kestrova_pinyin_prefixes(i) AS v FROM "
             "unnest(?::bigint[]) AS u(i)) p WHERE s.customer_id = p.i AND s.pinyin IS DISTINCT FROM p.v")
        .bindValues(arrayOf(ids))
        .exec();
  return int64_t(ids.size());
}

bool idle(Connection* db) {
  auto* pg = dynamic_cast<PgConnection*>(db);
  return pg && PQtransactionStatus(pg->raw()) == PQTRANS_IDLE;
}

bool inPlace(Connection* db) {
  if (!db->hasTable("sum_server_keywords") ||
      queryInt(db, "SELECT COALESCE(MAX(version), 0) FROM sum_server_keywords") != kVersion)
    return false;
  std::string names;
  for (const Index& i : kIndexes) names += fmt::format("{}'{}'", names.empty() ? "" : ",", i.name);
  return queryInt(db, "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = current_schema() AND indexname IN (" + names +
                          ")") == int64_t(std::size(kIndexes)) &&
         db->hasTable("sum_pinyin") && db->hasTable("sum_pinyin_stale") &&
         queryInt(db, "SELECT COUNT(*) FROM pg_trigger WHERE NOT tgisinternal AND tgname IN ('sum_s_pinyin_aid', "
                      "'sum_s_pinyin_au', 'sum_s_pinyin_truncated')") == 3;
}

}  // namespace

void rekey(Connection* db) {
  if (!db->hasTable("sum_pinyin_stale")) return;
  while (rekeyBatch(db, 20000) > 0) {
  }
}

std::string customerTexts(const std::string& c) { return fmt::format("ARRAY[{0}.name, {0}.phone, {0}.code]", c); }
std::string customerGramsIndex() { return fmt::format("kestrova_texts_grams(texts, {})", runs('s')); }
std::string customerTextsLike() { return "(s.texts[1] LIKE ? OR s.texts[2] LIKE ? OR s.texts[3] LIKE ?)"; }
std::string customerPhoneLike() { return "s.texts[2] LIKE ?"; }
std::string customerPinyin() { return "s.pinyin @> ARRAY[?::text]"; }

std::string rowTextsLike(char alias) {
  switch (alias) {
    case 'f': return "f.content LIKE ?";
    case 'd': return "d.code LIKE ?";
    case 'o': return "(o.code LIKE ? OR o.vin LIKE ?)";
  }
  throw DbError("未知的关键字索引");
}
int rowTexts(char alias) { return alias == 'o' ? 2 : 1; }

std::string keyCondition(char alias) {
  std::string on = alias == 's' ? fmt::format("kestrova_texts_grams(s.texts, {})", runs('s'))
                                : gramsOf(alias, std::string(1, alias) + ".");
  return fmt::format("{} @> kestrova_key_grams(?, {})", on, runs(alias));
}

bool exact(char alias, const std::string& keyword) { return search::charKeyGrams(keyword, runs(alias)).size() == 1; }

bool prepare(Connection* db) {
  bool made = false;
  if (!inPlace(db)) {
    db->begin();
    try {
      // Looked at again under the writer lock: another PC may have made them meanwhile.
      if (!inPlace(db)) {
        db->execScript(search::kServerGrams);
        std::string sql;
        for (const Index& i : kIndexes)
          sql += fmt::format("DROP INDEX IF EXISTS {0}; CREATE INDEX {0} ON {1} USING gin ({2});", i.name, i.table,
                             gramsOf(i.alias, ""));
        // Made by an older build; the grams serve every length of keyword.
        sql += "DROP INDEX IF EXISTS idx_customer_name_trgm, idx_customer_phone_trgm, idx_customer_code_trgm;";
        db->execScript(sql.c_str());
        db->execScript("DROP TABLE IF EXISTS sum_pinyin, sum_pinyin_stale");
        db->execScript(kPinyin);
        db->execScript("INSERT INTO sum_pinyin_stale SELECT id, txid_current() FROM customer");
        db->execScript(
            "DROP TABLE IF EXISTS sum_server_keywords; CREATE TABLE sum_server_keywords (version BIGINT NOT NULL)");
        Stmt(db, "INSERT INTO sum_server_keywords(version) VALUES(?)").bindValues(int64_t(kVersion)).exec();
        made = true;
      }
      db->commit();
    } catch (...) {
      db->rollback();
      throw;
    }
  }
  // Keyed in parts, so that no other PC's write waits long.
  bool keyed = false;
  for (;;) {
    db->begin();
    try {
      int64_t n = rekeyBatch(db, 20000);
      db->commit();
      if (n == 0) break;
      keyed = true;
    } catch (...) {
      db->rollback();
      throw;
    }
  }
  // The planner's statistics of the new index expressions and keys.
  if (made) db->execScript("ANALYZE customer, follow, test_drive, sale_order");
  if (keyed) db->execScript("ANALYZE sum_pinyin");
  return true;
}

bool pinyinCurrent(Connection* db) {
  try {
    if (queryInt(db, "SELECT EXISTS(SELECT 1 FROM sum_pinyin_stale)") == 0) return true;
    // Inside the caller's transaction, or when another writer holds a noted row: the plain
    // condition now rather than a wait.
    if (!idle(db)) return false;
    db->execScript("BEGIN; SET LOCAL lock_timeout = '50ms'");
    try {
      rekeyBatch(db, 2000);
      db->commit();
    } catch (const DbError&) {
      db->rollback();
      return false;
    }
    return queryInt(db, "SELECT EXISTS(SELECT 1 FROM sum_pinyin_stale)") == 0;
  } catch (const DbError&) {
    return false;
  }
}

}  // namespace kestrova::serverKeywords
