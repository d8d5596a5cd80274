#include <algorithm>

#include "service/bindings.h"
#include "rules.h"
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

  std::string way = input.way.empty() ? "电话" : input.way;
  std::string content = trim(input.content);
  if (runeCount(content) < 10) return Result::fail("跟进内容不少于 10 个字，请描述沟通要点");

  // Only a text with no characters at all means "now"; blanks fail the format check.
  std::string followAt = normDateTime(input.followAt.empty() ? st->NowMinute() : input.followAt);
  if (followAt.size() < 10 || !parseDate(followAt.substr(0, 10))) return Result::fail("跟进时间格式不正确");

  std::string nextAt = trim(input.nextAt);
  if (!nextAt.empty()) {
    nextAt = nextAt.substr(0, std::min<size_t>(10, nextAt.size()));
    if (nextAt.size() < 10 || !parseDate(nextAt)) return Result::fail("下次回访时间格式不正确");
    if (nextAt < followAt.substr(0, 10)) return Result::fail("下次回访时间不能早于本次跟进时间");
  }
  std::string feedback = trim(input.feedback);

  auto id = st->AddFollow(*user, c->id, followAt, way, content, feedback, nextAt, input.quoted);
  if (!id) return Result::fail("保存跟进记录失败：" + id.error());
  log(*user, "新增跟进", customerTarget(c->name, c->code, way));
  return Result::success("跟进记录已保存", *id);
}

void addFollowBindings(BindingTable& t) {
  t["ListFollows"] = bindMethod(&App::ListFollows);
  t["AddFollow"] = bindMethod(&App::AddFollow);
}

}  // namespace kestrova
