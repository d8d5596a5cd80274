// The pinyin condition on each engine: on SQLite a range of the maintained keys (or the
// program's function on the connection); a server has neither, so the program reads the names.
#include "search/pinyin.h"
#include "store/figures/figures.h"
#include "store/store.h"

namespace kestrova::figures {

bool pinyinCurrent(Store& st, Connection* db) { return st.pinyinCurrent(db); }

std::string pinyinIds() { return "SELECT customer_id FROM sum_pinyin WHERE key>=? AND key<?"; }

namespace {
// ",id,id," of every customer whose name the letters find, matched here.
std::string matchedIds(Connection* db, const std::string& letters) {
  std::string ids = ",";
  Stmt names(db, "SELECT id, name FROM customer");
  while (names.step()) {
    if (pinyin::matches(names.getText(1), letters)) ids += std::to_string(names.getInt(0)) + ",";
  }
  return ids;
}
}  // namespace

Where indexedKeyword(Store& st, Connection* db, const Where& plain) {
  if (!plain.hasPinyin()) return plain;
  const std::string& letters = plain.args[plain.pinyinArg].s;
  if (db->engine() != Engine::Sqlite) {
    // The ids travel as one bound text; LIKE reads it the same on both engines.
    return plain.withPinyin("? LIKE ('%,' || c.id || ',%')", {SqlValue(matchedIds(db, letters))});
  }
  if (!pinyinCurrent(st, db)) return plain;
  return plain.withPinyin("c.id IN (" + pinyinIds() + ")", {SqlValue(letters), SqlValue(prefixUpperBound(letters))});
}

}  // namespace kestrova::figures
