#pragma once
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform.h"
#include "model/attachments.h"
#include "model/backup.h"
#include "model/customers.h"
#include "model/dashboard.h"
#include "model/dicts.h"
#include "model/drives.h"
#include "model/export.h"
#include "model/follows.h"
#include "model/imports.h"
#include "model/logs.h"
#include "model/losses.h"
#include "model/orders.h"
#include "model/progress.h"
#include "model/reminders.h"
#include "model/storage.h"
#include "model/report.h"
#include "model/accounts.h"
#include "store/store.h"

namespace kestrova {

struct ImportDrafts;  // checked import files awaiting their commit (service/imports.cpp)

// Which store this run uses, for the settings card and the frame to show: the engine and, on the
// server store, the server's address (never its password).
struct StoreInfo {
  std::string mode;  // storeMode::kLocal or kServer
  std::string engine;
  std::string host;
  std::string port;
  std::string database;
  std::string user;
};
KESTROVA_JSON(StoreInfo, mode, engine, host, port, database, user)

struct AppInfo {
  std::string productName;
  std::string version;
  std::string product;
  std::string developer;
  std::string phone;
  std::string dbPath;
  std::string dataDir;
  bool hasUsers = false;
  std::string startupError;
  StoreInfo store;
};
KESTROVA_JSON(AppInfo, productName, version, product, developer, phone, dbPath, dataDir, hasUsers, startupError, store)

// Error texts of the shared checks.
inline constexpr const char* kWaitingForDatabase = "数据库正被其他程序占用，正在等待其释放…";
inline constexpr const char* kNotSignedIn = "登录状态已失效，请重新登录";
inline constexpr const char* kAdminOnly = "无权限执行该操作，仅管理员可操作";
inline constexpr const char* kCustomerMissing = "客户不存在或已被删除";
inline constexpr const char* kNotOwner = "只能操作自己名下的客户";

// The service object: every bound method is a public method here.
class App {
 public:
  explicit App(Platform platform);
  ~App();

  // Opens the database; while another program holds it locked, waits (and says so through the
  // platform's start-up notice) until it is free or cancelStartup is called.
  void startup();
  void cancelStartup();
  // Whether GetAppInfo can answer before start-up has finished: the database is open (start-up's
  // own log rows may still wait for another program's lock), or start-up waits for a database
  // another program holds, and says so.
  bool infoReady() const { return startupDone || storeOpen || startupWaiting; }
  bool waitingForDatabase() const { return startupWaiting && !storeOpen && !startupDone; }
  void shutdown();

  // --- system ---
  AppInfo GetAppInfo();
  Result OpenDataDir();
  std::optional<User> CurrentUser();

  // --- accounts: sign-in and passwords ---
  Result CreateFirstAdmin(const std::string& username, const std::string& name, const std::string& password);
  LoginResult Login(const std::string& username, const std::string& password);
  Result Logout();
  Result ChangePassword(const std::string& oldPassword, const std::string& newPassword);

  // --- accounts: administration ---
  Expected<std::vector<User>> ListUsers();
  Expected<std::vector<User>> ListSellers();
  Result CreateUser(const std::string& username, const std::string& name, const std::string& password,
                    const std::string& role);
  Result SetUserEnabled(int64_t id, bool enabled);
  Result ResetPassword(int64_t id, const std::string& password);

  // --- customers ---
  Expected<CustomerPage> ListCustomers(const CustomerQuery& q);
  Expected<std::vector<Customer>> CustomerOptions();
  Expected<std::vector<Customer>> SearchCustomerOptions(const std::string& keyword);
  // Customers of every status within the user's scope, for the window's search box.
  Expected<std::vector<Customer>> SearchCustomers(const std::string& keyword);
  Expected<CustomerDetail> GetCustomerDetail(int64_t id);
  Result SaveCustomer(const CustomerInput& input);
  Result DeleteCustomer(int64_t id);

  // --- follow-ups ---
  Expected<FollowPage> ListFollows(const FollowQuery& q);
  Result AddFollow(const FollowInput& input);

  // --- attachments ---
  Result UploadAttachment(int64_t customerId, const std::string& name, const std::string& data);
  Result OpenAttachment(int64_t id);
  Result DeleteAttachment(int64_t id);
  // The last path element with unsafe characters replaced; "" when the name is not usable.
  static std::string sanitizeFileName(const std::string& name);

  // --- test drives ---
  Expected<DrivePage> ListDrives(const DriveQuery& q);
  Result SaveDrive(const DriveInput& in);

