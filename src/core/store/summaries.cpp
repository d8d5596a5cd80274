#include "store/summaries.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "rules.h"
#include "store/schema.h"
#include "store/search.h"
#include "store/sqlite.h"

namespace kestrova {

namespace {

// Raise a group's version whenever its definition changes: older files are then rebuilt.
struct Group {
  const char* name;
  int version;
  std::vector<std::string> tables;  // dropped last, created first
  std::vector<std::string> triggers;
  std::string create;  // tables and their own triggers, run before the fill
  std::string fill;
  std::string after;  // triggers on the base tables, run after the fill
  std::string indexes = {};  // created before the rows go in, so that their pages keep room
  std::vector<std::string> indexNames = {};
  std::vector<std::string> sources = {};  // the base tables the fill reads
  // When set, a build beside the program's writes fills in slices of customer ids ?1 <= id < ?2
  // with the group's triggers already in place, instead of a snapshot copied over under the lock.
  std::vector<std::string> slice = {};
  // The lowest and highest id the slices cover.
  std::string sliceRange = "SELECT COALESCE(MIN(id),0), COALESCE(MAX(id),0) FROM customer";
};

constexpr const char* kClosed = quoted::kClosed;
// Follow-up dates are compared as text, like every date of the lists.
constexpr const char* kWellFormed =
    "({0} GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' AND date({0}) IS {0})";

using Triggers = std::vector<std::pair<std::string, std::string>>;

// Each trigger's name and its text after "CREATE TRIGGER name".
void addTriggers(Group& g, const Triggers& trig) {
  for (const auto& [name, body] : trig) {
    g.triggers.push_back(name);
    g.after += fmt::format("CREATE TRIGGER {} {};\n", name, body);
  }
}

// Each index's name and its text after "ON"; in main even while temporary tables of the same
// names are there.
void addIndexes(Group& g, const std::vector<std::pair<std::string, std::string>>& indexes) {
  for (const auto& [name, on] : indexes) {
    g.indexNames.push_back(name);
    g.indexes += fmt::format("CREATE INDEX main.{} ON {};\n", name, on);
  }
}

std::string sub(std::string_view text, const std::string& id) { return fmt::format(fmt::runtime(text), id); }

// A WHEN condition: an update that rewrites these columns with their own values moves nothing.
std::string moved(std::initializer_list<const char*> cols) {
  std::string s;
  for (const char* col : cols) s += fmt::format("{0}OLD.{1} IS NOT NEW.{1}", s.empty() ? "" : " OR ", col);
  return s;
}
// The same for a column list "a, b, c".
std::string moved(const std::string& cols) {
  std::string s;
  size_t at = 0;
  while (at < cols.size()) {
    size_t end = cols.find(',', at);
    if (end == std::string::npos) end = cols.size();
    std::string col = cols.substr(at, end - at);
    col.erase(0, col.find_first_not_of(' '));
    s += fmt::format("{0}OLD.{1} IS NOT NEW.{1}", s.empty() ? "" : " OR ", col);
    at = end + 1;
  }
  return s;
}

// --- group Customers: one row per customer, summed per owner and status ---

// Next planned date under the lists' rule (latest follow time) and the dashboard's (greatest id).
std::string listNext(const std::string& id) {
  return sub("(SELECT f.next_at FROM follow f WHERE f.customer_id={0} AND f.next_at<>'' "
             "ORDER BY f.follow_at DESC, f.id DESC LIMIT 1)",
             id);
}
std::string dueNext(const std::string& id) {
  return sub("(SELECT f.next_at FROM follow f WHERE f.id=(SELECT MAX(f2.id) FROM follow f2 "
             "WHERE f2.customer_id={0} AND f2.next_at<>''))",
             id);
}
std::string followCount(const std::string& id) { return sub("(SELECT COUNT(*) FROM follow f WHERE f.customer_id={0})", id); }
std::string driveCount(const std::string& id) {
  return sub("(SELECT COUNT(*) FROM test_drive t WHERE t.customer_id={0})", id);
}
std::string orderCount(const std::string& id) {
  return sub("(SELECT COUNT(*) FROM sale_order o WHERE o.customer_id={0})", id);
}
std::string normalCount(const std::string& id) {
  return sub(std::string("(SELECT COUNT(*) FROM sale_order o WHERE o.customer_id={0} AND o.status=") +
                 quoted::kNormalOrder + ")",
             id);
}
// Rows from before prices were bounded may sum beyond 64 bits: the summary then holds a real
// number (as SQLite's + gives on overflow) instead of failing the write, and readers that meet
// one answer from the plain statements, which report the overflow.
std::string normalAmount(const std::string& id) {
  std::string normal = std::string("o.status=") + quoted::kNormalOrder;
  return sub("(CASE WHEN (SELECT TOTAL(o.price_cents) FROM sale_order o WHERE o.customer_id={0} AND " + normal +
                 ") BETWEEN -9e18 AND 9e18 THEN (SELECT COALESCE(SUM(o.price_cents),0) FROM sale_order o "
                 "WHERE o.customer_id={0} AND " + normal +
                 ") ELSE (SELECT TOTAL(o.price_cents) FROM sale_order o WHERE o.customer_id={0} AND " + normal +
                 ") END)",
             id);
}
std::string lossCount(const std::string& id) {
  return sub("(SELECT COUNT(*) FROM loss l WHERE l.customer_id={0} AND l.restored=0)", id);
}

// The whole summary row of customer row c (NEW inside a trigger, c in the fill).
std::string customerRow(const std::string& c) {
  std::string id = c + ".id";
  return fmt::format("{0}, {1}.owner_id, {1}.status, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {1}.model, {1}.source, "
                     "{1}.created_at",
                     id, c, listNext(id), dueNext(id), followCount(id), driveCount(id), orderCount(id),
                     normalCount(id), normalAmount(id), lossCount(id));
}

std::string attachCustomer(const std::string& c) {
  return fmt::format("DELETE FROM sum_customer WHERE customer_id={0}.id; INSERT INTO sum_customer SELECT {1};", c,
                     customerRow(c));
}

// Each next date written only when it moves: an update that rewrites a column with its own
// value still rewrites every index entry that holds it (a follow-up before the latest, or one of
// the earlier ones of a customer being deleted, moves neither date).
std::string refreshNext(const std::string& id) {
  return fmt::format(
      "UPDATE sum_customer SET list_next={1} WHERE customer_id={0} AND list_next IS NOT {1};"
      "UPDATE sum_customer SET due_next={2} WHERE customer_id={0} AND due_next IS NOT {2};",
      id, listNext(id), dueNext(id));
}
// A follow-up without a next date moves neither next date: only the count is refreshed, so that
// the next dates' indexes and sums stay untouched.
std::string refreshFollowCount(const std::string& id) {
  return fmt::format("UPDATE sum_customer SET follows={1} WHERE customer_id={0};", id, followCount(id));
}
std::string refreshFollows(const std::string& id) { return refreshFollowCount(id) + refreshNext(id); }

// Adds (sign "+") or takes away ("-") the summary row r of one customer in sum_owner and sum_next.
// A row taken away was counted, so its sums are there to update.
std::string ownerDelta(const std::string& r, char sign) {
  std::string open = fmt::format("{}.status NOT IN {}", r, kClosed);
  std::string s;
  if (sign == '-') {
    s += fmt::format(
        "UPDATE sum_owner SET customers=customers-1, follows=follows-{0}.follows, drives=drives-{0}.drives, "
        "orders=orders-{0}.orders, normal_orders=normal_orders-{0}.normal_orders, "
        "normal_amount=normal_amount-{0}.normal_amount, converted=converted-({0}.normal_orders>0 AND {0}.drives>0), "
        "open_losses=open_losses-{0}.open_losses WHERE owner_id={0}.owner_id AND status={0}.status;",
        r);
  } else {
    s += fmt::format(
        "INSERT INTO sum_owner(owner_id, status, customers, follows, drives, orders, normal_orders, normal_amount, "
        "converted, open_losses) VALUES({0}.owner_id, {0}.status, 1, {0}.follows, {0}.drives, {0}.orders, "
        "{0}.normal_orders, {0}.normal_amount, ({0}.normal_orders>0 AND {0}.drives>0), {0}.open_losses) "
        "ON CONFLICT(owner_id, status) DO UPDATE SET customers=customers+excluded.customers, "
        "follows=follows+excluded.follows, drives=drives+excluded.drives, orders=orders+excluded.orders, "
        "normal_orders=normal_orders+excluded.normal_orders, normal_amount=normal_amount+excluded.normal_amount, "
        "converted=converted+excluded.converted, open_losses=open_losses+excluded.open_losses;",
        r);
  }
  for (auto [rule, col] : {std::pair{0, "list_next"}, std::pair{1, "due_next"}}) {
    if (sign == '-') {
      s += fmt::format(
          "UPDATE sum_next SET n=n-1 WHERE rule={0} AND owner_id={1}.owner_id AND status={1}.status AND "
          "next_at={1}.{2} AND {3};",
          rule, r, col, open);
    } else {
      s += fmt::format(
          "INSERT INTO sum_next(rule, owner_id, status, next_at, n) SELECT {0}, {1}.owner_id, {1}.status, {1}.{2}, 1 "
          "WHERE {1}.{2} IS NOT NULL AND {3} ON CONFLICT(rule, owner_id, status, next_at) DO UPDATE SET n=n+1;",
          rule, r, col, open);
    }
  }
  return s;
}

// A deleted row of a customer that is not being deleted with its rows (Summaries::leaving): the
// summary row of one that is keeps what it counted until it goes, so that its sums move once.
std::string staying(const std::string& r) {
  return fmt::format("NOT EXISTS(SELECT 1 FROM sum_customer_going WHERE customer_id={}.customer_id)", r);
}

constexpr const char* kSameOwnerStatus = "OLD.owner_id IS NEW.owner_id AND OLD.status IS NEW.status";

// A summary row that keeps its owner and status moves its sum_owner row by the difference.
std::string countsDelta() {
  return "UPDATE sum_owner SET follows=follows-OLD.follows+NEW.follows, drives=drives-OLD.drives+NEW.drives, "
         "orders=orders-OLD.orders+NEW.orders, normal_orders=normal_orders-OLD.normal_orders+NEW.normal_orders, "
         "normal_amount=normal_amount-OLD.normal_amount+NEW.normal_amount, "
         "converted=converted-(OLD.normal_orders>0 AND OLD.drives>0)+(NEW.normal_orders>0 AND NEW.drives>0), "
         "open_losses=open_losses-OLD.open_losses+NEW.open_losses WHERE owner_id=NEW.owner_id AND status=NEW.status;";
}
std::string countsMoved() {
  return moved({"follows", "drives", "orders", "normal_orders", "normal_amount", "open_losses"});
}
// ... and its one sum_next row of a rule from the old date to the new.
std::string nextMoved(int rule, const char* col) {
  return fmt::format(
      "WHEN {2} AND NEW.status NOT IN {3} AND OLD.{1} IS NOT NEW.{1} BEGIN "
      "UPDATE sum_next SET n=n-1 WHERE rule={0} AND owner_id=OLD.owner_id AND status=OLD.status AND next_at=OLD.{1};"
      "INSERT INTO sum_next(rule, owner_id, status, next_at, n) SELECT {0}, NEW.owner_id, NEW.status, NEW.{1}, 1 "
      "WHERE NEW.{1} IS NOT NULL ON CONFLICT(rule, owner_id, status, next_at) DO UPDATE SET n=n+1; END",
      rule, col, kSameOwnerStatus, kClosed);
}

// The creation month of summary row r, '' when its creation time does not start with a calendar date.
std::string createdMonth(const std::string& r) {
  std::string day = "substr(" + r + ".created_at,1,10)";
  return fmt::format("CASE WHEN {} THEN substr({}.created_at,1,7) ELSE '' END", fmt::format(kWellFormed, day), r);
}
// Adds or takes away summary row r in the creation months' sums: every row under its status and
// the month of its next date ('' without one), the open ones with a next date also under that date.
std::string createdDelta(const std::string& r, const char* sign) {
  return fmt::format(
      "INSERT INTO sum_created(month, status, next_month, n) VALUES({1}, {0}.status, "
      "COALESCE(substr({0}.list_next,1,7),''), {2}1) ON CONFLICT(month, status, next_month) DO UPDATE SET n=n+excluded.n;"
      "INSERT INTO sum_created_next(next_at, month, status, n) SELECT {0}.list_next, {1}, {0}.status, {2}1 WHERE "
      "{0}.list_next IS NOT NULL AND {0}.status NOT IN {3} ON CONFLICT(next_at, month, status) DO UPDATE SET "
      "n=n+excluded.n;",
      r, createdMonth(r), sign, kClosed);
}

Group customersGroup() {
  Group g{"customers", 9,
          {"sum_customer", "sum_owner", "sum_next", "sum_next_all", "sum_created", "sum_created_next",
           "sum_customer_going"},
          {}, "", "", ""};
  g.create = R"SQL(
CREATE TABLE sum_customer (
  customer_id INTEGER PRIMARY KEY,
  owner_id INTEGER NOT NULL,
  status TEXT NOT NULL,
  list_next TEXT,
  due_next TEXT,
  follows INTEGER NOT NULL,
  drives INTEGER NOT NULL,
  orders INTEGER NOT NULL,
  normal_orders INTEGER NOT NULL,
  normal_amount INTEGER NOT NULL,
  open_losses INTEGER NOT NULL,
  model TEXT,
  source TEXT,
  created_at TEXT
);
CREATE TABLE sum_owner (
  owner_id INTEGER NOT NULL,
  status TEXT NOT NULL,
  customers INTEGER NOT NULL,
  follows INTEGER NOT NULL,
  drives INTEGER NOT NULL,
  orders INTEGER NOT NULL,
  normal_orders INTEGER NOT NULL,
  normal_amount INTEGER NOT NULL,
  converted INTEGER NOT NULL,
  open_losses INTEGER NOT NULL,
  PRIMARY KEY (owner_id, status)
) WITHOUT ROWID;
CREATE TABLE sum_next (
  rule INTEGER NOT NULL,
  owner_id INTEGER NOT NULL,
  status TEXT NOT NULL,
  next_at TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (rule, owner_id, status, next_at)
) WITHOUT ROWID;
CREATE TABLE sum_next_all (
  rule INTEGER NOT NULL,
  status TEXT NOT NULL,
  next_at TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (rule, status, next_at)
) WITHOUT ROWID;
CREATE TABLE sum_created (
  month TEXT NOT NULL,
  status TEXT NOT NULL,
  next_month TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (month, status, next_month)
) WITHOUT ROWID;
CREATE TABLE sum_created_next (
  next_at TEXT NOT NULL,
  month TEXT NOT NULL,
  status TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (next_at, month, status)
) WITHOUT ROWID;
CREATE TABLE sum_customer_going (customer_id INTEGER PRIMARY KEY);
)SQL";
  g.fill = fmt::format(
      "INSERT INTO sum_customer SELECT {0} FROM customer c;"
      "INSERT INTO sum_owner SELECT owner_id, status, COUNT(*), SUM(follows), SUM(drives), SUM(orders), "
      "SUM(normal_orders), SUM(normal_amount), SUM(normal_orders>0 AND drives>0), SUM(open_losses) "
      "FROM sum_customer GROUP BY owner_id, status;"
      "INSERT INTO sum_next SELECT 0, owner_id, status, list_next, COUNT(*) FROM sum_customer "
      "WHERE list_next IS NOT NULL AND status NOT IN {1} GROUP BY owner_id, status, list_next;"
      "INSERT INTO sum_next SELECT 1, owner_id, status, due_next, COUNT(*) FROM sum_customer "
      "WHERE due_next IS NOT NULL AND status NOT IN {1} GROUP BY owner_id, status, due_next;"
      "INSERT INTO sum_next_all SELECT rule, status, next_at, SUM(n) FROM sum_next GROUP BY rule, status, next_at;"
      "INSERT INTO sum_created SELECT {2}, status, COALESCE(substr(list_next,1,7),''), COUNT(*) FROM sum_customer s "
      "GROUP BY 1, 2, 3;"
      "INSERT INTO sum_created_next SELECT list_next, {2}, status, COUNT(*) FROM sum_customer s WHERE list_next IS NOT "
      "NULL AND status NOT IN {1} GROUP BY 1, 2, 3;",
      customerRow("c"), kClosed, createdMonth("s"));

