/*
 * Serves custom URI schemes to WebKitGTK by passing each request to a handler looked up by scheme
 * name and turning its answer into a WebKit response. Registration routes a scheme to one shared
 * callback, which copies the method, URL and headers into a plain request. The handler may answer
 * later: its reply travels in a heap-allocated struct to the default main context, where the
 * WebKit request is finished.
 */
#include "platform/gtk/media_scheme.hpp"

#include <memory>
#include <string>

#include "platform/schemes.hpp"

namespace vorrel::platform::gtk_media {

namespace {

// Carries one answer across to the main context; it holds the request reference taken before the
// handler ran, which finish_on_main drops.
struct Pending {
  WebKitURISchemeRequest* request;
  schemes::SchemeResponse response;
};

gboolean finish_on_main(gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  // WebKit can go on reading the stream after this function returns and Pending is gone, so the
  // body moves into its own heap string.
  auto* body = new std::string(std::move(p->response.body));
  auto* stream = g_memory_input_stream_new_from_data(
      body->data(), static_cast<gssize>(body->size()), [](gpointer) {});
  // Ties the string's lifetime to the stream, which is why the stream's own destroy callback does
  // nothing; freeing in both places would be a double delete.
  g_object_set_data_full(G_OBJECT(stream), "vorrel-body", body,
                         [](gpointer b) { delete static_cast<std::string*>(b); });
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(p->response.status), nullptr);
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : p->response.headers) {
    soup_message_headers_append(headers, k.c_str(), v.c_str());
    if (k == "content-type") webkit_uri_scheme_response_set_content_type(response, v.c_str());
  }
  // Takes ownership of the headers, so they are not freed here, unlike the response and stream
  // references below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(p->request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_object_unref(p->request);
  return G_SOURCE_REMOVE;
}

// Every scheme registered here goes to the handler registered under the request's own scheme.
void on_handled_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  auto handler = schemes::handler(scheme ? scheme : "");
  if (!handler) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s scheme not registered",
                            scheme ? scheme : "");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  schemes::SchemeRequest req;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) req.method = method;
  req.url = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value))
      req.headers.emplace_back(name, value);
  }
  // Keeps the request alive until the reply arrives. Each reply drops one reference, so a handler
  // must call back exactly once.
  g_object_ref(request);
  handler(std::move(req), [request](schemes::SchemeResponse response) {
    // Runs finish_on_main at once if the calling thread already owns the default context,
    // otherwise queues it there.
    g_main_context_invoke(nullptr, &finish_on_main, new Pending{request, std::move(response)});
  });
}

}  // namespace

void register_handled_scheme(WebKitWebContext* context, const char* scheme) {
  webkit_web_context_register_uri_scheme(context, scheme, &on_handled_scheme, nullptr, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

void register_media_scheme(WebKitWebContext* context) {
  register_handled_scheme(context, "media");
  // Local files the page loads through the shell's file links; the handler keeps to its scope.
  register_handled_scheme(context, "asset");
  schemes::add_page_origin("app://vorrel");
}

}  // namespace vorrel::platform::gtk_media
