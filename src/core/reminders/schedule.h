#pragma once
// When a reminder of due follow-ups is given: a value in, a plan out; no store, no clock.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/reminders.h"

namespace kestrova::reminders {

inline constexpr int kSnoozeMinutes = 60;
inline constexpr int kMaxRecheckSeconds = 30;
// Names a notification spells out before "等".
inline constexpr size_t kNamedInNotice = 3;
// Rows the in-window reminder lists.
inline constexpr size_t kListed = 50;

struct Check {
  std::string now;  // YYYY-MM-DD HH:MM:SS, local
  ReminderSettings settings;
  bool signIn = false;        // the first check of this session
  // The check follows a change of the user's own: who became due by it is not news to them.
  bool ownChange = false;
  std::vector<int64_t> due;   // due customers now, oldest due date first
  // Customers due at this session's earlier checks today; none when there was no earlier check
  // today (the first check of a new day).
  std::optional<std::set<int64_t>> seenToday;
  std::set<int64_t> remindedToday;  // customers this account was reminded of today
  std::string snoozeUntil;          // YYYY-MM-DD HH:MM:SS, or empty
};

struct Plan {
  std::vector<int64_t> remind;  // in due order; empty: no reminder now
  std::vector<int64_t> quiet;   // marked as told without a reminder (the user's own change)
  bool endSnooze = false;       // the snooze is over (or void): forget it
  int recheckSeconds = kMaxRecheckSeconds;
};

// The rules, in order:
// - while snoozed, nothing; when the snooze ends, every due customer again;
// - at sign-in, every due customer not yet reminded of today;
// - while the window runs: a customer who became due since the last check (a colleague's change)
//   at once, unless the user's own change did it; the day's others at the morning time, when
//   the account keeps one;
// - never a customer twice in one day, except after a snooze.
Plan plan(const Check& c);

// Whether plan reminds of every due customer, told today or not: a snooze that is over or cannot
// be read. Otherwise it looks only at the due customers not told today, and while the window runs
// (neither sign-in nor morning) only at those of them not due at the earlier check.
bool remindsEveryDue(const Check& c);

// "HH:MM" with hours 00-23 and minutes 00-59.
bool validMorningTime(const std::string& hhmm);

// The title and body of the desktop notification for these names (oldest due first).
std::string noticeTitle(int64_t count);
std::string noticeBody(const std::vector<std::string>& names, int64_t count);

}  // namespace kestrova::reminders
