#pragma once
#include <vector>

#include "model/common.h"

namespace kestrova {

// One backup in the automatic backups folder.
struct BackupFile {
  std::string name;       // file name inside the folder
  int64_t size = 0;       // bytes
  std::string createdAt;  // YYYY-MM-DD HH:MM:SS, from the name
};
KESTROVA_JSON(BackupFile, name, size, createdAt)

// What the check of the database file after start-up found.
struct BackupHealth {
  std::string state;      // "checking", "ok" or "damaged"
  std::string message;    // the plain account of a damage; empty otherwise
  std::string suggested;  // newest automatic backup that passes the same check; empty when none
  std::string suggestedAt;
};
KESTROVA_JSON(BackupHealth, state, message, suggested, suggestedAt)

struct BackupOverview {
  std::string dir;  // the automatic backups folder
  std::vector<BackupFile> list;  // newest first
  BackupHealth health;
};
KESTROVA_JSON(BackupOverview, dir, list, health)

}  // namespace kestrova
