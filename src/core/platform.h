#pragma once
// What App needs from the program that hosts it: the window shell, the headless host or a test.
#include <functional>
#include <string>

#include "timeutil.h"

namespace kestrova {

struct SaveDialogOptions {
  std::string title;
  std::string defaultName;
  std::string filterName;     // e.g. "Excel 文件 (*.xlsx)"
  std::string filterPattern;  // e.g. "*.xlsx"
};

struct OpenDialogOptions {
  std::string title;
  std::string filterName;     // e.g. "数据备份 (*.zip)"
  std::string filterPattern;  // e.g. "*.zip"; several separated by ";"
};

// A desktop notification: "今日待回访 N 位客户" and the first names.
struct DesktopNotice {
  std::string title;
  std::string body;
};

struct Platform {
  // Chosen path, or empty when the user cancelled.
  std::function<std::string(const SaveDialogOptions&)> saveFileDialog;
  // The existing file chosen, or empty when the user cancelled.
  std::function<std::string(const OpenDialogOptions&)> openFileDialog;
  // Each answers an empty text on success, else the error text.
  std::function<std::string(const std::string& folder)> openFolder;
  std::function<std::string(const std::string& file)> openFile;
  Clock clock = systemClock();
  // Shows a start-up notice while start-up waits (for a database another program holds);
  // an empty text ends it. Optional.
  std::function<void(const std::string& text)> startupNotice;
  // Shows a desktop notification; answers "" when the desktop took it, else why not. Unset on
  // a host without a desktop.
  std::function<std::string(const DesktopNotice&)> notify;
  // Start-up's background work: the check of the database file and the automatic backup. Off
  // for tests that drive App directly, so their data folder stays exactly as they make it.
  bool backgroundChecks = false;
};

// For scenarios that move time while the program runs: the local time written in the file
// (YYYY-MM-DD HH:MM:SS), running on from the moment the file was written; the system's time
// while the file is missing or unreadable.
Clock fileClock(const std::string& path);

// Opens a folder or file with the desktop's default handler (GIO's launcher, then xdg-open).
std::string openWithDesktop(const std::string& path);

}  // namespace kestrova
