#pragma once
// The database's shape in one place: the tables and indexes of the base level, the levels after
// it in order, and the indexes that only speed statements up.
#include <sqlite3.h>

#include "store/engine/engine.h"

#include <span>

namespace kestrova::schema {

// The base level (1): every table with its indexes, `IF NOT EXISTS` throughout, run as a whole.
extern const char* const kTables;

// A level after the base, applied in order at open when schema_version lacks it: its statements
// (empty when the level only records itself) run with its row in one transaction. A new level is
// one more entry at the end.
struct Level {
  int version;
  const char* script;
};
std::span<const Level> levels();

// Indexes that only speed statements up: no level and no marker, created when any is missing
// (retired ones are dropped then). Throw DbError.
bool speedIndexesMissing(sqlite3* db);
void createSpeedIndexes(sqlite3* db);
// Indexes of earlier builds that nothing reads any more.
void dropRetiredIndexes(sqlite3* db);

// A server database: the functions its rewritten statements call (run before the tables), and
// its own speed indexes (the same ones, and trigram indexes for the customers' keywords).
extern const char* const kServerFunctions;
// Tables only a server database has, after the levels: the attachments' bytes, which on a PC lie
// in the attachments folder and on a server must reach every PC.
extern const char* const kServerTables;
void createServerIndexes(Connection* db);

}  // namespace kestrova::schema
