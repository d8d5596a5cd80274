#pragma once
// What the window gives App: the save-file and open-file dialogs on the GTK main thread, and
// GIO's openers.
#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform.h"

namespace kestrova::shell {

// Shows save and open dialogs for calls running on worker threads. A worker waits for its
// answer while the main loop and the other calls go on.
class FileDialogs {
 public:
  void setParent(GtkWindow* parent) { parent_ = parent; }
  // Worker thread: the chosen path, or "" when cancelled or when the window is closing.
  std::string ask(const SaveDialogOptions& options);
  // Worker thread: the existing file chosen, or "" as above.
  std::string askOpen(const OpenDialogOptions& options);
  // Main thread, when the window closes: every waiting worker gets "cancelled", later asks too.
  void cancelAll();

  struct Pending;

 private:
  std::string wait(std::shared_ptr<Pending> p);
  static gboolean show(gpointer data);
  static void onResponse(GtkNativeDialog* dialog, gint response, gpointer data);
  void answer(const std::shared_ptr<Pending>& p, std::string path);

  GtkWindow* parent_ = nullptr;
  // Main thread only: where the user last saved, so the next save dialog opens there.
  std::string lastSaveFolder_;
  std::mutex mu_;
  bool closing_ = false;
  std::vector<std::shared_ptr<Pending>> pending_;
};

// GTK's and WebKit's own texts (file chooser, context menu, form hints) in the interface's
// language unless the user chose a message language; programs we start keep the user's own.
void useInterfaceLanguage();

// Opens a folder or a file with the desktop's default handler; "" or the error text.
std::string openWithDefault(const std::string& path);
// Opens a web address in the system browser; "" or the error text.
std::string openUri(const std::string& uri);

}  // namespace kestrova::shell
