#pragma once
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <ostream>
#include <string_view>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/attachments.h"
#include "model/customers.h"
#include "model/dashboard.h"
#include "model/dicts.h"
#include "model/drives.h"
#include "model/follows.h"
#include "model/imports.h"
#include "model/logs.h"
#include "model/losses.h"
#include "model/orders.h"
#include "model/reminders.h"
#include "model/report.h"
#include "model/accounts.h"
#include "rules.h"
#include "store/checkpoint.h"
#include "store/sqlite.h"
#include "store/keywords_server.h"
#include "store/summaries.h"
#include "timeutil.h"

namespace kestrova {

// A failure as a value: its kind for code to decide on, its text for the user.
struct Error {
  ErrorKind kind = ErrorKind::Db;
  std::string text;
  int code = 0;  // the engine's own result code when the failure came from the engine

  Error() = default;
  Error(std::string t, ErrorKind k = ErrorKind::Db, int c = 0) : kind(k), text(std::move(t)), code(c) {}
  Error(const char* t) : text(t) {}
  explicit Error(const DbError& e) : kind(e.kind()), text(e.what()), code(e.code()) {}
  // The same failure with a phrase in front of its text.
  Error prefixed(const std::string& phrase) const { return Error(phrase + text, kind, code); }

  operator const std::string&() const { return text; }
  bool is(ErrorKind k) const { return kind == k; }
  friend bool operator==(const Error& e, std::string_view t) { return e.text == t; }
  friend std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.text; }
};

// A message phrase followed by the failure's text, as users see it ("保存失败：" + error); the
// kind stays.
inline Error operator+(const std::string& phrase, const Error& e) { return e.prefixed(phrase); }
inline Error operator+(const char* phrase, const Error& e) { return e.prefixed(phrase); }

inline ResultKind resultKind(ErrorKind k) {
  switch (k) {
    case ErrorKind::Refused:
    case ErrorKind::Unique:
    case ErrorKind::NoRow:
      return ResultKind::Refused;
    case ErrorKind::Cancelled:
      return ResultKind::Cancelled;
    default:
      return ResultKind::Failed;
  }
}
inline Result Result::fail(const Error& e) { return fail(e.text, resultKind(e.kind)); }

using Status = std::expected<void, Error>;
template <typename T>
using Expected = std::expected<T, Error>;

// Error texts fixed by the store for callers to recognise.
inline constexpr const char* kNoRows = "记录不存在";
inline constexpr const char* kAttachmentMissing = "附件不存在";
inline constexpr const char* kAttachmentPathTaken = "文件名已被占用";
inline constexpr const char* kDictExists = "该选项已存在";
inline constexpr const char* kVinUsed = "该车架号已存在成交订单，请核对后重试";
// The most customers a keyword search of the customer choices answers.
inline constexpr int kCustomerSearchLimit = 50;

// Where a reading of the due customers stood: the day and scope it was for, and the position in
// the summaries' change journal (its epoch, 0 when there is none, and the first position not yet
// read).
struct DueMark {
  std::string day;
  int64_t scope = 0;
  int64_t epoch = 0;
  int64_t next = 0;
};
// The due customers in full, or what moved since a mark of the same day, scope and epoch.
struct DueRead {
  DueMark at;
  bool complete = true;
  std::vector<int64_t> due;                       // complete: every due customer, oldest due first
  std::vector<std::pair<int64_t, bool>> changed;  // else: each customer touched since, and whether due now
};

class Store;

// One table copied between a database file and a server database: its rows and their SHA-256
// (alike on both sides). The attachments' bytes count as the table "attachment_file", one row
// per file; missing counts the rows whose file was not in the folder (none copied for them).
struct TableCopy {
  std::string table;
  int64_t rows = 0;
  std::string sha256;
  int64_t missing = 0;
};

// One operation-log row as written.
struct LogRow {
  int64_t userId = 0;
  std::string userName, role, action, target, result = logResult::kSuccess;
};

