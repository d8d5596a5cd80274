/*
 * Lets SQL statements call the C++ pinyin and token code. registerFunctions puts the callbacks on
 * one connection; when a statement calls one, it reads its arguments, runs the C++ function and
 * hands back the result, or an SQL error if that throws.
 */
#include "store/search.h"

#include <nlohmann/json.hpp>

#include <string>

#include "search/chars.h"
#include "search/pinyin.h"

namespace kestrova::search {

namespace {

// The type is checked first because sqlite3_value_text would turn a number into text. The view
// points into SQLite's own value, so it must not outlive the callback.
std::string_view textOf(sqlite3_value* v) {
  if (sqlite3_value_type(v) != SQLITE_TEXT) return {};
  auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, size_t(sqlite3_value_bytes(v))) : std::string_view();
}

void matchFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    sqlite3_result_int(ctx, pinyin::matches(textOf(argv[0]), textOf(argv[1])) ? 1 : 0);
  } catch (const std::exception& e) {
    // A C++ exception must not unwind through SQLite's C frames.
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

void keysFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    std::string out = nlohmann::json(pinyin::keys(textOf(argv[0]))).dump();
    sqlite3_result_text(ctx, out.c_str(), int(out.size()), SQLITE_TRANSIENT);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

// Any value as LIKE reads it: its text, NULL none.
template <std::string (*Tokens)(std::string_view)>
void tokensFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    // The integer 42 is read as "42"; NULL gives empty text, not NULL.
    std::string out = p ? Tokens(std::string_view(p, size_t(sqlite3_value_bytes(argv[0])))) : std::string();
    sqlite3_result_text(ctx, out.c_str(), int(out.size()), SQLITE_TRANSIENT);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

}  // namespace

void registerFunctions(sqlite3* db) {
  // DIRECTONLY makes SQLite refuse these functions inside triggers, views and other schema
  // expressions.
  int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
  sqlite3_create_function_v2(db, "kestrova_pinyin", 2, flags, nullptr, matchFn, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "kestrova_pinyin_keys", 1, flags, nullptr, keysFn, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "kestrova_chars", 1, flags, nullptr, tokensFn<charTokens>, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "kestrova_grams", 1, flags, nullptr, tokensFn<gramTokens>, nullptr, nullptr, nullptr);
}

}  // namespace kestrova::search
