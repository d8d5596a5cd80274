// The report's figures: per account and in total, from the day and month sums or from the plain
// grouped statements. Any failure is thrown: the report answers it, never a 0.
#include "rules.h"
#include "store/figures/figures.h"
#include "store/store.h"

namespace kestrova::figures {

namespace {

int monthDays(int y, int m) {
  static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : len[m - 1];
}

// A real calendar date written YYYY-MM-DD.
bool calendarDate(const std::string& d, int& y, int& m, int& day) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  y = std::stoi(d.substr(0, 4));
  m = std::stoi(d.substr(5, 2));
  day = std::stoi(d.substr(8, 2));
  return m >= 1 && m <= 12 && day >= 1 && day <= monthDays(y, m);
}

std::string monthText(int y, int m) { return fmt::format("{:04d}-{:02d}", y, m); }

// Each part of a range: its table's rows of a kind over [lo, hi] as text, added (+1) or taken
// away (-1).
struct Part {
  const char* table;
  std::string lo, hi;
  int sign;
};

// A server adds the parts up itself, in exact numbers: a sum beyond 64 bits fails its read.
std::map<int64_t, std::pair<int64_t, int64_t>> serverSummed(Connection* db, const char* kind,
                                                            const std::vector<Part>& parts, int64_t key) {
  std::string sql;
  std::vector<SqlValue> args;
  for (const Part& part : parts) {
    bool days = std::string_view(part.table) == "sum_day";
    sql += fmt::format("{0}SELECT key, {1}n AS n, {1}amount AS amount FROM {2} WHERE kind=? AND {3}>=? AND {3}<=?{4}",
                       sql.empty() ? "" : " UNION ALL ", part.sign > 0 ? "" : "-", part.table, days ? "day" : "month",
                       key > 0 ? " AND key=?" : "");
    for (SqlValue v : {SqlValue(kind), SqlValue(part.lo), SqlValue(part.hi)}) args.push_back(std::move(v));
    if (key > 0) args.emplace_back(key);
  }
  std::map<int64_t, std::pair<int64_t, int64_t>> out;
  Stmt st(db, "SELECT key, SUM(n), SUM(amount) FROM (" + sql + ") x GROUP BY key");
  st.bindAll(args);
  while (st.step()) out[st.getInt(0)] = {st.getInt(1), st.getInt(2)};
  return out;
}

// Count and amount per key of one kind of the day summaries over [from, to] as text, key > 0
// keeping only that key. Whole calendar months inside the range are read from sum_month, unless
// a day text of that kind is no calendar date (those only sum_day places correctly). A partial
// month at either end is its days, or its month less the days outside the range when those are
// fewer.
std::map<int64_t, std::pair<int64_t, int64_t>> summedDays(Connection* db, const char* kind, const std::string& from,
                                                          const std::string& to, int64_t key) {
  std::vector<Part> parts;
  int fy, fm, fd, ty, tm, td;
  if (calendarDate(from, fy, fm, fd) && calendarDate(to, ty, tm, td) && from <= to &&
      queryInt(db, "SELECT COUNT(*) FROM sum_month WHERE kind=? AND month='' AND (n<>0 OR amount<>0)", {kind}) == 0) {
    auto day = [](int y, int m, int d) { return fmt::format("{:04d}-{:02d}-{:02d}", y, m, d); };
    // The month of from, when partial: its days from `from` on, or the month less the days before.
    std::string first = monthText(fy, fm), last = monthText(ty, tm);
    bool sameMonth = first == last;
    int fLast = sameMonth ? td : monthDays(fy, fm);
    if (fd != 1 || sameMonth) {
      int inside = fLast - fd + 1, outside = monthDays(fy, fm) - inside;
      if (outside < inside) {
        parts.push_back({"sum_month", first, first, 1});
        if (fd > 1) parts.push_back({"sum_day", day(fy, fm, 1), day(fy, fm, fd - 1), -1});
        if (fLast < monthDays(fy, fm)) parts.push_back({"sum_day", day(fy, fm, fLast + 1), day(fy, fm, monthDays(fy, fm)), -1});
      } else {
        parts.push_back({"sum_day", from, day(fy, fm, fLast), 1});
      }
      if (++fm > 12) fm = 1, ++fy;
    }
    if (!sameMonth) {
      // The month of to, when partial, the same way round; the whole months between from sum_month.
      bool toPartial = td != monthDays(ty, tm);
      int py = ty, pm = tm;
      if (toPartial && --pm < 1) pm = 12, --py;
      if (monthText(fy, fm) <= monthText(py, pm)) parts.push_back({"sum_month", monthText(fy, fm), monthText(py, pm), 1});
      if (toPartial) {
        int inside = td, outside = monthDays(ty, tm) - td;
        if (outside < inside) {
          parts.push_back({"sum_month", last, last, 1});
          parts.push_back({"sum_day", day(ty, tm, td + 1), day(ty, tm, monthDays(ty, tm)), -1});
        } else {
          parts.push_back({"sum_day", day(ty, tm, 1), to, 1});
        }
      }
    }
  } else {
    parts.push_back({"sum_day", from, to, 1});
  }
  std::map<int64_t, std::pair<int64_t, int64_t>> out;
  if (db->engine() != Engine::Sqlite) return serverSummed(db, kind, parts, key);
  for (const Part& part : parts) {
    bool days = std::string_view(part.table) == "sum_day";
    // Summed here rather than by a GROUP BY, which would sort the day rows of every account first.
    Stmt st(db, fmt::format("SELECT key, n, amount, typeof(amount)='real' FROM {0} WHERE kind=?1 AND {1}>=?2 AND "
                            "{1}<=?3{2}",
                            part.table, days ? "day" : "month", key > 0 ? " AND key=?4" : ""));
    st.bind(1, SqlValue(kind)).bind(2, SqlValue(part.lo)).bind(3, SqlValue(part.hi));
    if (key > 0) st.bind(4, SqlValue(key));
    while (st.step()) {
      // A real number marks a sum beyond 64 bits, as does a sum that leaves them: the plain
      // statements report it.
      if (st.getInt(3) != 0) throw DbError("integer overflow");
      auto& [n, amount] = out[st.getInt(0)];
      int64_t dn = st.getInt(1), da = st.getInt(2);
      bool over = part.sign > 0 ? __builtin_add_overflow(n, dn, &n) || __builtin_add_overflow(amount, da, &amount)
                                : __builtin_sub_overflow(n, dn, &n) || __builtin_sub_overflow(amount, da, &amount);
      if (over) throw DbError("integer overflow");
    }
  }
  return out;
}

std::pair<int64_t, int64_t> total(const std::map<int64_t, std::pair<int64_t, int64_t>>& m) {
  std::pair<int64_t, int64_t> t{0, 0};
  for (const auto& [k, v] : m) {
    if (__builtin_add_overflow(t.first, v.first, &t.first) || __builtin_add_overflow(t.second, v.second, &t.second))
      throw DbError("integer overflow");
  }
  return t;
}


// One grouped statement "SELECT key, n[, sum] … GROUP BY key", each row handed to put.
template <typename Put>
void grouped(Connection* db, const std::string& sql, const Where& w, Put put) {
  Stmt s(db, sql);
  s.bindAll(w.args);
  while (s.step()) put(s);
}

std::pair<int64_t, int64_t> counted(Connection* db, const std::string& sql, const Where& w) {
  Stmt s(db, sql);
  s.bindAll(w.args);
  std::pair<int64_t, int64_t> v{0, 0};
  if (s.step()) v = {s.getInt(0), s.getInt(1)};
  return v;
}

ReportFigures summed(Connection* db, const std::string& from, const std::string& to, int64_t seller, int64_t viewer,
                     int64_t only) {
  ReportFigures out;
  // Two different accounts asked for at once leave nothing to count in the totals.
  bool clash = seller > 0 && viewer > 0 && seller != viewer;
  auto leads = summedDays(db, "lead", from, to, only);
  auto drives = summedDays(db, "drive", from, to, only);
  auto deals = summedDays(db, "deal", from, to, only);
  auto losses = summedDays(db, "loss", from, to, only);
  for (const auto& [k, v] : leads) out.per[k].leads = v.first;
  for (const auto& [k, v] : drives) out.per[k].drives = v.first;
  for (const auto& [k, v] : deals) out.per[k].deals = v.first, out.per[k].amount = v.second;
  for (const auto& [k, v] : losses) out.per[k].losses = v.first;
  if (!clash) {
    out.total.leads = total(leads).first;
    std::tie(out.total.deals, out.total.amount) = total(deals);
    out.total.losses = total(losses).first;
  }
  // The total counts drives of existing customers: by their owner for a viewer, else the
  // seller's own (served by the seller index).
  if (seller > 0) {
    Where w;
    dayRange(w, "d.drive_at", from, to);
    w.add("d.seller_id = ?", {seller});
    if (viewer > 0) w.add("c.owner_id = ?", {viewer});
    out.total.drives =
        queryInt(db, "SELECT COUNT(*) FROM test_drive d JOIN customer c ON c.id = d.customer_id WHERE " + w.sql, w.args);
  } else {
    out.total.drives = total(summedDays(db, "drive_owner", from, to, viewer)).first;
  }
  return out;
}

ReportFigures plain(Connection* db, const std::string& from, const std::string& to, int64_t seller, int64_t viewer,
                    int64_t only) {
  ReportFigures out;
  auto narrowed = [&](Where w, const char* column) {
    if (only > 0) w.add(column, {only});
    return w;
  };
  {
    Where w;
    dayRange(w, "created_at", from, to);
    Where n = narrowed(w, "owner_id = ?");
    grouped(db, "SELECT owner_id, COUNT(*) FROM customer WHERE " + n.sql + " GROUP BY owner_id", n,
            [&](const Stmt& s) { out.per[s.getInt(0)].leads = s.getInt(1); });
  }
  {
    Where w;
    dayRange(w, "drive_at", from, to);
    Where n = narrowed(w, "seller_id = ?");
    grouped(db, "SELECT seller_id, COUNT(*) FROM test_drive WHERE " + n.sql + " GROUP BY seller_id", n,
            [&](const Stmt& s) { out.per[s.getInt(0)].drives = s.getInt(1); });
  }
  {
    Where w;
    w.add(std::string("status = ") + quoted::kNormalOrder).add("deal_date >= ?", {from}).add("deal_date <= ?", {to});
    Where n = narrowed(w, "seller_id = ?");
    grouped(db,
            "SELECT seller_id, COUNT(*), COALESCE(SUM(price_cents), 0) FROM sale_order WHERE " + n.sql +
                " GROUP BY seller_id",
            n, [&](const Stmt& s) {
              out.per[s.getInt(0)].deals = s.getInt(1);
              out.per[s.getInt(0)].amount = s.getInt(2);
            });
  }
  {
    Where w;
    w.add("l.restored = 0").add("l.loss_date >= ?", {from}).add("l.loss_date <= ?", {to});
    Where n = narrowed(w, "c.owner_id = ?");
    grouped(db,
            "SELECT c.owner_id, COUNT(*) FROM loss l JOIN customer c ON c.id = l.customer_id WHERE " + n.sql +
                " GROUP BY c.owner_id",
            n, [&](const Stmt& s) { out.per[s.getInt(0)].losses = s.getInt(1); });
  }
  // The totals are counted over all data in the range, not added up from the rows, so that
  // disabled accounts and customers of no listed account are included.
  ReportCounts& t = out.total;
  {
    Where w;
    dayRange(w, "created_at", from, to);
    if (seller > 0) w.add("owner_id = ?", {seller});
    if (viewer > 0) w.add("owner_id = ?", {viewer});
    t.leads = queryInt(db, "SELECT COUNT(*) FROM customer WHERE " + w.sql, w.args);
  }
  {
    Where w;
    dayRange(w, "d.drive_at", from, to);
    if (seller > 0) w.add("d.seller_id = ?", {seller});
    if (viewer > 0) w.add("c.owner_id = ?", {viewer});
    t.drives = queryInt(db, "SELECT COUNT(*) FROM test_drive d JOIN customer c ON c.id = d.customer_id WHERE " + w.sql,
                        w.args);
  }
  {
    Where w;
    w.add(std::string("status = ") + quoted::kNormalOrder).add("deal_date >= ?", {from}).add("deal_date <= ?", {to});
    if (seller > 0) w.add("seller_id = ?", {seller});
    if (viewer > 0) w.add("seller_id = ?", {viewer});
    std::tie(t.deals, t.amount) =
        counted(db, "SELECT COUNT(*), COALESCE(SUM(price_cents), 0) FROM sale_order WHERE " + w.sql, w);
  }
  {
    Where w;
    w.add("l.restored = 0").add("l.loss_date >= ?", {from}).add("l.loss_date <= ?", {to});
    if (seller > 0) w.add("c.owner_id = ?", {seller});
    if (viewer > 0) w.add("c.owner_id = ?", {viewer});
    t.losses = queryInt(db, "SELECT COUNT(*) FROM loss l JOIN customer c ON c.id = l.customer_id WHERE " + w.sql, w.args);
  }
  return out;
}

}  // namespace

ReportFigures report(Store& st, Connection* db, const std::string& from, const std::string& to, int64_t seller,
                     int64_t viewer) {
  // Only one account can pass both restrictions when either is set; narrowing the grouped
  // statements to it gives the same rows for it.
  int64_t only = seller > 0 ? seller : (viewer > 0 ? viewer : 0);
  if (st.fast(db, Summary::Days)) {
    try {
      return summed(db, from, to, seller, viewer, only);
    } catch (const DbError&) {
      // A sum beyond 64 bits: the plain statements answer, and report it themselves.
    }
  }
  return plain(db, from, to, seller, viewer, only);
}

}  // namespace kestrova::figures
