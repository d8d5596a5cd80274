#include "reminders/schedule.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "timeutil.h"

namespace kestrova::reminders {

namespace {
// Seconds from one local time text to a later one; nullopt when either cannot be read.
std::optional<int64_t> secondsBetween(const std::string& from, const std::string& to) {
  auto a = parseLocal(from);
  auto b = parseLocal(to);
  if (!a || !b) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(*b - *a).count();
}
}  // namespace

bool validMorningTime(const std::string& t) {
  if (t.size() != 5 || t[2] != ':') return false;
  for (int i : {0, 1, 3, 4}) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  int h = (t[0] - '0') * 10 + (t[1] - '0');
  int m = (t[3] - '0') * 10 + (t[4] - '0');
  return h < 24 && m < 60;
}

bool remindsEveryDue(const Check& c) {
  return !c.snoozeUntil.empty() && !(c.now < c.snoozeUntil && secondsBetween(c.now, c.snoozeUntil));
}

Plan plan(const Check& c) {
  Plan p;
  std::string today = c.now.substr(0, 10);
  // The next moment something may change by itself: the snooze's end or today's morning time.
  auto waitFor = [&](const std::string& at) {
    if (auto s = secondsBetween(c.now, at); s && *s > 0) {
      p.recheckSeconds = int(std::min<int64_t>(p.recheckSeconds, *s + 1));
    }
  };

  bool snoozed = !c.snoozeUntil.empty();
  if (snoozed && !remindsEveryDue(c)) {
    waitFor(c.snoozeUntil);
    return p;
  }
  if (snoozed) {
    // Over, or not readable: either way it holds nothing back any more.
    p.endSnooze = true;
    p.remind = c.due;
    return p;
  }

  std::string morning = today + " " + c.settings.morningAt + ":00";
  bool morningUsed = c.settings.morningOn && validMorningTime(c.settings.morningAt);
  if (morningUsed) waitFor(morning);
  bool morningPassed = morningUsed && c.now >= morning;
  for (int64_t id : c.due) {
    if (c.remindedToday.count(id)) continue;
    bool becameDue = c.seenToday && !c.seenToday->count(id);
    if (becameDue && c.ownChange) {
      p.quiet.push_back(id);
    } else if (c.signIn || becameDue || morningPassed) {
      p.remind.push_back(id);
    }
  }
  return p;
}

std::string noticeTitle(int64_t count) { return fmt::format("今日待回访 {} 位客户", count); }

std::string noticeBody(const std::vector<std::string>& names, int64_t count) {
  std::string body;
  for (size_t i = 0; i < names.size() && i < kNamedInNotice; ++i) body += (i ? "、" : "") + names[i];
  if (count > int64_t(std::min(names.size(), kNamedInNotice))) body += " 等";
  return body;
}

}  // namespace kestrova::reminders
