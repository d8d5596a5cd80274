// kestrova: the desktop program. One window, the interface inside it, App behind the bridge.
#include <malloc.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "service/app.h"
#include "desktop.h"
#include "notify.h"
#include "product.h"
#include "shell.h"

int main(int argc, char** argv) {
  // Every call runs on a worker thread; without a cap glibc gives each new thread its own heap
  // arena and keeps what a large answer (an export) left in it, so the process grows by ~13 MiB
  // per export on a fresh thread.
  mallopt(M_ARENA_MAX, 2);
  // The DMA-BUF renderer costs about a third more memory here and shows blank windows with
  // some GPU drivers; a form-and-table interface gains nothing from it. An explicit setting wins.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  kestrova::shell::useInterfaceLanguage();
  gboolean automation = FALSE;
  GOptionEntry entries[] = {
      {"automation", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_NONE, &automation, "Driven by WebKitWebDriver", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  GError* error = nullptr;
  if (!gtk_init_with_args(&argc, &argv, nullptr, entries, nullptr, &error)) {
    std::string text;
    if (error) {
      text = error->message;
      g_error_free(error);
    } else {
      const char* display = g_getenv("DISPLAY");
      text = std::string("无法连接图形显示") + (display && *display ? std::string("（") + display + "）" : "（未设置 DISPLAY）");
    }
    std::fprintf(stderr, "启动失败: %s\n", text.c_str());
    return 1;
  }
  g_set_prgname("kestrova");
  g_set_application_name(kestrova::product::kName);

  kestrova::shell::FileDialogs dialogs;
  kestrova::Platform platform;
  platform.saveFileDialog = [&dialogs](const kestrova::SaveDialogOptions& o) { return dialogs.ask(o); };
  platform.openFileDialog = [&dialogs](const kestrova::OpenDialogOptions& o) { return dialogs.askOpen(o); };
  platform.backgroundChecks = true;
  // While start-up waits for a database another program holds, the window's title says so.
  platform.startupNotice = [](const std::string& text) {
    std::string title = kestrova::product::kName;
    if (!text.empty()) title += "（" + text + "）";
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::string> t(static_cast<std::string*>(data));
          GList* windows = gtk_window_list_toplevels();
          for (GList* w = windows; w; w = w->next) gtk_window_set_title(GTK_WINDOW(w->data), t->c_str());
          g_list_free(windows);
          return G_SOURCE_REMOVE;
        },
        new std::string(std::move(title)));
  };
  kestrova::shell::Notifier notifier;
  platform.notify = [&notifier](const kestrova::DesktopNotice& n) { return notifier.show(n); };
  // Only under the WebDriver: a scenario moves the program's clock through a file.
  if (const char* clockFile = g_getenv("KESTROVA_TEST_CLOCK"); automation && clockFile && *clockFile) {
    platform.clock = kestrova::fileClock(clockFile);
  }
  platform.openFolder = &kestrova::shell::openWithDefault;
  platform.openFile = &kestrova::shell::openWithDefault;
  kestrova::App app(platform);

  kestrova::shell::WindowOptions options;
  options.title = kestrova::product::kName;
  options.width = 1360;
  options.height = 860;
  options.minWidth = 1120;
  options.minHeight = 720;
  options.background = GdkRGBA{244 / 255.0, 246 / 255.0, 249 / 255.0, 1.0};
  options.startUri = "app://localhost/";
  options.automation = automation;

  // The database opens while the window and the page come up; the bridge holds every call
  // until start-up has finished.
  std::promise<void> startupDone;
  std::shared_future<void> started = startupDone.get_future().share();
  std::thread starter([&] {
    app.startup();
    startupDone.set_value();
  });
  {
    kestrova::shell::Window window(options, app, dialogs, started);
    notifier.onActivate([&window] { window.showDueList(); });
    window.run();
    notifier.closeAll();
  }  // every call has finished here
  app.cancelStartup();  // a start-up still waiting for the database gives up
  starter.join();
  app.shutdown();
  return 0;
}
