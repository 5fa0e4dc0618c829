#include "scheme.hpp"

#include <malloc.h>

#include <memory>
#include <string>

#include <boost/asio/post.hpp>

#include "application.hpp"
#include "bridge_script.hpp"
#include "glib_support.hpp"

namespace pelmoranth::shell {
namespace {

static_assert(config::page_fetch_address.starts_with(application_origin_prefix));

// A memory stream whose reads finish at idle priority whatever priority the reader asks for.
// WebKit reads a response 8 KiB at a time at a priority above GTK's redraw: without this, a long
// text would keep the windows from repainting until all of it had been read.
GInputStreamClass* memory_stream_class = nullptr;

void idle_read_async(GInputStream* stream, void* buffer, gsize count, int,
                     GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  memory_stream_class->read_async(stream, buffer, count, G_PRIORITY_DEFAULT_IDLE, cancellable,
                                  callback, data);
}

void init_idle_memory_stream_class(gpointer type_class, gpointer) {
  memory_stream_class = G_INPUT_STREAM_CLASS(g_type_class_peek_parent(type_class));
  G_INPUT_STREAM_CLASS(type_class)->read_async = idle_read_async;
}

GType idle_memory_stream_type() {
  static const GType type = g_type_register_static_simple(
      G_TYPE_MEMORY_INPUT_STREAM, "PelmoranthIdleMemoryStream", sizeof(GMemoryInputStreamClass),
      init_idle_memory_stream_class, sizeof(GMemoryInputStream), nullptr, G_TYPE_FLAG_NONE);
  return type;
}

void refuse(WebKitURISchemeRequest* request, const std::string& reason) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, reason.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

GInputStream* idle_stream_over(GBytes* body) {
  auto* stream = G_INPUT_STREAM(g_object_new(idle_memory_stream_type(), nullptr));
  g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), body);
  return stream;
}

// Answers with `body` read through `stream` (the response takes both references) and the given
// headers.
void respond(WebKitURISchemeRequest* request, GBytes* body, GInputStream* stream,
             const std::string& content_type, SoupMessageHeaders* headers) {
  const auto length = static_cast<gint64>(g_bytes_get_size(body));
  g_bytes_unref(body);
  auto* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve_embedded(WebKitURISchemeRequest* request, const config::EmbeddedAssets& assets) {
  auto served = config::serve_embedded_file(assets, webkit_uri_scheme_request_get_path(request));
  if (!served) return refuse(request, served.error());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!served->content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                served->content_security_policy.c_str());
  }
  auto* body = g_bytes_new(served->body.data(), served->body.size());
  respond(request, body, g_memory_input_stream_new_from_bytes(body), served->content_type, headers);
}

// GLib reads the slice where it lies; the bytes hold the text until WebKit has read them all.
// Giving a long text's memory back to the system takes milliseconds, so the runtime lets it go.
GBytes* bytes_over(TextSlice slice, std::shared_ptr<runtime::ThreadPoolRuntime> runtime) {
  struct Held {
    std::shared_ptr<const std::string> text;
    std::shared_ptr<runtime::ThreadPoolRuntime> runtime;
  };
  const auto bytes = slice.view();
  auto* held = new Held{.text = std::move(slice.text), .runtime = std::move(runtime)};
  return g_bytes_new_with_free_func(
      bytes.data(), bytes.size(),
      [](gpointer data) {
        const std::unique_ptr<Held> released(static_cast<Held*>(data));
        boost::asio::post(released->runtime->executor(), [text = std::move(released->text)] {});
      },
      held);
}

// Whether the fetch carries the secret of the window's current bridge: only the bridge's own
// world in the top frame knows it, never a frame nor a script of the page.
bool sent_by_bridge(WebKitURISchemeRequest* request, const Window& window) {
  auto* headers = webkit_uri_scheme_request_get_http_headers(request);
  const std::string name(bridge_secret_header);
  const char* secret =
      headers == nullptr ? nullptr : soup_message_headers_get_one(headers, name.c_str());
  return secret != nullptr && !window.bridge_secret.empty() && window.bridge_secret == secret;
}

// A kept text goes only to the bridge of the top document of the view it was kept for, while
// that document is still the one it was kept for and is one of the application's pages. A fetch
// refused before the token is looked up leaves it waiting for that bridge.
void serve_fetch(WebKitURISchemeRequest* request, Application& app, std::string_view token) {
  auto* view = webkit_uri_scheme_request_get_web_view(request);
  const auto* window = app.windows.find(view);
  if (window == nullptr ||
      !is_embedded_page_address(app.context.assets, webkit_web_view_get_uri(view))) {
    return refuse(request, "only the application's own pages may fetch from this address");
  }
  if (!sent_by_bridge(request, *window))
    return refuse(request, "only the page's bridge may fetch from this address");
  auto slice = app.fetch_tokens.take(token, current_document(*window), FetchTokens::Clock::now());
  if (!slice) return refuse(request, slice.error());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Each address is fetched once: no cache needs a copy of it.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  auto* body = bytes_over(std::move(*slice), app.runtime);
  respond(request, body, idle_stream_over(body), "text/plain; charset=utf-8", headers);
}

void on_uri_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *from_data<Application>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (uri.starts_with(config::page_fetch_address))
    return serve_fetch(request, app, uri.substr(config::page_fetch_address.size()));
  if (!is_application_page(uri.data()))
    return refuse(request, "the application serves only its own origin");
  serve_embedded(request, app.context.assets);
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

void register_application_scheme(WebKitWebContext* context, Application& app) {
  const std::string scheme_name(application_scheme);
  webkit_web_context_register_uri_scheme(context, scheme_name.c_str(), on_uri_scheme, as_data(&app),
                                         nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_name.c_str());
}

std::vector<std::string> keep_for_page_fetch(Application& app, const Window& window,
                                             std::shared_ptr<const std::string> text) {
  auto tokens =
      app.fetch_tokens.keep(std::move(text), current_document(window), FetchTokens::Clock::now());
  // Frees what a page that went away never fetched; the deadline itself is checked on fetch. The
  // texts were written on the runtime's threads, whose allocator keeps what is freed amid its
  // arenas: trimming hands it back, so that texts a page never fetched leave nothing behind.
  constexpr auto sweep_after =
      std::chrono::milliseconds(fetch_token_lifetime + std::chrono::seconds(1));
  // The program may end before the sweep is due, and its shell must then go without waiting for it.
  post_to_main_loop_after(static_cast<guint>(sweep_after.count()), [shell = app.weak_from_this()] {
    const auto live = shell.lock();
    if (live && live->fetch_tokens.forget_expired(FetchTokens::Clock::now()))
      boost::asio::post(live->runtime->executor(), [] { malloc_trim(0); });
  });
  return tokens;
}

}  // namespace pelmoranth::shell
