/*
 * Lists follow-ups within the caller's scope and adds new ones to a customer the user may access.
 * An addition passes two checks, first the customer's status and then the input fields, before it
 * is stored and logged.
 */
#include "service/bindings.h"
#include "rules.h"
#include "service/inputs.h"
#include "service/shared.h"

namespace kestrova {

Expected<FollowPage> App::ListFollows(const FollowQuery& q) {
  return inScope([&](int64_t scope) { return st->ListFollows(q, scope); });
}

Result App::AddFollow(const FollowInput& input) {
  auto user = current();
  if (!user) return Result::fail(user.error());
  auto c = canAccessCustomer(*user, input.customerId);
  if (!c) return Result::fail(c.error());
  if (auto refused = rules::followRefusal(c->status)) return Result::fail(refused);

  // The checked fields in f are what gets stored, not the request's own strings, so the check has
  // to come before the save.
  FollowFields f{input.followAt, input.way, input.content, input.feedback, input.nextAt};
  if (auto refused = followInputRefusal(f, st->NowMinute())) return Result::fail(refused);

  auto id = st->AddFollow(*user, c->id, f.followAt, f.way, f.content, f.feedback, f.nextAt, input.quoted);
  if (!id) return Result::fail("保存跟进记录失败：" + id.error());
  log(*user, "新增跟进", customerTarget(c->name, c->code, f.way));
  return Result::success("跟进记录已保存", *id);
}

void addFollowBindings(BindingTable& t) {
  t["ListFollows"] = bindMethod(&App::ListFollows);
  t["AddFollow"] = bindMethod(&App::AddFollow);
}

}  // namespace kestrova
