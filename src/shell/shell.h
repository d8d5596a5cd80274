#pragma once
// The one window: GTK 3 around a WebKitGTK view that shows the interface from app://.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <memory>
#include <string>

#include "bridge.h"
#include "desktop.h"

namespace kestrova::shell {

struct WindowOptions {
  std::string title;
  int width = 0;
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
  GdkRGBA background{};
  std::string startUri;
  bool automation = false;  // only when WebKitWebDriver starts us
};

class Window {
 public:
  Window(const WindowOptions& options, App& app, FileDialogs& dialogs, std::shared_future<void> started);
  ~Window();
  // Loads the interface and runs until the window closes.
  void run();
  // Main thread: brings the window forward and has the page show the customers due for a
  // follow-up (a desktop notification was clicked).
  void showDueList();

 private:
  static void onDestroy(GtkWidget* widget, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean onContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                WebKitHitTestResult* hit, gpointer self);
  static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void onAutomationStarted(WebKitWebContext* ctx, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* onAutomationCreateWebView(WebKitAutomationSession* session, gpointer self);
  void openExternally(const char* uri);

  WindowOptions options_;
  App& app_;
  FileDialogs& dialogs_;
  std::shared_future<void> started_;
  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<Bridge> bridge_;
  gint64 lastRestart_ = 0;
  int quickRestarts_ = 0;
};

// Serves app://localhost/<path> from the interface compiled into the program.
void registerInterfaceScheme(WebKitWebContext* ctx);

}  // namespace kestrova::shell
