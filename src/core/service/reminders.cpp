// Reminders of due follow-ups: the core decides who is due and when; the host only shows.
#include <algorithm>
#include <chrono>
#include <map>

#include "reminders/schedule.h"
#include "service/bindings.h"

namespace kestrova {

namespace {
constexpr const char* kNoticeAction = "桌面提醒";
constexpr const char* kSettingsAction = "修改提醒设置";

// The sets of ids a check holds are sorted vectors: a sign-in's check fills them with every due
// customer of the shop, where a tree's nodes cost several times the reading.
bool holds(const std::vector<int64_t>& sorted, int64_t id) { return std::binary_search(sorted.begin(), sorted.end(), id); }

// The sorted ids with each changed one in or out as its last change says.
std::vector<int64_t> movedOn(const std::vector<int64_t>& sorted, const std::vector<std::pair<int64_t, bool>>& changed) {
  std::map<int64_t, bool> last;
  for (auto [id, in] : changed) last[id] = in;
  std::vector<int64_t> out;
  out.reserve(sorted.size() + last.size());
  auto c = last.begin();
  for (int64_t id : sorted) {
    for (; c != last.end() && c->first < id; ++c)
      if (c->second) out.push_back(c->first);
    if (c != last.end() && c->first == id) {
      if (c->second) out.push_back(id);
      ++c;
    } else {
      out.push_back(id);
    }
  }
  for (; c != last.end(); ++c)
    if (c->second) out.push_back(c->first);
  return out;
}
}  // namespace

Expected<DueReminder> App::DueReminder(bool afterOwnChange) {
  auto user = current();
  if (!user) return std::unexpected(user.error());
  uint64_t session = sessionNumber();
  int64_t scope = scopeOf(*user);
  // One check at a time, so that two cannot give the same reminder.
  std::lock_guard lk(reminderMu);
  auto settings = st->GetReminderSettings(user->id);
  if (!settings) return std::unexpected(settings.error().prefixed("读取提醒设置失败："));
  reminders::Check check;
  check.now = st->Now();
  std::string today = check.now.substr(0, 10);
  // The marks go by the day all PCs on the database share: a PC whose clock shows another date
  // neither deletes the others' marks nor is kept from its own.
  auto markDay = st->SharedToday();
  if (!markDay) return std::unexpected(markDay.error().prefixed("读取提醒记录失败："));
  auto snooze = st->GetSnooze(user->id);
  if (!snooze) return std::unexpected(snooze.error().prefixed("读取提醒记录失败："));
  check.settings = *settings;
  check.signIn = reminderSeen.session != session;
  check.ownChange = afterOwnChange;
  check.snoozeUntil = *snooze;
  bool sameDay = reminderSeen.day == today && reminderSeen.markDay == *markDay;

  // Most checks remind of nobody: they read only the customers whose due state moved since the
  // last check, and look again at those due then but not told yet. Marks of a day only grow, so a
  // customer due now and not told is one of these.
  std::optional<DueMark> since;
  if (sameDay && reminderSeen.userId == user->id) since = reminderSeen.mark;
  auto read = st->ReadDue(scope, since);
  if (!read) return std::unexpected(read.error().prefixed("读取待回访客户失败："));
  std::vector<int64_t>& seen = reminderSeen.ids;
  std::vector<int64_t> all, open;
  size_t dueCount = 0;
  if (read->complete) {
    auto marks = st->GetReminderMarks(user->id, *markDay);
    if (!marks) return std::unexpected(marks.error().prefixed("读取提醒记录失败："));
    for (int64_t id : read->due)
      if (!holds(marks->reminded, id)) open.push_back(id);
    all = read->due;
    dueCount = all.size();
  } else {
    std::set<int64_t> pool(reminderSeen.untold.begin(), reminderSeen.untold.end());
    int64_t joined = 0, left = 0;
    for (auto [id, due] : read->changed) {
      if (due) pool.insert(id);
      if (due != holds(seen, id)) (due ? joined : left) += 1;
    }
    auto unreminded = st->DueUnreminded(user->id, scope, *markDay, std::vector<int64_t>(pool.begin(), pool.end()));
    if (!unreminded) return std::unexpected(unreminded.error().prefixed("读取提醒记录失败："));
    open = std::move(*unreminded);
    dueCount = seen.size() + size_t(joined) - size_t(left);
  }
  if (reminders::remindsEveryDue(check)) {
    if (!read->complete) {
      auto due = st->DueCustomerIds(scope);
      if (!due) return std::unexpected(due.error().prefixed("读取待回访客户失败："));
      all = std::move(*due);
    }
    check.due = all;
  } else {
    // The plan is given the due customers not told today; those due at the earlier check of this
    // session are known as such.
    check.due = open;
    if (!check.signIn && sameDay) {
      check.seenToday.emplace();
      for (int64_t id : open)
        if (holds(seen, id)) check.seenToday->insert(id);
    }
  }
  auto plan = reminders::plan(check);

  kestrova::DueReminder out;
  out.count = int64_t(dueCount);
  out.recheckSeconds = plan.recheckSeconds;
  std::vector<int64_t> told = plan.remind;
  told.insert(told.end(), plan.quiet.begin(), plan.quiet.end());
  if (!told.empty() || plan.endSnooze) {
    // Marked first: a reminder that could not be marked is not given, so it never repeats.
    if (auto noted = st->AddReminded(user->id, *markDay, told, plan.endSnooze); !noted) {
      return std::unexpected(noted.error().prefixed("记录提醒失败："));
    }
  }
  if (read->complete) {
    seen = all;
    std::sort(seen.begin(), seen.end());
  } else if (!read->changed.empty()) {
    seen = movedOn(seen, read->changed);
  }
  std::set<int64_t> toldSet(told.begin(), told.end());
  std::vector<int64_t> untold;
  for (int64_t id : open)
    if (!toldSet.count(id)) untold.push_back(id);
  reminderSeen.session = session;
  reminderSeen.day = today;
  reminderSeen.markDay = *markDay;
  reminderSeen.userId = user->id;
  reminderSeen.mark = read->at.epoch != 0 ? std::optional<DueMark>(read->at) : std::nullopt;
  reminderSeen.untold = std::move(untold);
  if (plan.remind.empty()) return out;

  // Only the rows shown are read: the first ones reminded of, in due order, the next ones in
  // where one is no longer due. The reminder is marked already: should their rows not be read,
  // it still shows, with its count and without names.
  for (size_t at = 0; at < plan.remind.size() && out.list.size() < reminders::kListed;) {
    size_t n = std::min(plan.remind.size() - at, reminders::kListed - out.list.size());
    auto chosen = st->PendingFollowsOf(scope, std::vector<int64_t>(plan.remind.begin() + long(at),
                                                                    plan.remind.begin() + long(at + n)));
    if (!chosen) break;
    at += n;
    for (auto& p : *chosen) out.list.push_back(std::move(p));
  }
  std::vector<std::string> names;
  for (const auto& p : out.list) names.push_back(p.name);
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
  // The end of the snooze is stored as a time of day and date in text, counted from the platform's
  // clock; DueReminder later hands the stored value to the plan as snoozeUntil.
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
  // The trimmed copy is what gets checked and stored, so a refused time leaves the saved settings
  // as they were.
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
