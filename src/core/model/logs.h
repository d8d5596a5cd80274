/*
 * Carries the operation log as JSON: LogQuery holds the filter and LogPage the LogItem rows with
 * their paging figures.
 */
#pragma once
#include <vector>

#include "model/common.h"

namespace kestrova {

struct LogItem {
  int64_t id = 0;
  std::string opAt;
  int64_t userId = 0;
  std::string userName;
  std::string role;
  std::string action;
  std::string target;
  std::string result;
  // Stays false until the code filling the item sets it; nothing here derives it from result.
  bool ok = false;  // whether result reports a success, for the interface to decide on
};
KESTROVA_JSON(LogItem, id, opAt, userId, userName, role, action, target, result, ok)

struct LogQuery {
  std::string keyword;
  std::string action;
  std::string from;
  std::string to;
  // Applies when the key is absent or null; a page sent as 0 stays 0.
  int page = 1;
  int pageSize = 20;
};
KESTROVA_JSON(LogQuery, keyword, action, from, to, page, pageSize)

struct LogPage {
  std::vector<LogItem> list;
  int64_t total = 0;
  int page = 1;
  int pageSize = 20;
  int totalPage = 1;
};
KESTROVA_JSON(LogPage, list, total, page, pageSize, totalPage)

}  // namespace kestrova
