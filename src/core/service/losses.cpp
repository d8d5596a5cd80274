/*
 * Lists losses, records one and restores one. Listing runs its store query with the scope inScope
 * hands it. Recording checks the user, access to the customer, the customer's status and then the
 * texts before it writes, while restoring needs an administrator. Both writes add their log row
 * only after the store has succeeded.
 */
#include <fmt/format.h>

#include "service/bindings.h"
#include "rules.h"
#include "service/shared.h"

namespace kestrova {

Expected<LossPage> App::ListLosses(const LossQuery& q) {
  return inScope([&](int64_t scope) { return st->ListLosses(q, scope); });
}

Result App::AddLoss(const LossInput& req) {
  auto user = current();
  if (!user) return Result::fail(user.error());
  auto customer = canAccessCustomer(*user, req.customerId);
  if (!customer) return Result::fail(customer.error());
  if (auto refused = rules::lossRefusal(customer->status)) return Result::fail(refused);
  if (trim(req.reason).empty()) return Result::fail("请选择战败原因");
  std::string remark = trim(req.remark);
  // Counted after trimming, so blanks at the ends do not help to reach ten.
  if (runeCount(remark) < 10) return Result::fail("战败说明不少于 10 个字，请记录具体情况");
  auto added = st->AddLoss(req.customerId, req.reason, remark, user->name);
  // A Refused error goes out unchanged; other kinds get a prefix naming the failed operation.
  if (!added && added.error().is(ErrorKind::Refused)) return Result::fail(added.error());
  if (!added) return Result::fail("登记战败失败：" + added.error());
  log(*user, "登记战败", customerTarget(customer->name, customer->code, req.reason));
  return Result::success("已登记战败");
}

Result App::RestoreLoss(int64_t id) {
  auto user = requireAdmin();
  if (!user) return Result::fail(user.error());
  auto customerId = st->RestoreLoss(id);
  if (!customerId) {
    if (customerId.error().is(ErrorKind::Refused)) return Result::fail(customerId.error());
    return Result::fail("恢复失败：" + customerId.error());
  }
  // The customer's id comes from the store's answer, not from the argument.
  log(*user, "恢复战败客户", fmt::format("客户ID {}", *customerId));
  return Result::success("已恢复为跟进线索");
}

void addLossBindings(BindingTable& t) {
  t["ListLosses"] = bindMethod(&App::ListLosses);
  t["AddLoss"] = bindMethod(&App::AddLoss);
  t["RestoreLoss"] = bindMethod(&App::RestoreLoss);
}

}  // namespace kestrova
