/*
 * Carries follow-ups as JSON: FollowInput holds what a caller submits, FollowQuery the filter, and
 * FollowPage the Follow rows with their counts. A Follow joins the visit's own values with its
 * customer's and users' names, so a list needs no second lookup for them.
 */
#pragma once
#include "model/common.h"

namespace kestrova {

struct Follow {
  int64_t id = 0;
  int64_t customerId = 0;
  std::string customerCode;
  std::string customerName;
  std::string phone;
  std::string followAt;
  std::string way;
  std::string content;
  std::string feedback;
  std::string nextAt;
  bool quoted = false;
  int64_t userId = 0;
  std::string userName;
  std::string ownerName;
  std::string status;
  std::string nextState;
  int64_t overdueDays = 0;
};
KESTROVA_JSON(Follow, id, customerId, customerCode, customerName, phone, followAt, way, content, feedback, nextAt,
              quoted, userId, userName, ownerName, status, nextState, overdueDays)

struct FollowInput {
  int64_t customerId = 0;
  std::string followAt;
  std::string way;
  std::string content;
  std::string feedback;
  std::string nextAt;
  bool quoted = false;
};
KESTROVA_JSON(FollowInput, customerId, followAt, way, content, feedback, nextAt, quoted)

struct FollowQuery {
  std::string keyword;
  std::string way;
  int64_t ownerId = 0;
  std::string from;
  std::string to;
  // These defaults cover absent or null keys only; an explicit 0 is read as 0.
  int page = 1;
  int pageSize = 20;
};
KESTROVA_JSON(FollowQuery, keyword, way, ownerId, from, to, page, pageSize)

struct FollowPage {
  std::vector<Follow> list;
  int64_t total = 0;
  int64_t pending = 0;
  int page = 1;
  int pageSize = 20;
  int totalPage = 1;
};
KESTROVA_JSON(FollowPage, list, total, pending, page, pageSize, totalPage)

}  // namespace kestrova
