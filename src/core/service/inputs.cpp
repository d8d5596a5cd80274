/*
 * Trims, defaults and checks the fields of a customer and of a follow-up, changing the caller's
 * struct in place. Each of the two refusal functions stops at its first failed check, where a
 * small lambda sets the field key and hands back the message; null means accepted. After a refusal
 * the struct may be only partly normalised.
 */
#include "service/inputs.h"

#include <algorithm>
#include <regex>

#include "rules.h"
#include "timeutil.h"

namespace kestrova {

namespace {
// Built with the program, not on the first save.
const std::regex phonePattern(R"(^1[3-9]\d{9}$)");
}  // namespace

bool validPhone(const std::string& phone) { return std::regex_match(phone, phonePattern); }

const char* customerInputRefusal(CustomerInput& in, const char** field) {
  auto refuse = [&](const char* key, const char* message) {
    if (field) *field = key;
    return message;
  };
  // Trimming comes before the checks, so a name of blanks counts as empty and blanks around a
  // phone number do not spoil the match.
  in.name = trim(in.name);
  in.phone = trim(in.phone);
  in.model = trim(in.model);
  in.color = trim(in.color);
  in.budget = trim(in.budget);
  in.remark = trim(in.remark);
  if (in.name.empty() || runeCount(in.name) > 20) return refuse("name", "请填写客户姓名（1-20 个字）");
  if (!validPhone(in.phone)) return refuse("phone", "请输入正确的 11 位手机号码");
  if (in.model.empty()) return refuse("model", "请选择意向车型");
  if (in.source.empty()) return refuse("source", "请选择线索来源");
  if (in.gender.empty()) in.gender = "未知";
  if (in.status.empty()) in.status = status::kNewLead;
  return nullptr;
}

const char* followInputRefusal(FollowFields& f, const std::string& nowMinute, const char** field) {
  auto refuse = [&](const char* key, const char* message) {
    if (field) *field = key;
    return message;
  };
  if (f.way.empty()) f.way = "电话";
  f.content = trim(f.content);
  if (runeCount(f.content) < 10) return refuse("content", "跟进内容不少于 10 个字，请描述沟通要点");
  // Only a text with no characters at all means "now"; blanks fail the format check.
  f.followAt = normDateTime(f.followAt.empty() ? nowMinute : f.followAt);
  if (f.followAt.size() < 10 || !parseDate(f.followAt.substr(0, 10))) return refuse("followAt", "跟进时间格式不正确");
  f.nextAt = trim(f.nextAt);
  if (!f.nextAt.empty()) {
    // A time after the date is dropped: "2024-05-09 14:00" becomes "2024-05-09".
    f.nextAt = f.nextAt.substr(0, std::min<size_t>(10, f.nextAt.size()));
    if (f.nextAt.size() < 10 || !parseDate(f.nextAt)) return refuse("nextAt", "下次回访时间格式不正确");
    // Text order is date order here: "2024-05-09" is refused after a follow-up on "2024-05-10",
    // while the same day passes.
    if (f.nextAt < f.followAt.substr(0, 10)) return refuse("nextAt", "下次回访时间不能早于本次跟进时间");
  }
  f.feedback = trim(f.feedback);
  return nullptr;
}

}  // namespace kestrova
