#include "shell/uri_scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_context.h"
#include "shell/asset_protocol.h"
#include "shell/gobject_ptr.h"
#include "shell/ipc_message.h"
#include "support/log.h"
#include "support/text.h"

namespace lumivane::shell {
namespace {

constexpr std::string_view kTarget = "lumivane_shell";

using Body = std::vector<std::uint8_t>;

// The decoded file goes to WebKit without a copy: the stream's bytes own the
// buffer and free it when WebKit is done with them.
GObjectPtr<GInputStream> stream_owning(Body body) {
  auto owned = std::make_unique<Body>(std::move(body));
  const std::uint8_t* data = owned->data();
  const gsize size = owned->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      data, size, [](gpointer p) { delete static_cast<Body*>(p); }, owned.release());
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  return stream;
}

// The request's path with percent-escapes undone; the raw path when it does
// not decode (the table then answers with the page).
std::string request_path(WebKitURISchemeRequest* request) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  if (raw == nullptr || *raw == '\0') return "/";
  GCharPtr decoded(g_uri_unescape_string(raw, nullptr));
  return decoded ? std::string(decoded.get()) : std::string(raw);
}

void answer_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  const auto& app = *static_cast<const AppContext*>(data);
  const std::string path = request_path(request);

  auto served = serve_asset(app.assets, app.config, path, make_nonce());
  if (!served) {
    // The path is percent-decoded page input, and the error may quote it.
    log::error(kTarget, failure_log_line("cannot serve", path, served.error()));
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }

  const auto size = static_cast<gint64>(served->body.size());
  auto stream = stream_owning(std::move(served->body));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AppContext& app) {
  const std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: the page counts as a secure context (crypto.getRandomValues,
  // local storage). CORS-enabled: module scripts and style sheets with
  // `crossorigin` load from it. Not "local": that would treat the pages like
  // files and block those same loads.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_request,
                                         const_cast<AppContext*>(&app), nullptr);
}

}  // namespace lumivane::shell
