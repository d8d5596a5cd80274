/*
 * Describes one test drive as a JSON record, with its customer and seller each given by id and by
 * name.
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
  std::string checked;
  std::string route;
  std::string feedback;
  bool quoted = false;
  std::string createdAt;
};
// Keys are written in this list's order; a member left off it is neither written nor read.
KESTROVA_JSON(Drive, id, code, customerId, customerCode, customerName, model, driveAt, sellerId, sellerName, checked,
              route, feedback, quoted, createdAt)

// The test-drive area adds DriveInput, DriveQuery, DrivePage below.

}  // namespace kestrova
