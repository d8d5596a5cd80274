#pragma once
#include "model/common.h"
#include "rules.h"

namespace kestrova {

// Where this PC keeps its data, as the settings page shows it: the saved choice (in effect from
// the next start) and the store the running program uses. Never a password.
struct StoreSetting {
  std::string mode = storeMode::kLocal;  // the saved choice
  std::string host;
  int port = 5432;
  std::string database;
  std::string user;
  bool hasPassword = false;  // the program's password file holds one for this server
  std::string inUse = storeMode::kLocal;  // the store of this run
  std::string inUseText;        // which file or server database
  bool fromEnvironment = false;  // KESTROVA_DATABASE chose this run's store; it wins over the choice
};
KESTROVA_JSON(StoreSetting, mode, host, port, database, user, hasPassword, inUse, inUseText, fromEnvironment)

// A server's connection as the page sends it; an empty password keeps the one saved.
struct ServerInput {
  std::string mode = storeMode::kServer;
  std::string host;
  int port = 5432;
  std::string database;
  std::string user;
  std::string password;
};
KESTROVA_JSON(ServerInput, mode, host, port, database, user, password)

}  // namespace kestrova
