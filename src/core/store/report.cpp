// The sales report: its rows and totals read in one snapshot.
#include "rules.h"
#include "store/figures/figures.h"
#include "store/query.h"
#include "store/store.h"

namespace kestrova {

namespace {

// Percentages of the leads: 3 deals from 12 leads give 25. With no leads the ratios keep their
// initial values, which avoids a division by zero.
void fillRatios(ReportRow& r) {
  if (r.leads > 0) {
    r.conversion = double(r.deals) / double(r.leads) * 100;
    r.lossRate = double(r.losses) / double(r.leads) * 100;
  }
}

ReportRow rowOf(const figures::ReportCounts& f) {
  ReportRow r;
  r.leads = f.leads;
  r.drives = f.drives;
  r.deals = f.deals;
  r.losses = f.losses;
  r.amount = f.amount;
  fillRatios(r);
  return r;
}

}  // namespace

Expected<ReportData> Store::Report(const std::string& from, const std::string& to, int64_t seller, int64_t viewer) {
  return run([&](Connection* db) {
    // One read transaction: the rows, the totals and the accounts all see the same data.
    db->beginRead();
    // Ends the read transaction on a normal return and on an exception alike. Nothing is written
    // in it, so the rollback loses nothing.
    struct End {
      Connection* db;
      ~End() { db->rollback(); }
    } end{db};
    auto figures = figures::report(*this, db, from, to, seller, viewer);
    ReportData out;
    Stmt users(db, "SELECT id, name, status FROM sys_user ORDER BY role, id");
    while (users.step()) {
      int64_t id = users.getInt(0);
      if (users.getText(2) != accountStatus::kEnabled) continue;
      // Seller and viewer apply together, and 0 switches either off; if both are set and differ,
      // no row is left.
      if (seller > 0 && seller != id) continue;
      if (viewer > 0 && viewer != id) continue;
      auto it = figures.per.find(id);
      if (it == figures.per.end()) continue;
      const auto& f = it->second;
      // Accounts with no activity get no row.
      if (f.leads == 0 && f.drives == 0 && f.deals == 0 && f.losses == 0) continue;
      ReportRow r = rowOf(f);
      r.sellerId = id;
      r.sellerName = users.getText(1);
      out.rows.push_back(std::move(r));
    }
    // Taken from the figures and not summed from the rows, so leaving out a disabled account above
    // does not lower the total.
    out.total = rowOf(figures.total);
    out.total.sellerName = "合计";
    out.from = from;
    out.to = to;
    return out;
  });
}

}  // namespace kestrova
