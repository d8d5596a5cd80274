#pragma once
// The page's window.App: every bound method as a promise, carried as JSON text, each call run
// on a worker thread and answered on the main thread.
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

namespace kestrova {
class App;
}

namespace kestrova::shell {

// The user script that defines window.App with exactly these names.
std::string bridgeScript(const std::vector<std::string>& methods);

// True for the interface's own pages: app://localhost/…
bool isInterfaceUri(const char* uri);

class Bridge {
 public:
  // Calls wait for `started` (App::startup) before they reach the service.
  Bridge(App& app, WebKitWebView* view, WebKitUserContentManager* ucm, std::shared_future<void> started);
  ~Bridge();
  // Waits for the calls that are running or queued; no answer reaches the page after this.
  void drain();

  struct Call;

 private:
  static gboolean onMessage(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self);
  static void run(gpointer call, gpointer self);
  static gboolean deliver(gpointer call);

  App& app_;
  std::shared_future<void> started_;
  WebKitWebView* view_;
  GThreadPool* pool_ = nullptr;
  std::atomic<bool> drained_{false};
};

}  // namespace kestrova::shell
