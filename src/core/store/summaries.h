#pragma once
// Summaries of the lists' counts, kept by triggers in the same transaction as every write that
// moves them, whoever writes. Each group is built (tables, triggers, fill, indexes, marker row)
// in one transaction; until a group is ready the lists answer from their plain statements.
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kestrova {

enum class Summary : unsigned {
  Changes = 0,    // sum_changes: a write counter per base table, moved only while a build beside
                  // the program runs (row '' counts those builds), so that it can tell its
                  // snapshot is still current
  Customers,  // sum_customer (per customer) and sum_owner (per owner and status)
  FollowDue,      // sum_follow_due: dated follow-ups of open customers per owner and date
  Days,           // sum_day / sum_month: the report's figures per account and day / month
  LogActions,     // sum_log_action: log rows per action
  LossReasons,    // sum_loss_reason: open losses per owner and reason
  CustomerText,   // sum_customer_text: trigram index of the customers' name, phone and code
  RowOrder,       // sum_row_order: the lists' order keys per owner; sum_row_shop: the whole shop's
  Pinyin,         // sum_pinyin: the customers' names' pinyin keys; sum_pinyin_stale: names to key again
  RowText,        // sum_follow_text, sum_drive_text, sum_order_text: the lists' own texts by character;
                  // sum_row_text_stale: rows to index again
  DueChanges,     // sum_due_change: per customer, the write that last touched its summary row (the
                  // reminder reads only those since its last look); sum_due_epoch: this build's mark
  Count
};

// Whether a table is one of the summaries of either engine, which are built from each side's rows
// and never copied.
bool isSummaryTable(std::string_view name);

// Groups only a server keeps (summaries_server_documents.h), numbered after the file's.
enum class ServerSummary : unsigned {
  Documents = unsigned(Summary::Count),  // sum_doc_order, sum_doc_day, sum_doc_day_all: the drives',
                                         // orders' and open losses' order keys and day counts
};

class Summaries {
 public:
  // The database file's path, for the builder's own connection.
  explicit Summaries(std::string path) : path_(std::move(path)) {}
  ~Summaries();
  Summaries(const Summaries&) = delete;
  Summaries& operator=(const Summaries&) = delete;

  // At open, on the store's connection (its lock held): keeps the groups whose marker and
  // objects are all in place, removes the rest, and builds them here when the data is small,
  // else on a thread of its own.
  void prepare(sqlite3* db);

  // Whether the fast statements of group s may run; db is the store's connection, its lock held.
  bool ready(sqlite3* db, Summary s);
  // Whether the pinyin keys are current for a read on db (group Pinyin ready). The customers the
  // triggers marked get their keys first, unless db is inside a read transaction or another
  // connection holds the write lock: then false, and the plain condition answers.
  bool pinyinCurrent(sqlite3* db);
  // The same for the lists' own texts (group RowText).
  bool rowTextCurrent(sqlite3* db);
  // Before every call: when another connection committed (data_version), looks at the markers and
  // the schema, so that a group dropped or unmarked behind our back is removed (writes keep
  // working) and built again in the background. A read otherwise pays nothing more.
  void look(sqlite3* db);
  // After a call of ours that wrote: the same look, whatever data_version says.
  void check(sqlite3* db);

  // Off: every list answers from its plain statements, as before a build (for comparisons).
  void setEnabled(bool on) { enabled_ = on; }

  // Waits until no build is running (tests, benches, shutdown).
  void wait();
  // Stops a running build (its transaction rolls back) and waits for it.
  void stop();

  // Builds group s on db in one transaction: drops its objects, creates and fills them and
  // writes its marker. Throws DbError.
  static void build(sqlite3* db, Summary s);
  // The same from a connection of its own, holding the write lock only briefly; a set *stopping
  // ends it early.
  static void buildAside(sqlite3* db, Summary s, const std::atomic<bool>* stopping = nullptr);
  // Whether the marker and every object of group s are in place.
  static bool intact(sqlite3* db, Summary s);
  // Removes every object and the marker row of group s.
  static void drop(sqlite3* db, Summary s);
  // Removes every group and the marker table.
  static void dropAll(sqlite3* db);
  // Around the deletion of a customer with all its rows, inside that write (on first, off after
  // the customer's row): the customer's own figures then go once, with its row, instead of once
  // per row. Nothing happens while the group is not in place.
  static void leaving(sqlite3* db, int64_t customer, bool on);
  // Indexes that only speed statements up; created when missing, no marker.
  static void plainIndexes(sqlite3* db);

 private:
  void verify(sqlite3* db);
  void markers(sqlite3* db);
  bool markerLost(sqlite3* db);
  void startBuilder();
  void buildMissing();

  std::string path_;
  std::atomic<unsigned> readyMask_{0};
  std::atomic<bool> enabled_{true};
  int64_t cookie_ = -1;
  // Another connection's commits when the markers were last looked at.
  int64_t dataVersion_ = -1;
  std::mutex threadMu_;
  std::thread builder_;
  std::atomic<bool> building_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<sqlite3*> builderDb_{nullptr};
};

}  // namespace kestrova
