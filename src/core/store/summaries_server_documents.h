#pragma once
// A server's sums of the drives, orders and open losses, kept by its triggers: the report's day
// and month sums (Summary::Days, the file's sum_day and sum_month) and the lists' order keys and
// day counts (ServerSummary::Documents). Built and dropped with the other server summaries.
#include <string>

#include "store/summaries.h"

namespace kestrova {

namespace serverSummaries::documents {

inline constexpr const char* kTables[] = {"sum_day", "sum_month", "sum_doc_order", "sum_doc_day", "sum_doc_day_all"};
inline constexpr const char* kFunctions[] = {
    "kestrova_day_add(text, bigint, text, bigint, numeric)",
    "kestrova_doc_add(bigint, bigint, text, bigint, text, text, numeric, bigint)",
    "kestrova_doc_customer(bigint, bigint, bigint)",
    "kestrova_doc_customer_t()",
    "kestrova_doc_drive(bigint, bigint, text, text, bigint, text, bigint)",
    "kestrova_doc_order(bigint, bigint, text, text, bigint, text, numeric, bigint)",
    "kestrova_doc_loss(bigint, bigint, text, text, bigint, bigint)",
    "kestrova_doc_drive_t()",
    "kestrova_doc_order_t()",
    "kestrova_doc_loss_t()",
    "kestrova_doc_refill()"};
// The triggers by name, and how many of them stand (one name serves several tables).
inline constexpr const char* kTriggers =
    "'sum_s_doc_customer_aid','sum_s_doc_customer_au','sum_s_doc_drive_aid','sum_s_doc_drive_au',"
    "'sum_s_doc_order_aid','sum_s_doc_order_au','sum_s_doc_loss_aid','sum_s_doc_loss_au','sum_s_doc_truncated'";
inline constexpr int kTriggerCount = 12;

// The statements of a build, in this order; each is one script.
std::string createSql();
std::string functionsSql();
std::string fillSql();
std::string afterSql();

}  // namespace serverSummaries::documents
}  // namespace kestrova
