#include <optional>

#include "rules.h"
#include "search/chars.h"
#include "store/figures/figures.h"
#include "store/keywords_server.h"
#include "store/store.h"

namespace kestrova::figures {

// A page of ids of list `list` (0 follow-ups, 1 drives, 2 orders, 3 open losses) from the order
// keys under owner condition o, newest first; k holds o and conditions on the keys' columns.
Ids keyed(int list, const Where& o, const Where& k, const Paging& p) {
  Ids ids{fmt::format("SELECT id FROM {} WHERE list={} AND {} ORDER BY at DESC, id DESC LIMIT ? OFFSET ?", orderKeys(o),
                      list, k.sql),
          k.args};
  ids.args.emplace_back(int64_t(p.pageSize));
  ids.args.emplace_back(p.offset());
  return ids;
}

// The plain walk of a list's page: from holds all before the WHERE, order its ORDER BY.
Ids walked(const std::string& from, const Where& plain, const std::string& order, const Paging& p) {
  Ids ids{from + " WHERE " + plain.sql + " ORDER BY " + order + " LIMIT ? OFFSET ?", plain.args};
  ids.args.emplace_back(int64_t(p.pageSize));
  ids.args.emplace_back(p.offset());
  return ids;
}

namespace {

// Up to this many found follow-ups are put in order by themselves; more are met walking the time
// order, where they stand close.
constexpr int64_t kFewRows = 3000;

// Statement text and its values, joined in the order they are written.
struct Sql {
  std::string text;
  std::vector<SqlValue> args;
  Sql& operator+=(const Sql& o) {
    text += o.text;
    args.insert(args.end(), o.args.begin(), o.args.end());
    return *this;
  }
};
Sql operator+(Sql a, const Sql& b) { return a += b; }
Sql text(std::string t) { return Sql{std::move(t), {}}; }
Sql where(const Where& w) { return Sql{w.sql, w.args}; }

// The follow-ups a keyword finds, as two sets apart: those of the customers it finds (by the
// customers' indexes) and the others whose content holds it (by the row texts' index, each
// candidate held to the list's own conditions). Empty when an index cannot answer.
std::optional<Listed> byKeyword(Store& st, Connection* db, const FollowQuery& q, int64_t scope, const Where& plain,
                                const Where& rest, const Paging& p, const std::string& today) {
  search::Keyword k = search::parse(q.keyword);
  std::string phrase = search::charPhrase(k.text);
  if (phrase.empty() || wildcards(k.text) || !st.fast(db, Summary::Customers) || !st.fast(db, Summary::RowOrder) ||
      !st.rowTextCurrent(db))
    return std::nullopt;
  bool owned = q.ownerId > 0 || scope > 0;
  Where o = ownerWhere(q.ownerId, scope);
  int64_t inScope = queryInt(db, "SELECT COALESCE(SUM(follows),0) FROM sum_owner WHERE " + o.sql, o.args);
  // A common word of the contents: each candidate is looked at, which costs more than reading one
  // owner's follow-ups once the candidates are half as many (measured at both sizes). The owner's
  // order keys are then walked, each row held to plain: one pass gives the count and the due
  // figure (the key's val is the next date while due-able), and the page stops early.
  if (owned && queryInt(db, "SELECT COUNT(*) FROM (SELECT rowid FROM sum_follow_text WHERE sum_follow_text MATCH ? LIMIT ?)",
                        {SqlValue(phrase), SqlValue(inScope / 2 + 1)}) > inScope / 2) {
    Where ko = ownerWhere(q.ownerId, scope, "k.owner_id=?");
    Sql walk = text("FROM sum_row_order k CROSS JOIN follow f ON f.id=k.id CROSS JOIN customer c ON c.id=f.customer_id "
                    "WHERE k.list=0 AND ") +
               where(ko) + text(" AND ") + where(plain);
    Listed out;
    Sql count = Sql{"SELECT COUNT(*), COALESCE(SUM(k.val<=?),0) ", {SqlValue(today)}} + walk;
    Stmt sums(db, count.text);
    sums.bindAll(count.args);
    sums.step();
    out.total = sums.getInt(0);
    out.pending = sums.getInt(1);
    Sql page = text("SELECT k.id ") + walk + text(" ORDER BY k.at DESC, k.id DESC LIMIT ? OFFSET ?");
    page.args.emplace_back(int64_t(p.pageSize));
    page.args.emplace_back(p.offset());
    out.ids = Ids{page.text, page.args};
    return out;
  }
  Where s = ownerWhere(q.ownerId, scope, "s.owner_id=?");
  keywordOn(st, db, s, k, st.fast(db, Summary::CustomerText));
  Listed out;
  bool anyDay = q.way.empty() && q.from.empty() && q.to.empty();
  {
    // The found customers read once, as each figure below would build their set again. Without a
    // way or days, each one's follow-ups are counted in its summary row and its due ones read from
    // the dated follow-ups' index, which holds their next dates.
    Stmt ids(db, std::string("SELECT s.customer_id, s.follows, CASE WHEN ?1 AND s.status NOT IN ") + quoted::kClosed +
                     " THEN (SELECT COUNT(*) FROM follow f WHERE f.customer_id=s.customer_id AND f.next_at<>'' AND "
                     "f.next_at<=?2) END FROM sum_customer s WHERE " + s.sql);
    ids.bind(1, SqlValue(int64_t(anyDay)));
    ids.bind(2, SqlValue(today));
    for (size_t i = 0; i < s.args.size(); ++i) ids.bind(int(i) + 3, s.args[i]);
    std::string json = "[";
    while (ids.step()) {
      json += (json.size() > 1 ? "," : "") + std::to_string(ids.getInt(0));
      if (anyDay) {
        out.total += ids.getInt(1);
        out.pending += ids.getInt(2);
      }
    }
    s = Where();
    s.add("s.customer_id IN (SELECT value FROM json_each(?))", {SqlValue(json + "]")});
  }
  Sql found = text("SELECT value FROM json_each(?)") + Sql{"", {s.args.back()}};
  // The joins' order is written out: the planner would walk an owner's every customer instead.
  Sql others = text("SELECT f.id FROM (SELECT rowid AS id FROM sum_follow_text WHERE sum_follow_text MATCH ?) t CROSS "
                    "JOIN follow f ON f.id=t.id CROSS JOIN customer c ON c.id=f.customer_id WHERE ") +
               where(plain) + text(" AND f.customer_id NOT IN (") + found + text(")");
  others.args.insert(others.args.begin(), SqlValue(phrase));
  Sql ofFound = text("sum_customer s CROSS JOIN follow f ON f.customer_id=s.customer_id CROSS JOIN customer c ON "
                     "c.id=f.customer_id WHERE ") +
                where(s) + text(" AND ") + where(rest);
  std::string due = std::string("f.next_at<>'' AND f.next_at<=? AND c.status NOT IN ") + quoted::kClosed;

  auto add = [&](const Sql& sql) {
    Stmt st(db, sql.text);
    st.bindAll(sql.args);
    st.step();
    out.total += st.getInt(0);
    out.pending += st.getInt(1);
  };
  if (!anyDay) add(text("SELECT COUNT(*), COALESCE(SUM(" + due + "),0) FROM ") + Sql{"", {SqlValue(today)}} + ofFound);
  add(text("SELECT COUNT(*), COALESCE(SUM(" + due + "),0) FROM follow f JOIN customer c ON c.id=f.customer_id WHERE f.id IN (") +
      Sql{"", {SqlValue(today)}} + others + text(")"));

  // Tested row by row (a unary plus keeps the sets' indexes out of reach): the walk meets the page's
  // rows in time order.
  Sql member = text("(+f.customer_id IN (") + found + text(") OR +f.id IN (") + others + text("))");
  Sql page;
  if (out.total <= kFewRows || out.total * out.total <= (p.offset() + p.pageSize) * inScope) {
    page = text("SELECT id FROM (SELECT f.id, f.follow_at FROM ") + ofFound + text(" UNION ALL SELECT f.id, f.follow_at FROM follow f WHERE f.id IN (") + others +
           text(")) ORDER BY follow_at DESC, id DESC LIMIT ? OFFSET ?");
  } else if (owned) {
    // One owner's follow-ups in time order are their order keys.
    Where ko = ownerWhere(q.ownerId, scope, "k.owner_id=?");
    page = text("SELECT k.id FROM sum_row_order k CROSS JOIN follow f ON f.id=k.id CROSS JOIN customer c ON "
                "c.id=f.customer_id WHERE k.list=0 AND ") +
           where(ko) + text(" AND ") + where(rest) + text(" AND ") + member + text(" ORDER BY k.at DESC, k.id DESC LIMIT ? OFFSET ?");
  } else {
    page = text("SELECT f.id FROM follow f CROSS JOIN customer c ON c.id=f.customer_id WHERE ") + where(rest) +
           text(" AND ") + member + text(" ORDER BY f.follow_at DESC, f.id DESC LIMIT ? OFFSET ?");
  }
  page.args.emplace_back(int64_t(p.pageSize));
  page.args.emplace_back(p.offset());
  out.ids = Ids{page.text, page.args};
  return out;
}

// A server's form of the same two sets: the found customers' ids read once and bound as one
// array; the contents' set from their grams' index, its rows checked with LIKE unless the grams
// are exact. The page sorts a few found rows, or walks the time order with the sets' checks.
std::optional<Listed> serverByKeyword(Store& st, Connection* db, const FollowQuery& q, int64_t scope, const Where& rest,
                                      const Paging& p, const std::string& today) {
  search::Keyword k = search::parse(q.keyword);
  if (k.text.empty() || wildcards(k.text) || !st.fast(db, Summary::Customers) || !st.rowTextCurrent(db))
    return std::nullopt;
  Where s = ownerWhere(q.ownerId, scope, "s.owner_id=?");
  keywordOn(st, db, s, k, st.fast(db, Summary::CustomerText));
  std::vector<int64_t> ids;
  {
    Stmt found(db, "SELECT s.customer_id FROM sum_customer s WHERE " + s.sql);
    found.bindAll(s.args);
    while (found.step()) ids.push_back(found.getInt(0));
  }
  Sql foundIds = Sql{"?", {idsValue(db, ids)}};
  std::string like = "%" + k.text + "%";
  Sql contents = text(serverKeywords::keyCondition('f')) + Sql{"", {SqlValue(k.text)}};
  if (!serverKeywords::exact('f', k.text)) contents += Sql{" AND " + serverKeywords::rowTextsLike('f'), {SqlValue(like)}};
  Sql othersFrom = text("follow f JOIN customer c ON c.id=f.customer_id WHERE ") + contents + text(" AND ") + where(rest) +
                   text(" AND f.customer_id NOT IN (SELECT unnest(") + foundIds + text("::bigint[]))");
  Sql others = text("SELECT f.id FROM ") + othersFrom;
  std::string due = std::string("f.next_at<>'' AND f.next_at<=? AND c.status NOT IN ") + quoted::kClosed;

  Listed out;
  auto add = [&](const Sql& sql) {
    Stmt st(db, sql.text);
    st.bindAll(sql.args);
    st.step();
    out.total += st.getInt(0);
    out.pending += st.getInt(1);
  };
  Sql ofFound = text("follow f JOIN customer c ON c.id=f.customer_id WHERE f.customer_id = ANY(") + foundIds +
                text("::bigint[]) AND ") + where(rest);
  if (q.way.empty() && q.from.empty() && q.to.empty()) {
    // Each found customer's follow-ups are counted in its summary row; its due ones are read from
    // the dated follow-ups' index, which holds their next dates.
    add(text(std::string("SELECT COALESCE(SUM(s.follows),0), COALESCE(SUM(CASE WHEN s.status NOT IN ") + quoted::kClosed +
             " THEN (SELECT COUNT(*) FROM follow f WHERE f.customer_id=s.customer_id AND f.next_at<>'' AND "
             "f.next_at<=?) END),0) FROM sum_customer s WHERE s.customer_id = ANY(") +
        Sql{"", {SqlValue(today)}} + foundIds + text("::bigint[])"));
  } else {
    add(text("SELECT COUNT(*), COALESCE(SUM(CASE WHEN " + due + " THEN 1 ELSE 0 END),0) FROM ") + Sql{"", {SqlValue(today)}} +
        ofFound);
  }
  add(text("SELECT COUNT(*), COALESCE(SUM(CASE WHEN " + due + " THEN 1 ELSE 0 END),0) FROM ") + Sql{"", {SqlValue(today)}} +
      othersFrom);

  Sql page;
  if (out.total <= kFewRows) {
    page = text("SELECT id FROM (SELECT f.id, f.follow_at FROM ") + ofFound +
           text(" UNION ALL SELECT f.id, f.follow_at FROM follow f WHERE f.id IN (") + others +
           text(")) t ORDER BY follow_at DESC, id DESC LIMIT ? OFFSET ?");
  } else {
    // Many: they stand close in the time order, which the checks walk (a hash of the found ids,
    // LIKE of the content: the grams are never computed row by row).
    page = text("SELECT f.id FROM follow f JOIN customer c ON c.id=f.customer_id WHERE ") + where(rest) +
           text(" AND (f.customer_id IN (SELECT unnest(") + foundIds + text("::bigint[])) OR ") +
           Sql{serverKeywords::rowTextsLike('f'), {SqlValue(like)}} +
           text(") ORDER BY f.follow_at DESC, f.id DESC LIMIT ? OFFSET ?");
  }
  page.args.emplace_back(int64_t(p.pageSize));
  page.args.emplace_back(p.offset());
  out.ids = Ids{page.text, page.args};
  return out;
}

// Whether the follow-ups have order keys: SQLite's row order, or a server's, which it keeps with
// its follow-up sums.
bool followKeys(Store& st, Connection* db) {
  return st.fast(db, Summary::RowOrder) || (db->engine() != Engine::Sqlite && st.fast(db, Summary::FollowDue));
}

// The follow-ups and the due ones among them in the list's span of days, from the per-day sums of
// the shop (o empty) or of the owners o names.
void daySums(Connection* db, const Where& o, const FollowQuery& q, const std::string& today, Listed& out) {
  Where d = o;
  d.addIf(q.from, "day>=?");
  d.addIf(q.to, "day<=?");
  d.addIf(q.way, "way=?");
  Stmt count(db, std::string("SELECT COALESCE(SUM(n),0), COALESCE(SUM(CASE WHEN next_at<>'' AND next_at<=? THEN n "
                             "END),0) FROM ") +
                     (o.args.empty() ? "sum_follow_day_all" : "sum_follow_day") + " WHERE " + d.sql);
  count.bind(1, SqlValue(today));
  for (size_t i = 0; i < d.args.size(); ++i) count.bind(int(i) + 2, d.args[i]);
  count.step();
  out.total = count.getInt(0);
  out.pending = count.getInt(1);
}

}  // namespace

Listed follows(Store& st, Connection* db, const FollowQuery& q, int64_t scope, const Where& plain, const Where& rest,
               const Paging& p, const std::string& today) {
  if (!trim(q.keyword).empty()) {
    if (db->engine() != Engine::Sqlite) {
      if (auto found = serverByKeyword(st, db, q, scope, rest, p, today)) return *found;
    } else if (auto found = byKeyword(st, db, q, scope, plain, rest, p, today)) {
      return *found;
    }
  }
  Listed out;
  bool noKeyword = trim(q.keyword).empty();
  bool anyOwner = q.ownerId <= 0 && scope <= 0;
  Where o = ownerWhere(q.ownerId, scope);
  bool dated = !q.from.empty() || !q.to.empty();
  bool keys = followKeys(st, db);
  // The keys of the list's way and days under the owner conditions.
  auto keysOf = [&] {
    Where k = o;
    k.addIf(q.way, "tag=?");
    optionalDays(k, "at", q.from, q.to);
    return k;
  };
  bool server = db->engine() != Engine::Sqlite;

  if (noKeyword && !dated && st.fast(db, Summary::FollowDue) && st.fast(db, Summary::Customers)) {
    // The owner join of the selection matches at most one account row, so it cannot change the count.
    if (q.way.empty()) {
      out.total = queryInt(db, "SELECT COALESCE(SUM(follows),0) FROM sum_owner WHERE " + o.sql, o.args);
    } else {
      Where w = o;
      w.add("way=?", {SqlValue(q.way)});
      out.total = queryInt(db, "SELECT COALESCE(SUM(n),0) FROM sum_follow_way WHERE " + w.sql, w.args);
    }
    // Counts due follow-up records, not customers.
    Where due = o;
    due.add("next_at<=?", {SqlValue(today)});
    due.addIf(q.way, "way=?");
    out.pending = countOrZero(db,
                              std::string("SELECT COALESCE(SUM(n),0) FROM ") +
                                  (anyOwner ? "sum_follow_due_all" : "sum_follow_due") + " WHERE " + due.sql,
                              due.args);
  } else if (noKeyword && dated && st.fast(db, Summary::FollowDue) && (anyOwner || server)) {
    // A span of days counted in the per-day sums, with the list's own day rule; SQLite's owners
    // count their keys below instead.
    daySums(db, o, q, today, out);
    out.ids = keys ? keyed(0, o, keysOf(), p)
                   : walked("SELECT f.id FROM follow f CROSS JOIN customer c ON c.id=f.customer_id", plain,
                            "f.follow_at DESC, f.id DESC", p);
    return out;
  } else if (noKeyword && dated && !anyOwner && keys) {
    // A span of days: the keys in it, with the way beside each and its next date while due-able.
    Where k = keysOf();
    Stmt count(db, "SELECT COUNT(*), COALESCE(SUM(val<=?),0) FROM sum_row_order WHERE list=0 AND " + k.sql);
    count.bind(1, SqlValue(today));
    for (size_t i = 0; i < k.args.size(); ++i) count.bind(int(i) + 2, k.args[i]);
    count.step();
    out.total = count.getInt(0);
    out.pending = count.getInt(1);
    out.ids = keyed(0, o, k, p);
    return out;
  } else {
    out.total = queryInt(db, "SELECT COUNT(*) FROM follow f JOIN customer c ON c.id=f.customer_id WHERE " + plain.sql,
                         plain.args);
    // The dated follow-ups' index lacks the way and the content: with either filter, walking it
    // would read every dated row out of order, slower than the scan.
    bool rowFilter = !q.way.empty() || !noKeyword;
    auto args = plain.args;
    args.emplace_back(today);
    out.pending = countOrZero(db,
                              "SELECT COUNT(*) FROM follow f JOIN customer c ON c.id=f.customer_id WHERE " + plain.sql +
                                  (rowFilter ? " AND +f.next_at<>''" : " AND f.next_at<>''") +
                                  " AND f.next_at<=? AND c.status NOT IN " + quoted::kClosed,
                              args);
  }
  // The page's ids are sorted first on narrow rows; only those rows are then read in full. A
  // consultant's many follow-ups would otherwise all be sorted with their texts.
  if (noKeyword && !dated && keys) {
    out.ids = keyed(0, o, keysOf(), p);
  } else {
    out.ids = walked("SELECT f.id FROM follow f CROSS JOIN customer c ON c.id=f.customer_id", plain,
                     "f.follow_at DESC, f.id DESC", p);
  }
  return out;
}

}  // namespace kestrova::figures
