#include "rules.h"
#include "store/query.h"
#include "store/store.h"

namespace kestrova {

namespace {

// The same next-date rule as kCustomerSelect's sub-select, without COALESCE: it yields NULL or a
// non-empty date, so "<= today" alone also tells that a date exists.
const std::string kPendingTail =
    std::string(" AND c.status NOT IN ") + quoted::kClosed + " AND (SELECT f.next_at FROM follow f WHERE f.customer_id=c.id "
    "AND f.next_at<>'' ORDER BY f.follow_at DESC, f.id DESC LIMIT 1)<=?";

Where customerWhere(const CustomerQuery& q, int64_t scopeId) {
  Where w;
  w.keyword(q.keyword, "(c.name LIKE ? OR c.phone LIKE ? OR c.code LIKE ?)", 3);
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

std::string phoneOwner(sqlite3* db, const std::string& phone, int64_t excludeId) {
  Stmt st(db, "SELECT code FROM customer WHERE phone=? AND id<>? LIMIT 1");
  st.bindValues(phone, excludeId);
  return st.step() ? st.getText(0) : std::string();
}

// The phone rule, checked again inside the write so that two saves at once cannot both pass it.
void refuseUsedPhone(sqlite3* db, const std::string& phone, int64_t excludeId) {
  if (auto code = phoneOwner(db, phone, excludeId); !code.empty()) refuse("该手机号已被客户 " + code + " 使用");
}

// The trigram index answers "LIKE '%kw%'" exactly for three or more characters that hold none of
// LIKE's wildcards; shorter keywords and wildcards take the plain walk.
bool textSearchable(const std::string& kw) {
  if (kw.find_first_of("%_") != std::string::npos) return false;
  size_t chars = 0;
  for (unsigned char ch : kw) chars += (ch & 0xC0) != 0x80;
  return chars >= 3;
}

// The customers whose name, phone or code holds the keyword (bound once), by the trigram index.
const char* const kTextMatch =
    "c.id IN (SELECT rowid FROM sum_customer_text WHERE sum_customer_text MATCH "
    "'\"' || replace(lower(?), '\"', '\"\"') || '\"')";

}  // namespace

const char* const kCustomerSelect =
    "SELECT c.id, c.code, c.name, c.phone, c.gender, c.model, c.color, c.budget, c.source, c.status, "
    "c.owner_id, COALESCE(u.name,''), c.remark, c.created_at, c.updated_at, c.last_follow_at, "
    "COALESCE((SELECT f.next_at FROM follow f WHERE f.customer_id=c.id AND f.next_at<>'' "
    "ORDER BY f.follow_at DESC, f.id DESC LIMIT 1),'') "
    "FROM customer c LEFT JOIN sys_user u ON u.id=c.owner_id";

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
  return run([&](sqlite3* db) { return phoneOwner(db, phone, excludeId); });
}

Expected<Customer> Store::CreateCustomer(const CustomerInput& in) {
  return transact([&](Tx& tx) {
    refuseUsedPhone(tx.db(), in.phone, 0);
    auto code = NextCode(tx, "KH", "customer", "code");
    if (!code) throw DbError(code.error());
    std::string now = Now();
    Stmt(tx.db(),
         "INSERT INTO customer(code, name, phone, gender, model, color, budget, source, status, owner_id, remark, "
         "created_at, updated_at, last_follow_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,'')")
        .bindValues(*code, in.name, in.phone, in.gender, in.model, in.color, in.budget, in.source, in.status,
                    in.ownerId, in.remark, now, now)
        .exec();
    Customer c;
    c.id = sqlite3_last_insert_rowid(tx.db());
    c.code = *code;
    return c;
  });
}

Status Store::UpdateCustomer(const CustomerInput& in) {
  return transact([&](Tx& tx) {
    sqlite3* db = tx.db();
    refuseUsedPhone(db, in.phone, in.id);
    // The status rules once more on the stored status as it is now: an order, a loss or a
    // void may have changed it since the service looked.
    Stmt current(db, "SELECT status FROM customer WHERE id=?");
    current.bindValues(in.id);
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

Status Store::UpdateCustomerStatus(int64_t id, const std::string& status) {
  return run([&](sqlite3* db) {
    Stmt(db, "UPDATE customer SET status=?, updated_at=? WHERE id=?").bindValues(status, Now(), id).exec();
  });
}

Status Store::DeleteCustomer(int64_t id) {
  // Children first: none of the foreign keys cascades.
  static const char* const kSteps[] = {
      "DELETE FROM attachment WHERE customer_id=?", "DELETE FROM loss WHERE customer_id=?",
      "DELETE FROM sale_order WHERE customer_id=?", "DELETE FROM test_drive WHERE customer_id=?",
      "DELETE FROM follow WHERE customer_id=?",     "DELETE FROM customer WHERE id=?",
  };
  return transact([&](Tx& tx) {
    for (const char* sql : kSteps) Stmt(tx.db(), sql).bindValues(id).exec();
  });
}

Expected<std::vector<Customer>> Store::CustomerOptions(int64_t scopeId) {
  return run([&](sqlite3* db) {
    std::string sql = std::string(kCustomerSelect) + " WHERE c.status<>" + quoted::kLost;
    if (scopeId > 0) sql += " AND c.owner_id=?";
    sql += " ORDER BY c.updated_at DESC, c.id DESC LIMIT 500";
    Stmt st(db, sql);
    if (scopeId > 0) st.bindValues(scopeId);
    std::vector<Customer> out;
    while (st.step()) out.push_back(scanCustomer(st));
    return out;
  });
}

Expected<CustomerPage> Store::ListCustomers(const CustomerQuery& q, int64_t scopeId) {
  Where w = customerWhere(q, scopeId);
  Paging p = Paging::normalise(q.page, q.pageSize);
  std::string today = Today();
  return run([&](sqlite3* db) {
    CustomerPage page;
    bool sums = fast(db, Summary::Customers);
    // Owners and status only: both figures come from the per-owner summaries.
    std::string kw = trim(q.keyword);
    bool byOwner = sums && blank({kw, q.model, q.source, q.from, q.to});
    bool byText = sums && !kw.empty() && textSearchable(kw) && blank({q.model, q.source, q.from, q.to}) &&
                  fast(db, Summary::CustomerText);
    Where o = ownerWhere(q.ownerId, scopeId);
    if (q.status.empty()) {
      o.add(std::string("status<>") + quoted::kLost);
    } else {
      o.add("status=?", {SqlValue(q.status)});
    }
    Where pageWhere = w;
    if (byOwner) {
      page.total = queryInt(db, "SELECT COALESCE(SUM(customers),0) FROM sum_owner WHERE " + o.sql, o.args);
    } else if (byText) {
      // Count and pending in one pass over the matches' summary rows.
      Stmt st(db,
              std::string("SELECT COUNT(*), COALESCE(SUM(s.status NOT IN ") + quoted::kClosed +
                  " AND s.list_next<=?),0) FROM sum_customer s "
              "WHERE s.customer_id IN (SELECT rowid FROM sum_customer_text WHERE sum_customer_text MATCH "
              "'\"' || replace(lower(?), '\"', '\"\"') || '\"') AND " +
                  o.sql);
      st.bindValues(today, kw);
      for (size_t i = 0; i < o.args.size(); ++i) st.bind(int(i) + 3, o.args[i]);
      st.step();
      page.total = st.getInt(0);
      page.pending = st.getInt(1);
      // Few matches: sort them; many: walk the order index, which meets a page's rows soon.
      int64_t inScope = queryInt(db, "SELECT COALESCE(SUM(customers),0) FROM sum_owner WHERE " + o.sql, o.args);
      if (page.total > 0 && page.total * page.total <= (p.offset() + p.pageSize) * inScope) {
        pageWhere.add(kTextMatch, {SqlValue(kw)});
      }
    } else if (sums) {
      // Count and pending in one pass over the matching rows; every customer has its summary row.
      Stmt st(db,
              std::string("SELECT COUNT(*), COALESCE(SUM(c.status NOT IN ") + quoted::kClosed +
                  " AND s.list_next<=?),0) FROM customer c "
              "LEFT JOIN sum_customer s ON s.customer_id=c.id WHERE " + w.sql);
      st.bindValues(today);
      for (size_t i = 0; i < w.args.size(); ++i) st.bind(int(i) + 2, w.args[i]);
      st.step();
      page.total = st.getInt(0);
      page.pending = st.getInt(1);
    } else {
      page.total = queryInt(db, "SELECT COUNT(*) FROM customer c WHERE " + w.sql, w.args);
    }

    // The page's ids first, from the order index alone; only those rows are read in full.
    if (!byText || page.total > 0) {
      page.list = readPage(db,
                           std::string(kCustomerSelect) + " WHERE c.id IN (SELECT c.id FROM customer c WHERE " +
                               pageWhere.sql +
                               " ORDER BY c.updated_at DESC, c.id DESC LIMIT ? OFFSET ?)"
                               " ORDER BY c.updated_at DESC, c.id DESC",
                           pageWhere, p, scanCustomer);
    }

    if (byText) {
      setPaging(page, p);
      return page;
    }
    if (byOwner) {
      // sum_next holds open customers only, which the pending rule asks for anyway.
      o.add("rule=0").add("next_at<=?", {SqlValue(today)});
      bool anyOwner = q.ownerId <= 0 && scopeId <= 0;
      page.pending = countOrZero(
          db, std::string("SELECT COALESCE(SUM(n),0) FROM ") + (anyOwner ? "sum_next_all" : "sum_next") + " WHERE " + o.sql,
          o.args);
    } else if (!sums) {
      auto args = w.args;
      args.emplace_back(today);
      page.pending = countOrZero(db, "SELECT COUNT(*) FROM customer c WHERE " + w.sql + kPendingTail, args);
    }
    setPaging(page, p);
    return page;
  });
}

}  // namespace kestrova
