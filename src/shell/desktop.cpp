/*
 * Turns an asynchronous GTK dialog into a blocking call: wait lists a request and sleeps on its
 * future, show builds the dialog from an idle callback, and onResponse or cancelAll fulfils the
 * promise. mu_ covers closing_, pending_ and the answered flags, which together keep a promise
 * from being set twice. The rest opens files and links with the desktop's handlers, withholding
 * from them a LANGUAGE value that was set only for this process.
 */
#include "desktop.h"

#include <algorithm>
#include <future>
#include <utility>

namespace kestrova::shell {

// One request, shared by the waiting worker, the pending_ list, the queued job and the dialog's
// signal handler. The dialog pointer belongs to the main thread and is null before show and after
// the dialog is released.
struct FileDialogs::Pending {
  FileDialogs* owner = nullptr;
  bool open = false;  // an open-file dialog; else a save-file one
  SaveDialogOptions options;
  std::promise<std::string> answer;
  bool answered = false;
  GtkFileChooserNative* dialog = nullptr;
};

namespace {
struct ShowJob {
  std::shared_ptr<FileDialogs::Pending> pending;
};
}  // namespace

std::string FileDialogs::ask(const SaveDialogOptions& options) {
  auto p = std::make_shared<Pending>();
  p->options = options;
  return wait(std::move(p));
}

std::string FileDialogs::askOpen(const OpenDialogOptions& options) {
  auto p = std::make_shared<Pending>();
  p->open = true;
  // An open request borrows the save options with an empty default name, so show leaves the name
  // unset.
  p->options = SaveDialogOptions{options.title, "", options.filterName, options.filterPattern};
  return wait(std::move(p));
}

std::string FileDialogs::wait(std::shared_ptr<Pending> p) {
  // Waiting here on the main thread would wait for ourselves.
  if (g_main_context_is_owner(g_main_context_default())) return {};
  p->owner = this;
  auto result = p->answer.get_future();
  {
    std::lock_guard lk(mu_);
    // Checked under the same lock that adds to the list: a request is either refused here or seen
    // by cancelAll, so no worker is left waiting.
    if (closing_) return {};
    pending_.push_back(p);
  }
  // Never g_main_context_invoke: it would show the dialog on this thread when the loop is idle.
  g_idle_add_full(G_PRIORITY_DEFAULT, &FileDialogs::show, new ShowJob{p}, nullptr);
  return result.get();
}

gboolean FileDialogs::show(gpointer data) {
  std::unique_ptr<ShowJob> job(static_cast<ShowJob*>(data));
  auto p = job->pending;
  FileDialogs* self = p->owner;
  {
    std::lock_guard lk(self->mu_);
    // cancelAll may have answered while this job was queued; then no dialog is made.
    if (p->answered) return G_SOURCE_REMOVE;
  }
  const auto& o = p->options;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      o.title.empty() ? (p->open ? "打开文件" : "保存文件") : o.title.c_str(), self->parent_,
      p->open ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SAVE, p->open ? "打开(_O)" : "保存(_S)",
      "取消(_C)");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, !p->open);
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const std::string& last = self->lastSaveFolder_;
  // A save starts in the last folder used if it still exists; otherwise, and for every open, it is
  // Documents or, failing that, the home folder.
  if (!p->open && !last.empty() && g_file_test(last.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, last.c_str());
  } else {
    gtk_file_chooser_set_current_folder(chooser, docs && g_file_test(docs, G_FILE_TEST_IS_DIR) ? docs : g_get_home_dir());
  }
  if (!o.defaultName.empty()) gtk_file_chooser_set_current_name(chooser, o.defaultName.c_str());
  if (!o.filterPattern.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, o.filterName.empty() ? o.filterPattern.c_str() : o.filterName.c_str());
    // Several patterns are separated by ";" ("*.xlsx;*.csv").
    gchar** patterns = g_strsplit(o.filterPattern.c_str(), ";", -1);
    for (gchar** pat = patterns; *pat; ++pat) gtk_file_filter_add_pattern(filter, *pat);
    g_strfreev(patterns);
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  p->dialog = dialog;
  // The handler's copy of the request lives as long as the dialog.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(&FileDialogs::onResponse), new std::shared_ptr<Pending>(p),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

void FileDialogs::onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto p = *static_cast<std::shared_ptr<Pending>*>(data);
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    // A choice without a local path gives null here, and the empty path then reads as a cancel.
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = file;
      g_free(file);
    }
    if (!p->open && !path.empty()) {
      char* folder = g_path_get_dirname(path.c_str());
      p->owner->lastSaveFolder_ = folder;
      g_free(folder);
    }
  }
  p->owner->answer(p, std::move(path));
  p->dialog = nullptr;
  g_object_unref(dialog);
}

void FileDialogs::answer(const std::shared_ptr<Pending>& p, std::string path) {
  std::lock_guard lk(mu_);
  // The first answer wins; setting the promise twice would throw.
  if (p->answered) return;
  p->answered = true;
  p->answer.set_value(std::move(path));
  std::erase(pending_, p);
}

void FileDialogs::cancelAll() {
  // Dialogs are destroyed only after the lock is released, since GTK code run from there may come
  // back to answer, and mu_ is not recursive.
  std::vector<std::shared_ptr<Pending>> open;
  {
    std::lock_guard lk(mu_);
    closing_ = true;
    for (auto& p : pending_) {
      p->answered = true;
      p->answer.set_value({});
      if (p->dialog) open.push_back(p);
    }
    pending_.clear();
  }
  for (auto& p : open) {
    GtkFileChooserNative* dialog = std::exchange(p->dialog, nullptr);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
  }
}

namespace {
bool languageSet = false;
}  // namespace

// An existing LANGUAGE, even an empty one, is left as it is. Call this before GTK is initialised,
// so that its texts are looked up in the right language from the start.
void useInterfaceLanguage() {
  if (g_getenv("LANGUAGE")) return;
  g_setenv("LANGUAGE", "zh_CN", TRUE);
  languageSet = true;
}

std::string openUri(const std::string& uri) {
  GAppLaunchContext* context = g_app_launch_context_new();
  if (languageSet) g_app_launch_context_unsetenv(context, "LANGUAGE");
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_object_unref(context);
  if (ok) return {};
  std::string text = error ? error->message : "无法启动默认程序";
  g_clear_error(&error);
  return text;
}

std::string openWithDefault(const std::string& path) {
  // Going through GFile escapes special characters: the path /tmp/a b yields a URI ending in
  // a%20b.
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  std::string err = openUri(uri);
  g_free(uri);
  return err;
}

}  // namespace kestrova::shell
