#include "rules.h"
#include "store/query.h"
#include "store/store.h"

namespace kestrova {

namespace {

const char* const kDriveSelect =
    "SELECT d.id, d.code, d.customer_id, c.code, c.name, d.model, d.drive_at, d.seller_id, d.seller_name, "
    "d.checked, d.route, d.feedback, d.quoted, d.created_at";
const char* const kDriveFrom = " FROM test_drive d JOIN customer c ON c.id=d.customer_id";
// The same rows with the drive's time index kept in front: a consultant's page and month are
// then read in time order instead of sorting all their drives.
const char* const kDriveByTime = " FROM test_drive d CROSS JOIN customer c ON c.id=d.customer_id";

Drive scanDrive(const Stmt& st) {
  Drive d;
  d.id = st.getInt(0);
  d.code = st.getText(1);
  d.customerId = st.getInt(2);
  d.customerCode = st.getText(3);
  d.customerName = st.getText(4);
  d.model = st.getText(5);
  d.driveAt = st.getText(6);
  d.sellerId = st.getInt(7);
  d.sellerName = st.getText(8);
  d.checked = st.getText(9);
  d.route = st.getText(10);
  d.feedback = st.getText(11);
  d.quoted = st.getInt(12) == 1;
  d.createdAt = st.getText(13);
  return d;
}

}  // namespace

Expected<Store::DocSaved> Store::SaveDrive(const DriveInput& in) {
  const std::string now = Now();
  // Copied onto the row at each save; a missing account gives an empty name.
  auto seller = DisplayName(in.sellerId);
  if (!seller) return std::unexpected(seller.error());
  if (in.id > 0) {
    return run([&](sqlite3* db) {
      Stmt(db,
           "UPDATE test_drive SET model=?, drive_at=?, seller_id=?, seller_name=?, checked=?, route=?, feedback=?, "
           "quoted=?, updated_at=? WHERE id=?")
          .bindValues(in.model, in.driveAt, in.sellerId, *seller, in.checked, in.route, in.feedback, in.quoted, now,
                      in.id)
          .exec();
      return DocSaved{in.id, ""};
    });
  }
  return transact([&](Tx& tx) {
    sqlite3* db = tx.db();
    auto code = NextCode(tx, "SJ", "test_drive", "code");
    if (!code) throw DbError(code.error());
    Stmt(db,
         "INSERT INTO test_drive(code, customer_id, model, drive_at, seller_id, seller_name, checked, route, "
         "feedback, quoted, created_at, updated_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)")
        .bindValues(*code, in.customerId, in.model, in.driveAt, in.sellerId, *seller, in.checked, in.route,
                    in.feedback, in.quoted, now, now)
        .exec();
    int64_t id = sqlite3_last_insert_rowid(db);
    Stmt status(db, "SELECT status FROM customer WHERE id=?");
    status.bindValues(in.customerId);
    if (!status.step()) throw DbError(kNoRows, ErrorKind::NoRow);
    if (rules::driveAdvances(status.getText(0))) {
      Stmt(db, "UPDATE customer SET status=?, updated_at=? WHERE id=?").bindValues(status::kDriven, now, in.customerId).exec();
    }
    return DocSaved{id, *code};
  });
}

Expected<DrivePage> Store::ListDrives(const DriveQuery& q, int64_t scopeId) {
  Where w;
  w.keyword(q.keyword, "(c.name LIKE ? OR c.phone LIKE ? OR c.code LIKE ? OR d.code LIKE ?)", 4);
  w.addIf(q.model, "d.model=?");
  if (q.sellerId > 0) w.add("d.seller_id=?", {q.sellerId});
  if (scopeId > 0) w.add("c.owner_id=?", {scopeId});
  // Kept as substr: a range over the time index reads the rows out of their order, which is
  // slower than the scan for a month or more.
  w.addIf(q.from, "substr(d.drive_at,1,10)>=?");
  w.addIf(q.to, "substr(d.drive_at,1,10)<=?");
  const std::string where = std::string(kDriveFrom) + " WHERE " + w.sql;
  const std::string byTime = std::string(kDriveByTime) + " WHERE " + w.sql;
  const std::string month = Now().substr(0, 7);

  return run([&](sqlite3* db) {
    DrivePage page;
    bool sums = fast(db, Summary::Customers);
    Where o = ownerWhere(0, scopeId);
    bool byOwner = blank({trim(q.keyword), q.model, q.from, q.to}) && q.sellerId <= 0;
    if (sums && byOwner) {
      page.total = queryInt(db, "SELECT COALESCE(SUM(drives),0) FROM sum_owner WHERE " + o.sql, o.args);
    } else {
      page.total = queryInt(db, "SELECT COUNT(*)" + where, w.args);
    }
    Paging paging = Paging::normalise(q.page, q.pageSize);
    setPaging(page, paging);
    page.list = timePage(db, byOwner && fast(db, Summary::RowOrder), 1, std::string(kDriveSelect) + kDriveFrom,
                         std::string(kDriveSelect) + kDriveByTime, "d.id", "d.drive_at DESC, d.id DESC", o, w, paging,
                         scanDrive);

    try {
      Stmt stats(db, "SELECT COUNT(*), COALESCE(SUM(CASE WHEN d.checked='已核验' THEN 1 ELSE 0 END),0)" + byTime +
                         " AND d.drive_at>=? AND d.drive_at<?");
      // The month's prefix as a range, so that the time index serves it.
      stats.bindAll(w.args);
      stats.bind(int(w.args.size()) + 1, SqlValue(month));
      stats.bind(int(w.args.size()) + 2, SqlValue(prefixUpperBound(month)));
      if (stats.step()) {
        page.monthCount = stats.getInt(0);
        page.checkedCount = stats.getInt(1);
      }
    } catch (const DbError&) {
      page.monthCount = 0;
      page.checkedCount = 0;
    }

    // The conversion rate ignores the list filters; only the owner scope applies.
    if (sums) {
      Stmt conv(db, "SELECT COALESCE(SUM(normal_orders),0), COALESCE(SUM(converted),0) FROM sum_owner WHERE " + o.sql);
      conv.bindAll(o.args);
      if (conv.step() && conv.getInt(0) > 0) page.convertRate = double(conv.getInt(1)) / double(conv.getInt(0)) * 100.0;
      return page;
    }
    std::string scope = scopeId > 0 ? " AND c.owner_id=?" : "";
    std::vector<SqlValue> scopeArgs;
    if (scopeId > 0) scopeArgs.emplace_back(scopeId);
    int64_t orders = countOrZero(
        db, std::string("SELECT COUNT(*) FROM sale_order o JOIN customer c ON c.id=o.customer_id WHERE o.status=") +
                quoted::kNormalOrder + scope,
        scopeArgs);
    if (orders > 0) {
      int64_t driven = countOrZero(db,
                                   std::string("SELECT COUNT(DISTINCT o.customer_id) FROM sale_order o JOIN customer c ON "
                                               "c.id=o.customer_id WHERE o.status=") +
                                       quoted::kNormalOrder + scope +
                                       " AND EXISTS(SELECT 1 FROM test_drive t WHERE t.customer_id=o.customer_id)",
                                   scopeArgs);
      page.convertRate = double(driven) / double(orders) * 100.0;
    }
    return page;
  });
}

Expected<Drive> Store::GetDrive(int64_t id) {
  return getOne(std::string(kDriveSelect) + kDriveFrom + " WHERE d.id=?", id, scanDrive);
}

Expected<std::vector<Drive>> Store::DrivesByCustomer(int64_t customerId) {
  return run([&](sqlite3* db) {
    std::vector<Drive> out;
    Stmt st(db, std::string(kDriveSelect) + kDriveFrom + " WHERE d.customer_id=? ORDER BY d.drive_at DESC");
    st.bindValues(customerId);
    while (st.step()) out.push_back(scanDrive(st));
    return out;
  });
}

}  // namespace kestrova
