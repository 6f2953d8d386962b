// The floor for a program of this kind: a GTK 3 window holding one WebKitGTK
// 4.1 view that shows the built page from a custom scheme, with the
// program's renderer settings, and answers one script message ("echo") with
// a reply carrying the message back. Nothing else: no database, no audio, no
// tray, no page bridge; the page sends the one message once it is loaded.
// bench/window_vs_baseline.sh starts it beside the program.
//
//   window_baseline DIST_DIR [--automation]
//
// DIST_DIR holds index.html and assets/, served as app://localhost/...
// --automation lets a WebDriver session drive the window (WebKitWebDriver
// passes it), which is how the bench times the echo from page script.
// WebKit's data lives in $XDG_DATA_HOME/lumivane-baseline, the cache beside it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct Baseline {
  std::string dist;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

const char* content_type_of(std::string_view path) {
  struct Known {
    std::string_view suffix;
    const char* type;
  };
  static constexpr Known kKnown[] = {
      {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},
  };
  for (const auto& known : kKnown) {
    if (path.ends_with(known.suffix)) return known.type;
  }
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* self = static_cast<const Baseline*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  // The bench's own page: a path that climbs out of the folder is not served.
  if (path.find("..") != std::string::npos) path = "/index.html";
  gchar* contents = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (g_file_get_contents((self->dist + path).c_str(), &contents, &size, &error) == FALSE) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(contents, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                   content_type_of(path));
  g_object_unref(stream);
}

gboolean echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
              gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

WebKitWebView* view_for_automation(WebKitAutomationSession*, gpointer data) {
  return static_cast<Baseline*>(data)->view;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "window_baseline");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(view_for_automation), data);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_baseline DIST_DIR [--automation]\n");
    return 2;
  }
  const bool automation = argc > 2 && std::strcmp(argv[2], "--automation") == 0;
  Baseline self{.dist = argv[1]};

  // The program's renderer settings: the shared-memory path, WebKit's own
  // compositing default, the smallest cache model.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);

  const std::string base = std::string(g_get_user_data_dir()) + "/lumivane-baseline";
  WebKitWebsiteDataManager* data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", (base + "/webview").c_str(),
      "base-cache-directory", (base + "/webview-cache").c_str(), nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_web_context_register_uri_scheme(context, "app", serve, &self, nullptr);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), &self);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(echo), nullptr);
  // One message once the page is in, as a page that talks to its program
  // sends at start: the window's process then carries what answering costs
  // (its JavaScript engine holds the message's value), as the program's does.
  WebKitUserScript* hello =
      webkit_user_script_new("window.webkit.messageHandlers.echo.postMessage('ready');",
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, hello);
  webkit_user_script_unref(hello);

  self.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);

  self.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(self.window), "LumiVane baseline");
  gtk_window_set_default_size(GTK_WINDOW(self.window), 420, 640);
  gtk_window_set_position(GTK_WINDOW(self.window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(self.window), GTK_WIDGET(self.view));
  g_signal_connect(self.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(self.window);

  webkit_web_view_load_uri(self.view, "app://localhost/");
  gtk_main();
  g_object_unref(context);
  return 0;
}