// One transaction on the store's connection; rolls back unless committed.
class Tx {
 public:
  explicit Tx(Store& st);
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  Connection* db() const { return db_; }
  void commit();

 private:
  std::unique_lock<std::mutex> lock_;
  Connection* db_;
  Summaries* sums_;
  bool done_ = false;
};

class Store {
 public:
  // Creates the folder, opens, checks, migrates and seeds. Errors are the user-facing texts.
  static Expected<std::unique_ptr<Store>> Open(const std::string& path, Clock clock = systemClock());
  // The same on a PostgreSQL server database (a libpq connection string or URI): an empty
  // database gets the tables; one in another collation than C is refused (text must compare
  // byte by byte, as on SQLite).
  static Expected<std::unique_ptr<Store>> OpenServer(const std::string& conninfo, Clock clock = systemClock());
  static constexpr const char* kServerCollation =
      "服务器数据库须使用 C 排序规则（创建时指定 LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0）";
  ~Store();
  Status Close();

  std::string Now() const;
  std::string NowMinute() const;
  std::string Today() const;
  TimePoint clockNow() const { return clock_(); }
  // Today by the clock every PC on the database goes by (sharedNow), in this PC's time zone.
  Expected<std::string> SharedToday();

  // Runs inside the caller's transaction so that the read and the insert cannot interleave.
  Expected<std::string> NextCode(Tx& tx, const std::string& prefix, const std::string& table,
                                 const std::string& column);

  // Runs f(db) under the connection lock; a DbError becomes the error text. A failure on a
  // summary another tool removed runs f again once the summaries are built again, when nothing f
  // did took effect.
  template <typename F>
  auto run(F&& f) -> Expected<decltype(f(static_cast<Connection*>(nullptr)))> {
    int64_t before = 0;
    auto first = runOnce(f, &before);
    if (first || !first.error().is(ErrorKind::Undefined) || !mendServerSummaries(before)) return first;
    return runOnce(f, nullptr);
  }

  template <typename F>
  auto runOnce(F& f, int64_t* changesBefore) -> Expected<decltype(f(static_cast<Connection*>(nullptr)))> {
    std::lock_guard lk(mu_);
    if (changesBefore && conn_) *changesBefore = conn_->totalChanges();
    // A call that wrote has the markers looked at afterwards, failed or not.
    struct AfterWrite {
      Summaries* sums;
      sqlite3* db;
      int64_t changes = sums ? sqlite3_total_changes64(db) : 0;
      ~AfterWrite() {
        if (sums && sqlite3_total_changes64(db) != changes) sums->check(db);
      }
    };
    try {
      if (!conn_) throw DbError("数据库未打开");
      if (sums_) sums_->look(DB);
      AfterWrite after{sums_.get(), DB};
      Connection* c = conn_.get();
      if constexpr (std::is_void_v<decltype(f(c))>) {
        f(c);
        return {};
      } else {
        return f(c);
      }
    } catch (const DbError& e) {
      return std::unexpected(frozenError(e));
    }
  }

  // Runs f(tx) in one transaction; commits when f returns without throwing. A transaction the
  // engine gave up for one that crossed it runs again, so f must change nothing but the database.
  template <typename F>
  auto transact(F&& f) -> Expected<decltype(f(std::declval<Tx&>()))> {
    bool mended = false;
    for (int attempt = 1;; ++attempt) {
      try {
        Tx tx(*this);
        if constexpr (std::is_void_v<decltype(f(tx))>) {
          f(tx);
          tx.commit();
          return {};
        } else {
          auto v = f(tx);
          tx.commit();
          return v;
        }
      } catch (const DbError& e) {
        // Rolled back whole: it runs again once a summary another tool removed is built again.
        if (e.kind() == ErrorKind::Undefined && !mended) {
          mended = true;
          if (mendServerSummaries(-1)) continue;
        }
        if (e.kind() != ErrorKind::Conflict) return std::unexpected(Error(e));
        if (attempt >= kConflictTries) return std::unexpected(Error(e.what(), ErrorKind::Busy, e.code()));
      }
      conflictPause(attempt);
    }
  }
  static constexpr int kConflictTries = 30;

