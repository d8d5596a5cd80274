/*
 * Keeps the option lists as rows of dict, grouped by dtype, with database failures returned to the
 * caller instead of thrown. The listing includes disabled rows with their flag, so an entry can be
 * switched off without being deleted.
 */
#include "store/store.h"

namespace kestrova {

Expected<std::vector<DictItem>> Store::ListDicts() {
  return run([](Connection* db) {
    std::vector<DictItem> out;
    Stmt st(db, "SELECT id, dtype, dvalue, sort_no, enabled FROM dict ORDER BY dtype, sort_no, id");
    while (st.step()) {
      out.push_back(DictItem{st.getInt(0), st.getText(1), st.getText(2), int(st.getInt(3)), st.getInt(4) == 1});
    }
    return out;
  });
}

Status Store::AddDict(const std::string& type, const std::string& value) {
  // One transaction, so two adds of the same text at once cannot both pass the duplicate test.
  return transact([&](Tx& tx) {
    if (queryInt(tx.db(), "SELECT COUNT(*) FROM dict WHERE dtype=? AND dvalue=?", {type, value}) > 0) {
      refuse(kDictExists);
    }
    // A new entry goes last in its type, ten past the highest: after 10 and 25 comes 35. COALESCE
    // turns the empty MAX of an unused type into 0, so its first entry gets 10.
    int64_t sortNo = queryInt(tx.db(), "SELECT COALESCE(MAX(sort_no), 0) FROM dict WHERE dtype=?", {type}) + 10;
    Stmt(tx.db(), "INSERT INTO dict(dtype, dvalue, sort_no, enabled, created_at) VALUES(?,?,?,1,?)")
        .bindValues(type, value, sortNo, Now())
        .exec();
  });
}

Status Store::SetDictEnabled(int64_t id, bool enabled) {
  // An id without a row changes nothing.
  return run([&](Connection* db) { Stmt(db, "UPDATE dict SET enabled=? WHERE id=?").bindValues(enabled, id).exec(); });
}

Status Store::DeleteDict(int64_t id) {
  return run([&](Connection* db) { Stmt(db, "DELETE FROM dict WHERE id=?").bindValues(id).exec(); });
}

Expected<std::pair<std::string, std::string>> Store::DictValue(int64_t id) {
  return getOne("SELECT dtype, dvalue FROM dict WHERE id=?", id,
                [](const Stmt& st) { return std::pair{st.getText(0), st.getText(1)}; });
}

}  // namespace kestrova
