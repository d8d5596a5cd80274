#pragma once
// Desktop notifications through libnotify, which speaks org.freedesktop.Notifications on the
// session bus directly: no application id or .desktop file is needed, and the desktop's refusal
// comes back as an error that the service logs.
#include <glib.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform.h"

typedef struct _NotifyNotification NotifyNotification;

namespace kestrova::shell {

class Notifier {
 public:
  Notifier() = default;
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Any thread: shows the notice and answers "" once the desktop took it, else why not. The
  // D-Bus round trip runs on the caller's thread, so a slow desktop never stalls the window.
  std::string show(const DesktopNotice& notice);
  // Main thread: what a click on a notification does; empty: nothing.
  void onActivate(std::function<void()> activate);
  // Main thread, the window closing: the shown notifications go and clicks do nothing more.
  void closeAll();

 private:
  static void onClicked(NotifyNotification* n, char* action, gpointer self);
  static void onClosed(NotifyNotification* n, gpointer self);
  void forget(NotifyNotification* n);

  std::mutex mu_;
  bool initialised_ = false;
  bool closing_ = false;
  std::vector<NotifyNotification*> shown_;  // kept alive until closed, so clicks reach us
  std::function<void()> activate_;
};

}  // namespace kestrova::shell
