/*
 * Turns text and search keywords into tokens, one per character, so that a keyword can match
 * anywhere inside a text. One path joins tokens into index text (charTokens, gramTokens) and
 * builds the full-text queries that match it (charPhrase, gramPhrase). The other makes arrays of
 * grams for texts and keywords, in C++ and again as SQL functions for the server. Both sides of a
 * match must spell tokens alike, so a change to the token form makes stored tokens stale.
 */
#include "search/chars.h"

#include <fmt/format.h>

#include <vector>

namespace kestrova::search {

namespace {

// The length of the well-formed UTF-8 character at text[at], or 0.
size_t wellFormed(std::string_view text, size_t at) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = b(at);
  // 0x80-0xBF cannot start a character, 0xC0 and 0xC1 would only give overlong ASCII, and leads
  // from 0xF5 pass U+10FFFF.
  size_t len = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
             : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  // Must precede the reads of the following bytes: a character cut off at the end of the text
  // counts as malformed.
  if (len == 0 || at + len > text.size()) return 0;
  for (size_t i = 1; i < len; ++i)
    if ((b(at + i) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points beyond U+10FFFF.
  if (lead == 0xE0 && b(at + 1) < 0xA0) return 0;
  // ED A0 80 would be U+D800, the first surrogate.
  if (lead == 0xED && b(at + 1) > 0x9F) return 0;
  if (lead == 0xF0 && b(at + 1) < 0x90) return 0;
  // F4 90 80 80 would be U+110000, one past the last code point.
  if (lead == 0xF4 && b(at + 1) > 0x8F) return 0;
  return len;
}

// The tokens of text; false when it is not well-formed (the tokens then cover its well-formed part).
bool tokens(std::string_view text, std::vector<std::string>& out) {
  bool ok = true;
  for (size_t at = 0; at < text.size();) {
    size_t len = wellFormed(text, at);
    if (len == 0) {
      ok = false;
      // Skips a single byte, so reading resumes at the next well-formed character; its neighbours
      // become adjacent tokens.
      ++at;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (len > 1) {
      out.emplace_back(text.substr(at, len));
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      out.emplace_back(1, char(c));
    } else if (c >= 'A' && c <= 'Z') {
      out.emplace_back(1, char(c - 'A' + 'a'));
    } else {
      // Punctuation and spaces stay searchable as hex: "A-1" gives a, ·2d, 1.
      out.push_back(fmt::format("·{:02x}", c));
    }
    at += len;
  }
  return ok;
}

std::string joined(const std::vector<std::string>& t) {
  std::string out;
  // The conditional yields out itself either way, with a space added first unless it is still
  // empty.
  for (const auto& one : t) (out.empty() ? out : out += ' ') += one;
  return out;
}

// Each three tokens in a row as one.
std::string grams(const std::vector<std::string>& t) {
  std::string out;
  // "abcd" gives "abc bcd"; fewer than three tokens give nothing. Writing i + 2 avoids the
  // unsigned wrap of size() - 2.
  for (size_t i = 0; i + 2 < t.size(); ++i) (out.empty() ? out : out += ' ') += t[i] + t[i + 1] + t[i + 2];
  return out;
}

}  // namespace

std::string charTokens(std::string_view text) {
  std::vector<std::string> t;
  bool ok = tokens(text, t);
  std::string out = joined(t);
  // The marker lets charPhrase still find a text whose malformed bytes were dropped.
  if (!ok) out += (out.empty() ? "" : " ") + std::string(kOddText);
  return out;
}

std::string gramTokens(std::string_view text) {
  std::vector<std::string> t;
  tokens(text, t);
  return grams(t);
}

std::string charPhrase(std::string_view keyword) {
  std::vector<std::string> t;
  // An empty answer means there is no query to run: the keyword is empty or malformed.
  if (!tokens(keyword, t) || t.empty()) return "";
  // The tokens hold no double quote: '"' itself is written as "·22".
  return fmt::format("\"{}\" OR \"{}\"", joined(t), kOddText);
}

std::string gramPhrase(std::string_view keyword) {
  std::vector<std::string> t;
  if (!tokens(keyword, t) || t.empty()) return "";
  // One or two tokens make no gram of three, so they are sought as a phrase in the single-token
  // columns. Doubled braces are fmt's escape for literal ones.
  if (t.size() < 3) return fmt::format("{{a b}} : \"{}\" OR \"{}\"", joined(t), kOddText);
  return fmt::format("{{a3 b3}} : \"{}\" OR \"{}\"", grams(t), kOddText);
}

namespace {
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  tokens(text, out);
  return out;
}
}  // namespace

namespace {
std::string joined(const std::vector<std::string>& t, size_t from, size_t count) {
  std::string g;
  for (size_t i = from; i < from + count; ++i) g += (i > from ? " " : "") + t[i];
  return g;
}
}  // namespace

// Every run of 1 to n tokens from each position: "abc" with n = 2 gives "a", "a b", "b", "b c",
// "c".
std::vector<std::string> charGrams(std::string_view text, size_t n) {
  auto t = split(text);
  std::vector<std::string> out;
  for (size_t i = 0; i < t.size(); ++i)
    for (size_t k = 1; k <= n && i + k <= t.size(); ++k) out.push_back(joined(t, i, k));
  return out;
}

// Only the longest grams, each of which charGrams with the same n also yields for a text
// containing the keyword: "abcd" with n = 3 gives "a b c" and "b c d". Having them all does not
// prove that they stand together in the text.
std::vector<std::string> charKeyGrams(std::string_view keyword, size_t n) {
  auto t = split(keyword);
  if (t.empty()) return {};
  if (t.size() <= n) return {joined(t, 0, t.size())};
  std::vector<std::string> out;
  for (size_t i = 0; i + n <= t.size(); ++i) out.push_back(joined(t, i, n));
  return out;
}

// SQL counterparts of charGrams and charKeyGrams, with the same hex spelling and joining space;
// change both sides together. PostgreSQL slices are 1-based and include their end, hence i + k -
// 1. A NULL text gives an empty array. IMMUTABLE is what PostgreSQL demands of functions in index
// expressions.
const char* const kServerGrams = R"SQL(
CREATE OR REPLACE FUNCTION kestrova_char_tokens(t text) RETURNS text[] LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
  ch text;
  a int;
  out text[] := '{}';
BEGIN
  FOREACH ch IN ARRAY COALESCE(string_to_array(lower(t), NULL), '{}') LOOP
    a := ascii(ch);
    out := out || CASE WHEN a BETWEEN 48 AND 57 OR a BETWEEN 97 AND 122 THEN ch
                       WHEN a < 128 THEN '·' || lpad(to_hex(a), 2, '0') ELSE ch END;
  END LOOP;
  RETURN out;
END $$;
CREATE OR REPLACE FUNCTION kestrova_grams(t text, n int) RETURNS text[] LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
  tok text[] := kestrova_char_tokens(t);
  len int := COALESCE(array_length(tok, 1), 0);
  out text[] := '{}';
BEGIN
  FOR i IN 1..len LOOP
    FOR k IN 1..LEAST(n, len - i + 1) LOOP
      out := out || array_to_string(tok[i:i + k - 1], ' ');
    END LOOP;
  END LOOP;
  RETURN out;
END $$;
-- The grams of each text of an array, one after the other.
CREATE OR REPLACE FUNCTION kestrova_texts_grams(ts text[], n int) RETURNS text[] LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
  t text;
  out text[] := '{}';
BEGIN
  FOREACH t IN ARRAY COALESCE(ts, '{}') LOOP
    out := out || kestrova_grams(t, n);
  END LOOP;
  RETURN out;
END $$;
CREATE OR REPLACE FUNCTION kestrova_key_grams(t text, n int) RETURNS text[] LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
  tok text[] := kestrova_char_tokens(t);
  len int := COALESCE(array_length(tok, 1), 0);
  out text[] := '{}';
BEGIN
  IF len = 0 THEN RETURN out; END IF;
  IF len <= n THEN RETURN ARRAY[array_to_string(tok, ' ')]; END IF;
  FOR i IN 1..len - n + 1 LOOP
    out := out || array_to_string(tok[i:i + n - 1], ' ');
  END LOOP;
  RETURN out;
END $$;
)SQL";

}  // namespace kestrova::search
