/*
 * Puts GTK's file choosers, question box and clipboard behind plain calls that return strings. The
 * pickers, the question and the clipboard calls run their work as a lambda inside gtk::call. There
 * a dialog is built, runModal spins a nested main loop until it answers, the answer is copied out,
 * and only then is the dialog destroyed. Cancelling a picker is not an error: the result is just
 * empty. useDialogLocale has to run before GTK is initialised, because it switches off GTK's own
 * locale setup.
 */
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <clocale>

#include "platform/dialogs.hpp"
#include "platform/gtk_main_thread.hpp"
#include "platform/gtk_window_native.hpp"

namespace velmora::platform {

namespace {

// Runs a dialog until it answers, keeping the rest of the window responsive.
int runModal(GtkDialog* dialog) {
  // Shared with the signal handler through a raw pointer to this stack frame, so the handler must
  // be disconnected before the function returns.
  struct Wait {
    GMainLoop* loop;
    int response = GTK_RESPONSE_NONE;
  } wait{g_main_loop_new(nullptr, FALSE)};
  // Connected before the dialog is shown, so no answer can come before the handler exists. The
  // unary plus turns the lambda into the plain function pointer that G_CALLBACK can cast.
  gulong id =
      g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int response, gpointer data) {
                         auto* w = static_cast<Wait*>(data);
                         w->response = response;
                         g_main_loop_quit(w->loop);
                       }),
                       &wait);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(GTK_WIDGET(dialog));
  // Events of the other windows are handled in here too, so other callbacks may run before this
  // returns.
  g_main_loop_run(wait.loop);
  g_signal_handler_disconnect(dialog, id);
  g_main_loop_unref(wait.loop);
  // The dialog still exists at this point: callers read the selection from it and must destroy it
  // themselves.
  return wait.response;
}

// Null and empty paths count as no folder, so the result of a GLib lookup can be passed in
// directly. A link to a folder passes, since the test follows links.
bool isFolder(const char* path) {
  return path && *path && g_file_test(path, G_FILE_TEST_IS_DIR);
}

// Builds the chooser shared by pickFolder and pickFiles without showing it. The caller runs it and
// has to call gtk_widget_destroy, because GTK keeps a top-level window alive until then.
GtkWidget* fileChooser(Window& owner, const std::string& title, GtkFileChooserAction action,
                       const std::string& startFolder) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), owner.native().window, action, "取消",
                                  GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_show_hidden(GTK_FILE_CHOOSER(dialog), FALSE);
  // The pickers return file system paths, and a remote location may have none.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                      chooserStartFolder(startFolder).c_str());
  return dialog;
}

// Takes ownership of a GLib string: copies it, then frees it. Null turns into an empty string, and
// g_free accepts null as well.
std::string takeString(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

}  // namespace

// Tries the given folder, then the user's download folder, then the home folder. With a
// startFolder that has since been deleted, the chooser therefore opens in the downloads. The home
// folder is returned without a check, as the last resort.
std::string chooserStartFolder(const std::string& startFolder) {
  if (isFolder(startFolder.c_str())) return startFolder;
  // The desktop's folder names may have changed since the last chooser.
  g_reload_user_special_dirs_cache();
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (isFolder(downloads)) return downloads;
  return g_get_home_dir();
}

