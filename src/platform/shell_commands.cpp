/*
 * Handles the "plugin:" commands that pages send to the shell. handle_shell_command picks a
 * handler by the exact command name. The handlers open mailto, tel and http(s) addresses in the
 * user's default program, show a native message dialog, exit or restart the process, forward
 * events to the main page, and set the session cover. Each matched call gets one answer. The
 * message dialog sends its answer later, from its response callback.
 */
#include "platform/shell_commands.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <array>
#include <string_view>

#include "platform/descriptor_limit.hpp"
#include "platform/event_loop.hpp"
#include "platform/gtk_views.hpp"
#include "platform/process.hpp"
#include "platform/session_view.hpp"

namespace talv::platform {
namespace {

using namespace std::string_view_literals;

// Runs in the child between fork and exec: only async-signal-safe calls.
void restore_users_settings_cb(gpointer data) {
  ::umask(static_cast<mode_t>(GPOINTER_TO_UINT(data)));
  restore_user_descriptor_limit();
}

// The user's default program for the address, started with the umask and descriptor limit the user
// gave this process rather than the private umask and raised limit it works under.
bool launch_default_for_uri(const char* uri, GError** error) {
  // The scheme is null for text that has none. That case skips the lookup and goes to the generic
  // launch at the end.
  gchar* scheme = g_uri_parse_scheme(uri);
  GAppInfo* app = scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
  g_free(scheme);
  // The child-setup callback, which restores the umask and descriptor limit, can only be given for
  // a desktop app info. Any other kind of app falls back to the generic launch without it.
  if (app && G_IS_DESKTOP_APP_INFO(app)) {
    // The list has one element and lives on the stack, so it is valid only for the duration of the
    // launch call.
    GList uris{const_cast<char*>(uri), nullptr, nullptr};
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        G_DESKTOP_APP_INFO(app), &uris, nullptr, G_SPAWN_SEARCH_PATH, restore_users_settings_cb,
        GUINT_TO_POINTER(static_cast<guint>(start_umask())), nullptr, nullptr, error);
    g_object_unref(app);
    return launched;
  }
  if (app) g_object_unref(app);
  return g_app_info_launch_default_for_uri(uri, nullptr, error);
}

// The URL opener's scope.
constexpr std::array opener_schemes{"mailto:"sv, "tel:"sv, "http://"sv, "https://"sv};

bool in_opener_scope(std::string_view url) {
  for (auto scheme : opener_schemes)
    if (url.starts_with(scheme)) return true;
  return false;
}

// Returns nullopt both when the key is missing and when its value is not a string, as with {"url":
// 5}.
std::optional<std::string> text_arg(const json::Value& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A caller label with no registered view gives null, and the dialog then opens without a parent.
GtkWindow* caller_window(const Caller& caller) {
  auto entry = find_view(caller.label);
  if (!entry) return nullptr;
  return gtk_window(entry->window);
}

void open_url(Call& call) {
  auto url = text_arg(call.args, "url");
  if (!url) return call.answer(fail("invalid args `url` for command `open_url`: missing or not a string"));
  if (!in_opener_scope(*url)) return call.answer(fail("Not allowed to open url " + json::quoted_in_error(*url)));
  if (auto opened = open_in_default_program(*url); !opened) return call.answer(fail(opened.error()));
  call.answer(json::Value(nullptr));
}

struct PendingMessage {
  Answer answer;
};

// The heap PendingMessage holds the answer until this response and is deleted here. Closing the
// window counts as a response too and answers false.
void message_response_cb(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingMessage*>(data);
  pending->answer(json::Value(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES));
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A native message or question; answers once it is closed: true for OK/yes.
void message(Call& call) {
  auto text = text_arg(call.args, "message");
  if (!text) return call.answer(fail("invalid args `message` for command `message`: missing or not a string"));
  // Any value other than "YesNo" or "OkCancel", such as "Foo", gives an info dialog with a single
  // OK button.
  auto buttons = text_arg(call.args, "buttons").value_or("Ok");
  bool question = buttons == "YesNo" || buttons == "OkCancel";
  GtkWidget* dialog = gtk_message_dialog_new(
      caller_window(call.caller), GTK_DIALOG_DESTROY_WITH_PARENT, question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      buttons == "YesNo" ? GTK_BUTTONS_YES_NO : buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      text->c_str());
  if (auto title = text_arg(call.args, "title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  // The answer moves out of the call here, so the only reply comes from message_response_cb.
  g_signal_connect(dialog, "response", G_CALLBACK(message_response_cb), new PendingMessage{std::move(call.answer)});
  gtk_widget_show(dialog);
}

void exit_process(Call& call) {
  int code = 0;
  // A code that is not an integer, such as 1.5 or "2", leaves the exit code at 0.
  if (auto it = call.args.find("code"); it != call.args.end() && it->is_number_integer()) code = it->get<int>();
  // The caller is answered before the exit is requested.
  call.answer(json::Value(nullptr));
  request_exit(code);
}

}  // namespace

Result<void> open_in_default_program(const std::string& url) {
  GError* error = nullptr;
  if (!launch_default_for_uri(url.c_str(), &error)) {
    // The launch can fail without setting an error, so a fixed text stands in for its message.
    std::string text = error ? error->message : "cannot open the address";
    if (error) g_error_free(error);
    return fail(text);
  }
  return {};
}

bool handle_shell_command(Call& call) {
  const std::string& name = call.name;
  if (name == "plugin:opener|open_url") {
    open_url(call);
  } else if (name == "plugin:dialog|message") {
    message(call);
  } else if (name == "plugin:process|exit") {
    exit_process(call);
  } else if (name == "plugin:process|restart") {
    call.answer(fail(relaunch().error()));  // reached only when the restart could not start
  } else if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
    auto event = text_arg(call.args, "event");
    if (!event) {
      call.answer(fail("invalid args `event` for command `emit`: missing or not a string"));
    } else {
      auto payload = call.args.find("payload");
      // Both event commands deliver to the main page, and a missing payload is sent as null.
      emit_to_main(*event, payload == call.args.end() ? json::Value(nullptr) : *payload);
      call.answer(json::Value(nullptr));
    }
  } else if (name == "plugin:window|set_sessions_covered") {
    auto covered = call.args.find("covered");
    if (covered == call.args.end() || !covered->is_boolean()) {
      call.answer(fail("invalid args `covered` for command `set_sessions_covered`: missing or not a boolean"));
    } else {
      set_sessions_covered(covered->get<bool>());
      call.answer(json::Value(nullptr));
    }
  } else if (name == "plugin:event|listen" || name == "plugin:event|unlisten") {
    // Listeners live in the page object; nothing native to record.
    call.answer(json::Value(nullptr));
  } else {
    // An unmatched name is left unanswered, so the caller can route it elsewhere.
    return false;
  }
  return true;
}

}  // namespace talv::platform
