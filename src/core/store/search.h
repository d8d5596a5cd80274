#pragma once
// The SQL side of searching: the pinyin functions on a connection, and the conditions a
// keyword adds for the customer a list row belongs to.
#include <sqlite3.h>


namespace kestrova::search {

// kestrova_pinyin(name, letters): 1 when the letters begin one of the name's pinyin keys;
// kestrova_pinyin_keys(name): those keys as a JSON array; kestrova_chars(text) and
// kestrova_grams(text): a row text's tokens for its index (search/chars.h). On every connection
// that fills or reads the keys; other programs never need them (the triggers only mark rows).
void registerFunctions(sqlite3* db);

}  // namespace kestrova::search
