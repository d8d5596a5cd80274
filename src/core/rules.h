#pragma once
// The system's vocabulary (customer and order statuses, account roles and states) and which
// operation moves a customer where. Every rule on one of these words reads it from here: the
// service's checks, the store's statements and its checks inside its writes.
#include <chrono>
#include <string>
#include <string_view>

namespace kestrova {

namespace status {
inline constexpr const char* kNewLead = "新线索";
inline constexpr const char* kFollowing = "跟进中";
inline constexpr const char* kInvited = "邀约到店";
inline constexpr const char* kDriven = "试驾";
inline constexpr const char* kDealt = "已成交";
inline constexpr const char* kLost = "战败";

// Never due for a follow-up; changed only by orders, losses and restores.
inline bool isClosed(std::string_view s) { return s == kDealt || s == kLost; }
}  // namespace status

namespace orderStatus {
inline constexpr const char* kNormal = "正常";
inline constexpr const char* kVoided = "作废";
}  // namespace orderStatus

namespace roles {
inline constexpr const char* kAdmin = "admin";
inline constexpr const char* kSales = "sales";
inline bool known(std::string_view r) { return r == kAdmin || r == kSales; }
}  // namespace roles

namespace accountStatus {
inline constexpr const char* kEnabled = "enabled";
inline constexpr const char* kDisabled = "disabled";
// How an account's state reads in a workbook.
inline const char* label(std::string_view s) { return s == kEnabled ? "正常" : "已停用"; }
}  // namespace accountStatus

// Where a PC keeps its data: its own SQLite file or a shared server database.
namespace storeMode {
inline constexpr const char* kLocal = "local";
inline constexpr const char* kServer = "server";
}  // namespace storeMode

// The operation log's results: "成功", or "成功：" and what was done; any other text is a failure.
namespace logResult {
inline constexpr const char* kSuccess = "成功";
inline constexpr const char* kDone = "成功：";    // followed by what was done
inline constexpr const char* kFailed = "失败：";  // followed by why
inline bool succeeded(std::string_view r) { return r.starts_with(kSuccess); }
inline std::string done(const std::string& what) { return kDone + what; }
inline std::string failed(const std::string& why) { return kFailed + why; }
}  // namespace logResult

// The kinds of the dashboard's recent activities.
namespace activity {
inline constexpr const char* kFollow = "跟进";
inline constexpr const char* kDrive = "试驾";
inline constexpr const char* kDeal = "成交";
}  // namespace activity

// The same words quoted for SQL text. They are fixed, so a statement built with them carries no
// outside text; they stay spelled in the statements (not bound) so that the partial indexes whose
// conditions name them still apply.
namespace quoted {
inline constexpr const char* kLost = "'战败'";
inline constexpr const char* kClosed = "('已成交','战败')";  // an IN list of the closed statuses
inline constexpr const char* kNormalOrder = "'正常'";
inline constexpr const char* kVoidedOrder = "'作废'";
inline constexpr const char* kEnabled = "'enabled'";

constexpr bool quotes(std::string_view q, std::string_view word) {
  return q.size() == word.size() + 2 && q.front() == '\'' && q.back() == '\'' && q.substr(1, word.size()) == word;
}
constexpr bool lists(std::string_view q, std::string_view a, std::string_view b) {
  return q.size() == a.size() + b.size() + 7 && q.substr(0, 2) == "('" && q.substr(2, a.size()) == a &&
         q.substr(2 + a.size(), 3) == "','" && q.substr(5 + a.size(), b.size()) == b && q.substr(q.size() - 2) == "')";
}
static_assert(quotes(kLost, status::kLost));
static_assert(lists(kClosed, status::kDealt, status::kLost));
static_assert(quotes(kNormalOrder, orderStatus::kNormal));
static_assert(quotes(kVoidedOrder, orderStatus::kVoided));
static_assert(quotes(kEnabled, accountStatus::kEnabled));
}  // namespace quoted

// Sign-in lockout: failures of one login name (letter case folded) counted in a series.
namespace signIn {
inline constexpr auto kSeriesWindow = std::chrono::seconds(900);
inline constexpr auto kLockLength = std::chrono::seconds(600);
inline constexpr int kFailuresToLock = 5;
inline constexpr int kFailuresShown = 3;

using Time = std::chrono::system_clock::time_point;
struct Series {
  int count = 0;
  Time first{};
  Time lockUntil{};
};
// The series after one more failure at now; `had` is false when the name had none.
inline Series afterFailure(bool had, Series s, Time now) {
  if (!had || now - s.first > kSeriesWindow) s = Series{0, now, Time{}};
  if (++s.count >= kFailuresToLock) s = Series{0, now, now + kLockLength};
  return s;
}
// Whole minutes of the lock left, rounded up (a fresh lock says 10, 30 s left says 1); 0 when
// not locked.
inline long lockMinutesLeft(const Series& s, Time now) {
  return now < s.lockUntil ? long(std::chrono::ceil<std::chrono::minutes>(s.lockUntil - now).count()) : 0;
}
}  // namespace signIn

namespace rules {

// A follow-up moves a new lead to "跟进中"; other statuses stay.
inline bool followAdvances(std::string_view s) { return s == status::kNewLead; }
// A new test drive moves the early statuses to "试驾"; later and closed ones stay.
inline bool driveAdvances(std::string_view s) {
  return s == status::kNewLead || s == status::kFollowing || s == status::kInvited;
}

// Saving a customer may keep a closed status but never set one: `stored` is null for a new
// customer (or one the caller may not act on). Null when the request may stand.
inline const char* closingRefusal(const std::string_view* stored, std::string_view requested) {
  bool keeps = stored && *stored == requested;
  if (requested == status::kDealt && !keeps) return "成交状态请通过「录入成交」登记成交信息后自动变更";
  if (requested == status::kLost && !keeps) return "战败状态请通过「登记战败」记录战败原因后自动变更";
  return nullptr;
}
// An edit may not move a customer out of a closed status by hand.
inline const char* reopeningRefusal(std::string_view stored, std::string_view requested) {
  if (stored == status::kDealt && requested != status::kDealt) return "已成交客户的状态由成交订单管理，不可手动修改";
  if (stored == status::kLost && requested != status::kLost) return "战败客户请先在战败列表恢复为跟进线索";
  return nullptr;
}
// A loss is registered only for a customer still in play.
inline const char* lossRefusal(std::string_view s) {
  if (s == status::kLost) return "该客户已登记战败，请勿重复操作";
  if (s == status::kDealt) return "已成交客户不能登记战败";
  return nullptr;
}
inline const char* followRefusal(std::string_view s) {
  return s == status::kLost ? "战败客户请先恢复为跟进线索后再跟进" : nullptr;
}

inline constexpr const char* kSecondOrder = "该客户已有成交订单，请勿重复录入";
inline constexpr const char* kVoidedOrder = "已作废的订单不可编辑";
inline constexpr const char* kAlreadyVoided = "该订单已作废";

}  // namespace rules

}  // namespace kestrova
