/*
 * Converts between time points and local wall-clock text, and cleans up typed text. Formatting
 * goes through one strftime wrapper, while parsing checks fixed digit positions by hand and leaves
 * the zone arithmetic to mktime. parseLocal builds on parseDate, and normDateTime on trim, which
 * decodes UTF-8 to recognise wide blanks. Nothing is shared between calls except the process's
 * time zone setting.
 */
#include "timeutil.h"

#include <ctime>

namespace kestrova {

std::string formatLocal(TimePoint t, const char* format) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  // strftime returns 0 when the result does not fit in the 64 bytes, so an overlong format gives
  // an empty text.
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string nowText(TimePoint t) { return formatLocal(t, "%Y-%m-%d %H:%M:%S"); }
std::string nowMinuteText(TimePoint t) { return formatLocal(t, "%Y-%m-%d %H:%M"); }
std::string todayText(TimePoint t) { return formatLocal(t, "%Y-%m-%d"); }

namespace {
// Accepts ASCII digits only, so signs and blanks fail; out is written only on success.
bool digits(const std::string& s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table.
int daysIn(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : d[m - 1];
}
}  // namespace

int64_t Date::days() const {
  using namespace std::chrono;
  return sys_days(std::chrono::year{year} / std::chrono::month{unsigned(month)} / std::chrono::day{unsigned(day)})
      .time_since_epoch()
      .count();
}

std::expected<Date, std::string> parseDate(const std::string& text) {
  std::string s = text.size() > 10 ? text.substr(0, 10) : text;
  Date d;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, d.year) ||
      !digits(s, 5, 2, d.month) || !digits(s, 8, 2, d.day)) {
    return std::unexpected("日期格式错误：" + s);
  }
  // The month is tested before daysIn uses it as an index. 2026-02-29 is refused here, 2028-02-29
  // passes.
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > daysIn(d.year, d.month)) {
    return std::unexpected("日期超出范围：" + s);
  }
  return d;
}

std::expected<TimePoint, std::string> parseLocal(const std::string& text) {
  auto date = parseDate(text);
  if (!date) return std::unexpected(date.error());
  std::tm tm{};
  tm.tm_year = date->year - 1900;
  tm.tm_mon = date->month - 1;
  tm.tm_mday = date->day;
  // A shorter text keeps the zeros of tm, which mean midnight.
  if (text.size() >= 16) {
    if (!digits(text, 11, 2, tm.tm_hour) || !digits(text, 14, 2, tm.tm_min)) {
      return std::unexpected("时间格式错误：" + text);
    }
    if (text.size() >= 19 && !digits(text, 17, 2, tm.tm_sec)) {
      return std::unexpected("时间格式错误：" + text);
    }
  }
  // -1 lets mktime work out whether summer time applies on that date; 0 would shift summer times
  // by an hour.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

namespace {
bool isSpaceRune(uint32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Decodes the code point starting at i; malformed bytes count as one non-space unit.
uint32_t runeAt(const std::string& s, size_t i, size_t& len) {
  unsigned char c = s[i];
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  // Strips the length bits of the lead byte: E3 80 80 keeps 3 from E3, then two shifts by 6 give
  // 0x3000.
  uint32_t r = n == 1 ? c : c & (0x7F >> n);
  for (int k = 1; k < n; ++k) r = (r << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = size_t(n);
  return r;
}
}  // namespace

// Drops surrounding white space, the Unicode blanks (such as the ideographic space) included.
std::string trim(const std::string& s) {
  size_t b = 0, len = 0;
  while (b < s.size() && isSpaceRune(runeAt(s, b, len))) b += len;
  size_t e = s.size();
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The decoded length must end exactly at e; otherwise a blank followed by a stray continuation
    // byte would take that byte with it.
    if (!isSpaceRune(runeAt(s, start, len)) || start + len != e) break;
    e = start;
  }
  return s.substr(b, e - b);
}

size_t runeCount(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // Continuation bytes (10xxxxxx) are skipped, so "汉a" counts 2 from 4 bytes.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string normDateTime(const std::string& text) {
  std::string s = trim(text);
  if (s.empty()) return s;
  if (auto pos = s.find('T'); pos != std::string::npos) s[pos] = ' ';
  if (s.size() == 10) s += " 09:00";
  return s;
}

TimePoint addMonths(TimePoint t, int months) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // The month may leave 0 to 11: November (10) plus 3 is 13, which mktime turns into February of
  // the next year.
  tm.tm_mon += months;
  tm.tm_isdst = -1;
  // mktime normalises 31 February into early March, as the cut-off rule wants.
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace kestrova
