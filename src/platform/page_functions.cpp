// window.alert and window.confirm through WebKit's script-dialog signal, and window.open refused.
// A script message cannot do this: its reply is a promise, and confirm must return a value.
#include <string>
#include <string_view>

#include "platform/gtk_views.hpp"
#include "platform/process.hpp"
#include "platform/user_action.hpp"
#include "platform/web_process_module.hpp"

namespace talv::platform {
namespace {

// Marks a context whose web processes load the module.
constexpr const char* dialogs_in_web_process_key = "talv-dialogs-in-web-process";

GtkWindow* toplevel_of(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void confirm_response_cb(GtkDialog* dialog, gint response, gpointer data) {
  auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
  webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_YES);
  webkit_script_dialog_close(script_dialog);
  webkit_script_dialog_unref(script_dialog);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The page object cuts the text before it crosses; this keeps GTK from laying out more should a
// frame reach the dialogs around it. UTF-8 takes at most three bytes for a UTF-16 unit.
std::string shown_text(const char* message) {
  std::string_view text = message ? message : "";
  const std::size_t limit = 3 * dialog_text_cap_units;
  if (text.size() <= limit) return std::string(text);
  const char* end = g_utf8_find_prev_char(text.data(), text.data() + limit + 1);
  return std::string(text.data(), end ? static_cast<std::size_t>(end - text.data()) : 0);
}

gboolean main_script_dialog_cb(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  const std::string shown = shown_text(webkit_script_dialog_get_message(dialog));
  const char* text = shown.c_str();
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: {
      // Non-modal and not run: the page goes on at once.
      GtkWidget* box = gtk_message_dialog_new(toplevel_of(view), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                              GTK_BUTTONS_OK, "%s", text ? text : "");
      g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_widget_show(box);
      return TRUE;
    }
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: {
      // The page stays blocked until the dialog is closed; the loop keeps running meanwhile.
      GtkWidget* box = gtk_message_dialog_new(toplevel_of(view), GTK_DIALOG_DESTROY_WITH_PARENT,
                                              GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", text ? text : "");
      g_signal_connect(box, "response", G_CALLBACK(confirm_response_cb), webkit_script_dialog_ref(dialog));
      gtk_window_set_modal(GTK_WINDOW(box), TRUE);
      gtk_widget_show(box);
      return TRUE;
    }
    default:
      return FALSE;  // prompt and leave-page questions stay the web view's own
  }
}

void prompt_response_cb(GtkDialog* dialog, gint response, gpointer data) {
  auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
  auto* entry = GTK_ENTRY(g_object_get_data(G_OBJECT(dialog), "talv-entry"));
  webkit_script_dialog_prompt_set_text(script_dialog, response == GTK_RESPONSE_OK ? gtk_entry_get_text(entry) : nullptr);
  webkit_script_dialog_close(script_dialog);
  webkit_script_dialog_unref(script_dialog);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Our own question instead of WebKit's, which would lay out whatever text it was given; the page
// waits for the answer while the loop keeps running.
void ask_prompt(WebKitWebView* view, WebKitScriptDialog* dialog) {
  const std::string message = shown_text(webkit_script_dialog_get_message(dialog));
  const std::string preset = shown_text(webkit_script_dialog_prompt_get_default_text(dialog));
  GtkWidget* box = gtk_message_dialog_new(toplevel_of(view), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_OK_CANCEL, "%s", message.c_str());
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), preset.c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry);
  g_object_set_data(G_OBJECT(box), "talv-entry", entry);
  g_signal_connect(box, "response", G_CALLBACK(prompt_response_cb), webkit_script_dialog_ref(dialog));
  // Not modal: only this account's page waits for the answer.
  mark_open_until_destroyed(view, UserActionUse::prompt, box);
  gtk_widget_show_all(box);
}

// With the web-process module the page's own world never gets here: a prompt that does comes from
// the program's own script world (the customer-notes bar asks for a tag) and is asked, once per
// action of the operator's in the view and one at a time. Without the module the page's dialogs
// arrive here too and are answered without asking.
gboolean session_script_dialog_cb(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return TRUE;  // shows nothing
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);  // asks nothing, counts as yes
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      if (g_object_get_data(G_OBJECT(webkit_web_view_get_context(view)), dialogs_in_web_process_key) &&
          take_user_action(view, UserActionUse::prompt) && !view_has_open(view, UserActionUse::prompt))
        ask_prompt(view, dialog);
      else
        webkit_script_dialog_prompt_set_text(dialog, nullptr);  // as a cancelled dialog
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      // Leaves at once. The question carries the page's own text, whole: it is never read.
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      return TRUE;
    default:
      return TRUE;  // a kind WebKit may add later: shown by nobody
  }
}

GtkWidget* refuse_new_window_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

bool page_dialogs_answered_in_web_process() { return !web_extensions_dir().empty(); }

void answer_page_dialogs_in_web_process(WebKitWebContext* context) {
  if (!page_dialogs_answered_in_web_process()) return;
  webkit_web_context_set_web_extensions_directory(context, web_extensions_dir().c_str());
  g_object_set_data(G_OBJECT(context), dialogs_in_web_process_key, GINT_TO_POINTER(1));
}

void connect_page_functions(WebKitWebView* view, ViewRole role) {
  g_signal_connect(view, "script-dialog",
                   G_CALLBACK(role == ViewRole::main ? main_script_dialog_cb : session_script_dialog_cb), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_window_cb), nullptr);
}

}  // namespace talv::platform
