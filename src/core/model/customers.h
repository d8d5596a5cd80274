/*
 * Groups the data passed around for customers: CustomerInput carries an edit in, CustomerQuery
 * carries list filters and paging, CustomerPage returns one slice of customers with its totals,
 * and CustomerDetail joins a single customer with its related records. They hold data only, with
 * no checks of their own.
 */
#pragma once
#include "model/attachments.h"
#include "model/common.h"
#include "model/drives.h"
#include "model/follows.h"
#include "model/losses.h"
#include "model/orders.h"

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
KESTROVA_JSON(Customer, id, code, name, phone, gender, model, color, budget, source, status, ownerId,
              ownerName, remark, createdAt, updatedAt, lastFollowAt, nextFollowAt)

// id 0 or less creates, above 0 edits that customer.
struct CustomerInput {
  int64_t id = 0;
  std::string name;
  std::string phone;
  std::string gender;
  std::string model;
  std::string color;
  std::string budget;
  std::string source;
  std::string status;
  int64_t ownerId = 0;
  std::string remark;
};
// There is no code, ownerName or timestamp here, so an edit cannot supply them through this type.
KESTROVA_JSON(CustomerInput, id, name, phone, gender, model, color, budget, source, status, ownerId, remark)

struct CustomerQuery {
  std::string keyword;
  std::string model;
  std::string source;
  std::string status;
  int64_t ownerId = 0;
  std::string from;
  std::string to;
  // Same defaults as Paging, but unchecked here; Paging::normalise turns page 0 into 1 and
  // pageSize 50000 into 10000.
  int page = 1;
  int pageSize = 20;
};
KESTROVA_JSON(CustomerQuery, keyword, model, source, status, ownerId, from, to, page, pageSize)

struct CustomerPage {
  std::vector<Customer> list;
  int64_t total = 0;
  int64_t pending = 0;
  int page = 1;
  int pageSize = 20;
  // Starts at 1 to agree with Paging::totalPage, which gives 1 for no rows; 41 rows at 20 a page
  // give 3.
  int totalPage = 1;
};
KESTROVA_JSON(CustomerPage, list, total, pending, page, pageSize, totalPage)

struct CustomerDetail {
  Customer customer;
  std::vector<Follow> follows;
  std::vector<Drive> drives;
  std::vector<Order> orders;
  std::vector<Loss> losses;
  std::vector<Attachment> attachments;
};
KESTROVA_JSON(CustomerDetail, customer, follows, drives, orders, losses, attachments)

}  // namespace kestrova