  Triggers trig = {
      {"sum_c_row_ai", "AFTER INSERT ON sum_customer BEGIN " + ownerDelta("NEW", '+') + " END"},
      {"sum_c_row_ad", "AFTER DELETE ON sum_customer BEGIN " + ownerDelta("OLD", '-') + " END"},
      {"sum_c_row_au", fmt::format("AFTER UPDATE ON sum_customer WHEN NOT ({}) BEGIN {}{} END", kSameOwnerStatus,
                                   ownerDelta("OLD", '-'), ownerDelta("NEW", '+'))},
      {"sum_c_row_au_counts", fmt::format("AFTER UPDATE ON sum_customer WHEN {} AND ({}) BEGIN {} END",
                                          kSameOwnerStatus, countsMoved(), countsDelta())},
      {"sum_c_row_au_list", "AFTER UPDATE OF list_next ON sum_customer " + nextMoved(0, "list_next")},
      {"sum_c_row_au_due", "AFTER UPDATE OF due_next ON sum_customer " + nextMoved(1, "due_next")},
      {"sum_c_created_ai", "AFTER INSERT ON sum_customer BEGIN " + createdDelta("NEW", "+") + " END"},
      {"sum_c_created_ad", "AFTER DELETE ON sum_customer BEGIN " + createdDelta("OLD", "-") + " END"},
      {"sum_c_created_au", "AFTER UPDATE OF status, list_next, created_at ON sum_customer WHEN " +
                               moved({"status", "list_next", "created_at"}) + " BEGIN " + createdDelta("OLD", "-") +
                               createdDelta("NEW", "+") + " END"},
      {"sum_c_next_ai",
       "AFTER INSERT ON sum_next BEGIN INSERT INTO sum_next_all(rule, status, next_at, n) "
       "VALUES(NEW.rule, NEW.status, NEW.next_at, NEW.n) ON CONFLICT(rule, status, next_at) DO UPDATE SET "
       "n=n+excluded.n; END"},
      {"sum_c_next_au",
       "AFTER UPDATE ON sum_next BEGIN UPDATE sum_next_all SET n=n-OLD.n+NEW.n WHERE rule=NEW.rule AND "
       "status=NEW.status AND next_at=NEW.next_at; END"},
      {"sum_c_customer_ai", "AFTER INSERT ON customer BEGIN " + attachCustomer("NEW") + " END"},
      {"sum_c_customer_ad", "AFTER DELETE ON customer BEGIN DELETE FROM sum_customer WHERE customer_id=OLD.id; END"},
      {"sum_c_customer_au_id",
       "AFTER UPDATE OF id ON customer WHEN OLD.id IS NOT NEW.id BEGIN DELETE FROM sum_customer WHERE "
       "customer_id=OLD.id; " + attachCustomer("NEW") + " END"},
      // Owner and status only relabel the row; the row triggers move the sums.
      {"sum_c_customer_au",
       "AFTER UPDATE OF owner_id, status ON customer WHEN OLD.id IS NEW.id AND (OLD.owner_id IS NOT NEW.owner_id OR "
       "OLD.status IS NOT NEW.status) BEGIN UPDATE sum_customer SET owner_id=NEW.owner_id, status=NEW.status WHERE "
       "customer_id=NEW.id; END"},
      {"sum_c_customer_au_filters",
       "AFTER UPDATE OF model, source, created_at ON customer WHEN OLD.id IS NEW.id AND (" +
           moved({"model", "source", "created_at"}) +
           ") BEGIN UPDATE sum_customer SET model=NEW.model, source=NEW.source, created_at=NEW.created_at WHERE "
           "customer_id=NEW.id; END"},
      {"sum_c_follow_ai", "AFTER INSERT ON follow WHEN NEW.next_at<>'' BEGIN " + refreshFollows("NEW.customer_id") + " END"},
      {"sum_c_follow_ai_undated",
       "AFTER INSERT ON follow WHEN NEW.next_at='' BEGIN " + refreshFollowCount("NEW.customer_id") + " END"},
      {"sum_c_follow_ad", "AFTER DELETE ON follow WHEN OLD.next_at<>'' AND " + staying("OLD") + " BEGIN " +
                              refreshFollows("OLD.customer_id") + " END"},
      {"sum_c_follow_ad_undated", "AFTER DELETE ON follow WHEN OLD.next_at='' AND " + staying("OLD") + " BEGIN " +
                                      refreshFollowCount("OLD.customer_id") + " END"},
      {"sum_c_follow_au",
       "AFTER UPDATE OF id, customer_id ON follow WHEN OLD.id IS NOT NEW.id OR OLD.customer_id IS NOT "
       "NEW.customer_id BEGIN " + refreshFollows("OLD.customer_id") + refreshFollows("NEW.customer_id") + " END"},
      {"sum_c_follow_au_next",
       "AFTER UPDATE OF follow_at, next_at ON follow WHEN OLD.id IS NEW.id AND OLD.customer_id IS NEW.customer_id "
       "AND (OLD.next_at<>'' OR NEW.next_at<>'') AND (OLD.follow_at IS NOT NEW.follow_at OR OLD.next_at IS NOT "
       "NEW.next_at) BEGIN " + refreshNext("NEW.customer_id") + " END"},
  };
  // Rows of the other tables recount their customer; a row moved to another customer recounts both.
  auto child = [&](const char* table, const char* keep, const char* moves, const std::string& set) {
    auto upd = [&](const std::string& id) {
      return fmt::format("UPDATE sum_customer SET {1} WHERE customer_id={0};", id, sub(set.c_str(), id));
    };
    trig.push_back({fmt::format("sum_c_{}_ai", table),
                    fmt::format("AFTER INSERT ON {} BEGIN {} END", table, upd("NEW.customer_id"))});
    trig.push_back({fmt::format("sum_c_{}_ad", table),
                    fmt::format("AFTER DELETE ON {} WHEN {} BEGIN {} END", table, staying("OLD"), upd("OLD.customer_id"))});
    trig.push_back({fmt::format("sum_c_{}_au", table),
                    fmt::format("AFTER UPDATE OF customer_id ON {} WHEN OLD.customer_id IS NOT NEW.customer_id "
                                "BEGIN {}{} END",
                                table, upd("OLD.customer_id"), upd("NEW.customer_id"))});
    if (*keep) {
      trig.push_back({fmt::format("sum_c_{}_au_same", table),
                      fmt::format("AFTER UPDATE OF {} ON {} WHEN OLD.customer_id IS NEW.customer_id AND ({}) BEGIN {} END",
                                  keep, table, moves, upd("NEW.customer_id"))});
    }
  };
  child("test_drive", "", "", "drives=" + driveCount("{0}"));
  child("sale_order", "status, price_cents", "OLD.status IS NOT NEW.status OR OLD.price_cents IS NOT NEW.price_cents",
        "orders=" + orderCount("{0}") + ", normal_orders=" + normalCount("{0}") + ", normal_amount=" + normalAmount("{0}"));
  child("loss", "restored", "OLD.restored IS NOT NEW.restored", "open_losses=" + lossCount("{0}"));
  // A customer that stays after all (its deletion went otherwise) is counted afresh from its rows.
  trig.push_back({"sum_c_going_ad",
                  "AFTER DELETE ON sum_customer_going WHEN EXISTS(SELECT 1 FROM customer WHERE id=OLD.customer_id) BEGIN "
                  "DELETE FROM sum_customer WHERE customer_id=OLD.customer_id; INSERT INTO sum_customer SELECT " +
                      customerRow("c") + " FROM customer c WHERE c.id=OLD.customer_id; END"});
  addTriggers(g, trig);
  // The dashboard's due list, oldest date first. The list's filters count and find their due
  // customers on narrow keys: the whole shop by model, source or creation time (an owner move
  // touches none of these), one owner's customers on their own key. The status stands after the
  // next date, so that a status change rewrites a key in place instead of moving it.
  std::string open = fmt::format(" WHERE status NOT IN {}", kClosed);
  addIndexes(g, {{"sum_customer_due", "sum_customer(due_next)" + open},
                 {"sum_customer_owner_due", "sum_customer(owner_id, due_next)" + open},
                 {"sum_customer_model", "sum_customer(model, list_next, status, source, created_at)"},
                 {"sum_customer_source", "sum_customer(source, list_next, status, created_at)"},
                 {"sum_customer_created", "sum_customer(created_at, list_next, status)"},
                 {"sum_customer_owner", "sum_customer(owner_id, list_next, status, model, source, created_at)"}});
  return g;
}

// --- group FollowDue: dated follow-ups of open customers, per owner and date ---

// sum_follow_due_all is written beside sum_follow_due rather than by a trigger on it, so that a
// change of owner alone leaves it untouched.
std::string dueAdd(const std::string& f, const char* sign) {
  return fmt::format(
      "INSERT INTO sum_follow_due(owner_id, next_at, way, n) SELECT c.owner_id, {0}.next_at, {0}.way, {1}1 FROM "
      "customer c WHERE c.id={0}.customer_id AND {0}.next_at<>'' AND c.status NOT IN {2} "
      "ON CONFLICT(owner_id, next_at, way) DO UPDATE SET n=n+excluded.n;"
      "INSERT INTO sum_follow_due_all(next_at, way, n) SELECT {0}.next_at, {0}.way, {1}1 FROM customer c "
      "WHERE c.id={0}.customer_id AND {0}.next_at<>'' AND c.status NOT IN {2} "
      "ON CONFLICT(next_at, way) DO UPDATE SET n=n+excluded.n;",
      f, sign, kClosed);
}

// Follow-ups of the whole shop per day (the list's day rule), way and due-able next date ('' when
// undated or the customer is closed): a span of days is then a range sum for the administrator.
std::string dayWayAdd(const std::string& f, const char* sign) {
  return fmt::format(
      "INSERT INTO sum_follow_day_all(day, way, next_at, n) SELECT substr({0}.follow_at,1,10), {0}.way, CASE WHEN "
      "{0}.next_at<>'' AND c.status NOT IN {2} THEN {0}.next_at ELSE '' END, {1}1 FROM customer c WHERE "
      "c.id={0}.customer_id ON CONFLICT(day, way, next_at) DO UPDATE SET n=n+excluded.n;",
      f, sign, kClosed);
}
// datedOnly: inside an update of the customer, the follow-ups with a next date alone unless the id
// moves (the undated ones stay under '' whether the customer opens or closes).
std::string dayWayCustomer(const std::string& c, const char* sign, bool datedOnly = false) {
  return fmt::format(
      "INSERT INTO sum_follow_day_all(day, way, next_at, n) SELECT substr(f.follow_at,1,10), f.way, CASE WHEN "
      "f.next_at<>'' AND {0}.status NOT IN {2} THEN f.next_at ELSE '' END, {1}COUNT(*) FROM follow f WHERE "
      "f.customer_id={0}.id{3} GROUP BY 1, 2, 3 ON CONFLICT(day, way, next_at) DO UPDATE SET n=n+excluded.n;",
      c, sign, kClosed, datedOnly ? " AND (f.next_at<>'' OR OLD.id IS NOT NEW.id)" : "");
}

// Follow-up f counted under its way and its customer's owner, whatever the status.
std::string wayAdd(const std::string& f, const char* sign) {
  return fmt::format(
      "INSERT INTO sum_follow_way(way, owner_id, n) SELECT {0}.way, c.owner_id, {1}1 FROM customer c "
      "WHERE c.id={0}.customer_id ON CONFLICT(way, owner_id) DO UPDATE SET n=n+excluded.n;",
      f, sign);
}
// Every follow-up of customer row c by way, added or taken away.
std::string wayCustomer(const std::string& c, const char* sign) {
  return fmt::format(
      "INSERT INTO sum_follow_way(way, owner_id, n) SELECT f.way, {0}.owner_id, {1}COUNT(*) FROM follow f "
      "WHERE f.customer_id={0}.id GROUP BY f.way ON CONFLICT(way, owner_id) DO UPDATE SET n=n+excluded.n;",
      c, sign);
}

// All dated follow-ups of customer row c, added or taken away; withAll: in sum_follow_due_all too.
std::string dueCustomer(const std::string& c, const char* sign, bool withAll = true) {
  std::string s = fmt::format(
      "INSERT INTO sum_follow_due(owner_id, next_at, way, n) SELECT {0}.owner_id, f.next_at, f.way, {1}COUNT(*) FROM "
      "follow f WHERE f.customer_id={0}.id AND f.next_at<>'' AND {0}.status NOT IN {2} GROUP BY f.next_at, f.way "
      "ON CONFLICT(owner_id, next_at, way) DO UPDATE SET n=n+excluded.n;",
      c, sign, kClosed);
  if (withAll) {
    s += fmt::format(
        "INSERT INTO sum_follow_due_all(next_at, way, n) SELECT f.next_at, f.way, {1}COUNT(*) FROM follow f "
        "WHERE f.customer_id={0}.id AND f.next_at<>'' AND {0}.status NOT IN {2} GROUP BY f.next_at, f.way "
        "ON CONFLICT(next_at, way) DO UPDATE SET n=n+excluded.n;",
        c, sign, kClosed);
  }
  return s;
}

Group followDueGroup() {
  Group g{"follow_due", 8, {"sum_follow_due", "sum_follow_due_all", "sum_follow_way", "sum_follow_day_all"}, {}, "",
          "", ""};
  g.create = R"SQL(
CREATE TABLE sum_follow_due (
  owner_id INTEGER NOT NULL,
  next_at TEXT NOT NULL,
  way TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (owner_id, next_at, way)
) WITHOUT ROWID;
CREATE TABLE sum_follow_due_all (
  next_at TEXT NOT NULL,
  way TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (next_at, way)
) WITHOUT ROWID;
CREATE TABLE sum_follow_day_all (
  day TEXT NOT NULL,
  way TEXT NOT NULL,
  next_at TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (day, way, next_at)
) WITHOUT ROWID;
CREATE TABLE sum_follow_way (
  way TEXT NOT NULL,
  owner_id INTEGER NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (owner_id, way)
) WITHOUT ROWID;
)SQL";
  g.fill = fmt::format(
      "INSERT INTO sum_follow_due SELECT c.owner_id, f.next_at, f.way, COUNT(*) FROM follow f JOIN customer c ON "
      "c.id=f.customer_id WHERE f.next_at<>'' AND c.status NOT IN {0} GROUP BY c.owner_id, f.next_at, f.way;"
      "INSERT INTO sum_follow_due_all SELECT next_at, way, SUM(n) FROM sum_follow_due GROUP BY next_at, way;"
      "INSERT INTO sum_follow_way SELECT f.way, c.owner_id, COUNT(*) FROM follow f JOIN customer c ON "
      "c.id=f.customer_id GROUP BY f.way, c.owner_id;"
      "INSERT INTO sum_follow_day_all SELECT substr(f.follow_at,1,10), f.way, CASE WHEN f.next_at<>'' AND c.status "
      "NOT IN {0} THEN f.next_at ELSE '' END, COUNT(*) FROM follow f JOIN customer c ON c.id=f.customer_id "
      "GROUP BY 1, 2, 3;",
      kClosed);
  Triggers trig = {
      {"sum_d_follow_ai", "AFTER INSERT ON follow WHEN NEW.next_at<>'' BEGIN " + dueAdd("NEW", "+") + " END"},
      {"sum_d_follow_ad", "AFTER DELETE ON follow WHEN OLD.next_at<>'' BEGIN " + dueAdd("OLD", "-") + " END"},
      {"sum_d_follow_au",
       "AFTER UPDATE OF customer_id, next_at, way ON follow WHEN OLD.customer_id IS NOT NEW.customer_id OR "
       "OLD.next_at IS NOT NEW.next_at OR OLD.way IS NOT NEW.way BEGIN " +
           dueAdd("OLD", "-") + dueAdd("NEW", "+") + " END"},
      {"sum_d_follow_ai_way", "AFTER INSERT ON follow BEGIN " + wayAdd("NEW", "+") + dayWayAdd("NEW", "+") + " END"},
      {"sum_d_follow_ad_way", "AFTER DELETE ON follow BEGIN " + wayAdd("OLD", "-") + dayWayAdd("OLD", "-") + " END"},
      {"sum_d_follow_au_way",
       "AFTER UPDATE OF customer_id, way ON follow WHEN OLD.customer_id IS NOT NEW.customer_id OR OLD.way IS NOT "
       "NEW.way BEGIN " + wayAdd("OLD", "-") + wayAdd("NEW", "+") + " END"},
      {"sum_d_follow_au_day",
       "AFTER UPDATE OF customer_id, follow_at, way, next_at ON follow WHEN " +
           moved({"customer_id", "follow_at", "way", "next_at"}) + " BEGIN " + dayWayAdd("OLD", "-") +
           dayWayAdd("NEW", "+") + " END"},
      {"sum_d_customer_ai", "AFTER INSERT ON customer BEGIN " + dueCustomer("NEW", "+") + wayCustomer("NEW", "+") +
                                dayWayCustomer("NEW", "+") + " END"},
      {"sum_d_customer_ad", "AFTER DELETE ON customer BEGIN " + dueCustomer("OLD", "-") + wayCustomer("OLD", "-") +
                                dayWayCustomer("OLD", "-") + " END"},
      {"sum_d_customer_au_way",
       "AFTER UPDATE OF id, owner_id ON customer WHEN OLD.id IS NOT NEW.id OR OLD.owner_id IS NOT NEW.owner_id BEGIN " +
           wayCustomer("OLD", "-") + wayCustomer("NEW", "+") + " END"},
      // A status that stays open (or stays closed) moves nothing here; an owner alone moves nothing
      // in the sum over all owners.
      {"sum_d_customer_au",
       fmt::format("AFTER UPDATE OF id, status ON customer WHEN OLD.id IS NOT NEW.id OR (OLD.status NOT IN {0}) IS "
                   "NOT (NEW.status NOT IN {0}) BEGIN ",
                   kClosed) +
           dueCustomer("OLD", "-") + dueCustomer("NEW", "+") + dayWayCustomer("OLD", "-", true) +
           dayWayCustomer("NEW", "+", true) + " END"},
      {"sum_d_customer_au_owner",
       fmt::format("AFTER UPDATE OF owner_id ON customer WHEN OLD.id IS NEW.id AND OLD.owner_id IS NOT NEW.owner_id "
                   "AND (OLD.status NOT IN {0}) IS (NEW.status NOT IN {0}) BEGIN ",
                   kClosed) +
           dueCustomer("OLD", "-", false) + dueCustomer("NEW", "+", false) + " END"},
  };
  addTriggers(g, trig);
  return g;
}

