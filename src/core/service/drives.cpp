/*
 * Lists test drives within the caller's scope and saves new or edited ones, with both calls
 * entered in the binding table. A save first settles whether the user may touch the record, then
 * normalises the input into a copy, and writes to the log once the store has accepted it.
 */
#include "service/bindings.h"
#include "service/shared.h"

namespace kestrova {

Expected<DrivePage> App::ListDrives(const DriveQuery& q) {
  return inScope([&](int64_t scope) { return st->ListDrives(q, scope); });
}

Result App::SaveDrive(const DriveInput& req) {
  auto user = current();
  if (!user) return Result::fail(user.error());
  auto customer = canAccessCustomer(*user, req.customerId);
  if (!customer) return Result::fail(customer.error());
  // The log names the drive's own customer, which an edit never changes.
  std::string logName = customer->name, logCode = customer->code;
  if (req.id > 0) {
    auto stored = st->GetDrive(req.id);
    if (!stored) return Result::fail("试驾记录不存在");
    // A request can pair a customer the user may access with the id of another customer's drive,
    // so the stored drive must belong to the customer just checked. Administrators are exempt.
    if (stored->customerId != req.customerId && !user->IsAdmin()) return Result::fail("只能编辑自己客户的试驾记录");
    logName = stored->customerName;
    logCode = stored->customerCode;
  }
  if (req.model.empty()) return Result::fail("请选择试驾车型");

  DriveInput in = req;
  in.driveAt = normDateTime(req.driveAt);
  // A time that normalises to nothing becomes the current minute; validDate then judges the
  // result.
  if (in.driveAt.empty()) in.driveAt = st->NowMinute();
  if (!validDate(in.driveAt)) return Result::fail("试驾时间格式不正确");

  in.sellerId = resolveSeller(*user, req.sellerId);
  if (!enabledAccount(in.sellerId)) return Result::fail("请选择有效的陪同销售");

  in.route = trim(req.route);
  in.feedback = trim(req.feedback);
  if (in.checked.empty()) in.checked = "未核验";

  auto saved = st->SaveDrive(in);
  if (!saved) return Result::fail("保存试驾记录失败：" + saved.error());
  log(*user, req.id > 0 ? "编辑试驾" : "登记试驾", customerTarget(logName, logCode, in.model));
  return Result::success("试驾记录已保存", saved->id, saved->code);
}

void addDriveBindings(BindingTable& t) {
  t["ListDrives"] = bindMethod(&App::ListDrives);
  t["SaveDrive"] = bindMethod(&App::SaveDrive);
}

}  // namespace kestrova
