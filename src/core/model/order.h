/*
 * Describes one sale order as a JSON record, with its money held as whole numbers.
 */
#pragma once
#include "model/common.h"

namespace kestrova {

struct Order {
  int64_t id = 0;
  std::string code;
  int64_t customerId = 0;
  std::string customerCode;
  std::string customerName;
  std::string model;
  std::string vin;
  // Amounts are integers in cents, so sums stay exact: 1234.50 is held as 123450. The balance is a
  // value of its own, not derived here from price and deposit.
  int64_t priceCents = 0;
  int64_t depositCents = 0;
  int64_t balanceCents = 0;
  std::string dealDate;
  int64_t sellerId = 0;
  std::string sellerName;
  std::string deliveryDate;
  std::string deliveryPlace;
  std::string status;
  std::string voidReason;
  std::string createdAt;
};
KESTROVA_JSON(Order, id, code, customerId, customerCode, customerName, model, vin, priceCents, depositCents,
              balanceCents, dealDate, sellerId, sellerName, deliveryDate, deliveryPlace, status, voidReason, createdAt)

// The sale-order area adds OrderInput, OrderQuery, OrderPage below.

}  // namespace kestrova
