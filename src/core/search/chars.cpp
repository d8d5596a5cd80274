#include "search/chars.h"

#include <fmt/format.h>

namespace kestrova::search {

namespace {

// The length of the well-formed UTF-8 character at text[at], or 0.
size_t wellFormed(std::string_view text, size_t at) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = b(at);
  size_t len = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
             : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (len == 0 || at + len > text.size()) return 0;
  for (size_t i = 1; i < len; ++i)
    if ((b(at + i) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points beyond U+10FFFF.
  if (lead == 0xE0 && b(at + 1) < 0xA0) return 0;
  if (lead == 0xED && b(at + 1) > 0x9F) return 0;
  if (lead == 0xF0 && b(at + 1) < 0x90) return 0;
  if (lead == 0xF4 && b(at + 1) > 0x8F) return 0;
  return len;
}

// The tokens of text; false when it is not well-formed (the tokens then cover its well-formed part).
bool tokens(std::string_view text, std::string& out) {
  bool ok = true;
  for (size_t at = 0; at < text.size();) {
    size_t len = wellFormed(text, at);
    if (len == 0) {
      ok = false;
      ++at;
      continue;
    }
    if (!out.empty()) out += ' ';
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (len > 1) {
      out.append(text.substr(at, len));
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      out += char(c);
    } else if (c >= 'A' && c <= 'Z') {
      out += char(c - 'A' + 'a');
    } else {
      out += fmt::format("·{:02x}", c);
    }
    at += len;
  }
  return ok;
}

}  // namespace

std::string charTokens(std::string_view text) {
  std::string out;
  if (!tokens(text, out)) out += (out.empty() ? "" : " ") + std::string(kOddText);
  return out;
}

std::string charPhrase(std::string_view keyword) {
  std::string t;
  if (!tokens(keyword, t) || t.empty()) return "";
  // The tokens hold no double quote: '"' itself is written as "·22".
  return fmt::format("\"{}\" OR \"{}\"", t, kOddText);
}

}  // namespace kestrova::search
