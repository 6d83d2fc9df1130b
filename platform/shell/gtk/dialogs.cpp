// The dialog plugin's native dialogs: the file chooser and the message box, modal to the window.
#include "shell/gtk/internal.hpp"

namespace platform::shell::gtk {

namespace {

// Runs once, when the native chooser answers. The box from pick is taken into a unique_ptr at
// once, so it is freed on every path, even when the callback throws inside guarded.
void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Boxed<PickDone>> box(static_cast<Boxed<PickDone>*>(data));
  std::optional<std::string> path;
  // Only Accept yields a path. Cancel, closing the dialog or any other response leaves path empty,
  // so the caller gets std::nullopt.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      // The caller owns the returned filename: it is copied into the std::string before g_free
      // releases it.
      path = f;
      g_free(f);
    }
  }
  // Releases the reference that pick got from gtk_file_chooser_native_new, before the answer is
  // delivered.
  g_object_unref(dialog);
  guarded("answering a file dialog", [&] { box->fn(std::move(path)); });
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Boxed<MessageDone>> box(static_cast<Boxed<MessageDone>*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // OK and Yes answer true. Cancel, No or closing the box answer false; with YesNo buttons,
  // pressing No gives GTK_RESPONSE_NO, so false.
  guarded("answering a message dialog",
          [&] { box->fn(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES); });
}

}  // namespace

void pick(Shell* s, const FolderDialog& d, bool save, PickDone done) {
  // Save wins over directory: a save with directory set still gets the save action and the "Save"
  // title.
  GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = d.title.value_or(save ? "Save" : d.directory ? "Choose a folder" : "Open");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(s->window), action,
                                                             save ? "_Save" : "_Select", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // GTK 3 opens in "Recent" otherwise, where a typed path never answers.
  std::string start = d.default_path.value_or(g_get_home_dir());
  // On save, a default path that is not an existing directory preselects that file name. Otherwise
  // the path, or the home directory when none was given, is the folder the chooser opens in. For
  // example, "/tmp/a.txt" on save sets the filename, while "/tmp" sets the folder.
  if (save && d.default_path && !g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_filename(chooser, start.c_str());
  } else {
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The box is freed by on_pick_response; show returns at once and the answer arrives later.
  g_signal_connect(dialog, "response", G_CALLBACK(on_pick_response), new Boxed<PickDone>{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void message(Shell* s, const MessageDialog& m, MessageDone done) {
  // Any kind but error or warning shows as info; dialog_handle has already rejected other values.
  GtkMessageType type = m.kind == "error"     ? GTK_MESSAGE_ERROR
                        : m.kind == "warning" ? GTK_MESSAGE_WARNING
                                              : GTK_MESSAGE_INFO;
  GtkButtonsType buttons = m.buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                           : m.buttons == "YesNo"  ? GTK_BUTTONS_YES_NO
                                                   : GTK_BUTTONS_OK;
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(s->window), GTK_DIALOG_MODAL, type, buttons, "%s", m.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), m.title.value_or(s->app.record.product_name).c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                   new Boxed<MessageDone>{std::move(done)});
  gtk_widget_show(dialog);
}

}  // namespace platform::shell::gtk
