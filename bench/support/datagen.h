#pragma once
// Synthetic showroom data for benchmarks: every table filled with plausible rows from a fixed seed.
#include <cstdint>
#include <string>
#include <vector>

#include "store/store.h"

namespace kestrova::bench {

enum class DataSize { Showroom, Group };

struct DataCounts {
  int accounts = 0;  // one administrator, the rest sales consultants
  int customers = 0;
  int follows = 0;
  int drives = 0;
  int orders = 0;
  int losses = 0;
  int logs = 0;
  // "showroom": 20 accounts, 20k customers, 100k follow-ups, 8k drives, 4k orders, 2k losses,
  // 50k log rows; "group": ten times that.
  static DataCounts of(DataSize size);
};

const char* sizeName(DataSize size);

struct GeneratedData {
  std::string dbPath;
  DataCounts counts;
  std::string today;              // the date the next dates were spread around
  int64_t adminId = 0;
  std::vector<int64_t> sellerIds;  // enabled sales consultants, busiest first
};

// Writes a fresh database at dbPath (an existing file is replaced) through Store::Open, so the
// schema and its indexes are exactly the program's. The seed fixes every choice; times are laid
// out backwards from the clock's reading, with the planned next dates around today.
Expected<GeneratedData> generate(const std::string& dbPath, DataSize size, uint32_t seed = 20260307,
                                 Clock clock = systemClock());

// Reuses dbPath when it already holds data of this size and seed generated today (the "group"
// size takes about a minute to write), else generates it.
Expected<GeneratedData> ensure(const std::string& dbPath, DataSize size, uint32_t seed = 20260307,
                               Clock clock = systemClock());

}  // namespace kestrova::bench
