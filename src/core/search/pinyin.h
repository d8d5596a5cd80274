#pragma once
// Pinyin of Chinese names for searching: ICU's Han-Latin readings, with the surnames whose
// reading as a surname differs from the common one.
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::pinyin {

// The readings of a name's Han characters, one syllable each (lower-case ASCII), in order;
// other characters are left out. The common reading first; a surname with a reading of its own
// and a "ü" (also typed "v") add further readings, at most kMaxReadings in all.
inline constexpr size_t kMaxReadings = 8;
std::vector<std::vector<std::string>> readings(std::string_view name);

// The search keys of a name, sorted and unique: from each syllable on, the initials of the
// rest and the rest spelled out (each at least two letters). A keyword of letters finds the
// name exactly when it begins one of them: "wlx", "lx", "wanglixin", "wang", "lixin" for 王立新.
std::vector<std::string> keys(std::string_view name);

// Whether the lower-case letters kw begin one of the name's keys.
bool matches(std::string_view name, std::string_view kw);

}  // namespace kestrova::pinyin
