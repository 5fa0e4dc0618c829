#include "scheme.hpp"

#include <string>

namespace pelmoranth::shell {
namespace {

void serve(WebKitURISchemeRequest* request, const config::EmbeddedAssets& assets) {
  const auto* uri = webkit_uri_scheme_request_get_uri(request);
  auto served =
      is_application_page(uri)
          ? config::serve_embedded_file(assets, webkit_uri_scheme_request_get_path(request))
          : std::unexpected(std::string("the application serves only its own origin"));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = g_bytes_new(served->body.data(), served->body.size());
  auto* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!served->content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                served->content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_uri_scheme(WebKitURISchemeRequest* request, gpointer data) {
  serve(request, *static_cast<const config::EmbeddedAssets*>(data));
}

}  // namespace

bool is_application_page(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(application_origin_prefix);
}

bool is_embedded_page_address(const config::EmbeddedAssets& assets, const char* uri) {
  if (!is_application_page(uri)) return false;
  // The path keeps the origin's closing slash, as the table's keys do.
  return config::is_embedded_page(
      assets, std::string_view(uri).substr(application_origin_prefix.size() - 1));
}

void register_application_scheme(WebKitWebContext* context, const config::EmbeddedAssets& assets) {
  const std::string scheme_name(application_scheme);
  webkit_web_context_register_uri_scheme(context, scheme_name.c_str(), on_uri_scheme,
                                         const_cast<config::EmbeddedAssets*>(&assets), nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_name.c_str());
}

}  // namespace pelmoranth::shell
