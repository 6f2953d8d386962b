#include "shell/message_dialog.h"

#include <gtk/gtk.h>

#include <utility>

namespace lumivane::shell {
namespace {

using Dismissed = std::function<void()>;

void on_response(GtkDialog* dialog, gint /*response*/, gpointer data) noexcept {
  // Copied out first: destroying the dialog frees the connection's data.
  Dismissed dismissed = std::move(*static_cast<Dismissed*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (dismissed) dismissed();
}

void free_dismissed(gpointer data, GClosure* /*closure*/) noexcept {
  delete static_cast<Dismissed*>(data);
}

}  // namespace

void show_error_message(const ErrorMessage& message, std::function<void()> dismissed) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", message.primary.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           message.secondary.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), message.title.c_str());
  // A message dialog keeps out of the taskbar, as it would beside its parent;
  // this one has none and is the only window of its run, so it is listed
  // there, where it is found again and grouped with the program's launcher.
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // The closure owns the callback; the delete event also answers the dialog
  // (GTK_RESPONSE_DELETE_EVENT), so every way of closing it reaches here.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response),
                        new Dismissed(std::move(dismissed)), &free_dismissed, GConnectFlags{});
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace lumivane::shell
