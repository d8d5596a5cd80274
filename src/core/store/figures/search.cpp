// The pinyin condition on each engine: on SQLite a range of the maintained keys (or the
// program's function on the connection); a server has neither, so the program reads the names.
#include <algorithm>

#include "search/chars.h"
#include "search/pinyin.h"
#include "store/figures/figures.h"
#include "store/keywords_server.h"
#include "store/store.h"

namespace kestrova::figures {

bool pinyinCurrent(Store& st, Connection* db) { return st.pinyinCurrent(db); }

const char* const kServerPinyinIds = "c.id = ANY(?::bigint[])";

std::string pinyinIds() { return "SELECT customer_id FROM sum_pinyin WHERE key>=? AND key<?"; }

namespace {
// Every customer whose name the letters find, matched here, as an array of ids ("{1,5,9}").
std::string matchedIds(Connection* db, const std::string& letters) {
  std::string ids = "{";
  Stmt names(db, "SELECT id, name FROM customer");
  while (names.step()) {
    if (pinyin::matches(names.getText(1), letters)) ids += (ids.size() > 1 ? "," : "") + std::to_string(names.getInt(0));
  }
  return ids + "}";
}
}  // namespace

Where indexedKeyword(Store& st, Connection* db, const Where& plain) {
  if (!plain.hasPinyin()) return plain;
  const std::string& letters = plain.args[plain.pinyinArg].s;
  if (pinyinCurrent(st, db))
    return plain.withPinyin("c.id IN (" + pinyinIds() + ")", {SqlValue(letters), SqlValue(prefixUpperBound(letters))});
  // Without the keys a server has no means of its own: one bound array, which its id index looks up.
  if (db->engine() != Engine::Sqlite) return plain.withPinyin(kServerPinyinIds, {SqlValue(matchedIds(db, letters))});
  return plain;
}

namespace {
// A server's form: the rows of the customers found by their summary rows' grams, and the rows
// whose own texts' grams hold the keyword (checked with LIKE unless the grams are exact), read
// once and bound as one array.
// read: the columns the list's figures take (time, tag, flag), read into found; else nullptr.
Where serverKeywordRows(Store& st, Connection* db, const char* table, const char* alias, const char* counted,
                        const char* read, bool ownTexts, const search::Keyword& k, const Where& plain, const Where* rest,
                        int64_t ownerId, int64_t scope, Found* found) {
  if (ownTexts && !st.rowTextCurrent(db)) return plain;
  char a = alias[0];
  Where s = ownerWhere(ownerId, scope, "s.owner_id=?");
  keywordOn(st, db, s, k, st.fast(db, Summary::CustomerText));
  // Only the found customers that have such rows are joined to them, first (OFFSET 0 keeps the
  // planner from starting at the rows).
  const Where& held = rest ? *rest : plain;
  bool reading = read && found;
  std::string columns = fmt::format("{}.id{}{}", alias, reading ? ", " : "", reading ? read : "");
  std::string set = fmt::format("SELECT {5} FROM (SELECT s.customer_id FROM sum_customer s WHERE {2} AND s.{4}>0 "
                                "OFFSET 0) s JOIN {0} {1} ON {1}.customer_id=s.customer_id JOIN customer c ON "
                                "c.id={1}.customer_id WHERE {3}",
                                table, alias, s.sql, held.sql, counted, columns);
  std::vector<SqlValue> args = s.args;
  args.insert(args.end(), held.args.begin(), held.args.end());
  if (ownTexts) {
    set += fmt::format(" UNION SELECT {3} FROM {0} {1} JOIN customer c ON c.id={1}.customer_id WHERE {2}", table, alias,
                       serverKeywords::keyCondition(a), columns);
    args.emplace_back(k.text);
    if (!serverKeywords::exact(a, k.text)) {
      set += " AND " + serverKeywords::rowTextsLike(a);
      for (int i = 0; i < serverKeywords::rowTexts(a); ++i) args.emplace_back("%" + k.text + "%");
    }
    set += " AND " + plain.sql;
    args.insert(args.end(), plain.args.begin(), plain.args.end());
  }
  Stmt rows(db, set);
  rows.bindAll(args);
  std::vector<int64_t> ids;
  while (rows.step()) {
    ids.push_back(rows.getInt(0));
    if (!reading) continue;
    Found::Row r{ids.back(), rows.isNull(1) ? std::nullopt : std::optional(rows.getText(1)), rows.getText(2),
                 rows.getInt(3) != 0};
    found->rows.push_back(std::move(r));
  }
  if (reading) found->known = true;
  Where out;
  out.add(fmt::format("{}.id IN ({})", alias, idValues(db)), {idsValue(db, ids)});
  return out;
}
}  // namespace

Ids Found::page(Connection* db, const Paging& p) const {
  std::vector<const Row*> order;
  for (const Row& r : rows) order.push_back(&r);
  std::sort(order.begin(), order.end(), [](const Row* a, const Row* b) {
    if (a->at != b->at) return !a->at || (b->at && *a->at > *b->at);
    return a->id > b->id;
  });
  std::vector<int64_t> ids;
  for (size_t i = size_t(p.offset()); i < order.size() && ids.size() < size_t(p.pageSize); ++i) ids.push_back(order[i]->id);
  return Ids{idValues(db), {idsValue(db, ids)}};
}

Where keywordRows(Store& st, Connection* db, Rows list, const std::string& keyword, const Where& plain,
                  const Where* rest, int64_t ownerId, int64_t scope, Found* found) {
  struct Of {
    const char* table;
    const char* alias;
    const char* index;    // of the rows' own texts, or nullptr
    const char* counted;  // the summary row's count of a customer's rows the list can show
    const char* read;     // what a server reads of each found row for the figures (Found), or nullptr
  };
  static constexpr Of kOf[] = {
      {"test_drive", "d", "sum_drive_text", "drives", "d.drive_at, '', CASE WHEN d.checked='已核验' THEN 1 ELSE 0 END"},
      {"sale_order", "o", "sum_order_text", "orders", nullptr},
      {"loss", "l", nullptr, "open_losses", "l.loss_date, l.reason, 0"}};
  const Of& of = kOf[size_t(list)];
  search::Keyword k = search::parse(keyword);
  if (k.text.empty() || wildcards(k.text) || !st.fast(db, Summary::Customers)) return plain;
  if (db->engine() != Engine::Sqlite)
    return serverKeywordRows(st, db, of.table, of.alias, of.counted, of.read, of.index != nullptr, k, plain, rest,
                             ownerId, scope, found);
  std::string phrase = search::gramPhrase(k.text);
  if (of.index && (phrase.empty() || !st.rowTextCurrent(db))) return plain;
  // The customers' sets may also hold texts the list does not match on (the order list reads no
  // customer code): without rest each row is held to plain as well.
  const Where& held = rest ? *rest : plain;
  bool owned = ownerId > 0 || scope > 0;
  std::string rowOf = fmt::format("{}.customer_id", of.alias);
  Where s = ownerWhere(ownerId, scope, "s.owner_id=?");
  keywordOn(st, db, s, k, st.fast(db, Summary::CustomerText), nullptr, owned ? "s.customer_id" : rowOf.c_str());
  // Inside, the joins' order is written out: the planner would walk an owner's every customer.
  // Without an owner the rows are found from the customers' ids by their own index.
  std::string set =
      owned ? fmt::format("SELECT {1}.id FROM sum_customer s CROSS JOIN {0} {1} ON {1}.customer_id=s.customer_id CROSS "
                          "JOIN customer c ON c.id={1}.customer_id WHERE {2} AND {3}",
                          of.table, of.alias, s.sql, held.sql)
            : fmt::format("SELECT {1}.id FROM {0} {1} CROSS JOIN customer c ON c.id={1}.customer_id WHERE {2} AND {3}",
                          of.table, of.alias, s.sql, held.sql);
  std::vector<SqlValue> args = s.args;
  args.insert(args.end(), held.args.begin(), held.args.end());
  if (of.index) {
    set += fmt::format(" UNION SELECT {1}.id FROM (SELECT rowid AS id FROM {2} WHERE {2} MATCH ?) t CROSS JOIN {0} {1} ON "
                       "{1}.id=t.id CROSS JOIN customer c ON c.id={1}.customer_id WHERE {3}",
                       of.table, of.alias, of.index, plain.sql);
    args.emplace_back(phrase);
    args.insert(args.end(), plain.args.begin(), plain.args.end());
  }
  // Read once for the list's several figures; the set alone stands in their conditions, as beside
  // an owner's condition the planner would look up every member for each of the owner's customers.
  Stmt rows(db, set);
  rows.bindAll(args);
  std::string ids = "[";
  while (rows.step()) ids += (ids.size() > 1 ? "," : "") + std::to_string(rows.getInt(0));
  Where out;
  out.add(fmt::format("{}.id IN (SELECT value FROM json_each(?))", of.alias), {SqlValue(ids + "]")});
  return out;
}

}  // namespace kestrova::figures
