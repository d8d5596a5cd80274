#pragma once
// Builds list conditions from fixed SQL fragments; user text only ever travels as bound values.
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "model/common.h"
#include "store/sqlite.h"
#include "timeutil.h"

namespace kestrova {

struct Where {
  std::string sql = "1=1";
  std::vector<SqlValue> args;

  // Adds " AND <fragment>" with its values.
  Where& add(const char* fragment, std::initializer_list<SqlValue> values = {}) {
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
};

// A side figure of a list: a failed count reads 0 so that the page still stands.
inline int64_t countOrZero(sqlite3* db, const std::string& sql, const std::vector<SqlValue>& args) {
  try {
    return queryInt(db, sql, args);
  } catch (const DbError&) {
    return 0;
  }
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
auto readPage(sqlite3* db, const std::string& sql, const Where& w, const Paging& p, Scan&& scan)
    -> std::vector<std::decay_t<std::invoke_result_t<Scan&, const Stmt&>>> {
  std::vector<std::decay_t<std::invoke_result_t<Scan&, const Stmt&>>> out;
  Stmt rows(db, sql);
  rows.bindAll(w.args);
  rows.bind(int(w.args.size()) + 1, SqlValue(int64_t(p.pageSize)));
  rows.bind(int(w.args.size()) + 2, SqlValue(p.offset()));
  while (rows.step()) out.push_back(scan(rows));
  return out;
}

}  // namespace kestrova
