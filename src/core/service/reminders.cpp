// Reminders of due follow-ups: the core decides who is due and when; the host only shows.
#include <chrono>

#include "reminders/schedule.h"
#include "service/bindings.h"

namespace kestrova {

namespace {
constexpr const char* kNoticeAction = "桌面提醒";
constexpr const char* kSettingsAction = "修改提醒设置";
}  // namespace

Expected<DueReminder> App::DueReminder(bool afterOwnChange) {
  auto user = current();
  if (!user) return std::unexpected(user.error());
  uint64_t session = sessionNumber();
  // One check at a time, so that two cannot give the same reminder.
  std::lock_guard lk(reminderMu);
  auto settings = st->GetReminderSettings(user->id);
  if (!settings) return std::unexpected(settings.error().prefixed("读取提醒设置失败："));
  reminders::Check check;
  check.now = st->Now();
  std::string today = check.now.substr(0, 10);
  auto marks = st->GetReminderMarks(user->id, today);
  if (!marks) return std::unexpected(marks.error().prefixed("读取提醒记录失败："));
  // Most checks remind of nobody: they read the due customers' ids only.
  auto due = st->DueCustomerIds(scopeOf(*user));
  if (!due) return std::unexpected(due.error().prefixed("读取待回访客户失败："));

  check.settings = *settings;
  check.signIn = reminderSeen.session != session;
  check.ownChange = afterOwnChange;
  check.due = std::move(*due);
  if (!check.signIn && reminderSeen.day == today) check.seenToday = reminderSeen.ids;
  check.remindedToday = std::move(marks->reminded);
  check.snoozeUntil = marks->snoozeUntil;
  auto plan = reminders::plan(check);

  kestrova::DueReminder out;
  out.count = int64_t(check.due.size());
  out.recheckSeconds = plan.recheckSeconds;
  if (!plan.remind.empty() || !plan.quiet.empty() || plan.endSnooze) {
    // Marked first: a reminder that could not be marked is not given, so it never repeats.
    std::vector<int64_t> told = plan.remind;
    told.insert(told.end(), plan.quiet.begin(), plan.quiet.end());
    if (auto noted = st->AddReminded(user->id, today, told, plan.endSnooze); !noted) {
      return std::unexpected(noted.error().prefixed("记录提醒失败："));
    }
  }
  reminderSeen = {session, today, std::set<int64_t>(check.due.begin(), check.due.end())};
  if (plan.remind.empty()) return out;

  std::set<int64_t> chosen(plan.remind.begin(), plan.remind.end());
  std::vector<std::string> names;
  for (auto& p : st->PendingFollows(scopeOf(*user), 0)) {
    if (!chosen.count(p.customerId)) continue;
    names.push_back(p.name);
    if (out.list.size() < reminders::kListed) out.list.push_back(std::move(p));
  }
  out.remind = true;
  out.remindCount = int64_t(plan.remind.size());
  out.title = reminders::noticeTitle(out.remindCount);
  if (!settings->notify) {
    out.desktop = "off";
  } else if (!platform_.notify) {
    out.desktop = "none";
  } else {
    std::string failed = platform_.notify({out.title, reminders::noticeBody(names, out.remindCount)});
    out.desktop = failed.empty() ? "shown" : "failed";
    out.desktopError = failed;
    // The in-window reminder still shows; the log says why the desktop did not.
    if (!failed.empty()) log(*user, kNoticeAction, out.title, logResult::failed(failed));
  }
  return out;
}

Result App::SnoozeReminder() {
  auto user = current();
  if (!user) return Result::fail(user.error());
  std::string until = nowText(platform_.clock() + std::chrono::minutes(reminders::kSnoozeMinutes));
  if (auto s = st->SetSnooze(user->id, until); !s) return Result::fail("保存失败：" + s.error());
  return Result::success("将在 1 小时后再次提醒");
}

Expected<ReminderSettings> App::GetReminderSettings() {
  auto user = current();
  if (!user) return std::unexpected(user.error());
  return st->GetReminderSettings(user->id);
}

Result App::SaveReminderSettings(const ReminderSettings& input) {
  auto user = current();
  if (!user) return Result::fail(user.error());
  ReminderSettings s = input;
  s.morningAt = trim(s.morningAt);
  if (!reminders::validMorningTime(s.morningAt)) return Result::fail("提醒时间格式不正确，请按 HH:MM 填写");
  if (auto saved = st->SaveReminderSettings(user->id, s); !saved) return Result::fail("保存失败：" + saved.error());
  log(*user, kSettingsAction, user->username);
  return Result::success("提醒设置已保存");
}

void addReminderBindings(BindingTable& t) {
  t["DueReminder"] = bindMethod(&App::DueReminder);
  t["SnoozeReminder"] = bindMethod(&App::SnoozeReminder);
  t["GetReminderSettings"] = bindMethod(&App::GetReminderSettings);
  t["SaveReminderSettings"] = bindMethod(&App::SaveReminderSettings);
}

}  // namespace kestrova
