#pragma once
// Local time texts. Fixed-width, zero-padded forms keep text order equal to time order.
#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace kestrova {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

inline Clock systemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

// strftime-style formatting in the machine's time zone.
std::string formatLocal(TimePoint t, const char* format);
std::string nowText(TimePoint t);        // YYYY-MM-DD HH:MM:SS
std::string nowMinuteText(TimePoint t);  // YYYY-MM-DD HH:MM
std::string todayText(TimePoint t);      // YYYY-MM-DD

// Local wall-clock text (YYYY-MM-DD[ HH:MM[:SS]]) to a time point; for tests and cut-offs.
std::expected<TimePoint, std::string> parseLocal(const std::string& text);

struct Date {
  int year = 0, month = 0, day = 0;
  // Days since 1970-01-01 in the proleptic Gregorian calendar.
  int64_t days() const;
};

// Reads the first 10 characters (or the whole text when shorter) as YYYY-MM-DD.
std::expected<Date, std::string> parseDate(const std::string& text);

// Trims; a "T" becomes a blank; a bare date gains " 09:00"; other lengths pass unchanged.
std::string normDateTime(const std::string& text);

// The same wall-clock time moved by whole calendar months; a day past the month's end rolls over.
TimePoint addMonths(TimePoint t, int months);

std::string trim(const std::string& s);
// Unicode code points of a UTF-8 text.
size_t runeCount(const std::string& s);

}  // namespace kestrova
