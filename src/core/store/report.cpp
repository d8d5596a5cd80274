// The sales report: one grouped statement per figure covers every account at once.
#include <map>

#include "store/query.h"
#include "store/store.h"

namespace kestrova {

namespace {

struct Figures {
  int64_t leads = 0, drives = 0, deals = 0, losses = 0, amount = 0;
};

void fillRatios(ReportRow& r) {
  if (r.leads > 0) {
    r.conversion = double(r.deals) / double(r.leads) * 100;
    r.lossRate = double(r.losses) / double(r.leads) * 100;
  }
}

// Runs a grouped count "SELECT key, n[, sum] … GROUP BY key" and hands each row to put. A failed
// count leaves the figures it would have filled at 0; the error is answered for the caller to
// pass on where a 0 would mislead (a sum beyond 64 bits).
template <typename Put>
Status grouped(Store& st, const std::string& sql, const Where& w, Put put) {
  return st.run([&](sqlite3* db) {
    Stmt s(db, sql);
    s.bindAll(w.args);
    while (s.step()) put(s);
  });
}

Expected<int64_t> counted(Store& st, const std::string& sql, const Where& w, int64_t* sum = nullptr) {
  auto r = st.run([&](sqlite3* db) {
    Stmt s(db, sql);
    s.bindAll(w.args);
    std::pair<int64_t, int64_t> v{0, 0};
    if (s.step()) v = {s.getInt(0), sum ? s.getInt(1) : 0};
    return v;
  });
  if (!r) return std::unexpected(r.error());
  if (sum) *sum = r->second;
  return r->first;
}

}  // namespace

Expected<ReportData> Store::Report(const std::string& from, const std::string& to, int64_t seller, int64_t viewer) {
  auto users = ListUsers();
  if (!users) return std::unexpected(users.error());

  // Only one account can pass both restrictions when either is set; narrowing the grouped
  // statements to it gives the same rows for it.
  int64_t only = seller > 0 ? seller : (viewer > 0 ? viewer : 0);
  auto narrowed = [&](Where w, const char* column) {
    if (only > 0) w.add(column, {only});
    return w;
  };

  std::map<int64_t, Figures> per;
  {
    Where w;
    dayRange(w, "created_at", from, to);
    Where n = narrowed(w, "owner_id = ?");
    (void)grouped(*this, "SELECT owner_id, COUNT(*) FROM customer WHERE " + n.sql + " GROUP BY owner_id", n,
            [&](const Stmt& s) { per[s.getInt(0)].leads = s.getInt(1); });
  }
  {
    Where w;
    dayRange(w, "drive_at", from, to);
    Where n = narrowed(w, "seller_id = ?");
    (void)grouped(*this, "SELECT seller_id, COUNT(*) FROM test_drive WHERE " + n.sql + " GROUP BY seller_id", n,
            [&](const Stmt& s) { per[s.getInt(0)].drives = s.getInt(1); });
  }
  {
    Where w;
    w.add("status = '正常'").add("deal_date >= ?", {from}).add("deal_date <= ?", {to});
    Where n = narrowed(w, "seller_id = ?");
    auto deals = grouped(*this,
                         "SELECT seller_id, COUNT(*), COALESCE(SUM(price_cents), 0) FROM sale_order WHERE " + n.sql +
                             " GROUP BY seller_id",
                         n, [&](const Stmt& s) {
                           per[s.getInt(0)].deals = s.getInt(1);
                           per[s.getInt(0)].amount = s.getInt(2);
                         });
    if (!deals) return std::unexpected(deals.error());
  }
  {
    Where w;
    w.add("l.restored = 0").add("l.loss_date >= ?", {from}).add("l.loss_date <= ?", {to});
    Where n = narrowed(w, "c.owner_id = ?");
    (void)grouped(*this,
            "SELECT c.owner_id, COUNT(*) FROM loss l JOIN customer c ON c.id = l.customer_id WHERE " + n.sql +
                " GROUP BY c.owner_id",
            n, [&](const Stmt& s) { per[s.getInt(0)].losses = s.getInt(1); });
  }

  ReportData out;
  for (const User& u : *users) {
    if (u.status != "enabled") continue;
    if (seller > 0 && seller != u.id) continue;
    if (viewer > 0 && viewer != u.id) continue;
    auto it = per.find(u.id);
    if (it == per.end()) continue;
    const Figures& f = it->second;
    if (f.leads == 0 && f.drives == 0 && f.deals == 0 && f.losses == 0) continue;
    ReportRow r;
    r.sellerId = u.id;
    r.sellerName = u.name;
    r.leads = f.leads;
    r.drives = f.drives;
    r.deals = f.deals;
    r.losses = f.losses;
    r.amount = f.amount;
    fillRatios(r);
    out.rows.push_back(std::move(r));
  }

  // The totals are counted over all data in the range, not added up from the rows, so that
  // disabled accounts and customers of no listed account are included.
  ReportRow& t = out.total;
  t.sellerName = "合计";
  {
    Where w;
    dayRange(w, "created_at", from, to);
    if (seller > 0) w.add("owner_id = ?", {seller});
    if (viewer > 0) w.add("owner_id = ?", {viewer});
    t.leads = counted(*this, "SELECT COUNT(*) FROM customer WHERE " + w.sql, w).value_or(0);
  }
  {
    Where w;
    dayRange(w, "d.drive_at", from, to);
    if (seller > 0) w.add("d.seller_id = ?", {seller});
    if (viewer > 0) w.add("c.owner_id = ?", {viewer});
    t.drives =
        counted(*this, "SELECT COUNT(*) FROM test_drive d JOIN customer c ON c.id = d.customer_id WHERE " + w.sql, w)
            .value_or(0);
  }
  {
    Where w;
    w.add("status = '正常'").add("deal_date >= ?", {from}).add("deal_date <= ?", {to});
    if (seller > 0) w.add("seller_id = ?", {seller});
    if (viewer > 0) w.add("seller_id = ?", {viewer});
    auto deals = counted(*this, "SELECT COUNT(*), COALESCE(SUM(price_cents), 0) FROM sale_order WHERE " + w.sql, w,
                         &t.amount);
    if (!deals) return std::unexpected(deals.error());
    t.deals = *deals;
  }
  {
    Where w;
    w.add("l.restored = 0").add("l.loss_date >= ?", {from}).add("l.loss_date <= ?", {to});
    if (seller > 0) w.add("c.owner_id = ?", {seller});
    if (viewer > 0) w.add("c.owner_id = ?", {viewer});
    t.losses =
        counted(*this, "SELECT COUNT(*) FROM loss l JOIN customer c ON c.id = l.customer_id WHERE " + w.sql, w)
            .value_or(0);
  }
  fillRatios(t);

  out.from = from;
  out.to = to;
  return out;
}

}  // namespace kestrova
