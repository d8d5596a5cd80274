#pragma once
// Builds list conditions from fixed SQL fragments; user text only ever travels as bound values.
#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/common.h"
#include "search/keyword.h"
#include "store/engine/engine.h"
#include "timeutil.h"

namespace kestrova {

namespace search {
// The plain condition for the pinyin of the customer c's name (a function of the program's
// connections, store/search.h); one value, the letters.
inline constexpr std::string_view kPinyinPlain = "kestrova_pinyin(c.name, ?)";
}  // namespace search

struct Where {
  std::string sql = "1=1";
  std::vector<SqlValue> args;

  // Adds " AND <fragment>" with its values.
  Where& add(std::string_view fragment, std::initializer_list<SqlValue> values = {}) {
    sql += " AND ";
    sql += fragment;
    args.insert(args.end(), values.begin(), values.end());
    return *this;
  }
  // Adds the fragment only when the text is not empty; the text is its one value.
  Where& addIf(const std::string& text, const char* fragment) {
    if (!text.empty()) add(fragment, {SqlValue(text)});
    return *this;
  }
  // The keyword rule: trimmed; when not empty "%kw%" (not escaped) for each placeholder of the fragment.
  Where& keyword(const std::string& raw, const char* fragment, int placeholders) {
    std::string kw = trim(raw);
    if (kw.empty()) return *this;
    sql += " AND ";
    sql += fragment;
    for (int i = 0; i < placeholders; ++i) args.emplace_back("%" + kw + "%");
    return *this;
  }
  // The keyword rule of a list whose rows belong to customer c: the fragment as above, or the
  // phone of c as people write one, or the pinyin of c's name (search/keyword.h).
  Where& customerKeyword(const std::string& raw, const char* fragment, int placeholders) {
    search::Keyword kw = search::parse(raw);
    if (kw.text.empty()) return *this;
    sql += " AND (";
    sql += fragment;
    for (int i = 0; i < placeholders; ++i) args.emplace_back("%" + kw.text + "%");
    if (!kw.phone.empty()) {
      sql += " OR c.phone LIKE ?";
      args.emplace_back("%" + kw.phone + "%");
    }
    if (!kw.pinyin.empty()) {
      sql += " OR ";
      sql += search::kPinyinPlain;
      pinyinArg = args.size();
      args.emplace_back(kw.pinyin);
    }
    sql += ")";
    return *this;
  }
  // Adds " AND (<other's conditions>)" with their values.
  Where& also(const Where& other) {
    sql += " AND (" + other.sql + ")";
    args.insert(args.end(), other.args.begin(), other.args.end());
    return *this;
  }
  // The index in args of the pinyin condition's value, when sql holds search::kPinyinPlain.
  size_t pinyinArg = 0;
  bool hasPinyin() const { return sql.find(search::kPinyinPlain) != std::string::npos; }
  // The same conditions with the pinyin condition replaced by fragment and its values.
  Where withPinyin(std::string_view fragment, std::initializer_list<SqlValue> values) const {
    Where w = *this;
    size_t at = w.sql.find(search::kPinyinPlain);
    if (at == std::string::npos) return w;
    w.sql.replace(at, search::kPinyinPlain.size(), fragment);
    w.args.erase(w.args.begin() + std::ptrdiff_t(pinyinArg));
    w.args.insert(w.args.begin() + std::ptrdiff_t(pinyinArg), values.begin(), values.end());
    return w;
  }
};

// A side figure of a list: a failed count reads 0 so that the page still stands.
inline int64_t countOrZero(Connection* db, const std::string& sql, const std::vector<SqlValue>& args) {
  try {
    return queryInt(db, sql, args);
  } catch (const DbError&) {
    return 0;
  }
}

// The owner conditions of a list (the filter's owner, the user's scope, each when above 0) on a
// summary table's owner column.
inline Where ownerWhere(int64_t ownerId, int64_t scopeId, const char* condition = "owner_id=?") {
  Where w;
  if (ownerId > 0) w.add(condition, {SqlValue(ownerId)});
  if (scopeId > 0) w.add(condition, {SqlValue(scopeId)});
  return w;
}

// Whether none of a filter's texts is set; the keyword is passed trimmed, the rest as given.
inline bool blank(std::initializer_list<std::string> texts) {
  for (const auto& t : texts)
    if (!t.empty()) return false;
  return true;
}

// Fills a list page's paging fields; page.total must already be counted.
template <typename Page>
void setPaging(Page& page, const Paging& p) {
  page.page = p.page;
  page.pageSize = p.pageSize;
  page.totalPage = p.totalPage(page.total);
}

// Reads one page of rows: sql holds the filter's placeholders, then "LIMIT ? OFFSET ?".
template <typename Scan>
auto readPage(Connection* db, const std::string& sql, const Where& w, const Paging& p, Scan&& scan)
    -> std::vector<std::decay_t<std::invoke_result_t<Scan&, const Stmt&>>> {
  std::vector<std::decay_t<std::invoke_result_t<Scan&, const Stmt&>>> out;
  Stmt rows(db, sql);
  rows.bindAll(w.args);
  rows.bind(int(w.args.size()) + 1, SqlValue(int64_t(p.pageSize)));
  rows.bind(int(w.args.size()) + 2, SqlValue(p.offset()));
  while (rows.step()) out.push_back(scan(rows));
  return out;
}

// The text just above every text that starts with prefix ("2026-03" -> "2026-04"), so that a
// prefix test becomes a range an index can serve. Empty when no such bound exists.
inline std::string prefixUpperBound(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  if (!prefix.empty()) prefix.back() = char(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

// "The first ten characters of column are at least from" / "at most to", as text. Written as a
// plain range where that selects exactly the same rows (from at most ten bytes, to ten
// single-byte characters), so that the column's index serves it; else with substr so that
// unusual bounds keep their literal meaning.
inline void dayFrom(Where& w, const std::string& column, const std::string& from) {
  if (from.size() <= 10)
    w.add(fmt::format("{} >= ?", column).c_str(), {from});
  else
    w.add(fmt::format("substr({}, 1, 10) >= ?", column).c_str(), {from});
}
inline void dayTo(Where& w, const std::string& column, const std::string& to) {
  // substr counts characters, so a ten-byte bound holding a multi-byte character is no prefix bound.
  bool tenChars = to.size() == 10 && std::all_of(to.begin(), to.end(), [](char c) { return (unsigned char)c < 0x80; });
  std::string upper = tenChars ? prefixUpperBound(to) : std::string();
  if (!upper.empty())
    w.add(fmt::format("{} < ?", column).c_str(), {upper});
  else
    w.add(fmt::format("substr({}, 1, 10) <= ?", column).c_str(), {to});
}
inline void dayRange(Where& w, const std::string& column, const std::string& from, const std::string& to) {
  dayFrom(w, column, from);
  dayTo(w, column, to);
}
// The same for a list's optional bounds: an empty one is no bound.
inline void optionalDays(Where& w, const std::string& column, const std::string& from, const std::string& to) {
  if (!from.empty()) dayFrom(w, column, from);
  if (!to.empty()) dayTo(w, column, to);
}
// A list's optional bounds on a time column, by the engine: a server's index walks the range in
// order; SQLite's would read a month or more of rows out of their order, slower than the scan,
// so there they stay substr (the same rows either way).
inline void listDays(Where& w, Engine engine, const std::string& column, const std::string& from,
                     const std::string& to) {
  if (engine != Engine::Sqlite) return optionalDays(w, column, from, to);
  if (!from.empty()) w.add(fmt::format("substr({},1,10)>=?", column), {from});
  if (!to.empty()) w.add(fmt::format("substr({},1,10)<=?", column), {to});
}

}  // namespace kestrova
