/*
 * Opens an empty store in a temp folder whose name carries the process id, so benches running at
 * once don't share a database.
 */
#include "support/scratch.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

namespace kestrova::bench {

std::unique_ptr<Store> scratchStore(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("kestrova-{}-bench-{}", name, ::getpid());
  // A reused process id could otherwise bring back old rows.
  std::filesystem::remove_all(dir);
  auto opened = Store::Open((dir / "kestrova.db").string(), [] {
    return std::chrono::system_clock::from_time_t(1772870709);  // early March 2026
  });
  if (!opened) throw std::runtime_error(opened.error());
  return std::move(*opened);
}

}  // namespace kestrova::bench
