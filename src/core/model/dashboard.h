/*
 * Carries the dashboard's figures to the page as one JSON object, with the due customers and
 * recent activities nested as arrays. The element types come first because Dashboard holds them by
 * value. PendingFollow also travels outside it, as the list of a DueReminder.
 */
#pragma once
#include <vector>

#include "model/common.h"

namespace kestrova {

// One customer due for a follow-up visit.
struct PendingFollow {
  int64_t customerId = 0;
  std::string code;
  std::string name;
  std::string phone;
  std::string model;
  std::string status;
  std::string ownerName;
  std::string nextAt;
  int overdueDays = 0;
};
KESTROVA_JSON(PendingFollow, customerId, code, name, phone, model, status, ownerName, nextAt, overdueDays)

// One line of the recent-activity feed.
struct Activity {
  std::string time;
  std::string type;
  std::string text;
  int64_t customerId = 0;
};
KESTROVA_JSON(Activity, time, type, text, customerId)

struct Dashboard {
  int64_t todayLeads = 0;
  int64_t pendingFollow = 0;
  int64_t monthDeals = 0;
  int64_t monthAmount = 0;
  // An empty list is written as [], not as null or a missing key.
  std::vector<PendingFollow> pending;
  std::vector<Activity> recent;
};
KESTROVA_JSON(Dashboard, todayLeads, pendingFollow, monthDeals, monthAmount, pending, recent)

}  // namespace kestrova
