// HTTP challenges of a session page. WebKit's own answer lays the realm out, whole, in a dialog
// over the view, for any frame or resource that asks. Ours: a challenge of the top frame's own load
// (before it commits, nothing else of the page is loading for it) is asked with its realm cut and at
// most one question per view; every other challenge (frames, resources, the proxy: the relay holds
// the proxy's credentials) is declined. Declining goes on without credentials, so the refusal's own
// body shows; a cancelled one would leave a frame loading for good.
#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "platform/session_doors.hpp"
#include "platform/user_action.hpp"

namespace talv::platform {
namespace {

constexpr const char* top_load_key = "talv-top-load-provisional";
constexpr std::size_t realm_shown_bytes = 200;

std::string cut_text(const char* text, std::size_t limit) {
  std::string_view view = text ? text : "";
  if (view.size() <= limit) return std::string(view);
  const char* end = g_utf8_find_prev_char(view.data(), view.data() + limit + 1);
  return std::string(view.data(), end ? static_cast<std::size_t>(end - view.data()) : 0) + "…";
}

void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  const bool provisional = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
  g_object_set_data(G_OBJECT(view), top_load_key, GINT_TO_POINTER(provisional ? 1 : 0));
}

struct Question {
  WebKitAuthenticationRequest* request;
  GtkWidget* dialog;
  GtkEntry* user;
  GtkEntry* password;
  bool answered = false;
};

void question_response_cb(GtkDialog* dialog, gint response, gpointer data) {
  auto* q = static_cast<Question*>(data);
  if (!q->answered && response == GTK_RESPONSE_OK) {
    WebKitCredential* credential = webkit_credential_new(gtk_entry_get_text(q->user), gtk_entry_get_text(q->password),
                                                         WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(q->request, credential);
    webkit_credential_free(credential);
    q->answered = true;
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void request_cancelled_cb(WebKitAuthenticationRequest*, gpointer data) {
  auto* q = static_cast<Question*>(data);
  q->answered = true;  // WebKit gave it up: nothing more to say
  gtk_widget_destroy(q->dialog);
}

// With the dialog, however it goes (answered, closed, or with its window): a question left open is
// declined.
void question_gone(gpointer data, GClosure*) {
  auto* q = static_cast<Question*>(data);
  g_signal_handlers_disconnect_by_data(q->request, q);
  if (!q->answered) webkit_authentication_request_authenticate(q->request, nullptr);
  g_object_unref(q->request);
  delete q;
}

gboolean authenticate_cb(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer) {
  const bool top_load = g_object_get_data(G_OBJECT(view), top_load_key) != nullptr;
  if (!top_load || webkit_authentication_request_is_for_proxy(request) ||
      view_has_open(view, UserActionUse::prompt)) {
    webkit_authentication_request_authenticate(request, nullptr);
    return TRUE;
  }
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  const std::string realm = cut_text(webkit_authentication_request_get_realm(request), realm_shown_bytes);
  const std::string host = cut_text(webkit_authentication_request_get_host(request), realm_shown_bytes);
  GtkWidget* dialog = gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                             GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_OK_CANCEL, "%s", host.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", realm.c_str());
  auto* user = GTK_ENTRY(gtk_entry_new());
  auto* password = GTK_ENTRY(gtk_entry_new());
  gtk_entry_set_visibility(password, FALSE);
  gtk_entry_set_activates_default(password, TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  gtk_container_add(GTK_CONTAINER(area), GTK_WIDGET(user));
  gtk_container_add(GTK_CONTAINER(area), GTK_WIDGET(password));
  mark_open_until_destroyed(view, UserActionUse::prompt, dialog);
  auto* q = new Question{WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request)), dialog, user, password};
  g_signal_connect_data(dialog, "response", G_CALLBACK(question_response_cb), q, question_gone, GConnectFlags{});
  g_signal_connect(request, "cancelled", G_CALLBACK(request_cancelled_cb), q);
  gtk_widget_show_all(dialog);
  return TRUE;
}

}  // namespace

void connect_session_authentication(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), nullptr);
  g_signal_connect(view, "authenticate", G_CALLBACK(authenticate_cb), nullptr);
}

}  // namespace talv::platform
