// The progress of the running backup or restore, asked by the page while it waits for the answer.
#include "service/app.h"

namespace kestrova {

void App::setProgress(std::string step, int percent) {
  std::lock_guard lk(progressMu);
  progress.step = std::move(step);
  progress.percent = percent;
}

Expected<WorkProgress> App::BackupProgress() {
  auto user = requireAdmin();
  if (!user) return std::unexpected(user.error());
  std::lock_guard lk(progressMu);
  return progress;
}

}  // namespace kestrova