  // --- accounts ---
  Expected<int64_t> CountUsers();
  static constexpr const char* kUsernameTaken = "该登录账号已存在";
  static constexpr const char* kAdminExists = "管理员账号已存在，请直接登录";
  // Letter case of the name is ignored; no row answers kNoRows.
  Expected<std::pair<User, std::string>> GetUserByUsername(const std::string& username);
  Expected<User> GetUser(int64_t id);
  // New enabled account. A name equal to an existing one but for letter case answers kUsernameTaken;
  // onlyIfEmpty refuses with kAdminExists unless the table is empty, in the same transaction.
  Expected<int64_t> CreateUser(const std::string& username, const std::string& hash, const std::string& name,
                               const std::string& role, bool mustChange = false, bool onlyIfEmpty = false);
  Status SetUserStatus(int64_t id, const std::string& status);
  Status SetPassword(int64_t id, const std::string& hash, bool mustChange);
  // Replaces the hash only while it is still oldHash; false when it changed meanwhile.
  Expected<bool> SetPasswordIf(int64_t id, const std::string& oldHash, const std::string& hash, bool mustChange);
  Status TouchLogin(int64_t id);
  // Display name; an unknown id answers an empty name.
  Expected<std::string> DisplayName(int64_t id);
  Expected<std::vector<User>> ListUsers();
  Expected<std::vector<User>> ListSellers();
  // The sign-in failure series of a (folded) login name, held against the clock every PC on the
  // database shares (sharedNow), so that a PC whose clock runs ahead or behind keeps the same
  // series and lock as the others.
  // The whole minutes of its lock still to run, rounded up; 0 when not locked.
  Expected<long> LoginLockLeft(const std::string& key);
  // One more failure of the name, counted in one write transaction so that attempts on every
  // connection are counted exactly; series that are over are dropped on the way. Answers the
  // series as it stands after the failure.
  Expected<signIn::Series> NoteLoginFail(const std::string& key);
  // Ends the series after a right password, unless a lock set meanwhile (on another PC) still
  // runs: then answers its minutes and the series stays.
  Expected<long> ClearLoginFails(const std::string& key);

  // --- customers ---
  Expected<Customer> GetCustomer(int64_t id);
  // Code of another customer with exactly this phone, or "".
  Expected<std::string> PhoneUsed(const std::string& phone, int64_t excludeId);
  // Answers a Customer with only id and code filled.
  Expected<Customer> CreateCustomer(const CustomerInput& in);
  Status UpdateCustomer(const CustomerInput& in);
  Status UpdateCustomerStatus(int64_t id, const std::string& status);
  // Removes the customer and every dependant row in one transaction; files stay on disk.
  Status DeleteCustomer(int64_t id);
  Expected<std::vector<Customer>> CustomerOptions(int64_t scopeId);
  // The same choices as CustomerOptions whose name, phone or code holds the keyword (taken
  // literally, wildcards included), at most kCustomerSearchLimit of them; an empty keyword none.
  Expected<std::vector<Customer>> SearchCustomerOptions(const std::string& keyword, int64_t scopeId);
  // The same search over customers of every status, for the window's search box.
  Expected<std::vector<Customer>> SearchCustomers(const std::string& keyword, int64_t scopeId);
  Expected<CustomerPage> ListCustomers(const CustomerQuery& q, int64_t scopeId);

  // --- follows ---
  // Row, the customer's last follow time and a new lead's move to following, in one transaction.
  Expected<int64_t> AddFollow(const User& user, int64_t customerId, const std::string& followAt,
                              const std::string& way, const std::string& content, const std::string& feedback,
                              const std::string& nextAt, bool quoted);
  Expected<FollowPage> ListFollows(const FollowQuery& q, int64_t scopeId);
  Expected<std::vector<Follow>> FollowsByCustomer(int64_t customerId);
  // Whole days from the next date to today (positive when overdue); 0 when either is unreadable.
  static int64_t dayDiff(const std::string& nextAt, const std::string& today);

