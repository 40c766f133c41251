// Loaded into the web processes of session views only: alert, confirm and prompt of the page's own
// world are answered here, before any page script can see the window. A dialog the page opens
// therefore never carries its text to the program (an alert of many megabytes would otherwise be
// copied and converted on the UI thread, every time, from any frame). pushState and replaceState
// refuse addresses past the cap here too, before WebKit hands them to the program, and selects of
// more options than the cap open no menu. Built without
// sanitizers: the web process is not instrumented. Holds no bridge and reads nothing of the page.
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "page_limits.hpp"

namespace {

// The arguments are left untouched: the text is neither converted nor read.
void alert_answer(gpointer) {}
gboolean confirm_answer(gpointer) { return TRUE; }  // asks nothing, counts as yes
JSCValue* prompt_answer(gpointer) { return jsc_value_new_null(jsc_context_get_current()); }  // a cancelled dialog

void define(JSCContext* context, JSCValue* window, const char* name, GCallback answer, GType answer_type) {
  JSCValue* function = jsc_value_new_function(context, name, answer, nullptr, nullptr, answer_type, 0);
  // As the page's own functions are: a page may still replace them with its own.
  jsc_value_object_define_property_data(
      window, name,
      static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE | JSC_VALUE_PROPERTY_ENUMERABLE |
                                         JSC_VALUE_PROPERTY_WRITABLE),
      function);
  g_object_unref(function);
}

// The address is made a string once, as the original would, and refused past the cap as browsers
// refuse theirs; everything else goes to the original unchanged.
const std::string history_cap_script =
    "(function(cap){var P=History.prototype,S=String,A=Reflect.apply,E=DOMException,O=Object.defineProperty;"
    "['pushState','replaceState'].forEach(function(n){var o=P[n];if(typeof o!=='function')return;"
    "var f={[n](s,t,u){if(arguments.length<3||u===undefined||u===null)return A(o,this,arguments);u=S(u);"
    "if(u.length>cap)throw new E('The address is too long','SecurityError');return A(o,this,[s,t,u])}}[n];"
    "O(P,n,{value:f,writable:true,enumerable:true,configurable:true})})})(" +
    std::to_string(talv::platform::same_document_address_cap_units) + ")";

// A select of more options than the cap never asks for its menu: the press or key that would open
// it has its default prevented, from a listener that runs before any of the page's (it is the
// window's first, in the capture phase), with the page's built-ins taken before the page could
// change them.
const std::string option_menu_cap_script =
    "(function(cap){var S=HTMLSelectElement,len=Object.getOwnPropertyDescriptor(S.prototype,'length').get,"
    "path=Event.prototype.composedPath,stop=Event.prototype.preventDefault,A=Reflect.apply;"
    "function guard(e){var t=A(path,e,[])[0];if(t instanceof S&&A(len,t,[])>cap)A(stop,e,[])}"
    "addEventListener('mousedown',guard,true);addEventListener('keydown',guard,true)})(" +
    std::to_string(talv::platform::option_menu_cap) + ")";

void run(JSCContext* context, const std::string& script) {
  JSCValue* done = jsc_context_evaluate(context, script.data(), static_cast<gssize>(script.size()));
  if (done) g_object_unref(done);
  jsc_context_clear_exception(context);
}

// Every frame's window of the page's world, each time it is made anew (a navigation, a new frame,
// about:blank and srcdoc included), before the first script that could reach it.
void window_object_cleared_cb(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* window = jsc_context_get_global_object(context);
  define(context, window, "alert", G_CALLBACK(alert_answer), G_TYPE_NONE);
  define(context, window, "confirm", G_CALLBACK(confirm_answer), G_TYPE_BOOLEAN);
  define(context, window, "prompt", G_CALLBACK(prompt_answer), JSC_TYPE_VALUE);
  run(context, history_cap_script);
  run(context, option_menu_cap_script);
  g_object_unref(window);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_object_cleared_cb),
                   nullptr);
}
