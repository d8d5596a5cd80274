#pragma once
// The index of a list row's own texts (a follow-up's content, a drive's code, an order's code and
// VIN): every character one token, in FTS5's "ascii" tokenizer, so that the phrase of a keyword's
// characters finds each text that holds the keyword, as LIKE '%keyword%' does.
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::search {

// The text as tokens apart: ASCII letters and digits lowered, other ASCII characters written as
// "·" and their two hex digits, any other character as it stands. A text whose bytes are no
// well-formed UTF-8 also gets the token kOddText, as LIKE may read it otherwise.
std::string charTokens(std::string_view text);
inline constexpr std::string_view kOddText = "·odd";

// The same tokens three in a row, each three written as one token ("" below three characters): a
// keyword's phrase of them is rare where its single characters are common, as in codes.
std::string gramTokens(std::string_view text);

// The FTS5 query that finds every text holding the keyword (and each odd text, to be looked at
// with LIKE itself); "" when the keyword is empty or not well-formed UTF-8.
std::string charPhrase(std::string_view keyword);
// The same over an index whose columns a and b hold a text's character tokens and a3 and b3 its
// gram tokens: a keyword of three or more characters is looked up by its grams.
std::string gramPhrase(std::string_view keyword);

// The same tokens as a server's keyword indexes hold them: every run of one to n tokens of the
// text, its tokens joined by a blank (which no token holds, so a gram reads one way only). A
// text holding a keyword holds every gram of charKeyGrams(keyword, n): the keyword's own tokens
// when they are at most n (then exactly the texts holding it hold that one gram), else each of
// its runs of n. So the grams find the texts LIKE finds, and for more than n tokens a few more.
std::vector<std::string> charGrams(std::string_view text, size_t n);
std::vector<std::string> charKeyGrams(std::string_view keyword, size_t n);

// The server's functions of the same rule, kestrova_grams(text, n) and kestrova_key_grams(text,
// n), both text[] (and kestrova_texts_grams(text[], n), the grams of each text of an array). ASCII letters are lowered by the server's lower(), as its ILIKE folds them (on
// a database of C collation that is ASCII alone, as above).
extern const char* const kServerGrams;

}  // namespace kestrova::search
