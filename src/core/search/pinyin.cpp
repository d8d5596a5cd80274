/*
 * Turns the Han characters of a name into pinyin syllables, and those into strings that a typed
 * keyword can begin. readings decodes the name, asks the one shared Readers for each character's
 * spellings and combines them into a bounded list of whole-name readings. keys cuts each of these
 * at every syllable, and matches tests a keyword as a prefix of the results. The keys are built
 * anew on each call; only the spellings of single characters are cached.
 */
#include "search/pinyin.h"

#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace kestrova::pinyin {

namespace {

// One character's readings: the common one first, then a "v" spelling of a "ü".
using Readings = std::vector<std::string>;

// Caches spellings by character. A hit needs only the shared lock; a miss runs the transliterators
// under the exclusive one, so one thread at a time uses them.
class Readers {
 public:
  const Readings& of(UChar32 ch) {
    {
      std::shared_lock lk(mu_);
      if (auto it = cache_.find(ch); it != cache_.end()) return it->second;
    }
    std::unique_lock lk(mu_);
    // Another thread may have added the character between the two locks.
    if (auto it = cache_.find(ch); it != cache_.end()) return it->second;
    // The reference outlives the lock: entries are never erased or changed, and a rehash of an
    // unordered_map leaves references to its elements valid.
    return cache_.emplace(ch, read(ch)).first->second;
  }

 private:
  Readings read(UChar32 ch) {
    // Without both transliterators a character has no readings, and readings() then leaves it out.
    if (!han_ || !ascii_) return {};
    icu::UnicodeString text(ch);
    han_->transliterate(text);
    // Decomposed, "ü" is "u" and a diaeresis whatever the tone, which the "v" spelling replaces.
    icu::UnicodeString typed = text;
    typed.findAndReplace(icu::UnicodeString(u"u\u0308"), icu::UnicodeString(u"v"));
    ascii_->transliterate(text);
    ascii_->transliterate(typed);
    Readings out;
    for (const auto& u : {text, typed}) {
      std::string r;
      u.toUTF8String(r);
      std::string letters;
      for (char c : r)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters += char(c | 0x20);
      // For 吕 this gives "lu" and "lv"; a syllable without "ü" comes out the same twice and is
      // kept once.
      if (!letters.empty() && std::find(out.begin(), out.end(), letters) == out.end()) out.push_back(letters);
    }
    return out;
  }

  std::unique_ptr<icu::Transliterator> make(const char* id) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8(id), UTRANS_FORWARD, err));
    return U_FAILURE(err) ? nullptr : std::move(t);
  }

  std::shared_mutex mu_;
  std::unordered_map<UChar32, Readings> cache_;
  std::unique_ptr<icu::Transliterator> han_ = make("Han-Latin; NFD");
  // Relies on the NFD step above: only a tone mark split from its vowel can be removed as a mark
  // of its own.
  std::unique_ptr<icu::Transliterator> ascii_ = make("[:Nonspacing Mark:] Remove; Latin-ASCII");
};

Readers& readers() {
  static Readers r;
  return r;
}

// Surnames read otherwise than the character's common reading; one to two characters each.
struct Surname {
  std::u32string_view chars;
  std::vector<std::string> syllables;
};
const std::vector<Surname>& surnames() {
  static const std::vector<Surname> table = {
      {U"单", {"shan"}}, {U"曾", {"zeng"}}, {U"解", {"xie"}}, {U"仇", {"qiu"}},
      {U"区", {"ou"}},   {U"查", {"zha"}},  {U"朴", {"piao"}}, {U"尉迟", {"yu", "chi"}},
  };
  return table;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  int32_t at = 0, n = int32_t(text.size());
  while (at < n) {
    UChar32 ch;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, n, ch);
    // U8_NEXT gives a negative value for malformed bytes, which are dropped.
    if (ch >= 0) out.push_back(char32_t(ch));
  }
  return out;
}

bool isHan(char32_t ch) {
  UErrorCode err = U_ZERO_ERROR;
  return uscript_getScript(UChar32(ch), &err) == USCRIPT_HAN && U_SUCCESS(err);
}

}  // namespace

std::vector<std::vector<std::string>> readings(std::string_view name) {
  std::u32string chars = decode(name);
  // Each Han character's choices; a special surname replaces its first characters' choices by
  // the surname's reading followed by the common ones.
  std::vector<Readings> choices;
  // The surname is looked for at the first Han character, so anything written before it does not
  // hide it.
  size_t start = 0;
  while (start < chars.size() && !isHan(chars[start])) ++start;
  const Surname* special = nullptr;
  for (const auto& s : surnames()) {
    // The longest matching entry wins, whatever the order of the table.
    if (chars.compare(start, s.chars.size(), s.chars) == 0 && (!special || s.chars.size() > special->chars.size()))
      special = &s;
  }
  for (size_t i = 0; i < chars.size(); ++i) {
    if (!isHan(chars[i])) continue;
    // A copy, since it is moved from below and the cached entry must stay whole.
    Readings r = readers().of(UChar32(chars[i]));
    if (r.empty()) continue;
    choices.push_back(std::move(r));
  }
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> first;
  for (const auto& c : choices) first.push_back(c.front());
  if (first.empty()) return out;
  out.push_back(first);
  auto add = [&](std::vector<std::string> r) {
    if (out.size() < kMaxReadings && std::find(out.begin(), out.end(), r) == out.end()) out.push_back(std::move(r));
  };
  // Characters without readings were skipped, so there may be fewer syllables than the surname
  // needs; the copy would then run past the end.
  if (special && special->syllables.size() <= first.size()) {
    auto r = first;
    std::copy(special->syllables.begin(), special->syllables.end(), r.begin());
    add(std::move(r));
  }
  // Further spellings of one character at a time, in the order of the name, while room is left:
  // the combinations stay bounded whatever the name.
  size_t base = out.size();
  for (size_t i = 0; i < choices.size(); ++i) {
    for (size_t k = 1; k < choices[i].size(); ++k) {
      // Only the rows present before these loops are varied, so two characters never take their
      // further spellings together.
      for (size_t b = 0; b < base; ++b) {
        // Copied before add, which may reallocate out.
        auto r = out[b];
        r[i] = choices[i][k];
        add(std::move(r));
      }
    }
  }
  return out;
}

std::vector<std::string> keys(std::string_view name) {
  std::vector<std::string> out;
  for (const auto& r : readings(name)) {
    // Each start gives two keys: for "wang", "li", "xin", the second start gives "lx" and "lixin".
    // The last syllable's lone initial is too short and is dropped.
    for (size_t i = 0; i < r.size(); ++i) {
      std::string initials, full;
      for (size_t j = i; j < r.size(); ++j) {
        initials += r[j].front();
        full += r[j];
      }
      if (initials.size() >= 2) out.push_back(initials);
      if (full.size() >= 2) out.push_back(full);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool matches(std::string_view name, std::string_view kw) {
  // An empty prefix would begin every key and so match nearly any name.
  if (kw.empty()) return false;
  for (const auto& k : keys(name))
    if (k.starts_with(kw)) return true;
  return false;
}

}  // namespace kestrova::pinyin
