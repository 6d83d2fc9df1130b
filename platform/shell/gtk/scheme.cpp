// The page, served from the asset table in memory under the application's own scheme.
#include <libsoup/soup.h>

#include "shell/gtk/internal.hpp"

namespace platform::shell::gtk {

namespace {

void finish(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body,
            std::string_view mime) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Without the header fetch() sees no Content-Type; setting headers replaces them all.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_asset(Shell* s, WebKitURISchemeRequest* request) {
  auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
  // The application's own origin exactly: app://localhost with no port.
  if (!url || url->host != "localhost" || url->port != 0)
    return finish(request, 404, "Not Found", "Not Found", "text/plain");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0)
    return finish(request, 405, "Method Not Allowed", "Method Not Allowed", "text/plain");
  const Asset* asset =
      find_asset(s->app.record.assets, request_path(webkit_uri_scheme_request_get_path(request)));
  if (asset == nullptr) return finish(request, 404, "Not Found", "Not Found", "text/plain");
  auto body = decompress(*asset);
  if (!body) return finish(request, 500, "Internal Server Error", body.error(), "text/plain");
  finish(request, 200, "OK", std::move(*body), asset->mime);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  bool finished = false;
  guarded("serving the page", [&] {
    serve_asset(static_cast<Shell*>(data), request);
    finished = true;
  });
  // A request must be finished once; one that failed before its answer gets an error of its own.
  if (!finished) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request could not be served");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  }
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, Shell* s) {
  webkit_web_context_register_uri_scheme(context, "app", serve, s, nullptr);
}

}  // namespace platform::shell::gtk