  // --- attachments ---
  // Where an attachment's bytes live: in the attachments folder of the PC (the SQLite file), or in
  // the database itself (the server store, so that every PC reaches every file).
  bool attachmentsInDatabase() const { return engine() != Engine::Sqlite; }
  // With bytes (the server store only), they are stored with the row in one transaction; a path
  // another row has is refused (kind Unique) with kAttachmentPathTaken.
  Expected<int64_t> AddAttachment(int64_t customerId, const std::string& fileName, const std::string& relPath,
                                  int64_t size, const std::string* bytes = nullptr);
  // The stored bytes of an attachment (server store); kAttachmentMissing when it has none.
  Expected<std::string> AttachmentBytes(int64_t id);
  Expected<std::vector<Attachment>> ListAttachments(int64_t customerId);
  // Error kAttachmentMissing when no row has this id.
  Expected<AttachmentRef> AttachmentPath(int64_t id);
  // Answers what the removed row held.
  Expected<AttachmentRef> DeleteAttachment(int64_t id);

  // --- drives ---
  // What a save answers: the record's id and, for a creation, its new code.
  struct DocSaved {
    int64_t id = 0;
    std::string code;
  };
  Expected<DocSaved> SaveDrive(const DriveInput& in);
  Expected<DrivePage> ListDrives(const DriveQuery& q, int64_t scopeId);
  Expected<Drive> GetDrive(int64_t id);
  Expected<std::vector<Drive>> DrivesByCustomer(int64_t customerId);

  // --- orders ---
  Expected<DocSaved> SaveOrder(const OrderInput& in);
  // The void, the customer's fall back to following when no active order remains, and the log
  // row, in one transaction. An order already voided is refused.
  Status VoidOrder(int64_t id, const std::string& reason, const LogRow& log);
  Expected<OrderPage> ListOrders(const OrderQuery& q, int64_t scopeId);
  Expected<Order> GetOrder(int64_t id);
  // Whether the customer has an active order other than excludeId (0 excludes none).
  Expected<bool> HasActiveOrder(int64_t customerId, int64_t excludeId);
  Expected<std::vector<Order>> OrdersByCustomer(int64_t customerId);
  // This month's active orders and their price sum (cents) for the dashboard. A sum beyond 64
  // bits is an error, never a silent 0.
  Expected<std::pair<int64_t, int64_t>> MonthOrderStats(int64_t scopeId);

  // --- losses ---
  static constexpr const char* kLossRestored = "该战败记录已恢复";
  Expected<int64_t> AddLoss(int64_t customerId, const std::string& reason, const std::string& remark,
                            const std::string& userName);
  // Answers the loss's customer id; a loss already restored is refused with kLossRestored.
  Expected<int64_t> RestoreLoss(int64_t lossId);
  Expected<LossPage> ListLosses(const LossQuery& q, int64_t scopeId);
  Expected<std::vector<Loss>> LossesByCustomer(int64_t customerId);

  // --- dicts ---
  Expected<std::vector<DictItem>> ListDicts();
  Status AddDict(const std::string& type, const std::string& value);
  Status SetDictEnabled(int64_t id, bool enabled);
  Status DeleteDict(int64_t id);
  // Type key and text of one option; kNoRows when it does not exist.
  Expected<std::pair<std::string, std::string>> DictValue(int64_t id);

  // --- logs ---
  void AddLog(int64_t userId, const std::string& userName, const std::string& role,
              const std::string& action, const std::string& target, const std::string& result);
  // Inside the caller's transaction: the row stands or falls with the write it records.
  void AddLog(Tx& tx, const LogRow& row);
  Expected<int64_t> CleanupLogs(int months);
  Expected<LogPage> ListLogs(const LogQuery& q);
  Expected<std::vector<std::string>> LogActions();