  // --- sale orders ---
  Expected<OrderPage> ListOrders(const OrderQuery& q);
  Result SaveOrder(const OrderInput& in);
  Result VoidOrder(int64_t id, const std::string& reason);

  // --- losses ---
  Expected<LossPage> ListLosses(const LossQuery& q);
  Result AddLoss(const LossInput& in);
  Result RestoreLoss(int64_t id);

  // --- dashboard and report ---
  Expected<kestrova::Dashboard> Dashboard();
  Expected<ReportData> Report(std::string from, std::string to, int64_t sellerId);

  // --- dictionaries ---
  Expected<std::vector<DictItem>> ListDicts();
  Result AddDict(const std::string& type, const std::string& value);
  Result SetDictEnabled(int64_t id, bool enabled);
  Result DeleteDict(int64_t id);

  // --- log queries ---
  Expected<LogPage> ListLogs(const LogQuery& q);
  Expected<std::vector<std::string>> LogActions();

  // --- export ---
  Result Export(ExportRequest req);

  // --- imports ---
  // Reads the file the open dialog names (or the file of options.token again) and checks it.
  ImportPreview PreviewImport(const ImportOptions& options);
  ImportCommit CommitImport(const std::string& token);
  Expected<std::vector<ImportBatch>> ListImports();
  ImportUndo UndoImport(int64_t id);
  Result ImportTemplate();
  // The checked file with each row's result, through the save dialog.
  Result ImportCheckResult(const std::string& token);

  // --- backup ---
  Expected<BackupOverview> ListBackups();
  Result BackupNow();
  Result BackupTo();
  Result RestoreFromFile();
  // An automatic backup named as ListBackups lists it.
  Result RestoreBackup(const std::string& name);
  // What the running backup or restore is doing (an empty step when none runs).
  Expected<WorkProgress> BackupProgress();

  // --- storage: where this PC keeps its data (from the next start) ---
  Expected<StoreSetting> GetStoreSetting();
  Result TestServerConnection(ServerInput in);
  // Local: the choice goes back to this PC's file, which was never touched. Server: saved only
  // once a connection succeeds; the password goes to libpq's password file of our own (0600).
  Result SaveStoreSetting(ServerInput in);
  // This PC's file into the saved server's empty database, checked (copyFileToServer).
  Result MigrateToServer();

  // --- reminders of due follow-ups ---
  // One check: the due count for the menu badge and, when one is due now, the reminder (given
  // on the desktop too, through the platform). The page checks again after recheckSeconds, and
  // at once after a change of its own (afterOwnChange), which reminds of nobody it made due.
  Expected<kestrova::DueReminder> DueReminder(bool afterOwnChange = false);
  Result SnoozeReminder();
  Expected<ReminderSettings> GetReminderSettings();
  Result SaveReminderSettings(const ReminderSettings& settings);

  // For tests and hosts.
  Store* store() const { return st.get(); }
  const std::string& dataDirectory() const { return dataDir; }
  const Platform& platform() const { return platform_; }

  // --- shared checks (used by every area) ---
  Status ready();
  Expected<User> current();
  Expected<User> requireAdmin();
  Expected<Customer> canAccessCustomer(const User& user, int64_t customerId);
  void log(const std::optional<User>& user, const std::string& action, const std::string& target,
           const std::string& result = logResult::kSuccess);
  // The row log writes, for a store operation that writes it inside its own transaction.
  static LogRow logRow(const std::optional<User>& user, const std::string& action, const std::string& target,
                       const std::string& result = logResult::kSuccess);
  // Replaces the session: a sign-in sets it, a sign-out empties it.
  void setSession(std::optional<User> user);
  static int64_t scopeOf(const User& user) { return user.IsAdmin() ? 0 : user.id; }
  std::string resolveDataDir() const;
  // The server database a program on the data folder dir uses, as the window's start does:
  // KESTROVA_DATABASE when set, else the settings page's saved choice (with our password file);
  // "" for the PC's own file.
  static std::string serverIn(const std::string& dir, bool* fromEnvironment = nullptr);
  // Changes with every sign-in and sign-out.
  uint64_t sessionNumber();

