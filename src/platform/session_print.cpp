// print() needs no gesture, and WebKit's own answer is GTK's print dialog run modal over the main
// window. A session prints only on the operator's own action in its view, one dialog per action and
// at most one open per view, never modal: the other accounts and the main window stay usable.
#include <gtk/gtkunixprint.h>

#include <memory>

#include "platform/session_doors.hpp"
#include "platform/user_action.hpp"

namespace talv::platform {
namespace {

void print_response_cb(GtkDialog* dialog, gint response, gpointer data) {
  auto* operation = static_cast<WebKitPrintOperation*>(data);
  if (response == GTK_RESPONSE_OK) {
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    webkit_print_operation_set_print_settings(operation, gtk_print_unix_dialog_get_settings(unix_dialog));
    webkit_print_operation_set_page_setup(operation, gtk_print_unix_dialog_get_page_setup(unix_dialog));
    webkit_print_operation_print(operation);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean print_cb(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) {
  if (!take_user_action(view, UserActionUse::print) || view_has_open(view, UserActionUse::print))
    return TRUE;  // refused: nothing is shown
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation))
    gtk_print_unix_dialog_set_settings(GTK_PRINT_UNIX_DIALOG(dialog), settings);
  mark_open_until_destroyed(view, UserActionUse::print, dialog);
  g_signal_connect_data(dialog, "response", G_CALLBACK(print_response_cb), g_object_ref(operation),
                        [](gpointer data, GClosure*) { g_object_unref(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
  return TRUE;
}

}  // namespace

void connect_session_print(WebKitWebView* view) { g_signal_connect(view, "print", G_CALLBACK(print_cb), nullptr); }

}  // namespace talv::platform
