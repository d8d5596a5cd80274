/*
 * Carries test drives as JSON: DriveQuery holds the filter, DrivePage the matching Drive rows with
 * their counts, and DriveInput the values a caller submits. Nothing is computed here, so whoever
 * fills a DrivePage sets its totals too. ExportRequest embeds DriveQuery as well.
 */
#pragma once
#include "model/common.h"

namespace kestrova {

struct Drive {
  int64_t id = 0;
  std::string code;
  int64_t customerId = 0;
  std::string customerCode;
  std::string customerName;
  std::string model;
  std::string driveAt;
  int64_t sellerId = 0;
  std::string sellerName;
  // Text, unlike the boolean quoted: a JSON true here makes the read throw a type error.
  std::string checked;
  std::string route;
  std::string feedback;
  bool quoted = false;
  std::string createdAt;
};
KESTROVA_JSON(Drive, id, code, customerId, customerCode, customerName, model, driveAt, sellerId, sellerName, checked,
              route, feedback, quoted, createdAt)

struct DriveInput {
  int64_t id = 0;
  int64_t customerId = 0;
  std::string model;
  std::string driveAt;
  int64_t sellerId = 0;
  std::string checked;
  std::string route;
  std::string feedback;
  bool quoted = false;
};
KESTROVA_JSON(DriveInput, id, customerId, model, driveAt, sellerId, checked, route, feedback, quoted)

struct DriveQuery {
  std::string keyword;
  std::string model;
  int64_t sellerId = 0;
  std::string from;
  std::string to;
  // An omitted page or pageSize stays 0, not the 1 and 20 that DrivePage starts with.
  int page = 0;
  int pageSize = 0;
};
KESTROVA_JSON(DriveQuery, keyword, model, sellerId, from, to, page, pageSize)

struct DrivePage {
  std::vector<Drive> list;
  int64_t total = 0;
  int page = 1;
  int pageSize = 20;
  int totalPage = 1;
  int64_t monthCount = 0;
  int64_t checkedCount = 0;
  double convertRate = 0;
};
KESTROVA_JSON(DrivePage, list, total, page, pageSize, totalPage, monthCount, checkedCount, convertRate)

}  // namespace kestrova