// --- group Days: the report's figures per account and day, and per month for whole months ---
// Kinds: 'lead' (customers by owner and creation day), 'drive' (drives by seller and day),
// 'drive_owner' (drives of existing customers by the customer's owner), 'deal' (normal orders
// by seller and deal date, with their price), 'loss' (open losses by the customer's owner).
// The day of 'deal' and 'loss' is the stored date text itself, as the report compares it.

std::string dayAdd(const char* kind, const std::string& key, const std::string& day, const std::string& amount,
                   const char* sign, const std::string& from = "", const std::string& where = "") {
  return fmt::format(
      "INSERT INTO sum_day(kind, key, day, n, amount) SELECT '{0}', {1}, {2}, {4}1, {4}({3}){5} WHERE {6} "
      "ON CONFLICT(kind, key, day) DO UPDATE SET n=n+excluded.n, amount=amount+excluded.amount;",
      kind, key, day, amount, sign, from, where.empty() ? "1" : where);
}

// Every dependant of customer row c that the owner keys: its drives and its open losses.
std::string dayCustomer(const std::string& c, const char* sign) {
  return fmt::format(
      "INSERT INTO sum_day(kind, key, day, n, amount) SELECT 'lead', {0}.owner_id, substr({0}.created_at,1,10), "
      "{1}1, 0 WHERE 1 ON CONFLICT(kind, key, day) DO UPDATE SET n=n+excluded.n;"
      "INSERT INTO sum_day(kind, key, day, n, amount) SELECT 'drive_owner', {0}.owner_id, substr(t.drive_at,1,10), "
      "{1}COUNT(*), 0 FROM test_drive t WHERE t.customer_id={0}.id GROUP BY substr(t.drive_at,1,10) "
      "ON CONFLICT(kind, key, day) DO UPDATE SET n=n+excluded.n;"
      "INSERT INTO sum_day(kind, key, day, n, amount) SELECT 'loss', {0}.owner_id, l.loss_date, {1}COUNT(*), 0 "
      "FROM loss l WHERE l.customer_id={0}.id AND l.restored=0 GROUP BY l.loss_date "
      "ON CONFLICT(kind, key, day) DO UPDATE SET n=n+excluded.n;",
      c, sign);
}

