/*
 * Starts an async JavaScript function body in a web view and, when GLib delivers the result,
 * writes its string form or an error message into the caller's PageCall and sets done.
 */
#include "support/page_call.hpp"

namespace talv::test {

void start_page_call(WebKitWebView* view, const std::string& body, PageCall& call, const char* world) {
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, world, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<PageCall*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* s = jsc_value_to_string(value);
          out->text = s ? s : "";
          g_free(s);
          g_object_unref(value);
        } else {
          out->text = std::string("js error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        // Set last, so a caller polling done finds text already filled in.
        out->done = true;
      },
      &call);
}

}  // namespace talv::test
