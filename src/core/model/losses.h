/*
 * Carries registered losses as JSON: LossInput holds a caller's submission, LossQuery the filter,
 * and LossPage the Loss rows together with a breakdown by reason.
 */
#pragma once
#include "model/common.h"

namespace kestrova {

struct Loss {
  int64_t id = 0;
  int64_t customerId = 0;
  std::string customerCode;
  std::string customerName;
  std::string phone;
  std::string model;
  std::string reason;
  std::string remark;
  std::string lossDate;
  std::string userName;
  std::string ownerName;
  std::string createdAt;
};
KESTROVA_JSON(Loss, id, customerId, customerCode, customerName, phone, model, reason, remark, lossDate, userName,
              ownerName, createdAt)

struct LossInput {
  int64_t customerId = 0;
  std::string reason;
  std::string remark;
};
KESTROVA_JSON(LossInput, customerId, reason, remark)

struct LossQuery {
  std::string keyword;
  std::string reason;
  int64_t ownerId = 0;
  std::string from;
  std::string to;
  // A request without paging arrives as 0 and 0, so a reader must not divide by pageSize
  // unchecked.
  int page = 0;
  int pageSize = 0;
};
KESTROVA_JSON(LossQuery, keyword, reason, ownerId, from, to, page, pageSize)

struct LossDistItem {
  std::string reason;
  int64_t count = 0;
  double ratio = 0;
};
KESTROVA_JSON(LossDistItem, reason, count, ratio)

struct LossPage {
  std::vector<Loss> list;
  int64_t total = 0;
  // One entry per reason, filled apart from list; an empty one is written as [].
  std::vector<LossDistItem> dist;
  int page = 1;
  int pageSize = 20;
  int totalPage = 1;
};
KESTROVA_JSON(LossPage, list, total, dist, page, pageSize, totalPage)

}  // namespace kestrova