std::string driveDelta(const std::string& d, const char* sign) {
  return dayAdd("drive", d + ".seller_id", "substr(" + d + ".drive_at,1,10)", "0", sign) +
         dayAdd("drive_owner", "c.owner_id", "substr(" + d + ".drive_at,1,10)", "0", sign, " FROM customer c",
                "c.id=" + d + ".customer_id");
}
std::string dealDelta(const std::string& o, const char* sign) {
  return dayAdd("deal", o + ".seller_id", o + ".deal_date", o + ".price_cents", sign, "", o + ".status=" + quoted::kNormalOrder);
}
std::string lossDelta(const std::string& l, const char* sign) {
  return dayAdd("loss", "c.owner_id", l + ".loss_date", "0", sign, " FROM customer c",
                "c.id=" + l + ".customer_id AND " + l + ".restored=0");
}

Group daysGroup() {
  Group g{"days", 3, {"sum_day", "sum_month"}, {}, "", "", ""};
  g.create = R"SQL(
CREATE TABLE sum_day (
  kind TEXT NOT NULL,
  key INTEGER NOT NULL,
  day TEXT NOT NULL,
  n INTEGER NOT NULL,
  amount INTEGER NOT NULL,
  PRIMARY KEY (kind, day, key)
) WITHOUT ROWID;
CREATE TABLE sum_month (
  kind TEXT NOT NULL,
  key INTEGER NOT NULL,
  month TEXT NOT NULL,
  n INTEGER NOT NULL,
  amount INTEGER NOT NULL,
  PRIMARY KEY (kind, month, key)
) WITHOUT ROWID;
)SQL";
  // A day text that is not a real calendar date lands in month '' and keeps its kind off the
  // month shortcut.
  std::string month = fmt::format("CASE WHEN {} THEN substr(day,1,7) ELSE '' END", fmt::format(kWellFormed, "day"));
  std::string newMonth = fmt::format("CASE WHEN {} THEN substr(NEW.day,1,7) ELSE '' END",
                                     fmt::format(kWellFormed, "NEW.day"));
  g.fill = fmt::format(
      fmt::runtime(
      "INSERT INTO sum_day SELECT 'lead', owner_id, substr(created_at,1,10), COUNT(*), 0 FROM customer "
      "GROUP BY owner_id, substr(created_at,1,10);"
      "INSERT INTO sum_day SELECT 'drive', seller_id, substr(drive_at,1,10), COUNT(*), 0 FROM test_drive "
      "GROUP BY seller_id, substr(drive_at,1,10);"
      "INSERT INTO sum_day SELECT 'drive_owner', c.owner_id, substr(t.drive_at,1,10), COUNT(*), 0 FROM test_drive t "
      "JOIN customer c ON c.id=t.customer_id GROUP BY c.owner_id, substr(t.drive_at,1,10);"
      "INSERT INTO sum_day SELECT 'deal', seller_id, deal_date, COUNT(*), SUM(price_cents) FROM sale_order "
      "WHERE status=" + std::string(quoted::kNormalOrder) + " GROUP BY seller_id, deal_date;"
      "INSERT INTO sum_day SELECT 'loss', c.owner_id, l.loss_date, COUNT(*), 0 FROM loss l JOIN customer c ON "
      "c.id=l.customer_id WHERE l.restored=0 GROUP BY c.owner_id, l.loss_date;"
      "INSERT INTO sum_month SELECT kind, key, {0}, SUM(n), SUM(amount) FROM sum_day GROUP BY kind, key, {0};"),
      month);
  std::string monthUpsert = fmt::format(
      "INSERT INTO sum_month(kind, key, month, n, amount) VALUES(NEW.kind, NEW.key, {0}, NEW.n - {{0}}, "
      "NEW.amount - {{1}}) ON CONFLICT(kind, month, key) DO UPDATE SET n=n+excluded.n, amount=amount+excluded.amount;",
      newMonth);
  Triggers trig = {
      {"sum_y_row_ai", "AFTER INSERT ON sum_day BEGIN " + fmt::format(fmt::runtime(monthUpsert), "0", "0") + " END"},
      {"sum_y_row_au",
       "AFTER UPDATE ON sum_day BEGIN " + fmt::format(fmt::runtime(monthUpsert), "OLD.n", "OLD.amount") + " END"},
      {"sum_y_customer_ai", "AFTER INSERT ON customer BEGIN " + dayCustomer("NEW", "+") + " END"},
      {"sum_y_customer_ad", "AFTER DELETE ON customer BEGIN " + dayCustomer("OLD", "-") + " END"},
      {"sum_y_customer_au",
       "AFTER UPDATE OF id, owner_id, created_at ON customer WHEN OLD.id IS NOT NEW.id OR OLD.owner_id IS NOT "
       "NEW.owner_id OR OLD.created_at IS NOT NEW.created_at BEGIN " +
           dayCustomer("OLD", "-") + dayCustomer("NEW", "+") + " END"},
      {"sum_y_drive_ai", "AFTER INSERT ON test_drive BEGIN " + driveDelta("NEW", "+") + " END"},
      {"sum_y_drive_ad", "AFTER DELETE ON test_drive BEGIN " + driveDelta("OLD", "-") + " END"},
      {"sum_y_drive_au", "AFTER UPDATE OF customer_id, seller_id, drive_at ON test_drive WHEN " +
                             moved({"customer_id", "seller_id", "drive_at"}) + " BEGIN " + driveDelta("OLD", "-") +
                             driveDelta("NEW", "+") + " END"},
      {"sum_y_order_ai", "AFTER INSERT ON sale_order BEGIN " + dealDelta("NEW", "+") + " END"},
      {"sum_y_order_ad", "AFTER DELETE ON sale_order BEGIN " + dealDelta("OLD", "-") + " END"},
      {"sum_y_order_au", "AFTER UPDATE OF status, price_cents, seller_id, deal_date ON sale_order WHEN " +
                             moved({"status", "price_cents", "seller_id", "deal_date"}) + " BEGIN " +
                             dealDelta("OLD", "-") + dealDelta("NEW", "+") + " END"},
      {"sum_y_loss_ai", "AFTER INSERT ON loss BEGIN " + lossDelta("NEW", "+") + " END"},
      {"sum_y_loss_ad", "AFTER DELETE ON loss BEGIN " + lossDelta("OLD", "-") + " END"},
      {"sum_y_loss_au", "AFTER UPDATE OF customer_id, restored, loss_date ON loss WHEN " +
                            moved({"customer_id", "restored", "loss_date"}) + " BEGIN " + lossDelta("OLD", "-") +
                            lossDelta("NEW", "+") + " END"},
  };
  addTriggers(g, trig);
  return g;
}

// --- group LogActions ---

Group logActionsGroup() {
  Group g{"log_actions", 1, {"sum_log_action"}, {}, "", "", ""};
  g.create = "CREATE TABLE sum_log_action (action TEXT PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID;";
  g.fill = "INSERT INTO sum_log_action SELECT action, COUNT(*) FROM op_log GROUP BY action;";
  auto delta = [](const char* row, const char* sign) {
    return fmt::format(
        "INSERT INTO sum_log_action(action, n) VALUES({0}.action, {1}1) ON CONFLICT(action) DO UPDATE SET "
        "n=n+excluded.n;",
        row, sign);
  };
  Triggers trig = {
      {"sum_l_log_ai", "AFTER INSERT ON op_log BEGIN " + delta("NEW", "+") + " END"},
      {"sum_l_log_ad", "AFTER DELETE ON op_log BEGIN " + delta("OLD", "-") + " END"},
      {"sum_l_log_au", "AFTER UPDATE OF action ON op_log BEGIN " + delta("OLD", "-") + delta("NEW", "+") + " END"},
  };
  addTriggers(g, trig);
  return g;
}

// --- group LossReasons ---

std::string reasonDelta(const std::string& l, const char* sign) {
  return fmt::format(
      "INSERT INTO sum_loss_reason(owner_id, reason, n) SELECT c.owner_id, {0}.reason, {1}1 FROM customer c "
      "WHERE c.id={0}.customer_id AND {0}.restored=0 ON CONFLICT(owner_id, reason) DO UPDATE SET n=n+excluded.n;",
      l, sign);
}
std::string reasonCustomer(const std::string& c, const char* sign) {
  return fmt::format(
      "INSERT INTO sum_loss_reason(owner_id, reason, n) SELECT {0}.owner_id, l.reason, {1}COUNT(*) FROM loss l "
      "WHERE l.customer_id={0}.id AND l.restored=0 GROUP BY l.reason "
      "ON CONFLICT(owner_id, reason) DO UPDATE SET n=n+excluded.n;",
      c, sign);
}

