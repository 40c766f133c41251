/*
 * Evaluates a script in a web view's default world and passes its JSON form to a callback. The
 * callback travels to completion inside a heap EvalRequest, which the completion handler takes
 * back and frees on every path.
 */
#include "support/page_world_eval.hpp"

#include <memory>
#include <string>
#include <utility>

#include "platform/gtk_views.hpp"

namespace talv::test {
namespace {

struct EvalRequest {
  platform::ScriptResultFn on_result;
};

void eval_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalRequest> request(static_cast<EvalRequest*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    g_clear_error(&error);
    return;  // dropping on_result tells the waiter there is no value
  }
  // An undefined result, or one jsc_value_to_json cannot turn into JSON, reaches on_result as the
  // text null.
  std::string text = "null";
  if (!jsc_value_is_undefined(value)) {
    if (char* json = jsc_value_to_json(value, 0)) {
      text = json;
      g_free(json);
    }
  }
  g_object_unref(value);
  if (request->on_result) request->on_result(std::move(text));
}

}  // namespace

Result<void> evaluate_in_page_world_with_result(platform::ViewId view, std::string_view script,
                                                platform::ScriptResultFn on_result) {
  WebKitWebView* web = platform::web_view(view);
  if (!web) return fail("web view not found");
  // Released by eval_done_cb. The explicit length lets script be a view that is not
  // nul-terminated.
  auto* request = new EvalRequest{std::move(on_result)};
  webkit_web_view_evaluate_javascript(web, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, eval_done_cb, request);
  return {};
}

}  // namespace talv::test
