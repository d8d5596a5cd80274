/*
 * Creates, edits, voids and reads sale orders and keeps the customer's status in step with them. A
 * new order moves its customer to dealt, and voiding the last active one moves the customer back
 * to following, each in the transaction that writes the order. An edit changes the order row alone
 * and needs no such pairing. Voided orders stay in the table, so code that means active orders
 * must test the status. The list gets its totals and page ids first and then reads the rows by id.
 */
#include <string_view>

#include "rules.h"
#include "store/figures/figures.h"
#include "store/query.h"
#include "store/store.h"

namespace kestrova {

namespace {

const char* const kOrderSelect =
    "SELECT o.id, o.code, o.customer_id, c.code, c.name, o.model, o.vin, o.price_cents, o.deposit_cents, "
    "o.balance_cents, o.deal_date, o.seller_id, o.seller_name, o.delivery_date, o.delivery_place, o.status, "
    "o.void_reason, o.created_at";
const char* const kOrderFrom = " FROM sale_order o JOIN customer c ON c.id=o.customer_id";

// Reads by position in the order of kOrderSelect, so the select list and these numbers have to
// change together.
Order scanOrder(const Stmt& st) {
  Order o;
  o.id = st.getInt(0);
  o.code = st.getText(1);
  o.customerId = st.getInt(2);
  o.customerCode = st.getText(3);
  o.customerName = st.getText(4);
  o.model = st.getText(5);
  o.vin = st.getText(6);
  o.priceCents = st.getInt(7);
  o.depositCents = st.getInt(8);
  o.balanceCents = st.getInt(9);
  o.dealDate = st.getText(10);
  o.sellerId = st.getInt(11);
  o.sellerName = st.getText(12);
  o.deliveryDate = st.getText(13);
  o.deliveryPlace = st.getText(14);
  o.status = st.getText(15);
  o.voidReason = st.getText(16);
  o.createdAt = st.getText(17);
  return o;
}

// Any uniqueness failure on an order (the VIN index, or a code clash) reads as the VIN message.
[[noreturn]] void rethrowAsVinUsed(const DbError& e) {
  // The unique VIN index skips empty VINs but not voided orders, so a VIN on a voided order still
  // counts as used. The error code is carried over to the new message, and errors of other kinds
  // pass on with their own text.
  if (e.kind() == ErrorKind::Unique) throw DbError(kVinUsed, ErrorKind::Unique, e.code());
  throw e;
}

// An excludeId of 0 leaves no order out, since the table's generated ids start at 1.
bool hasActiveOrder(Connection* db, int64_t customerId, int64_t excludeId) {
  return queryInt(db, "SELECT COUNT(*) FROM sale_order WHERE customer_id=? AND status=? AND id<>?",
                  {SqlValue(customerId), SqlValue(orderStatus::kNormal), SqlValue(excludeId)}) > 0;
}

}  // namespace

Expected<Store::DocSaved> Store::SaveOrder(const OrderInput& in) {
  const std::string now = Now();
  // The seller's name is copied into the order, so a later rename of the account does not alter
  // it. A failed lookup returns its error before anything is written.
  auto seller = DisplayName(in.sellerId);
  if (!seller) return std::unexpected(seller.error());
  // A positive id means an edit. It leaves the order's code, customer and status as they are, so
  // in.customerId plays no part here.
  if (in.id > 0) {
    return run([&](Connection* db) {
      try {
        // Only an active order is edited: a void that came first wins.
        Stmt(db,
             "UPDATE sale_order SET model=?, vin=?, price_cents=?, deposit_cents=?, balance_cents=?, deal_date=?, "
             "seller_id=?, seller_name=?, delivery_date=?, delivery_place=?, updated_at=? WHERE id=? AND status=?")
            .bindValues(in.model, in.vin, in.priceCents, in.depositCents, in.balanceCents, in.dealDate, in.sellerId,
                        *seller, in.deliveryDate, in.deliveryPlace, now, in.id, orderStatus::kNormal)
            .exec();
      } catch (const DbError& e) {
        rethrowAsVinUsed(e);
      }
      // The update matches on id and status together, so zero changed rows means the order is
      // either voided or absent; the count below tells which. The number must be read before
      // another write on this connection replaces it.
      if (db->changes() == 0) {
        bool exists = queryInt(db, "SELECT COUNT(*) FROM sale_order WHERE id=?", {SqlValue(in.id)}) > 0;
        refuse(exists ? rules::kVoidedOrder : "成交订单不存在");
      }
      // An edit reports an empty code; only a new order returns the code it was given.
      return DocSaved{in.id, ""};
    });
  }
  return transact([&](Tx& tx) {
    Connection* db = tx.db();
    // One active order per customer, checked where it is written.
    if (hasActiveOrder(db, in.customerId, 0)) refuse(rules::kSecondOrder);
    // Takes the transaction, so the code is worked out in the same one that inserts the order.
    auto code = NextCode(tx, "DD", "sale_order", "code");
    if (!code) throw DbError(code.error());
    try {
      // Thirteen values come before the literal empty void_reason and two after it. The last two
      // are both now, so a new order starts with equal creation and update times.
      Stmt(db,
           "INSERT INTO sale_order(code, customer_id, model, vin, price_cents, deposit_cents, balance_cents, "
           "deal_date, seller_id, seller_name, delivery_date, delivery_place, status, void_reason, created_at, "
           "updated_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,'',?,?)")
          .bindValues(*code, in.customerId, in.model, in.vin, in.priceCents, in.depositCents, in.balanceCents,
                      in.dealDate, in.sellerId, *seller, in.deliveryDate, in.deliveryPlace, orderStatus::kNormal, now,
                      now)
          .exec();
    } catch (const DbError& e) {
      rethrowAsVinUsed(e);
    }
    int64_t id = db->lastId();
    Stmt(db, "UPDATE customer SET status=?, updated_at=? WHERE id=?").bindValues(status::kDealt, now, in.customerId).exec();
    return DocSaved{id, *code};
  });
}

Status Store::VoidOrder(int64_t id, const std::string& reason, const LogRow& log) {
  const std::string now = Now();
  return transact([&](Tx& tx) {
    Connection* db = tx.db();
    // The status test lets a void succeed once: a second call matches no row, is refused below and
    // cannot overwrite the first reason.
    Stmt(db, "UPDATE sale_order SET status=?, void_reason=?, updated_at=? WHERE id=? AND status=?")
        .bindValues(orderStatus::kVoided, reason, now, id, orderStatus::kNormal)
        .exec();
    if (db->changes() == 0) refuse(rules::kAlreadyVoided);
    // This order already counts as voided by now, so hasActiveOrder needs no excludeId to leave it
    // out.
    int64_t customerId = queryInt(db, "SELECT customer_id FROM sale_order WHERE id=?", {SqlValue(id)});
    // The customer falls back to following only when no other active order remains.
    if (!hasActiveOrder(db, customerId, 0)) {
      Stmt(db, "UPDATE customer SET status=?, updated_at=? WHERE id=?").bindValues(status::kFollowing, now, customerId).exec();
    }
    // Logged inside the transaction, so that the void and its log entry belong together.
    AddLog(tx, log);
  });
}

Expected<OrderPage> Store::ListOrders(const OrderQuery& q, int64_t scopeId) {
  Where rest;
  rest.addIf(q.model, "o.model=?");
  if (q.sellerId > 0) rest.add("o.seller_id=?", {q.sellerId});
  // The scope looks at the customer's owner while the filter above looks at the order's seller. A
  // scoped user therefore sees orders of their own customers, whoever sold them.
  if (scopeId > 0) rest.add("c.owner_id=?", {scopeId});
  rest.addIf(q.from, "o.deal_date>=?");
  rest.addIf(q.to, "o.deal_date<=?");
  Where w;
  // The 4 must equal the question marks in the fragment.
  w.customerKeyword(q.keyword, "(o.code LIKE ? OR c.name LIKE ? OR c.phone LIKE ? OR o.vin LIKE ?)", 4);
  w.also(rest);
  return run([&](Connection* db) {
    OrderPage page;
    Paging paging = Paging::normalise(q.page, q.pageSize);
    auto f = figures::orders(*this, db, q, scopeId,
                             figures::keywordRows(*this, db, figures::Rows::Orders, q.keyword,
                                                  figures::indexedKeyword(*this, db, w), nullptr, 0, scopeId),
                             paging);
    page.total = f.total;
    page.amount = f.amount;
    setPaging(page, paging);
    page.list = figures::readIds(db, std::string(kOrderSelect) + kOrderFrom, "o.id", f.ids, "o.deal_date DESC, o.id DESC",
                                 scanOrder);
    return page;
  });
}

Expected<Order> Store::GetOrder(int64_t id) {
  return getOne(std::string(kOrderSelect) + kOrderFrom + " WHERE o.id=?", id, scanOrder);
}

Expected<bool> Store::HasActiveOrder(int64_t customerId, int64_t excludeId) {
  return run([&](Connection* db) { return hasActiveOrder(db, customerId, excludeId); });
}

Expected<std::vector<Order>> Store::OrdersByCustomer(int64_t customerId) {
  return run([&](Connection* db) {
    std::vector<Order> out;
    // There is no status test here, so voided orders are listed too.
    Stmt st(db, std::string(kOrderSelect) + kOrderFrom + " WHERE o.customer_id=? ORDER BY o.deal_date DESC");
    st.bindValues(customerId);
    while (st.step()) out.push_back(scanOrder(st));
    return out;
  });
}

Expected<std::pair<int64_t, int64_t>> Store::MonthOrderStats(int64_t scopeId) {
  // The first seven characters are the month, such as "2026-03", and prefixUpperBound turns that
  // into "2026-04". For "2026-12" it gives "2026-13", which is no month but still sorts after
  // every day of December.
  const std::string month = Now().substr(0, 7);
  return run([&](Connection* db) {
    // The month's prefix as a range, so that the date index serves it; CROSS JOIN keeps that index
    // in front for a consultant too, whose customers would otherwise all be visited.
    std::string sql =
        std::string("SELECT COUNT(*), COALESCE(SUM(o.price_cents),0) FROM sale_order o CROSS JOIN customer c ON "
                    "c.id=o.customer_id WHERE o.status=") +
        quoted::kNormalOrder + " AND o.deal_date>=? AND o.deal_date<?" +
        (scopeId > 0 ? " AND c.owner_id=?" : "");
    Stmt st(db, sql);
    st.bind(1, SqlValue(month));
    st.bind(2, SqlValue(prefixUpperBound(month)));
    // The third placeholder exists only under this same test in the SQL above, so the two
    // conditions must stay alike. The order status is written into the SQL text and takes no
    // number.
    if (scopeId > 0) st.bind(3, SqlValue(scopeId));
    // An aggregate without GROUP BY yields one row even when no order matches; COALESCE then makes
    // the sum 0 instead of NULL.
    if (!st.step()) return std::pair<int64_t, int64_t>{0, 0};
    return std::pair<int64_t, int64_t>{st.getInt(0), st.getInt(1)};
  });
}

}  // namespace kestrova
