#include "rules.h"
#include "store/figures/figures.h"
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
bool wildcards(const std::string& kw) { return kw.find_first_of("%_") != std::string::npos; }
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
void keywordOn(Where& s, const std::string& kw, bool text) {
  if (kw.empty()) return;
  std::string like = "%" + kw + "%";
  if (text && !wildcards(kw) && characters(kw) >= 3) {
    s.add("s.customer_id IN (SELECT rowid FROM sum_customer_text WHERE sum_customer_text MATCH "
          "'\"' || replace(lower(?), '\"', '\"\"') || '\"')",
          {SqlValue(kw)});
  } else if (text && !wildcards(kw) && characters(kw) <= 2 && beyondAscii(kw)) {
    s.add("s.customer_id IN (SELECT customer_id FROM sum_customer_gram WHERE gram=lower(?) UNION SELECT g.customer_id "
          "FROM sum_customer_gram g JOIN customer c ON c.id=g.customer_id WHERE g.gram='' AND (c.name LIKE ? OR "
          "c.phone LIKE ? OR c.code LIKE ?))",
          {SqlValue(kw), SqlValue(like), SqlValue(like), SqlValue(like)});
  } else {
    s.add("s.customer_id IN (SELECT c.id FROM customer c WHERE c.name LIKE ? OR c.phone LIKE ? OR c.code LIKE ?)",
          {SqlValue(like), SqlValue(like), SqlValue(like)});
  }
}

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
  s.addIf(q.model, "s.model=?");
  s.addIf(q.source, "s.source=?");
  optionalDays(s, "s.created_at", q.from, q.to);
  keywordOn(s, kw, st.fast(db, Summary::CustomerText));
  Stmt count(db, std::string("SELECT COUNT(*), COALESCE(SUM(s.status NOT IN ") + quoted::kClosed +
                     " AND s.list_next<=?),0) FROM sum_customer s WHERE " + s.sql);
  count.bind(1, SqlValue(today));
  for (size_t i = 0; i < s.args.size(); ++i) count.bind(int(i) + 2, s.args[i]);
  count.step();
  out.total = count.getInt(0);
  out.pending = count.getInt(1);
  // Few matches: sort them; many: walk the order index, which meets a page's rows soon.
  int64_t inScope = queryInt(db, "SELECT COALESCE(SUM(customers),0) FROM sum_owner WHERE " + o.sql, o.args);
  if (out.total * out.total <= (p.offset() + p.pageSize) * inScope) {
    out.ids = Ids{"SELECT c.id FROM sum_customer s CROSS JOIN customer c ON c.id=s.customer_id WHERE " + s.sql +
                      " ORDER BY c.updated_at DESC, c.id DESC LIMIT ? OFFSET ?",
                  s.args};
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

}  // namespace kestrova::figures
