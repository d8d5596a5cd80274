/*
 * Carries sale orders as JSON: OrderInput holds what a caller submits, OrderQuery the filter, and
 * OrderPage the Order rows with their count and amount. The figures are plain values that the code
 * filling the page must set.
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

struct OrderInput {
  int64_t id = 0;
  int64_t customerId = 0;
  std::string model;
  std::string vin;
  int64_t priceCents = 0;
  int64_t depositCents = 0;
  // Read as sent: a price of 100000 and a deposit of 30000 do not make this 70000 by themselves.
  int64_t balanceCents = 0;
  std::string dealDate;
  int64_t sellerId = 0;
  std::string deliveryDate;
  std::string deliveryPlace;
};
KESTROVA_JSON(OrderInput, id, customerId, model, vin, priceCents, depositCents, balanceCents, dealDate, sellerId,
              deliveryDate, deliveryPlace)

struct OrderQuery {
  std::string keyword;
  std::string model;
  int64_t sellerId = 0;
  std::string from;
  std::string to;
  // Zero means the request named no page; OrderPage, by contrast, starts at 1 and 20.
  int page = 0;
  int pageSize = 0;
};
KESTROVA_JSON(OrderQuery, keyword, model, sellerId, from, to, page, pageSize)

struct OrderPage {
  std::vector<Order> list;
  int64_t total = 0;
  int64_t amount = 0;
  int page = 1;
  int pageSize = 20;
  // An unfilled result reports one page although total is 0.
  int totalPage = 1;
};
KESTROVA_JSON(OrderPage, list, total, amount, page, pageSize, totalPage)

}  // namespace kestrova
