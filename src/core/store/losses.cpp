/*
 * Records that a customer was lost, undoes such a record and reads losses back. Adding and
 * restoring each run in one transaction, because both touch the loss row and the customer's
 * status. A restore keeps the row and only flags it, and both reads leave flagged rows out. The
 * list first obtains the ids of its page and the total, then reads the rows by id with the same
 * column list and scanner that the per-customer read uses.
 */
#include "rules.h"
#include "store/figures/figures.h"
#include "store/query.h"
#include "store/store.h"

namespace kestrova {

namespace {

const char* const kLossSelect =
    "SELECT l.id, l.customer_id, c.code, c.name, c.phone, c.model, l.reason, l.remark, l.loss_date, "
    "l.user_name, COALESCE(u.name,''), l.created_at";
// The owner is joined with LEFT JOIN so that a loss still shows when no account matches the
// customer's owner_id; the COALESCE in kLossSelect turns the missing name into an empty text.
const char* const kLossFrom =
    " FROM loss l JOIN customer c ON c.id=l.customer_id LEFT JOIN sys_user u ON u.id=c.owner_id";

// Reads by position, so the numbers must follow the column order of kLossSelect: a column put in
// the middle shifts all those after it.
Loss scanLoss(const Stmt& st) {
  Loss l;
  l.id = st.getInt(0);
  l.customerId = st.getInt(1);
  l.customerCode = st.getText(2);
  l.customerName = st.getText(3);
  l.phone = st.getText(4);
  l.model = st.getText(5);
  l.reason = st.getText(6);
  l.remark = st.getText(7);
  l.lossDate = st.getText(8);
  l.userName = st.getText(9);
  l.ownerName = st.getText(10);
  l.createdAt = st.getText(11);
  return l;
}

}  // namespace

Expected<int64_t> Store::AddLoss(int64_t customerId, const std::string& reason, const std::string& remark,
                                 const std::string& userName) {
  const std::string now = Now();
  const std::string today = Today();
  return transact([&](Tx& tx) {
    Connection* db = tx.db();
    // The status rule where the loss is written: an order or a loss that came first wins.
    Stmt current(db, "SELECT status FROM customer WHERE id=?");
    current.bindValues(customerId);
    // An unknown customer ends the call here, before the insert.
    if (!current.step()) throw DbError(kNoRows, ErrorKind::NoRow);
    if (auto refused = rules::lossRefusal(current.getText(0))) refuse(refused);
    Stmt(db,
         "INSERT INTO loss(customer_id, reason, remark, loss_date, user_name, restored, created_at) "
         "VALUES(?,?,?,?,?,0,?)")
        .bindValues(customerId, reason, remark, today, userName, now)
        .exec();
    int64_t id = db->lastId();
    Stmt(db, "UPDATE customer SET status=?, updated_at=? WHERE id=?").bindValues(status::kLost, now, customerId).exec();
    return id;
  });
}

Expected<int64_t> Store::RestoreLoss(int64_t lossId) {
  const std::string now = Now();
  return transact([&](Tx& tx) {
    Connection* db = tx.db();
    Stmt find(db, "SELECT customer_id, restored FROM loss WHERE id=?");
    find.bindValues(lossId);
    if (!find.step()) throw DbError(kNoRows, ErrorKind::NoRow);
    int64_t customerId = find.getInt(0);
    // Restoring twice would pull a customer out of a later status (a deal made after the restore).
    if (find.getInt(1) != 0) refuse(kLossRestored);
    Stmt(db, "UPDATE loss SET restored=1 WHERE id=?").bindValues(lossId).exec();
    // A customer who bought while the loss stood keeps the deal's status: the restore must not hide it.
    Stmt(db,
         "UPDATE customer SET status=?, updated_at=? WHERE id=? AND NOT EXISTS "
         "(SELECT 1 FROM sale_order WHERE customer_id=? AND status=?)")
        .bindValues(status::kFollowing, now, customerId, customerId, orderStatus::kNormal)
        .exec();
    return customerId;
  });
}

Expected<LossPage> Store::ListLosses(const LossQuery& q, int64_t scopeId) {
  // Kept apart from the keyword because keywordRows takes these conditions separately, while w
  // holds both.
  Where rest;
  rest.add("l.restored=0");
  rest.addIf(q.reason, "l.reason=?");
  if (q.ownerId > 0) rest.add("c.owner_id=?", {q.ownerId});
  // Added beside the owner filter, not instead of it: with ownerId 7 and scopeId 9 no row can
  // match both, so a filter cannot widen the user's scope.
  if (scopeId > 0) rest.add("c.owner_id=?", {scopeId});
  rest.addIf(q.from, "l.loss_date>=?");
  rest.addIf(q.to, "l.loss_date<=?");
  Where w;
  // The 3 must equal the question marks in the fragment, as each gets its own "%kw%";
  // customerKeyword adds the phone and pinyin values itself.
  w.customerKeyword(q.keyword, "(c.name LIKE ? OR c.phone LIKE ? OR c.code LIKE ?)", 3);
  w.also(rest);
  return run([&](Connection* db) {
    LossPage page;
    Paging paging = Paging::normalise(q.page, q.pageSize);
    figures::Found found;
    // keywordRows is an argument here, so it has run, with found at hand, before losses receives
    // the same found.
    auto f = figures::losses(*this, db, q, scopeId,
                             figures::keywordRows(*this, db, figures::Rows::Losses, q.keyword,
                                                  figures::indexedKeyword(*this, db, w), &rest, q.ownerId,
                                                  scopeId, &found),
                             paging, &found);
    page.total = f.total;
    page.dist = std::move(f.dist);
    setPaging(page, paging);
    // The id breaks ties between losses of one day, which keeps their order fixed.
    page.list = figures::readIds(db, std::string(kLossSelect) + kLossFrom, "l.id", f.ids, "l.loss_date DESC, l.id DESC",
                                 scanLoss);
    return page;
  });
}

Expected<std::vector<Loss>> Store::LossesByCustomer(int64_t customerId) {
  return run([&](Connection* db) {
    std::vector<Loss> out;
    Stmt st(db, std::string(kLossSelect) + kLossFrom +
                    " WHERE l.customer_id=? AND l.restored=0 ORDER BY l.loss_date DESC");
    st.bindValues(customerId);
    while (st.step()) out.push_back(scanLoss(st));
    return out;
  });
}

}  // namespace kestrova
