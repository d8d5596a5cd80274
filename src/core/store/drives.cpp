/*
 * Saves, lists and reads test drives. A save takes one of two paths: an existing id is updated in
 * place, while a new drive gets a code and may move its customer to status::kDriven in the same
 * transaction. Listing first finds the page's ids and totals through the figures helpers, then
 * reads full rows for those ids. The reads share one SELECT text and scanDrive.
 */
#include "rules.h"
#include "store/figures/figures.h"
#include "store/query.h"
#include "store/store.h"

namespace kestrova {

namespace {

// The column order is a contract with scanDrive, which reads by position: c.code is column 3 and
// d.quoted column 12, so a column added in the middle shifts the rest.
const char* const kDriveSelect =
    "SELECT d.id, d.code, d.customer_id, c.code, c.name, d.model, d.drive_at, d.seller_id, d.seller_name, "
    "d.checked, d.route, d.feedback, d.quoted, d.created_at";
const char* const kDriveFrom = " FROM test_drive d JOIN customer c ON c.id=d.customer_id";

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
  // An edit keeps the drive's code, customer and creation time, leaves the customer's status
  // alone, and returns an empty code.
  if (in.id > 0) {
    return run([&](Connection* db) {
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
    Connection* db = tx.db();
    auto code = NextCode(tx, "SJ", "test_drive", "code");
    // NextCode reports failure as a value; throwing it ends the transaction, which rolls back.
    if (!code) throw DbError(code.error());
    Stmt(db,
         "INSERT INTO test_drive(code, customer_id, model, drive_at, seller_id, seller_name, checked, route, "
         "feedback, quoted, created_at, updated_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)")
        .bindValues(*code, in.customerId, in.model, in.driveAt, in.sellerId, *seller, in.checked, in.route,
                    in.feedback, in.quoted, now, now)
        .exec();
    // Read straight after the insert, since a later insert on this connection would replace it.
    int64_t id = db->lastId();
    Stmt status(db, "SELECT status FROM customer WHERE id=?");
    status.bindValues(in.customerId);
    // A missing customer undoes the drive just inserted as well.
    if (!status.step()) throw DbError(kNoRows, ErrorKind::NoRow);
    if (rules::driveAdvances(status.getText(0))) {
      Stmt(db, "UPDATE customer SET status=?, updated_at=? WHERE id=?").bindValues(status::kDriven, now, in.customerId).exec();
    }
    return DocSaved{id, *code};
  });
}

Expected<DrivePage> Store::ListDrives(const DriveQuery& q, int64_t scopeId) {
  // The conditions apart from the keyword are kept separate because keywordRows takes them on
  // their own; w joins both.
  Where rest;
  rest.addIf(q.model, "d.model=?");
  if (q.sellerId > 0) rest.add("d.seller_id=?", {q.sellerId});
  if (scopeId > 0) rest.add("c.owner_id=?", {scopeId});
  // Kept as substr: a range over the time index reads the rows out of their order, which is
  // slower than the scan for a month or more.
  rest.addIf(q.from, "substr(d.drive_at,1,10)>=?");
  // Cutting the time off makes the last day count in full: a drive at 18:30 on that day still
  // passes.
  rest.addIf(q.to, "substr(d.drive_at,1,10)<=?");
  Where w;
  w.customerKeyword(q.keyword, "(c.name LIKE ? OR c.phone LIKE ? OR c.code LIKE ? OR d.code LIKE ?)", 4);
  w.also(rest);
  const std::string month = Now().substr(0, 7);
  return run([&](Connection* db) {
    DrivePage page;
    Paging paging = Paging::normalise(q.page, q.pageSize);
    // Goes first to keywordRows, whose call finishes before drives starts, so anything recorded
    // there is ready for drives.
    figures::Found found;
    auto f = figures::drives(*this, db, q, scopeId,
                             figures::keywordRows(*this, db, figures::Rows::Drives, q.keyword,
                                                  figures::indexedKeyword(*this, db, w), &rest, 0, scopeId, &found),
                             paging, month, &found);
    page.total = f.total;
    page.monthCount = f.monthCount;
    page.checkedCount = f.checkedCount;
    page.convertRate = f.convertRate;
    setPaging(page, paging);
    // Only this page's ids are read in full; d.id settles the order of drives at the same time.
    page.list = figures::readIds(db, std::string(kDriveSelect) + kDriveFrom, "d.id", f.ids, "d.drive_at DESC, d.id DESC",
                                 scanDrive);
    return page;
  });
}

Expected<Drive> Store::GetDrive(int64_t id) {
  return getOne(std::string(kDriveSelect) + kDriveFrom + " WHERE d.id=?", id, scanDrive);
}

Expected<std::vector<Drive>> Store::DrivesByCustomer(int64_t customerId) {
  return run([&](Connection* db) {
    std::vector<Drive> out;
    Stmt st(db, std::string(kDriveSelect) + kDriveFrom + " WHERE d.customer_id=? ORDER BY d.drive_at DESC");
    st.bindValues(customerId);
    while (st.step()) out.push_back(scanDrive(st));
    return out;
  });
}

}  // namespace kestrova
