#include <algorithm>
#include <optional>
#include <span>

#include "rules.h"
#include "search/chars.h"
#include "timeutil.h"
#include "store/figures/figures.h"
#include "store/keywords_server.h"
#include "store/store.h"

namespace kestrova::figures {

namespace {

// The same next-date rule as kCustomerSelect's sub-select, without COALESCE: it yields NULL or a
// non-empty date, so "<= today" alone also tells that a date exists.
const std::string kPendingTail =
    std::string(" AND c.status NOT IN ") + quoted::kClosed + " AND (SELECT f.next_at FROM follow f WHERE f.customer_id=c.id "
    "AND f.next_at<>'' ORDER BY f.follow_at DESC, f.id DESC LIMIT 1)<=?";

size_t characters(const std::string& text) {
  size_t n = 0;
  for (unsigned char ch : text) n += (ch & 0xC0) != 0x80;
  return n;
}
bool beyondAscii(const std::string& kw) {
  for (unsigned char ch : kw)
    if (ch >= 0x80) return true;
  return false;
}

// Which summary answers "name, phone or code LIKE '%kw%'" exactly:
// - the trigram index, for three or more characters that hold none of LIKE's wildcards;
// - the name grams, for one or two characters, one beyond ASCII (phone and code hold ASCII only;
//   the customers for whom that fails are looked at with LIKE itself);
// - else LIKE over the customers.
// A phone written otherwise takes the trigram index's phone column for three or more digits;
// pinyin letters take the keys when they are current. Each set is exact, so their union is.
// Answers whether every set came from an index (none from a pass over the customers).
}  // namespace

std::string jsonIds(std::span<const int64_t> ids) {
  std::string out = "[";
  for (int64_t id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id);
  return out + "]";
}

bool wildcards(const std::string& kw) { return kw.find_first_of("%_") != std::string::npos; }

std::string idValues(Connection* db) {
  return db->engine() == Engine::Sqlite ? "SELECT value FROM json_each(?)" : "SELECT unnest(?::bigint[])";
}
SqlValue idsValue(Connection* db, std::span<const int64_t> ids) {
  bool sqlite = db->engine() == Engine::Sqlite;
  std::string out = sqlite ? "[" : "{";
  for (int64_t id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id);
  return SqlValue(out + (sqlite ? "]" : "}"));
}

namespace {

// The pinyin condition over customer c when the keys do not answer: on a server the ids the list's
// condition already holds (its names are read once), else the program's function.
Where plainPinyin(Store& st, Connection* db, const search::Keyword& k, const Where* listed) {
  Where p;
  p.sql = std::string(search::kPinyinPlain);
  p.args = {SqlValue(k.pinyin)};
  if (db->engine() != Engine::Sqlite && listed && !listed->hasPinyin() && listed->pinyinArg < listed->args.size() &&
      listed->args[listed->pinyinArg].s.starts_with("{")) {
    p.sql = kServerPinyinIds;
    p.args = {listed->args[listed->pinyinArg]};
    return p;
  }
  return indexedKeyword(st, db, p);
}

// A server's form: conditions on the summary row's own texts and their grams' index
// (serverKeywords), so that a count reads only the summary rows the index finds. Each set has a
// check that holds exactly for its matches (LIKE, or membership of the pinyin ids), and an index
// condition that holds at least for them. The index conditions find the rows and the checks
// alone then filter them: the grams are never computed again row by row. One set whose grams
// are exact needs no check.
bool serverKeywordOn(Store& st, Connection* db, Where& s, const search::Keyword& k, bool text, const Where* listed) {
  struct Set {
    std::string index, check;
    std::vector<SqlValue> indexArgs, checkArgs;
  };
  std::vector<Set> sets;
  std::string like = "%" + k.text + "%";
  bool gramsText = text && !wildcards(k.text);
  // The sets take a keyword's wildcards as wildcards, as the lists do.
  sets.push_back({gramsText ? serverKeywords::keyCondition('s') : "", serverKeywords::customerTextsLike(),
                  {SqlValue(k.text)}, {SqlValue(like), SqlValue(like), SqlValue(like)}});
  // Digits only: no wildcard to mind.
  if (!k.phone.empty())
    sets.push_back({text ? serverKeywords::keyCondition('s') : "", serverKeywords::customerPhoneLike(),
                    {SqlValue(k.phone)}, {SqlValue("%" + k.phone + "%")}});
  if (!k.pinyin.empty()) {
    if (pinyinCurrent(st, db)) {
      // The summary rows' own prefixes: one index entry, where the keys' ids are looked up one by one.
      sets.push_back({serverKeywords::customerPinyin(), serverKeywords::customerPinyin(), {SqlValue(k.pinyin)},
                      {SqlValue(k.pinyin)}});
    } else {
      Where p = plainPinyin(st, db, k, listed);
      sets.push_back({"", "s.customer_id IN (SELECT c.id FROM customer c WHERE " + p.sql + ")", {}, p.args});
    }
  }
  bool indexed = true;
  for (const Set& x : sets) indexed = indexed && !x.index.empty();
  auto add = [&](const std::string& sql, const std::vector<SqlValue>& args) {
    s.sql += " AND " + sql;
    s.args.insert(s.args.end(), args.begin(), args.end());
  };
  if (sets.size() == 1 && gramsText && serverKeywords::exact('s', k.text)) {
    add(sets[0].index, sets[0].indexArgs);
    return true;
  }
  // The checks last added first: a membership of the pinyin prefixes costs less than three LIKEs.
  auto any = [&](bool index) {
    std::string sql;
    std::vector<SqlValue> args;
    for (auto it = sets.rbegin(); it != sets.rend(); ++it) {
      const Set& x = *it;
      sql += (sql.empty() ? "(" : " OR (") + (index ? x.index : x.check) + ")";
      const auto& a = index ? x.indexArgs : x.checkArgs;
      args.insert(args.end(), a.begin(), a.end());
    }
    add("(" + sql + ")", args);
  };
  if (indexed) any(true);
  any(false);
  return indexed;
}

}  // namespace

bool keywordOn(Store& st, Connection* db, Where& s, const search::Keyword& k, bool text, const Where* listed,
               const char* customerId, const Where* owners) {
  const std::string& kw = k.text;
  if (kw.empty()) return true;
  bool indexed = true;
  std::string like = "%" + kw + "%";
  std::string sets;
  std::vector<SqlValue> args;
  auto add = [&](const std::string& sql, std::initializer_list<SqlValue> values) {
    sets += (sets.empty() ? "" : " UNION ") + sql;
    args.insert(args.end(), values.begin(), values.end());
  };
  if (db->engine() != Engine::Sqlite) return serverKeywordOn(st, db, s, k, text, listed);
  if (text && !wildcards(kw) && characters(kw) >= 3) {
    add("SELECT rowid FROM sum_customer_text WHERE sum_customer_text MATCH '\"' || replace(lower(?), '\"', '\"\"') || '\"'",
        {SqlValue(kw)});
  } else if (text && !wildcards(kw) && characters(kw) <= 2 && beyondAscii(kw)) {
    add("SELECT customer_id FROM sum_customer_gram WHERE gram=lower(?) UNION SELECT g.customer_id "
        "FROM sum_customer_gram g JOIN customer c ON c.id=g.customer_id WHERE g.gram='' AND (c.name LIKE ? OR "
        "c.phone LIKE ? OR c.code LIKE ?)",
        {SqlValue(kw), SqlValue(like), SqlValue(like), SqlValue(like)});
  } else {
    Where pass = owners ? *owners : Where();
    pass.add("(c.name LIKE ? OR c.phone LIKE ? OR c.code LIKE ?)", {SqlValue(like), SqlValue(like), SqlValue(like)});
    sets += (sets.empty() ? "" : " UNION ") + ("SELECT c.id FROM customer c WHERE " + pass.sql);
    args.insert(args.end(), pass.args.begin(), pass.args.end());
    indexed = false;
  }
  if (!k.phone.empty()) {
    // Digits only: no quote or wildcard to mind.
    if (text && k.phone.size() >= 3) {
      add("SELECT rowid FROM sum_customer_text WHERE sum_customer_text MATCH 'phone : \"' || ? || '\"'", {SqlValue(k.phone)});
    } else {
      add("SELECT c.id FROM customer c WHERE c.phone LIKE ?", {SqlValue("%" + k.phone + "%")});
      indexed = false;
    }
  }
  if (!k.pinyin.empty()) {
    if (pinyinCurrent(st, db)) {
      add(pinyinIds(), {SqlValue(k.pinyin), SqlValue(prefixUpperBound(k.pinyin))});
    } else {
      Where p = plainPinyin(st, db, k, listed);
      sets += (sets.empty() ? "" : " UNION ") + ("SELECT c.id FROM customer c WHERE " + p.sql);
      args.insert(args.end(), p.args.begin(), p.args.end());
      indexed = false;
    }
  }
  s.sql += fmt::format(" AND {} IN ({})", customerId, sets);
  s.args.insert(s.args.end(), args.begin(), args.end());
  return indexed;
}

namespace {

// A creation span of at most this many days holds fewer customers than one model or source does:
// its index is then the narrower walk.
constexpr int64_t kShortSpanDays = 62;
bool shortSpan(const std::string& from, const std::string& to, const std::string& today) {
  if (from.empty()) return false;
  auto a = parseDate(from);
  auto b = parseDate(to.empty() ? today : to);
  return a && b && b->days() - a->days() <= kShortSpanDays;
}

// A wide span of creation days for the whole shop: whole calendar months from the creation
// months' sums, the days before the first and after the last whole month from the summary rows.
// The sums hold a customer under the month of a creation time that starts with a calendar date;
// any other creation time leaves the span to the summary rows alone (false). The pending figure
// splits "next date <= today" into next months before today's and the days of today's month.
bool byMonths(Connection* db, const std::string& from, const std::string& to, const std::string& today,
              const Where& status, Listed& out) {
  auto a = parseDate(from), b = parseDate(to);
  if (from.size() != 10 || to.size() != 10 || !a || !b || b->year >= 9999) return false;
  auto month = [](int y, int m) { return fmt::format("{:04d}-{:02d}", y, m); };
  int fy = a->year, fm = a->month, ty = b->year, tm = b->month;
  if (a->day != 1 && ++fm > 12) fm = 1, ++fy;
  // The day after the span's last day opens a month when the span ends on a month's last day.
  bool lastDay = parseDate(month(tm == 12 ? ty + 1 : ty, tm % 12 + 1) + "-01")->days() == b->days() + 1;
  if (!lastDay && --tm < 1) tm = 12, --ty;
  std::string first = month(fy, fm), last = month(ty, tm);
  if (first > last) return false;
  std::string after = month(tm == 12 ? ty + 1 : ty, tm % 12 + 1);
  if (queryInt(db, "SELECT COUNT(*) FROM sum_created WHERE month='' AND n<>0") > 0) return false;

  std::string open = std::string("status NOT IN ") + quoted::kClosed;
  Where w = status;
  w.add("month>=?", {SqlValue(first)}).add("month<=?", {SqlValue(last)});
  std::vector<SqlValue> args{SqlValue(today.substr(0, 7))};
  args.insert(args.end(), w.args.begin(), w.args.end());
  Stmt months(db, "SELECT COALESCE(SUM(n),0), COALESCE(SUM(CASE WHEN " + open +
                      " AND next_month<>'' AND next_month<?1 THEN n END),0) FROM sum_created WHERE " + w.sql);
  months.bindAll(args);
  months.step();
  out.total = months.getInt(0);
  out.pending = months.getInt(1);
  Where d = w;
  d.add("next_at>=?", {SqlValue(today.substr(0, 7))}).add("next_at<=?", {SqlValue(today)});
  out.pending += queryInt(db, "SELECT COALESCE(SUM(n),0) FROM sum_created_next WHERE " + d.sql, d.args);

  for (auto [lo, hi] : {std::pair{from, first}, std::pair{after, prefixUpperBound(to)}}) {
    Where e = status;
    e.add("created_at>=?", {SqlValue(lo)}).add("created_at<?", {SqlValue(hi)});
    std::vector<SqlValue> ends{SqlValue(today)};
    ends.insert(ends.end(), e.args.begin(), e.args.end());
    Stmt part(db, "SELECT COUNT(*), COALESCE(SUM(CASE WHEN " + open + " AND list_next<=?1 THEN 1 ELSE 0 END),0) FROM "
                  "sum_customer WHERE " + e.sql);
    part.bindAll(ends);
    part.step();
    out.total += part.getInt(0);
    out.pending += part.getInt(1);
  }
  return true;
}

// Up to this many matches of a keyword are read as ids and put in order once; more are counted
// and walked as for any filter.
constexpr int64_t kFewMatches = 2000;

// The customers whose summary rows meet s, in no order, when they are at most cap.
std::optional<std::vector<int64_t>> fewMatches(Connection* db, const Where& s, int64_t cap) {
  Stmt st(db, "SELECT s.customer_id FROM sum_customer s WHERE " + s.sql + " LIMIT ?");
  st.bindAll(s.args);
  st.bind(int(s.args.size()) + 1, SqlValue(cap + 1));
  std::vector<int64_t> ids;
  while (st.step()) ids.push_back(st.getInt(0));
  if (int64_t(ids.size()) > cap) return std::nullopt;
  return ids;
}

// A page of ids given by value.
Ids listed(Connection* db, std::span<const int64_t> ids) { return Ids{idValues(db), {idsValue(db, ids)}}; }

Ids walk(const Where& plain, const Paging& p) {
  Ids ids{"SELECT c.id FROM customer c WHERE " + plain.sql + " ORDER BY c.updated_at DESC, c.id DESC LIMIT ? OFFSET ?",
          plain.args};
  ids.args.emplace_back(int64_t(p.pageSize));
  ids.args.emplace_back(p.offset());
  return ids;
}

}  // namespace

Listed customers(Store& st, Connection* db, const CustomerQuery& q, int64_t scope, const Where& plain, const Paging& p,
                 const std::string& today) {
  Listed out;
  std::string kw = trim(q.keyword);
  if (!st.fast(db, Summary::Customers)) {
    out.total = queryInt(db, "SELECT COUNT(*) FROM customer c WHERE " + plain.sql, plain.args);
    auto args = plain.args;
    args.emplace_back(today);
    out.pending = countOrZero(db, "SELECT COUNT(*) FROM customer c WHERE " + plain.sql + kPendingTail, args);
    out.ids = walk(plain, p);
    return out;
  }
  // Owners and status: both figures from the per-owner sums.
  Where o = ownerWhere(q.ownerId, scope);
  if (q.status.empty()) {
    o.add(std::string("status<>") + quoted::kLost);
  } else {
    o.add("status=?", {SqlValue(q.status)});
  }
  if (blank({kw, q.model, q.source, q.from, q.to})) {
    out.total = queryInt(db, "SELECT COALESCE(SUM(customers),0) FROM sum_owner WHERE " + o.sql, o.args);
    // sum_next holds open customers only, which the pending rule asks for anyway.
    Where due = o;
    due.add("rule=0").add("next_at<=?", {SqlValue(today)});
    bool anyOwner = q.ownerId <= 0 && scope <= 0;
    out.pending = countOrZero(
        db, std::string("SELECT COALESCE(SUM(n),0) FROM ") + (anyOwner ? "sum_next_all" : "sum_next") + " WHERE " + due.sql,
        due.args);
    out.ids = walk(plain, p);
    return out;
  }
  // Any other filter: one pass over the matching summary rows (one per customer), on the index
  // of whichever filter column the planner finds narrowest.
  Where s = ownerWhere(q.ownerId, scope, "s.owner_id=?");
  if (q.status.empty()) {
    s.add(std::string("s.status<>") + quoted::kLost);
  } else {
    s.add("s.status=?", {SqlValue(q.status)});
  }
  // The planner cannot tell a few days from many: the index to walk is chosen here, the others
  // kept out of its reach by a unary plus (same answer, another plan).
  bool dated = !q.from.empty() || !q.to.empty();
  bool byDays = dated && shortSpan(q.from, q.to, today);
  bool byColumn = !q.model.empty() || !q.source.empty();
  s.addIf(q.model, byDays ? "+s.model=?" : "s.model=?");
  s.addIf(q.source, byDays ? "+s.source=?" : "s.source=?");
  optionalDays(s, byColumn && !byDays ? "+s.created_at" : "s.created_at", q.from, q.to);
  // A pass over the customers with LIKE reads only the owners' own (their index).
  Where owners = ownerWhere(q.ownerId, scope, "c.owner_id=?");
  bool indexed = keywordOn(st, db, s, search::parse(q.keyword), st.fast(db, Summary::CustomerText), &plain,
                           "s.customer_id", &owners);
  if (!kw.empty() && indexed && (q.ownerId > 0 || scope > 0)) {
    // One owner's matches of a keyword are mostly few: the set is read once, and put in the
    // list's order with each match's due flag, which gives the count, the due figure and the
    // page together. (Without an owner the set is the count's own, and many are common.)
    if (auto few = fewMatches(db, s, kFewMatches)) {
      Stmt rows(db, std::string("SELECT s.customer_id, s.status NOT IN ") + quoted::kClosed +
                        " AND s.list_next<=? FROM sum_customer s CROSS JOIN customer c ON c.id=s.customer_id WHERE "
                        "s.customer_id IN (" + idValues(db) + ") ORDER BY c.updated_at DESC, c.id DESC");
      rows.bind(1, SqlValue(today)).bind(2, idsValue(db, *few));
      std::vector<int64_t> ordered;
      while (rows.step()) {
        ordered.push_back(rows.getInt(0));
        out.pending += rows.getInt(1);
      }
      out.total = int64_t(ordered.size());
      size_t from = std::min(ordered.size(), size_t(p.offset()));
      size_t to = std::min(ordered.size(), from + size_t(p.pageSize));
      out.ids = listed(db, std::span<const int64_t>(ordered).subspan(from, to - from));
      return out;
    }
  }
  // The whole shop's customers of many days: o holds the status condition alone.
  bool wide = q.ownerId <= 0 && scope <= 0 && blank({kw, q.model, q.source}) && dated && !byDays;
  if (!wide || !byMonths(db, q.from, q.to, today, o, out)) {
    // A condition summed as CASE: the server sums it natively too.
    Stmt count(db, std::string("SELECT COUNT(*), COALESCE(SUM(CASE WHEN s.status NOT IN ") + quoted::kClosed +
                       " AND s.list_next<=? THEN 1 ELSE 0 END),0) FROM sum_customer s WHERE " + s.sql);
    count.bind(1, SqlValue(today));
    for (size_t i = 0; i < s.args.size(); ++i) count.bind(int(i) + 2, s.args[i]);
    count.step();
    out.total = count.getInt(0);
    out.pending = count.getInt(1);
  }
  // Few matches: sort them; many: walk the order index, which meets a page's rows soon.
  int64_t inScope = queryInt(db, "SELECT COALESCE(SUM(customers),0) FROM sum_owner WHERE " + o.sql, o.args);
  if (out.total * out.total <= (p.offset() + p.pageSize) * inScope) {
    // A server's planner would walk the order index and look up each customer's summary row: the
    // matches are taken first (OFFSET 0 keeps them apart).
    std::string from = db->engine() == Engine::Sqlite
                           ? "sum_customer s CROSS JOIN customer c ON c.id=s.customer_id WHERE " + s.sql
                           : "(SELECT s.customer_id FROM sum_customer s WHERE " + s.sql +
                                 " OFFSET 0) s JOIN customer c ON c.id=s.customer_id";
    out.ids = Ids{"SELECT c.id FROM " + from + " ORDER BY c.updated_at DESC, c.id DESC LIMIT ? OFFSET ?", s.args};
    out.ids.args.emplace_back(int64_t(p.pageSize));
    out.ids.args.emplace_back(p.offset());
  } else {
    // Many matches: the order index meets a page's rows soon, while the creation-time index
    // would have every match of the days sorted first.
    Where byOrder = plain;
    for (size_t at = 0; (at = byOrder.sql.find("c.created_at", at)) != std::string::npos; at += 2)
      byOrder.sql.insert(at, "+");
    out.ids = walk(byOrder, p);
  }
  return out;
}

Ids searched(Store& st, Connection* db, const Where& plain, const search::Keyword& k, int64_t scope, bool withLost,
             int limit) {
  Where indexed = indexedKeyword(st, db, plain);
  Ids walked{"SELECT c.id FROM customer c WHERE " + indexed.sql + " ORDER BY c.updated_at DESC, c.id DESC LIMIT ?",
             indexed.args};
  walked.args.emplace_back(int64_t(limit));
  // The summaries' sets take a keyword's wildcards as wildcards; the search takes them literally.
  if (wildcards(k.text) || !st.fast(db, Summary::Customers)) return walked;
  Where s = ownerWhere(0, scope, "s.owner_id=?");
  if (!withLost) s.add(std::string("s.status<>") + quoted::kLost);
  // A set read from every customer costs what the walk does, which stops at the first matches.
  if (!keywordOn(st, db, s, k, st.fast(db, Summary::CustomerText), &indexed)) return walked;
  // Many matches: the order index meets the first of them soon. Few: sort them.
  auto few = fewMatches(db, s, kFewMatches);
  if (!few) return walked;
  return Ids{"SELECT c.id FROM customer c WHERE c.id IN (" + idValues(db) + ") ORDER BY c.updated_at DESC, c.id DESC LIMIT ?",
             {idsValue(db, *few), SqlValue(int64_t(limit))}};
}

}  // namespace kestrova::figures
