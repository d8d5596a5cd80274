#pragma once
// What a list's keyword also means besides its literal substring: the pinyin of a customer's
// name, and a phone number as people write it.
#include <string>
#include <string_view>

namespace kestrova::search {

struct Keyword {
  std::string text;    // trimmed, as the lists match it literally
  std::string pinyin;  // lower-case letters when the keyword is letters only (two or more), else ""
  // The digits of a phone written with blanks, dashes, a leading "+86" or full-width digits,
  // when they differ from the text; else "".
  std::string phone;
};

Keyword parse(std::string_view raw);

}  // namespace kestrova::search
