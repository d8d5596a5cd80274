/*
 * Prepares the data and environment an App benchmark runs on, then starts the App. prepareData
 * hands over the location through environment variables, so it has to run before startApp.
 */
#include "support/appenv.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "store/store.h"

namespace kestrova::bench {

namespace fs = std::filesystem;

GeneratedData prepareData(DataSize size) {
  const char* dir = std::getenv("KESTROVA_BENCH_DIR");
  fs::path root = dir && *dir ? fs::path(dir) : fs::temp_directory_path() / "kestrova-bench";
  fs::path appData = root / sizeName(size);
  auto data = ensure((appData / "Kestrova" / "kestrova.db").string(), size);
  if (!data) throw std::runtime_error(data.error());
  setenv("APPDATA", appData.c_str(), 1);
  // KESTROVA_BENCH_SERVER names an empty server database: the data is migrated into it once and
  // the program then runs on the server store.
  if (const char* server = std::getenv("KESTROVA_BENCH_SERVER"); server && *server) {
    auto copied = copyFileToServer(data->dbPath, server);
    // A server that already holds data counts as filled by an earlier run, so this one error is
    // let through and KESTROVA_DATABASE is still set. Other errors throw first.
    if (!copied && copied.error().text != kServerNotEmpty) throw std::runtime_error(copied.error().text);
    setenv("KESTROVA_DATABASE", server, 1);
  }
  return *data;
}

std::unique_ptr<App> startApp(Platform p) {
  // p is a copy, so the caller's Platform keeps its own openers.
  p.openFile = p.openFolder = [](const std::string&) { return std::string(); };
  auto app = std::make_unique<App>(p);
  app->startup();
  if (auto r = app->ready(); !r) throw std::runtime_error(r.error());
  return app;
}

User accountOf(App& app, int64_t id) {
  auto users = app.store()->ListUsers();
  if (!users) throw std::runtime_error(users.error());
  for (const User& u : *users)
    if (u.id == id) return u;
  return User{};
}

}  // namespace kestrova::bench
