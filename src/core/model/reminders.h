#pragma once
#include <vector>

#include "model/common.h"
#include "model/dashboard.h"

namespace kestrova {

// One account's choices for its reminders of due follow-ups.
struct ReminderSettings {
  bool notify = true;            // desktop notifications
  bool morningOn = true;         // the daily reminder at morningAt for a window left open
  std::string morningAt = "09:00";  // HH:MM, local time
};
KESTROVA_JSON(ReminderSettings, notify, morningOn, morningAt)

// The answer of one reminder check: the badge's count always, a reminder when one is due now.
struct DueReminder {
  int64_t count = 0;  // customers due for a follow-up visit, the dashboard's rule
  bool remind = false;
  std::string title;                 // "今日待回访 N 位客户"
  int64_t remindCount = 0;           // N: the customers of this reminder
  std::vector<PendingFollow> list;   // the first of them, oldest due date first
  // The desktop notification of this reminder: "shown", "failed" (the reason in desktopError
  // and in the operation log), "off" (the account turned it off), "none" (a host without a
  // desktop); empty when there is no reminder.
  std::string desktop;
  std::string desktopError;
  int recheckSeconds = 60;  // when the next check is worth making
};
KESTROVA_JSON(DueReminder, count, remind, title, remindCount, list, desktop, desktopError, recheckSeconds)

}  // namespace kestrova
