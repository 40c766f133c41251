// WebKit's own file chooser is modal over the main window and comes back on every click the page
// turns into input.click(). Ours: only on the operator's own action in the view, one per action and
// one open per view, not modal. The page's accept list is not shown (its text is the page's).
#include <gtk/gtk.h>

#include <vector>

#include "platform/session_doors.hpp"
#include "platform/user_action.hpp"

namespace talv::platform {
namespace {

void chooser_response_cb(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<const gchar*> names;
    for (GSList* i = files; i; i = i->next) names.push_back(static_cast<const gchar*>(i->data));
    names.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, names.data());
    g_slist_free_full(files, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean run_file_chooser_cb(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  if (!take_user_action(view, UserActionUse::file_chooser) || view_has_open(view, UserActionUse::file_chooser)) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                                  GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog),
                                       webkit_file_chooser_request_get_select_multiple(request));
  mark_open_until_destroyed(view, UserActionUse::file_chooser, dialog);
  // A chooser closed with its view (or never answered) still answers the page: cancelled.
  g_signal_connect_data(dialog, "response", G_CALLBACK(chooser_response_cb), g_object_ref(request),
                        [](gpointer data, GClosure*) { g_object_unref(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
  return TRUE;
}

}  // namespace

void connect_session_file_chooser(WebKitWebView* view) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(run_file_chooser_cb), nullptr);
}

}  // namespace talv::platform
