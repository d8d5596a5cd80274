#include "rules.h"
#include "store/figures/figures.h"
#include "store/store.h"

namespace kestrova::figures {

// A page of ids of list `list` (0 follow-ups, 1 drives, 2 orders, 3 open losses) from the
// owner-keyed order keys, newest first; k holds conditions on the keys' columns.
Ids keyed(int list, const Where& k, const Paging& p) {
  Ids ids{fmt::format("SELECT id FROM sum_row_order WHERE list={} AND {} ORDER BY at DESC, id DESC LIMIT ? OFFSET ?",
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

Listed follows(Store& st, Connection* db, const FollowQuery& q, int64_t scope, const Where& plain, const Paging& p,
               const std::string& today) {
  Listed out;
  bool noKeyword = trim(q.keyword).empty();
  bool anyOwner = q.ownerId <= 0 && scope <= 0;
  Where o = ownerWhere(q.ownerId, scope);
  bool dated = !q.from.empty() || !q.to.empty();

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
  } else if (noKeyword && dated && anyOwner && st.fast(db, Summary::FollowDue) && st.fast(db, Summary::RowOrder)) {
    // The whole shop's span of days: per-day sums, with the list's own day rule.
    Where d;
    d.addIf(q.from, "day>=?");
    d.addIf(q.to, "day<=?");
    d.addIf(q.way, "way=?");
    Stmt count(db, "SELECT COALESCE(SUM(n),0), COALESCE(SUM(CASE WHEN next_at<>'' AND next_at<=? THEN n END),0) FROM "
                   "sum_follow_day_all WHERE " + d.sql);
    count.bind(1, SqlValue(today));
    for (size_t i = 0; i < d.args.size(); ++i) count.bind(int(i) + 2, d.args[i]);
    count.step();
    out.total = count.getInt(0);
    out.pending = count.getInt(1);
    Where k = o;
    k.addIf(q.way, "tag=?");
    if (!q.from.empty()) dayFrom(k, "at", q.from);
    if (!q.to.empty()) dayTo(k, "at", q.to);
    out.ids = keyed(0, k, p);
    return out;
  } else if (noKeyword && dated && st.fast(db, Summary::RowOrder)) {
    // A span of days: the keys in it, with the way beside each and its next date while due-able.
    Where k = o;
    k.addIf(q.way, "tag=?");
    if (!q.from.empty()) dayFrom(k, "at", q.from);
    if (!q.to.empty()) dayTo(k, "at", q.to);
    Stmt count(db, "SELECT COUNT(*), COALESCE(SUM(val<=?),0) FROM sum_row_order WHERE list=0 AND " + k.sql);
    count.bind(1, SqlValue(today));
    for (size_t i = 0; i < k.args.size(); ++i) count.bind(int(i) + 2, k.args[i]);
    count.step();
    out.total = count.getInt(0);
    out.pending = count.getInt(1);
    out.ids = keyed(0, k, p);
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
  if (noKeyword && !dated && st.fast(db, Summary::RowOrder)) {
    Where k = o;
    k.addIf(q.way, "tag=?");
    out.ids = keyed(0, k, p);
  } else {
    out.ids = walked("SELECT f.id FROM follow f CROSS JOIN customer c ON c.id=f.customer_id", plain,
                     "f.follow_at DESC, f.id DESC", p);
  }
  return out;
}

}  // namespace kestrova::figures
