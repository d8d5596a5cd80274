/*
 * Turns a report request into a store query, checking the sign-in first, then the dates, then
 * whose figures may be read.
 */
#include "service/bindings.h"

namespace kestrova {

Expected<ReportData> App::Report(std::string from, std::string to, int64_t sellerId) {
  auto user = current();
  if (!user) return std::unexpected(user.error());
  from = trim(from).substr(0, 10);
  to = trim(to).substr(0, 10);
  // An empty start means the first of the current month: on 2026-03-18 it becomes 2026-03-01.
  if (from.empty()) from = st->Today().substr(0, 7) + "-01";
  if (to.empty()) to = st->Today();
  if (from.size() != 10 || !parseDate(from) || to.size() != 10 || !parseDate(to))
    return std::unexpected(Error("请选择正确的统计时间范围", ErrorKind::Refused));
  if (from > to) return std::unexpected(Error("开始日期不能晚于结束日期", ErrorKind::Refused));
  int64_t viewer = 0;
  // Anyone but an administrator gets their own id, whatever seller was asked for.
  if (!user->IsAdmin()) {
    sellerId = user->id;
    viewer = user->id;
  }
  return st->Report(from, to, sellerId, viewer);
}

void addReportBindings(BindingTable& t) { t["Report"] = bindMethod(&App::Report); }

}  // namespace kestrova
