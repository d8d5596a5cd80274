/*
 * Reads and writes customers: single lookups, saves, deletion, option lists, keyword search and
 * the paged list. Full rows are selected with kCustomerSelect and decoded by scanCustomer, so the
 * two have to change together. Creating, updating and deleting each put their steps inside one
 * transact call, while the reads and the plain status change go through run. Search and the paged
 * list work in two stages: figures supplies the matching ids, then readIds loads those rows. Where
 * a method takes a scope id, a positive value narrows the result to that owner and zero leaves it
 * open.
 */
#include "rules.h"
#include "store/figures/figures.h"
#include "store/query.h"
#include "store/store.h"

namespace kestrova {

namespace {

// Conditions add up, so the scope can't be widened by the query: ownerId 7 with scopeId 3 asks for
// both owners at once and matches nothing. Lost customers are hidden unless a status is asked for
// by name.
Where customerWhere(const CustomerQuery& q, int64_t scopeId) {
  Where w;
  // The 3 matches the three placeholders in the expression; change them together.
  w.customerKeyword(q.keyword, "(c.name LIKE ? OR c.phone LIKE ? OR c.code LIKE ?)", 3);
  w.addIf(q.model, "c.model=?");
  w.addIf(q.source, "c.source=?");
  if (q.status.empty()) {
    w.add(std::string("c.status<>") + quoted::kLost);
  } else {
    w.add("c.status=?", {SqlValue(q.status)});
  }
  if (q.ownerId > 0) w.add("c.owner_id=?", {SqlValue(q.ownerId)});
  if (scopeId > 0) w.add("c.owner_id=?", {SqlValue(scopeId)});
  optionalDays(w, "c.created_at", q.from, q.to);
  return w;
}

// Gives the code of one other customer holding this phone, or an empty string when there is none.
// A save passes the customer's own id as excludeId so that keeping its phone is not a clash; a new
// customer passes 0.
std::string phoneOwner(Connection* db, const std::string& phone, int64_t excludeId) {
  Stmt st(db, "SELECT code FROM customer WHERE phone=? AND id<>? LIMIT 1");
  st.bindValues(phone, excludeId);
  return st.step() ? st.getText(0) : std::string();
}

// The phone rule, checked again inside the write so that two saves at once cannot both pass it.
void refuseUsedPhone(Connection* db, const std::string& phone, int64_t excludeId) {
  if (auto code = phoneOwner(db, phone, excludeId); !code.empty()) refuse("该手机号已被客户 " + code + " 使用");
}

}  // namespace

// Ends before any WHERE so that callers can append their own. The last column takes next_at from
// the latest follow-up that has one, not the earliest date: if a follow-up on 1 May set 10 May and
// one on 3 May set nothing, it still gives 10 May. The LEFT JOIN keeps customers whose owner has
// no sys_user row, with an empty owner name.
const char* const kCustomerSelect =
    "SELECT c.id, c.code, c.name, c.phone, c.gender, c.model, c.color, c.budget, c.source, c.status, "
    "c.owner_id, COALESCE(u.name,''), c.remark, c.created_at, c.updated_at, c.last_follow_at, "
    "COALESCE((SELECT f.next_at FROM follow f WHERE f.customer_id=c.id AND f.next_at<>'' "
    "ORDER BY f.follow_at DESC, f.id DESC LIMIT 1),'') "
    "FROM customer c LEFT JOIN sys_user u ON u.id=c.owner_id";

// Columns are read by position, 0 to 16. One inserted in the middle of kCustomerSelect shifts
// every index after it.
Customer scanCustomer(const Stmt& st) {
  Customer c;
  c.id = st.getInt(0);
  c.code = st.getText(1);
  c.name = st.getText(2);
  c.phone = st.getText(3);
  c.gender = st.getText(4);
  c.model = st.getText(5);
  c.color = st.getText(6);
  c.budget = st.getText(7);
  c.source = st.getText(8);
  c.status = st.getText(9);
  c.ownerId = st.getInt(10);
  c.ownerName = st.getText(11);
  c.remark = st.getText(12);
  c.createdAt = st.getText(13);
  c.updatedAt = st.getText(14);
  c.lastFollowAt = st.getText(15);
  c.nextFollowAt = st.getText(16);
  return c;
}

Expected<Customer> Store::GetCustomer(int64_t id) {
  return getOne(std::string(kCustomerSelect) + " WHERE c.id=?", id, scanCustomer);
}

Expected<std::string> Store::PhoneUsed(const std::string& phone, int64_t excludeId) {
  return run([&](Connection* db) { return phoneOwner(db, phone, excludeId); });
}

// The returned Customer carries only the new id and code; the other fields are not filled from the
// input.
Expected<Customer> Store::CreateCustomer(const CustomerInput& in) {
  return transact([&](Tx& tx) {
    refuseUsedPhone(tx.db(), in.phone, 0);
    auto code = NextCode(tx, "KH", "customer", "code");
    if (!code) throw DbError(code.error());
    // Read once, so created_at and updated_at start out equal.
    std::string now = Now();
    Stmt(tx.db(),
         "INSERT INTO customer(code, name, phone, gender, model, color, budget, source, status, owner_id, remark, "
         "created_at, updated_at, last_follow_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,'')")
        .bindValues(*code, in.name, in.phone, in.gender, in.model, in.color, in.budget, in.source, in.status,
                    in.ownerId, in.remark, now, now)
        .exec();
    Customer c;
    // The connection's last inserted row, so no other insert may come between the INSERT and this
    // line.
    c.id = tx.db()->lastId();
    c.code = *code;
    return c;
  });
}

Status Store::UpdateCustomer(const CustomerInput& in) {
  return transact([&](Tx& tx) {
    Connection* db = tx.db();
    refuseUsedPhone(db, in.phone, in.id);
    // The status rules once more on the stored status as it is now: an order, a loss or a
    // void may have changed it since the service looked.
    Stmt current(db, "SELECT status FROM customer WHERE id=?");
    current.bindValues(in.id);
    // An id without a row skips the status rules, and the UPDATE below then matches nothing.
    if (current.step()) {
      std::string stored = current.getText(0);
      std::string_view storedView = stored;
      if (auto refused = rules::closingRefusal(&storedView, in.status)) refuse(refused);
      if (auto refused = rules::reopeningRefusal(stored, in.status)) refuse(refused);
    }
    Stmt(db,
         "UPDATE customer SET name=?, phone=?, gender=?, model=?, color=?, budget=?, source=?, status=?, owner_id=?, "
         "remark=?, updated_at=? WHERE id=?")
        .bindValues(in.name, in.phone, in.gender, in.model, in.color, in.budget, in.source, in.status, in.ownerId,
                    in.remark, Now(), in.id)
        .exec();
  });
}

// Writes the status without consulting the closing and reopening rules. The new updated_at also
// moves the customer to the front of lists sorted by it.
Status Store::UpdateCustomerStatus(int64_t id, const std::string& status) {
  return run([&](Connection* db) {
    Stmt(db, "UPDATE customer SET status=?, updated_at=? WHERE id=?").bindValues(status, Now(), id).exec();
  });
}

Status Store::DeleteCustomer(int64_t id) {
  // Children first: none of the foreign keys cascades, and the pragma that defers them expires
  // every prepared statement of the connection. The summaries are told, so that the customer's own
  // figures move once instead of once per child.
  static const char* const kSteps[] = {
      "DELETE FROM attachment WHERE customer_id=?", "DELETE FROM loss WHERE customer_id=?",
      "DELETE FROM sale_order WHERE customer_id=?", "DELETE FROM test_drive WHERE customer_id=?",
      "DELETE FROM follow WHERE customer_id=?",     "DELETE FROM customer WHERE id=?",
  };
  return transact([&](Tx& tx) {
    // The two calls bracket the deletes, true before the first and false after the last, within
    // the same transaction. Both are skipped when there are no summaries.
    if (sums_) Summaries::leaving(sqliteHandle(tx.db()), id, true);
    for (const char* sql : kSteps) Stmt(tx.db(), sql).bindValues(id).exec();
    if (sums_) Summaries::leaving(sqliteHandle(tx.db()), id, false);
  });
}

Expected<std::vector<Customer>> Store::CustomerOptions(int64_t scopeId) {
  return run([&](Connection* db) {
    std::string sql = std::string(kCustomerSelect) + " WHERE c.status<>" + quoted::kLost;
    if (scopeId > 0) sql += " AND c.owner_id=?";
    sql += " ORDER BY c.updated_at DESC, c.id DESC LIMIT 500";
    Stmt st(db, sql);
    // Bound under the same condition that added the placeholder; the two tests must stay alike.
    if (scopeId > 0) st.bindValues(scopeId);
    std::vector<Customer> out;
    while (st.step()) out.push_back(scanCustomer(st));
    return out;
  });
}

Expected<std::vector<Customer>> Store::SearchCustomerOptions(const std::string& keyword, int64_t scopeId) {
  return searchCustomers(keyword, scopeId, false);
}

Expected<std::vector<Customer>> Store::SearchCustomers(const std::string& keyword, int64_t scopeId) {
  return searchCustomers(keyword, scopeId, true);
}

Expected<std::vector<Customer>> Store::searchCustomers(const std::string& keyword, int64_t scopeId, bool withLost) {
  search::Keyword kw = search::parse(keyword);
  // Without this return an empty text would build the pattern "%%", which matches any name.
  if (kw.text.empty()) return std::vector<Customer>{};
  // LIKE's own characters stand for themselves: a typed "_" or "%" is not a wildcard.
  std::string pattern = "%";
  // Typing 5_a% gives %5\_a\%%. The backslash is escaped too, or a typed one would alter the
  // character after it.
  for (char ch : kw.text) {
    if (ch == '\\' || ch == '%' || ch == '_') pattern += '\\';
    pattern += ch;
  }
  pattern += '%';
  Where w;
  if (!withLost) w.add(std::string("c.status<>") + quoted::kLost);
  // The parenthesis opened here is closed after the optional phone and pinyin alternatives.
  // Without it, AND would bind tighter than OR and a phone match could bring back lost customers
  // or those of another owner.
  w.sql += " AND (c.name LIKE ? ESCAPE '\\' OR c.phone LIKE ? ESCAPE '\\' OR c.code LIKE ? ESCAPE '\\'";
  for (int i = 0; i < 3; ++i) w.args.emplace_back(pattern);
  if (!kw.phone.empty()) {
    w.sql += " OR c.phone LIKE ?";
    w.args.emplace_back("%" + kw.phone + "%");
  }
  if (!kw.pinyin.empty()) {
    w.sql += std::string(" OR ") + std::string(search::kPinyinPlain);
    // Taken before the append, so it is the index the pinyin argument is about to get: 3 after the
    // three patterns alone, 4 when a phone pattern was added.
    w.pinyinArg = w.args.size();
    w.args.emplace_back(kw.pinyin);
  }
  w.sql += ")";
  if (scopeId > 0) w.add("c.owner_id=?", {SqlValue(scopeId)});
  return run([&](Connection* db) {
    auto ids = figures::searched(*this, db, w, kw, scopeId, withLost, kCustomerSearchLimit);
    return figures::readIds(db, kCustomerSelect, "c.id", ids, "c.updated_at DESC, c.id DESC", scanCustomer);
  });
}

Expected<CustomerPage> Store::ListCustomers(const CustomerQuery& q, int64_t scopeId) {
  Where w = customerWhere(q, scopeId);
  Paging p = Paging::normalise(q.page, q.pageSize);
  std::string today = Today();
  return run([&](Connection* db) {
    CustomerPage page;
    // The filter built above serves only to resolve the keyword; the listing itself gets the query
    // and scope directly.
    auto listed = figures::customers(*this, db, q, scopeId, figures::indexedKeyword(*this, db, w), p, today);
    page.total = listed.total;
    page.pending = listed.pending;
    // The page's ids first, from the order index alone; only those rows are read in full.
    page.list = figures::readIds(db, kCustomerSelect, "c.id", listed.ids, "c.updated_at DESC, c.id DESC", scanCustomer);
    setPaging(page, p);
    return page;
  });
}

}  // namespace kestrova
