/*
 * Works out what a typed keyword may mean besides its literal text. parse walks the trimmed text
 * once, one code point at a time through next and narrow, gathering letters and digits while two
 * flags drop the readings a character rules out. A letter ends the phone reading and a digit the
 * letters reading, so at most one of pinyin and phone is filled.
 */
#include "search/keyword.h"

#include <cstdint>

#include "timeutil.h"

namespace kestrova::search {

namespace {

// The next code point of text from at (advanced); malformed bytes read as themselves.
char32_t next(std::string_view text, size_t& at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b = byte(at);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is read as one byte, so the loop below stays inside
  // it.
  if (at + len > text.size()) len = 1;
  char32_t ch = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t i = 1; i < len; ++i) ch = (ch << 6) | (byte(at + i) & 0x3F);
  at += len;
  return ch;
}

// Full-width forms of ASCII (what a Chinese input method types) as ASCII.
char32_t narrow(char32_t ch) {
  if (ch >= 0xFF01 && ch <= 0xFF5E) return ch - 0xFEE0;
  if (ch == 0x3000) return ' ';
  return ch;
}

bool blank(char32_t ch) { return ch == ' ' || ch == '\t'; }
bool dash(char32_t ch) { return ch == '-' || ch == 0x2010 || ch == 0x2012 || ch == 0x2013 || ch == 0x2014 || ch == 0x2212; }

}  // namespace

Keyword parse(std::string_view raw) {
  Keyword kw;
  kw.text = trim(std::string(raw));
  std::string letters, digits;
  bool onlyLetters = true, phoneLike = true;
  for (size_t at = 0; at < kw.text.size();) {
    char32_t ch = narrow(next(kw.text, at));
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
      letters += char(ch | 0x20);
      phoneLike = false;
    } else if (ch >= '0' && ch <= '9') {
      digits += char(ch);
      onlyLetters = false;
    } else if (blank(ch)) {
    } else if (dash(ch)) {
      onlyLetters = false;
    } else if (ch == '+' && digits.empty()) {
      // Only a leading "+86" is a country code.
      std::string_view rest = std::string_view(kw.text).substr(at);
      size_t skip = 0;
      for (char d : {'8', '6'}) {
        // Blanks may stand before either digit: "+ 8 6 138" loses its prefix too.
        size_t probe = skip;
        char32_t c = 0;
        while (probe < rest.size()) {
          size_t p = probe;
          c = narrow(next(rest, p));
          if (!blank(c)) break;
          probe = p;
        }
        size_t p = probe;
        if (probe >= rest.size() || narrow(next(rest, p)) != char32_t(d)) {
          phoneLike = false;
          break;
        }
        skip = p;
      }
      at += skip;
      onlyLetters = false;
    } else {
      onlyLetters = phoneLike = false;
    }
  }
  // Blanks do not end the letters reading: "Wang Li" gives "wangli".
  if (onlyLetters && letters.size() >= 2) kw.pinyin = letters;
  // "+86 138-0000-0000" gives "13800000000"; the same digits typed plainly equal the text and
  // leave phone empty.
  if (phoneLike && !digits.empty() && digits != kw.text) kw.phone = digits;
  return kw;
}

}  // namespace kestrova::search
