#pragma once
// Renames that stand or fall together: the exchange of a data folder's files for restored ones.
// A journal naming every rename is written and synced before the first, so that a process killed
// half-way leaves enough on disk for the next start to put the earlier state back (or, once the
// swap was committed, to keep the new one). It knows nothing of the application.
#include <expected>
#include <string>
#include <vector>

namespace kestrova::backup {

struct Move {
  std::string from;
  std::string to;
  // Files that appear beside `to` once it is in use (a database's side files): removed before
  // the move is undone, since they belong to what was moved in.
  std::vector<std::string> sides = {};
};

enum class Recovery {
  Nothing,    // no journal: no swap was under way
  Undone,     // an uncommitted swap was taken back
  Committed,  // a committed swap was kept; only its journal was left
};

// Writes the journal (the moves whose source exists), syncs it, then renames in order. On a
// failed rename the moves done so far stay done: undoSwap takes them back.
std::expected<void, std::string> beginSwap(const std::string& journal, const std::vector<Move>& moves);
// From here on the new state is the one to keep.
std::expected<void, std::string> commitSwap(const std::string& journal);
// Takes back every move that was done, last first, then removes the journal. Safe to repeat.
std::expected<void, std::string> undoSwap(const std::string& journal);
// Removes the journal of a committed swap.
void endSwap(const std::string& journal);
// What start-up does with a journal it finds: undoes an uncommitted swap, ends a committed one.
std::expected<Recovery, std::string> recoverSwap(const std::string& journal);

}  // namespace kestrova::backup