Group lossReasonsGroup() {
  Group g{"loss_reasons", 2, {"sum_loss_reason"}, {}, "", "", ""};
  g.create =
      "CREATE TABLE sum_loss_reason (owner_id INTEGER NOT NULL, reason TEXT NOT NULL, n INTEGER NOT NULL, "
      "PRIMARY KEY (owner_id, reason)) WITHOUT ROWID;";
  g.fill =
      "INSERT INTO sum_loss_reason SELECT c.owner_id, l.reason, COUNT(*) FROM loss l JOIN customer c ON "
      "c.id=l.customer_id WHERE l.restored=0 GROUP BY c.owner_id, l.reason;";
  addTriggers(g, {
      {"sum_r_loss_ai", "AFTER INSERT ON loss BEGIN " + reasonDelta("NEW", "+") + " END"},
      {"sum_r_loss_ad", "AFTER DELETE ON loss BEGIN " + reasonDelta("OLD", "-") + " END"},
      {"sum_r_loss_au", "AFTER UPDATE OF customer_id, reason, restored ON loss WHEN " +
                            moved({"customer_id", "reason", "restored"}) + " BEGIN " + reasonDelta("OLD", "-") +
                            reasonDelta("NEW", "+") + " END"},
      {"sum_r_customer_ai", "AFTER INSERT ON customer BEGIN " + reasonCustomer("NEW", "+") + " END"},
      {"sum_r_customer_ad", "AFTER DELETE ON customer BEGIN " + reasonCustomer("OLD", "-") + " END"},
      {"sum_r_customer_au",
       "AFTER UPDATE OF id, owner_id ON customer WHEN OLD.id IS NOT NEW.id OR OLD.owner_id IS NOT NEW.owner_id "
       "BEGIN " + reasonCustomer("OLD", "-") + reasonCustomer("NEW", "+") + " END"},
  });
  return g;
}

// --- group CustomerText ---
// Texts lowered as lower() does (ASCII only) in a case-sensitive trigram index: a phrase match on
// a lowered keyword is then exactly "LIKE '%keyword%'" on any of the three columns.

std::string textRow(const std::string& c) {
  return fmt::format("INSERT INTO sum_customer_text(rowid, name, phone, code) VALUES({0}.id, lower({0}.name), "
                     "lower({0}.phone), lower({0}.code));",
                     c);
}

// A keyword of one or two characters, one of them beyond ASCII, is in a customer's texts exactly
// when it is one of the characters or character pairs of the lowered name (phone and code hold
// ASCII only). Customers for whom that does not hold (a name beyond sum_seq's reach, a phone or
// code holding other characters, a value that is no text) carry the gram '' and are looked at
// with LIKE itself.
constexpr const char* kGramSeq = "64";
// The grams of customer row c: NEW in a trigger, or c over every customer (where: a further
// condition on c).
std::vector<std::string> gramRows(const std::string& c, const std::string& where = "") {
  bool over = c == "c";
  std::string also = where.empty() ? "" : " AND " + where;
  return {fmt::format("INSERT OR IGNORE INTO sum_customer_gram(customer_id, gram) SELECT {0}.id, substr(lower({0}.name), "
                      "p.k, w.k) FROM {1}sum_seq p, sum_seq w WHERE w.k<=2 AND typeof({0}.name)='text' AND "
                      "p.k+w.k-1<=length({0}.name){2}",
                      c, over ? "customer c, " : "", also),
          fmt::format("INSERT OR IGNORE INTO sum_customer_gram(customer_id, gram) SELECT {0}.id, ''{1} WHERE "
                      "(typeof({0}.name)<>'text' OR length({0}.name)>{2} OR typeof({0}.phone)<>'text' OR "
                      "typeof({0}.code)<>'text' OR {0}.phone GLOB '*[^ -~]*' OR {0}.code GLOB '*[^ -~]*'){3}",
                      c, over ? " FROM customer c" : "", kGramSeq, also)};
}
std::string joined(const std::vector<std::string>& sql) {
  std::string out;
  for (const auto& one : sql) out += one + ";";
  return out;
}

Group customerTextGroup() {
  Group g{"customer_text", 3, {"sum_customer_text", "sum_customer_gram", "sum_seq"}, {}, "", "", ""};
  g.create = fmt::format(
      "CREATE VIRTUAL TABLE sum_customer_text USING fts5(name, phone, code, tokenize='trigram case_sensitive 1', columnsize=0);"
      "CREATE TABLE sum_customer_gram (customer_id INTEGER NOT NULL, gram TEXT NOT NULL, PRIMARY KEY (customer_id, "
      "gram)) WITHOUT ROWID;"
      "CREATE TABLE sum_seq (k INTEGER PRIMARY KEY);"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<{0}) INSERT INTO sum_seq SELECT k FROM n;",
      kGramSeq);
  const char* fill = "INSERT INTO sum_customer_text(rowid, name, phone, code) SELECT id, lower(name), lower(phone), "
                     "lower(code) FROM customer";
  g.fill = std::string(fill) + ";" + joined(gramRows("c"));
  // Rows a trigger wrote meanwhile are already there.
  g.slice = {std::string(fill) +
             " WHERE id>=?1 AND id<?2 AND id NOT IN (SELECT rowid FROM sum_customer_text WHERE rowid>=?1 AND rowid<?2)"};
  for (const auto& one : gramRows("c", "c.id>=?1 AND c.id<?2")) g.slice.push_back(one);
  // The insert clears the id first: a row replaced by another tool skips the delete trigger.
  std::string clear = "DELETE FROM sum_customer_gram WHERE customer_id={0}.id;";
  addTriggers(g, {
      {"sum_t_customer_ai", "AFTER INSERT ON customer BEGIN DELETE FROM sum_customer_text WHERE rowid=NEW.id; " +
                                textRow("NEW") + fmt::format(fmt::runtime(clear), "NEW") + joined(gramRows("NEW")) +
                                " END"},
      {"sum_t_customer_ad", "AFTER DELETE ON customer BEGIN DELETE FROM sum_customer_text WHERE rowid=OLD.id; " +
                                fmt::format(fmt::runtime(clear), "OLD") + " END"},
      {"sum_t_customer_au",
       "AFTER UPDATE OF id, name, phone, code ON customer WHEN OLD.id IS NOT NEW.id OR OLD.name IS NOT NEW.name OR "
       "OLD.phone IS NOT NEW.phone OR OLD.code IS NOT NEW.code BEGIN DELETE FROM sum_customer_text WHERE "
       "rowid=OLD.id; DELETE FROM sum_customer_text WHERE rowid=NEW.id; " +
           textRow("NEW") + fmt::format(fmt::runtime(clear), "OLD") + fmt::format(fmt::runtime(clear), "NEW") +
           joined(gramRows("NEW")) + " END"},
  });
  addIndexes(g, {{"sum_customer_gram_of", "sum_customer_gram(gram, customer_id)"}});
  return g;
}

// --- group Pinyin: the search keys of the customers' names (search/pinyin.h) ---
// Only the program can transliterate, so the triggers mark a customer whose name may have
// changed, whoever wrote; the marked ones get their keys before the next read of the keys
// (figures::pinyinCurrent), and until then the plain condition answers.

Group pinyinGroup() {
  Group g{"pinyin", 1, {"sum_pinyin", "sum_pinyin_stale"}, {}, "", "", ""};
  g.create =
      "CREATE TABLE sum_pinyin (key TEXT NOT NULL, customer_id INTEGER NOT NULL, PRIMARY KEY (key, customer_id)) "
      "WITHOUT ROWID;"
      "CREATE TABLE sum_pinyin_stale (customer_id INTEGER PRIMARY KEY);";
  g.fill =
      "INSERT OR IGNORE INTO sum_pinyin(key, customer_id) SELECT j.value, c.id FROM customer c, "
      "json_each(kestrova_pinyin_keys(c.name)) j;";
  std::string mark = "INSERT OR IGNORE INTO sum_pinyin_stale(customer_id) VALUES({}.id);";
  addTriggers(g, {
      {"sum_p_customer_ai", "AFTER INSERT ON customer BEGIN " + fmt::format(fmt::runtime(mark), "NEW") + " END"},
      {"sum_p_customer_ad", "AFTER DELETE ON customer BEGIN " + fmt::format(fmt::runtime(mark), "OLD") + " END"},
      {"sum_p_customer_au", "AFTER UPDATE OF id, name ON customer WHEN " + moved({"id", "name"}) + " BEGIN " +
                                fmt::format(fmt::runtime(mark), "OLD") + fmt::format(fmt::runtime(mark), "NEW") + " END"},
  });
  addIndexes(g, {{"sum_pinyin_of", "sum_pinyin(customer_id)"}});
  return g;
}

// --- group RowOrder: the lists' order keys under the customer's owner ---
// A consultant's deep page of follow-ups, drives, orders or open losses is then a walk over
// narrow keys instead of every row of the shop joined to its customer.

// Beside each key, the column a list filters on (tag) and the figure it sums (val): a follow-up's
// way and its next date while it is due-able (dated, customer open), a drive's and an order's
// model, an order's active price, a loss's reason. A filtered count is then a walk of the keys.
struct Keyed {
  int list;
  const char* table;
  const char* at;
  const char* when;  // rows of the list, "" for all
  const char* tag;
  const char* val;   // over row {0} and its customer row {1}; {2} the closed statuses, {3} the active order
  const char* also;  // further columns whose change moves the key's row
};
constexpr Keyed kKeyed[] = {
    {0, "follow", "follow_at", "", "way", "CASE WHEN {0}.next_at<>'' AND {1}.status NOT IN {2} THEN {0}.next_at END",
     ", way, next_at"},
    {1, "test_drive", "drive_at", "", "model", "NULL", ", model"},
    {2, "sale_order", "deal_date", "", "model", "CASE WHEN {0}.status={3} THEN {0}.price_cents ELSE 0 END",
     ", model, status, price_cents"},
    {3, "loss", "loss_date", "restored=0", "reason", "NULL", ", reason"}};

std::string keyVal(const Keyed& k, const std::string& r, const std::string& c = "c") {
  return fmt::format(fmt::runtime(k.val), r, c, kClosed, quoted::kNormalOrder);
}

