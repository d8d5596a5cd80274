/*
 * The engine-neutral part of Stmt: the connection prepares the statement, and its StmtImpl does
 * the work.
 */
#include "store/engine/engine.h"

namespace kestrova {

Stmt::Stmt(Connection* db, std::string_view sql) : impl_(db->prepare(sql)) {}

Stmt::~Stmt() = default;

Stmt& Stmt::bindAll(const std::vector<SqlValue>& values) {
  // values[0] goes to placeholder 1.
  for (size_t i = 0; i < values.size(); ++i) bind(int(i + 1), values[i]);
  return *this;
}

void Stmt::exec() {
  while (step()) {
  }
}

int64_t queryInt(Connection* db, std::string_view sql, const std::vector<SqlValue>& args) {
  Stmt st(db, sql);
  st.bindAll(args);
  // No row gives 0.
  return st.step() ? st.getInt(0) : 0;
}

}  // namespace kestrova