  // --- dashboard ---
  // Scope 0 or less: all customers; above 0: customers owned by that account. Never fail:
  // a database error gives 0 or the rows read so far.
  int64_t CountTodayLeads(int64_t scope);
  int64_t CountPendingFollow(int64_t scope);
  // The due customers, oldest due date first; limit below 1: all of them.
  std::vector<PendingFollow> PendingFollows(int64_t scope, int limit = 50);
  // Those of the customers given that are due, in the same order.
  Expected<std::vector<PendingFollow>> PendingFollowsOf(int64_t scope, const std::vector<int64_t>& ids);
  // Every due customer's id, in the same order; unlike the figures above it reports a failure.
  Expected<std::vector<int64_t>> DueCustomerIds(int64_t scope);
  // The due customers as they stand now: in full, or only those touched since the mark when the
  // journal still covers it (same day, scope and epoch).
  Expected<DueRead> ReadDue(int64_t scope, const std::optional<DueMark>& since);
  // Of ids, those due now and not marked reminded for the account on markDay (the marks' day,
  // SharedToday), oldest due first.
  Expected<std::vector<int64_t>> DueUnreminded(int64_t userId, int64_t scope, const std::string& markDay,
                                               const std::vector<int64_t>& ids);
  std::vector<Activity> RecentActivities(int64_t scope, int limit);

  // --- reminders ---
  // The account's choices; the defaults while it has made none.
  Expected<ReminderSettings> GetReminderSettings(int64_t userId);
  Status SaveReminderSettings(int64_t userId, const ReminderSettings& s);
  struct ReminderMarks {
    std::string snoozeUntil;     // empty when not snoozed
    std::vector<int64_t> reminded;  // customers the account was reminded of on the day asked, in id order
  };
  Expected<ReminderMarks> GetReminderMarks(int64_t userId, const std::string& day);
  // The snooze's end alone, empty when not snoozed.
  Expected<std::string> GetSnooze(int64_t userId);
  // Marks the customers reminded of on that day (forgetting other days) and, with endSnooze,
  // clears the snooze, in one transaction. The day is SharedToday, so that PCs whose clocks
  // show different dates keep one set of marks rather than deleting each other's.
  Status AddReminded(int64_t userId, const std::string& day, const std::vector<int64_t>& ids, bool endSnooze);
  Status SetSnooze(int64_t userId, const std::string& until);

  // --- report ---
  // seller > 0: only that account; viewer > 0: only the viewing consultant. Bounds are used as given.
  Expected<ReportData> Report(const std::string& from, const std::string& to, int64_t seller, int64_t viewer);

  // --- imports ---
  // Phone -> code of a customer that has it, for the phones that are taken.
  Expected<std::map<std::string, std::string>> PhonesUsed(const std::vector<std::string>& phones);
  // The customers, their follow-ups, new dictionary options, the import's record and the log
  // row, in one transaction; refused whole when an owner or a phone changed since the check.
  Expected<ImportDone> CommitImport(const ImportPlan& plan, const std::function<LogRow(const ImportDone&)>& log);
  // userScope 0: every import; above 0: that user's.
  Expected<std::vector<ImportBatch>> ListImports(int64_t userScope);
  Expected<ImportBatch> GetImport(int64_t id);
  // Takes away the import's customers that nothing else touched since, with their imported
  // follow-ups, and records the undo and its log row; a second undo is refused.
  Expected<ImportUndo> UndoImport(int64_t id, const std::string& byName,
                                  const std::function<LogRow(const ImportBatch&, const ImportUndo&)>& log);

