/*
 * Serves the app's own URI scheme inside WebKit. register_app_scheme stores one handler, registers
 * the scheme on WebKit's default context, and marks it secure, local and CORS-enabled. Each
 * request goes to scheme_request_cb, which passes the request path to the stored handler. A reply
 * marked as not found ends the request with a not-found error; any other reply becomes a stream
 * response with its content type and an Access-Control-Allow-Origin header naming app_origin. The
 * handler is stored before the scheme is registered, so a callback always reads the handler of the
 * latest registration.
 */
#include "platform/app_scheme.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace talv::platform {
namespace {

// One handler at file scope, replaced by each call to register_app_scheme.
SchemeHandler scheme_handler;

void scheme_request_cb(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path is passed as ""; with no handler set, a value-initialised SchemeReply is used.
  SchemeReply reply = scheme_handler ? scheme_handler(path ? path : "") : SchemeReply{};
  if (!reply.found) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap so GBytes can use its data in place; the free function deletes it
  // when the last reference goes.
  auto* body = new std::string(std::move(reply.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The bundle's module script and stylesheet are fetched in CORS mode (Vite marks them
  // crossorigin), so the scheme's answers must name our own origin as allowed.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(app_origin).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // This function's own references are dropped once the request has been finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(SchemeHandler handler) {
  scheme_handler = std::move(handler);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, std::string(app_scheme).c_str(), scheme_request_cb, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, std::string(app_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(app_scheme).c_str());
}

}  // namespace talv::platform