 private:
  Platform platform_;  // the shell's context: dialog, openers, clock
  std::unique_ptr<Store> st;
  std::string dataDir;
  std::string dbPath;
  std::string dbShown;  // on the server store, which server database (never its password)
  StoreInfo storeShown;
  std::string startupErr;
  std::atomic<bool> startupCancelled{false};
  // What GetAppInfo answers while start-up runs (a host may ask meanwhile): the paths once known
  // and, while another program holds the database, the waiting notice.
  std::atomic<bool> startupDone{false};
  std::atomic<bool> startupWaiting{false};
  std::atomic<bool> storeOpen{false};
  std::mutex startingMu;
  AppInfo starting;
  std::mutex mu;
  std::shared_ptr<User> session;
  uint64_t sessionGen = 0;  // counts sign-ins and sign-outs, under mu
  // Sign-in attempts of one name run one at a time; names share a lock by hash.
  std::array<std::mutex, 64> attemptLocks;
  bool serverFromEnvironment = false;  // KESTROVA_DATABASE chose this run's store
  std::mutex migrateMu;  // one migration at a time
  std::mutex backupMu;  // one backup or restore at a time
  std::mutex progressMu;  // guards progress
  WorkProgress progress;
  // Sets the step the running backup or restore shows; an empty step ends it.
  void setProgress(std::string step, int percent = -1);
  // Ends the steps shown when the work that set them ends, however it ends.
  struct ProgressScope {
    App& app;
    ~ProgressScope() { app.setProgress(""); }
  };
  std::mutex healthMu;  // guards health
  BackupHealth health;
  std::atomic<bool> stopping{false};
  std::thread startupWork;
  // Reminders area: what this session's last check saw, so a customer who became due since
  // is told at once. Guarded by reminderMu, which one check holds throughout.
  struct ReminderSeen {
    uint64_t session = 0;
    std::string day, markDay;  // this PC's day and the reminder marks' (Store::SharedToday)
    std::vector<int64_t> ids;  // due at the last check, in id order
    // The account the last check was for, where its reading stood, and those of ids it had not
    // been told of: the next check reads only what moved since and looks again only at these.
    int64_t userId = 0;
    std::optional<DueMark> mark;
    std::vector<int64_t> untold;
  };
  std::mutex reminderMu;
  ReminderSeen reminderSeen;
  std::once_flag draftsOnce;
  std::shared_ptr<ImportDrafts> drafts_;
  ImportDrafts& drafts();

  // --- private helpers of the areas ---
  // Backup area: start-up's background check and automatic backup, and what the methods share.
  void startBackgroundChecks();
  void stopBackgroundChecks();
  void runStartupChecks();
  void takeAutomaticBackupIfDue();
  struct Written;
  Expected<Written> writeBackup(const std::string& dest);
  // Into the automatic folder, then the oldest beyond seven go (never `keep`).
  Expected<Written> writeAutomaticBackup(const std::string& keep = "");
  Result restoreFrom(const User& user, const std::string& archive);
  Result restoreIntoServer(const User& user, const std::string& archive);
  std::string newestPassingBackup(std::string& at);
  // Puts the data folder back in one whole state after a restore cut short; answers the log
  // row's result for what was done ("" when nothing was), or why it could not be done.
  Expected<std::string> recoverUnfinishedRestore();
  // Removes the temporary files of uploads a kill cut short.
  void clearUploadLeftovers();
  // Attachments kept in the database are opened from a private copy: a folder of this process's
  // own (0700) under the data folder, a file (0600) named by the attachment's id.
  std::mutex openedMu;
  std::string openedDir;  // this process's folder once made, under openedMu
  Expected<std::string> privateCopy(int64_t id, const std::string& fileName, const std::string& bytes);
  // Removes the copies of processes that have ended (at start-up) or, with own, this one's too.
  void clearOpenedCopies(bool own);
  // Runs a store read in the signed-in user's scope (0 for an administrator).
  template <typename Read>
  auto inScope(Read&& read) -> decltype(read(int64_t{})) {
    auto user = current();
    if (!user) return std::unexpected(user.error());
    return read(scopeOf(*user));
  }
  // Storage area: the saved choice's file, our password file, and the connection string of a
  // saved server choice ("" for this PC's file).
  std::string settingPath() const;
  std::string passwordPath() const;
  std::string chosenServer() const;
  // Trims and checks a server's fields; the connection string to try (with the password given).
  Expected<std::string> checkServerInput(ServerInput& in);
  // Whether the account exists and is enabled, as owners and sellers must be.
  bool enabledAccount(int64_t id);
  // Counts one failed sign-in of the (folded) login name and answers the count of the series.
  Expected<int> noteFail(const std::string& key);
};

}  // namespace kestrova