std::string keyInsert(const Keyed& k, const std::string& r) {
  return fmt::format(
      "INSERT OR IGNORE INTO sum_row_order(list, owner_id, at, id, tag, val) SELECT {0}, c.owner_id, {1}.{2}, {1}.id, "
      "{1}.{4}, {5} FROM customer c WHERE c.id={1}.customer_id{3};",
      k.list, r, k.at, *k.when ? fmt::format(" AND {}.{}", r, k.when) : "", k.tag, keyVal(k, r));
}
// A key stands under its customer's owner: found there by its whole primary key. (The plus drops
// the owner column's affinity, which would keep the key from the comparison.)
std::string keyDelete(const Keyed& k, const std::string& r) {
  return fmt::format("DELETE FROM sum_row_order WHERE list={0} AND owner_id=+(SELECT c.owner_id FROM customer c WHERE "
                     "c.id={1}.customer_id) AND at={1}.{2} AND id={1}.id;",
                     k.list, r, k.at);
}
// The whole shop's keys are the same rows without the owner, so that an owner move leaves them
// be, and without a follow-up's figure (the shop's due follow-ups are summed per day), so that a
// customer that opens or closes leaves them be too.
std::string shopVal(const Keyed& k, const std::string& r) { return k.list == 0 ? "NULL" : keyVal(k, r); }
std::string shopInsert(const Keyed& k, const std::string& r) {
  return fmt::format(
      "INSERT OR IGNORE INTO sum_row_shop(list, at, id, tag, val) SELECT {0}, {1}.{2}, {1}.id, {1}.{4}, {5} WHERE "
      "EXISTS(SELECT 1 FROM customer c WHERE c.id={1}.customer_id){3};",
      k.list, r, k.at, *k.when ? fmt::format(" AND {}.{}", r, k.when) : "", k.tag, shopVal(k, r));
}
std::string shopDelete(const Keyed& k, const std::string& r) {
  return fmt::format("DELETE FROM sum_row_shop WHERE list={} AND at={}.{} AND id={}.id;", k.list, r, k.at, r);
}
// The keys of every row of customer c (all lists), added or removed.
std::string keysOfCustomer(const std::string& c, bool add) {
  std::string s;
  for (const Keyed& k : kKeyed) {
    std::string of = fmt::format("FROM {} x WHERE x.customer_id={}.id{}", k.table, c,
                                 *k.when ? fmt::format(" AND x.{}", k.when) : "");
    // A customer's keys stand under its owner: each is found by its whole primary key.
    s += add ? fmt::format("INSERT OR IGNORE INTO sum_row_order(list, owner_id, at, id, tag, val) SELECT {}, {}.owner_id, "
                           "x.{}, x.id, x.{}, {} {};",
                           k.list, c, k.at, k.tag, keyVal(k, "x", c), of)
             : fmt::format("DELETE FROM sum_row_order WHERE list={0} AND owner_id={3}.owner_id AND (at, id) IN "
                           "(SELECT x.{1}, x.id {2});",
                           k.list, k.at, of, c);
    s += add ? fmt::format("INSERT OR IGNORE INTO sum_row_shop(list, at, id, tag, val) SELECT {}, x.{}, x.id, x.{}, {} {};",
                           k.list, k.at, k.tag, shopVal(k, "x"), of)
             : fmt::format("DELETE FROM sum_row_shop WHERE list={0} AND (at, id) IN (SELECT x.{1}, x.id {2});", k.list,
                           k.at, of);
  }
  return s;
}
// An owner move relabels the keys of customer NEW; their columns stay as they are.
std::string relabelKeys() {
  std::string s;
  for (const Keyed& k : kKeyed) {
    s += fmt::format("UPDATE sum_row_order SET owner_id=NEW.owner_id WHERE list={0} AND owner_id=OLD.owner_id AND "
                     "(at, id) IN (SELECT x.{1}, x.id FROM {2} x WHERE x.customer_id=NEW.id{3});",
                     k.list, k.at, k.table, *k.when ? fmt::format(" AND x.{}", k.when) : "");
  }
  return s;
}

Group rowOrderGroup() {
  Group g{"row_order", 5, {"sum_row_order", "sum_row_shop"}, {}, "", "", ""};
  g.create = R"SQL(
CREATE TABLE sum_row_order (
  list INTEGER NOT NULL,
  owner_id NOT NULL,
  at NOT NULL,
  id INTEGER NOT NULL,
  tag,
  val,
  PRIMARY KEY (list, owner_id, at, id)
) WITHOUT ROWID;
CREATE TABLE sum_row_shop (
  list INTEGER NOT NULL,
  at NOT NULL,
  id INTEGER NOT NULL,
  tag,
  val,
  PRIMARY KEY (list, at, id)
) WITHOUT ROWID;
)SQL";
  Triggers trig;
  for (const Keyed& k : kKeyed) {
    std::string rows =
        fmt::format("SELECT {0}, c.owner_id, x.{1}, x.id, x.{3}, {4} FROM customer c JOIN {2} x ON x.customer_id=c.id",
                    k.list, k.at, k.table, k.tag, keyVal(k, "x"));
    std::string where = *k.when ? fmt::format(" x.{} AND", k.when) : "";
    g.fill += fmt::format("INSERT INTO sum_row_order {}{};", rows, *k.when ? fmt::format(" WHERE x.{}", k.when) : "");
    g.slice.push_back(fmt::format("INSERT OR IGNORE INTO sum_row_order {} WHERE{} c.id>=?1 AND c.id<?2", rows, where));
    std::string shopRows = fmt::format("SELECT {0}, x.{1}, x.id, x.{3}, {4} FROM customer c JOIN {2} x ON x.customer_id=c.id",
                                       k.list, k.at, k.table, k.tag, shopVal(k, "x"));
    g.fill += fmt::format("INSERT INTO sum_row_shop {}{};", shopRows, *k.when ? fmt::format(" WHERE x.{}", k.when) : "");
    g.slice.push_back(fmt::format("INSERT OR IGNORE INTO sum_row_shop {} WHERE{} c.id>=?1 AND c.id<?2", shopRows, where));
    std::string cols = fmt::format("id, customer_id, {}{}{}", k.at, *k.when ? ", restored" : "", k.also);
    trig.push_back({fmt::format("sum_o_{}_ai", k.table),
                    fmt::format("AFTER INSERT ON {} BEGIN {}{} END", k.table, keyInsert(k, "NEW"), shopInsert(k, "NEW"))});
    trig.push_back({fmt::format("sum_o_{}_ad", k.table),
                    fmt::format("AFTER DELETE ON {} BEGIN {}{} END", k.table, keyDelete(k, "OLD"), shopDelete(k, "OLD"))});
    trig.push_back({fmt::format("sum_o_{}_au", k.table),
                    fmt::format("AFTER UPDATE OF {0} ON {1} WHEN {2} BEGIN {3}{4}{5}{6} END", cols, k.table,
                                moved(cols), keyDelete(k, "OLD"), keyInsert(k, "NEW"), shopDelete(k, "OLD"),
                                shopInsert(k, "NEW"))});
  }
  trig.push_back({"sum_o_customer_ai", "AFTER INSERT ON customer BEGIN " + keysOfCustomer("NEW", true) + " END"});
  trig.push_back({"sum_o_customer_ad", "AFTER DELETE ON customer BEGIN " + keysOfCustomer("OLD", false) + " END"});
  trig.push_back({"sum_o_customer_au",
                  "AFTER UPDATE OF id ON customer WHEN OLD.id IS NOT NEW.id BEGIN " + keysOfCustomer("OLD", false) +
                      keysOfCustomer("NEW", true) + " END"});
  trig.push_back({"sum_o_customer_au_owner",
                  "AFTER UPDATE OF owner_id ON customer WHEN OLD.id IS NEW.id AND OLD.owner_id IS NOT NEW.owner_id "
                  "BEGIN " + relabelKeys() + " END"});
  // A customer that opens or closes makes its dated follow-ups due-able or not (the undated ones
  // carry no date either way); their keys stand under the old owner or, relabelled, the new one.
  trig.push_back({"sum_o_customer_au_status",
                  fmt::format("AFTER UPDATE OF status ON customer WHEN OLD.id IS NEW.id AND (OLD.status NOT IN {0}) IS "
                              "NOT (NEW.status NOT IN {0}) BEGIN UPDATE sum_row_order SET val=CASE WHEN NEW.status NOT "
                              "IN {0} THEN (SELECT f.next_at FROM follow f WHERE f.id=sum_row_order.id AND "
                              "f.next_at<>'') END WHERE list=0 AND owner_id IN (OLD.owner_id, NEW.owner_id) AND (at, id) "
                              "IN (SELECT follow_at, id FROM follow WHERE customer_id=NEW.id AND next_at<>''); END",
                              kClosed)});
  addTriggers(g, trig);
  return g;
}

// --- group RowText: the lists' own texts by character (search/chars.h) ---
// Only the program makes the tokens, so the triggers note each row whose text may have changed,
// with the texts its tokens were made of (the first note since the last refresh holds them); the
// noted rows get their tokens anew before the next read (Summaries::rowTextCurrent), and until
// then the plain condition answers. The indexes keep no copy of the texts.

struct Texted {
  int list;
  const char* table;
  const char* index;
  const char* a;
  const char* b;  // a second text, or "NULL"
  bool grams;     // codes: also their gram tokens (columns a3 and b3), as their characters are common
};
constexpr Texted kTexted[] = {{0, "follow", "sum_follow_text", "content", "NULL", false},
                              {1, "test_drive", "sum_drive_text", "code", "NULL", true},
                              {2, "sale_order", "sum_order_text", "code", "vin", true}};

std::string column(const char* row, const char* col) {
  return std::string_view(col) == "NULL" ? std::string("NULL") : fmt::format("{}.{}", row, col);
}

// The index's columns, and the values of the texts a and b for them.
std::string textColumns(const Texted& t) { return t.grams ? "a, b, a3, b3" : "a, b"; }
std::string textValues(const Texted& t, const std::string& a, const std::string& b) {
  std::string v = fmt::format("kestrova_chars({}), kestrova_chars({})", a, b);
  return t.grams ? v + fmt::format(", kestrova_grams({}), kestrova_grams({})", a, b) : v;
}

// Indexes the rows of x that meet where, as they stand.
std::string textInsert(const Texted& t, const std::string& from) {
  return fmt::format("INSERT INTO {0}(rowid, {1}) SELECT x.id, {2} {3}", t.index, textColumns(t),
                     textValues(t, column("x", t.a), column("x", t.b)), from);
}

std::string textRefresh() {
  std::string sql;
  for (const Texted& t : kTexted) {
    sql += fmt::format("INSERT INTO {0}({0}, rowid, {1}) SELECT 'delete', id, {2} FROM "
                       "sum_row_text_stale WHERE list={3} AND indexed=1;",
                       t.index, textColumns(t), textValues(t, "a", "b"), t.list);
    sql += textInsert(t, fmt::format("FROM sum_row_text_stale s JOIN {} x ON x.id=s.id WHERE s.list={}", t.table, t.list)) +
           ";";
  }
  return sql + "DELETE FROM sum_row_text_stale;";
}

Group rowTextGroup() {
  Group g{"row_text", 2, {"sum_row_text_stale"}, {}, "", "", ""};
  g.create = "CREATE TABLE sum_row_text_stale (list INTEGER NOT NULL, id INTEGER NOT NULL, indexed INTEGER NOT NULL, a, "
             "b, PRIMARY KEY (list, id)) WITHOUT ROWID;";
  std::string range;
  Triggers trig;
  for (const Texted& t : kTexted) {
    g.tables.insert(g.tables.begin(), t.index);
    g.create += fmt::format("CREATE VIRTUAL TABLE {} USING fts5({}, tokenize='ascii', content='', columnsize=0);", t.index,
                            textColumns(t));
    g.fill += textInsert(t, fmt::format("FROM {} x", t.table)) + ";";
    // A slice indexes its rows as they stand, so the notes of its rows taken before are void.
    g.slice.push_back(textInsert(t, fmt::format("FROM {} x WHERE x.id>=?1 AND x.id<?2", t.table)));
    g.slice.push_back(fmt::format("DELETE FROM sum_row_text_stale WHERE list={} AND id>=?1 AND id<?2", t.list));
    range += fmt::format("{}SELECT MIN(id) lo, MAX(id) hi FROM {}", range.empty() ? "" : " UNION ALL ", t.table);
    std::string noted = fmt::format("INSERT OR IGNORE INTO sum_row_text_stale VALUES({}, OLD.id, 1, {}, {});", t.list,
                                    column("OLD", t.a), column("OLD", t.b));
    std::string added = fmt::format("INSERT OR IGNORE INTO sum_row_text_stale VALUES({}, NEW.id, 0, NULL, NULL);", t.list);
    std::string cols = std::string("id, ") + t.a + (std::string_view(t.b) == "NULL" ? "" : std::string(", ") + t.b);
    trig.push_back({fmt::format("sum_w_{}_ai", t.table), fmt::format("AFTER INSERT ON {} BEGIN {} END", t.table, added)});
    trig.push_back({fmt::format("sum_w_{}_ad", t.table), fmt::format("AFTER DELETE ON {} BEGIN {} END", t.table, noted)});
    trig.push_back({fmt::format("sum_w_{}_au", t.table), fmt::format("AFTER UPDATE OF {} ON {} WHEN {} BEGIN {}{} END", cols,
                                                                    t.table, moved(cols), noted, added)});
  }
  g.sliceRange = "SELECT COALESCE(MIN(lo),0), COALESCE(MAX(hi),0) FROM (" + range + ")";
  addTriggers(g, trig);
  return g;
}

