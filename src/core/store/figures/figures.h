#pragma once
// One reader per figure of the lists, the dashboard and the report. Each alone decides whether
// the maintained summaries answer or the plain statements do; both give the same answer (the
// summaries test holds them to it). The area stores keep the writes and the rows' selections.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/customers.h"
#include "model/dashboard.h"
#include "model/drives.h"
#include "model/follows.h"
#include "model/logs.h"
#include "model/losses.h"
#include "model/orders.h"
#include "store/engine/engine.h"
#include "store/query.h"

namespace kestrova {
class Store;
struct DueMark;
struct DueRead;
}

namespace kestrova::figures {

// The order keys that answer under owner condition o: the owners' keys, or the whole shop's,
// which hold no follow-up's figure.
inline const char* orderKeys(const Where& o) { return o.args.empty() ? "sum_row_shop" : "sum_row_order"; }

// The ids of one page, newest first: a statement of one id column with all its values bound
// (paging included), for "x.id IN (…)".
struct Ids {
  std::string sql;
  std::vector<SqlValue> args;
};

// Ids as one bound value, for "IN (SELECT value FROM json_each(?))".
std::string jsonIds(std::span<const int64_t> ids);

// Reads the rows of ids in full: select holds everything before the WHERE, idColumn is "c.id".
template <typename Scan>
auto readIds(Connection* db, const std::string& select, const std::string& idColumn, const Ids& ids,
             const std::string& order, Scan&& scan)
    -> std::vector<std::decay_t<std::invoke_result_t<Scan&, const Stmt&>>> {
  std::vector<std::decay_t<std::invoke_result_t<Scan&, const Stmt&>>> out;
  Stmt rows(db, select + " WHERE " + idColumn + " IN (" + ids.sql + ") ORDER BY " + order);
  rows.bindAll(ids.args);
  while (rows.step()) out.push_back(scan(rows));
  return out;
}

// A list's count, its due figure and its page. plain: the list's own conditions over its plain
// statement's tables (c customer, f follow-up, d drive, o order, l loss).
struct Listed {
  int64_t total = 0, pending = 0;
  Ids ids;
};

// The keyword's pinyin condition (search::kPinyinPlain) answered from the maintained keys when
// they are current, else plain itself.
Where indexedKeyword(Store& st, Connection* db, const Where& plain);
// Whether the pinyin keys are current; refreshes the customers marked stale first.
bool pinyinCurrent(Store& st, Connection* db);
// The customers whose keys begin with the letters: the letters and their prefix bound bound.
std::string pinyinIds();
// A server's pinyin condition: the ids of the names the program matched, one bound array.
extern const char* const kServerPinyinIds;

// The lists whose keyword finds rows by their customer and, for drives and orders, by their own
// codes and VINs.
enum class Rows { Drives, Orders, Losses };
// The rows a server's keyword found, read once with what the list's figures need: each one's list
// time, and a drive's checked flag or a loss's reason. The count, the figures and the page then
// come from them alone. known: whether they were read so.
struct Found {
  struct Row {
    int64_t id = 0;
    std::optional<std::string> at;
    std::string tag;
    bool flag = false;
  };
  bool known = false;
  std::vector<Row> rows;
  // One page of them, newest first (the time, then the id; no time first, as a server sorts).
  Ids page(Connection* db, const Paging& p) const;
};
// The rows a keyword finds, as "x.id IN (…)", when indexes answer: of the rows of the customers it
// finds (within the owner conditions) and the rows whose own texts hold it, those that meet
// plain. Else plain itself. rest: the list's conditions other than the keyword, when the list
// matches the keyword on exactly the customer's texts keywordOn reads (the found customers' rows
// are then held to rest alone); else nullptr.
// found: filled with the rows where a server reads them once (drives and losses).
Where keywordRows(Store& st, Connection* db, Rows list, const std::string& keyword, const Where& plain,
                  const Where* rest, int64_t ownerId, int64_t scope, Found* found = nullptr);

// A set of ids bound as one value, for "x IN (…)": the statement and its value on db's engine.
std::string idValues(Connection* db);
SqlValue idsValue(Connection* db, std::span<const int64_t> ids);

// Whether a keyword holds LIKE's wildcards, which only the plain statements take as such.
bool wildcards(const std::string& kw);
// Adds " AND s.customer_id IN (…)" over sum_customer s (or another column of customer ids): the
// customers whose name, phone or code holds the keyword, or whose phone as written or pinyin it
// finds (text: the trigram index may answer). Answers whether every set came from an index.
// listed: the list's own conditions as indexedKeyword gave them, whose pinyin ids a server then
// reads once. owners: conditions on c.owner_id that s holds as well, which a pass over the
// customers with LIKE then keeps to those owners' customers.
bool keywordOn(Store& st, Connection* db, Where& s, const search::Keyword& k, bool text, const Where* listed = nullptr,
               const char* customerId = "s.customer_id", const Where* owners = nullptr);

// The first limit customers a search finds, newest change first. plain: all its conditions over
// c, the keyword taken literally and the pinyin condition among them; scope and withLost as
// there.
Ids searched(Store& st, Connection* db, const Where& plain, const search::Keyword& k, int64_t scope, bool withLost,
             int limit);

Listed customers(Store& st, Connection* db, const CustomerQuery& q, int64_t scope, const Where& plain, const Paging& p,
                 const std::string& today);
// rest: the list's conditions other than the keyword (plain holds them as well).
Listed follows(Store& st, Connection* db, const FollowQuery& q, int64_t scope, const Where& plain, const Where& rest,
               const Paging& p, const std::string& today);

struct DriveFigures {
  int64_t total = 0, monthCount = 0, checkedCount = 0;
  double convertRate = 0;
  Ids ids;
};
DriveFigures drives(Store& st, Connection* db, const DriveQuery& q, int64_t scope, const Where& plain, const Paging& p,
                    const std::string& month, const Found* found = nullptr);

struct OrderFigures {
  int64_t total = 0, amount = 0;
  Ids ids;
};
OrderFigures orders(Store& st, Connection* db, const OrderQuery& q, int64_t scope, const Where& plain, const Paging& p);

struct LossFigures {
  int64_t total = 0;
  Ids ids;
  std::vector<LossDistItem> dist;
};
LossFigures losses(Store& st, Connection* db, const LossQuery& q, int64_t scope, const Where& plain, const Paging& p,
                   const Found* found = nullptr);

int64_t logCount(Store& st, Connection* db, const LogQuery& q, const Where& plain);
std::vector<std::string> logActions(Store& st, Connection* db);

// The dashboard: open customers due by the greatest-id rule, their count and the oldest (limit
// below 1: all).
int64_t dueCustomers(Store& st, Connection* db, int64_t scope, const std::string& today);
// only: of these customers alone.
std::vector<PendingFollow> dueList(Store& st, Connection* db, int64_t scope, const std::string& today, int limit,
                                   const std::vector<int64_t>* only = nullptr);
// Every due customer's id in the same order.
std::vector<int64_t> dueIds(Store& st, Connection* db, int64_t scope, const std::string& today);
// The due customers in full, or from the change journal those touched since a mark it covers.
DueRead dueSince(Store& st, Connection* db, int64_t scope, const std::string& today, const DueMark* since);
// Of ids, those due today and not marked reminded for userId on markDay, oldest due first.
std::vector<int64_t> dueUnreminded(Store& st, Connection* db, int64_t userId, int64_t scope, const std::string& today,
                                   const std::string& markDay, const std::vector<int64_t>& ids);

// The report's figures per account (leads, drives, deals with amount, losses) and the totals,
// read in the caller's one read transaction.
struct ReportCounts {
  int64_t leads = 0, drives = 0, deals = 0, losses = 0, amount = 0;
};
struct ReportFigures {
  std::map<int64_t, ReportCounts> per;
  ReportCounts total;
};
ReportFigures report(Store& st, Connection* db, const std::string& from, const std::string& to, int64_t seller,
                     int64_t viewer);

}  // namespace kestrova::figures
