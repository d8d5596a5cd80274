/*
 * Keeps each shown notification alive in shown_ until the desktop reports it closed or the window
 * closes, so that a click can still reach activate_. A handle leaves the list under mu_ before it
 * is released, so forget and closeAll cannot both drop it. libnotify is started by the first
 * notice and stopped by closeAll, after which show refuses.
 */
#include "notify.h"

#include <libnotify/notify.h>

#include <algorithm>
#include <utility>

#include "icon.h"
#include "product.h"

namespace kestrova::shell {

namespace {
constexpr const char* kUnavailable = "桌面通知服务不可用：";
}  // namespace

Notifier::~Notifier() { closeAll(); }

std::string Notifier::show(const DesktopNotice& notice) {
  // Held for the whole call, so closeAll takes effect either before it, and the notice is refused,
  // or after it, and finds the handle in shown_.
  std::lock_guard lk(mu_);
  if (closing_) return "窗口正在关闭";
  if (!initialised_) {
    // A failed start leaves initialised_ false, so the next notice tries again.
    if (!notify_init(product::kName)) return std::string(kUnavailable) + "无法初始化";
    initialised_ = true;
  }
  NotifyNotification* n = notify_notification_new(notice.title.c_str(), notice.body.c_str(), nullptr);
  if (GdkPixbuf* mark = productMark(64)) {
    notify_notification_set_image_from_pixbuf(n, mark);
    g_object_unref(mark);
  }
  notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(product::kCode));
  notify_notification_set_urgency(n, NOTIFY_URGENCY_NORMAL);
  // The body of the notification is its default action: it opens the due list.
  notify_notification_add_action(n, "default", "查看待回访", NOTIFY_ACTION_CALLBACK(&Notifier::onClicked), this,
                                 nullptr);
  g_signal_connect(n, "closed", G_CALLBACK(&Notifier::onClosed), this);
  GError* error = nullptr;
  if (!notify_notification_show(n, &error)) {
    std::string why = std::string(kUnavailable) + (error ? error->message : "未知错误");
    g_clear_error(&error);
    g_object_unref(n);
    g_warning("%s", why.c_str());
    return why;
  }
  // From here the list owns the reference made above.
  shown_.push_back(n);
  return {};
}

void Notifier::onActivate(std::function<void()> activate) { activate_ = std::move(activate); }

void Notifier::onClicked(NotifyNotification*, char*, gpointer data) {
  auto* self = static_cast<Notifier*>(data);
  if (self->activate_) self->activate_();
}

void Notifier::onClosed(NotifyNotification* n, gpointer data) { static_cast<Notifier*>(data)->forget(n); }

void Notifier::forget(NotifyNotification* n) {
  {
    std::lock_guard lk(mu_);
    auto it = std::find(shown_.begin(), shown_.end(), n);
    // closeAll may have taken the handle already.
    if (it == shown_.end()) return;
    shown_.erase(it);
  }
  g_signal_handlers_disconnect_by_data(n, this);
  g_object_unref(n);
}

// May run twice, from main and from the destructor: the second time the list is empty and
// initialised_ is false, so nothing is released again.
void Notifier::closeAll() {
  std::vector<NotifyNotification*> open;
  {
    std::lock_guard lk(mu_);
    closing_ = true;
    open.swap(shown_);
  }
  activate_ = nullptr;
  for (NotifyNotification* n : open) {
    g_signal_handlers_disconnect_by_data(n, this);
    // What the user has not read stays in the desktop's list; only our handle goes.
    g_object_unref(n);
  }
  bool wasInitialised;
  {
    std::lock_guard lk(mu_);
    wasInitialised = std::exchange(initialised_, false);
  }
  if (wasInitialised) notify_uninit();
}

}  // namespace kestrova::shell