  // --- backup area ---
  static constexpr int kSchemaLevel = 5;
  struct Snapshot {
    int schemaLevel = 0;
    int64_t customers = 0, follows = 0, orders = 0, attachments = 0;
    std::vector<std::string> relPaths;  // every attachment row's file, oldest first
  };
  // Copies the database into a new file at path with SQLite's online backup API, holding the
  // connection only for each step; the copy is one consistent state and needs no side files.
  // On the server store the attachments' bytes of that same state are written as files under
  // attachmentsOut, each at its recorded relative path (the PC's own folder otherwise).
  Expected<Snapshot> SnapshotTo(const std::string& path, const std::function<bool()>& cancelled = {},
                                const std::function<void(int percent)>& progress = {},
                                const std::string& attachmentsOut = {});
  // Replaces the server database's data with that of a checked database file at this program's
  // schema level (prepareRestoredFile) and the attachment files under attachmentsDir, in one
  // server transaction that holds every other writer off (reads go on); beforeExchange runs
  // once they are held and before the old data goes (the backup of it), its failure ends the
  // restore. Each table's rows and the files are compared on both sides before the commit, so a
  // failure leaves the data as it was.
  Expected<std::vector<TableCopy>> RestoreServerFrom(const std::string& path, const std::string& attachmentsDir,
                                                     const std::function<Status()>& beforeExchange = {});
  // From now until Thaw or Reopen every write is refused with text (kind Refused) while reads go
  // on; waits for the write under way.
  Status Freeze(const std::string& text);
  void Thaw();
  // Closes the connection, lets swap() exchange the files and opens path again (migrating it).
  // When swap(), the open or commit() (called once the new file is open) fails, undo() puts the
  // old files back and they are opened again.
  Status Reopen(const std::string& path, const std::function<Status()>& swap, const std::function<void()>& undo,
                const std::function<Status()>& commit = {});

  Engine engine() const { return conn_ ? conn_->engine() : Engine::Sqlite; }

  // Whether the summaries of group s answer; db is the connection run() handed out.
  bool fast(Connection* db, Summary s) {
    if (sums_) return sums_->ready(sqliteHandle(db), s);
    return serverSumsOn_ && ((serverSums_ >> unsigned(s)) & 1u);
  }
  // Whether a group only a server keeps answers (never on the file).
  bool fast(Connection*, ServerSummary s) { return !sums_ && serverSumsOn_ && ((serverSums_ >> unsigned(s)) & 1u); }
  // Whether the pinyin keys answer a read on db now (Summaries::pinyinCurrent).
  // A server's own keyword index is never behind (serverKeywords).
  bool pinyinCurrent(Connection* db) {
    return fast(db, Summary::Pinyin) && (sums_ ? sums_->pinyinCurrent(sqliteHandle(db)) : serverKeywords::pinyinCurrent(db));
  }
  // Whether the lists' own texts' index answers a read on db now (Summaries::rowTextCurrent).
  bool rowTextCurrent(Connection* db) {
    return fast(db, Summary::RowText) && (!sums_ || sums_->rowTextCurrent(sqliteHandle(db)));
  }
  // Waits for a background build of the summaries to finish (tests and benches).
  void WaitSummaries() {
    if (sums_) sums_->wait();
  }
  // Off: the lists answer from their plain statements only (comparisons in tests and benches).
  void UseSummaries(bool on) {
    if (sums_) sums_->setEnabled(on);
    serverSumsOn_ = on;
  }

 private:
  friend class Tx;
  Store(std::unique_ptr<Connection> conn, Clock clock)
      : conn_(std::move(conn)), DB(sqliteHandle(conn_.get())), clock_(std::move(clock)) {}
  // Closes the connection; the engine's failure text when it would not close.
  Status closeConnection();
  Status Migrate();
  Status Seed();
  Expected<std::vector<Customer>> searchCustomers(const std::string& keyword, int64_t scopeId, bool withLost);

  // The time where PCs must agree (sign-in locks, the reminders' day): the server's clock on a
  // server store (kestrova_clock_ms), this PC's on the file. Throws DbError.
  TimePoint sharedNow(Connection* db);

