/*
 * Holds one customer as a plain record and hands its fields to KESTROVA_JSON for conversion.
 */
#pragma once
#include "model/common.h"

namespace kestrova {

struct Customer {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::string phone;
  std::string gender;
  std::string model;
  std::string color;
  std::string budget;
  std::string source;
  std::string status;
  int64_t ownerId = 0;
  std::string ownerName;
  std::string remark;
  std::string createdAt;
  std::string updatedAt;
  std::string lastFollowAt;
  std::string nextFollowAt;
};
// The macro gets the fields by name, so one added to the struct must be added here too.
KESTROVA_JSON(Customer, id, code, name, phone, gender, model, color, budget, source, status, ownerId,
              ownerName, remark, createdAt, updatedAt, lastFollowAt, nextFollowAt)

// The customer area adds CustomerInput, CustomerQuery, CustomerPage, CustomerDetail below.

}  // namespace kestrova