// --- group DueChanges ---

// Every write of a customer's summary row, in write order: a customer whose due state moved since
// a reader's last position has a row at or after it. One row per customer, so nothing to prune.
// A new build starts a new epoch, which tells a reader that its position means nothing here.
Group dueChangesGroup() {
  Group g{"due_changes", 2, {"sum_due_change", "sum_due_epoch"}, {}, "", "", ""};
  g.create =
      "CREATE TABLE sum_due_change (customer_id INTEGER PRIMARY KEY, seq INTEGER NOT NULL);"
      "CREATE TABLE sum_due_epoch (epoch INTEGER NOT NULL);";
  g.fill = "INSERT INTO sum_due_epoch VALUES(random());";
  auto touch = [](const char* row, const char* when = "1") {
    return fmt::format(
        "INSERT OR REPLACE INTO sum_due_change(customer_id, seq) SELECT {}.customer_id, (SELECT COALESCE(MAX(seq),0)+1 "
        "FROM sum_due_change) WHERE {};",
        row, when);
  };
  addTriggers(g, {{"sum_e_row_ai", "AFTER INSERT ON sum_customer BEGIN " + touch("NEW") + " END"},
                  {"sum_e_row_ad", "AFTER DELETE ON sum_customer BEGIN " + touch("OLD") + " END"},
                  // The old id only when it moves: a second write of the same row would be thrown away.
                  {"sum_e_row_au", "AFTER UPDATE OF customer_id, owner_id, status, due_next ON sum_customer WHEN " +
                                       moved({"customer_id", "owner_id", "status", "due_next"}) + " BEGIN " +
                                       touch("OLD", "OLD.customer_id IS NOT NEW.customer_id") + touch("NEW") + " END"}});
  addIndexes(g, {{"sum_due_change_seq", "sum_due_change(seq)"}});
  return g;
}

// --- group Changes ---

const std::vector<std::string> kBaseTables = {"customer", "follow", "test_drive", "sale_order", "loss", "op_log"};

// Only a build beside the program reads the counters, so they move only while one runs: the row
// '' counts the builds under way (one that died leaves it up, which costs writes nothing but the
// counting). Every other write leaves the table's page alone.
constexpr const char* kCounting = "(SELECT n FROM sum_changes WHERE tbl='')>0";

Group changesGroup() {
  Group g{"changes", 3, {"sum_changes"}, {}, "", "", ""};
  g.create = "CREATE TABLE sum_changes (tbl TEXT PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID;";
  g.fill = "INSERT INTO sum_changes VALUES('', 0);";
  for (const auto& t : kBaseTables) {
    g.fill += fmt::format("INSERT INTO sum_changes VALUES('{}', 0);", t);
    for (auto [suffix, event] : {std::pair{"ai", "INSERT"}, std::pair{"ad", "DELETE"}, std::pair{"au", "UPDATE"}}) {
      std::string name = fmt::format("sum_x_{}_{}", t, suffix);
      g.triggers.push_back(name);
      g.after += fmt::format(
          "CREATE TRIGGER {} AFTER {} ON {} WHEN {} BEGIN UPDATE sum_changes SET n=n+1 WHERE tbl='{}'; END;\n", name,
          event, t, kCounting, t);
    }
  }
  return g;
}

Group withSources(Group g, std::vector<std::string> sources) {
  g.sources = std::move(sources);
  return g;
}

// A write that replaces a row (INSERT OR REPLACE, UPDATE OR REPLACE, REPLACE from another tool)
// removes the old row without its delete triggers, so the increments of every group reading that
// table would keep the old row. Before such a write those groups lose their markers: they are then
// rebuilt, and answered from the plain statements meanwhile. A plain write that conflicts fails and
// takes the removal back with it.
struct UniqueKeys {
  const char* table;
  std::vector<const char*> columns;  // besides id
  const char* vin;                   // a unique column that may be empty, or nullptr
};
const UniqueKeys kUnique[] = {{"customer", {"code"}, nullptr}, {"follow", {}, nullptr},
                              {"test_drive", {"code"}, nullptr}, {"sale_order", {"code"}, "vin"},
                              {"loss", {}, nullptr},           {"op_log", {}, nullptr}};

void addReplaceGuards(Group& changes, const std::array<Group, size_t(Summary::Count)>& all) {
  Triggers trig;
  for (const UniqueKeys& u : kUnique) {
    std::string names;
    for (const Group& g : all) {
      if (std::find(g.sources.begin(), g.sources.end(), u.table) != g.sources.end())
        names += fmt::format("{}'{}'", names.empty() ? "" : ",", g.name);
    }
    std::string body = fmt::format("BEGIN DELETE FROM sum_state WHERE name IN ({}); END", names);
    auto taken = [&](const char* col, bool update) {
      std::string cond = fmt::format("EXISTS(SELECT 1 FROM {0} WHERE {1}=NEW.{1})", u.table, col);
      return update ? fmt::format("(NEW.{0} IS NOT OLD.{0} AND {1})", col, cond) : cond;
    };
    for (bool update : {false, true}) {
      std::string when = taken("id", update), of = "id";
      for (const char* col : u.columns) {
        when += " OR " + taken(col, update);
        of += std::string(", ") + col;
      }
      if (u.vin) {
        when += fmt::format(" OR ({0}NEW.{1}<>'' AND EXISTS(SELECT 1 FROM {2} WHERE {1}=NEW.{1} AND {1}<>''))",
                            update ? fmt::format("NEW.{0} IS NOT OLD.{0} AND ", u.vin) : "", u.vin, u.table);
        of += std::string(", ") + u.vin;
      }
      trig.push_back({fmt::format("sum_x_{}_{}", u.table, update ? "bu" : "bi"),
                      update ? fmt::format("BEFORE UPDATE OF {} ON {} WHEN {} {}", of, u.table, when, body)
                             : fmt::format("BEFORE INSERT ON {} WHEN {} {}", u.table, when, body)});
    }
  }
  addTriggers(changes, trig);
}

std::array<Group, size_t(Summary::Count)> allGroups() {
  std::array<Group, size_t(Summary::Count)> all = {
      changesGroup(),
      withSources(customersGroup(), {"customer", "follow", "test_drive", "sale_order", "loss"}),
      withSources(followDueGroup(), {"customer", "follow"}),
      withSources(daysGroup(), {"customer", "test_drive", "sale_order", "loss"}),
      withSources(logActionsGroup(), {"op_log"}),
      withSources(lossReasonsGroup(), {"customer", "loss"}),
      withSources(customerTextGroup(), {"customer"}),
      withSources(rowOrderGroup(), {"customer", "follow", "test_drive", "sale_order", "loss"}),
      withSources(pinyinGroup(), {"customer"}),
      withSources(rowTextGroup(), {"follow", "test_drive", "sale_order"}),
      withSources(dueChangesGroup(), {"customer", "follow", "test_drive", "sale_order", "loss"})};
  addReplaceGuards(all[0], all);
  return all;
}

const std::array<Group, size_t(Summary::Count)>& groups() {
  static const std::array<Group, size_t(Summary::Count)> all = allGroups();
  return all;
}

const char* const kStateTable =
    "CREATE TABLE IF NOT EXISTS sum_state (name TEXT PRIMARY KEY, version INTEGER NOT NULL, built_at TEXT NOT NULL)";

// Below this many follow-ups a first build takes well under a second and runs during the open.
constexpr int64_t kBackgroundFrom = 50000;

unsigned bit(Summary s) { return 1u << unsigned(s); }

}  // namespace

Summaries::~Summaries() { stop(); }

bool isSummaryTable(std::string_view name) { return name.starts_with("sum_"); }

