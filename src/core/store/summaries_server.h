#pragma once
// The summaries of the lists' counts, the dashboard's due customers, the losses' reasons and the
// log's actions on a server database: the same sum_* tables the SQLite file keeps, with the same
// columns and rules, kept by the server's own triggers. Every writer of a server database (every
// PC, any other tool) goes through those triggers, so no marker has to be watched after the build.
#include "store/engine/engine.h"

namespace kestrova::serverSummaries {

// Builds, in one writing transaction, the groups the database lacks or holds at an older
// version (filling them from the rows), and answers the Summary groups that are in place as a
// bit mask (bit n: Summary(n)). Throws DbError; the database is then left as it was.
unsigned prepare(Connection* db);

// Whether every group is built at this program's version with all its tables, functions and
// triggers in place. Throws DbError.
bool intact(Connection* db);

// Removes every summary table, function and trigger of the server (a rebuild's first step).
void drop(Connection* db);

// Drops and builds every group inside the caller's writing transaction (a restore that replaced
// every row, faster than the triggers row by row). Throws DbError.
void rebuild(Connection* db);

}  // namespace kestrova::serverSummaries
