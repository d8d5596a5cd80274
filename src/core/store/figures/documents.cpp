// Drives, orders and open losses: counts, sums and pages, by owner, by model or reason and by
// days from the order keys (one key per listed row, its filter column and figure beside it).
#include <algorithm>
#include <map>

#include "rules.h"
#include "store/figures/figures.h"
#include "store/store.h"
#include "store/summaries.h"

namespace kestrova::figures {

Ids keyed(int list, const Where& o, const Where& k, const Paging& p);
Ids walked(const std::string& from, const Where& plain, const std::string& order, const Paging& p);

namespace {

// The key conditions of a filter by tag and days; days: the list's day rule (a prefix of a
// time as the drive list reads it, or the stored date compared as it is).
Where keyConditions(const Where& owners, const std::string& tag, const std::string& from, const std::string& to,
                    bool prefixDays) {
  Where k = owners;
  k.addIf(tag, "tag=?");
  if (prefixDays) {
    if (!from.empty()) dayFrom(k, "at", from);
    if (!to.empty()) dayTo(k, "at", to);
  } else {
    k.addIf(from, "at>=?");
    k.addIf(to, "at<=?");
  }
  return k;
}

int64_t keyCount(Connection* db, int list, const Where& o, const Where& k) {
  return queryInt(db, fmt::format("SELECT COUNT(*) FROM {} WHERE list={} AND {}", orderKeys(o), list, k.sql), k.args);
}

// A server's day counts of a list: "FROM … WHERE …" over the owners' rows, or over the rows of
// all owners when none is named. Its day is the one the list compares (for a drive the first ten
// characters of its time, else the date as stored), so from and to bound it as they bound the list.
struct DayCounts {
  std::string from;
  Where w;
};
DayCounts dayCounts(int list, const Where& owners, const std::string& tag, const std::string& from,
                    const std::string& to) {
  DayCounts d{owners.args.empty() ? " FROM sum_doc_day_all" : " FROM sum_doc_day", owners};
  d.w.add(fmt::format("list={}", list));
  d.w.addIf(tag, "tag=?");
  d.w.addIf(from, "day>=?");
  d.w.addIf(to, "day<=?");
  return d;
}

// A page of a server's order keys, newest first.
Ids docKeyed(int list, const Where& k, const Paging& p) {
  Ids ids{fmt::format("SELECT id FROM sum_doc_order WHERE list={} AND {} ORDER BY at DESC, id DESC LIMIT ? OFFSET ?",
                      list, k.sql),
          k.args};
  ids.args.emplace_back(int64_t(p.pageSize));
  ids.args.emplace_back(p.offset());
  return ids;
}

}  // namespace

DriveFigures drives(Store& st, Connection* db, const DriveQuery& q, int64_t scope, const Where& plain, const Paging& p,
                    const std::string& month, const Found* found) {
  DriveFigures out;
  if (found && found->known) {
    out.total = int64_t(found->rows.size());
    std::string upper = prefixUpperBound(month);
    for (const Found::Row& r : found->rows) {
      if (!r.at || *r.at < month || *r.at >= upper) continue;
      ++out.monthCount;
      out.checkedCount += r.flag;
    }
    out.ids = found->page(db, p);
  }
  Where o = ownerWhere(0, scope);
  bool keys = trim(q.keyword).empty() && q.sellerId <= 0 && st.fast(db, Summary::RowOrder);
  bool docs = trim(q.keyword).empty() && q.sellerId <= 0 && st.fast(db, ServerSummary::Documents);
  bool byOwner = trim(q.keyword).empty() && q.sellerId <= 0 && blank({q.model, q.from, q.to});
  Where k = keyConditions(o, q.model, q.from, q.to, true);
  DayCounts days = dayCounts(1, o, q.model, q.from, q.to);
  if (found && found->known) {
  } else if (byOwner && st.fast(db, Summary::Customers)) {
    out.total = queryInt(db, "SELECT COALESCE(SUM(drives),0) FROM sum_owner WHERE " + o.sql, o.args);
  } else if (keys) {
    out.total = keyCount(db, 1, o, k);
  } else if (docs) {
    out.total = queryInt(db, "SELECT COALESCE(SUM(n),0)" + days.from + " WHERE " + days.w.sql, days.w.args);
  } else {
    out.total = queryInt(db, "SELECT COUNT(*) FROM test_drive d JOIN customer c ON c.id=d.customer_id WHERE " + plain.sql,
                         plain.args);
  }
  if (!found || !found->known)
    out.ids = keys   ? keyed(1, o, k, p)
              : docs ? docKeyed(1, k, p)
                     : walked("SELECT d.id FROM test_drive d CROSS JOIN customer c ON c.id=d.customer_id", plain,
                              "d.drive_at DESC, d.id DESC", p);

  try {
    if (found && found->known) {
    } else if (docs) {
      // The month's drives are those whose time, and so its first ten characters, start with it.
      Where m = days.w;
      m.add("day>=?", {SqlValue(month)}).add("day<?", {SqlValue(prefixUpperBound(month))});
      Stmt stats(db, "SELECT COALESCE(SUM(n),0), COALESCE(SUM(val),0)" + days.from + " WHERE " + m.sql);
      stats.bindAll(m.args);
      if (stats.step()) {
        out.monthCount = stats.getInt(0);
        out.checkedCount = stats.getInt(1);
      }
    } else {
      // The month's prefix as a range, so that the time index serves it; the time index kept in
      // front by the CROSS JOIN.
      Stmt stats(db, "SELECT COUNT(*), COALESCE(SUM(CASE WHEN d.checked='已核验' THEN 1 ELSE 0 END),0) FROM test_drive d "
                     "CROSS JOIN customer c ON c.id=d.customer_id WHERE " + plain.sql + " AND d.drive_at>=? AND d.drive_at<?");
      stats.bindAll(plain.args);
      stats.bind(int(plain.args.size()) + 1, SqlValue(month));
      stats.bind(int(plain.args.size()) + 2, SqlValue(prefixUpperBound(month)));
      if (stats.step()) {
        out.monthCount = stats.getInt(0);
        out.checkedCount = stats.getInt(1);
      }
    }
  } catch (const DbError&) {
    out.monthCount = 0;
    out.checkedCount = 0;
  }

  // The conversion rate ignores the list filters; only the owner scope applies.
  if (st.fast(db, Summary::Customers)) {
    Stmt conv(db, "SELECT COALESCE(SUM(normal_orders),0), COALESCE(SUM(converted),0) FROM sum_owner WHERE " + o.sql);
    conv.bindAll(o.args);
    if (conv.step() && conv.getInt(0) > 0) out.convertRate = double(conv.getInt(1)) / double(conv.getInt(0)) * 100.0;
    return out;
  }
  std::string scoped = scope > 0 ? " AND c.owner_id=?" : "";
  std::vector<SqlValue> scopeArgs;
  if (scope > 0) scopeArgs.emplace_back(scope);
  int64_t orders = countOrZero(
      db, std::string("SELECT COUNT(*) FROM sale_order o JOIN customer c ON c.id=o.customer_id WHERE o.status=") +
              quoted::kNormalOrder + scoped,
      scopeArgs);
  if (orders > 0) {
    int64_t driven = countOrZero(db,
                                 std::string("SELECT COUNT(DISTINCT o.customer_id) FROM sale_order o JOIN customer c "
                                             "ON c.id=o.customer_id WHERE o.status=") +
                                     quoted::kNormalOrder + scoped + " AND EXISTS(SELECT 1 FROM test_drive t WHERE t.customer_id=o.customer_id)",
                                 scopeArgs);
    out.convertRate = double(driven) / double(orders) * 100.0;
  }
  return out;
}

OrderFigures orders(Store& st, Connection* db, const OrderQuery& q, int64_t scope, const Where& plain, const Paging& p) {
  OrderFigures out;
  Where o = ownerWhere(0, scope);
  bool keys = trim(q.keyword).empty() && q.sellerId <= 0 && st.fast(db, Summary::RowOrder);
  bool docs = trim(q.keyword).empty() && q.sellerId <= 0 && st.fast(db, ServerSummary::Documents);
  bool byOwner = trim(q.keyword).empty() && q.sellerId <= 0 && blank({q.model, q.from, q.to});
  Where k = keyConditions(o, q.model, q.from, q.to, false);
  bool summed = false;
  if (byOwner && st.fast(db, Summary::Customers)) {
    // A server's sums are exact numbers: one beyond 64 bits fails the read, as the plain sum does.
    Stmt sums(db, std::string("SELECT COALESCE(SUM(orders),0), COALESCE(SUM(normal_amount),0), ") +
                      (db->engine() == Engine::Sqlite ? "COALESCE(MAX(typeof(normal_amount)='real'),0)" : "0") +
                      " FROM sum_owner WHERE " + o.sql);
    sums.bindAll(o.args);
    if (sums.step()) {
      out.total = sums.getInt(0);
      out.amount = sums.getInt(1);
    }
    // A real number marks a sum beyond 64 bits: the plain statement reports it.
    summed = sums.getInt(2) == 0;
  }
  if (!summed) {
    // The keys and the day counts carry the orders' active prices, summed as the plain statement
    // sums the prices.
    DayCounts days = dayCounts(2, o, q.model, q.from, q.to);
    Stmt sums(db, keys   ? fmt::format("SELECT COUNT(*), COALESCE(SUM(val),0) FROM {} WHERE list=2 AND ", orderKeys(o)) + k.sql
                  : docs ? "SELECT COALESCE(SUM(n),0), COALESCE(SUM(val),0)" + days.from + " WHERE " + days.w.sql
                         : std::string("SELECT COUNT(*), COALESCE(SUM(CASE WHEN o.status=") + quoted::kNormalOrder +
                               " THEN o.price_cents ELSE 0 END),0) FROM sale_order o JOIN customer c ON "
                               "c.id=o.customer_id WHERE " + plain.sql);
    sums.bindAll(keys ? k.args : docs ? days.w.args : plain.args);
    if (sums.step()) {
      out.total = sums.getInt(0);
      out.amount = sums.getInt(1);
    }
  }
  out.ids = keys   ? keyed(2, o, k, p)
            : docs ? docKeyed(2, k, p)
                   : walked("SELECT o.id FROM sale_order o CROSS JOIN customer c ON c.id=o.customer_id", plain,
                            "o.deal_date DESC, o.id DESC", p);
  return out;
}

LossFigures losses(Store& st, Connection* db, const LossQuery& q, int64_t scope, const Where& plain, const Paging& p,
                   const Found* found) {
  LossFigures out;
  if (found && found->known) {
    out.total = int64_t(found->rows.size());
    out.ids = found->page(db, p);
    std::map<std::string, int64_t> per;
    for (const Found::Row& r : found->rows) ++per[r.tag];
    // Equal counts in reason order, as the statements give them.
    std::vector<std::pair<std::string, int64_t>> sorted(per.begin(), per.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (auto& [reason, n] : sorted) {
      LossDistItem item;
      item.reason = reason;
      item.count = n;
      item.ratio = double(n) / double(out.total) * 100.0;
      out.dist.push_back(std::move(item));
    }
    return out;
  }
  Where o = ownerWhere(q.ownerId, scope);
  bool keys = trim(q.keyword).empty() && st.fast(db, Summary::RowOrder);
  bool docs = trim(q.keyword).empty() && st.fast(db, ServerSummary::Documents);
  bool byOwner = trim(q.keyword).empty() && blank({q.reason, q.from, q.to});
  Where k = keyConditions(o, q.reason, q.from, q.to, false);
  DayCounts days = dayCounts(3, o, q.reason, q.from, q.to);
  if (byOwner && st.fast(db, Summary::Customers)) {
    out.total = queryInt(db, "SELECT COALESCE(SUM(open_losses),0) FROM sum_owner WHERE " + o.sql, o.args);
  } else if (keys) {
    out.total = keyCount(db, 3, o, k);
  } else if (docs) {
    out.total = queryInt(db, "SELECT COALESCE(SUM(n),0)" + days.from + " WHERE " + days.w.sql, days.w.args);
  } else {
    out.total = queryInt(db, "SELECT COUNT(*) FROM loss l JOIN customer c ON c.id=l.customer_id WHERE " + plain.sql,
                         plain.args);
  }
  out.ids = keys   ? keyed(3, o, k, p)
            : docs ? docKeyed(3, k, p)
                   : walked("SELECT l.id FROM loss l CROSS JOIN customer c ON c.id=l.customer_id", plain,
                            "l.loss_date DESC, l.id DESC", p);
  // The distribution is a side figure: a failure leaves what was read and keeps the page.
  try {
    // Equal counts come in reason order, the same from every statement.
    bool summed = byOwner && st.fast(db, Summary::LossReasons);
    Stmt dist(db, summed ? "SELECT reason, SUM(n) FROM sum_loss_reason WHERE " + o.sql +
                               " GROUP BY reason HAVING SUM(n)<>0 ORDER BY SUM(n) DESC, reason"
                  : keys ? fmt::format("SELECT tag, COUNT(*) FROM {} WHERE list=3 AND ", orderKeys(o)) + k.sql +
                               " GROUP BY tag ORDER BY COUNT(*) DESC, tag"
                  : docs ? "SELECT tag, SUM(n)" + days.from + " WHERE " + days.w.sql +
                               " GROUP BY tag HAVING SUM(n)<>0 ORDER BY SUM(n) DESC, tag"
                         : "SELECT l.reason, COUNT(*) FROM loss l JOIN customer c ON c.id=l.customer_id WHERE " +
                               plain.sql + " GROUP BY l.reason ORDER BY COUNT(*) DESC, l.reason");
    dist.bindAll(summed ? o.args : keys ? k.args : docs ? days.w.args : plain.args);
    while (dist.step()) {
      LossDistItem item;
      item.reason = dist.getText(0);
      item.count = dist.getInt(1);
      item.ratio = out.total > 0 ? double(item.count) / double(out.total) * 100.0 : 0;
      out.dist.push_back(std::move(item));
    }
  } catch (const DbError&) {
  }
  return out;
}

}  // namespace kestrova::figures