bool Summaries::intact(sqlite3* db, Summary s) {
  const Group& g = groups()[size_t(s)];
  if (queryInt(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='sum_state'") == 0) return false;
  if (queryInt(db, "SELECT COUNT(*) FROM sum_state WHERE name=? AND version=?", {SqlValue(g.name), SqlValue(g.version)}) ==
      0)
    return false;
  size_t want = g.tables.size() + g.triggers.size() + g.indexNames.size();
  std::string names;
  for (const auto& t : g.tables) names += (names.empty() ? "'" : ",'") + t + "'";
  for (const auto& t : g.triggers) names += ",'" + t + "'";
  for (const auto& t : g.indexNames) names += ",'" + t + "'";
  return size_t(queryInt(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN (" + names + ")")) == want;
}

void Summaries::drop(sqlite3* db, Summary s) {
  const Group& g = groups()[size_t(s)];
  std::string sql;
  for (const auto& t : g.triggers) sql += "DROP TRIGGER IF EXISTS main." + t + ";";
  for (const auto& t : g.tables) sql += "DROP TABLE IF EXISTS main." + t + ";";
  execScript(db, sql.c_str());
  if (queryInt(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='sum_state'") > 0)
    Stmt(db, "DELETE FROM sum_state WHERE name=?").bindValues(g.name).exec();
}

void Summaries::dropAll(sqlite3* db) {
  for (unsigned i = 0; i < unsigned(Summary::Count); ++i) drop(db, Summary(i));
  execScript(db, "DROP TABLE IF EXISTS sum_state");
}

namespace {
// A count that moves with every write to the group's base tables: the write counters when they
// are in place, else any commit of another connection.
int64_t writesTo(sqlite3* db, const Group& g) {
  if (!Summaries::intact(db, Summary::Changes)) return queryInt(db, "PRAGMA data_version");
  std::string names;
  for (const auto& t : g.sources) names += (names.empty() ? "'" : ",'") + t + "'";
  return queryInt(db, "SELECT COALESCE(SUM(n),0) FROM sum_changes WHERE tbl IN (" + names + ")");
}

// The group's tables as temporary ones of the same names, filled: unqualified names find them first.
void fillTemp(sqlite3* db, const Group& g) {
  std::string temp = g.create;
  for (size_t at = 0; (at = temp.find("CREATE TABLE ", at)) != std::string::npos; at += 18) {
    temp.replace(at, 13, "CREATE TEMP TABLE ");
  }
  for (const auto& t : g.tables) execScript(db, ("DROP TABLE IF EXISTS temp." + t).c_str());
  execScript(db, temp.c_str());
  execScript(db, g.fill.c_str());
}
void dropTemp(sqlite3* db, const Group& g) {
  for (const auto& t : g.tables) execScript(db, ("DROP TABLE IF EXISTS temp." + t).c_str());
}

// Creates group s, fills it (filledAside: copies the rows over from the temporary tables fillTemp
// left) and marks it; the caller holds the lock. Pages that SQLite writes in key order are full to
// the last byte, so that the first write to a row there splits the page (and its parent) in every
// index: the indexes come first and the rows go in no order, which leaves room in every page.
void install(sqlite3* db, Summary s, bool filledAside) {
  const Group& g = groups()[size_t(s)];
  execScript(db, kStateTable);
  Summaries::drop(db, s);
  execScript(db, g.create.c_str());
  execScript(db, g.indexes.c_str());
  if (filledAside) {
    for (const auto& t : g.tables) {
      execScript(db, ("INSERT INTO main." + t + " SELECT * FROM temp." + t + " ORDER BY random(); DROP TABLE temp." + t)
                         .c_str());
    }
  } else {
    execScript(db, g.fill.c_str());
  }
  execScript(db, g.after.c_str());
  Stmt(db, "INSERT OR REPLACE INTO sum_state(name, version, built_at) VALUES(?, ?, datetime('now','localtime'))")
      .bindValues(g.name, g.version)
      .exec();
}
}  // namespace

void Summaries::build(sqlite3* db, Summary s) {
  search::registerFunctions(db);
  // Inside a write of the store's own (a group lost under it) the build joins that transaction.
  bool own = sqlite3_get_autocommit(db) != 0;
  execScript(db, own ? "BEGIN IMMEDIATE" : "SAVEPOINT sum_build");
  try {
    // The groups built in slices fill their tables in place, in the order of the customers.
    bool aside = groups()[size_t(s)].slice.empty();
    if (aside) fillTemp(db, groups()[size_t(s)]);
    install(db, s, aside);
    execScript(db, own ? "COMMIT" : "RELEASE sum_build");
  } catch (...) {
    if (own) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
      sqlite3_exec(db, "ROLLBACK TO sum_build; RELEASE sum_build", nullptr, nullptr, nullptr);
    }
    try {
      dropTemp(db, groups()[size_t(s)]);
    } catch (const DbError&) {
    }
    throw;
  }
}

namespace {
// Tables and triggers first, then the rows slice by slice, each slice a short write of its own;
// the marker last, so that an interrupted build is never taken for a finished one.
void buildInSlices(sqlite3* db, Summary s, const std::atomic<bool>* stopping) {
  const Group& g = groups()[size_t(s)];
  execScript(db, "BEGIN IMMEDIATE");
  try {
    execScript(db, kStateTable);
    Summaries::drop(db, s);
    execScript(db, g.create.c_str());
    execScript(db, g.indexes.c_str());
    execScript(db, g.after.c_str());
    execScript(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  constexpr int64_t kSlice = 20000;
  Stmt range(db, g.sliceRange);
  range.step();
  int64_t low = range.getInt(0), top = range.getInt(1);
  for (int64_t from = low; from <= top; from += kSlice) {
    if (stopping && *stopping) throw DbError("interrupted");
    execScript(db, "BEGIN IMMEDIATE");
    try {
      for (const auto& sql : g.slice) Stmt(db, sql).bindValues(from, from + kSlice).exec();
      execScript(db, "COMMIT");
    } catch (...) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
  // Rows above the first look's top were added with the triggers in place.
  Stmt(db, "INSERT OR REPLACE INTO sum_state(name, version, built_at) VALUES(?, ?, datetime('now','localtime'))")
      .bindValues(g.name, g.version)
      .exec();
}
}  // namespace

namespace {
// The write counters move while this is alive (from before the snapshot on).
class Counting {
 public:
  explicit Counting(sqlite3* db) : db_(db), on_(Summaries::intact(db, Summary::Changes)) {
    if (on_ && !run("UPDATE sum_changes SET n=n+1 WHERE tbl=''")) throw DbError(sqlite3_errmsg(db_));
  }
  // A failure leaves them counting, which costs the writes only the counting.
  ~Counting() {
    if (on_) run("UPDATE sum_changes SET n=MAX(n-1,0) WHERE tbl=''");
  }
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;

 private:
  bool run(const char* sql) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
      return true;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  sqlite3* db_;
  bool on_;
};
}  // namespace

void Summaries::buildAside(sqlite3* db, Summary s, const std::atomic<bool>* stopping) {
  search::registerFunctions(db);
  const Group& g = groups()[size_t(s)];
  if (g.sources.empty()) return build(db, s);
  if (!g.slice.empty()) return buildInSlices(db, s, stopping);
  // The fill reads a snapshot into temporary tables without the write lock, so that the
  // program's own writes go on meanwhile; they are copied over under the lock when nothing was
  // committed since the snapshot, else the fill runs again under the lock.
  Counting counting(db);
  for (int attempt = 0; attempt < 3; ++attempt) {
    execScript(db, "BEGIN");
    try {
      queryInt(db, "SELECT COUNT(*) FROM main.sqlite_master");
      int64_t seen = writesTo(db, g);
      fillTemp(db, g);
      execScript(db, "COMMIT");
      execScript(db, "BEGIN IMMEDIATE");
      if (writesTo(db, g) == seen) {
        install(db, s, true);
        execScript(db, "COMMIT");
        return;
      }
      execScript(db, "ROLLBACK");
      dropTemp(db, g);
    } catch (...) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      dropTemp(db, g);
      throw;
    }
  }
  build(db, s);
}

void Summaries::leaving(sqlite3* db, int64_t customer, bool on) {
  try {
    Stmt(db, on ? "INSERT OR IGNORE INTO sum_customer_going(customer_id) VALUES(?)"
                : "DELETE FROM sum_customer_going WHERE customer_id=?")
        .bindValues(customer)
        .exec();
  } catch (const DbError&) {
    // Without the group in place the triggers count every row as it goes.
  }
}

namespace {
bool small(sqlite3* db) { return queryInt(db, "SELECT COUNT(*) FROM follow") < kBackgroundFrom; }
}  // namespace

void Summaries::plainIndexes(sqlite3* db) { schema::createSpeedIndexes(db); }

void Summaries::prepare(sqlite3* db) {
  schema::dropRetiredIndexes(db);
  unsigned mask = 0;
  for (unsigned i = 0; i < unsigned(Summary::Count); ++i) {
    if (intact(db, Summary(i))) mask |= 1u << i;
  }
  readyMask_ = mask;
  unsigned all = (1u << unsigned(Summary::Count)) - 1;
  bool indexesMissing = schema::speedIndexesMissing(db);
  if (mask != all || indexesMissing) {
    if (small(db)) {
      plainIndexes(db);
      for (unsigned i = 0; i < unsigned(Summary::Count); ++i) {
        if (!(mask & (1u << i))) build(db, Summary(i));
      }
      readyMask_ = all;
    } else {
      // Writes must keep working while a group is missing: nothing of a broken group may stay.
      for (unsigned i = 0; i < unsigned(Summary::Count); ++i) {
        if (!(mask & (1u << i))) drop(db, Summary(i));
      }
      startBuilder();
    }
  }
  cookie_ = queryInt(db, "PRAGMA schema_version");
}

void Summaries::verify(sqlite3* db) {
  unsigned lost = 0;
  for (unsigned i = 0; i < unsigned(Summary::Count); ++i) {
    if ((readyMask_ & (1u << i)) && !intact(db, Summary(i))) {
      readyMask_ &= ~(1u << i);
      drop(db, Summary(i));
      lost |= 1u << i;
    }
  }
  if (lost && small(db)) {
    for (unsigned i = 0; i < unsigned(Summary::Count); ++i) {
      if (lost & (1u << i)) {
        build(db, Summary(i));
        readyMask_ |= 1u << i;
      }
    }
    lost = 0;
  }
  cookie_ = queryInt(db, "PRAGMA schema_version");
  if (lost) startBuilder();
}

bool Summaries::markerLost(sqlite3* db) {
  unsigned marked = 0;
  Stmt st(db, "SELECT name, version FROM sum_state");
  while (st.step()) {
    for (unsigned i = 0; i < unsigned(Summary::Count); ++i) {
      const Group& g = groups()[i];
      if (st.getText(0) == g.name && st.getInt(1) == g.version) marked |= 1u << i;
    }
  }
  return (readyMask_ & ~marked) != 0;
}

void Summaries::look(sqlite3* db) {
  try {
    // Another connection's commit is the only thing besides our own writes that can move a marker.
    // A schema change of our own connection (the build's tools) shows in the cookie alone.
    int64_t version = queryInt(db, "PRAGMA data_version");
    if (version == dataVersion_ && queryInt(db, "PRAGMA schema_version") == cookie_) return;
    dataVersion_ = version;
    markers(db);
  } catch (const DbError&) {
    // The next call looks again; until then the plain statements answer.
  }
}

void Summaries::check(sqlite3* db) {
  try {
    dataVersion_ = queryInt(db, "PRAGMA data_version");
    markers(db);
  } catch (const DbError&) {
  }
}

void Summaries::markers(sqlite3* db) {
  if (queryInt(db, "PRAGMA schema_version") != cookie_ || (readyMask_ && markerLost(db))) verify(db);
}

bool Summaries::ready(sqlite3*, Summary s) { return enabled_ && (readyMask_ & bit(s)); }

namespace {
// Whether the rows noted in stale have been seen to: refreshes them first in one short write,
// unless db is inside a read transaction or another connection holds the write lock.
bool refreshed(sqlite3* db, const char* stale, const std::string& refresh) {
  try {
    if (queryInt(db, fmt::format("SELECT EXISTS(SELECT 1 FROM {})", stale)) == 0) return true;
  } catch (const DbError&) {
    return false;
  }
  if (sqlite3_get_autocommit(db) == 0) return false;
  // Rather the plain condition now than a wait for another program's write.
  sqlite3_busy_timeout(db, 0);
  bool done = false;
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    done = sqlite3_exec(db, (refresh + "COMMIT").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!done) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return done;
}
}  // namespace

bool Summaries::pinyinCurrent(sqlite3* db) {
  return refreshed(db, "sum_pinyin_stale",
                   "DELETE FROM sum_pinyin WHERE customer_id IN (SELECT customer_id FROM sum_pinyin_stale);"
                   "INSERT OR IGNORE INTO sum_pinyin(key, customer_id) SELECT j.value, c.id FROM sum_pinyin_stale s "
                   "JOIN customer c ON c.id=s.customer_id, json_each(kestrova_pinyin_keys(c.name)) j;"
                   "DELETE FROM sum_pinyin_stale;");
}

bool Summaries::rowTextCurrent(sqlite3* db) { return refreshed(db, "sum_row_text_stale", textRefresh()); }

void Summaries::startBuilder() {
  std::lock_guard lk(threadMu_);
  if (building_ || stopping_) return;
  if (builder_.joinable()) builder_.join();
  building_ = true;
  builder_ = std::thread([this] { buildMissing(); });
}

void Summaries::buildMissing() {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path_.c_str(), &db, flags, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    // Rows that go in no order touch every page of the group's indexes: with the store's own
    // cache ceiling they stay in memory instead of being read and spilled again and again.
    sqlite3_exec(db, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
    builderDb_ = db;
    try {
      if (!stopping_) plainIndexes(db);
      for (unsigned i = 0; i < unsigned(Summary::Count) && !stopping_; ++i) {
        if (readyMask_ & (1u << i)) continue;
        // A start-up of another process may have built it meanwhile.
        if (!intact(db, Summary(i))) buildAside(db, Summary(i), &stopping_);
        readyMask_ |= 1u << i;
      }
    } catch (const DbError&) {
      // Left for the next start; the lists keep answering from their plain statements.
    }
    builderDb_ = nullptr;
  }
  sqlite3_close(db);
  building_ = false;
}

void Summaries::wait() {
  std::lock_guard lk(threadMu_);
  if (builder_.joinable()) builder_.join();
}

void Summaries::stop() {
  stopping_ = true;
  if (sqlite3* db = builderDb_.load()) sqlite3_interrupt(db);
  wait();
  stopping_ = false;
}

}  // namespace kestrova