// Any response but accept, closing the window included, leaves chosen empty, so callers test for
// an empty string to detect a cancel.
core::Result<std::string> pickFolder(Window& owner, const std::string& title,
                                     const std::string& startFolder) {
  return gtk::call([&]() -> core::Result<std::string> {
    GtkWidget* dialog =
        fileChooser(owner, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, startFolder);
    std::string chosen;
    if (runModal(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT)
      chosen = takeString(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    // Only after the file name has been read, since the chooser holds the selection.
    gtk_widget_destroy(dialog);
    return chosen;
  });
}

core::Result<std::vector<std::string>> pickFiles(Window& owner, const std::string& title,
                                                 const std::vector<PickerFilter>& filters,
                                                 const std::string& startFolder) {
  return gtk::call([&]() -> core::Result<std::vector<std::string>> {
    GtkWidget* dialog = fileChooser(owner, title, GTK_FILE_CHOOSER_ACTION_OPEN, startFolder);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
    for (const auto& f : filters) {
      // Starts with a floating reference that the chooser takes over in
      // gtk_file_chooser_add_filter, so it is not released here.
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& p : f.patterns) {
        // The toolkit's patterns match letter case exactly; the kinds do not.
        std::string folded;
        // Each ASCII letter becomes a set of both cases: "*.mp4" turns into "*.[mM][pP]4". Digits,
        // wildcards and the bytes of UTF-8 characters pass through unchanged.
        for (char c : p) {
          if (g_ascii_isalpha(c)) {
            folded += '[';
            folded += g_ascii_tolower(c);
            folded += g_ascii_toupper(c);
            folded += ']';
          } else {
            folded += c;
          }
        }
        gtk_file_filter_add_pattern(filter, folded.c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
    std::vector<std::string> chosen;
    if (runModal(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      // Both the list and its strings belong to the caller: takeString frees each name,
      // g_slist_free then frees just the list cells.
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* n = names; n; n = n->next)
        chosen.push_back(takeString(static_cast<gchar*>(n->data)));
      g_slist_free(names);
    }
    gtk_widget_destroy(dialog);
    return chosen;
  });
}

// Builds its own chooser because the accept button has another label than in fileChooser. The
// returned path may name an existing file; in that case the user has already agreed to replace it.
core::Result<std::string> pickSaveFile(Window& owner, const std::string& title,
                                       const std::string& suggestedName,
                                       const std::string& startFolder) {
  return gtk::call([&]() -> core::Result<std::string> {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), owner.native().window, GTK_FILE_CHOOSER_ACTION_SAVE, "取消",
        GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // GTK asks about an existing file before it emits the accept response, so runModal does not
    // return until that is settled.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, chooserStartFolder(startFolder).c_str());
    // Sets the text of the name entry, which need not match a file on disk.
    if (!suggestedName.empty()) gtk_file_chooser_set_current_name(chooser, suggestedName.c_str());
    std::string chosen;
    if (runModal(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT)
      chosen = takeString(gtk_file_chooser_get_filename(chooser));
    gtk_widget_destroy(dialog);
    return chosen;
  });
}

// A clipboard without text gives null, which takeString turns into an empty string; callers cannot
// tell that from an empty text.
core::Result<std::string> readClipboardText(Window& owner) {
  return gtk::call([&]() -> core::Result<std::string> {
    GtkClipboard* clipboard =
        gtk_widget_get_clipboard(GTK_WIDGET(owner.native().window), GDK_SELECTION_CLIPBOARD);
    // Waits in a nested loop for the owner of the clipboard to answer.
    return takeString(gtk_clipboard_wait_for_text(clipboard));
  });
}

core::Status writeClipboardText(Window& owner, const std::string& text) {
  return gtk::call([&]() -> core::Status {
    GtkClipboard* clipboard =
        gtk_widget_get_clipboard(GTK_WIDGET(owner.native().window), GDK_SELECTION_CLIPBOARD);
    // GTK copies the text, so the string need not outlive the call. The length is given in bytes,
    // not characters.
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    return {};
  });
}

// Uses each button's index as its response id. With buttons "Yes" and "No" and the default "No",
// clicking "Yes" answers 0 and returns "Yes", while closing the window answers with a negative GTK
// id and returns "No".
core::Result<std::string> askQuestion(Window& owner, const QuestionDialog& q) {
  return gtk::call([&]() -> core::Result<std::string> {
    GtkWindow* parent = owner.native().window;
    // A hidden or missing parent is left out, so the question stands on its own. The message goes
    // through "%s" so that percent signs in it are not read as format directives.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent && gtk_widget_get_visible(GTK_WIDGET(parent)) ? parent : nullptr,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", q.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), q.title.c_str());
    int defaultIndex = -1;
    for (size_t i = 0; i < q.buttons.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), q.buttons[i].c_str(), static_cast<int>(i));
      // With equal labels the last one wins. Without a match the index stays -1 and no button is
      // preset.
      if (q.buttons[i] == q.defaultButton) defaultIndex = static_cast<int>(i);
    }
    if (defaultIndex >= 0) {
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultIndex);
      if (GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), defaultIndex))
        gtk_widget_grab_focus(b);
    }
    int response = runModal(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // GTK's built-in responses are negative, so they never collide with a button index.
    if (response >= 0 && static_cast<size_t>(response) < q.buttons.size())
      return q.buttons[static_cast<size_t>(response)];
    return q.defaultButton;
  });
}

// Returns true only when the message language was switched to locale; false means that it was
// Chinese already or that the system lacks this locale. LANGUAGE gets the name without its
// encoding: "zh_CN.UTF-8" becomes "zh_CN", and a name without a dot is used whole.
bool useDialogLocale(const std::string& locale) {
  // The toolkit would otherwise take the environment's locale again when it starts.
  gtk_disable_setlocale();
  std::setlocale(LC_ALL, "");
  // A null locale only queries the current setting and changes nothing.
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  if (messages && g_str_has_prefix(messages, "zh")) return false;
  if (!std::setlocale(LC_MESSAGES, locale.c_str())) return false;
  // Translations are looked up by LANGUAGE first; an English list there would win.
  g_setenv("LANGUAGE", locale.substr(0, locale.find('.')).c_str(), TRUE);
  // Characters must be UTF-8 too, or the translated texts come out as question marks.
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  // An environment of "C" is switched to locale here, while "en_US.UTF-8" keeps its character
  // type.
  if (!ctype || !(g_str_has_suffix(ctype, ".UTF-8") || g_str_has_suffix(ctype, ".utf8")))
    std::setlocale(LC_CTYPE, locale.c_str());
  return true;
}

// Success means that a handler was launched, not that it could show the address.
core::Status openURL(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    // Copied before g_clear_error frees the text.
    std::string message = error ? error->message : "no handler";
    g_clear_error(&error);
    return core::fail(core::Error::make(message));
  }
  return {};
}

}  // namespace velmora::platform
