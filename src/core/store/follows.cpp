/*
 * Records follow-ups and reads them back, either as a filtered page or whole for one customer.
 * Adding one also updates the customer's row in the same transaction, so the follow-up and the
 * customer's last follow time and status change together or not at all. Both reads use the same
 * select and the same row scanner. Each takes today's date once, before its query runs, so that
 * all rows of one answer count their overdue days from the same day.
 */
#include "rules.h"
#include "store/figures/figures.h"
#include "store/query.h"
#include "store/store.h"

namespace kestrova {

namespace {

// Sixteen columns; the last (owner id) is read by nobody but keeps the row shape of the lists.
const char* const kFollowSelect =
    "SELECT f.id, f.customer_id, c.code, c.name, c.phone, f.follow_at, f.way, f.content, f.feedback, f.next_at, "
    "f.quoted, f.user_id, f.user_name, c.status, COALESCE(u.name,''), c.owner_id "
    "FROM follow f JOIN customer c ON c.id=f.customer_id LEFT JOIN sys_user u ON u.id=c.owner_id";

// Columns are read by position, so a change to the order in kFollowSelect has to be made here too.
Follow scanFollow(const Stmt& st, const std::string& today) {
  Follow f;
  f.id = st.getInt(0);
  f.customerId = st.getInt(1);
  f.customerCode = st.getText(2);
  f.customerName = st.getText(3);
  f.phone = st.getText(4);
  f.followAt = st.getText(5);
  f.way = st.getText(6);
  f.content = st.getText(7);
  f.feedback = st.getText(8);
  f.nextAt = st.getText(9);
  f.quoted = st.getInt(10) == 1;
  f.userId = st.getInt(11);
  f.userName = st.getText(12);
  f.status = st.getText(13);
  f.ownerName = st.getText(14);
  f.overdueDays = Store::dayDiff(f.nextAt, today);
  return f;
}

}  // namespace

// Positive once the date has passed: nextAt 2024-05-01 with today 2024-05-04 gives 3, and a date
// still ahead gives a negative number. An empty or unreadable date gives 0, the same as one due
// today.
int64_t Store::dayDiff(const std::string& nextAt, const std::string& today) {
  if (nextAt.empty()) return 0;
  auto next = parseDate(nextAt);
  auto now = parseDate(today);
  if (!next || !now) return 0;
  return now->days() - next->days();
}

Expected<int64_t> Store::AddFollow(const User& user, int64_t customerId, const std::string& followAt,
                                   const std::string& way, const std::string& content, const std::string& feedback,
                                   const std::string& nextAt, bool quoted) {
  return transact([&](Tx& tx) {
    std::string now = Now();
    Stmt(tx.db(),
         "INSERT INTO follow(customer_id, follow_at, way, content, feedback, next_at, quoted, user_id, user_name, "
         "created_at) VALUES(?,?,?,?,?,?,?,?,?,?)")
        .bindValues(customerId, followAt, way, content, feedback, nextAt, quoted ? 1 : 0, user.id, user.name, now)
        .exec();
    // Read before any other insert on this connection can move it.
    int64_t id = tx.db()->lastId();
    Stmt(tx.db(), "UPDATE customer SET last_follow_at=?, updated_at=? WHERE id=?")
        .bindValues(followAt, now, customerId)
        .exec();
    // The status is read inside the transaction, so the step is decided on the row as it stands
    // now. A customer id without a row changes nothing here.
    Stmt status(tx.db(), "SELECT status FROM customer WHERE id=?");
    status.bindValues(customerId);
    if (status.step() && rules::followAdvances(status.getText(0))) {
      Stmt(tx.db(), "UPDATE customer SET status=? WHERE id=?").bindValues(status::kFollowing, customerId).exec();
    }
    return id;
  });
}

// A scopeId of 0 or less sets no limit. With both an owner filter and a scope the two conditions
// must hold together, so asking for another owner's customers finds nothing.
Expected<FollowPage> Store::ListFollows(const FollowQuery& q, int64_t scopeId) {
  Where rest;
  rest.addIf(q.way, "f.way=?");
  if (q.ownerId > 0) rest.add("c.owner_id=?", {SqlValue(q.ownerId)});
  if (scopeId > 0) rest.add("c.owner_id=?", {SqlValue(scopeId)});
  listDays(rest, engine(), "f.follow_at", q.from, q.to);
  // The keyword condition is kept apart from the rest because figures::follows takes the two
  // separately. The 4 is the number of LIKE placeholders in the text and must change with it.
  Where w;
  w.customerKeyword(q.keyword, "(c.name LIKE ? OR c.phone LIKE ? OR c.code LIKE ? OR f.content LIKE ?)", 4);
  w.also(rest);
  Paging p = Paging::normalise(q.page, q.pageSize);
  std::string today = Today();
  return run([&](Connection* db) {
    FollowPage page;
    auto listed = figures::follows(*this, db, q, scopeId, figures::indexedKeyword(*this, db, w), rest, p, today);
    page.total = listed.total;
    page.pending = listed.pending;
    // Only the page's ids were chosen above; the full rows are fetched for those alone, with the
    // order stated again for this second query.
    page.list = figures::readIds(db, kFollowSelect, "f.id", listed.ids, "f.follow_at DESC, f.id DESC",
                                 [&](const Stmt& row) { return scanFollow(row, today); });
    setPaging(page, p);
    return page;
  });
}

Expected<std::vector<Follow>> Store::FollowsByCustomer(int64_t customerId) {
  std::string today = Today();
  return run([&](Connection* db) {
    Stmt st(db, std::string(kFollowSelect) + " WHERE f.customer_id=? ORDER BY f.follow_at DESC, f.id DESC");
    st.bindValues(customerId);
    std::vector<Follow> out;
    while (st.step()) out.push_back(scanFollow(st, today));
    return out;
  });
}

}  // namespace kestrova
