#pragma once
// A fresh store for store-level benches, on a clock fixed in early March 2026.
#include <memory>
#include <string>

#include "store/store.h"

namespace kestrova::bench {

// Opens an empty store in the temp folder "kestrova-<name>-bench-<pid>" (emptied first); throws
// when it cannot be opened.
std::unique_ptr<Store> scratchStore(const std::string& name);

}  // namespace kestrova::bench
