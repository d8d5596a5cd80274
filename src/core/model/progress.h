#pragma once
#include "model/common.h"

namespace kestrova {

// What a backup or a restore is doing, for the page to show while it runs: the step as shown
// ("正在复制数据库…") and how far it is, 0 to 100, or -1 when the step has no measure. An empty
// step: nothing is running.
struct WorkProgress {
  std::string step;
  int percent = -1;
};
KESTROVA_JSON(WorkProgress, step, percent)

}  // namespace kestrova