  // The one row sql finds for key (its only value), read by scan; no row answers missing.
  template <typename Key, typename Scan>
  auto getOne(const std::string& sql, const Key& key, Scan&& scan, const char* missing = kNoRows)
      -> Expected<std::decay_t<std::invoke_result_t<Scan&, const Stmt&>>> {
    using Row = std::decay_t<std::invoke_result_t<Scan&, const Stmt&>>;
    auto found = run([&](Connection* db) -> std::optional<Row> {
      Stmt st(db, sql);
      st.bindValues(key);
      if (!st.step()) return std::nullopt;
      return scan(st);
    });
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(Error(missing, ErrorKind::NoRow));
    return std::move(**found);
  }

  // The server database copied into the SQLite file dest; the counts of a finished copy.
  Status copyServerInto(sqlite3* dest, const std::function<bool()>& cancelled,
                        const std::function<void(int percent)>& progress, const std::string& attachmentsOut);
  static Expected<Snapshot> snapshotOf(sqlite3* copy);
  std::string conninfo_;  // the server's connection string; empty for the SQLite file

  // On a server whose summary tables, functions or triggers are not all in place (another tool
  // removed one, so the writes its triggers serve fail): builds them again from the rows under
  // the writer lock. False when they were in place, or when the connection changed rows since
  // changesBefore (-1: whatever it changed is rolled back), so that running the call again
  // would repeat a write.
  bool mendServerSummaries(int64_t changesBefore);

  // A short pause, growing and jittered, before a crossed transaction runs again.
  static void conflictPause(int attempt);

  // A write refused by the freeze answers the freeze's text; any other failure its own. Call
  // under mu_.
  Error frozenError(const DbError& e) const {
    if (!frozen_.empty() && e.kind() == ErrorKind::ReadOnly)
      return Error(frozen_, ErrorKind::Refused);
    return Error(e);
  }

  std::unique_ptr<Connection> conn_;
  // The SQLite engine's bare handle of conn_, for its own parts (summaries, checkpoints, the
  // backup API); null on any other engine.
  sqlite3* DB = nullptr;
  std::mutex mu_;
  std::string frozen_;  // the refusal while frozen, else empty; guarded by mu_
  std::unique_ptr<Summaries> sums_;
  // On a server: the groups its triggers keep (bit n: Summary(n)), set once at the open.
  unsigned serverSums_ = 0;
  std::atomic<bool> serverSumsOn_{true};
  std::unique_ptr<Checkpointer> checkpoints_;
  Clock clock_;
};

// Creates the folder and its missing parents with mode 0755 as narrowed by the umask; folders
// that already exist keep their mode. The error is the system's text.
Status makeFolders(const std::filesystem::path& dir);

// What PRAGMA integrity_check (or quick_check) says of a database file, read through a
// connection of its own, so the check of the open file does not hold up the service.
struct DatabaseCheck {
  std::string problem;  // empty when the check passed
  bool ours = false;    // holds this program's tables
  int schemaLevel = 0;
};
Expected<DatabaseCheck> checkDatabaseFile(const std::string& path, bool quick);

// Readies a database file taken from an archive for use, before anything opens it for writing:
// the summaries go (they are built again from the rows at the open), every table must have
// exactly the columns and keys the program gives it at the file's schema level, tables and
// indexes of other tools are removed (the program's own made again), and triggers or views of
// other tools are refused by name, never run. A refusal is of kind Refused and its text is the
// user's.
Status prepareRestoredFile(const std::string& path, int schemaLevel);

// Copies this PC's database file and its attachment files (the folder "attachments" beside the
// file) into an EMPTY server database, in one server transaction: the tables, every row with its
// id, the id sequences after them, the files' bytes; then every table's row count and checksum
// and every file's SHA-256 are compared on both sides before the commit, so the server is either
// the whole copy or left empty. Nothing on the PC changes. Answers the rows copied per table.
Expected<std::vector<TableCopy>> copyFileToServer(const std::string& path, const std::string& conninfo);
inline constexpr const char* kServerNotEmpty = "服务器数据库不是空的：迁移只写入一个新建的空数据库";

// The seventeen columns every customer query selects, in scanCustomer's order.
extern const char* const kCustomerSelect;
Customer scanCustomer(const Stmt& st);

}  // namespace kestrova
