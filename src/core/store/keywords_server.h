#pragma once
// A server database's keyword indexes: GIN indexes of every text's grams (search/chars.h), which
// the server keeps itself at every write of any writer, and the customers' names' pinyin keys in
// sum_pinyin, the same table the SQLite file keeps. The keys come from the program (the server
// has no Han readings): a server trigger notes each name written in sum_pinyin_stale, and the
// next pinyin read keys those again first.
#include <string>

#include "store/engine/engine.h"

namespace kestrova::serverKeywords {

// Creates what the database lacks or holds at an older version, fills the keys, and answers
// whether the indexes and the keys are in place. Throws DbError.
bool prepare(Connection* db);

// Keys every noted customer inside the caller's transaction (a restore that wrote every row); a
// database without the keys is left alone.
void rekey(Connection* db);

// Whether the keys answer a read now: the names noted since are keyed first, in a transaction of
// their own; false (the plain condition answers) when that cannot be done at once.
bool pinyinCurrent(Connection* db);

// The texts a list matches as the indexes hold their grams, over alias: "s" a customer's name,
// phone and code in its summary row (sum_customer.texts), "f" a follow-up's content, "d" a
// drive's code, "o" an order's code and VIN. The condition holds for every row whose texts may
// hold the keyword bound to its one placeholder, and for no other.
std::string keyCondition(char alias);
// Whether keyCondition(alias) alone holds exactly for the rows holding the keyword (else LIKE
// must look at the rows it finds).
bool exact(char alias, const std::string& keyword);

// LIKE of one placeholder over each of a list row's own texts ("f", "d", "o" as above), and how
// many placeholders that is.
std::string rowTextsLike(char alias);
int rowTexts(char alias);

// A customer's texts as its summary row holds them (sum_customer.texts), c being the customer
// row; the grams those texts are indexed by; and LIKE of one placeholder over each of them, and
// over the phone alone, in the summary row s.
std::string customerTexts(const std::string& c);
std::string customerGramsIndex();
std::string customerTextsLike();
std::string customerPhoneLike();
// The summary row s's customer has a pinyin key that the one placeholder's letters (two or more)
// begin, exactly as sum_pinyin's range says while no customer is noted.
std::string customerPinyin();

}  // namespace kestrova::serverKeywords
