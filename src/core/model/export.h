#pragma once
#include "model/common.h"
#include "model/customers.h"
#include "model/drives.h"
#include "model/follows.h"
#include "model/logs.h"
#include "model/losses.h"
#include "model/orders.h"
#include "model/report.h"

namespace kestrova {

// One export call: the kind of list and the filter its page shows. Members the kind does not
// use may be absent; paging is ignored (an export reads page 1 of 10000 rows).
struct ExportRequest {
  std::string kind;
  CustomerQuery customer;
  FollowQuery follow;
  DriveQuery drive;
  OrderQuery order;
  LossQuery loss;
  LogQuery log;
  ReportQuery report;
};
KESTROVA_JSON(ExportRequest, kind, customer, follow, drive, order, loss, log, report)

}  // namespace kestrova
