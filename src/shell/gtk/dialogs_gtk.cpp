// Native dialogs with GtkFileChooserNative, run on the UI thread for a caller on another thread.
#include <gtk/gtk.h>

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/ui_thread.h"

namespace quorvel {
namespace {

// Owns one GtkFileChooserNative (a GObject) and destroys it when done.
struct Chooser {
  GtkFileChooserNative* d;
  ~Chooser() {
    if (d) {
      // Destroying the dialog does not give up the reference held here, so the unref after it is
      // needed too.
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(d));
      g_object_unref(d);
    }
  }
};

void add_filter(GtkFileChooser* c, const FileFilter& f) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, f.name.c_str());
  // Extensions come without their dot: "pdf" becomes the pattern "*.pdf".
  for (auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
  gtk_file_chooser_add_filter(c, filter);  // takes the floating reference
}

// GTK hands over both the list and the names in it, so each name is freed once copied into a path,
// and the list after the loop.
std::vector<std::filesystem::path> chosen(GtkFileChooser* c) {
  std::vector<std::filesystem::path> out;
  GSList* files = gtk_file_chooser_get_filenames(c);
  for (GSList* f = files; f; f = f->next) {
    out.emplace_back(static_cast<char*>(f->data));
    g_free(f->data);
  }
  g_slist_free(files);
  return out;
}

// Window "main" (its role is its label), the dialogs' parent; UI thread only.
GtkWindow* main_window() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next) {
    const char* role = gtk_window_get_role(GTK_WINDOW(w->data));
    // The role compared here is the one create_window sets. With no match the result stays null,
    // and the dialog opens without a parent.
    if (role && std::string_view(role) == kMainWindow) found = GTK_WINDOW(w->data);
  }
  // Frees the list cells alone; the windows in it are borrowed.
  g_list_free(all);
  return found;
}

// A dialog's title and buttons in the page's language, not the system's.
struct DialogWords {
  const char* title;
  const char* accept;
  const char* cancel;
};

// A language other than "en", an empty one included, gets the Spanish words. The underscore marks
// the button's mnemonic key.
DialogWords dialog_words(GtkFileChooserAction action, const std::string& lang) {
  const bool en = lang == "en";
  switch (action) {
    case GTK_FILE_CHOOSER_ACTION_SAVE:
      return en ? DialogWords{"Save", "_Save", "_Cancel"} : DialogWords{"Guardar", "_Guardar", "_Cancelar"};
    case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER:
      return en ? DialogWords{"Choose a folder", "_Choose", "_Cancel"}
                : DialogWords{"Elegir una carpeta", "_Elegir", "_Cancelar"};
    default: return en ? DialogWords{"Open", "_Open", "_Cancel"} : DialogWords{"Abrir", "_Abrir", "_Cancelar"};
  }
}

// Returns an empty list unless the user accepts, so callers read "empty" as cancelled. The titles
// point at string literals and stay valid while the dialog is up.
std::vector<std::filesystem::path> run_chooser(GtkFileChooserAction action, const std::string& lang,
                                               const std::function<void(GtkFileChooser*)>& prepare) {
  std::vector<std::filesystem::path> out;
  const DialogWords words = dialog_words(action, lang);
  // The caller blocks until the closure has run, which is what lets it capture these locals by
  // reference.
  run_on_ui_thread_and_wait([&] {
    Chooser ch{gtk_file_chooser_native_new(words.title, main_window(), action, words.accept, words.cancel)};
    auto* c = GTK_FILE_CHOOSER(ch.d);
    prepare(c);
    // Runs a nested main loop, so other UI work, such as page messages, can be handled while the
    // dialog is open.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(ch.d)) == GTK_RESPONSE_ACCEPT) out = chosen(c);
  });
  return out;
}

}  // namespace

// Cancelling is a success holding no path, not an error.
Result<std::optional<std::filesystem::path>> GtkShell::save_file_dialog(const SaveDialogRequest& req) {
  // The first call fetches the scripted function and the second runs it; when it is set, no GTK
  // dialog opens and its list is treated like a user's choice.
  auto files = scripted_dialog() ? scripted_dialog()()
                                 : run_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, dialog_language(), [&](GtkFileChooser* c) {
                                     gtk_file_chooser_set_do_overwrite_confirmation(c, TRUE);
                                     if (!req.suggested_name.empty())
                                       gtk_file_chooser_set_current_name(c, req.suggested_name.c_str());
                                     if (req.filter) add_filter(c, *req.filter);
                                   });
  if (files.empty()) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(files.front());
}

Result<std::optional<std::vector<std::filesystem::path>>> GtkShell::pick_files_dialog(const OpenDialogRequest& req) {
  auto files = scripted_dialog() ? scripted_dialog()()
                                 : run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, dialog_language(), [&](GtkFileChooser* c) {
                                     gtk_file_chooser_set_select_multiple(c, req.multiple);
                                     for (auto& f : req.filters) add_filter(c, f);
                                   });
  if (files.empty()) return std::optional<std::vector<std::filesystem::path>>();
  // Hands on the whole selection, which is never an empty list here.
  return std::optional<std::vector<std::filesystem::path>>(std::move(files));
}

// Folder selection needs no preparation, hence the empty callback; one folder at most is returned.
Result<std::optional<std::filesystem::path>> GtkShell::pick_folder_dialog() {
  auto files = scripted_dialog()
                   ? scripted_dialog()()
                   : run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, dialog_language(), [](GtkFileChooser*) {});
  if (files.empty()) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(files.front());
}

}  // namespace quorvel
