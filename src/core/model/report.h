#pragma once
#include <vector>

#include "model/common.h"

namespace kestrova {

// One account's figures, or the totals (sellerId 0, "合计").
struct ReportRow {
  int64_t sellerId = 0;
  std::string sellerName;
  int64_t leads = 0;
  int64_t drives = 0;
  int64_t deals = 0;
  int64_t losses = 0;
  int64_t amount = 0;
  double conversion = 0;  // percent, unrounded
  double lossRate = 0;    // percent, unrounded
};
KESTROVA_JSON(ReportRow, sellerId, sellerName, leads, drives, deals, losses, amount, conversion, lossRate)

struct ReportData {
  std::vector<ReportRow> rows;
  ReportRow total;
  std::string from;
  std::string to;
};
KESTROVA_JSON(ReportData, rows, total, from, to)

// The report filter as an export request carries it.
struct ReportQuery {
  std::string from;
  std::string to;
  int64_t sellerId = 0;
};
KESTROVA_JSON(ReportQuery, from, to, sellerId)

}  // namespace kestrova
