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

// The loss area adds LossInput, LossQuery, LossDistItem, LossPage below.

}  // namespace kestrova
