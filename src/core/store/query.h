#pragma once
// Builds list conditions from fixed SQL fragments; user text only ever travels as bound values.
#include <initializer_list>
#include <string>
#include <vector>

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

}  // namespace kestrova
